#include "ServerPlayerPu.h"

#include <cstdlib>

#include "BitStream.h"
#include "Grenade.h"
#include "GrenadeType.h"
#include "GrenadeTypeManager.h"
#include "ServerGrenadeManager.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "SharedVariables.h"
#include "Utility.h"

namespace
{
// Faces of the hiccup; the deflection charge of grenades thrown with quad damage.
const uint32_t HICCUP_FACE_MS = 400;
const uint8_t QUAD_DAMAGE_CHARGE = 2;
// A later hiccup waits 800 ms, give or take up to 400.
const double HICCUP_INTERVAL_MIDDLE = 800.0;
const double HICCUP_INTERVAL_SPREAD = 400.0;
}

ServerPlayerPu::ServerPlayerPu(uint32_t type, ServerPlayer* owner) : type(type), owner(owner), duration(PLPU_DURATION)
{
    timer.restart();
}

ServerPlayerPu::~ServerPlayerPu()
{
}

void ServerPlayerPu::init()
{
    timer.restart();
}

bool ServerPlayerPu::update()
{
    return hasExpired();
}

bool ServerPlayerPu::hasExpired()
{
    timer.update();
    return duration < 0 || timer.elapsedTime > static_cast<uint64_t>(duration);
}

plPuDeflect::plPuDeflect(ServerPlayer* owner) : ServerPlayerPu(PLPU_DEFLECT, owner)
{
}

bool plPuDeflect::update()
{
    // The deflection is free while the bit is set and limited to one per 500 ms by the ability.
    if (owner != nullptr)
        owner->deflect(false);
    return hasExpired();
}

plPuQuadDmg::plPuQuadDmg(ServerPlayer* owner) : ServerPlayerPu(PLPU_QUAD_DMG, owner)
{
}

plPuWings::plPuWings(ServerPlayer* owner) : ServerPlayerPu(PLPU_WINGS, owner)
{
}

plPuInvis::plPuInvis(ServerPlayer* owner) : ServerPlayerPu(PLPU_INVIS, owner)
{
}

plPuGoldenBoots::plPuGoldenBoots(ServerPlayer* owner) : ServerPlayerPu(PLPU_GOLDEN_BOOTS, owner)
{
}

plPuRapidFire::plPuRapidFire(ServerPlayer* owner) : ServerPlayerPu(PLPU_RAPID_FIRE, owner)
{
}

plPuTrashcan::plPuTrashcan(ServerPlayer* owner) : ServerPlayerPu(PLPU_TRASHCAN, owner)
{
}

plPuSauce::plPuSauce(ServerPlayer* owner) : ServerPlayerPu(PLPU_SAUCE, owner)
{
    plPuSauce::init();
}

void plPuSauce::init()
{
    timer.restart();
    if (owner == nullptr)
        return;
    owner->playerInfo.sauce = 100;
    owner->sendPlayerInfoInventory(false);
}

plPuHiccup::plPuHiccup(ServerPlayer* owner) : ServerPlayerPu(PLPU_HICCUP, owner), hiccupInterval(0)
{
    plPuHiccup::init();
}

void plPuHiccup::init()
{
    timer.restart();
    hiccupTimer.restart();
    hiccupInterval = PLPU_HICCUP_FIRST_INTERVAL;
}

bool plPuHiccup::update()
{
    if (hasExpired())
        return true;
    hiccupTimer.update();
    if (hiccupTimer.elapsedTime > hiccupInterval)
        hiccup();
    return false;
}

void plPuHiccup::hiccup()
{
    if (owner != nullptr)
    {
        owner->setTimedFace(PFACE_SHOUT, HICCUP_FACE_MS);
        const GrenadeType* explonade = g_grenadeTypeManager.getGrenadeType(GRENADE_TYPE_EXPLONADE);
        const int count = std::rand() % 3 + 1;
        for (int i = 0; explonade != nullptr && i < count; ++i)
        {
            Vec2f direction(1.0f, 0.0f);
            direction.rotate(static_cast<float>(360.0 * randomSpread()));
            RakNet::BitStream thrown;
            writeThrowGrenadeMessage(thrown, owner->guid, PLPU_HICCUP_THROW_TYPE, owner->playerInfo.grenadeCount,
                owner->playerInfo.mouseX, owner->playerInfo.mouseY);
            g_playerManager.sendToAll(thrown, RELIABLE_ORDERED);

            Grenade* grenade = new Grenade(GRENADE_TYPE_EXPLONADE, g_grenadeManager.takeId(), owner->guid,
                owner->getCenterPos(), direction * explonade->throwSpeed);
            grenade->fuseStart = fuseClock();
            if (owner->hasPowerup(PLPU_QUAD_DMG))
                grenade->deflectCharge = QUAD_DAMAGE_CHARGE;
            g_grenadeManager.launch(grenade);
        }
    }
    hiccupTimer.restart();
    hiccupInterval = static_cast<uint32_t>(
        saturatingFloatToInt<int32_t>(HICCUP_INTERVAL_MIDDLE + HICCUP_INTERVAL_SPREAD * randomSpread()));
}

ServerPlayerPu* createPlPu(uint32_t type, ServerPlayer* owner)
{
    switch (type)
    {
    case PLPU_DEFLECT:
        return new plPuDeflect(owner);
    case PLPU_QUAD_DMG:
        return new plPuQuadDmg(owner);
    case PLPU_WINGS:
        return new plPuWings(owner);
    case PLPU_INVIS:
        return new plPuInvis(owner);
    case PLPU_GOLDEN_BOOTS:
        return new plPuGoldenBoots(owner);
    case PLPU_RAPID_FIRE:
        return new plPuRapidFire(owner);
    case PLPU_TRASHCAN:
        return new plPuTrashcan(owner);
    case PLPU_SAUCE:
        return new plPuSauce(owner);
    case PLPU_HICCUP:
        return new plPuHiccup(owner);
    default:
        return nullptr;
    }
}
