#include "GrenadeType.h"

namespace
{
const std::string GRENADE_IMAGE_DIR = "AppData/Images/Grenades/";
}

GrenadeTypeExplonade::GrenadeTypeExplonade()
{
    name = "Explonade";
    imageFile = GRENADE_IMAGE_DIR + "explonade.png";
    victimMessage = "You were explonaded by [killer]!";
    killMessage = "[killed] was explonaded by [killer].";
    suicideMessage = "[killed] self destructed.";
    damage = 70;
    force = 400.0f;
    radius = 42.0f;
    explosionEffect = 2;
    width = 8;
    height = 10;
    weight = 12.0f;
    slideFriction = 1.0f;
    fuseTime = 2000;
    throwSpeed = 375.0f;
    hasFuse = true;
}

GrenadeTypeSplitter1::GrenadeTypeSplitter1()
{
    name = "Splitter";
    imageFile = GRENADE_IMAGE_DIR + "splitter1.png";
    victimMessage = "You were blown up by [killer]'s Splitter!";
    killMessage = "[killed] was blown up by [killer]'s Splitter.";
    suicideMessage = "[killed] self destructed.";
    damage = 60;
    force = 320.0f;
    radius = 32.0f;
    explosionEffect = 4;
    width = 10;
    height = 11;
    weight = 10.0f;
    slideFriction = 0.5f;
    fuseTime = 600;
    throwSpeed = 320.0f;
    hasFuse = true;
}

GrenadeTypeValkondis::GrenadeTypeValkondis()
{
    name = "Valkondis";
    imageFile = GRENADE_IMAGE_DIR + "valkondis.png";
    victimMessage = "You were blown up by [killer]'s Valkondis!";
    killMessage = "[killed] was blown up by [killer]'s Valkondis.";
    suicideMessage = "[killed] was blown up by its own Valkondis.";
    damage = 50;
    force = 480.0f;
    radius = 48.0f;
    explosionEffect = 6;
    width = 20;
    height = 9;
    weight = 10.0f;
    attractable = false;
    customBox = true;
    boxX = 4;
    boxY = 0;
    boxWidth = 12;
    boxHeight = 5;
}

GrenadeTypeDeflectonade::GrenadeTypeDeflectonade()
{
    name = "Deflectonade";
    imageFile = GRENADE_IMAGE_DIR + "deflectonade.png";
    victimMessage = "You were killed by a deflectonade!? (problem)";
    killMessage = "[killed] was killed by a deflectonade!? (problem)";
    suicideMessage = "[killed] was killed by a deflectonade!? (problem)";
    damage = 0;
    force = 320.0f;
    radius = 32.0f;
    explosionEffect = 4;
    width = 10;
    height = 13;
    weight = 10.0f;
    fuseTime = 900;
    throwSpeed = 320.0f;
    hasFuse = true;
}

GrenadeTypeBombus::GrenadeTypeBombus()
{
    name = "Senor Bombus";
    imageFile = GRENADE_IMAGE_DIR + "bombus.png";
    victimMessage = "You were disintegrated by [killer]'s Bombus blast!";
    killMessage = "[killed] was disintegrated by [killer]'s Bombus blast.";
    suicideMessage = "[killed] self destructed.";
    damage = 128;
    force = 1000.0f;
    radius = 72.0f;
    explosionEffect = 8;
    width = 16;
    height = 16;
    weight = 20.0f;
    slideFriction = 0.01f;
    fuseTime = 4000;
    throwSpeed = 240.0f;
    spin = 2.0f;
    hasFuse = true;
    customBox = true;
    boxX = 2;
    boxY = 8;
    boxWidth = 12;
    boxHeight = 8;
    clientFlag2 = 1;
}

// The Tryptanade: no kill messages.
GrenadeTypeMush::GrenadeTypeMush()
{
    name = "Tryptanade";
    imageFile = GRENADE_IMAGE_DIR + "mush.png";
    radius = 72.0f;
    width = 16;
    height = 16;
    weight = 10.0f;
    throwSpeed = 240.0f;
    customBox = true;
    boxX = 3;
    boxY = 3;
    boxWidth = 10;
    boxHeight = 10;
}

GrenadeTypeBlobus::GrenadeTypeBlobus()
{
    name = "Blobus";
    imageFile = GRENADE_IMAGE_DIR + "blobus.png";
    victimMessage = "You were splashed by [killer]'s Blobus!";
    killMessage = "[killed] was splashed by [killer]'s Blobus.";
    suicideMessage = "[killed] committed suicide by Blobus.";
    damage = 66;
    force = 250.0f;
    radius = 28.0f;
    explosionEffect = 9;
    width = 10;
    height = 10;
    weight = 12.0f;
    slideFriction = 0.5f;
    fuseTime = 4000;
    throwSpeed = 375.0f;
    hasFuse = true;
    clientFlag2 = 1;
}

// No gravity and no turning in flight; no kill messages.
GrenadeTypeTeleporb::GrenadeTypeTeleporb()
{
    name = "Teleporb";
    imageFile = GRENADE_IMAGE_DIR + "teleporb.png";
    width = 32;
    height = 32;
    weight = 0.0f;
    throwSpeed = 750.0f;
    spin = 0.0f;
    customBox = true;
    boxX = 12;
    boxY = 12;
    boxWidth = 8;
    boxHeight = 8;
    clientFlag3 = 1;
}

GrenadeTypeInfroom::GrenadeTypeInfroom()
{
    name = "Infroom";
    imageFile = GRENADE_IMAGE_DIR + "infroom.png";
    victimMessage = "You were incinerated by [killer]'s Infroom blast!";
    killMessage = "[killed] was incinerated by [killer]'s Infroom blast.";
    suicideMessage = "[killed] incinerated itself.";
    damage = 25;
    force = 275.0f;
    radius = 72.0f;
    width = 16;
    height = 16;
    weight = 10.0f;
    throwSpeed = 240.0f;
    customBox = true;
    boxX = 3;
    boxY = 3;
    boxWidth = 10;
    boxHeight = 10;
}

GrenadeTypeZroom::GrenadeTypeZroom()
{
    name = "Electroom";
    imageFile = GRENADE_IMAGE_DIR + "electroom.png";
    victimMessage = "You were zapped by [killer]'s Electroom blast!";
    killMessage = "[killed] was zapped by [killer]'s Electroom blast.";
    suicideMessage = "[killed] zapped itself.";
    damage = 10;
    force = 768.0f;
    radius = 72.0f;
    width = 16;
    height = 16;
    weight = 10.0f;
    throwSpeed = 240.0f;
    customBox = true;
    boxX = 3;
    boxY = 3;
    boxWidth = 10;
    boxHeight = 10;
}

// The Splitter's fragment.
GrenadeTypeSplitter2::GrenadeTypeSplitter2()
{
    name = "Splitter (small)";
    imageFile = GRENADE_IMAGE_DIR + "splitter2.png";
    victimMessage = "You were blown up by [killer]'s Splitter!";
    killMessage = "[killed] was blown up by [killer]'s Splitter.";
    suicideMessage = "[killed] self destructed.";
    damage = 30;
    force = 250.0f;
    radius = 26.0f;
    explosionEffect = 5;
    width = 5;
    height = 7;
    weight = 8.0f;
    slideFriction = 1.0f;
    fuseTime = 2000;
    throwSpeed = 0.0f;
    hasFuse = true;
}
