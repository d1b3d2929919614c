#include "PlayerAwardManager.h"

#include <cstring>
#include <iostream>

#include "BitStream.h"

namespace
{
// A value must reach this to enter its category.
uint32_t getMinimum(PlayerAwardType type)
{
    return type == PLAYER_AWARD_STOMPS ? 1 : 2;
}

bool isCountType(PlayerAwardType type)
{
    return type >= PLAYER_AWARD_SPREE && type <= PLAYER_AWARD_STOMPS && type != PLAYER_AWARD_KILL_DEATH_RATIO;
}

float bitsToFloat(uint32_t bits)
{
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

uint32_t floatToBits(float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}
}

PlayerAwardManager::PlayerAwardManager()
{
    reset();
}

void PlayerAwardManager::reset()
{
    for (PlayerAwardEntry& entry : entries)
        entry = PlayerAwardEntry();
}

const PlayerAwardEntry* PlayerAwardManager::getEntry(PlayerAwardType type) const
{
    if (type < PLAYER_AWARD_SPREE || type > PLAYER_AWARD_STOMPS)
        return nullptr;
    return &entries[type - PLAYER_AWARD_SPREE];
}

float PlayerAwardManager::getRatio() const
{
    return bitsToFloat(getEntry(PLAYER_AWARD_KILL_DEATH_RATIO)->value);
}

bool PlayerAwardManager::tryEntryUint(PlayerAwardType type, RakNet::RakNetGUID player, uint32_t value)
{
    if (!isCountType(type))
    {
        std::cout << "Warning: Unknown player award: " << static_cast<unsigned>(type) << " (USHORT)" << std::endl;
        return false;
    }
    PlayerAwardEntry& entry = entries[type - PLAYER_AWARD_SPREE];
    if (value < getMinimum(type) || value <= entry.value)
        return false;
    entry.value = value;
    entry.holder = player;
    return true;
}

bool PlayerAwardManager::tryEntryFloat(PlayerAwardType type, RakNet::RakNetGUID player, float value)
{
    if (type != PLAYER_AWARD_KILL_DEATH_RATIO)
    {
        std::cout << "Warning: Unknown player award: " << static_cast<unsigned>(type) << " (float)" << std::endl;
        return false;
    }
    // Also false for NaN.
    if (!(value > 1.0f && value > getRatio()))
        return false;
    PlayerAwardEntry& entry = entries[type - PLAYER_AWARD_SPREE];
    entry.value = floatToBits(value);
    entry.holder = player;
    return true;
}

void PlayerAwardManager::onPlayerQuit(RakNet::RakNetGUID player)
{
    for (PlayerAwardEntry& entry : entries)
        if (entry.holder == player)
            entry = PlayerAwardEntry();
}

bool PlayerAwardManager::isHeld(PlayerAwardType type) const
{
    const PlayerAwardEntry& entry = *getEntry(type);
    if (type == PLAYER_AWARD_KILL_DEATH_RATIO)
        return bitsToFloat(entry.value) > 1.0f;
    if (type == PLAYER_AWARD_SPREE || type == PLAYER_AWARD_RECENT_KILLS)
        return entry.value > 1;
    return entry.value != 0;
}

void PlayerAwardManager::writeToBitstream(RakNet::BitStream& bs) const
{
    for (int type = PLAYER_AWARD_SPREE; type <= PLAYER_AWARD_STOMPS; ++type)
    {
        const PlayerAwardType awardType = static_cast<PlayerAwardType>(type);
        if (!isHeld(awardType))
            continue;
        const PlayerAwardEntry& entry = *getEntry(awardType);
        bs.Write(static_cast<uint8_t>(type));
        bs.Write(entry.holder.g);
        bs.Write(entry.value);
    }
    bs.Write(static_cast<uint8_t>(0));
}
