#ifndef GRENADE_TYPE_H
#define GRENADE_TYPE_H

#include <cstdint>

#include "OwnedObjectType.h"

const uint16_t GRENADE_TYPE_NONE = 0; // no grenade; never in the catalogue
const uint16_t GRENADE_TYPE_EXPLONADE = 1;
const uint16_t GRENADE_TYPE_SPLITTER1 = 2;
const uint16_t GRENADE_TYPE_VALKONDIS = 3;
const uint16_t GRENADE_TYPE_DEFLECTONADE = 4;
const uint16_t GRENADE_TYPE_BOMBUS = 5;
const uint16_t GRENADE_TYPE_MUSH = 6;
const uint16_t GRENADE_TYPE_BLOBUS = 7;
const uint16_t GRENADE_TYPE_TELEPORB = 8;
const uint16_t GRENADE_TYPE_INFROOM = 9;
const uint16_t GRENADE_TYPE_ZROOM = 10;
// The Splitter's fragment: in the catalogue, but never picked up.
const uint16_t GRENADE_TYPE_SPLITTER2 = 256;

// One constant catalogue entry. Subclasses only set the fields in their constructor.
class GrenadeType : public OwnedObjectType
{
public:
    float force = 0.0f;         // explosion push strength
    float radius = 0.0f;        // explosion radius in pixels
    uint16_t explosionEffect = 0;
    float slideFriction = 0.0f; // scales the ground friction while sliding
    int32_t maxCarry = 8;       // most grenades of this type a player carries
    int32_t fuseTime = 0;       // milliseconds from fuse start to detonation, when hasFuse
    float throwSpeed = 0.0f;    // pixels per second
    float spin = 1.0f;          // turning factor while moving
    bool hasFuse = false;
    bool attractable = true;    // the attract ability may pull it
    bool customBox = false;     // collide with the box (from the top-left corner of the grenade's
                                // rectangle) instead of a centred square

protected:
    // Every grenade type shows display flag 1 unless it says otherwise.
    GrenadeType() { clientFlag1 = 1; }
};

class GrenadeTypeExplonade : public GrenadeType
{
public:
    GrenadeTypeExplonade();
};

class GrenadeTypeSplitter1 : public GrenadeType
{
public:
    GrenadeTypeSplitter1();
};

class GrenadeTypeValkondis : public GrenadeType
{
public:
    GrenadeTypeValkondis();
};

class GrenadeTypeDeflectonade : public GrenadeType
{
public:
    GrenadeTypeDeflectonade();
};

class GrenadeTypeBombus : public GrenadeType
{
public:
    GrenadeTypeBombus();
};

class GrenadeTypeMush : public GrenadeType
{
public:
    GrenadeTypeMush();
};

class GrenadeTypeBlobus : public GrenadeType
{
public:
    GrenadeTypeBlobus();
};

class GrenadeTypeTeleporb : public GrenadeType
{
public:
    GrenadeTypeTeleporb();
};

class GrenadeTypeInfroom : public GrenadeType
{
public:
    GrenadeTypeInfroom();
};

class GrenadeTypeZroom : public GrenadeType
{
public:
    GrenadeTypeZroom();
};

class GrenadeTypeSplitter2 : public GrenadeType
{
public:
    GrenadeTypeSplitter2();
};

#endif
