#include "InProcessServer.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "Clock.h"
#include "ConfigFile.h"
#include "ConsoleCommands.h"
#include "DeflectInfo.h"
#include "Directory.h"
#include "NetworkServer.h"
#include "Packets.h"
#include "ServerGrenadeManager.h"
#include "ServerLuaWrappers.h"
#include "ServerMap.h"
#include "ServerMapManager.h"
#include "ServerObjectManager.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerProjectileManager.h"
#include "ServerResourceManager.h"
#include "ServerRound.h"
#include "ServerSettings.h"
#include "ServerVoteManager.h"
#include "SharedVariables.h"
#include "Shutdown.h"
#include "TestMessages.h"
#include "TimerC.h"

namespace fs = std::filesystem;

const char* const IN_PROCESS_ROOM_MAP = "room.zbm";

namespace
{
const uint64_t MASTER_GUID = 0x4D4D4D4D00000001ull;
// Client GUIDs never repeat within a process, so nothing a server keeps about one connection can
// meet a later test's connection.
uint64_t g_nextClientGuid = 0xC1C1C1C100000001ull;
uint16_t g_nextClientPort = 20000;
// Making a peer takes the library a while (it generates its GUID): one serves server after server.
std::unique_ptr<InProcessPeer> g_sparePeer;
// The joining steps give up after this many rounds of messages.
const int JOIN_STEP_LIMIT = 64;

// Stand-in images: only their bytes' checksums matter to the server.
const char* const TILESET_IMAGE = "UserData/Tilesets/zubarok_basic.png";
const char* const BACK_IMAGE = "UserData/MapGroundScenery/green_hills.png";
}

// Standard output while the server runs: split into lines, shown as well when
// ZUB_TEST_SHOW_OUTPUT is set.
class InProcessServer::LineCapture : public std::streambuf
{
public:
    explicit LineCapture(std::streambuf* echo) : echo(std::getenv("ZUB_TEST_SHOW_OUTPUT") != nullptr ? echo : nullptr)
    {
    }

    std::vector<std::string> lines;

protected:
    int_type overflow(int_type c) override
    {
        if (c == traits_type::eof())
            return traits_type::not_eof(c);
        put(traits_type::to_char_type(c));
        return c;
    }

    std::streamsize xsputn(const char* data, std::streamsize count) override
    {
        for (std::streamsize i = 0; i < count; ++i)
            put(data[i]);
        return count;
    }

private:
    void put(char c)
    {
        if (echo != nullptr)
            echo->sputc(c);
        if (c == '\n')
        {
            lines.push_back(pending);
            pending.clear();
        }
        else
        {
            pending += c;
        }
    }

    std::streambuf* echo;
    std::string pending;
};

InProcessServer::InProcessServer(const InProcessSetup& setup)
{
    std::string pattern = (fs::temp_directory_path() / "zubarok-inprocess-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr)
        workDir = pattern;
    prepare(setup);
}

InProcessServer::~InProcessServer()
{
    shutDown();
    restoreGlobals();
    if (networkPeer != nullptr)
    {
        networkPeer->reset();
        g_sparePeer = std::move(networkPeer);
    }
    if (!workDir.empty())
    {
        std::error_code ignored;
        fs::remove_all(workDir, ignored);
    }
}

void InProcessServer::writeFile(const std::string& relative, const std::string& contents) const
{
    const fs::path file = fs::path(workDir) / relative;
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << contents;
}

void InProcessServer::prepare(const InProcessSetup& setup)
{
    if (workDir.empty())
        return;
    const SettingsOverrides base = {{"HostPort", "0"}, {"Offline", "true"}, {"CpuSleepDuration", "0"}};
    const std::string defaults = applySettingsOverrides(shippedDefaultSettings(), base);
    writeFile("Settings/ServerSettingsDefault.cfg", defaults);
    writeFile("Settings/ServerSettings.cfg", applySettingsOverrides(defaults, setup.settings));
    writeFile(TILESET_IMAGE, "tileset image bytes");
    writeFile(BACK_IMAGE, "ground scenery image bytes");

    std::vector<std::pair<std::string, std::string>> maps = setup.maps;
    if (maps.empty())
    {
        std::string error;
        maps.emplace_back(IN_PROCESS_ROOM_MAP,
            roomMapFile("Room", "PP", "zubarok_basic.png", "green_hills.png", "None", error));
    }
    std::string list;
    for (const auto& [file, bytes] : maps)
    {
        writeFile("UserData/Maps/" + file, bytes);
        list += file + "\n";
    }
    writeFile("Settings/ServerMapList.cfg", setup.mapList ? *setup.mapList : list);
    for (const auto& [relative, contents] : setup.files)
        writeFile(relative, contents);
}

bool InProcessServer::start()
{
    if (started || initialised || workDir.empty())
        return false;
    // Only one server at a time, on process-wide objects nobody else holds.
    if (g_round != nullptr || g_lua != nullptr || g_server.hasPeer() || !g_playerManager.players.empty() ||
        !g_mapManager.maps.empty())
    {
        lastFailure = "the process-wide server objects are in use";
        return false;
    }
    savedDirectory = g_currentDirectory;
    capture.reset(new LineCapture(std::cout.rdbuf()));
    savedCout = std::cout.rdbuf(capture.get());

    networkPeer = g_sparePeer != nullptr ? std::move(g_sparePeer) : std::make_unique<InProcessPeer>();
    networkPeer->onConnect = [this](const std::string& host, uint16_t port) { return answerMaster(host, port); };
    g_server.usePeer(networkPeer.get());
    g_currentDirectory = workDir + "/";

    initialised = true;
    if (!init())
    {
        std::cout << "Initialization process failed." << std::endl;
        return false;
    }
    // The same random choices on every run (init seeds from the wall clock).
    std::srand(1);
    loop = startServing();
    loop.console = false;
    started = true;
    return true;
}

void InProcessServer::shutDown()
{
    if (!initialised)
        return;
    // Players go while the peer can still take what their departure sends.
    while (!g_playerManager.players.empty())
        g_playerManager.removePlayer(g_playerManager.players.back());
    // The peer stays with this object: the server's shutdown only forgets it.
    shutdownServer();
    started = false;
    initialised = false;
}

void InProcessServer::restoreGlobals()
{
    if (savedCout == nullptr)
        return;
    // The start-up's own objects back to how the process began.
    for (auto& entry : g_mapManager.maps)
        delete entry.second;
    g_mapManager.maps.clear();
    g_resourceManager = ServerResourceManager();
    g_config = ConfigFile();
    g_serverSettings = ServerSettings();
    g_playerManager.awards.reset();
    g_playerManager.lastShortId = 0;
    g_playerManager.lastSentForced = 0;
    // Fresh object managers: nothing live or waiting, ids from 1 again.
    g_projectileManager.clear();
    g_projectileManager.nextId = 1;
    g_grenadeManager.clear();
    g_grenadeManager.nextId = 1;
    ServerObjectManager::m_instance.clear();
    ServerObjectManager::m_instance.nextId = 1;
    g_activeDeflects.clear();
    playersToVerify.clear();
    ServerVoteManager::m_instance = ServerVoteManager();
    g_server.resetLobbyLink();
    ServerMap::setScriptMap(nullptr);
    g_fTypeNames.clear();
    g_timer = TimerC();
    g_physicsUpdateTimer = TimerC();
    g_posUpdateTimer = TimerC();
    g_shutdown = false;
    g_stopRequested = 0;
    g_input.clear();
    g_currentDirectory = savedDirectory;
    // The catalogues (weapons, projectile and grenade types, hats) are constant data: start-up
    // fills them the same way every time, so they stay.
    std::cout.rdbuf(savedCout);
    savedCout = nullptr;
}

void InProcessServer::pass()
{
    if (started)
        runLoopPass(loop);
}

void InProcessServer::advance(uint64_t milliseconds)
{
    const uint64_t step = passStep > 0 ? passStep : 1;
    for (uint64_t moved = 0; moved < milliseconds;)
    {
        const uint64_t next = std::min(step, milliseconds - moved);
        testClock.advance(next);
        moved += next;
        pass();
    }
}

void InProcessServer::handleMessages()
{
    if (started)
        g_server.handlePackets();
}

void InProcessServer::console(const std::string& line)
{
    std::cout << line << std::endl;
    g_input = line;
    handleCommand();
    g_input.clear();
}

RakNet::RakNetGUID InProcessServer::connect()
{
    const RakNet::RakNetGUID guid(g_nextClientGuid++);
    networkPeer->addConnection(guid, RakNet::SystemAddress("127.0.0.1", g_nextClientPort++));
    return guid;
}

void InProcessServer::send(RakNet::RakNetGUID from, const OutMessage& message)
{
    networkPeer->queue(from, message.bytes());
}

void InProcessServer::sendRaw(RakNet::RakNetGUID from, const std::vector<uint8_t>& bytes)
{
    networkPeer->queue(from, bytes);
}

void InProcessServer::disconnect(RakNet::RakNetGUID client)
{
    networkPeer->queueEvent(client, ID_DISCONNECTION_NOTIFICATION);
}

void InProcessServer::loseConnection(RakNet::RakNetGUID client)
{
    networkPeer->queueEvent(client, ID_CONNECTION_LOST);
}

RakNet::RakNetGUID InProcessServer::join(const std::string& name)
{
    const RakNet::RakNetGUID guid = connect();
    send(guid, joinRequest(name));
    handleMessages();
    // Online, the master server admits the account under this name.
    if (take(masterGuid(), ID_LOBBY_MESSAGE, LOBBY_AUTH_REQUEST))
    {
        MasterAuthAnswer answer = masterAccount(name);
        answer.guid = guid.g;
        networkPeer->queue(masterGuid(), masterAuthAnswerBytes(answer));
        handleMessages();
    }
    if (!take(guid, ID_JOIN_ACCEPTED))
    {
        lastFailure = name + " was not accepted:\n" + output();
        return RakNet::UNASSIGNED_RAKNET_GUID;
    }
    return guid;
}

RakNet::RakNetGUID InProcessServer::joinAccount(const MasterAuthAnswer& account)
{
    const RakNet::RakNetGUID guid = connect();
    send(guid, accountJoinRequest(1));
    handleMessages();
    if (!take(masterGuid(), ID_LOBBY_MESSAGE, LOBBY_AUTH_REQUEST))
    {
        lastFailure = account.name + ": no authorisation request:\n" + output();
        return RakNet::UNASSIGNED_RAKNET_GUID;
    }
    MasterAuthAnswer answer = account;
    answer.guid = guid.g;
    answer.accepted = true;
    networkPeer->queue(masterGuid(), masterAuthAnswerBytes(answer));
    handleMessages();
    if (!take(guid, ID_JOIN_ACCEPTED))
    {
        lastFailure = account.name + " was not accepted:\n" + output();
        return RakNet::UNASSIGNED_RAKNET_GUID;
    }
    return guid;
}

std::optional<SentMessage> InProcessServer::verifyFiles(RakNet::RakNetGUID client)
{
    send(client, skinMessage(16));
    handleMessages();
    for (int step = 0; step < JOIN_STEP_LIMIT; ++step)
    {
        if (std::optional<SentMessage> map = take(client, ID_MAP_DATA))
            return map;
        const std::optional<SentMessage> check = take(client, ID_FILE_CHECK);
        if (!check)
            break;
        MessageReader reader(check->bytes);
        reader.u8();
        const std::string path = reader.text();
        send(client, OutMessage(ID_FILE_CHECK).text(path).u32(g_resourceManager.getFileCheckSum(path)));
        handleMessages();
    }
    lastFailure = "the map did not arrive:\n" + output();
    return std::nullopt;
}

bool InProcessServer::becomeReady(RakNet::RakNetGUID client, const SentMessage& map)
{
    const uint64_t mark = MessageReader(map.bytes).u64();
    send(client, OutMessage(ID_CLIENT_READY).u64(mark));
    handleMessages();
    while (const std::optional<SentMessage> spawn = take(client, ID_PLAYER_SPAWN))
    {
        if (MessageReader(spawn->bytes).u64() == client.g)
            return true;
    }
    lastFailure = "no spawn of the client's own player:\n" + output();
    return false;
}

RakNet::RakNetGUID InProcessServer::joinAndSpawn(const std::string& name)
{
    const RakNet::RakNetGUID guid = join(name);
    if (guid == RakNet::UNASSIGNED_RAKNET_GUID)
        return guid;
    const std::optional<SentMessage> map = verifyFiles(guid);
    if (!map || !becomeReady(guid, *map))
        return RakNet::UNASSIGNED_RAKNET_GUID;
    return guid;
}

std::vector<SentMessage> InProcessServer::messagesTo(RakNet::RakNetGUID guid) const
{
    std::vector<SentMessage> found;
    if (networkPeer == nullptr)
        return found;
    for (const SentMessage& message : networkPeer->sent)
    {
        if (message.to == guid)
            found.push_back(message);
    }
    return found;
}

std::optional<SentMessage> InProcessServer::take(RakNet::RakNetGUID guid, uint8_t id, int subCode)
{
    if (networkPeer == nullptr)
        return std::nullopt;
    const std::vector<SentMessage>& sent = networkPeer->sent;
    taken.resize(sent.size(), false);
    for (size_t i = 0; i < sent.size(); ++i)
    {
        if (!taken[i] && sent[i].to == guid && sent[i].id() == id && (subCode < 0 || sent[i].subCode() == subCode))
        {
            taken[i] = true;
            return sent[i];
        }
    }
    return std::nullopt;
}

size_t InProcessServer::count(RakNet::RakNetGUID guid, uint8_t id) const
{
    size_t found = 0;
    if (networkPeer == nullptr)
        return found;
    for (const SentMessage& message : networkPeer->sent)
        found += message.to == guid && message.id() == id ? 1 : 0;
    return found;
}

const std::vector<ClosedConnection>& InProcessServer::closed() const
{
    static const std::vector<ClosedConnection> none;
    return networkPeer != nullptr ? networkPeer->closed : none;
}

void InProcessServer::clearMessages()
{
    if (networkPeer != nullptr)
        networkPeer->sent.clear();
    taken.clear();
}

RakNet::RakNetGUID InProcessServer::masterGuid()
{
    return RakNet::RakNetGUID(MASTER_GUID);
}

void InProcessServer::answerMasterAttempts(const std::vector<MasterAnswer>& answers)
{
    masterAnswers.assign(answers.begin(), answers.end());
}

bool InProcessServer::answerMaster(const std::string& host, uint16_t port)
{
    const MasterAnswer answer = masterAnswers.empty() ? MasterAnswer::SILENT : masterAnswers.front();
    if (!masterAnswers.empty())
        masterAnswers.pop_front();
    switch (answer)
    {
    case MasterAnswer::CANNOT_START:
        return false;
    case MasterAnswer::SILENT:
        break;
    case MasterAnswer::FAIL:
        networkPeer->queueEvent(masterGuid(), ID_CONNECTION_ATTEMPT_FAILED);
        break;
    case MasterAnswer::ACCEPT:
    case MasterAnswer::REGISTER:
        networkPeer->addConnection(masterGuid(), RakNet::SystemAddress(host.c_str(), port), false);
        networkPeer->queueEvent(masterGuid(), ID_CONNECTION_REQUEST_ACCEPTED);
        if (answer == MasterAnswer::REGISTER)
            sendFromMaster(lobbyMessage(LOBBY_REGISTERED));
        break;
    }
    return true;
}

void InProcessServer::sendFromMaster(const OutMessage& message)
{
    networkPeer->queue(masterGuid(), message.bytes());
}

void InProcessServer::masterEvent(uint8_t id)
{
    networkPeer->queueEvent(masterGuid(), id);
}

const std::vector<std::string>& InProcessServer::lines() const
{
    static const std::vector<std::string> none;
    return capture != nullptr ? capture->lines : none;
}

std::optional<size_t> InProcessServer::findLine(const std::string& text, size_t from, bool exact) const
{
    const std::vector<std::string>& all = lines();
    for (size_t i = from; i < all.size(); ++i)
    {
        if (exact ? all[i] == text : all[i].find(text) != std::string::npos)
            return i;
    }
    return std::nullopt;
}

size_t InProcessServer::countLines(const std::string& text) const
{
    size_t found = 0;
    for (const std::string& line : lines())
        found += line.find(text) != std::string::npos ? 1 : 0;
    return found;
}

std::string InProcessServer::output(size_t from) const
{
    std::string text;
    const std::vector<std::string>& all = lines();
    for (size_t i = from; i < all.size(); ++i)
        text += all[i] + "\n";
    return text;
}
