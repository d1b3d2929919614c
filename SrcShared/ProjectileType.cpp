#include "ProjectileType.h"

namespace
{
const std::string PROJECTILE_IMAGE_DIR = "AppData/Images/Projectiles/";

const char* const LIGHTNING_NAME = "Lightning Balls";
const char* const LIGHTNING_VICTIM_MESSAGE = "You were electrocuted by [killer]!";
const char* const LIGHTNING_KILL_MESSAGE = "[killed] was electrocuted by [killer].";
const char* const LIGHTNING_SUICIDE_MESSAGE = "LIGHTY SUICIDE? (problem)";

const char* const BRASKO_NAME = "Notes";
const char* const BRASKO_VICTIM_MESSAGE = "You got saxed by [killer]!";
const char* const BRASKO_KILL_MESSAGE = "[killed] was killed by the deadly tunes of [killer].";
const char* const BRASKO_SUICIDE_MESSAGE = "BRASKO SUICIDE? (problem)";
}

ProjectileTypeBilly::ProjectileTypeBilly()
{
    name = "Billy Rockets";
    imageFile = PROJECTILE_IMAGE_DIR + "billy.png";
    victimMessage = "You were destroyed by [killer]'s Billy Rocket!";
    killMessage = "[killed] was destroyed by [killer]'s Billy Rocket.";
    suicideMessage = "[killed] self destructed.";
    damage = 12;
    width = 16;
    height = 6;
    weight = 10.0f;
    pivot = Vec2f{8.0f, 3.0f};
    clientFlag1 = 1;
}

ProjectileTypeBesco::ProjectileTypeBesco()
{
    name = "Besco Slugs";
    imageFile = PROJECTILE_IMAGE_DIR + "besco.png";
    victimMessage = "You were Bescoed by [killer]!";
    killMessage = "[killed] was Bescoed by [killer].";
    suicideMessage = "BESCO SUICIDE? (problem)";
    damage = 4;
    width = 3;
    height = 3;
    weight = 0.5f;
    pivot = Vec2f{1.0f, 1.0f};
}

ProjectileTypeLightning1::ProjectileTypeLightning1()
{
    name = LIGHTNING_NAME;
    imageFile = PROJECTILE_IMAGE_DIR + "lightninggun1.png";
    victimMessage = LIGHTNING_VICTIM_MESSAGE;
    killMessage = LIGHTNING_KILL_MESSAGE;
    suicideMessage = LIGHTNING_SUICIDE_MESSAGE;
    damage = 90;
    width = 22;
    height = 22;
    pivot = Vec2f{11.0f, 11.0f};
    useBox = true;
    boxX = 4;
    boxY = 4;
    boxWidth = 14;
    boxHeight = 14;
    clientFlag3 = 1;
}

ProjectileTypeLightning2::ProjectileTypeLightning2()
{
    name = LIGHTNING_NAME;
    imageFile = PROJECTILE_IMAGE_DIR + "lightninggun2.png";
    victimMessage = LIGHTNING_VICTIM_MESSAGE;
    killMessage = LIGHTNING_KILL_MESSAGE;
    suicideMessage = LIGHTNING_SUICIDE_MESSAGE;
    damage = 30;
    width = 18;
    height = 18;
    pivot = Vec2f{9.0f, 9.0f};
    useBox = true;
    boxX = 2;
    boxY = 2;
    boxWidth = 14;
    boxHeight = 14;
    clientFlag3 = 1;
}

ProjectileTypeLightning3::ProjectileTypeLightning3()
{
    name = LIGHTNING_NAME;
    imageFile = PROJECTILE_IMAGE_DIR + "lightninggun3.png";
    victimMessage = LIGHTNING_VICTIM_MESSAGE;
    killMessage = LIGHTNING_KILL_MESSAGE;
    suicideMessage = LIGHTNING_SUICIDE_MESSAGE;
    damage = 10;
    width = 16;
    height = 16;
    pivot = Vec2f{8.0f, 8.0f};
    useBox = true;
    boxX = 2;
    boxY = 2;
    boxWidth = 12;
    boxHeight = 12;
    clientFlag3 = 1;
}

ProjectileTypeLightning4::ProjectileTypeLightning4()
{
    name = LIGHTNING_NAME;
    imageFile = PROJECTILE_IMAGE_DIR + "lightninggun4.png";
    victimMessage = LIGHTNING_VICTIM_MESSAGE;
    killMessage = LIGHTNING_KILL_MESSAGE;
    suicideMessage = LIGHTNING_SUICIDE_MESSAGE;
    damage = 5;
    width = 14;
    height = 14;
    pivot = Vec2f{7.0f, 7.0f};
    useBox = true;
    boxX = 2;
    boxY = 2;
    boxWidth = 10;
    boxHeight = 10;
    clientFlag3 = 1;
}

ProjectileTypeBrasko0::ProjectileTypeBrasko0()
{
    name = BRASKO_NAME;
    imageFile = PROJECTILE_IMAGE_DIR + "brasko0.png";
    victimMessage = BRASKO_VICTIM_MESSAGE;
    killMessage = BRASKO_KILL_MESSAGE;
    suicideMessage = BRASKO_SUICIDE_MESSAGE;
    damage = 4;
    width = 11;
    height = 14;
    pivot = Vec2f{5.0f, 7.0f};
}

ProjectileTypeBrasko1::ProjectileTypeBrasko1()
{
    name = BRASKO_NAME;
    imageFile = PROJECTILE_IMAGE_DIR + "brasko1.png";
    victimMessage = BRASKO_VICTIM_MESSAGE;
    killMessage = BRASKO_KILL_MESSAGE;
    suicideMessage = BRASKO_SUICIDE_MESSAGE;
    damage = 8;
    width = 11;
    height = 14;
    pivot = Vec2f{5.0f, 7.0f};
}

ProjectileTypeBrasko2::ProjectileTypeBrasko2()
{
    name = BRASKO_NAME;
    imageFile = PROJECTILE_IMAGE_DIR + "brasko2.png";
    victimMessage = BRASKO_VICTIM_MESSAGE;
    killMessage = BRASKO_KILL_MESSAGE;
    suicideMessage = BRASKO_SUICIDE_MESSAGE;
    damage = 12;
    width = 5;
    height = 14;
    pivot = Vec2f{2.0f, 7.0f};
}

ProjectileTypeBrasko3::ProjectileTypeBrasko3()
{
    name = BRASKO_NAME;
    imageFile = PROJECTILE_IMAGE_DIR + "brasko3.png";
    victimMessage = BRASKO_VICTIM_MESSAGE;
    killMessage = BRASKO_KILL_MESSAGE;
    suicideMessage = BRASKO_SUICIDE_MESSAGE;
    damage = 16;
    width = 7;
    height = 6;
    pivot = Vec2f{3.0f, 3.0f};
}

ProjectileTypeBrasko4::ProjectileTypeBrasko4()
{
    name = BRASKO_NAME;
    imageFile = PROJECTILE_IMAGE_DIR + "brasko4.png";
    victimMessage = BRASKO_VICTIM_MESSAGE;
    killMessage = BRASKO_KILL_MESSAGE;
    suicideMessage = BRASKO_SUICIDE_MESSAGE;
    damage = 20;
    width = 16;
    height = 29;
    pivot = Vec2f{8.0f, 15.0f};
    useBox = true;
    boxX = 0;
    boxY = 7;
    boxWidth = 16;
    boxHeight = 15;
}

ProjectileTypeMagnum::ProjectileTypeMagnum()
{
    name = "Magnum Bullets";
    imageFile = PROJECTILE_IMAGE_DIR + "magnum.png";
    victimMessage = "You were Magnum Blasted by [killer]!";
    killMessage = "[killed] was blown to pieces by [killer]'s Magnum Blast.";
    suicideMessage = "[killed] self destructed.";
    damage = 50;
    width = 15;
    height = 9;
    weight = 0.5f;
    pivot = Vec2f{7.0f, 4.0f};
}

ProjectileTypeMusklo::ProjectileTypeMusklo()
{
    name = "Stink Flies";
    imageFile = PROJECTILE_IMAGE_DIR + "musklo.png";
    victimMessage = "You choked on the horrible stench of [killer]!";
    killMessage = "[killed] was vaporized by the unbearable stench of [killer].";
    suicideMessage = "[killed] smelled its own armpits and died.";
    damage = 4;
    width = 16;
    height = 16;
    pivot = Vec2f{8.0f, 8.0f};
    useBox = true;
    boxX = 4;
    boxY = 4;
    boxWidth = 8;
    boxHeight = 8;
    clientFlag2 = 1;
}

ProjectileTypeSniper::ProjectileTypeSniper()
{
    name = "Camper Rounds";
    imageFile = PROJECTILE_IMAGE_DIR + "sniper.png";
    victimMessage = "You were sniped by [killer]!";
    killMessage = "[killed] was sniped by [killer].";
    suicideMessage = "[killed] sniped itself. (huh!?)";
    damage = 99;
    width = 1;
    height = 1;
    pivot = Vec2f{0.0f, 0.0f};
    clientFlag2 = 1;
}

ProjectileTypeInfernus::ProjectileTypeInfernus()
{
    name = "Flames";
    imageFile = PROJECTILE_IMAGE_DIR + "fire.png";
    victimMessage = "You were torched by [killer]!";
    killMessage = "[killed] was torched by [killer].";
    suicideMessage = "[killed] self ignited.";
    damage = 2;
    width = 10;
    height = 10;
    pivot = Vec2f{16.0f, 16.0f};
    useBox = true;
    boxX = 11;
    boxY = 11;
    boxWidth = 10;
    boxHeight = 10;
    clientFlag3 = 1;
}

ProjectileTypeRailgun::ProjectileTypeRailgun()
{
    name = "Russel Strahlen";
    imageFile = PROJECTILE_IMAGE_DIR + "railgun.png";
    victimMessage = "You were railed by [killer]!";
    killMessage = "[killed] was railed by [killer].";
    suicideMessage = "[killed] railed itself.";
    damage = 36;
    width = 5;
    height = 5;
    pivot = Vec2f{3.0f, 3.0f};
    useBox = true;
    boxX = 1;
    boxY = 1;
    boxWidth = 3;
    boxHeight = 3;
    clientFlag3 = 1;
}

// Never flies: the zapper makes an area object; the type only names the cause of a zap kill.
ProjectileTypeZapper::ProjectileTypeZapper()
{
    name = "Fly Zapper Cartridges";
    victimMessage = "You were zapped by [killer]!";
    killMessage = "[killed] was zapped by [killer].";
    suicideMessage = "[killed] zapped itself.";
}
