#include "Engine/CpuInfo.h"
#include <cpuid.h>
#include <cstring>

namespace Orvane
{
CpuInfo* CpuInfo::sInstance = nullptr;
bool CpuInfo::sAlreadyInside = false;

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

CpuInfo::CpuInfo()
{
    // The brand string is 48 bytes in the three extended leaves 0x80000002 .. 0x80000004.
    unsigned int highestLeaf = __get_cpuid_max(0x80000000u, nullptr);
    if(highestLeaf < 0x80000004u)
        return;
    char brand[49] = {};
    for(unsigned int leaf = 0; leaf < 3; ++leaf)
    {
        unsigned int registers[4] = {};
        __get_cpuid(0x80000002u + leaf, &registers[0], &registers[1], &registers[2], &registers[3]);
        std::memcpy(brand + 16 * leaf, registers, sizeof(registers));
    }
    processorName = brand;
    const auto first = processorName.find_first_not_of(' ');
    const auto last = processorName.find_last_not_of(' ');
    processorName = first == std::string::npos ? std::string() : processorName.substr(first, last - first + 1);
}

CpuInfo::~CpuInfo()
{
    if(sInstance == this)
        sInstance = nullptr;
}
} // namespace Orvane
