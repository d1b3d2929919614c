#ifndef IN_PROCESS_SERVER_H
#define IN_PROCESS_SERVER_H

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "FakeMasterServer.h"
#include "InProcessPeer.h"
#include "Main.h"
#include "RakNetTypes.h"
#include "TestClient.h"
#include "TestClock.h"
#include "TestSettings.h"

// The working directory of an in-process server.
struct InProcessSetup
{
    // Over the shipped default settings, which get Offline = true, HostPort = 0 and
    // CpuSleepDuration = 0 first.
    SettingsOverrides settings;
    // Map files for UserData/Maps: file name and the file's bytes. Empty: one room with two spawn
    // points, IN_PROCESS_ROOM_MAP. The images they name (zubarok_basic.png, green_hills.png) are
    // always there.
    std::vector<std::pair<std::string, std::string>> maps;
    // Settings/ServerMapList.cfg; unset: the map files in order.
    std::optional<std::string> mapList;
    // Further files: path relative to the working directory, contents.
    std::vector<std::pair<std::string, std::string>> files;
};

// The default map's file name.
extern const char* const IN_PROCESS_ROOM_MAP;

// How the stand-in master server answers one connection attempt of the server.
enum class MasterAnswer
{
    CANNOT_START,  // the attempt does not even start
    SILENT,        // the attempt starts and nothing ever answers it
    ACCEPT,        // the connection is accepted; no registration follows
    REGISTER,      // accepted, then "registered"
    FAIL,          // the attempt fails (ID_CONNECTION_ATTEMPT_FAILED)
};

// The whole server in the test's process, on a clock the test moves: the real start-up in a
// temporary working directory, the real loop pass, and an InProcessPeer in place of the network.
// Clients are GUIDs whose messages the test queues; everything the server sends is recorded per
// recipient, and every standard-output line is kept. One at a time; the destructor shuts the
// server down and puts every process-wide object back as it was.
class InProcessServer
{
public:
    explicit InProcessServer(const InProcessSetup& setup = InProcessSetup());
    ~InProcessServer();
    InProcessServer(const InProcessServer&) = delete;
    InProcessServer& operator=(const InProcessServer&) = delete;

    // Start-up, then what main does before the first pass (the first round, the master-server
    // registration). False when start-up fails.
    bool start();
    bool isStarted() const { return started; }
    const std::string& directory() const { return workDir; }
    TestClock& clock() { return testClock; }
    InProcessPeer& peer() { return *networkPeer; }

    // One main-loop pass; the clock stands still.
    void pass();
    // Moves the clock by `milliseconds` in steps of passStep, one pass after each step.
    void advance(uint64_t milliseconds);
    uint64_t passStep = 1;
    // Only the message handling of a pass.
    void handleMessages();
    // A console line, as typed and ended (the command runs; the next pass ends the loop on "exit").
    void console(const std::string& line);

    // A new connection (the server hears of it at the next handling).
    RakNet::RakNetGUID connect();
    void send(RakNet::RakNetGUID from, const OutMessage& message);
    void sendRaw(RakNet::RakNetGUID from, const std::vector<uint8_t>& bytes);
    // The client leaves with a notice, or its connection is lost.
    void disconnect(RakNet::RakNetGUID client);
    void loseConnection(RakNet::RakNetGUID client);

    // Joining through the real messages, each step handled at once; on failure the step says why in
    // failure(). Connects and asks to join (online, the master server admits the account by that
    // name); the GUID when accepted, else unassigned.
    RakNet::RakNetGUID join(const std::string& name);
    // Online: joins through the master server's acceptance of this account (any token); the GUID when
    // accepted, else unassigned.
    RakNet::RakNetGUID joinAccount(const MasterAuthAnswer& account);
    // Sends a skin and answers every resource check with the server's checksum until the map
    // arrives; the map message.
    std::optional<SentMessage> verifyFiles(RakNet::RakNetGUID client);
    // The ready message with the map's mark; true when the client's own spawn went out.
    bool becomeReady(RakNet::RakNetGUID client, const SentMessage& map);
    // All of it: a joined, spawned player, or unassigned.
    RakNet::RakNetGUID joinAndSpawn(const std::string& name);
    const std::string& failure() const { return lastFailure; }

    // What the server sent, per recipient, in order.
    std::vector<SentMessage> messagesTo(RakNet::RakNetGUID guid) const;
    // The first message to `guid` with this id (and sub-code) that no earlier take returned.
    std::optional<SentMessage> take(RakNet::RakNetGUID guid, uint8_t id, int subCode = -1);
    size_t count(RakNet::RakNetGUID guid, uint8_t id) const;
    // Forgets everything sent so far.
    void clearMessages();
    // Connections the server closed, in order.
    const std::vector<ClosedConnection>& closed() const;

    // The stand-in master server: its GUID, its answers to the coming connection attempts (one per
    // attempt; attempts beyond the list go unanswered), and messages from it.
    static RakNet::RakNetGUID masterGuid();
    void answerMasterAttempts(const std::vector<MasterAnswer>& answers);
    void sendFromMaster(const OutMessage& message);
    // A library event about its connection (ID_DISCONNECTION_NOTIFICATION, ID_CONNECTION_LOST,
    // ID_CONNECTION_BANNED, ...).
    void masterEvent(uint8_t id);

    // Standard output, line by line.
    const std::vector<std::string>& lines() const;
    std::optional<size_t> findLine(const std::string& text, size_t from = 0, bool exact = false) const;
    size_t countLines(const std::string& text) const;
    // Lines from `from` on, joined with line ends (for failure messages).
    std::string output(size_t from = 0) const;

private:
    class LineCapture;

    void prepare(const InProcessSetup& setup);
    void writeFile(const std::string& relative, const std::string& contents) const;
    bool answerMaster(const std::string& host, uint16_t port);
    void shutDown();
    void restoreGlobals();

    std::string workDir;
    std::string savedDirectory;
    TestClock testClock;
    std::unique_ptr<LineCapture> capture;
    std::streambuf* savedCout = nullptr;
    std::unique_ptr<InProcessPeer> networkPeer;  // g_server's peer while the server runs
    bool started = false;
    bool initialised = false;
    MainLoopState loop;
    std::vector<bool> taken;
    std::deque<MasterAnswer> masterAnswers;
    std::string lastFailure;
};

#endif
