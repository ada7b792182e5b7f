#pragma once

#include "File/FileSystemBase.h"
#include "Util/DeletedAtShutdown.h"

#include <string>

namespace Orvane
{
/** The file store on the local disk, serving the engine side: defaults files, the sound library, sample banks.

    Once a root is set, every path is confined to it: a relative path is taken from the root, an absolute one must
    lie below it, and a path with a ".." part, one that leads outside the root (also through a link) or one that
    passes through a dangling link is refused. The root itself is never deleted. With an empty root paths are used
    as given. "/" is never deleted in either mode.

    A process-wide singleton, created on first use and deleted at shutdown; the first GetInstance() and any
    SetRootPath() happen before other threads use it. The operations take no lock and may run on any thread. */
class FileSystem : public FileSystemBase, public DeletedAtShutdown
{
public:
    /** Answers how many bytes of user storage the storage device (always 0) has free. */
    using UserStorageSpaceHook = unsigned long long (*)(int storageDeviceIndex);

    /** Asked by GetAvailableUserStorageSpace() when set; when null the free space of the volume that holds the root
        is given. Set before other threads use the file system. */
    static UserStorageSpaceHook sUserStorageSpaceHook;

    /** The single instance, with an empty root, created on first use; null while it is being created. */
    static FileSystem* GetInstance();

    explicit FileSystem(const Poco::Path& rootPath = Poco::Path());
    ~FileSystem() override; // synchronises; forgets the instance when it is this one

    /** For a build that keeps its files under a fixed root: set it right after creation. */
    void SetRootPath(const Poco::Path& rootPath);

    Poco::Path GetRootPath() const override;
    bool GetFileList(const Poco::Path& folder, std::vector<FileNode>& nodes, bool recursive) override;
    bool Synchronize() override;
    /** False, with nothing created, when the offset does not fit a signed 32-bit value. */
    bool WriteFile(const Poco::Path& path, unsigned long long offset, const std::string& bytes) override;
    /** False, with bytes untouched, unless the file holds size bytes from the offset and all were read. */
    bool ReadFile(const Poco::Path& path, unsigned long long offset, unsigned long long size,
                  std::string& bytes) override;
    /** Removes a file or a folder (with everything in it when recursive; links inside are removed, never
        followed). False when the path is missing or not writable, is "/" or the root, or the removal fails. */
    bool DeleteFile(const Poco::Path& path, bool recursive) override;
    bool GetAvailableUserStorageSpace(unsigned long long* bytes, int deviceIndex) override;
    bool GetFolderSize(const Poco::Path& folder, bool recursive, unsigned long long* bytes) override;
    bool GetFileSize(const Poco::Path& path, unsigned long long* bytes) override;

    /** The internal root's "Defaults" / kind ("User" or "Factory"); relative "Defaults" / kind with an empty root. */
    Poco::Path GetDefaultsPath(const char* kind) const;
    /** The defaults path of the kind / storageTypeName + ".defaults". */
    Poco::Path GetDefaultsFilePathForType(const char* kind, const char* storageTypeName) const;

    /** Appends the folder's entries, in the order the folder gives them, to nodes: each a FileNode with its full
        path. With foldersOnly the files directly in the folder are left out; recursive lists every folder's files
        and folders into its children. Links to folders are listed but never descended; entries that are neither
        files nor folders, dangling links and links leading outside the root are left out. False for a missing
        folder or a file (nodes unchanged) and when listing a folder fails (nodes appended so far stay). */
    bool GetFileOrFolderList(const Poco::Path& folder, std::vector<FileNode>& nodes, bool recursive, bool foldersOnly);

    /** The local path that path stands for under the rules above; false when it is refused. */
    bool ResolvePath(const Poco::Path& path, std::string& localPath) const;

private:
    Poco::Path rootPath;

    static FileSystem* sInstance;
    static bool sAlreadyInside;
};
} // namespace Orvane
