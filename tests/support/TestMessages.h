#ifndef TEST_MESSAGES_H
#define TEST_MESSAGES_H

#include <cstdint>
#include <string>

#include "TestClient.h"

// Messages of a joining client and small maps, for the process tests and the in-process server.

// ID_JOIN_REQUEST: version (capacity 16), token, name.
OutMessage joinRequest(const std::string& name, const std::string& version = "1.06");
// ID_JOIN_REQUEST of an online client: the master server's account for the token names the player.
OutMessage accountJoinRequest(uint64_t token);
// ID_SKIN_DATA with `size` bytes (0x5A each) behind the text.
OutMessage skinMessage(uint32_t size, const std::string& text = "Skin");
// ID_PLAYER_MOVEMENT with one record.
OutMessage movementMessage(uint32_t keys, float x, float y, uint32_t id = 0, uint32_t ticks = 0);
// ID_PLAYER_ACTION of the use key: picks up, switches or hands over what the player stands on.
OutMessage useKeyMessage();

// A map file (its bytes as text) of a small closed room: display name `name`, the given tileset,
// ground-scenery image and script ("None" for none), and spawn points as in `spawners`: any of 'P'
// (anyone), 'B' and 'R' (blue, red), 'b' and 'r' (the F bases). Empty, with the reason in `error`,
// when the map writer refuses the description.
std::string roomMapFile(const std::string& name, const std::string& spawners, const std::string& tileset,
                        const std::string& back, const std::string& script, std::string& error);

#endif
