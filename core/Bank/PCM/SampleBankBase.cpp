/*
 * Keeps what a bank needs whatever its storage format: its ids, the paths of its PCM files and a
 * table of open descriptors indexed by file number. GetPcmFileHandle answers from the table and
 * falls back to OpenPcmFile, which opens the file and records it. Descriptors belong to the bank
 * and stay open until its destructor, so callers must not close them or use them afterwards.
 */
#include "Bank/PCM/SampleBankBase.h"
#include "Bank/PCM/MonolithicPcmFile.h"
#include "DynamicMemory/DynamicObjectPoolBase.h"
#include "File/FileUtil.h"

#include <unistd.h>

namespace Orvane
{
bool (*SampleBankBase::sCollectionPreloadFlagHook)(const VelkUuid&) = nullptr;

SampleBankBase::SampleBankBase(Context* owner, uint8_t vendorByte, uint16_t id, std::string folder)
    : context(owner), vendor(vendorByte), bankId(id), folderPath(std::move(folder))
{
    if(context != nullptr)
        startCachePool = std::make_unique<DynamicObjectPoolBase>(*context, "SampleStartCache");
}

SampleBankBase::~SampleBankBase()
{
    std::lock_guard<std::mutex> lock(mutex);
    for(int descriptor : pcmFileDescriptors)
        if(descriptor >= 0)
            ::close(descriptor);
}

bool SampleBankBase::PreloadSampleCache(ProgressItem*, volatile bool*)
{
    return false;
}

std::string SampleBankBase::GetAuthor() const
{
    return VelkUuid::GetVendorName(vendor);
}

int64_t SampleBankBase::GetSingleFileBankPcmOffsetBytes(int) const
{
    return 0;
}

VelkUuid SampleBankBase::GetBankUuid() const
{
    return VelkUuid(vendor, 1, bankId, 0xFFFFFFFFu);
}

std::string SampleBankBase::GetPcmFilePath(int index) const
{
    // In a single-file bank every index gives the same path, so each table entry that gets opened
    // holds its own descriptor on that one file.
    if(IsSingleFileBank())
        return folderPath;
    return MonolithicPcmFile::GetFilePathFor(folderPath, vendor, bankId, index);
}

int SampleBankBase::GetPcmFileHandle(int index)
{
    if(index < 0)
        return -1;
    {
        // The lock ends with this block because OpenPcmFile takes the same non-recursive mutex.
        // Another thread may open the file in between, which is why OpenPcmFile looks at the entry
        // again before opening.
        std::lock_guard<std::mutex> lock(mutex);
        if(static_cast<size_t>(index) < pcmFileDescriptors.size() && pcmFileDescriptors[size_t(index)] >= 0)
            return pcmFileDescriptors[size_t(index)];
    }
    return OpenPcmFile(index);
}

int SampleBankBase::OpenPcmFile(int index)
{
    if(index < 0)
        return -1;
    std::lock_guard<std::mutex> lock(mutex);
    // Index 5 on an empty table makes six entries, all -1.
    if(static_cast<size_t>(index) >= pcmFileDescriptors.size())
        pcmFileDescriptors.resize(size_t(index) + 1, -1);
    int& descriptor = pcmFileDescriptors[size_t(index)];
    if(descriptor < 0)
        descriptor = FileUtil::OpenBinaryRead(GetPcmFilePath(index).c_str());
    return descriptor < 0 ? -1 : descriptor;
}

int SampleBankBase::GetNumPcmFileTableEntries()
{
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(pcmFileDescriptors.size());
}

void SampleBankBase::SizePcmFileTable(int count)
{
    std::lock_guard<std::mutex> lock(mutex);
    if(count > 0 && static_cast<size_t>(count) > pcmFileDescriptors.size())
        pcmFileDescriptors.resize(size_t(count), -1);
}
} // namespace Orvane
