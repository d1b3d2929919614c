#ifndef PLAYER_AWARD_MANAGER_H
#define PLAYER_AWARD_MANAGER_H

#include <cstdint>

#include "RakNetTypes.h"

namespace RakNet
{
class BitStream;
}

// The ten round awards, one byte on the wire.
enum PlayerAwardType : uint8_t
{
    PLAYER_AWARD_SPREE = 1,
    PLAYER_AWARD_RECENT_KILLS = 2,
    PLAYER_AWARD_KILL_DEATH_RATIO = 3,
    PLAYER_AWARD_BLOCKS_DESTROYED = 4,
    PLAYER_AWARD_TILES_PLACED = 5,
    PLAYER_AWARD_DEFLECTS = 6,
    PLAYER_AWARD_ATTRACTS = 7,
    PLAYER_AWARD_SUICIDES = 8,
    PLAYER_AWARD_TIME_ALIVE = 9,
    PLAYER_AWARD_STOMPS = 10
};

// The current leader and value of each award category of the round.
class PlayerAwardManager
{
public:
    PlayerAwardManager();

    // Every value 0, nobody leading.
    void reset();
    // Whether the player now leads the category.
    bool tryEntryUint(PlayerAwardType type, RakNet::RakNetGUID player, uint32_t value);
    // PLAYER_AWARD_KILL_DEATH_RATIO only.
    bool tryEntryFloat(PlayerAwardType type, RakNet::RakNetGUID player, float value);
    // Clears every entry the leaving player holds.
    void onPlayerQuit(RakNet::RakNetGUID player);
    // Appends the award list of the round-end message.
    void writeToBitstream(RakNet::BitStream& bs) const;
};

#endif
