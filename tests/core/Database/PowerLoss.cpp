/*
 * Stands in for the system's sync, rename, link and unlink calls and keeps, in one state shared by
 * the whole process, which import journals and renames have reached the disk. Each wrapper at the
 * end makes the real call and, when it returned 0, passes the descriptor or paths to a noting
 * function, which does nothing unless recording is on. Record has to come first, as it sets the
 * root and empties the notes. The syncs and renames that follow fill them, and Cut then stops
 * recording and changes the files below the root to what the notes say would be left.
 */
#include "core/Database/PowerLoss.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
namespace powerLossFs = std::filesystem;

// Finds the next definition of the name after this program's own, which is the system's. A plain
// call by name would land in the wrapper again and recurse without end. The cast checks nothing,
// so Function has to be the exact signature of the named call.
template <typename Function>
Function PowerLossReal(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// One rename with both paths made absolute. The flags only ever go from false to true. A rename
// inside a single folder gets both from one fsync of it, while a move between two folders needs
// both synced.
struct PowerLossRename
{
    std::string from, to;
    bool fromSynced = false, toSynced = false;
};

struct PowerLossState
{
    // Atomic, so that the wrappers can test it without taking the lock.
    std::atomic<bool> recording{false};
    std::mutex lock; // guards the rest
    std::string root;
    // Full paths of the journals that were there when their folder or the file system was synced.
    std::set<std::string> namesSynced;
    std::map<std::string, long long> lengths; // at the last sync of each journal's data
    std::vector<PowerLossRename> renames;
    // New names given to files by linkat, by device and inode: a later unlink of another name of the file makes the
    // pair a rename.
    std::map<std::pair<dev_t, ino_t>, std::string> linked;
    std::function<void(const std::string&)> onUnlink;
};

// Built on the first call, so a wrapper that runs before the globals of this file are set up still
// finds a ready state.
PowerLossState& PowerLossNow()
{
    static PowerLossState* state = new PowerLossState; // never destroyed: wrappers may run at exit
    return *state;
}

bool PowerLossIsJournal(const powerLossFs::path& path)
{
    // Searching backwards from position 0 can only match at the start, so this is a prefix test:
    // ".import-journal-7" passes, "x.import-journal-7" does not.
    return path.filename().string().rfind(".import-journal-", 0) == 0;
}

// The paths found begin with the folder as it was given, and they serve as keys in the notes, so
// callers pass it absolute and normalized. An error ends the walk without a throw and leaves what
// was found so far; a folder that cannot be opened gives an empty list.
std::vector<std::string> PowerLossJournalsBelow(const std::string& folder, bool recursive)
{
    std::vector<std::string> found;
    std::error_code error;
    if(recursive)
    {
        for(powerLossFs::recursive_directory_iterator entry(folder, error), end; !error && entry != end;
            entry.increment(error))
            if(PowerLossIsJournal(entry->path()))
                found.push_back(entry->path().string());
    }
    else
    {
        for(powerLossFs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
            if(PowerLossIsJournal(entry->path()))
                found.push_back(entry->path().string());
    }
    return found;
}

long long PowerLossSizeOf(const std::string& path)
{
    struct stat info
    {
    };
    // With -1 for a file that cannot be read, the size comparison in Cut is false and no truncate
    // is tried.
    return ::stat(path.c_str(), &info) == 0 ? (long long) info.st_size : -1;
}

std::string PowerLossPathOf(int descriptor)
{
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t length = ::readlink(link.c_str(), target, sizeof(target) - 1);
    return length > 0 ? std::string(target, (size_t) length) : std::string();
}

// Gives the one spelling under which paths are compared, for example "/a/b/../c" as "/a/c". This
// works on the text alone and leaves symbolic links as written. A relative path is taken from the
// folder's descriptor, or from the working directory for AT_FDCWD.
std::string PowerLossAbsolute(int folder, const char* path)
{
    if(path == nullptr)
        return std::string();
    if(path[0] == '/' || folder == AT_FDCWD)
    {
        std::error_code error;
        return powerLossFs::absolute(path, error).lexically_normal().string();
    }
    return (powerLossFs::path(PowerLossPathOf(folder)) / path).lexically_normal().string();
}

// After an fsync or fdatasync of the descriptor that succeeded.
void PowerLossSynced(int descriptor)
{
    PowerLossState& state = PowerLossNow();
    if(!state.recording)
        return;
    struct stat info
    {
    };
    if(::fstat(descriptor, &info) != 0)
        return;
    const std::string path = PowerLossPathOf(descriptor);
    std::lock_guard<std::mutex> guard(state.lock);
    // Syncing a folder puts its own entries on the disk and not those of its subfolders, hence the
    // search that does not recurse. After a rename from /a/x to /b/x, an fsync of /a sets only
    // fromSynced; the fsync of /b completes the pair.
    if(S_ISDIR(info.st_mode))
    {
        for(const std::string& journal : PowerLossJournalsBelow(path, false))
            state.namesSynced.insert(journal);
        for(PowerLossRename& rename : state.renames)
        {
            rename.fromSynced = rename.fromSynced || powerLossFs::path(rename.from).parent_path() == path;
            rename.toSynced = rename.toSynced || powerLossFs::path(rename.to).parent_path() == path;
        }
    }
    else if(S_ISREG(info.st_mode) && PowerLossIsJournal(path))
        state.lengths[path] = (long long) info.st_size;
}

// After a syncfs that succeeded: the journals and the renames of the file system are on the disk.
void PowerLossFileSystemSynced(int descriptor)
{
    PowerLossState& state = PowerLossNow();
    if(!state.recording)
        return;
    struct stat info, root;
    std::lock_guard<std::mutex> guard(state.lock);
    // A sync of another file system says nothing about the files below root.
    if(::fstat(descriptor, &info) != 0 || ::stat(state.root.c_str(), &root) != 0 || info.st_dev != root.st_dev)
        return;
    for(const std::string& journal : PowerLossJournalsBelow(state.root, true))
    {
        state.namesSynced.insert(journal);
        state.lengths[journal] = PowerLossSizeOf(journal);
    }
    for(PowerLossRename& rename : state.renames)
        rename.fromSynced = rename.toSynced = true;
}

void PowerLossRenamed(int fromFolder, const char* from, int toFolder, const char* to)
{
    PowerLossState& state = PowerLossNow();
    if(!state.recording)
        return;
    PowerLossRename rename{PowerLossAbsolute(fromFolder, from), PowerLossAbsolute(toFolder, to)};
    std::lock_guard<std::mutex> guard(state.lock);
    // Added at the end with both flags false: syncs made before the rename do not count for it,
    // and Cut relies on the list being in the order the renames happened.
    state.renames.push_back(rename);
}

// After a linkat that succeeded: the file's new name, until another of its names goes.
void PowerLossLinked(int toFolder, const char* to)
{
    PowerLossState& state = PowerLossNow();
    if(!state.recording)
        return;
    const std::string path = PowerLossAbsolute(toFolder, to);
    struct stat info
    {
    };
    // lstat looks at the name itself, so a symbolic link is noted by its own inode and not by that
    // of its target.
    if(::lstat(path.c_str(), &info) != 0)
        return;
    std::lock_guard<std::mutex> guard(state.lock);
    state.linked[{info.st_dev, info.st_ino}] = path;
}

// The file a path names before it is unlinked (its device and inode; zeros when none or not recording).
std::pair<dev_t, ino_t> PowerLossFileAt(const char* path)
{
    struct stat info
    {
    };
    // Has to run before the real unlink, since afterwards the path no longer leads to the inode.
    if(!PowerLossNow().recording || ::lstat(path, &info) != 0)
        return {0, 0};
    return {info.st_dev, info.st_ino};
}

// After an unlink of the file that succeeded: a file given a new name by linkat and then unlinked at its old one was
// renamed.
void PowerLossUnlinked(const char* path, std::pair<dev_t, ino_t> file)
{
    PowerLossState& state = PowerLossNow();
    if(!state.recording)
        return;
    // Copied under the lock but called after it is released. The callback may call Cut or
    // SyncedLength, which lock the same mutex and would otherwise wait forever.
    std::function<void(const std::string&)> call;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        call = state.onUnlink;
        const auto link = state.linked.find(file);
        if(link != state.linked.end())
        {
            // Linking /r/old as /r/new and then unlinking /r/old is noted here as a rename from
            // /r/old to /r/new. The entry is erased so that it is turned into a rename only once.
            state.renames.push_back({PowerLossAbsolute(AT_FDCWD, path), link->second});
            state.linked.erase(link);
        }
    }
    if(call)
        call(PowerLossAbsolute(AT_FDCWD, path));
}
} // namespace

namespace Orvane::DatabaseTest
{
void PowerLoss::Record(const std::string& root)
{
    PowerLossState& state = PowerLossNow();
    std::lock_guard<std::mutex> guard(state.lock);
    // Same form as the paths of PowerLossAbsolute, so that journals found below root match the
    // notes.
    state.root = powerLossFs::absolute(root).lexically_normal().string();
    state.namesSynced.clear();
    state.lengths.clear();
    state.renames.clear();
    state.linked.clear();
    // Set last, once the old notes are gone. The unlink callback is not among what is cleared, so
    // it may be set before or after this call.
    state.recording = true;
}

void PowerLoss::OnUnlink(std::function<void(const std::string& path)> call)
{
    PowerLossState& state = PowerLossNow();
    std::lock_guard<std::mutex> guard(state.lock);
    state.onUnlink = std::move(call);
}

// The journal must be given by the same absolute path the notes use. A name that was synced
// without any sync of the data gives 0: the file would be there, but empty.
long long PowerLoss::SyncedLength(const std::string& journal)
{
    PowerLossState& state = PowerLossNow();
    std::lock_guard<std::mutex> guard(state.lock);
    if(state.namesSynced.count(journal) == 0)
        return -1;
    const auto length = state.lengths.find(journal);
    return length == state.lengths.end() ? 0 : length->second;
}

bool PowerLoss::Cut(bool undoRenames)
{
    // The real calls, so that the changes made here do not pass through the wrappers.
    static const auto realUnlink = PowerLossReal<int (*)(const char*)>("unlink");
    static const auto realRename = PowerLossReal<int (*)(const char*, const char*)>("rename");
    PowerLossState& state = PowerLossNow();
    state.recording = false;
    std::lock_guard<std::mutex> guard(state.lock);
    bool ok = true;
    for(const std::string& journal : PowerLossJournalsBelow(state.root, true))
    {
        if(state.namesSynced.count(journal) == 0)
        {
            // The call stands left of "&& ok" so that it is still made after an earlier failure.
            ok = realUnlink(journal.c_str()) == 0 && ok;
            continue;
        }
        const auto synced = state.lengths.find(journal);
        const long long length = synced == state.lengths.end() ? 0 : synced->second;
        // Only shortens: a journal synced at 100 bytes and now 140 long is cut to 100, while one
        // that is now 60 long stays, as truncate would pad it with zeros.
        if(PowerLossSizeOf(journal) > length)
            ok = ::truncate(journal.c_str(), (off_t) length) == 0 && ok;
    }
    // Latest first, so that a chain can be walked back: after a to b and b to c, c becomes b and
    // then b becomes a.
    if(undoRenames)
        for(auto rename = state.renames.rbegin(); rename != state.renames.rend(); ++rename)
        {
            struct stat info
            {
            };
            if(rename->fromSynced && rename->toSynced)
                continue;
            // Undone only while the new name exists and the old one is free, so a file created
            // since under the old name is not overwritten.
            if(::lstat(rename->to.c_str(), &info) == 0 && ::lstat(rename->from.c_str(), &info) != 0)
                ok = realRename(rename->to.c_str(), rename->from.c_str()) == 0 && ok;
        }
    return ok;
}
} // namespace Orvane::DatabaseTest

namespace
{
// The result of a system call; once it succeeded, what is noted of it runs first (errno kept as the call left it).
template <typename Noted>
int PowerLossNoted(int result, const Noted& noted)
{
    if(result == 0)
    {
        // The noting makes system calls of its own, which could change errno although the wrapped
        // call succeeded.
        const int saved = errno;
        noted();
        errno = saved;
    }
    return result;
}
} // namespace

// The system's calls, wrapped for every test of this program: each does what the system does, and is watched only
// while a PowerLoss records.
extern "C"
{
    // C linkage gives the wrappers the plain names under which the dynamic linker binds calls.
    // Each looks up the real function once, at its first call.
    int fdatasync(int descriptor)
    {
        static const auto real = PowerLossReal<int (*)(int)>("fdatasync");
        return PowerLossNoted(real(descriptor), [&] { PowerLossSynced(descriptor); });
    }
    int fsync(int descriptor)
    {
        static const auto real = PowerLossReal<int (*)(int)>("fsync");
        return PowerLossNoted(real(descriptor), [&] { PowerLossSynced(descriptor); });
    }
    int syncfs(int descriptor)
    {
        static const auto real = PowerLossReal<int (*)(int)>("syncfs");
        return PowerLossNoted(real(descriptor), [&] { PowerLossFileSystemSynced(descriptor); });
    }
    int rename(const char* from, const char* to)
    {
        static const auto real = PowerLossReal<int (*)(const char*, const char*)>("rename");
        return PowerLossNoted(real(from, to), [&] { PowerLossRenamed(AT_FDCWD, from, AT_FDCWD, to); });
    }
    int renameat(int fromFolder, const char* from, int toFolder, const char* to)
    {
        static const auto real = PowerLossReal<int (*)(int, const char*, int, const char*)>("renameat");
        return PowerLossNoted(real(fromFolder, from, toFolder, to),
                              [&] { PowerLossRenamed(fromFolder, from, toFolder, to); });
    }
    int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
    {
        static const auto real = PowerLossReal<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
        return PowerLossNoted(real(fromFolder, from, toFolder, to, flags),
                              [&] { PowerLossRenamed(fromFolder, from, toFolder, to); });
    }
    int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags)
    {
        static const auto real = PowerLossReal<int (*)(int, const char*, int, const char*, int)>("linkat");
        return PowerLossNoted(real(fromFolder, from, toFolder, to, flags), [&] { PowerLossLinked(toFolder, to); });
    }
    int unlinkat(int folder, const char* name, int flags)
    {
        static const auto real = PowerLossReal<int (*)(int, const char*, int)>("unlinkat");
        // Resolved before the call, and only while recording; otherwise the bare name will do,
        // because PowerLossFileAt then returns zeros without looking at it.
        const std::string path = PowerLossNow().recording ? PowerLossAbsolute(folder, name) : std::string(name);
        const auto file = PowerLossFileAt(path.c_str());
        return PowerLossNoted(real(folder, name, flags), [&] { PowerLossUnlinked(path.c_str(), file); });
    }
    int unlink(const char* path)
    {
        static const auto real = PowerLossReal<int (*)(const char*)>("unlink");
        const auto file = PowerLossFileAt(path);
        return PowerLossNoted(real(path), [&] { PowerLossUnlinked(path, file); });
    }
}
