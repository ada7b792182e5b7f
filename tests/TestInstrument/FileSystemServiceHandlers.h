#pragma once
#include "TestInstrument/TestInstrument.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace TestInstrument
{

// What the stand-in reports as free user storage unless the test names another figure.
inline constexpr uint64_t kDefaultAvailableUserStorage = 512ull * 1024 * 1024;

/** Gives the instrument the FileSystemService over a folder of the test's own (made under /tmp): the root path it
    reports is that folder, and every path a request names must lie inside it. A path with a ".." component, an
    absolute path outside the folder, or one that leads out of it through a link is answered RESULT_WRONG_PARAMETER
    and touches nothing; the folder itself is never deleted. The path-safety override field is logged but never
    honoured. A path holding NUL is answered RESULT_WRONG_PARAMETER too. WriteFile and DeleteFile leave the closed
    folder (relative to root; none when empty) and everything in it alone, with RESULT_WRONG_PARAMETER: a store
    that holds a library keeps its own files there. Methods the client does not use answer RESULT_NOT_IMPLEMENTED.
    The log keeps WriteFile requests in their log form (below). */
void InstallFileSystemService(Instrument& instrument, const std::filesystem::path& rootFolder,
                              uint64_t availableUserStorageBytes = kDefaultAvailableUserStorage,
                              const std::filesystem::path& closedFolder = {});

/** The file store's WriteFile answer over root, for a test that wraps it in a handler of its own. The chunk is
    written from the request's bytes as they are, without a copy. */
Instrument::Handler MakeWriteFileHandler(const std::filesystem::path& rootFolder,
                                         const std::filesystem::path& closedFolder = {});

/** A WriteFile request as the log keeps it: the request without its chunk, which parses as the request with an
    empty buffer; dataBytes receives the chunk's size. A request that does not parse is kept as it came. */
std::string WriteFileLogForm(const std::string& requestBytes, uint64_t* dataBytes);

/** The place inside root (an existing folder, taken as is) that a request path names: an absolute path must lie
    inside root, a relative one is taken from root. Nothing for an empty path, one holding NUL, a ".." component,
    or a path that leaves root through a link. */
std::optional<std::filesystem::path> ResolveInsideRoot(const std::filesystem::path& root,
                                                       const std::string& requestPath);

} // namespace TestInstrument
