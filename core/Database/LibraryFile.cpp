#include "Database/LibraryFile.h"

#include "Database/LibraryFolder.h"
#include "Database/SoundLibrary.h"
#include "File/BinaryFileRead.h"
#include "File/FileUtil.h"
#include "Storage/FileInfo.pb.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane
{
namespace
{
// What stands at a path that opened (or, for a socket, did not) but is no regular file.
std::string libraryFileKindOf(mode_t mode)
{
    static const std::pair<mode_t, const char*> kinds[] = {{S_IFDIR, "a folder"},
                                                           {S_IFIFO, "a FIFO"},
                                                           {S_IFCHR, "a character device"},
                                                           {S_IFBLK, "a block device"},
                                                           {S_IFSOCK, "a socket"}};
    if(S_ISLNK(mode))
        return "it is a symbolic link, which the library does not follow";
    for(const auto& [type, name] : kinds)
        if((mode & S_IFMT) == type)
            return std::string("it is ") + name + ", not a regular file";
    return "it is not a regular file";
}

// Reads the little-endian 32-bit length at offset through a window of the file, so that many small items cost
// few reads. The first window is small (a header and the first item's length come in one read of a page, not of a
// whole window) and each later one twice the last, up to WindowBytes. False when the file ends before the four
// bytes. Over a file read whole (whole), reads nothing.
class LibraryFileLengths
{
public:
    explicit LibraryFileLengths(int descriptor) : mDescriptor(descriptor) {}
    explicit LibraryFileLengths(std::string_view whole) : mWhole(whole), mInMemory(true) {}

    // The size bytes at offset; false when fewer are there.
    bool ReadBytesAt(uint64_t offset, std::string& bytes, size_t size)
    {
        if(!mInMemory)
        {
            if(!InWindow(offset, size) && (size > mNextBytes || !Fill(offset)) && !InWindow(offset, size))
            {
                bytes.resize(size);
                return FileUtil::ReadAllAt(mDescriptor, bytes.data(), size, offset);
            }
            bytes.assign(mWindow.get() + (offset - mStart), size);
            return true;
        }
        if(offset > mWhole.size() || size > mWhole.size() - offset)
            return false;
        bytes.assign(mWhole.substr(offset, size));
        return true;
    }

    // The size bytes at offset when the bytes read already hold them (or the file is in memory); false otherwise.
    bool ReadBytesInWindow(uint64_t offset, std::string& bytes, size_t size)
    {
        if(!mInMemory && !InWindow(offset, size))
            return false;
        return ReadBytesAt(offset, bytes, size);
    }

    bool ReadAt(uint64_t offset, uint32_t& length)
    {
        if(mInMemory)
        {
            if(offset > mWhole.size() || mWhole.size() - offset < 4)
                return false;
            length = read32(mWhole.data() + offset);
            return true;
        }
        if(!InWindow(offset, 4) && (!Fill(offset) || !InWindow(offset, 4)))
            return false;
        length = read32(mWindow.get() + (offset - mStart));
        return true;
    }

    // A file no longer than this is read whole at once, and checked in memory.
    static constexpr size_t WindowBytes = 1 << 16;

private:
    static constexpr size_t FirstWindowBytes = 1 << 12;

    static uint32_t read32(const char* at)
    {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(at);
        return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    }

    bool InWindow(uint64_t offset, size_t size) const
    {
        return offset >= mStart && offset - mStart <= mHeld && size <= mHeld - (offset - mStart);
    }

    // Reads the next window from offset on; false when the read fails.
    bool Fill(uint64_t offset)
    {
        const size_t size = mNextBytes;
        mNextBytes = std::min(mNextBytes * 2, WindowBytes);
        if(size > mCapacity)
        {
            mWindow = std::make_unique_for_overwrite<char[]>(size); // filled by the read, not zeroed first
            mCapacity = size;
        }
        ssize_t got;
        do
            got = ::pread(mDescriptor, mWindow.get(), size, (off_t) offset);
        while(got < 0 && errno == EINTR);
        mStart = offset;
        mHeld = got > 0 ? (size_t) got : 0;
        return got >= 0;
    }

    int mDescriptor = -1;
    uint64_t mStart = 0;
    size_t mHeld = 0; // bytes of the window read from mStart on
    size_t mCapacity = 0;
    size_t mNextBytes = FirstWindowBytes;
    std::unique_ptr<char[]> mWindow;
    std::string_view mWhole;
    bool mInMemory = false;
};

// What the file's header and item lengths declare, set beside its length and the library's limits: false, with
// the problem, when they do not agree or pass a limit.
bool libraryFileCheckLength(uint64_t length, LibraryFileLengths& lengths, std::string& problem,
                            LibraryFile::Layout* layout = nullptr);
} // namespace

int LibraryFile::OpenWithoutFollowing(const std::string& path)
{
    int descriptor;
    do
        descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    while(descriptor < 0 && errno == EINTR);
    return descriptor;
}

namespace
{
// Opens the regular file named in the folder (AT_FDCWD: at a path) into file, as OpenRegular says.
bool libraryFileOpenRegularAt(int folder, const char* name, BinaryFileRead& file, std::string& cause, int& error)
{
    int descriptor;
    do
        descriptor = ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    while(descriptor < 0 && errno == EINTR);
    if(descriptor < 0)
    {
        error = errno;
        struct stat named
        {
        };
        // A link refuses with ELOOP, a socket with ENXIO: what stands there says more than the system's reason.
        if((error == ELOOP || error == ENXIO) && ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           !S_ISREG(named.st_mode))
            cause = libraryFileKindOf(named.st_mode);
        else
            cause = std::strerror(error);
        return false;
    }
    error = 0;
    struct stat opened
    {
    };
    if(::fstat(descriptor, &opened) != 0)
    {
        error = errno;
        cause = std::strerror(error);
    }
    else if(!S_ISREG(opened.st_mode))
        cause = libraryFileKindOf(opened.st_mode);
    if(!cause.empty())
    {
        ::close(descriptor);
        return false;
    }
    // O_NONBLOCK, which kept the open from waiting on a FIFO, changes nothing for a regular file's reads.
    file.Adopt(descriptor, (unsigned long long) opened.st_size);
    return true;
}
} // namespace

int LibraryFile::OpenWithoutFollowing(const LibraryFolder& folder, const std::string& path)
{
    return folder.OpenFile(path, O_RDONLY | O_NONBLOCK);
}

bool LibraryFile::OpenRegular(const std::string& path, BinaryFileRead& file, std::string& cause, int& error)
{
    file.Close();
    cause.clear();
    return libraryFileOpenRegularAt(AT_FDCWD, path.c_str(), file, cause, error);
}

bool LibraryFile::OpenRegular(const LibraryFolder& folder, const std::string& path, BinaryFileRead& file,
                              std::string& cause, int& error)
{
    file.Close();
    cause.clear();
    LibraryFolder::Place place;
    if(!folder.Find(path, place, cause))
    {
        error = errno;
        return false;
    }
    return libraryFileOpenRegularAt(place.Folder(), place.Name(), file, cause, error);
}

bool LibraryFile::CheckLength(const BinaryFileRead& file, std::string& problem)
{
    LibraryFileLengths lengths(file.GetDescriptor());
    return libraryFileCheckLength(file.GetSize(), lengths, problem);
}

bool LibraryFile::CheckLength(int descriptor, uint64_t length, std::string& problem, Layout* layout)
{
    LibraryFileLengths lengths(descriptor);
    return libraryFileCheckLength(length, lengths, problem, layout);
}

bool LibraryFile::CheckLength(std::string_view bytes, std::string& problem)
{
    LibraryFileLengths lengths{bytes};
    return libraryFileCheckLength(bytes.size(), lengths, problem);
}

namespace
{
bool libraryFileCheckLength(uint64_t length, LibraryFileLengths& lengths, std::string& problem,
                            LibraryFile::Layout* layout)
{
    if(layout != nullptr)
        *layout = LibraryFile::Layout();
    constexpr uint64_t MaxSoundFileBytes = LibraryFile::MaxSoundFileBytes;
    problem.clear();
    const std::string isLong = "it is " + std::to_string(length) + " bytes long";
    const uint64_t itemLimit = SoundLibrary::MaxStoredMessageBytes;
    const auto overTheLimit = [&]
    {
        problem = isLong + ", over the limit of " + std::to_string(MaxSoundFileBytes) + " bytes for one sound";
        return false;
    };

    // The header: its tag, its length and its file information, read whole only when within the item limit.
    std::string header;
    uint32_t headerLength = 0;
    VelkProtocolMessage::FileInfo info;
    if(length < 8 || !lengths.ReadBytesAt(0, header, 4) || header != "Velk" || !lengths.ReadAt(4, headerLength))
        return length <= MaxSoundFileBytes || overTheLimit(); // no stored-object file: it declares nothing
    if(headerLength > itemLimit)
    {
        problem = isLong + ", and its header declares a header of " + std::to_string(headerLength) +
                  " bytes, over the limit of " + std::to_string(itemLimit) + " bytes for a stored message";
        return false;
    }
    if(8 + uint64_t(headerLength) > length)
    {
        problem =
            isLong + ", and its header declares at least " + std::to_string(8 + uint64_t(headerLength)) + " bytes";
        return false;
    }
    if(!lengths.ReadBytesAt(8, header, headerLength) || !info.ParseFromString(header) ||
       info.velk_file_version() != VelkProtocolMessage::FileInfo::VELK_FILE_FORMAT_CURRENT_VERSION)
        return length <= MaxSoundFileBytes || overTheLimit(); // a header that does not read declares nothing
    std::vector<LibraryFile::Layout::Item>* items = layout != nullptr ? &layout->items : nullptr;

    // The items, by their length prefixes alone. The walk ends once the declared length passes what the file or
    // a sound can hold, so that a claim of many items costs no more than the file.
    uint64_t declared = 8 + uint64_t(headerLength);
    uint64_t oversized = 0; // the first item over the limit of a stored message
    bool atLeast = false;   // the walk ended before the last item
    const uint64_t walkedUpTo = std::min<uint64_t>(length, MaxSoundFileBytes);
    for(const VelkProtocolMessage::PayloadInfo& payload : info.payload_info())
        for(int64_t item = 0; item < payload.num_items() && !atLeast; ++item)
        {
            uint32_t itemLength = 0;
            atLeast = declared + 4 > walkedUpTo || !lengths.ReadAt(declared, itemLength);
            if(items != nullptr && !atLeast && items->size() < LibraryFile::Layout::MaxItemsKept)
            {
                items->push_back({declared + 4, itemLength});
                // A small item read with its length (an object's record, at the end) is kept as read.
                if(itemLength <= LibraryFile::Layout::Item::MaxBytesKept &&
                   lengths.ReadBytesInWindow(declared + 4, items->back().bytes, itemLength))
                    items->back().held = true;
            }
            declared += atLeast ? 4 : 4 + uint64_t(itemLength);
            if(itemLength > itemLimit && oversized == 0)
                oversized = itemLength;
        }
    const std::string declares =
        ", and its header declares " + std::string(atLeast ? "at least " : "") + std::to_string(declared) + " bytes";
    if(oversized != 0)
        problem = isLong + declares + ", with an item of " + std::to_string(oversized) + " bytes, over the limit of " +
                  std::to_string(itemLimit) + " bytes for a stored message";
    else if(declared > MaxSoundFileBytes)
        problem =
            isLong + declares + ", over the limit of " + std::to_string(MaxSoundFileBytes) + " bytes for one sound";
    else if(declared != length || atLeast)
        problem = isLong + declares;
    else
    {
        if(layout != nullptr)
        {
            layout->header.Swap(&info);
            layout->hasHeader = true;
        }
        return true;
    }
    if(layout != nullptr)
        layout->items.clear();
    return false;
}
} // namespace

bool LibraryFile::ReadChecked(BinaryFileRead& file, std::string& bytes, std::string& problem)
{
    bytes.clear();
    const uint64_t length = file.GetSize();
    if(length <= LibraryFileLengths::WindowBytes)
    {
        // A small file costs one read: whole, then checked as the bytes read.
        bytes.resize(length);
        if(!FileUtil::ReadAllAt(file.GetDescriptor(), bytes.data(), length, 0))
        {
            bytes.clear();
            problem = "it did not read whole";
            return false;
        }
        LibraryFileLengths lengths{std::string_view(bytes)};
        if(libraryFileCheckLength(length, lengths, problem))
            return true;
        bytes.clear();
        return false;
    }
    if(!CheckLength(file, problem))
        return false;
    if(!file.ReadEntireFile(bytes))
    {
        bytes.clear();
        problem = "it did not read whole";
        return false;
    }
    return true;
}

bool LibraryFile::Read(const std::string& path, std::string& bytes, std::string& problem, int& error)
{
    BinaryFileRead file;
    bytes.clear();
    return OpenRegular(path, file, problem, error) && ReadChecked(file, bytes, problem);
}

bool LibraryFile::Read(const LibraryFolder& folder, const std::string& path, std::string& bytes, std::string& problem,
                       int& error)
{
    BinaryFileRead file;
    bytes.clear();
    return OpenRegular(folder, path, file, problem, error) && ReadChecked(file, bytes, problem);
}
} // namespace Orvane
