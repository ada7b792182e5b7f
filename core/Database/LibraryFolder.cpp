#include "Database/LibraryFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace Orvane
{
namespace
{
// Opens the folder name in folder, never a link; O_PATH, so that a folder that may be searched but not listed is
// reached as the system lets it be, unless listing (for a listing or a sync).
int folderOpenStep(int folder, const char* name, bool listing = false)
{
    int descriptor;
    do
        descriptor = ::openat(folder, name, (listing ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while(descriptor < 0 && errno == EINTR);
    return descriptor;
}

// Opens the folder at the relative path beneath folder in one call, no link followed at any component and nothing
// outside reached: the step-by-step walk in one resolution. -1 with errno when the system refuses it (or has no such
// call); the walk then says why.
int folderOpenBeneath(int folder, const std::string& relative, bool listing = false)
{
    open_how how{};
    how.flags = (listing ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long descriptor;
    do
        descriptor = ::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof(how));
    while(descriptor < 0 && errno == EINTR);
    return (int) descriptor;
}

// Says why the folder name in folder (at path) could not be opened, after error: a link (ELOOP) or no folder
// (ENOTDIR), with what stands there, or the system's reason. The error, ELOOP for any link.
int folderRefusal(int folder, const char* name, const std::string& path, int error, std::string& problem)
{
    struct stat status
    {
    };
    const bool link = ::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
    if(link || error == ELOOP || error == ENOTDIR)
        problem = "the library's folder '" + path + "' is " + LibraryFolder::KindAt(folder, name) +
                  (link ? ", which the library does not follow" : ", not a folder");
    else
        problem = "the library's folder '" + path + "' cannot be opened: " + std::strerror(error);
    return link ? ELOOP : error;
}

// The components of a relative path, split at '/'; false for "." or "..", which no library path holds.
bool folderComponents(const std::string& relative, std::vector<std::string>& components)
{
    components.clear();
    size_t start = 0;
    while(start <= relative.size())
    {
        size_t end = relative.find('/', start);
        if(end == std::string::npos)
            end = relative.size();
        const std::string part = relative.substr(start, end - start);
        if(part == "." || part == "..")
            return false;
        if(!part.empty())
            components.push_back(part);
        start = end + 1;
    }
    return true;
}
} // namespace

LibraryFolder::~LibraryFolder()
{
    Close();
}

bool LibraryFolder::Open(const std::string& root, std::string& problem)
{
    Close();
    int descriptor;
    do
        descriptor = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    while(descriptor < 0 && errno == EINTR);
    if(descriptor < 0)
    {
        problem = "the library's folder '" + root + "' cannot be opened: " + std::strerror(errno);
        return false;
    }
    mRoot = descriptor;
    mRootPath = root;
    if(mRootPath.empty() || mRootPath.back() != '/')
        mRootPath += '/';
    return true;
}

bool LibraryFolder::OpenInside(const std::string& parent, const std::string& name, std::string& problem)
{
    Close();
    std::string parentPath = parent;
    if(parentPath.empty() || parentPath.back() != '/')
        parentPath += '/';
    int outer;
    do
        outer = ::open(parentPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    while(outer < 0 && errno == EINTR);
    if(outer < 0)
    {
        problem = "the library's folder '" + parentPath + "' cannot be opened: " + std::strerror(errno);
        return false;
    }
    // mkdirat makes nothing through a link at name (EEXIST): the opening below then refuses it.
    if(::mkdirat(outer, name.c_str(), 0777) != 0 && errno != EEXIST)
    {
        const int error = errno;
        problem = "the library's folder '" + parentPath + name + "' cannot be made: " + std::strerror(error);
        ::close(outer);
        errno = error;
        return false;
    }
    const int descriptor = folderOpenStep(outer, name.c_str());
    if(descriptor < 0)
    {
        const int error = folderRefusal(outer, name.c_str(), parentPath + name, errno, problem);
        ::close(outer);
        errno = error;
        return false;
    }
    ::close(outer);
    mRoot = descriptor;
    mRootPath = parentPath + name + "/";
    return true;
}

void LibraryFolder::Close()
{
    if(mRoot >= 0)
        ::close(mRoot);
    mRoot = -1;
    mRootPath.clear();
}

LibraryFolder::Place::~Place()
{
    if(mFolder >= 0)
        ::close(mFolder);
}

LibraryFolder::Place::Place(Place&& other) noexcept : mFolder(other.mFolder), mName(std::move(other.mName))
{
    other.mFolder = -1;
}

LibraryFolder::Place& LibraryFolder::Place::operator=(Place&& other) noexcept
{
    if(this != &other)
    {
        if(mFolder >= 0)
            ::close(mFolder);
        mFolder = other.mFolder;
        mName = std::move(other.mName);
        other.mFolder = -1;
    }
    return *this;
}

std::string LibraryFolder::KindAt(int folder, const char* name)
{
    struct stat status
    {
    };
    if(::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return std::strerror(errno);
    if(S_ISLNK(status.st_mode))
    {
        char target[4096];
        const ssize_t length = ::readlinkat(folder, name, target, sizeof(target) - 1);
        return "a symbolic link" + (length > 0 ? " to '" + std::string(target, (size_t) length) + "'" : std::string());
    }
    if(S_ISDIR(status.st_mode))
        return "a folder";
    if(S_ISREG(status.st_mode))
        return "a file";
    if(S_ISFIFO(status.st_mode))
        return "a FIFO";
    if(S_ISSOCK(status.st_mode))
        return "a socket";
    return "a device";
}

bool LibraryFolder::Contains(const std::string& path) const
{
    std::vector<std::string> components;
    return IsOpen() && path.size() > mRootPath.size() && path.compare(0, mRootPath.size(), mRootPath) == 0 &&
           folderComponents(path.substr(mRootPath.size()), components) && !components.empty();
}

std::string LibraryFolder::RelativePath(const std::string& path) const
{
    return Contains(path) ? path.substr(mRootPath.size()) : std::string();
}

bool LibraryFolder::Find(const std::string& path, Place& place, std::string& problem, bool makeFolders) const
{
    return FindPlace(path, place, &problem, makeFolders);
}

bool LibraryFolder::FindPlace(const std::string& path, Place& place, std::string* said, bool makeFolders) const
{
    std::string dropped;
    std::string& problem = said != nullptr ? *said : dropped;
    problem.clear();
    std::vector<std::string> components;
    if(!Contains(path) || !folderComponents(path.substr(mRootPath.size()), components))
    {
        problem = "'" + path + "' is not inside the library's folder '" + mRootPath + "'";
        errno = IsOpen() ? EXDEV : EBADF;
        return false;
    }
    // The folder of the path in one resolution; anything it refuses is walked step by step, which makes what is
    // missing and says what stands in the way.
    if(components.size() > 1)
    {
        std::string folderPath = components[0];
        for(size_t k = 1; k + 1 < components.size(); ++k)
            folderPath += "/" + components[k];
        const int found = folderOpenBeneath(mRoot, folderPath);
        if(found >= 0)
        {
            if(place.mFolder >= 0)
                ::close(place.mFolder);
            place.mFolder = found;
            place.mName = components.back();
            return true;
        }
        // A folder on the way is missing (a link or a file there refuses otherwise): that is all a caller without
        // a problem to say needs to know.
        if(said == nullptr && !makeFolders && errno == ENOENT)
            return false;
    }
    int folder = ::fcntl(mRoot, F_DUPFD_CLOEXEC, 0);
    if(folder < 0)
    {
        problem = std::string("the library's folder cannot be reached: ") + std::strerror(errno);
        return false;
    }
    std::string reached = mRootPath;
    for(size_t k = 0; k + 1 < components.size(); ++k)
    {
        const char* name = components[k].c_str();
        int next = folderOpenStep(folder, name);
        if(next < 0 && errno == ENOENT && makeFolders)
        {
            if(::mkdirat(folder, name, 0777) == 0 || errno == EEXIST)
                next = folderOpenStep(folder, name);
        }
        reached += components[k];
        if(next < 0)
        {
            const int error = folderRefusal(folder, name, reached, errno, problem);
            ::close(folder);
            errno = error;
            return false;
        }
        ::close(folder);
        folder = next;
        reached += '/';
    }
    if(place.mFolder >= 0)
        ::close(place.mFolder);
    place.mFolder = folder;
    place.mName = components.back();
    return true;
}

bool LibraryFolder::Find(const std::string& path, Place& place, bool makeFolders) const
{
    return FindPlace(path, place, nullptr, makeFolders);
}

int LibraryFolder::OpenFile(const std::string& path, int flags, mode_t mode) const
{
    Place place;
    if(!Find(path, place))
        return -1;
    int descriptor;
    do
        descriptor = ::openat(place.Folder(), place.Name(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    while(descriptor < 0 && errno == EINTR);
    return descriptor;
}

int LibraryFolder::OpenFolder(const std::string& path) const
{
    if(path + "/" == mRootPath || path == mRootPath)
        return folderOpenStep(mRoot, ".", true);
    // The folder itself in one resolution; what that refuses is found as Find finds it, which sets errno as it says.
    std::vector<std::string> components;
    if(Contains(path) && folderComponents(path.substr(mRootPath.size()), components) && !components.empty())
    {
        std::string relative = components[0];
        for(size_t k = 1; k < components.size(); ++k)
            relative += "/" + components[k];
        const int opened = folderOpenBeneath(mRoot, relative, true);
        if(opened >= 0)
            return opened;
    }
    Place place;
    if(!Find(path, place))
        return -1;
    return folderOpenStep(place.Folder(), place.Name(), true);
}

bool LibraryFolder::Status(const std::string& path, struct stat& status) const
{
    Place place;
    return Find(path, place) && ::fstatat(place.Folder(), place.Name(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

bool LibraryFolder::NamesFile(const std::string& path, const struct stat& file) const
{
    // One look with the system's resolution first: where no component is a link it meets what the walk meets, and
    // where one is the walk refuses. So a path it finds nothing at, or another file at, names no file of the status
    // beneath the root either; only a match is confirmed by the walk.
    struct stat seen
    {
    };
    if(!Contains(path) || ::fstatat(mRoot, path.c_str() + mRootPath.size(), &seen, AT_SYMLINK_NOFOLLOW) != 0 ||
       seen.st_dev != file.st_dev || seen.st_ino != file.st_ino)
        return false;
    return Status(path, seen) && seen.st_dev == file.st_dev && seen.st_ino == file.st_ino;
}

bool LibraryFolder::Unlink(const std::string& path) const
{
    Place place;
    return Find(path, place) && ::unlinkat(place.Folder(), place.Name(), 0) == 0;
}

bool LibraryFolder::Rename(const std::string& from, const std::string& to, bool replace) const
{
    Place source, target;
    if(!Find(from, source) || !Find(to, target))
        return false;
    if(replace)
        return ::renameat(source.Folder(), source.Name(), target.Folder(), target.Name()) == 0;
    return ::renameat2(source.Folder(), source.Name(), target.Folder(), target.Name(), RENAME_NOREPLACE) == 0;
}

bool LibraryFolder::MakeFolders(const std::string& path, std::string& problem) const
{
    Place place;
    if(!Find(path, place, problem, true))
        return false;
    if(::mkdirat(place.Folder(), place.Name(), 0777) != 0 && errno != EEXIST)
    {
        problem = "the library's folder '" + path + "' cannot be made: " + std::strerror(errno);
        return false;
    }
    const int made = folderOpenStep(place.Folder(), place.Name());
    if(made < 0)
    {
        std::string folder = path;
        while(folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        errno = folderRefusal(place.Folder(), place.Name(), folder, errno, problem);
        return false;
    }
    ::close(made);
    return true;
}

bool LibraryFolder::List(const std::string& path, std::vector<std::string>& names,
                         std::vector<unsigned char>* types) const
{
    names.clear();
    if(types != nullptr)
        types->clear();
    const int folder = OpenFolder(path);
    if(folder < 0)
        return false;
    // Read by the system call itself: the folder is listed once, with nothing the C library's stream adds.
    alignas(dirent64) char buffer[32768];
    int error = 0;
    for(;;)
    {
        const ssize_t read = ::getdents64(folder, buffer, sizeof(buffer));
        if(read < 0 && errno == EINTR)
            continue;
        if(read <= 0)
        {
            error = read < 0 ? errno : 0;
            break;
        }
        for(ssize_t offset = 0; offset < read;)
        {
            const dirent64* entry = reinterpret_cast<const dirent64*>(buffer + offset);
            offset += entry->d_reclen;
            const std::string name = entry->d_name;
            if(name == "." || name == "..")
                continue;
            names.push_back(name);
            if(types != nullptr)
                types->push_back(entry->d_type);
        }
    }
    ::close(folder);
    errno = error;
    return error == 0;
}

std::string LibraryFolder::Refusal(const std::string& path, int error) const
{
    Place place;
    std::string problem;
    if(Find(path, place, problem) || problem.empty())
        problem = std::strerror(error);
    return problem;
}

bool LibraryFolder::OpenFolderOf(const std::string& path, std::string& problem)
{
    const std::string parent = std::filesystem::path(path).parent_path().string();
    return Open(parent.empty() ? std::string(".") : parent, problem);
}

std::string LibraryFolder::FolderProblem(const std::string& path, int error) const
{
    std::string folder = path;
    while(folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // A name below it is walked to, never opened: the walk meets every folder of the path.
    Place place;
    std::string problem;
    if(Find(folder + "/.listed", place, problem) || problem.empty())
        problem = "the library's folder '" + folder + "' cannot be listed: " + std::strerror(error);
    return problem;
}

std::vector<std::string> LibraryFolder::FilesBelow(const std::string& path) const
{
    std::vector<std::string> files;
    std::vector<std::string> folders{path.empty() || path.back() != '/' ? path : path.substr(0, path.size() - 1)};
    while(!folders.empty())
    {
        const std::string folder = folders.back();
        folders.pop_back();
        std::vector<std::string> names;
        std::vector<unsigned char> types;
        if(!List(folder, names, &types))
            continue;
        for(size_t k = 0; k < names.size(); ++k)
        {
            const std::string entry = folder + "/" + names[k];
            struct stat status
            {
            };
            const bool isFolder =
                types[k] == DT_DIR || (types[k] == DT_UNKNOWN && Status(entry, status) && S_ISDIR(status.st_mode));
            (isFolder ? folders : files).push_back(entry);
        }
    }
    return files;
}
} // namespace Orvane
