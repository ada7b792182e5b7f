#pragma once

#include "File/FileNode.h"

#include <Poco/Path.h>

#include <string>
#include <vector>

namespace Orvane
{
/** The one interface through which the system touches a file store, on the local disk or on the instrument: the
    root, lists of entries, reads and writes at byte offsets, deletion, sizes and free space. No operation throws.
    Thread rules are those of each implementation. */
class FileSystemBase
{
public:
    virtual ~FileSystemBase();

    virtual Poco::Path GetRootPath() const = 0;

    /** Appends the folder's entries to nodes (with their contents when recursive); false for a missing folder or
        anything but a folder. */
    virtual bool GetFileList(const Poco::Path& folder, std::vector<FileNode>& nodes, bool recursive) = 0;
    virtual bool Synchronize() = 0;
    /** Writes bytes at the offset, keeping the rest of an existing file; missing folders are created. */
    virtual bool WriteFile(const Poco::Path& path, unsigned long long offset, const std::string& bytes) = 0;
    /** Reads exactly size bytes at the offset. */
    virtual bool ReadFile(const Poco::Path& path, unsigned long long offset, unsigned long long size,
                          std::string& bytes) = 0;
    virtual bool DeleteFile(const Poco::Path& path, bool recursive) = 0;
    virtual bool GetAvailableUserStorageSpace(unsigned long long* bytes, int deviceIndex) = 0;
    /** The sum of the sizes of the regular files in the folder (and below it when recursive). */
    virtual bool GetFolderSize(const Poco::Path& folder, bool recursive, unsigned long long* bytes) = 0;
    virtual bool GetFileSize(const Poco::Path& path, unsigned long long* bytes) = 0;

    /** The root's folder "Internal"; empty when the root is. */
    Poco::Path GetInternalRootPath() const;
    /** The internal root's folder "Collections"; empty when the internal root is. */
    Poco::Path GetCollectionsPath() const;
};
} // namespace Orvane
