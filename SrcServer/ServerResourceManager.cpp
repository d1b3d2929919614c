#include "ServerResourceManager.h"

#include <fstream>
#include <iostream>

#include <boost/filesystem.hpp>

#include "BitStream.h"
#include "Directory.h"
#include "Packets.h"
#include "ServerPlayerManager.h"
#include "Utility.h"

namespace
{

// The path pieces between '/' separators, empty ones included.
std::vector<std::string> pathSegments(const std::string& path)
{
    std::vector<std::string> segments;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t separator = path.find('/', start);
        segments.push_back(path.substr(start, separator - start));
        if (separator == std::string::npos)
            return segments;
        start = separator + 1;
    }
}

std::string extensionOf(const std::string& path)
{
    const std::size_t dot = path.rfind('.');
    return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

// ID_FILE_DATA: path, u32 size, the bytes.
void writeFileDataMessage(RakNet::BitStream& out, const std::string& path, const std::vector<unsigned char>& data)
{
    out.Write(static_cast<RakNet::MessageID>(ID_FILE_DATA));
    writeString(out, path, 256);
    out.Write(static_cast<uint32_t>(data.size()));
    if (!data.empty())
    {
        // The path is bit-packed: the bytes follow it without padding.
        out.Write(reinterpret_cast<const char*>(data.data()), static_cast<unsigned int>(data.size()));
    }
}

}  // namespace

void ServerResourceManager::loadFiles(const std::string& types, const std::string& folder)
{
    Directory typeList;
    typeList.setFileTypes(types);
    folderTypes[folder] = typeList.fileTypes;

    Directory directory;
    const std::string folderPath = g_currentDirectory + folder;
    if (!directory.readDir(folderPath, types, true, true))
        return;
    // The key is cut from the listed path by length: the working directory's own path may
    // contain the folder name too.
    const std::string prefix = folderPath + "/";
    for (const std::string& listed : directory.files)
    {
        if (listed.compare(0, prefix.size(), prefix) != 0)
        {
            std::cout << "Warning: Skipping resource outside " << folder << ": " << listed << std::endl;
            continue;
        }
        const std::string key = folder + "/" + listed.substr(prefix.size());
        std::cout << "Loading resource: " << key << std::endl;
        ServerResource resource;
        if (loadFile(key, resource))
            resources.emplace(key, std::move(resource));
    }
}

bool ServerResourceManager::loadFile(const std::string& path, ServerResource& resource) const
{
    const std::string fullPath = g_currentDirectory + path;
    boost::system::error_code ec;
    // Only regular files: opening a pipe or a device would block or never end.
    const bool regular = boost::filesystem::is_regular_file(fullPath, ec) && !ec;
    const uintmax_t length = regular ? boost::filesystem::file_size(fullPath, ec) : 0;
    std::ifstream file;
    if (regular && !ec)
        file.open(fullPath, std::ios::binary);
    if (!regular || ec || !file)
    {
        std::cout << "Error: Failed to open file: " << path << "." << std::endl;
        return false;
    }
    if (length > SERVER_RESOURCE_MAX_SIZE)
    {
        std::cout << "Error: Resource file too large: " << path << " (" << length << " bytes)." << std::endl;
        return false;
    }

    std::vector<unsigned char> data(static_cast<std::size_t>(length));
    file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (file.gcount() != static_cast<std::streamsize>(data.size()))
    {
        std::cout << "Error: Failed to read file: " << path << "." << std::endl;
        return false;
    }
    resource.size = static_cast<uint32_t>(data.size());
    resource.checksum = calcCheckSum(data.data(), static_cast<int>(data.size()));
    resource.data = std::move(data);
    resource.path = path;
    return true;
}

void ServerResourceManager::reloadFile(const std::string& path)
{
    const auto it = resources.find(path);
    if (it != resources.end())
    {
        std::cout << "Reoading resource: " << path << std::endl;
        ServerResource& resource = it->second;
        const uint32_t oldSize = resource.size;
        const uint32_t oldChecksum = resource.checksum;
        // A file that cannot be read now keeps the bytes the clients were given.
        loadFile(path, resource);
        resource.required = true;
        if (resource.size == oldSize && resource.checksum == oldChecksum)
            return;
        sendToAll(path);
        return;
    }

    std::cout << "Resource not found: " << path << "." << std::endl;
    if (!isLoadablePath(path))
    {
        std::cout << "Error: Refusing resource path: " << path << "." << std::endl;
        return;
    }
    std::cout << "Loading resource: " << path << std::endl;
    ServerResource resource;
    if (!loadFile(path, resource))
        return;
    resource.required = true;
    const bool empty = resource.size == 0 && resource.checksum == 0;
    resources.emplace(path, std::move(resource));
    if (!empty)
        sendToAll(path);
}

bool ServerResourceManager::isLoadablePath(const std::string& path) const
{
    for (const auto& entry : folderTypes)
    {
        const std::string prefix = entry.first + "/";
        if (path.compare(0, prefix.size(), prefix) != 0)
            continue;
        for (const std::string& segment : pathSegments(path.substr(prefix.size())))
        {
            if (segment.empty() || segment == "." || segment == "..")
                return false;
        }
        const std::string extension = extensionOf(path);
        for (const std::string& type : entry.second)
        {
            if (!type.empty() && type == extension)
                return true;
        }
        return false;
    }
    return false;
}

void ServerResourceManager::sendToAll(const std::string& path) const
{
    std::cout << "Sending resource: " << path << std::endl;
    RakNet::BitStream bs;
    if (!writeFileData(bs, path))
        return;
    // Reliable, not ordered, like the transfer to a joining client.
    g_playerManager.sendToAll(bs, RELIABLE);
}

bool ServerResourceManager::writeFileData(RakNet::BitStream& out, const std::string& path) const
{
    const ServerResource* resource = findResource(path);
    if (resource == nullptr)
        return false;
    writeFileDataMessage(out, path, resource->data);
    return true;
}

void ServerResourceManager::writeFileAnswer(RakNet::BitStream& out, const std::string& path) const
{
    if (writeFileData(out, path))
        return;
    // The look-ups say what is missing; both answer nothing.
    getFileSize(path);
    getFileData(path);
    writeFileDataMessage(out, path, std::vector<unsigned char>());
}

const unsigned char* ServerResourceManager::getFileData(const std::string& path) const
{
    const ServerResource* resource = findResource(path);
    if (resource == nullptr)
    {
        std::cout << "Could not locate data for resource: " << sanitizeForLog(path) << "." << std::endl;
        return nullptr;
    }
    // Null means unlisted: an empty listed file still gets a pointer.
    static const unsigned char noBytes = 0;
    return resource->data.empty() ? &noBytes : resource->data.data();
}

uint32_t ServerResourceManager::getFileCheckSum(const std::string& path) const
{
    const ServerResource* resource = findResource(path);
    if (resource == nullptr)
    {
        std::cout << "Could not locate checksum for resource: " << sanitizeForLog(path) << "." << std::endl;
        return 0;
    }
    return resource->checksum;
}

uint32_t ServerResourceManager::getFileSize(const std::string& path) const
{
    const ServerResource* resource = findResource(path);
    if (resource == nullptr)
    {
        std::cout << "Could not locate size for resource: " << sanitizeForLog(path) << "." << std::endl;
        return 0;
    }
    return resource->size;
}

ServerResource* ServerResourceManager::findResource(const std::string& path)
{
    const auto it = resources.find(path);
    return it == resources.end() ? nullptr : &it->second;
}

const ServerResource* ServerResourceManager::findResource(const std::string& path) const
{
    const auto it = resources.find(path);
    return it == resources.end() ? nullptr : &it->second;
}
