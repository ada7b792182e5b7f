#pragma once
#include "Util/DeletedAtShutdown.h"
#include <atomic>
#include <cstdint>
#include <string>

namespace Orvane
{
/** The process-wide description of the processor the engine runs on: its brand name, as the processor reports it,
    and its cycle budget: the processor cycles that one synthesis block (64 frames at 48000 Hz, 750 blocks a second)
    may take, that is the clock rate / 750. The clock rate is the largest the kernel reports for the first processor
    (cpufreq's cpuinfo_max_freq), else the first "cpu MHz" of /proc/cpuinfo, else kDefaultClockRate.

    The first GetInstance() happens before other threads use it; afterwards any thread may read it, and the budget
    may be set from any thread. */
class CpuInfo : public DeletedAtShutdown
{
public:
    // The single instance, created on first use; null while it is being created.
    static CpuInfo* GetInstance();

    CpuInfo();
    ~CpuInfo() override; // forgets the instance when it is this one

    // The processor's brand name; empty when the processor does not report one.
    const std::string& GetProcessorName() const { return processorName; }

    // Cycles per synthesis block, at least 1.
    int32_t GetCycleBudget() const { return cycleBudget.load(std::memory_order_relaxed); }
    // Replaces the budget found at creation; values below 1 count as 1.
    void SetCycleBudget(int32_t cycles);

    // The budget of a clock rate in hertz: rate / 750 toward zero, held within 1 ... the int32 range.
    static int32_t CycleBudgetForClockRate(double hertz);

    static constexpr double kDefaultClockRate = 2.0e9;
    static constexpr int32_t kDefaultCycleBudget = 2666666; // of kDefaultClockRate

private:
    std::string processorName;
    std::atomic<int32_t> cycleBudget{kDefaultCycleBudget};

    static CpuInfo* sInstance;
    static bool sAlreadyInside;
};
} // namespace Orvane
