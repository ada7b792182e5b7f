#include "RegularFileInput.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane::Common
{
namespace
{
const char* const notRegular = "it is not a regular file";

class RegularFileStream : public juce::InputStream
{
public:
    explicit RegularFileStream(std::shared_ptr<const RegularFileInput> openFile) : file(std::move(openFile)) {}

    juce::int64 getTotalLength() override { return file->GetSize(); }
    bool isExhausted() override { return position >= file->GetSize(); }
    juce::int64 getPosition() override { return position; }

    bool setPosition(juce::int64 newPosition) override
    {
        if(newPosition < 0)
            return false;
        position = newPosition;
        return true;
    }

    int read(void* destination, int maxBytes) override
    {
        if(maxBytes <= 0)
            return 0;
        const int64_t got = file->Read(position, destination, maxBytes);
        if(got <= 0)
            return 0; // the end, or a read that failed: the caller sees a short read
        position += got;
        return static_cast<int>(got);
    }

private:
    std::shared_ptr<const RegularFileInput> file;
    juce::int64 position = 0;
};
} // namespace

RegularFileInput::RegularFileInput(int openDescriptor, int64_t openSize) : descriptor(openDescriptor), size(openSize) {}

RegularFileInput::~RegularFileInput()
{
    ::close(descriptor);
}

std::shared_ptr<RegularFileInput> RegularFileInput::Open(const juce::File& file, juce::String& failure)
{
    // Without O_NONBLOCK the open of a FIFO waits for a writer; O_NOCTTY keeps a terminal from becoming ours.
    const int descriptor = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat status;
    if(descriptor < 0)
    {
        // A socket cannot be opened at all; a missing or unreadable file is refused without a reason.
        if(::stat(file.getFullPathName().toRawUTF8(), &status) == 0 && !S_ISREG(status.st_mode))
            failure = notRegular;
        return nullptr;
    }
    if(::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
    {
        ::close(descriptor);
        failure = notRegular;
        return nullptr;
    }
    // Reads of a regular file then wait as reads do (a file system may otherwise answer "try again").
    const int flags = ::fcntl(descriptor, F_GETFL);
    if(flags == -1 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == -1)
    {
        ::close(descriptor);
        return nullptr;
    }
    return std::shared_ptr<RegularFileInput>(new RegularFileInput(descriptor, static_cast<int64_t>(status.st_size)));
}

int64_t RegularFileInput::Read(int64_t offset, void* destination, int64_t count) const
{
    int64_t done = 0;
    while(done < count)
    {
        const ssize_t got = ::pread(descriptor, static_cast<char*>(destination) + done,
                                    static_cast<size_t>(std::min<int64_t>(count - done, 1 << 30)), offset + done);
        if(got < 0 && errno == EINTR)
            continue;
        if(got < 0)
            return -1;
        if(got == 0)
            break;
        done += got;
    }
    return done;
}

std::unique_ptr<juce::InputStream> RegularFileInput::CreateStream() const
{
    return std::make_unique<RegularFileStream>(shared_from_this());
}
} // namespace Orvane::Common
