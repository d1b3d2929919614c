#ifndef SERVER_RESOURCE_MANAGER_H
#define SERVER_RESOURCE_MANAGER_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace RakNet
{
class BitStream;
}

// Largest resource file kept in memory; sizes travel as u32 and images are far smaller.
constexpr uint32_t SERVER_RESOURCE_MAX_SIZE = 64u * 1024u * 1024u;

// Key prefixes of the map images: the folder loaded for them and a '/'.
const char* const SERVER_RESOURCE_TILESET_PREFIX = "UserData/Tilesets/";
const char* const SERVER_RESOURCE_SCENERY_PREFIX = "UserData/MapGroundScenery/";

// One file in memory.
struct ServerResource
{
    std::string path;            // equal to its key
    uint32_t size = 0;           // bytes
    uint32_t checksum = 0;       // calcCheckSum of the bytes
    std::vector<unsigned char> data;
    bool required = false;       // a listed map uses it: joining clients are checked for it
};

// The tileset and ground-scenery images, kept in memory with their checksums.
class ServerResourceManager
{
public:
    // Loads every file below folder (relative to the working directory) whose extension is in
    // types, a ";"-separated list such as "png;jpg". Keys are folder + the path below it.
    void loadFiles(const std::string& types, const std::string& folder);
    // Reads g_currentDirectory + path into resource; false (resource unchanged) when the file
    // cannot be read or is larger than SERVER_RESOURCE_MAX_SIZE.
    bool loadFile(const std::string& path, ServerResource& resource) const;
    // Reads a file again, marks it required and sends it to every player when it changed. A
    // file that can no longer be read keeps its old bytes.
    void reloadFile(const std::string& path);

    // Null or 0 for an unlisted path, after a line saying so.
    const unsigned char* getFileData(const std::string& path) const;
    uint32_t getFileCheckSum(const std::string& path) const;
    uint32_t getFileSize(const std::string& path) const;
    // Quiet look-up; null when the path is not listed.
    ServerResource* findResource(const std::string& path);
    const ServerResource* findResource(const std::string& path) const;

    // ID_FILE_DATA: path, u32 size, the bytes. False (nothing written) for an unlisted path.
    bool writeFileData(RakNet::BitStream& out, const std::string& path) const;
    // ID_FILE_DATA as a client's check or request is answered: for an unlisted path the path with
    // size 0 and no bytes (after the look-ups' lines), so the client learns the file does not exist.
    void writeFileAnswer(RakNet::BitStream& out, const std::string& path) const;

    std::map<std::string, ServerResource> resources;  // key order is the order joining checks them

private:
    // Whether an unlisted path may be read from disk: inside a loaded folder, with one of its
    // extensions, and without "." or ".." segments.
    bool isLoadablePath(const std::string& path) const;
    void sendToAll(const std::string& path) const;

    std::map<std::string, std::vector<std::string>> folderTypes;  // folder -> extensions, per loadFiles
};

extern ServerResourceManager g_resourceManager;

#endif
