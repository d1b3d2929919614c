#ifndef SERVER_PLAYER_MANAGER_H
#define SERVER_PLAYER_MANAGER_H

#include <cstdint>
#include <string>
#include <vector>

#include "Geometry.h"
#include "PacketPriority.h"
#include "RakNetTypes.h"

class ServerPlayer;

namespace RakNet
{
class BitStream;
}

// The cause of a hit or a kill, one byte on the wire.
enum DamageType : uint8_t
{
    DAMAGE_NONE = 0,
    DAMAGE_PROJECTILE = 1,
    DAMAGE_GRENADE = 2,
    DAMAGE_OUT_OF_MAP = 3,
    DAMAGE_STOMP = 4,
    DAMAGE_EXPLOSION = 5,
    DAMAGE_SUICIDE = 6,
    DAMAGE_DEADLY_TILE = 7,
    DAMAGE_MUSKLO_DRAIN = 8,
    DAMAGE_INFROOM_DRAIN = 9,
    DAMAGE_INFERNUS_DRAIN = 10
};

// The registry of connected players; owns every ServerPlayer it lists.
class ServerPlayerManager
{
public:
    ServerPlayerManager();
    ~ServerPlayerManager();
    ServerPlayerManager(const ServerPlayerManager&) = delete;
    ServerPlayerManager& operator=(const ServerPlayerManager&) = delete;

    // Takes ownership unless refused (already listed, "MaxPlayers" reached, GUID in use).
    bool addPlayer(ServerPlayer* player);
    // Deletes the player; false when it is not listed.
    bool removePlayer(ServerPlayer* player);
    // 1 to 255 in turn, skipping ids in use; never 0.
    uint8_t getNewShortId();
    bool isValidPlayerPointer(const ServerPlayer* player) const;

    // Null when absent. Names compare without regard to case.
    ServerPlayer* getPlayer(RakNet::RakNetGUID guid) const;
    ServerPlayer* getPlayer(const std::string& name) const;

    uint32_t getNumPlayers() const;
    int getNumSpawnedPlayers() const;
    // Players that are not spectating.
    uint32_t getNumPlayingPlayers() const;
    uint32_t getNumBluePlayers() const;
    uint32_t getNumRedPlayers() const;

    // One send per player through the peer, high priority, channel 0.
    void sendToAll(const RakNet::BitStream& bs, PacketReliability reliability) const;
    void sendToAllButOne(const RakNet::BitStream& bs, RakNet::RakNetGUID except, PacketReliability reliability) const;
    void sendChatToTeam(const RakNet::BitStream& bs, uint8_t team) const;

    // Server text lines. Recipients: everybody when player is null or not listed, else all but
    // the player (toOthers) or the player alone.
    void sendChat(const std::string& text, ServerPlayer* player, bool toOthers) const;
    void sendConsoleMsg(const std::string& text, ServerPlayer* player, bool toOthers) const;

    // killer may be null or the killed player himself.
    void killPlayer(ServerPlayer* killed, ServerPlayer* killer, DamageType type, uint16_t id, Vec2f position,
        float force);

    // Per main-loop pass and per round.
    void updatePlayers();
    void resetPlayers();
    void spawnPlayers();

    // The player side of a simulation step.
    void movePlayers();
    void onBeforeUpdates();
    void onAfterUpdates();

    // Broadcasts driven by the main loop.
    void sendPositionDataToAll();
    void sendPingDataToAll();

    std::vector<ServerPlayer*> players;  // owned, in score order most of the time
    uint8_t lastShortId;

private:
    void sendToRecipients(const RakNet::BitStream& bs, ServerPlayer* player, bool toOthers) const;
};

extern ServerPlayerManager g_playerManager;

#endif
