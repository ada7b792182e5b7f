#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Orvane
{
/** One entry of a file list: on the local file system name is the entry's full path, on the instrument the name it
    reports. Plain value type. */
class FileNode
{
public:
    std::string name;
    bool isFolder = false;
    int64_t size = 0;               // bytes, as the file system reports them (folders too)
    std::vector<FileNode> children; // the folder's entries when listed recursively
};
} // namespace Orvane
