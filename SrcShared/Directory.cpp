#include "Directory.h"

#include <algorithm>
#include <deque>
#include <iostream>
#include <set>

#include <boost/filesystem.hpp>

namespace fs = boost::filesystem;

std::string g_currentDirectory;

namespace
{

// The part after the last '.', or the whole name.
std::string extensionOf(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

std::string entryText(const std::string& folder, const std::string& name, bool fullPaths)
{
    std::string text = name;
    if (fullPaths)
    {
        const std::size_t start = folder.find_first_not_of('\\');
        const std::string prefix = start == std::string::npos ? std::string() : folder.substr(start);
        if (!prefix.empty())
            text = prefix + (prefix.back() == '/' ? "" : "/") + name;
    }
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// Identity of a folder for the cycle check: its canonical path, or the path as given.
std::string folderIdentity(const fs::path& folder)
{
    boost::system::error_code ec;
    const fs::path canonical = fs::canonical(folder, ec);
    return ec ? folder.string() : canonical.string();
}

}  // namespace

void Directory::setFileTypes(const std::string& types)
{
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t separator = types.find(';', start);
        fileTypes.push_back(types.substr(start, separator - start));
        if (separator == std::string::npos)
            return;
        start = separator + 1;
    }
}

bool Directory::readDir(const std::string& path, const std::string& types, bool fullPaths, bool recursive)
{
    boost::system::error_code ec;
    const fs::file_status rootStatus = fs::status(path, ec);
    if (ec || !fs::is_directory(rootStatus))
        return false;
    if (!types.empty())
        setFileTypes(types);

    std::deque<fs::path> queue{fs::path(path)};
    std::set<std::string> visited;
    while (!queue.empty())
    {
        const fs::path folder = queue.front();
        queue.pop_front();
        if (!visited.insert(folderIdentity(folder)).second)
            continue;

        fs::directory_iterator it(folder, ec);
        if (ec)
        {
            std::cout << "Warning: Could not read folder " << folder.string() << ": " << ec.message() << "."
                      << std::endl;
            continue;
        }
        for (; it != fs::directory_iterator(); it.increment(ec))
        {
            if (ec)
                break;
            const fs::path entry = it->path();
            const std::string name = entry.filename().string();
            boost::system::error_code statusError;
            if (fs::is_directory(fs::status(entry, statusError)))
            {
                if (recursive)
                    queue.push_back(entry);
                else
                    directories.push_back(name);
                continue;
            }
            if (types.empty())
            {
                files.push_back(entryText(folder.string(), name, fullPaths));
                continue;
            }
            const std::string extension = extensionOf(name);
            for (const std::string& type : fileTypes)
            {
                if (type == extension)
                    files.push_back(entryText(folder.string(), name, fullPaths));
            }
        }
        if (ec)
        {
            std::cout << "Warning: Could not read folder " << folder.string() << ": " << ec.message() << "."
                      << std::endl;
        }
    }

    std::sort(files.begin(), files.end());
    std::sort(directories.begin(), directories.end());
    return true;
}

const std::string* Directory::getFile(const std::string& name, bool exact) const
{
    for (const std::string& file : files)
    {
        if (exact ? file == name : file.find(name) != std::string::npos)
            return &file;
    }
    return nullptr;
}
