/*
 * Signals file placements through an eight-byte counter and an flock on the same file.
 * BeginPlacing locks and then makes the counter odd; Finish makes it even and then unlocks.
 * Readers call Enter, do their read, and pass the counter they got to Validate. The parity alone
 * cannot tell a working writer from a dead one, so Enter settles that by getting the lock.
 */
#include "Database/PlacementGate.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane
{
namespace
{
std::atomic<uint64_t> waits{0};

bool lockFile(int descriptor, int operation)
{
    while(::flock(descriptor, operation) != 0)
        if(errno != EINTR)
            return false;
    return true;
}
} // namespace

PlacementGate::~PlacementGate()
{
    if(mDescriptor >= 0)
        ::close(mDescriptor);
}

bool PlacementGate::Open(const std::string& path, std::string& problem)
{
    // O_NONBLOCK keeps the open from hanging on a special file at the path, which the S_ISREG test
    // then turns away.
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    struct stat info
    {
    };
    if(descriptor < 0 || ::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode))
    {
        problem = descriptor < 0 ? std::strerror(errno) : "it is not a regular file";
        if(descriptor >= 0)
            ::close(descriptor);
        return false;
    }
    // The former descriptor goes only now, so a failed Open leaves the gate as it was.
    if(mDescriptor >= 0)
        ::close(mDescriptor);
    mDescriptor = descriptor;
    mPath = path;
    return true;
}

bool PlacementGate::ReadCounter(uint64_t& counter) const
{
    unsigned char bytes[8];
    counter = 0;
    if(mDescriptor < 0 || ::pread(mDescriptor, bytes, sizeof(bytes), 0) != (ssize_t) sizeof(bytes))
        return false;
    for(int k = 0; k < 8; ++k)
        counter |= (uint64_t) bytes[k] << (8 * k);
    return true;
}

void PlacementGate::WriteCounter(uint64_t counter) const
{
    // Little-endian: going from even to odd changes one byte only, so a reader never sees another value then.
    unsigned char bytes[8];
    for(int k = 0; k < 8; ++k)
        bytes[k] = (unsigned char) (counter >> (8 * k));
    (void) !::pwrite(mDescriptor, bytes, sizeof(bytes), 0);
}

PlacementGate::Placing PlacementGate::BeginPlacing()
{
    Placing placing;
    if(mDescriptor < 0 || !lockFile(mDescriptor, LOCK_EX))
        return placing;
    uint64_t counter = 0;
    ReadCounter(counter);
    // The counter must end odd and changed even when an abandoned placement left it odd: 4 becomes
    // 5, 5 becomes 7. An unreadable counter counts as 0 and becomes 1.
    WriteCounter(counter % 2 == 0 ? counter + 1 : counter + 2);
    placing.mGate = this;
    return placing;
}

bool PlacementGate::IsPlacing() const
{
    uint64_t counter = 0;
    return ReadCounter(counter) && counter % 2 == 1;
}

PlacementGate::Entry PlacementGate::Enter(uint64_t& counter) const
{
    while(ReadCounter(counter) && counter % 2 == 1)
    {
        ++waits;
        // The writer holds the flock while it places: a shared flock of a description of our own waits for it.
        const int descriptor = ::open(mPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if(descriptor < 0)
            return Entry::Clear;
        const bool locked = lockFile(descriptor, LOCK_SH);
        // With the shared lock held no writer can be placing, so a counter still odd was left by
        // one that ended without Finish. An even one sends the loop round to read again.
        const bool abandoned = locked && ReadCounter(counter) && counter % 2 == 1;
        ::close(descriptor);
        if(abandoned)
            return Entry::Abandoned;
        if(!locked)
            return Entry::Clear;
    }
    return Entry::Clear;
}

uint64_t PlacementGate::GetWaitsForTesting()
{
    return waits.load();
}

bool PlacementGate::Validate(uint64_t counter) const
{
    uint64_t now = 0;
    return !ReadCounter(now) || now == counter;
}

PlacementGate::Placing::Placing(Placing&& other) noexcept : mGate(other.mGate)
{
    other.mGate = nullptr;
}

PlacementGate::Placing& PlacementGate::Placing::operator=(Placing&& other) noexcept
{
    if(this != &other)
    {
        // A placement still held here is dropped as abandoned, its counter left odd.
        Release(false);
        mGate = other.mGate;
        other.mGate = nullptr;
    }
    return *this;
}

PlacementGate::Placing::~Placing()
{
    Release(false);
}

void PlacementGate::Placing::Finish()
{
    Release(true);
}

void PlacementGate::Placing::Release(bool finished)
{
    if(mGate == nullptr)
        return;
    if(finished)
    {
        uint64_t counter = 0;
        mGate->ReadCounter(counter);
        mGate->WriteCounter(counter % 2 == 1 ? counter + 1 : counter + 2);
    }
    // Unlocked only after the even counter is written: a waiting reader would otherwise get the
    // lock, see an odd counter and report the run abandoned.
    lockFile(mGate->mDescriptor, LOCK_UN);
    mGate = nullptr;
}
} // namespace Orvane
