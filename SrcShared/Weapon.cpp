#include "Weapon.h"

namespace
{
const char* const WEAPON_IMAGE_DIR = "AppData/Images/Weapons/";
}

Weapon::~Weapon() = default;

WeaponBilly::WeaponBilly()
{
    name = "Billy";
    imageFile = std::string(WEAPON_IMAGE_DIR) + "billy.png";
    ammo = 12;
    fireInterval = 1650;
    recoil = 300.0f;
    hotspot = Vec2f{0.0f, -12.0f};
    rotateHotspot = false;
    projectileTypeId = 1;
    clientFlag1 = 0;
    clientInt1 = 16;
    clientFloat = 10.0f;
    clientInt2 = 1;
    clientFlag2 = true;
}

WeaponBesco::WeaponBesco()
{
    name = "Besco";
    imageFile = std::string(WEAPON_IMAGE_DIR) + "besco.png";
    ammo = 18;
    fireInterval = 360;
    recoil = 0.0f;
    hotspot = Vec2f{15.0f, 0.0f};
    rotateHotspot = true;
    projectileTypeId = 2;
    clientFlag1 = 1;
    clientInt1 = 5;
    clientFloat = 20.0f;
    clientInt2 = 0;
    clientFlag2 = true;
}

WeaponLightning::WeaponLightning()
{
    name = "Lightning Gun";
    imageFile = std::string(WEAPON_IMAGE_DIR) + "lightninggun.png";
    ammo = 12;
    fireInterval = 1100;
    recoil = 50.0f;
    hotspot = Vec2f{25.0f, 0.0f};
    rotateHotspot = true;
    projectileTypeId = 3;
    clientFlag1 = 1;
    clientInt1 = 0;
    clientFloat = 15.0f;
    clientInt2 = 3;
    clientFlag2 = true;
}

WeaponBrasko::WeaponBrasko()
{
    name = "Brasko";
    imageFile = std::string(WEAPON_IMAGE_DIR) + "brasko.png";
    ammo = 12;
    fireInterval = 1100;
    recoil = 50.0f;
    hotspot = Vec2f{2.0f, 1.0f};
    rotateHotspot = true;
    projectileTypeId = 7;
    clientFlag1 = 1;
    clientInt1 = 3;
    clientFloat = 8.0f;
    clientInt2 = 0;
    clientFlag2 = true;
}

WeaponMagnum::WeaponMagnum()
{
    name = "Magnum";
    imageFile = std::string(WEAPON_IMAGE_DIR) + "magnum.png";
    ammo = 6;
    fireInterval = 1500;
    recoil = 280.0f;
    hotspot = Vec2f{24.0f, 0.0f};
    rotateHotspot = true;
    projectileTypeId = 12;
    clientFlag1 = 1;
    clientInt1 = 15;
    clientFloat = 15.0f;
    clientInt2 = 5;
    clientFlag2 = true;
}

WeaponMusklo::WeaponMusklo()
{
    name = "Musklo";
    imageFile = std::string(WEAPON_IMAGE_DIR) + "musklo.png";
    ammo = 40;
    fireInterval = 150;
    recoil = 0.0f;
    hotspot = Vec2f{0.0f, 0.0f};
    rotateHotspot = true;
    projectileTypeId = 13;
    clientFlag1 = 0;
    clientInt1 = 9;
    clientFloat = 24.0f;
    clientInt2 = 0;
    clientFlag2 = false;
}

WeaponSniper::WeaponSniper()
{
    name = "Camper Model 101";
    imageFile = std::string(WEAPON_IMAGE_DIR) + "sniper.png";
    ammo = 8;
    fireInterval = 2200;
    recoil = 200.0f;
    hotspot = Vec2f{31.0f, 0.0f};
    rotateHotspot = true;
    projectileTypeId = 14;
    clientFlag1 = 1;
    clientInt1 = 0;
    clientFloat = 20.0f;
    clientInt2 = 8;
    clientFlag2 = true;
}

WeaponInfernus::WeaponInfernus()
{
    name = "Infernus";
    imageFile = std::string(WEAPON_IMAGE_DIR) + "infernus.png";
    ammo = 200;
    fireInterval = 20;
    recoil = 0.0f;
    hotspot = Vec2f{16.0f, 0.0f};
    rotateHotspot = true;
    projectileTypeId = 15;
    clientFlag1 = 1;
    clientInt1 = 0;
    clientFloat = 20.0f;
    clientInt2 = 0;
    clientFlag2 = false;
}

WeaponRailgun::WeaponRailgun()
{
    name = "Der Russel";
    imageFile = std::string(WEAPON_IMAGE_DIR) + "railgun.png";
    ammo = 14;
    fireInterval = 1400;
    recoil = 80.0f;
    hotspot = Vec2f{17.0f, 0.0f};
    rotateHotspot = true;
    projectileTypeId = 16;
    clientFlag1 = 1;
    clientInt1 = 0;
    clientFloat = 15.0f;
    clientInt2 = 0;
    clientFlag2 = true;
}

WeaponZapper::WeaponZapper()
{
    name = "Improved Fly Zapper";
    imageFile = std::string(WEAPON_IMAGE_DIR) + "zapper.png";
    ammo = 6;
    fireInterval = 3000;
    recoil = 0.0f;
    hotspot = Vec2f{23.0f, 0.0f};
    rotateHotspot = true;
    projectileTypeId = 18;
    clientFlag1 = 1;
    clientInt1 = 0;
    clientFloat = 15.0f;
    clientInt2 = 0;
    clientFlag2 = true;
}
