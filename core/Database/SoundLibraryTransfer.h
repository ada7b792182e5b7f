#pragma once
#include "Database/SoundLibrary.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <sys/stat.h>

namespace Orvane
{
class Context;
class LibraryFolder;
class ProgressItem;

/** The reads of the sound library's transfers that the import of a source and the staging of its file share: the
    open of a source as a regular file, reads at an offset, and the checksum of bytes read in chunks with a
    progress. Stateless; any thread. */
namespace SoundLibraryTransfer
{
// Sizes and progress totals are 32-bit signed counts.
inline constexpr unsigned long long transferLargestSize = (unsigned long long) std::numeric_limits<int32_t>::max();
// What the first read of a source that is not read whole asks for: its header, and most object informations.
inline constexpr int transferHeadBytes = 4096;

// The library's own folder when path lies in it, so that every step on the path is taken beneath it without
// following a link; null for a path outside the library (a source, a caller's own target), used as given.
const LibraryFolder* transferFolderOf(const std::string& path);
// lstat of the path, and its unlink, beneath the library's folder when it is the library's.
bool transferStatus(const std::string& path, struct stat& status);
bool transferUnlink(const std::string& path);
// Whether the target names the file of the status, whatever its text (a library path: itself, no link followed).
bool transferIsFileOf(const std::string& target, const struct stat& file);
// Opens the regular file at path for reading, with its status; -1 for anything else, without blocking.
int transferOpenRegularFile(const std::string& path, struct stat& status);
// Reads size bytes from the offset on; false unless all of them came.
bool transferReadAt(int descriptor, char* into, size_t size, unsigned long long offset);
// Reads the first size bytes of the file into bytes; false when they do not fit in memory or do not all come.
bool transferReadWhole(int descriptor, unsigned long long size, std::string& bytes);
// transferReadWhole that also takes the MD5 of the bytes, each chunk hashed as it is read; the hash is left as it
// was when a read fails.
bool transferReadWholeHashed(int descriptor, unsigned long long size, std::string& bytes, SoundLibrary::MD5Hash& hash);
// The MD5 of size bytes that read delivers in chunks, with a progress of the text from the threshold on and the
// outer progress (may be null) advanced by each chunk in KiB; false when a read fails.
bool transferHash(Context* context, const char* text, unsigned long long size, ProgressItem* outerProgress,
                  const std::function<bool(char*, unsigned long, unsigned long long)>& read,
                  SoundLibrary::MD5Hash& hash);
} // namespace SoundLibraryTransfer
} // namespace Orvane
