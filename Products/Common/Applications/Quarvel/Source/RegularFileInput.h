#pragma once
#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

namespace Orvane::Common
{
/** A regular file opened once for reading, read by several streams at once, each at its own position.
    Opening never waits and reads nothing: the path is opened without blocking and the open descriptor is checked,
    so a FIFO, socket or device (or a link to one) is refused at once, and what is read is the file that was
    checked, whatever takes its path afterwards.
    Open on any thread; Read may be called from any thread, a stream by one thread at a time. */
class RegularFileInput : public std::enable_shared_from_this<RegularFileInput>
{
public:
    /** Null when the path cannot be opened or is not a regular file; failure then says "it is not a regular file"
        for anything but a regular file, and is left as it is for a file that is missing or cannot be opened. */
    static std::shared_ptr<RegularFileInput> Open(const juce::File& file, juce::String& failure);

    ~RegularFileInput();

    int64_t GetSize() const { return size; } // when it was opened

    /** Reads up to count bytes from offset into destination: the number read, short only at the end of the file,
        or -1 when the file cannot be read. */
    int64_t Read(int64_t offset, void* destination, int64_t count) const;

    /** A stream over the file from its first byte, of the length the file had when it was opened; it keeps the file
        open. */
    std::unique_ptr<juce::InputStream> CreateStream() const;

private:
    RegularFileInput(int descriptor, int64_t size);

    const int descriptor;
    const int64_t size;

    JUCE_DECLARE_NON_COPYABLE(RegularFileInput)
};
} // namespace Orvane::Common
