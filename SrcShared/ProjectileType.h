#ifndef PROJECTILE_TYPE_H
#define PROJECTILE_TYPE_H

#include <cstdint>

#include "Geometry.h"
#include "OwnedObjectType.h"

const uint16_t PROJECTILE_TYPE_BILLY = 1;
const uint16_t PROJECTILE_TYPE_BESCO = 2;
const uint16_t PROJECTILE_TYPE_LIGHTNING1 = 3;
const uint16_t PROJECTILE_TYPE_LIGHTNING2 = 4;
const uint16_t PROJECTILE_TYPE_LIGHTNING3 = 5;
const uint16_t PROJECTILE_TYPE_LIGHTNING4 = 6;
const uint16_t PROJECTILE_TYPE_BRASKO0 = 7;
const uint16_t PROJECTILE_TYPE_BRASKO1 = 8;
const uint16_t PROJECTILE_TYPE_BRASKO2 = 9;
const uint16_t PROJECTILE_TYPE_BRASKO3 = 10;
const uint16_t PROJECTILE_TYPE_BRASKO4 = 11;
const uint16_t PROJECTILE_TYPE_MAGNUM = 12;
const uint16_t PROJECTILE_TYPE_MUSKLO = 13;
const uint16_t PROJECTILE_TYPE_SNIPER = 14;
const uint16_t PROJECTILE_TYPE_INFERNUS = 15;
const uint16_t PROJECTILE_TYPE_RAILGUN = 16;
// There is no type 17. The zapper never flies; its id only names the cause of a zap kill.
const uint16_t PROJECTILE_TYPE_ZAPPER = 18;

// One constant catalogue entry. Subclasses only set the fields in their constructor.
class ProjectileType : public OwnedObjectType
{
public:
    Vec2f pivot{0.0f, 0.0f};  // image point, from its top-left corner, that the position marks
    bool useBox = false;      // collide with the box (from the image's top-left corner) instead of
                              // the whole width x height

protected:
    ProjectileType() = default;
};

class ProjectileTypeBilly : public ProjectileType
{
public:
    ProjectileTypeBilly();
};

class ProjectileTypeBesco : public ProjectileType
{
public:
    ProjectileTypeBesco();
};

class ProjectileTypeLightning1 : public ProjectileType
{
public:
    ProjectileTypeLightning1();
};

class ProjectileTypeLightning2 : public ProjectileType
{
public:
    ProjectileTypeLightning2();
};

class ProjectileTypeLightning3 : public ProjectileType
{
public:
    ProjectileTypeLightning3();
};

class ProjectileTypeLightning4 : public ProjectileType
{
public:
    ProjectileTypeLightning4();
};

class ProjectileTypeBrasko0 : public ProjectileType
{
public:
    ProjectileTypeBrasko0();
};

class ProjectileTypeBrasko1 : public ProjectileType
{
public:
    ProjectileTypeBrasko1();
};

class ProjectileTypeBrasko2 : public ProjectileType
{
public:
    ProjectileTypeBrasko2();
};

class ProjectileTypeBrasko3 : public ProjectileType
{
public:
    ProjectileTypeBrasko3();
};

class ProjectileTypeBrasko4 : public ProjectileType
{
public:
    ProjectileTypeBrasko4();
};

class ProjectileTypeMagnum : public ProjectileType
{
public:
    ProjectileTypeMagnum();
};

class ProjectileTypeMusklo : public ProjectileType
{
public:
    ProjectileTypeMusklo();
};

class ProjectileTypeSniper : public ProjectileType
{
public:
    ProjectileTypeSniper();
};

class ProjectileTypeInfernus : public ProjectileType
{
public:
    ProjectileTypeInfernus();
};

class ProjectileTypeRailgun : public ProjectileType
{
public:
    ProjectileTypeRailgun();
};

class ProjectileTypeZapper : public ProjectileType
{
public:
    ProjectileTypeZapper();
};

#endif
