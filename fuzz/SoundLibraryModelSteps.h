// The steps of an operation of SoundLibraryModelFuzzer.cpp: what its file calls count, where a killed child dies,
// where a second process takes its turn and which call fails, and the killed children counted by where their run was.
#pragma once

#include "SoundLibraryFuzzSupport.h"
#include "SoundLibraryModel.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

namespace
{
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------------------------
// Steps

struct StepState
{
    long counted = 0;
    long killAt = 0;     // in a killed child: the step before which it dies
    std::string dying;   // in a killed child: where it dies, for the trace
    int stage = 0;       // in a killed child: where its run is (KillWindow)
    unsigned staged = 0; // in a killed child: the files its run staged
    long pauseAt = 0;    // in the parent: the step at which the second process takes its turn
    std::function<void()> pause;
    long failAt = 0; // the step whose call fails with failErrno instead of running
    int failErrno = 0;
    bool armed = false;
    // Told of each step of the library's step hook, armed or not (SoundLibraryModelStates.h).
    std::function<void(Orvane::SoundLibrary::ImportStep)> onImportStep;
    // Told of each inner step of a move (not counted as a step), armed or not (SoundLibraryModelDamage.h).
    std::function<void(Orvane::SoundLibrary::ImportStep)> onMoveStep;
    // Opens and writes, counted apart from the steps (SoundLibraryModelCalls.h): the ioFailAt-th fails with
    // failErrno (ioFailure 0: an open, 1: a write) or writes one byte at most (2: a short write).
    bool ioArmed = false;
    long ioCounted = 0;
    long ioFailAt = 0;
    int ioFailure = 0;
};
StepState steps;
// Called with true just before RunHere runs its operation, and with false once it returns.
std::function<void(bool)> armAroundExecute;
// Called just before a second process takes its turn beside a paused run (SoundLibraryModelStates.h).
std::function<void()> beforeSecondTurn;
// Told of each step of the library's step hook of a run beside a second process, once the run has noted its stage
// (SoundLibraryModelStates.h).
std::function<void(Orvane::SoundLibrary::ImportStep)> besideImportStep;
// In a second process taking its turn beside a paused run: the pipe on which it says ('w'), at its first flock that
// would block, that it waits for a lock the paused run holds, so that the run goes on at once rather than after the
// whole pause; -1: none.
int lockWaitAnswer = -1;
void SayLockWait()
{
    if(lockWaitAnswer < 0)
        return;
    const char wait = 'w';
    (void) !::write(lockWaitAnswer, &wait, 1);
    lockWaitAnswer = -1;
}
// While set, a rename (rename, renameat, renameat2 without RENAME_NOREPLACE) of a library's staged file over a
// regular file fails with EPERM, as over a file that cannot be replaced (immutable): its run's placement waits
// (SoundLibraryModelDamage.h). Counted, so that an operation can tell that it reached that wait.
bool replacingRefused = false;
long replacingRefusals = 0;
bool RefusesReplacing(int fromFolder, const char* from, int toFolder, const char* to)
{
    (void) fromFolder;
    if(!replacingRefused)
        return false;
    const std::string name = fs::path(from).filename().string();
    struct stat status;
    if(name.rfind('.', 0) != 0 || name.find(".import-") == std::string::npos ||
       ::fstatat(toFolder, to, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
        return false;
    ++replacingRefusals;
    errno = EPERM;
    return true;
}
// The import batch limits of the input's libraries; 0: the library's own (SoundLibraryModelStates.h).
size_t batchFiles = 0;
unsigned long long batchBytes = 0;

// The killed children of the input by where their run was (staging its files, committing once they were synced,
// committed, its placements synced), the files their runs had staged, and the children that ended first: counted in
// memory the children share with this process.
enum KillWindow
{
    Staging,
    Committing,
    Committed,
    PlacementsSynced,
    StagedFiles,
    Ended,
    KillWindows
};
unsigned* KillWindowCounts()
{
    static unsigned* const counts = []
    {
        void* memory =
            ::mmap(nullptr, KillWindows * sizeof(unsigned), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        return memory == MAP_FAILED ? nullptr : static_cast<unsigned*>(memory);
    }();
    return counts;
}
void CountKill(KillWindow window)
{
    if(unsigned* counts = KillWindowCounts())
        __atomic_fetch_add(&counts[window], 1u, __ATOMIC_RELAXED);
}

// A killed child dies here, saying where when it was told.
void Die()
{
    if(!steps.dying.empty() && std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
        std::fprintf(stderr, "  died %s\n", steps.dying.c_str());
    CountKill(static_cast<KillWindow>(steps.stage));
    if(unsigned* counts = KillWindowCounts())
        __atomic_fetch_add(&counts[StagedFiles], steps.staged, __ATOMIC_RELAXED);
    ::raise(SIGKILL);
}

// Counts a step; true when the call is to fail (errno set) instead of running.
bool Step()
{
    if(!steps.armed)
        return false;
    ++steps.counted;
    if(steps.killAt != 0 && steps.counted == steps.killAt)
        Die();
    if(steps.failAt != 0 && steps.counted == steps.failAt)
    {
        errno = steps.failErrno;
        return true;
    }
    if(steps.pauseAt != 0 && steps.counted == steps.pauseAt && steps.pause)
    {
        const std::function<void()> pause = std::move(steps.pause);
        steps.pause = nullptr;
        steps.armed = false;
        pause();
        steps.armed = true;
    }
    return false;
}

// Counts an open when armed; true when it is to fail (errno set).
bool OpenFails()
{
    if(!steps.ioArmed || steps.ioFailure != 0 || ++steps.ioCounted != steps.ioFailAt)
        return false;
    errno = steps.failErrno;
    return true;
}

// Counts a write when armed; true when it is to fail (errno set). A short write is to write 1 byte at most.
bool WriteFails(size_t& count)
{
    if(!steps.ioArmed || steps.ioFailure == 0 || ++steps.ioCounted != steps.ioFailAt)
        return false;
    if(steps.ioFailure == 2)
    {
        count = std::min<size_t>(count, 1);
        return false;
    }
    errno = steps.failErrno;
    return true;
}
} // namespace
