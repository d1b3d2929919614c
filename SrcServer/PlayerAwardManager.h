#ifndef PLAYER_AWARD_MANAGER_H
#define PLAYER_AWARD_MANAGER_H

#include <cstdint>

#include "Packets.h"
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

constexpr int PLAYER_AWARD_COUNT = 10;

// The leader of one category and his value; the kill-to-death ratio keeps a float's bits in value.
struct PlayerAwardEntry
{
    uint32_t value = 0;
    RakNet::RakNetGUID holder = unassignedGuid();
};

// The current leader and value of each award category of the round.
class PlayerAwardManager
{
public:
    PlayerAwardManager();

    // Every value 0, nobody leading.
    void reset();
    // Whether the player now leads the category: the value must meet the category's minimum and
    // beat the leader's (an equal value leaves the earlier leader in place).
    bool tryEntryUint(PlayerAwardType type, RakNet::RakNetGUID player, uint32_t value);
    // PLAYER_AWARD_KILL_DEATH_RATIO only, above 1.0.
    bool tryEntryFloat(PlayerAwardType type, RakNet::RakNetGUID player, float value);
    // Clears every entry the leaving player holds.
    void onPlayerQuit(RakNet::RakNetGUID player);
    // Appends the award list of the round-end message: type, holder and value of each held entry
    // in type order, then a 0.
    void writeToBitstream(RakNet::BitStream& bs) const;

    // Null for a type outside 1 to 10.
    const PlayerAwardEntry* getEntry(PlayerAwardType type) const;
    // The kill-to-death ratio's value.
    float getRatio() const;

private:
    bool isHeld(PlayerAwardType type) const;

    PlayerAwardEntry entries[PLAYER_AWARD_COUNT];  // by type, from 1
};

#endif
