#pragma once
#include "Storage/FileInfo.pb.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Orvane
{
class BinaryFileRead;
class LibraryFolder;

/** The one way the sound library opens and reads its own files (stored sounds at their library paths, the staged
    files of write runs, and journals): never through a symbolic link, never blocking on a FIFO, and a regular file
    only, so that nothing put at a library path leads a read elsewhere or holds it. A stored sound is read only
    once its length is checked against what its header declares and against MaxSoundFileBytes, so that no file is
    read past what a sound can be.

    Stateless; any thread. */
class LibraryFile
{
public:
    /** The largest stored sound the library reads: a header and a few items (its message, its object information),
        each at most SoundLibrary::MaxStoredMessageBytes. */
    static constexpr uint64_t MaxSoundFileBytes = 16u << 20;

    /** Opens path for reading without following a link and without blocking (O_NOFOLLOW | O_NONBLOCK), as every
        file of the library is opened. The descriptor, whatever file it opened; -1 with errno set (ELOOP for a
        link). Callers that read check the file as opened: OpenRegular does. */
    static int OpenWithoutFollowing(const std::string& path);
    /** The same for a path beneath the library's folder, reached without following a link at any component: a
        folder on the way that is a link or no folder refuses (ELOOP, ENOTDIR), as does a path outside (EXDEV). */
    static int OpenWithoutFollowing(const LibraryFolder& folder, const std::string& path);

    /** Opens the regular file at path into file (O_NONBLOCK changes nothing for its reads). False when it cannot:
        cause says why, without the path ("it is a symbolic link, which the library does not follow", "it is a FIFO,
        not a regular file", or the system's reason), and error is the system's error (ENOENT: nothing there; 0: it
        opened but is no regular file). */
    static bool OpenRegular(const std::string& path, BinaryFileRead& file, std::string& cause, int& error);
    /** The same beneath the library's folder, as every file of the library is opened: cause then also says which
        folder on the way refuses and what stands there. */
    static bool OpenRegular(const LibraryFolder& folder, const std::string& path, BinaryFileRead& file,
                            std::string& cause, int& error);

    /** Checks the open file's length before it is read: against the length its header and items declare (the
        header and every item's length prefix, read without reading the items), each item within
        SoundLibrary::MaxStoredMessageBytes, and against MaxSoundFileBytes. A file with no stored-object header
        declares nothing and is bounded by MaxSoundFileBytes alone. False, with the file's length and the sizes
        that refuse it in problem (without the path). Reads at most the header and the length prefixes. */
    static bool CheckLength(const BinaryFileRead& file, std::string& problem);
    /** What a CheckLength that passed read of a stored-object file, so that its reader need not read it again: the
        header, and where the first items lie, in the order they follow it. */
    struct Layout
    {
        struct Item
        {
            static constexpr uint32_t MaxBytesKept = 4096;

            uint64_t offset = 0; // of the item's bytes, past its length prefix
            uint32_t length = 0;
            bool held = false; // bytes hold the item, read with its length (at most MaxBytesKept)
            std::string bytes;
        };
        static constexpr size_t MaxItemsKept = 16;

        bool hasHeader = false; // false for a file with no stored-object header: then nothing else is set
        VelkProtocolMessage::FileInfo header;
        std::vector<Item> items; // at most MaxItemsKept
    };
    /** CheckLength of the open regular file at descriptor, of length bytes (an import's source); layout, when given,
        is filled once the file passes (and left empty otherwise). */
    static bool CheckLength(int descriptor, uint64_t length, std::string& problem, Layout* layout = nullptr);
    /** CheckLength of a stored file held in memory (an imported buffer). */
    static bool CheckLength(std::string_view bytes, std::string& problem);

    /** CheckLength, then the whole file into bytes; false (bytes empty) with the cause in problem. A file of at
        most 64 KiB is read whole first, in one read, and checked as read. */
    static bool ReadChecked(BinaryFileRead& file, std::string& bytes, std::string& problem);

    /** OpenRegular and ReadChecked of the stored sound at path; error as OpenRegular's (0 when it opened). */
    static bool Read(const std::string& path, std::string& bytes, std::string& problem, int& error);
    /** The same beneath the library's folder. */
    static bool Read(const LibraryFolder& folder, const std::string& path, std::string& bytes, std::string& problem,
                     int& error);
};
} // namespace Orvane
