#include "TestMessages.h"

#include <vector>

#include "MapWriter.h"
#include "Packets.h"
#include "Player.h"

namespace
{
const uint8_t SKIN_BYTE = 0x5A;
const uint32_t ACTION_USE = 4;
}

namespace
{
OutMessage joinRequestMessage(const std::string& version, uint64_t token, const std::string& name)
{
    return OutMessage(ID_JOIN_REQUEST).text(version, 16).u64(token).text(name);
}
}

OutMessage joinRequest(const std::string& name, const std::string& version)
{
    return joinRequestMessage(version, 0, name);
}

OutMessage accountJoinRequest(uint64_t token)
{
    return joinRequestMessage("1.06", token, "Not used");
}

OutMessage skinMessage(uint32_t size, const std::string& text)
{
    return OutMessage(ID_SKIN_DATA).text(text).u32(size).raw(std::vector<uint8_t>(size, SKIN_BYTE));
}

std::string roomMapFile(const std::string& name, const std::string& spawners, const std::string& tileset,
                        const std::string& back, const std::string& script, std::string& error)
{
    std::string row = "#.";
    for (char marker : spawners)
        row += std::string(1, marker) + ".";
    row += "#";
    const std::string wall(row.size(), '#');
    const std::string air = "#" + std::string(row.size() - 2, '.') + "#";
    const std::string description = "name = " + name + "\ntileset = " + tileset + "\nback = " + back +
                                    "\nmid = None\nscript = " + script + "\ntile # 1 0 solid health=100\nmap\n" +
                                    wall + "\n" + air + "\n" + air + "\n" + row + "\n" + wall + "\nend\n";
    MapWriter writer(0, 0);
    if (!MapWriter::fromDescription(description, writer, error))
        return std::string();
    const std::vector<uint8_t> bytes = writer.build();
    return std::string(bytes.begin(), bytes.end());
}

OutMessage movementMessage(uint32_t keys, float x, float y, uint32_t id, uint32_t ticks)
{
    PlayerMovement record{};
    record.id = id;
    record.ticks = ticks;
    record.keys = keys;
    record.x = x;
    record.y = y;
    return OutMessage(ID_PLAYER_MOVEMENT).record(record);
}

OutMessage useKeyMessage()
{
    return OutMessage(ID_PLAYER_ACTION).u32(ACTION_USE);
}
