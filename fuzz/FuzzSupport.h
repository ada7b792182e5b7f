#pragma once
// Shared by the fuzz harnesses: a private working folder, files written from the input, and the input cut into
// frames.
#include <google/protobuf/stubs/logging.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace Fuzz
{
// The serialization library reports text that is not UTF-8 on the error stream; inputs are full of it.
inline const bool quietLibraries = []
{
    google::protobuf::SetLogHandler(nullptr);
    return true;
}();

/** A folder of its own under /dev/shm when it exists (files written for every input stay in memory), else /tmp;
    removed when the process exits. */
inline std::string WorkFolder()
{
    static const std::string folder = []
    {
        std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm/fuzzXXXXXX" : "/tmp/fuzzXXXXXX";
        if(mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make the fuzz work folder");
        return pattern;
    }();
    static const bool removedAtExit = []
    {
        std::atexit(
            []
            {
                std::error_code error;
                std::filesystem::remove_all(folder, error);
            });
        return true;
    }();
    (void) removedAtExit;
    return folder;
}

inline void WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

/** The input as frames: each a length byte, then that many bytes (cut at the end of the input). */
inline std::vector<std::string> SplitFrames(const uint8_t* data, size_t size)
{
    std::vector<std::string> frames;
    size_t at = 0;
    while(at < size)
    {
        const size_t length = data[at++];
        const size_t taken = length < size - at ? length : size - at;
        frames.emplace_back(reinterpret_cast<const char*>(data + at), taken);
        at += taken;
    }
    return frames;
}

/** The inverse of SplitFrames, for the seeds. */
inline std::string JoinFrames(const std::vector<std::string>& frames)
{
    std::string joined;
    for(const std::string& frame : frames)
    {
        const size_t length = frame.size() < 255 ? frame.size() : 255;
        joined.push_back(static_cast<char>(length));
        joined.append(frame, 0, length);
    }
    return joined;
}
} // namespace Fuzz
