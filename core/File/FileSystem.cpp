/*
 * Carries out the file store's operations on the local disk with POSIX calls and std::filesystem.
 * A caller's path first goes through ResolvePath, which maps it below rootPath or refuses it, and
 * the operation then works on the local path it gives back. Listing and size summing both judge
 * entries with ClassifyEntry, so they treat links alike. Writes and deletions that succeed end by
 * telling SystemUtil that the disk changed. File operations turn exceptions into a false result,
 * and sizes are handed out only on success.
 */
#include "File/FileSystem.h"

#include "File/BinaryFileRead.h"
#include "File/BinaryFileWrite.h"
#include "File/SystemUtil.h"

#include <cerrno>
#include <climits>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Orvane
{
namespace fs = std::filesystem;

namespace
{
// Without a trailing separator, so that the comparisons below see "/a/b/" and "/a/b" alike.
std::string WithoutTrailingSeparator(const fs::path& path)
{
    std::string text = path.string();
    // The size check keeps "/" itself from becoming empty.
    while(text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// Expects both paths without a trailing separator. The character after the folder's length must be
// a separator: "/a/bc" begins with "/a/b", but has 'c' at index 4, so it is not within it.
bool IsWithin(const std::string& path, const std::string& folder)
{
    // The general test would look for a separator at index 1, where "/a" has its 'a', so "/" needs
    // its own case.
    if(folder == "/")
        return !path.empty() && path.front() == '/';
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

// The path with every link resolved; the part that does not exist yet is appended as written.
bool Canonical(const fs::path& path, std::string& resolved)
{
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(path, error);
    if(error)
        return false;
    resolved = WithoutTrailingSeparator(canonical);
    return true;
}

// False when some existing part of the path is a link that leads nowhere: a write through it would create a file
// wherever the link points.
bool HasNoDanglingLink(const fs::path& path)
{
    fs::path prefix;
    // Tests one prefix after another: "/a/b" is looked at as "/", "/a" and "/a/b".
    for(const fs::path& part : path)
    {
        // A trailing separator gives an empty last part. Appending it would end the prefix in a
        // slash, and lstat would then follow a link instead of reporting it.
        if(part.empty())
            continue;
        prefix /= part;
        struct stat status;
        if(::lstat(prefix.c_str(), &status) != 0)
            return errno == ENOENT || errno == ENOTDIR; // nothing below exists either
        // stat follows the whole chain, so a link to another link that leads nowhere is caught
        // too.
        if(S_ISLNK(status.st_mode) && ::stat(prefix.c_str(), &status) != 0)
            return false;
    }
    return true;
}

// The local path of given under root (see the class comment); with an empty root, given itself.
bool ResolveUnderRoot(const std::string& root, const std::string& given, std::string& localPath)
{
    const fs::path path(given);
    if(root.empty())
    {
        localPath = given;
        return true;
    }

    // Must come before lexically_normal, which would fold "a/../b" into "b" and hide the ".."
    // part.
    for(const fs::path& part : path)
        if(part == "..")
            return false;
    const fs::path full = (path.is_absolute() ? path : fs::path(root) / path).lexically_normal();

    // The root is resolved as well, so that a root which is itself reached through a link still
    // compares equal to the start of the paths below it.
    std::string resolvedRoot, resolved;
    if(!HasNoDanglingLink(full) || !Canonical(root, resolvedRoot) || !Canonical(full, resolved) ||
       !IsWithin(resolved, resolvedRoot))
        return false;
    // Gives back the path with its links unresolved, so that DeleteFile removes a link and not its
    // target. A trailing separator would make the system calls follow that link.
    localPath = WithoutTrailingSeparator(full);
    return true;
}

// A link to a regular file counts as File. Links to folders have their own kind because they are
// listed but not descended.
enum class EntryKind
{
    Skipped,
    File,
    Folder,
    LinkToFolder
};

// Starts as Skipped, so each early return in ClassifyEntry leaves the entry out.
struct Entry
{
    EntryKind kind = EntryKind::Skipped;
    int64_t size = 0;
};
} // namespace

FileSystem::UserStorageSpaceHook FileSystem::sUserStorageSpaceHook = nullptr;
FileSystem* FileSystem::sInstance = nullptr;
// True while GetInstance runs the constructor; a nested call then gets null instead of creating a
// second instance.
bool FileSystem::sAlreadyInside = false;

FileSystem* FileSystem::GetInstance()
{
    if(sInstance == nullptr && !sAlreadyInside)
    {
        sAlreadyInside = true;
        FileSystem* created = new FileSystem();
        sAlreadyInside = false;
        sInstance = created;
    }
    return sInstance;
}

FileSystem::FileSystem(const Poco::Path& root) : rootPath(root) {}

// The constructor is public, so other objects may exist beside the singleton; deleting one of
// those must leave sInstance alone.
FileSystem::~FileSystem()
{
    SystemUtil::SynchronizeFileSystem();
    if(sInstance == this)
        sInstance = nullptr;
}

void FileSystem::SetRootPath(const Poco::Path& root)
{
    rootPath = root;
}

Poco::Path FileSystem::GetRootPath() const
{
    return rootPath;
}

bool FileSystem::ResolvePath(const Poco::Path& path, std::string& localPath) const
{
    try
    {
        return ResolveUnderRoot(rootPath.toString(), path.toString(), localPath);
    }
    catch(...)
    {
        return false;
    }
}

bool FileSystem::GetFileList(const Poco::Path& folder, std::vector<FileNode>& nodes, bool recursive)
{
    return GetFileOrFolderList(folder, nodes, recursive, false);
}

namespace
{
// What an entry of a listed folder counts as; a link counts as what it leads to, when that is inside the root.
Entry ClassifyEntry(const std::string& root, const fs::path& path)
{
    // lstat shows whether the entry is a link, and the stat further down overwrites status with
    // the target's data, so kind and size describe the target. Only links are checked against the
    // root, since a plain entry lies in the folder already being walked.
    Entry entry;
    struct stat status;
    if(::lstat(path.c_str(), &status) != 0)
        return entry;
    const bool isLink = S_ISLNK(status.st_mode);
    std::string unused;
    if(isLink && !ResolveUnderRoot(root, path.string(), unused))
        return entry;
    if(::stat(path.c_str(), &status) != 0)
        return entry;
    if(S_ISREG(status.st_mode))
        entry.kind = EntryKind::File;
    else if(S_ISDIR(status.st_mode))
        entry.kind = isLink ? EntryKind::LinkToFolder : EntryKind::Folder;
    entry.size = static_cast<int64_t>(status.st_size);
    return entry;
}

// Fills nodes depth first, each subfolder into the children of the node just appended. The
// recursive call passes foldersOnly as false: a folder holding a.txt and sub/b.txt then gives only
// sub, but with b.txt as its child.
bool ListFolder(const std::string& root, const fs::path& folder, std::vector<FileNode>& nodes, bool recursive,
                bool foldersOnly)
{
    std::error_code error;
    for(fs::directory_iterator item(folder, error); !error && item != fs::directory_iterator(); item.increment(error))
    {
        const Entry entry = ClassifyEntry(root, item->path());
        if(entry.kind == EntryKind::Skipped)
            continue;
        const bool isFolder = entry.kind != EntryKind::File;
        if(foldersOnly && !isFolder)
            continue;

        FileNode node;
        node.name = item->path().string();
        node.isFolder = isFolder;
        node.size = entry.size;
        nodes.push_back(std::move(node));

        // Links to folders are not descended: they could lead in a circle or out of the tree.
        if(recursive && entry.kind == EntryKind::Folder &&
           !ListFolder(root, item->path(), nodes.back().children, true, false))
            return false;
    }
    // A failed open or increment ends the loop just as the last entry does; only error tells the
    // two apart.
    return !error;
}

// Adds to the caller's total while walking, so after a failure total holds a partial sum. Sizes of
// the folders themselves are not added, and a link to a file adds its target's size.
bool SumFolder(const std::string& root, const fs::path& folder, bool recursive, unsigned long long& total)
{
    std::error_code error;
    for(fs::directory_iterator item(folder, error); !error && item != fs::directory_iterator(); item.increment(error))
    {
        const Entry entry = ClassifyEntry(root, item->path());
        if(entry.kind == EntryKind::File)
            total += static_cast<unsigned long long>(entry.size);
        else if(recursive && entry.kind == EntryKind::Folder && !SumFolder(root, item->path(), true, total))
            return false;
    }
    return !error;
}

// Follows links, so a link to a folder can be the starting point of a listing even though the walk
// does not descend such links.
bool IsFolder(const std::string& path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}
} // namespace

bool FileSystem::GetFileOrFolderList(const Poco::Path& folder, std::vector<FileNode>& nodes, bool recursive,
                                     bool foldersOnly)
{
    try
    {
        std::string local;
        // With an empty root an empty path resolves to itself, hence the separate check for it.
        if(!ResolvePath(folder, local) || local.empty() || !IsFolder(local))
            return false;
        return ListFolder(rootPath.toString(), local, nodes, recursive, foldersOnly);
    }
    catch(...)
    {
        return false;
    }
}

bool FileSystem::Synchronize()
{
    SystemUtil::SynchronizeFileSystem();
    return true;
}

bool FileSystem::WriteFile(const Poco::Path& path, unsigned long long offset, const std::string& bytes)
{
    try
    {
        // Seek takes an int, so a larger offset such as 2147483648 would not survive the cast.
        // Tested before folders are created, so a refusal leaves the disk as it was.
        if(offset > static_cast<unsigned long long>(INT_MAX))
            return false;
        std::string local;
        if(!ResolvePath(path, local) || local.empty())
            return false;

        // With an empty root a bare file name has no parent, and there is no folder to create.
        const fs::path parent = fs::path(local).parent_path();
        std::error_code error;
        if(!parent.empty())
            fs::create_directories(parent, error);
        if(error)
            return false;

        BinaryFileWrite file;
        if(!file.Open(local.c_str(), false) || !file.Seek(static_cast<int>(offset), DataStreamWriteBase::FromStart) ||
           !file.Write(bytes.data(), bytes.size()))
            return false;
        file.Close();
        SystemUtil::SynchronizeFileSystem();
        return true;
    }
    catch(...)
    {
        return false;
    }
}

bool FileSystem::ReadFile(const Poco::Path& path, unsigned long long offset, unsigned long long size,
                          std::string& bytes)
{
    try
    {
        std::string local;
        BinaryFileRead file;
        if(!ResolvePath(path, local) || local.empty() || !file.Open(local.c_str()))
            return false;
        // Checked against the file before anything is sized from them.
        const unsigned long long fileSize = file.GetSize();
        // Written as a subtraction because offset + size could wrap around; the first test keeps
        // the difference from going below zero. In a file of 100 bytes, offset 90 with size 20
        // fails, as 20 > 10.
        if(offset > fileSize || size > fileSize - offset)
            return false;

        // Read into a local string and swapped in at the end, so a failed read leaves the caller's
        // bytes unchanged.
        std::string read(static_cast<size_t>(size), '\0');
        if(!file.Seek(static_cast<unsigned long>(offset), DataStreamReadBase::FromStart) ||
           !file.Read(read.data(), read.size()))
            return false;
        bytes.swap(read);
        return true;
    }
    catch(...)
    {
        return false;
    }
}

bool FileSystem::DeleteFile(const Poco::Path& path, bool recursive)
{
    try
    {
        // The resolved form is used for the comparisons only, so a link that leads to "/" or to
        // the root is refused as well.
        std::string local, resolved;
        if(!ResolvePath(path, local) || local.empty() || !Canonical(local, resolved) || resolved == "/")
            return false;
        const std::string root = rootPath.toString();
        std::string resolvedRoot;
        if(!root.empty() && (!Canonical(root, resolvedRoot) || resolved == resolvedRoot))
            return false;

        if(::access(local.c_str(), F_OK) != 0 || ::access(local.c_str(), W_OK) != 0)
            return false;

        // Neither form follows links: a link is removed, never what it leads to.
        std::error_code error;
        // Without recursive, a folder must be empty, as fs::remove reports an error otherwise. A
        // failed remove_all may already have removed some of the contents.
        if(recursive)
            fs::remove_all(local, error);
        else
            fs::remove(local, error);
        if(error)
            return false;
        SystemUtil::SynchronizeFileSystem();
        return true;
    }
    catch(...)
    {
        return false;
    }
}

bool FileSystem::GetAvailableUserStorageSpace(unsigned long long* bytes, int /*deviceIndex*/)
{
    if(bytes == nullptr)
        return false;
    // The hook takes precedence over the volume and is asked for device 0, whatever index the
    // caller passed.
    if(sUserStorageSpaceHook != nullptr)
    {
        *bytes = sUserStorageSpaceHook(0);
        return true;
    }
    try
    {
        // The root may not exist yet: its nearest existing folder is on the same volume.
        const std::string root = rootPath.toString();
        // With an empty root, the volume of the working directory is measured.
        std::string volumePath = ".";
        if(!root.empty() && !Canonical(root, volumePath))
            return false;
        fs::path probe(volumePath);
        std::error_code error;
        // If only "/data" exists, "/data/x/y" is probed as "/data/x/y", "/data/x" and "/data". The
        // parent of "/" is "/" itself, so the last condition ends the climb there.
        while(!fs::exists(probe, error) && probe.has_parent_path() && probe.parent_path() != probe)
            probe = probe.parent_path();

        // f_bavail counts blocks of f_frsize bytes available to unprivileged users: 1000 blocks of
        // 4096 give 4096000 bytes. The cast widens the count before multiplying.
        struct statvfs volume;
        if(::statvfs(probe.c_str(), &volume) != 0)
            return false;
        *bytes = static_cast<unsigned long long>(volume.f_bavail) * volume.f_frsize;
        return true;
    }
    catch(...)
    {
        return false;
    }
}

bool FileSystem::GetFolderSize(const Poco::Path& folder, bool recursive, unsigned long long* bytes)
{
    try
    {
        std::string local;
        if(bytes == nullptr || !ResolvePath(folder, local) || local.empty() || !IsFolder(local))
            return false;
        // Summed into a local, so a walk that fails midway leaves *bytes untouched.
        unsigned long long total = 0;
        if(!SumFolder(rootPath.toString(), local, recursive, total))
            return false;
        *bytes = total;
        return true;
    }
    catch(...)
    {
        return false;
    }
}

// Follows a link to its target and refuses anything but a regular file. It needs no try block,
// because the path conversions that may throw happen inside ResolvePath, which catches.
bool FileSystem::GetFileSize(const Poco::Path& path, unsigned long long* bytes)
{
    std::string local;
    struct stat status;
    if(bytes == nullptr || !ResolvePath(path, local) || local.empty() || ::stat(local.c_str(), &status) != 0 ||
       !S_ISREG(status.st_mode))
        return false;
    *bytes = static_cast<unsigned long long>(status.st_size);
    return true;
}

Poco::Path FileSystem::GetDefaultsPath(const char* kind) const
{
    Poco::Path path(GetInternalRootPath());
    path.makeDirectory().pushDirectory("Defaults");
    if(kind != nullptr)
        path.pushDirectory(kind);
    return path;
}

Poco::Path FileSystem::GetDefaultsFilePathForType(const char* kind, const char* storageTypeName) const
{
    // Named whole rather than through an extension, so that a name with a dot keeps all of it.
    Poco::Path path = GetDefaultsPath(kind);
    // With an empty root, kind "User" and type "A.B" give "Defaults/User/A.B.defaults". A null
    // type name leaves just ".defaults".
    path.setFileName(std::string(storageTypeName != nullptr ? storageTypeName : "") + ".defaults");
    return path;
}
} // namespace Orvane
