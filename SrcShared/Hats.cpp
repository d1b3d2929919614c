#include "Hats.h"

#include <iterator>

HatManager HatManager::m_instance;

namespace
{
struct HatRow
{
    const char* name;
    const char* description;
    const char* imageFile;
    int32_t offsetX;
    int32_t offsetY;
    bool clientFlag;
};

// In id order: a hat's id is its row.
const HatRow HAT_ROWS[] = {
    {"No Hat Selected", "", "u.png", 0, 0, true},
    {"Golden Top Hat", "Only available to ZUB developers.", "goldentop.png", 0, -6, true},
    {"Leader Tricorne Bronze", "Awarded to the top player of the previous day.", "leaderbronze.png", 0, 2, true},
    {"Leader Tricorne Silver", "Awarded to the top player of the previous week.", "leadersilver.png", 0, 2, true},
    {"Leader Tricorne Gold", "Awarded to the top player of all time.", "leadergold.png", 0, 2, true},
    {"Dunce Cap Bronze", "Awarded to the worst player of the previous day.", "worstbronze.png", 0, -6, true},
    {"Dunce Cap Silver", "Awarded to the worst player of the previous week.", "worstsilver.png", 0, -6, true},
    {"Dunce Cap Gold", "Awarded to the worst player of all time.", "worstgold.png", 0, -6, true},
    {"Mining Helmet Bronze", "Awarded to the player who destroyed the most blocks during the previous day.",
     "minerbronze.png", 0, 3, true},
    {"Mining Helmet Silver", "Awarded to the player who destroyed the most blocks during the previous week.",
     "minersilver.png", 0, 3, true},
    {"Mining Helmet Gold", "Awarded to the player who has destroyed the most blocks of all time.",
     "minergold.png", 0, 3, true},
    {"Murderer Ushanka Bronze",
     "Awarded to the player who accumulated the greatest number of kills during the previous day.",
     "murdererbronze.png", 0, 2, true},
    {"Murderer Ushanka Silver",
     "Awarded to the player who accumulated the greatest number of kills during the previous week.",
     "murderersilver.png", 0, 2, true},
    {"Murderer Ushanka Gold",
     "Awarded to the player who has accumulated the greatest number of kills of all time.",
     "murderergold.png", 0, 2, true},
    {"Capturer Cap Bronze", "Awarded to the player who made the most F captures during the previous day.",
     "capturerbronze.png", 0, 2, true},
    {"Capturer Cap Silver", "Awarded to the player who made the most F captures during the previous week.",
     "capturersilver.png", 0, 2, true},
    {"Capturer Cap Gold", "Awarded to the player who has made the most F captures of all time.",
     "capturergold.png", 0, 2, true},
    {"Emo Haircut Bronze", "Awarded to the player who committed the most suicides during the previous day.",
     "emobronze.png", 0, 0, true},
    {"Emo Haircut Silver", "Awarded to the player who committed the most suicides during the previous week.",
     "emosilver.png", 0, 0, true},
    {"Emo Haircut Gold", "Awarded to the player who has committed the most suicides of all time.",
     "emogold.png", 0, 0, true},
    {"Fyra Hat", "Awarded to players who get a multikill of 4.", "multifyra.png", 1, -3, false},
    {"Fiva Hat", "Awarded to players who get a multikill of 5.", "multifiva.png", 1, -4, false},
    {"Sixth Hat", "Awarded to players who get a multikill of 6.", "multisixth.png", 1, -7, false},
    {"Rainbow Hat", "Awarded to players who get a multikill of 7.", "multirainbow.png", 0, -8, false},
    {"Halo of Ten", "Awarded to players who have a kill streak of 10.", "streakadorable.png", 1, -8, false},
    {"Banner of Evil", "Awarded to players who have a kill streak of 20.", "streaktwenty.png", -4, -4, true},
    {"Knight Helmet", "Awarded randomly when getting a kill with the Billy weapon.", "weaponbilly.png", 1, -3, true},
    {"SWAT Attire", "Awarded randomly when getting a kill with the Besco weapon.", "weaponbesco.png", 1, 3, true},
    {"Light Top Hat", "Awarded randomly when getting a kill with the Lightning Gun weapon.", "weaponlightning.png",
     0, -6, true},
    {"Jazz Hat", "Awarded randomly when getting a kill with the Brasko weapon.", "weaponsax.png", 0, 2, true},
    {"Cowboy Hat", "Awarded randomly when getting a kill with the Magnum weapon.", "weaponmagnum.png", 0, -1, true},
    {"Motherfly", "Awarded randomly when getting a kill with the Musklo weapon.", "weaponmusklo.png", 0, -2, true},
    {"Camper Helmet", "Awarded randomly when getting a kill with the Camper Model 101 weapon.", "weaponcamper.png",
     2, 1, true},
    {"Guise of the Rocket Surgeon", "Awarded randomly when getting a kill with the Infernus weapon.",
     "weaponinfernus.png", 2, 0, true},
    {"Welding Helmet", "Awarded randomly when getting a kill with the Railgun weapon.", "weaponrussel.png", 1, 4,
     true},
    {"Mad-Goggles", "Awarded randomly when getting a kill with the Improved Fly Zapper weapon.", "weaponzapper.png",
     0, -4, true},
    {"Shrapnel Helmet", "Awarded randomly when getting a kill with an Explonade.", "grenadeexplonade.png", 0, 1,
     true},
    {"Hair of Olk", "Awarded randomly when getting a kill with a Splitter.", "grenadesplitter.png", 0, 0, true},
    {"Valkonhead", "Awarded randomly when getting a kill with a Valkondis.", "grenadevalkondis.png", 1, 0, true},
    {"Bombus-On-Head", "Awarded randomly when getting a kill with a Bombus.", "grenadebombus.png", 1, -7, true},
    {"Tarharr", "Awarded randomly when getting a kill with a Blobus.", "grenadeblobus.png", 1, -1, true},
    {"Hot-Hat", "Awarded randomly when getting a kill with an Infroom.", "grenadeinfroom.png", 1, -4, true},
    {"Electroom Hat", "Awarded randomly when getting a kill with an Electroom.", "grenadeelectroom.png", 1, -5,
     true},
    {"Pumpkin Hat", "Awarded to players who log in on Halloween. (Oct 31)", "holidaypumpkin.png", 0, 0, true},
    {"Tomteluva", "Awarded to players who log in on Jul (Christmas). (Dec 24-26)", "holidayjul.png", 0, -5, true},
    {"Wexlor Hat", "Awarded to Wexlor as thanks for his extensive support for ZUB.", "personalgravelpip.png", 0, -7,
     true},
    {"Torvin Hat", "Awarded to Torvin as thanks for his extensive support for ZUB.", "personaltorvin.png", 1, -6,
     true},
    {"Mopsel Cat", "Awarded to Mopsel as thanks for his extensive support for ZUB.", "personalmopsel.png", 1, -4,
     true},
    {"BeRRo Hat", "Awarded to BeRRo as thanks for his extensive support for ZUB.", "personalberro.png", 0, -6, true},
    {"Duck Face", "Awarded randomly when quacking.", "quack.png", 1, 2, true},
    {"Broken Top Hat", "Awarded for killing a ZUB developer.", "devkiller.png", 0, -6, true},
    {"Golden Boot", "Awarded randomly on stomp kills.", "stomp.png", 3, -7, true},
    {"Bratwurst", "Awarded for reaching a total kill count of 100.", "kills100.png", 8, -3, true},
    {"Pointy Helmet", "Awarded for reaching a total kill count of 500.", "kills500.png", 1, -5, true},
    {"Skull Pole", "Awarded for reaching a total kill count of 1000.", "kills1000.png", 1, -10, true},
    {"Skeleton Pole", "Awarded for reaching a total kill count of 5000.", "kills5000.png", 1, -13, true},
    {"Crown of Murderous Deeds", "Awarded for reaching a total kill count of 10000.", "kills10000.png", 0, -6, true},
    {"Dino Head", "Awarded for reaching a total kill count of 50000.", "kills50000.png", -1, 4, true},
    {"King of the Forest", "Awarded for reaching a total kill count of 100000.", "kills100000.png", 0, -8, true},
    {"Alpha Hat", "Awarded to those who purchased the game during the Alpha phase.", "alpha.png", 0, -10, true},
    {"Polar Bear Cub", "Awarded to those who purchased the game through IndieGameStand.", "polar.png", 0, 1, true},
    {"Keyboard", "Awarded for killing a player who is typing.", "typekiller.png", 0, -6, true},
    {"Beta Hat", "Awarded to those who purchased the game during the Beta phase.", "beta.png", 1, -10, false},
};
}

Hat::Hat(uint8_t id, const std::string& name, const std::string& description, const std::string& imageFile,
         int32_t offsetX, int32_t offsetY, bool clientFlag)
    : id(id), name(name), description(description), imageFile(imageFile), offsetX(offsetX), offsetY(offsetY),
      clientFlag(clientFlag)
{
}

void HatManager::init()
{
    hats.clear();
    hats.reserve(std::size(HAT_ROWS));
    for (const HatRow& row : HAT_ROWS)
    {
        const auto id = static_cast<uint8_t>(hats.size());
        hats.emplace_back(id, row.name, row.description, row.imageFile, row.offsetX, row.offsetY, row.clientFlag);
    }
}

const Hat* HatManager::getHat(int id) const
{
    // Unsigned comparison: negative ids fail too.
    if (static_cast<unsigned int>(id) >= hats.size())
        return nullptr;
    return &hats[static_cast<std::size_t>(id)];
}
