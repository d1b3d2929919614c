#ifndef EFFECTS_H
#define EFFECTS_H

#include <cstdint>

#include "Geometry.h"
#include "RakNetTypes.h"

namespace RakNet
{
class BitStream;
}

// Effect ids: sounds and visuals the clients play, carried by ID_EFFECT_AT_POSITION,
// ID_EFFECT_ON_PLAYER and ID_PROJECTILE_DESTROY. Values not listed are never sent.
constexpr uint16_t EFFECT_ATTRACT = 11000;
constexpr uint16_t EFFECT_DEFLECT_INVOKE = 11001;
constexpr uint16_t EFFECT_DEFLECT_HIT = 11002;
constexpr uint16_t EFFECT_PLAYER_STOMP_START = 11003;
constexpr uint16_t EFFECT_PLAYER_STOMP_HIT_GROUND = 11004;
constexpr uint16_t EFFECT_PLAYER_STOMP_END = 11005;
constexpr uint16_t EFFECT_PLAYER_STOMP_HIT_PLAYER = 11006;
constexpr uint16_t EFFECT_LIGHTNING_SPLIT1 = 11007;
constexpr uint16_t EFFECT_LIGHTNING_SPLIT2 = 11008;
constexpr uint16_t EFFECT_LIGHTNING_SPLIT3 = 11009;
constexpr uint16_t EFFECT_LIGHTNING_DESTROY1 = 11010;
constexpr uint16_t EFFECT_LIGHTNING_DESTROY2 = 11011;
constexpr uint16_t EFFECT_LIGHTNING_DESTROY3 = 11012;
constexpr uint16_t EFFECT_LIGHTNING_DESTROY4 = 11013;
constexpr uint16_t EFFECT_LIGHTNING_HIT1 = 11014;
constexpr uint16_t EFFECT_LIGHTNING_HIT2 = 11015;
constexpr uint16_t EFFECT_LIGHTNING_HIT3 = 11016;
constexpr uint16_t EFFECT_LIGHTNING_HIT4 = 11017;
constexpr uint16_t EFFECT_BESCO_HIT_MAP = 11018;
constexpr uint16_t EFFECT_BRASKO_DESTROY = 11019;
constexpr uint16_t EFFECT_DAMAGE_TILE = 11020;
constexpr uint16_t EFFECT_SHATTER_SPAWN_GLASS = 11021;
constexpr uint16_t EFFECT_PLAYER_STOMP_HIT_PL_GB = 11022;
constexpr uint16_t EFFECT_NO_SAUCE = 11023;
constexpr uint16_t EFFECT_PLAYER_HEALTH_REGEN = 11024;
constexpr uint16_t EFFECT_DEFLECTONADE_DEFLECT = 11025;
constexpr uint16_t EFFECT_MUSKLO_DESTROY = 11026;
constexpr uint16_t EFFECT_DAMAGE_TILE_WITH_SOUND = 11027;
constexpr uint16_t EFFECT_SNIPER_HIT_MAP = 11028;
constexpr uint16_t EFFECT_SNIPER_HIT_PLAYER = 11029;
constexpr uint16_t EFFECT_FIRE_DESTROY = 11035;
constexpr uint16_t EFFECT_BESCO_HIT_PLAYER = 11038;
constexpr uint16_t EFFECT_PLAY_FLAX = 11039;
constexpr uint16_t EFFECT_RAILGUN_BOUNCE = 11042;
constexpr uint16_t EFFECT_RAILGUN_DESTROY = 11043;
constexpr uint16_t EFFECT_MUSH_DESTROY = 11044;
constexpr uint16_t EFFECT_TELEPORB_TELEPORT = 11045;
constexpr uint16_t EFFECT_BLOBUS_STICK = 11046;
constexpr uint16_t EFFECT_URINE = 11048;
constexpr uint16_t EFFECT_PLAYER_STOMP_HIT_PLAYERT = 11049;
constexpr uint16_t EFFECT_PLAYER_STOMP_HIT_PL_GBT = 11050;
constexpr uint16_t EFFECT_INFROOM_DESTROY = 11051;
constexpr uint16_t EFFECT_ZAPPER_ZAP_SPRITE = 11053;
constexpr uint16_t EFFECT_PLAYER_STOMP_HIT_GROUND_GB = 11055;
constexpr uint16_t EFFECT_ZAPPER_PLAYER_SOUND = 11057;
constexpr uint16_t EFFECT_ZAPPER_PLAYER_SOUND_KILL = 11058;
constexpr uint16_t EFFECT_INFROOM_PLAYER_SOUND = 11060;
constexpr uint16_t EFFECT_INFROOM_PLAYER_SOUND_KILL = 11061;
constexpr uint16_t EFFECT_ZROOM_DESTROY = 11063;

// Explosion visuals: small numbers sent in ID_EFFECT_AT_POSITION in place of an effect id
// (0: no message).
constexpr uint16_t EFFECT_EXPLOSION_NONE = 0;
constexpr uint16_t EFFECT_EXPLOSION_BILLY = 1;
constexpr uint16_t EFFECT_EXPLOSION_EXPLONADE = 2;
constexpr uint16_t EFFECT_EXPLOSION_DEFLECT_OVERCHARGE = 3;
constexpr uint16_t EFFECT_EXPLOSION_SPLITTER = 4;
constexpr uint16_t EFFECT_EXPLOSION_SPLITTER_FRAGMENT = 5;
constexpr uint16_t EFFECT_EXPLOSION_VALKONDIS = 6;
constexpr uint16_t EFFECT_EXPLOSION_MAGNUM = 7;
constexpr uint16_t EFFECT_EXPLOSION_BOMBUS = 8;
constexpr uint16_t EFFECT_EXPLOSION_BLOBUS = 9;

// Effects.cpp: the builders of the effect messages (senders choose the recipients), and the senders
// of the two plain ones to every player.
// ID_EFFECT_AT_POSITION: the effect and where it happens.
void writeEffectAtPositionMessage(RakNet::BitStream& bs, uint16_t effect, Vec2f position);
// ID_EFFECT_ON_PLAYER: the effect and the player's GUID, with a position only where the effect
// carries one (stomp landings and the two messages of a wings flap).
void writeEffectOnPlayerMessage(RakNet::BitStream& bs, uint16_t effect, RakNet::RakNetGUID guid);
void writeEffectOnPlayerMessage(RakNet::BitStream& bs, uint16_t effect, RakNet::RakNetGUID guid, Vec2f position);
// The two plain effect messages to every player, reliable and ordered (through the windows while a
// script's object acts).
void sendEffectAt(uint16_t effect, Vec2f position);
void sendEffectOn(uint16_t effect, RakNet::RakNetGUID guid);

#endif
