/*
 * Works out how many processor cycles one synthesis block may take and reads the processor's brand
 * name, both once, when the single instance is constructed. The clock rate comes from the kernel
 * or a default and is turned into the budget, which SetCycleBudget can replace later.
 */
#include "Engine/CpuInfo.h"
#include <cmath>
#include <cpuid.h>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

namespace Orvane
{
CpuInfo* CpuInfo::sInstance = nullptr;
// True while the constructor runs, so that a nested GetInstance() returns null instead of creating
// a second instance.
bool CpuInfo::sAlreadyInside = false;

namespace
{
constexpr double kSynthesisBlocksPerSecond = 750.0; // 48000 Hz / 64 frames

// The processor's clock rate in hertz as the kernel reports it; 0 when it reports none.
double FindClockRate()
{
    std::ifstream maximum("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
    double kilohertz = 0.0;
    // The kernel gives kilohertz here: 3600000 becomes 3.6e9 Hz. A missing or unreadable file
    // fails the extraction and leads on to /proc/cpuinfo.
    if(maximum >> kilohertz && kilohertz > 0.0)
        return kilohertz * 1000.0;

    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while(std::getline(cpuinfo, line))
    {
        if(line.rfind("cpu MHz", 0) != 0)
            continue;
        const auto colon = line.find(':');
        if(colon == std::string::npos)
            continue;
        std::istringstream value(line.substr(colon + 1));
        // Keeps the decimal point a point, whatever global locale the program has set.
        value.imbue(std::locale::classic());
        double megahertz = 0.0;
        if(value >> megahertz && megahertz > 0.0)
            return megahertz * 1.0e6;
    }
    return 0.0;
}
} // namespace

CpuInfo* CpuInfo::GetInstance()
{
    if(sInstance == nullptr && !sAlreadyInside)
    {
        sAlreadyInside = true;
        CpuInfo* created = new CpuInfo();
        sAlreadyInside = false;
        sInstance = created;
    }
    return sInstance;
}

int32_t CpuInfo::CycleBudgetForClockRate(double hertz)
{
    // Written as a negation so that NaN is caught too and never reaches the integer cast.
    if(!(hertz > 0.0))
        return 1;
    // 2.0e9 Hz / 750 = 2666666.67, which becomes 2666666.
    const double cycles = std::floor(hertz / kSynthesisBlocksPerSecond);
    if(cycles >= (double) std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    return cycles < 1.0 ? 1 : (int32_t) cycles;
}

void CpuInfo::SetCycleBudget(int32_t cycles)
{
    cycleBudget.store(cycles < 1 ? 1 : cycles, std::memory_order_relaxed);
}

CpuInfo::CpuInfo()
{
    const double clockRate = FindClockRate();
    SetCycleBudget(CycleBudgetForClockRate(clockRate > 0.0 ? clockRate : kDefaultClockRate));

    // The brand string is 48 bytes in the three extended leaves 0x80000002 .. 0x80000004.
    unsigned int highestLeaf = __get_cpuid_max(0x80000000u, nullptr);
    if(highestLeaf < 0x80000004u)
        return;
    char brand[49] = {};
    for(unsigned int leaf = 0; leaf < 3; ++leaf)
    {
        unsigned int registers[4] = {};
        __get_cpuid(0x80000002u + leaf, &registers[0], &registers[1], &registers[2], &registers[3]);
        // Each leaf fills 16 bytes, the last one 32 to 47; brand[48] stays zero and ends the
        // string.
        std::memcpy(brand + 16 * leaf, registers, sizeof(registers));
    }
    processorName = brand;
    const auto first = processorName.find_first_not_of(' ');
    const auto last = processorName.find_last_not_of(' ');
    // Strips the padding spaces at both ends; a name with nothing but spaces becomes empty.
    processorName = first == std::string::npos ? std::string() : processorName.substr(first, last - first + 1);
}

CpuInfo::~CpuInfo()
{
    if(sInstance == this)
        sInstance = nullptr;
}
} // namespace Orvane
