#pragma once
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace Orvane
{
/** The sound library's own folder (the file system's internal root, which holds the database, the library folder
    with its journals and sounds, and the collections), held open, and the one resolution of the library's paths
    beneath it. Every file operation of the library on its own files (set-up, journals, imports, placements,
    removals, reads, renames, exports, rebuild) finds its file here: the path is walked from the descriptor of the
    folder one component at a time, each opened with O_NOFOLLOW | O_DIRECTORY, and the file is then opened, made,
    renamed, linked or removed by the *at call on the folder found. So no symbolic link at any component, no ".."
    and no path outside leads a read or a write out of the library: a folder of the library that is a link or no
    folder is refused, with its path and what stands there, and nothing is read, made, replaced or removed through
    it; the library's files elsewhere go on.

    The root itself is opened as the user named it (a root behind a link is the user's choice), once, at set-up.
    Any thread: Open and Close on the thread that sets the library up, before and after every other call; the
    other calls only read the descriptor. Each call sets errno as the system call that failed set it (ELOOP for a
    link on the way, ENOTDIR for a file in a folder's place, EXDEV for a path outside the root). */
class LibraryFolder
{
public:
    LibraryFolder() = default;
    ~LibraryFolder();
    LibraryFolder(const LibraryFolder&) = delete;
    LibraryFolder& operator=(const LibraryFolder&) = delete;

    /** Opens the folder at root; false, with the cause in problem, when it is no folder that can be opened. */
    bool Open(const std::string& root, std::string& problem);
    /** Opens, as the root, the folder name inside the folder at parent: parent as the user named it (a link there
        followed), name made when missing and opened without following a link. False, with the cause in problem
        (the path and what stands there for a link or anything not a folder at name). */
    bool OpenInside(const std::string& parent, const std::string& name, std::string& problem);
    void Close();
    bool IsOpen() const { return mRoot >= 0; }
    /** The root's path as opened, ending in '/'; the paths the other calls take begin with it. */
    const std::string& RootPath() const { return mRootPath; }

    /** A folder beneath the root, held open, and the name of a path's last component in it. */
    class Place
    {
    public:
        Place() = default;
        ~Place();
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        Place(Place&& other) noexcept;
        Place& operator=(Place&& other) noexcept;
        int Folder() const { return mFolder; }
        const char* Name() const { return mName.c_str(); }

    private:
        friend class LibraryFolder;
        int mFolder = -1;
        std::string mName;
    };

    /** Finds the folder of path (a file or folder beneath the root) without following a link at any component;
        with makeFolders the missing folders on the way are made (never through a link). False, with errno set and
        problem naming the path that refuses and what stands there ("the library's folder '…' is a symbolic link,
        which the library does not follow"), when a folder on the way is missing (ENOENT), a link (ELOOP) or no
        folder (ENOTDIR), or the path is not beneath the root (EXDEV). */
    bool Find(const std::string& path, Place& place, std::string& problem, bool makeFolders = false) const;
    /** The same with the problem dropped: for calls whose caller says the cause by errno. */
    bool Find(const std::string& path, Place& place, bool makeFolders = false) const;

    /** Opens the file at path with the flags (O_NOFOLLOW and O_CLOEXEC added; mode for O_CREAT); -1 with errno. */
    int OpenFile(const std::string& path, int flags, mode_t mode = 0) const;
    /** Opens the folder at path for listing or syncing (a link or a file there refused); -1 with errno. */
    int OpenFolder(const std::string& path) const;
    /** The status of what stands at path itself (a link not followed); false with errno. */
    bool Status(const std::string& path, struct stat& status) const;
    /** Whether path (beneath the root, no link followed at any component) names the file of the status, by its
        device and inode. */
    bool NamesFile(const std::string& path, const struct stat& file) const;
    /** Removes the file at path (never a folder); false with errno (ENOENT: nothing was there). */
    bool Unlink(const std::string& path) const;
    /** Renames from to to, both beneath the root; without replace never over a file at to (EEXIST). */
    bool Rename(const std::string& from, const std::string& to, bool replace = true) const;
    /** Makes the folder at path with its missing parents; false with the cause in problem. */
    bool MakeFolders(const std::string& path, std::string& problem) const;
    /** The names in the folder at path (not "." and ".."), with each one's type (DT_*) in types when given; false
        with errno when the folder cannot be listed. */
    bool List(const std::string& path, std::vector<std::string>& names,
              std::vector<unsigned char>* types = nullptr) const;

    /** The paths of the files (anything but a folder) below the folder at path, at any depth; a link is listed as
        the file it is, never followed. Folders that cannot be listed are skipped. */
    std::vector<std::string> FilesBelow(const std::string& path) const;

    /** Whether path lies beneath the root, by its text (no component "." or ".."). */
    bool Contains(const std::string& path) const;
    /** path with the root's text taken off the front; empty when it is not beneath the root. */
    std::string RelativePath(const std::string& path) const;

    /** Why path cannot be reached, after a call on it failed with error: the folder on the way that is a link or no
        folder, with what stands there, else the system's reason. */
    std::string Refusal(const std::string& path, int error) const;
    /** Opens, as the root, the folder that holds path, as the path names it (for a tool that names a file by its
        path); false with the cause in problem. */
    bool OpenFolderOf(const std::string& path, std::string& problem);

    /** Why the folder at path cannot be listed or reached, after a call on it failed with error: the folder on the
        way (itself included) that is a link or no folder, with what stands there ("the library's folder '…' is a
        symbolic link to '…', which the library does not follow"), else the system's reason with the path. */
    std::string FolderProblem(const std::string& path, int error) const;

    /** What stands at path, as a refusal says it ("a symbolic link to '…'", "a file", "a FIFO"). */
    static std::string KindAt(int folder, const char* name);

private:
    // Find; problem, when null, is not made (nor anything walked only to make it).
    bool FindPlace(const std::string& path, Place& place, std::string* problem, bool makeFolders) const;

    int mRoot = -1;
    std::string mRootPath;
};
} // namespace Orvane
