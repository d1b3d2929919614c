#ifndef WEAPON_H
#define WEAPON_H

#include <cstdint>
#include <string>

#include "Geometry.h"

const uint16_t WEAPON_NONE = 0; // no weapon; never in the catalogue
const uint16_t WEAPON_BILLY = 1;
const uint16_t WEAPON_BESCO = 2;
const uint16_t WEAPON_LIGHTNING = 3;
const uint16_t WEAPON_BRASKO = 4;
const uint16_t WEAPON_MAGNUM = 5;
const uint16_t WEAPON_MUSKLO = 6;
const uint16_t WEAPON_SNIPER = 7;
const uint16_t WEAPON_INFERNUS = 8;
const uint16_t WEAPON_RAILGUN = 9;
const uint16_t WEAPON_ZAPPER = 10;

// One constant catalogue entry. Subclasses only set the fields in their constructor.
class Weapon
{
public:
    virtual ~Weapon() = 0;

    std::string name;
    uint8_t clientFlag1 = 0;
    uint16_t ammo = 0;          // rounds with a fresh weapon; a player holds at most three times this
    uint32_t fireInterval = 0;  // milliseconds between two shots
    float recoil = 0.0f;        // pixels per second taken off the shooter's velocity per shot
    Vec2f hotspot{0.0f, 0.0f};  // muzzle offset from the eye point, aimed straight right
    bool rotateHotspot = true;  // the hotspot turns with the aim angle
    uint16_t projectileTypeId = 0;
    std::string imageFile;      // whole path below the client's data folder
    uint32_t clientInt1 = 0;
    float clientFloat = 0.0f;
    uint32_t clientInt2 = 0;
    bool clientFlag2 = true;

protected:
    Weapon() = default;
};

class WeaponBilly : public Weapon
{
public:
    WeaponBilly();
};

class WeaponBesco : public Weapon
{
public:
    WeaponBesco();
};

class WeaponLightning : public Weapon
{
public:
    WeaponLightning();
};

class WeaponBrasko : public Weapon
{
public:
    WeaponBrasko();
};

class WeaponMagnum : public Weapon
{
public:
    WeaponMagnum();
};

class WeaponMusklo : public Weapon
{
public:
    WeaponMusklo();
};

class WeaponSniper : public Weapon
{
public:
    WeaponSniper();
};

class WeaponInfernus : public Weapon
{
public:
    WeaponInfernus();
};

class WeaponRailgun : public Weapon
{
public:
    WeaponRailgun();
};

class WeaponZapper : public Weapon
{
public:
    WeaponZapper();
};

#endif
