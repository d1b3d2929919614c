// The map list: any bytes as Settings/ServerMapList.cfg of an in-process server whose map store holds
// the example maps. Invariants: start-up succeeds exactly when the list names a playable map; the
// rotation then holds only maps of the store, the round plays a copy of the listed map at its index,
// and reloading the list or moving through the rotation keeps all of that.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "InProcessServer.h"
#include "ServerMap.h"
#include "ServerMapManager.h"
#include "ServerRound.h"

namespace
{

const char* const FUZZ_MAPS[] = {"dm_rusty_yard.zbm", "tdm_lava_bridge.zbm", "ctf_twin_forts.zbm"};
// Milliseconds past an intermission: the next round has started.
const uint64_t FUZZ_ROUND_CHANGE_TIME = 60000;

std::vector<std::pair<std::string, std::string>> g_maps;

bool isStoreMap(const ServerMap* map)
{
    for (const auto& [name, bytes] : g_maps)
        if (g_mapManager.getMap(name) == map)
            return true;
    return false;
}

void checkRotation()
{
    fuzzCheck(!g_round->mapList.empty(), "a running round has a rotation");
    for (const ServerMap* map : g_round->mapList)
        fuzzCheck(isStoreMap(map), "the rotation holds maps of the store");
    fuzzCheck(g_round->mapIndex >= 0 && static_cast<size_t>(g_round->mapIndex) < g_round->mapList.size(),
        "the rotation's index lies in the list");
    fuzzCheck(g_round->getMap() != nullptr &&
            g_round->getMap()->getFileName() == g_round->mapList[g_round->mapIndex]->getFileName(),
        "the round plays the listed map at its index");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    for (const char* name : FUZZ_MAPS)
        g_maps.emplace_back(name, readExampleMap(name));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    InProcessSetup setup;
    setup.maps = g_maps;
    setup.mapList = std::string(reinterpret_cast<const char*>(data), size);
    InProcessServer server(setup);
    if (!server.start())
        return 0;
    checkRotation();
    fuzzCheck(g_round->reloadMapList(), "a list that started the server reloads");
    checkRotation();
    g_round->nextMap(false);
    server.advance(FUZZ_ROUND_CHANGE_TIME);
    checkRotation();
    g_round->prevMap(false);
    server.advance(FUZZ_ROUND_CHANGE_TIME);
    checkRotation();
    return 0;
}
