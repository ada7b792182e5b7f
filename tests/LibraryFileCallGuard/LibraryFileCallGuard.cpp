// Preloaded into a test process (LD_PRELOAD), records every file call made by path (not relative to a folder's
// descriptor) whose path lies beneath the sound library's root named by LIBRARY_GUARD_ROOT, while recording is on
// (LibraryFileCallGuardRecord). Each such call is one line of LIBRARY_GUARD_LOG: the call and its path. Calls on the
// database file, its companions (-wal, -shm, -journal) and the folder that holds them pass: SQLite opens them by
// path, and the library's opening check stands for every such opening.
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Starts off, so nothing is logged until the test switches recording on.
std::atomic<bool> recording{false};
// Per thread, so that one thread busy in the guard does not hide calls made by another.
thread_local bool inside = false; // a call the guard makes itself

template <typename F>
F realFunction(const char* name)
{
    // RTLD_NEXT searches the libraries loaded after this one. A plain lookup of the name could
    // find the wrapper here again and recurse without end.
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

struct GuardRoots
{
    // Both spellings are kept because a caller may reach the library through a symbolic link or by
    // its real path.
    std::string named, resolved; // each ending in '/'; empty when not given
};

const GuardRoots& guardRoots()
{
    // The environment is read once, by the first call that gets this far; later changes to the
    // variable have no effect.
    static const GuardRoots roots = []
    {
        GuardRoots made;
        if(const char* root = std::getenv("LIBRARY_GUARD_ROOT"))
        {
            made.named = root;
            // With a null buffer realpath allocates the result, hence the free. If the root cannot
            // be resolved at this moment, resolved stays empty and just the spelling from the
            // environment is matched.
            if(char* real = ::realpath(root, nullptr))
            {
                made.resolved = real;
                std::free(real);
            }
        }
        // The closing slash makes the prefix test stop at a folder boundary: with root
        // "/data/lib/", the path "/data/library/a" does not match.
        for(std::string* text : {&made.named, &made.resolved})
            if(!text->empty() && text->back() != '/')
                *text += '/';
        return made;
    }();
    return roots;
}

// Compares plain text, without resolving links or dots in the path. The path must be longer than
// the root, so for "/data/lib/" the file "/data/lib/a.wav" is beneath it, while "/data/lib/"
// itself is not. An empty root matches nothing.
bool beneath(const std::string& path, const std::string& root)
{
    return !root.empty() && path.size() > root.size() && path.compare(0, root.size(), root) == 0;
}

// A call on the database file, a companion of it, or the library's folder that holds them.
bool databaseCall(const std::string& path, const GuardRoots& roots)
{
    // The folder itself passes with or without a closing slash. An empty root is skipped, since it
    // would otherwise exempt a bare "Internal".
    for(const std::string* root : {&roots.named, &roots.resolved})
        if(!root->empty() && (path == *root + "Internal" || path == *root + "Internal/"))
            return true;
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    // A prefix test on the name covers the companions: "SoundDatabase.db-wal" passes as
    // "SoundDatabase.db" does. The folder must match exactly, so the same name in a subfolder of
    // Internal is still recorded, as is another file directly in Internal.
    return name.rfind("SoundDatabase.db", 0) == 0 &&
           (folder == roots.named + "Internal/" || folder == roots.resolved + "Internal/");
}

// Runs before the real call in each wrapper, so attempts that then fail are logged too, and the
// errno of a failed call is the one the real function set.
void note(const char* call, int folder, const char* path)
{
    // The cheap tests come first, as this runs for each wrapped call of the process. The test of
    // inside ends the recursion when the guard's own open or realpath lands in the wrappers here.
    if(!recording.load() || inside || path == nullptr)
        return;
    // An absolute path makes the system ignore the descriptor, so openat(7, "/data/lib/a") goes on
    // while openat(7, "a") returns. An empty path with a descriptor returns here as well.
    if(folder != AT_FDCWD && path[0] != '/')
        return; // relative to a descriptor
    // Must be set before guardRoots is called: its realpath enters the wrapper, and without the
    // flag would come back into the initialisation of the same static. It also keeps the open of
    // the log from locking the mutex below a second time.
    inside = true;
    std::string absolute = path;
    if(path[0] != '/')
    {
        // The roots are compared as text, so a relative path needs the current folder in front:
        // "a.wav" in "/data/lib" becomes "/data/lib/a.wav". If the folder cannot be read, the path
        // stays as given.
        char current[4096];
        if(::getcwd(current, sizeof(current)) != nullptr)
            absolute = std::string(current) + "/" + path;
    }
    const GuardRoots& roots = guardRoots();
    if((beneath(absolute, roots.named) || beneath(absolute, roots.resolved)) && !databaseCall(absolute, roots))
    {
        // Lets one thread at a time write its line; paths that are not recorded never take the
        // lock.
        static std::mutex mutex;
        std::lock_guard<std::mutex> lock(mutex);
        if(const char* log = std::getenv("LIBRARY_GUARD_LOG"))
        {
            // Opened anew for each line, so no descriptor stays open in the tested process.
            // O_APPEND puts each write at the end of the file, also when several processes share
            // the log, and O_CLOEXEC keeps the descriptor out of programs started meanwhile.
            const int descriptor = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
            if(descriptor >= 0)
            {
                // The line is built whole and handed over in a single write, for example "open
                // /data/lib/a.wav". A failed write is reported on standard error, and the wrapped
                // call still goes ahead.
                const std::string line = std::string(call) + " " + absolute + "\n";
                if(::write(descriptor, line.data(), line.size()) < 0)
                    ::perror("library file call guard");
                ::close(descriptor);
            }
        }
    }
    inside = false;
}

} // namespace

extern "C"
{
    /** Turns the recording on or off; called by the test through dlsym. */
    void LibraryFileCallGuardRecord(int on)
    {
        // Takes effect for calls that reach the check in note afterwards; one already past it
        // still writes its line.
        recording = on != 0;
    }

    int open(const char* path, int flags, ...)
    {
        mode_t mode = 0;
        if((flags & (O_CREAT | O_TMPFILE)) != 0)
        {
            va_list arguments;
            va_start(arguments, flags);
            mode = va_arg(arguments, mode_t);
            va_end(arguments);
        }
        note("open", AT_FDCWD, path);
        // Looked up on the first call and kept; the initialisation of a local static is
        // thread-safe.
        static const auto real = realFunction<int (*)(const char*, int, ...)>("open");
        // The mode is passed on in each case, since the real function ignores it unless the flags
        // ask for a file to be created.
        return real(path, flags, mode);
    }

    int open64(const char* path, int flags, ...)
    {
        mode_t mode = 0;
        if((flags & (O_CREAT | O_TMPFILE)) != 0)
        {
            va_list arguments;
            va_start(arguments, flags);
            mode = va_arg(arguments, mode_t);
            va_end(arguments);
        }
        // Programs built for large files call the 64-bit names, which are symbols of their own and
        // need their own wrappers. The log shows the name that was called.
        note("open64", AT_FDCWD, path);
        static const auto real = realFunction<int (*)(const char*, int, ...)>("open64");
        return real(path, flags, mode);
    }

    int openat(int folder, const char* path, int flags, ...)
    {
        mode_t mode = 0;
        if((flags & (O_CREAT | O_TMPFILE)) != 0)
        {
            va_list arguments;
            va_start(arguments, flags);
            mode = va_arg(arguments, mode_t);
            va_end(arguments);
        }
        // The folder goes along so that note can tell a path relative to the current folder from
        // one relative to a descriptor.
        note("openat", folder, path);
        static const auto real = realFunction<int (*)(int, const char*, int, ...)>("openat");
        return real(folder, path, flags, mode);
    }

    int openat64(int folder, const char* path, int flags, ...)
    {
        mode_t mode = 0;
        if((flags & (O_CREAT | O_TMPFILE)) != 0)
        {
            va_list arguments;
            va_start(arguments, flags);
            mode = va_arg(arguments, mode_t);
            va_end(arguments);
        }
        note("openat64", folder, path);
        static const auto real = realFunction<int (*)(int, const char*, int, ...)>("openat64");
        return real(folder, path, flags, mode);
    }

    FILE* fopen(const char* path, const char* mode)
    {
        note("fopen", AT_FDCWD, path);
        static const auto real = realFunction<FILE* (*) (const char*, const char*)>("fopen");
        return real(path, mode);
    }

    FILE* fopen64(const char* path, const char* mode)
    {
        note("fopen64", AT_FDCWD, path);
        static const auto real = realFunction<FILE* (*) (const char*, const char*)>("fopen64");
        return real(path, mode);
    }

// Defines a wrapper for a call without a folder descriptor. The parameter list must name its path
// "path", because the body uses that name, and must match the C library's signature, because the
// type of the real function is built from it. The arguments come with their own parentheses.
#define GUARD_PATH_CALL(returns, name, parameters, arguments)                                                          \
    returns name parameters                                                                                            \
    {                                                                                                                  \
        note(#name, AT_FDCWD, path);                                                                                   \
        static const auto real = realFunction<returns(*) parameters>(#name);                                           \
        return real arguments;                                                                                         \
    }
// The same for calls that take a folder descriptor, whose parameter must be named "folder".
#define GUARD_AT_CALL(returns, name, parameters, arguments)                                                            \
    returns name parameters                                                                                            \
    {                                                                                                                  \
        note(#name, folder, path);                                                                                     \
        static const auto real = realFunction<returns(*) parameters>(#name);                                           \
        return real arguments;                                                                                         \
    }

    GUARD_PATH_CALL(int, stat, (const char* path, struct stat* status), (path, status))
    GUARD_PATH_CALL(int, stat64, (const char* path, struct stat64* status), (path, status))
    GUARD_PATH_CALL(int, lstat, (const char* path, struct stat* status), (path, status))
    GUARD_PATH_CALL(int, lstat64, (const char* path, struct stat64* status), (path, status))
    GUARD_AT_CALL(int, fstatat, (int folder, const char* path, struct stat* status, int flags),
                  (folder, path, status, flags))
    GUARD_AT_CALL(int, fstatat64, (int folder, const char* path, struct stat64* status, int flags),
                  (folder, path, status, flags))
    GUARD_AT_CALL(int, statx, (int folder, const char* path, int flags, unsigned mask, struct statx* status),
                  (folder, path, flags, mask, status))
    GUARD_PATH_CALL(int, access, (const char* path, int mode), (path, mode))
    GUARD_PATH_CALL(int, euidaccess, (const char* path, int mode), (path, mode))
    GUARD_AT_CALL(int, faccessat, (int folder, const char* path, int mode, int flags), (folder, path, mode, flags))
    GUARD_PATH_CALL(int, unlink, (const char* path), (path))
    GUARD_AT_CALL(int, unlinkat, (int folder, const char* path, int flags), (folder, path, flags))
    GUARD_PATH_CALL(int, rmdir, (const char* path), (path))
    GUARD_PATH_CALL(int, mkdir, (const char* path, mode_t mode), (path, mode))
    GUARD_AT_CALL(int, mkdirat, (int folder, const char* path, mode_t mode), (folder, path, mode))
    GUARD_PATH_CALL(ssize_t, readlink, (const char* path, char* buffer, size_t size), (path, buffer, size))
    GUARD_AT_CALL(ssize_t, readlinkat, (int folder, const char* path, char* buffer, size_t size),
                  (folder, path, buffer, size))
    GUARD_PATH_CALL(char*, realpath, (const char* path, char* resolved), (path, resolved))
    GUARD_PATH_CALL(DIR*, opendir, (const char* path), (path))
    GUARD_PATH_CALL(int, chmod, (const char* path, mode_t mode), (path, mode))
    GUARD_PATH_CALL(int, truncate, (const char* path, off_t length), (path, length))
    GUARD_PATH_CALL(int, creat, (const char* path, mode_t mode), (path, mode))
    GUARD_AT_CALL(int, utimensat, (int folder, const char* path, const struct timespec times[2], int flags),
                  (folder, path, times, flags))

    int rename(const char* from, const char* to)
    {
        // Both ends are noted, each judged by itself: a move within the library gives two lines,
        // and a move into it from elsewhere gives one.
        note("rename", AT_FDCWD, from);
        note("rename", AT_FDCWD, to);
        static const auto real = realFunction<int (*)(const char*, const char*)>("rename");
        return real(from, to);
    }

    int renameat(int fromFolder, const char* from, int toFolder, const char* to)
    {
        // Each path is paired with its own folder; swapping them would judge a relative path by
        // the wrong descriptor.
        note("renameat", fromFolder, from);
        note("renameat", toFolder, to);
        static const auto real = realFunction<int (*)(int, const char*, int, const char*)>("renameat");
        return real(fromFolder, from, toFolder, to);
    }

    int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
    {
        note("renameat2", fromFolder, from);
        note("renameat2", toFolder, to);
        static const auto real = realFunction<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
        return real(fromFolder, from, toFolder, to, flags);
    }

    int link(const char* from, const char* to)
    {
        note("link", AT_FDCWD, from);
        note("link", AT_FDCWD, to);
        static const auto real = realFunction<int (*)(const char*, const char*)>("link");
        return real(from, to);
    }

    int symlink(const char* target, const char* path)
    {
        // Just the new link is noted: the target is text stored in the link, and creating the link
        // does not open it.
        note("symlink", AT_FDCWD, path);
        static const auto real = realFunction<int (*)(const char*, const char*)>("symlink");
        return real(target, path);
    }
}
