#ifndef NETWORK_SERVER_H
#define NETWORK_SERVER_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "LobbyLinkState.h"
#include "LobbyPlayerRecord.h"
#include "PacketPriority.h"
#include "RakNetTypes.h"
#include "RakString.h"

namespace RakNet
{
class BitStream;
class RakPeerInterface;
}

class Player;
class ServerPlayer;

// NetworkServer.cpp: the prefix of a log line about one connection: the player's name (made safe for
// the log), or the GUID's text when no player has it, and ": ".
std::string getPlayerLogPrefix(RakNet::RakNetGUID guid);

// NetworkServer.cpp: the messages of the connection events and server text lines.
// ID_CHAT_MESSAGE or ID_TEAM_CHAT_MESSAGE: sender GUID, face, text.
void writeChatMessage(RakNet::BitStream& bs, unsigned char id, RakNet::RakNetGUID sender, uint8_t face,
    const std::string& text, int capacity);
// ID_CONSOLE_MESSAGE: the text.
void writeConsoleMessage(RakNet::BitStream& bs, const std::string& text, int capacity);
// ID_REMOTE_CONNECTION_LOST: the GUID of the player who dropped or was dropped.
void writeRemoteConnectionLost(RakNet::BitStream& bs, RakNet::RakNetGUID guid);
// ID_REMOTE_DISCONNECTION_NOTIFICATION: the GUID of the leaving connection and the reason.
void writeRemoteDisconnectionNotification(RakNet::BitStream& bs, RakNet::RakNetGUID guid, const std::string& reason);

// NetworkServerPlay.cpp: the answers and relays of play.
// ID_CONTROL / CONTROL_ECHO_REPLY.
void writeEchoReplyMessage(RakNet::BitStream& bs);
// ID_AIM_POSITION: the player's GUID and aim point.
void writeAimPositionMessage(RakNet::BitStream& bs, RakNet::RakNetGUID guid, uint16_t x, uint16_t y);

// NetworkServerLobby.cpp: messages to the master server.
// What the registration tells about the server; the limits as configured (minutes and score).
struct LobbyRegistration
{
    uint16_t port = 0;
    std::string serverName;
    std::string mapName;
    uint16_t mapWidth = 0;   // tiles
    uint16_t mapHeight = 0;
    bool password = false;
    uint32_t gameMode = 0;
    bool timeLimit = false;
    uint32_t timeLimitValue = 0;
    bool scoreLimit = false;
    uint32_t scoreLimitValue = 0;
    uint32_t roundTime = 0;  // milliseconds of the round
    uint16_t maxPlayers = 0;
    bool movableTiles = false;
};
// A player without the account flag and the seconds since his last report.
struct LobbyPlayTime
{
    std::string name;
    uint32_t seconds = 0;
};
// A player and the hat he wears.
struct LobbyWornHat
{
    std::string name;
    uint8_t hat = 0;
};
// A player's statistics of the round; won goes out only for a finished round without a draw.
struct LobbyPlayerStats
{
    std::string name;
    uint8_t won = 0;
    uint16_t captures = 0;
    int16_t kills = 0;
    uint16_t deaths = 0;
    uint32_t suicides = 0;
    uint32_t attracts = 0;
    uint32_t deflects = 0;
    uint32_t tilesPlaced = 0;
    uint32_t blocksDestroyed = 0;
};
// ID_LOBBY_MESSAGE / LOBBY_REGISTER, up to the player list that
// ServerPlayerManager::sendPlayersToLobbyServer appends.
void writeLobbyRegisterMessage(RakNet::BitStream& bs, const LobbyRegistration& registration);
// ID_LOBBY_MESSAGE / LOBBY_KEEPALIVE, up to the player list: the map, its size in tiles and the
// round time in milliseconds.
void writeLobbyKeepaliveMessage(RakNet::BitStream& bs, const std::string& mapName, uint16_t mapWidth,
    uint16_t mapHeight, uint32_t roundTime);
// The player list of the registration and the keep-alive: the count, then each record as one block.
void writeLobbyPlayerList(RakNet::BitStream& bs, const std::vector<LobbyPlayerRecord>& records);
// ID_LOBBY_MESSAGE / LOBBY_UPDATE: the play times, then the hats worn.
void writeLobbyUpdateMessage(RakNet::BitStream& bs, const std::vector<LobbyPlayTime>& playTimes,
    const std::vector<LobbyWornHat>& hats);
// ID_LOBBY_MESSAGE / LOBBY_PLAYER_STATS: whether the round finished, whether it was a draw, each
// player's statistics.
void writeLobbyPlayerStatsMessage(RakNet::BitStream& bs, uint8_t roundFinished, uint8_t draw,
    const std::vector<LobbyPlayerStats>& stats);
// ID_LOBBY_MESSAGE / LOBBY_SET_HAT: the player's name and the hat he chose.
void writeLobbySetHatMessage(RakNet::BitStream& bs, const std::string& playerName, uint8_t hat);
// ID_LOBBY_MESSAGE / LOBBY_HAT_AWARD: the player's name and the hat he earned.
void writeLobbyHatAwardMessage(RakNet::BitStream& bs, const std::string& playerName, uint8_t hat);

// NetworkServerLobby.cpp: what the master server has the server tell players.
// ID_LOBBY_MESSAGE / LOBBY_TEXT: a text of the master server.
void writeLobbyTextMessage(RakNet::BitStream& bs, const std::string& text);
// ID_HAT_MASK: the player's GUID, the hat he was given and the hats he owns now.
void writeHatMaskMessage(RakNet::BitStream& bs, RakNet::RakNetGUID guid, uint8_t hat, uint64_t mask);

// NetworkServerJoin.cpp: the messages of joining.
// ID_JOIN_ACCEPTED: GUID, short id, name, personal message, authority and the account-flag bit.
void writeJoinAcceptedMessage(RakNet::BitStream& bs, const Player& player);
// ID_FILE_CHECK: the resource kind (always an image) and the path.
void writeFileCheckMessage(RakNet::BitStream& bs, const std::string& path);
// ID_ROUND_INFO in the joiner's form: state, round time in milliseconds and the team scores.
void writeJoinerRoundInfoMessage(RakNet::BitStream& bs, uint32_t state, uint64_t roundTime, int16_t blueScore,
    int16_t redScore);
// ID_LOBBY_MESSAGE / LOBBY_AUTH_REQUEST: the joining connection and its token.
void writeLobbyAuthRequestMessage(RakNet::BitStream& bs, RakNet::RakNetGUID guid, uint64_t token);

// NetworkServerChatCommands.cpp: the messages of chat commands.
// ID_EMOTE: the player's GUID, a constant 1 and the emote (0 greet, 1 cheer, 2 dance, 3 the finger).
void writeEmoteMessage(RakNet::BitStream& bs, RakNet::RakNetGUID guid, uint8_t emote);

// A connection whose join request waits for the master server's answer.
struct PlayerToVerify
{
    RakNet::RakNetGUID guid;
    uint64_t requestTime;  // milliseconds of the server clock
};

// In the order the requests went out; an entry leaves on the answer or after 10000 ms.
extern std::vector<PlayerToVerify> playersToVerify;

// The network front end: owns the library peer and dispatches every received message.
class NetworkServer
{
public:
    // NetworkServer.cpp: the peer, sending, the dispatch and the connection events.
    NetworkServer();
    ~NetworkServer();
    NetworkServer(const NetworkServer&) = delete;
    NetworkServer& operator=(const NetworkServer&) = delete;

    // Creates (unless one was given with usePeer) and configures the peer. maxConnections is not
    // used: the limits are fixed.
    // False (and g_shutdown set) when the library cannot start.
    bool init(uint16_t port, uint16_t maxConnections);
    // Tells every connection, waits briefly and releases the peer; a given peer is only forgotten.
    void shutdown();
    // A peer to work through instead of one init would make: a test's own (a stand-in for the
    // network, or a library peer whose port it reads). Given while the server has none; the caller
    // keeps it: init starts and configures it, shutdown only forgets it.
    void usePeer(RakNet::RakPeerInterface* given);
    // Between init (or usePeer) and shutdown.
    bool hasPeer() const;
    // Handles every message waiting in the peer.
    void handlePackets();

    // Tells the connection why, closes it and removes its player.
    void disconnectClient(RakNet::RakNetGUID guid, const RakNet::RakString& reason);
    // Closes with a disconnection notice; the library's event that follows is not taken for a
    // second departure.
    void closeConnection(RakNet::RakNetGUID guid);

    // High priority, channel 0; nothing without a peer.
    void send(const RakNet::BitStream& bs, RakNet::RakNetGUID guid, PacketReliability reliability,
        PacketPriority priority = HIGH_PRIORITY);
    // The server's own GUID, marking server lines in chat.
    RakNet::RakNetGUID getMyGuid() const;
    int getAveragePing(RakNet::RakNetGUID guid) const;
    // The connection's IP address as text, without the port; empty without a peer.
    std::string getAddressText(RakNet::RakNetGUID guid) const;
    // The library drops every datagram of the address for length milliseconds of its own clock (0:
    // without time limit; getLibraryBanLength); nothing without a peer.
    void banAddress(const std::string& address, RakNet::TimeMS length);
    // Lifts every ban.
    void clearBans();
    // A client may not make the server send the same file or the game state, act on the same
    // message or print the same kind of line about its messages over and over: false when key went
    // to the connection (or was acted on, or printed) less than NETWORK_RESEND_INTERVAL ago.
    bool mayResend(RakNet::RakNetGUID guid, const std::string& key);
    // Forgets what went to the GUID and when: its player leaves (one who comes back starts clean) or
    // its connection ends.
    void forgetResends(RakNet::RakNetGUID guid);
    // Whether anything is remembered for the GUID (tests: the records end with their connection).
    bool hasResendRecord(RakNet::RakNetGUID guid) const;

    // NetworkServerLobby.cpp: the master-server link.
    // Start-up's registration, unless offline: up to three attempts, each failed one followed by a
    // ten-second wait; after the third g_shutdown is set. A stop signal ends the attempts and the
    // waits at once.
    void registerWithMasterServer();
    // Once per loop pass, unless offline: the keep-alive time-out, the reconnection and the keep-alive.
    void updateMasterServerLink();
    bool connectToLobbyServer(const std::string& host, uint16_t port);
    void sendLobbyRegistration();
    void sendLobbyKeepalive();
    // High priority, channel 0, to the master server's connection.
    void sendToLobby(const RakNet::BitStream& bs, PacketReliability reliability);
    // Closes the master server's connection without a notice (keep-alive time-out).
    void closeLobbyConnection();
    // The link's state, for the console's "dump" and tests.
    const LobbyLinkState& lobbyLink() const { return lobby; }
    // The link of a server that never connected (tests run server after server in one process).
    void resetLobbyLink();

    // NetworkServerJoin.cpp: the settings and the round state for a player whose files are verified.
    void sendServerInfoToNewPlayer(ServerPlayer* player);

    // NetworkServerChatCommands.cpp: a chat line that starts with "/", without the "/".
    void handleCommand(const std::string& command, ServerPlayer* player);

private:
    // NetworkServer.cpp: the peer, the dispatch and the connection events of players.
    RakNet::RakPeerInterface* peer;  // null until init (or usePeer) and after shutdown
    bool ownsPeer;                   // made by init, released by shutdown

    void handlePacket(RakNet::Packet* packet);
    void dropMalformed(const RakNet::Packet* packet);
    void handleDisconnection(RakNet::Packet* packet);
    void handleConnectionLost(RakNet::Packet* packet, ServerPlayer* player);
    void handleUnknownMessage(RakNet::Packet* packet, ServerPlayer* player);
    // True (and forgotten) for a connection this server closed itself.
    bool takeServerClosed(RakNet::RakNetGUID guid);

    std::set<uint64_t> serverClosedConnections;  // GUIDs whose closing event is still due

    // What went to one connection and when.
    struct ResendRecord
    {
        std::map<std::string, uint64_t> times;  // key -> milliseconds of the server clock
        uint64_t readyMapId = 0;  // the map copy (ServerMap::getScriptMapId) of his last ready taken
    };
    // Per connection GUID; its keys are fixed names and held paths, so a client cannot grow it.
    std::map<uint64_t, ResendRecord> resendRecords;
    // The library ends a connection that never completes its handshake without an event: a record
    // without a player and without a time within NETWORK_RESEND_INTERVAL is forgotten when another
    // connection's record starts.
    void forgetStaleResends();

    // NetworkServerPlay.cpp: the messages of players in the game.
    void handleControl(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in);
    void handleSpectate(ServerPlayer* player);
    void handleStopSpectating(ServerPlayer* player);
    void handleChat(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in, bool teamChat);
    void handleFace(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in);
    void handleMovement(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in);
    void handleAction(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in);
    void handleLmbClick(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in);
    void handleAttract(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in);
    void handleThrowGrenade(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in);
    void handleAimPosition(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in);
    void handleTeamChange(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in);
    void handleHatChoice(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in);
    void handleMoveAck(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in);

    // NetworkServerJoin.cpp: join request, authorisation, skin, resource checks, ready, verification time-outs.
    void checkVerificationTimeouts();
    void handleJoinRequest(RakNet::Packet* packet, RakNet::BitStream& in);
    void handleLobbyPlayerAuth(RakNet::Packet* packet, RakNet::BitStream& in);
    void handleSkinData(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in);
    void handleFileCheck(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in);
    void handleFileRequest(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in);
    void handleFileStored(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in);
    void handleClientReady(ServerPlayer* player, RakNet::BitStream& in);
    bool isWaitingForVerification(RakNet::RakNetGUID guid) const;
    void forgetVerification(RakNet::RakNetGUID guid);
    // "Server is full." to the connection, then closes it.
    void refuseFullServer(RakNet::RakNetGUID guid);
    // A new registered player with the start health; null (the connection refused) when the
    // registry is full.
    ServerPlayer* createPlayer(RakNet::RakNetGUID guid, const std::string& name);
    void sendFileCheck(ServerPlayer* player, const std::string& path);
    // How a file check or request is answered now: the file goes out, or a repeat within
    // NETWORK_RESEND_INTERVAL is only logged (the first of its interval) or dropped silently.
    enum class FileAnswer
    {
        SEND,
        LOG_REPEAT,
        DROP
    };
    // One record per held path, one for all paths the server does not hold.
    FileAnswer takeFileAnswer(ServerPlayer* player, const std::string& path, bool held);
    // After the message's own lines: ID_FILE_DATA (size 0 for a path the server does not hold) or
    // the line that the repeat is ignored.
    void sendFileAnswer(ServerPlayer* player, const std::string& path, FileAnswer answer);
    // After a path left the player's queue: the next check, or the game state when none is left.
    void continueVerification(ServerPlayer* player, bool afterCheck);
    // A repeat of what key names is acted on at most once per NETWORK_RESEND_INTERVAL; the dropped
    // ones print line (after the player's prefix) at most once per interval, under logKey.
    bool takeRepeat(ServerPlayer* player, const char* key, const char* logKey, const char* line);

    // NetworkServerLobby.cpp: the link's state, master-server events and messages.
    LobbyLinkState lobby;

    // One connection attempt of the registration and its wait for the answer; true when the
    // registration is over (registered, or the server shuts down meanwhile).
    bool attemptRegistration(int triesLeft);
    // The link is down: the loop connects again after the reconnect wait.
    void retryLobbyLater();
    bool isLobbyGuid(RakNet::RakNetGUID guid) const;
    bool isLobbyAddress(const RakNet::SystemAddress& address) const;
    void endLobbyAttempt();
    void handleLobbyConnectionAccepted(RakNet::Packet* packet);
    void refuseConnectionAccepted(RakNet::Packet* packet);
    void handleLobbyConnectionAttemptFailed();
    void handleAlreadyConnected(RakNet::Packet* packet);
    void handleLobbyDisconnection();
    void handleLobbyConnectionLost(RakNet::Packet* packet);
    void handleConnectionBanned(RakNet::Packet* packet);
    void handleLobbyMessage(RakNet::Packet* packet, RakNet::BitStream& in);
    void handleLobbyRegistered();
    void handleLobbyText(RakNet::Packet* packet, RakNet::BitStream& in);
    void handleLobbyKick(RakNet::Packet* packet, RakNet::BitStream& in);
    void handleLobbyPrivateText(RakNet::Packet* packet, RakNet::BitStream& in);
    void handleLobbySetHat(RakNet::Packet* packet, RakNet::BitStream& in);
    void handleLobbyHatMask(RakNet::Packet* packet, RakNet::BitStream& in);
    void sendLobbySetHat(const std::string& playerName, uint8_t hat);
};

extern NetworkServer g_server;

#endif
