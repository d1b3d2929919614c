// Award counters and hat requests.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "DamageType.h"
#include "ServerPlayer.h"

TEST(ServerPlayerAwards, EveryWeaponAndGrenadeKillHasItsHat)
{
    const struct
    {
        DamageType type;
        uint16_t id;
        uint8_t hat;
    } table[] = {
        {DAMAGE_PROJECTILE, 1, 26}, {DAMAGE_PROJECTILE, 2, 27}, {DAMAGE_PROJECTILE, 3, 28},
        {DAMAGE_PROJECTILE, 4, 28}, {DAMAGE_PROJECTILE, 5, 28}, {DAMAGE_PROJECTILE, 6, 28},
        {DAMAGE_PROJECTILE, 7, 29}, {DAMAGE_PROJECTILE, 8, 29}, {DAMAGE_PROJECTILE, 9, 29},
        {DAMAGE_PROJECTILE, 10, 29}, {DAMAGE_PROJECTILE, 11, 29}, {DAMAGE_PROJECTILE, 12, 30},
        {DAMAGE_PROJECTILE, 13, 31}, {DAMAGE_PROJECTILE, 14, 32}, {DAMAGE_PROJECTILE, 15, 33},
        {DAMAGE_PROJECTILE, 16, 34}, {DAMAGE_PROJECTILE, 18, 35},
        {DAMAGE_GRENADE, 1, 36}, {DAMAGE_GRENADE, 2, 37}, {DAMAGE_GRENADE, 256, 37}, {DAMAGE_GRENADE, 3, 38},
        {DAMAGE_GRENADE, 5, 39}, {DAMAGE_GRENADE, 7, 40}, {DAMAGE_GRENADE, 9, 41}, {DAMAGE_GRENADE, 10, 42},
        // Nothing for the rest: projectile types without a hat, the grenades that do not kill by
        // themselves, and every other cause of death (drains arrive as their weapon or grenade).
        {DAMAGE_PROJECTILE, 0, 0}, {DAMAGE_PROJECTILE, 17, 0}, {DAMAGE_PROJECTILE, 19, 0},
        {DAMAGE_PROJECTILE, 256, 0}, {DAMAGE_GRENADE, 0, 0}, {DAMAGE_GRENADE, 4, 0}, {DAMAGE_GRENADE, 6, 0},
        {DAMAGE_GRENADE, 8, 0}, {DAMAGE_GRENADE, 11, 0}, {DAMAGE_GRENADE, 257, 0}, {DAMAGE_STOMP, 1, 0},
        {DAMAGE_EXPLOSION, 1, 0}, {DAMAGE_MUSKLO_DRAIN, 13, 0}, {DAMAGE_INFROOM_DRAIN, 9, 0},
        {DAMAGE_INFERNUS_DRAIN, 15, 0}, {DAMAGE_NONE, 1, 0}, {DAMAGE_SUICIDE, 1, 0},
    };
    for (const auto& row : table)
        EXPECT_EQ(getWeaponHat(row.type, row.id), row.hat) << int(row.type) << " " << row.id;
}
