#ifndef SERVER_PLAYER_H
#define SERVER_PLAYER_H

#include <cstdint>
#include <map>
#include <string>

#include "Player.h"
#include "TimerC.h"

namespace RakNet
{
class BitStream;
}

// The server's authoritative player.
class ServerPlayer : public Player
{
public:
    ServerPlayer(const std::string& name, RakNet::RakNetGUID guid, uint8_t shortId);
    ~ServerPlayer() override;

    std::string toString() const override;
    void reset() override;
    // Ignored while crouching or when the face is already shown; otherwise sent to all.
    void setFace(uint8_t face) override;

    // Life cycle.
    void spawn();
    void onDeath();
    void onBeginSpectate();

    // Input from the client.
    void addPlayerMovement(const PlayerMovement& movement);
    void receiveMoveAck(uint64_t id);
    void handleLmbClick();
    void handleEPress();
    void throwGrenade();

    // Abilities.
    void attract(uint16_t x, uint16_t y);
    void deflect(bool toOthers);
    void freezeProj();
    void quack();

    // Build tile selection.
    void incBuildTileIndex();
    void decBuildTileIndex();

    // Chat spam protection: -1 when the line may be relayed, else the seconds of mute left.
    float onChatRequest();
    void updateSpam();

    // Player-info messages: toOthers sends to every player but this one, else to every player.
    void sendPlayerInfo(bool toOthers);
    void sendPlayerInfoFace(bool toOthers);
    void sendPlayerInfoStates(bool toOthers);
    void sendPlayerInfoStatesOr(uint32_t bit, bool toOthers);
    void sendPlayerInfoStatesAnd(uint32_t bit, bool toOthers);
    void sendPlayerInfoTeam(bool toOthers);
    void sendPlayerInfoBuild(bool toOthers);

    // Text lines to this player only.
    void sendConsoleMsg(const std::string& text);
    void sendChat(const std::string& text);

    std::string ip;  // address without the port; "N/A" until joining sets it
    TimerC connectionTimer;

    // Milliseconds of the server clock (g_timer).
    uint64_t lastQuackTime;
    uint64_t lastSpectateChangeTime;
    uint64_t lastTeamChangeTime;
    uint64_t deathTime;
    uint64_t spawnTime;

    std::map<std::string, uint32_t> filesToVerify;  // resource path -> checksum

    bool moveAckPending;
    uint64_t moveAckId;

private:
    void sendToPlayers(const RakNet::BitStream& bs, bool toOthers) const;
    void writeHeader(RakNet::BitStream& bs, unsigned char id) const;
};

#endif
