#ifndef DIRECTORY_H
#define DIRECTORY_H

#include <string>
#include <vector>

// Lists the files below a folder, optionally by extension, with paths and recursion.
class Directory
{
public:
    // Appends the ';'-separated pieces of types to fileTypes (empty pieces included).
    void setFileTypes(const std::string& types);
    // False (nothing listed) when path does not exist or is no folder. Unreadable folders are
    // skipped with a warning; a folder reached again through links is not walked twice.
    bool readDir(const std::string& path, const std::string& types, bool fullPaths, bool recursive);
    // The first entry of files equal to name (exact) or containing it; null when none.
    const std::string* getFile(const std::string& name, bool exact) const;

    std::vector<std::string> files;        // sorted
    std::vector<std::string> directories;  // subfolder names of a listing without recursion, sorted
    std::vector<std::string> fileTypes;    // accepted extensions, without the dot
};

// The working directory at start, "/"-separated, with a trailing "/": every file path is built on it.
extern std::string g_currentDirectory;

#endif
