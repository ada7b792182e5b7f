// The sources of an import: found, opened, read, hashed and held as the import needs them.
#include "Database/SoundLibrary.h"
#include "Database/SoundLibraryRun.h"
#include "Database/SoundLibraryTransfer.h"

#include "Database/LibraryFile.h"
#include "Database/LibraryFolder.h"
#include "Database/SQLiteUtil.h"
#include "Database/SoundDatabase.h"
#include "Storage/CodedStreamInput.h"
#include "Storage/FileHeader.h"
#include "Storage/StorableObjectBase.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane
{
using namespace SoundLibraryTransfer;

bool SoundLibrary::ResolveImportSource(const std::string& source, std::string& resolved, bool& isLink,
                                       std::string& reason)
{
    resolved.clear();
    isLink = false;
    struct stat entry
    {
    };
    // A file of the library (a rebuild's) is found beneath the library's own folder, and a link there is never
    // followed: its open refuses it.
    const LibraryFolder* own = transferFolderOf(source);
    if(!transferStatus(source, entry))
    {
        const int error = errno;
        reason = "it cannot be found: " + (own != nullptr ? own->Refusal(source, error) : std::strerror(error));
        return false;
    }
    if(S_ISREG(entry.st_mode) || (own != nullptr && S_ISLNK(entry.st_mode)))
    {
        isLink = S_ISLNK(entry.st_mode);
        resolved = source;
        return true;
    }
    if(!S_ISLNK(entry.st_mode))
    {
        reason = "it is not a regular file";
        return false;
    }
    isLink = true;
    char* real = ::realpath(source.c_str(), nullptr);
    if(real == nullptr)
    {
        reason = std::string("it is a symbolic link that leads to no file: ") + std::strerror(errno);
        return false;
    }
    const std::string named(real);
    std::free(real);
    struct stat target
    {
    };
    if(::stat(named.c_str(), &target) != 0 || !S_ISREG(target.st_mode))
    {
        reason = "it is a symbolic link to '" + named + "', which is not a regular file";
        return false;
    }
    resolved = named;
    return true;
}

SoundLibrary::ImportSource::~ImportSource()
{
    if(descriptor >= 0)
        ::close(descriptor);
}

bool SoundLibrary::ImportSource::StillAsOpened() const
{
    struct stat now
    {
    };
    return ::fstat(descriptor, &now) == 0 && now.st_size == status.st_size &&
           now.st_mtim.tv_sec == status.st_mtim.tv_sec && now.st_mtim.tv_nsec == status.st_mtim.tv_nsec &&
           transferIsFileOf(path, status);
}

bool SoundLibrary::OpenImportSource(const std::string& path, ImportSource& source, std::string& reason)
{
    reason.clear();
    source.path = path;
    std::string resolved;
    if(!ResolveImportSource(path, resolved, source.isLink, reason))
        return false;
    errno = 0;
    source.descriptor = transferOpenRegularFile(path, source.status);
    source.openError = source.descriptor < 0 ? errno : 0;
    // Files and buffers are smaller than 2 GiB: a larger file is skipped before anything is read or written.
    return source.descriptor >= 0 && (unsigned long long) source.status.st_size <= transferLargestSize;
}

bool SoundLibrary::ReadRegularFile(const std::string& path, std::string& bytes)
{
    struct stat status
    {
    };
    const int descriptor = transferOpenRegularFile(path, status);
    if(descriptor < 0)
        return false;
    const bool ok = (unsigned long long) status.st_size <= transferLargestSize &&
                    transferReadWhole(descriptor, (unsigned long long) status.st_size, bytes);
    ::close(descriptor);
    return ok;
}

bool SoundLibrary::FolderDeviceInRun(ImportPlacements& placements, const std::string& folder, dev_t& device) const
{
    const auto known = placements.folderDevices.find(folder);
    if(known != placements.folderDevices.end())
    {
        device = known->second;
        return true;
    }
    struct stat status
    {
    };
    if(mFolder.Contains(folder) ? !mFolder.Status(folder, status) : ::lstat(folder.c_str(), &status) != 0)
        return false;
    device = status.st_dev;
    placements.folderDevices.emplace(folder, device);
    return true;
}

bool SoundLibrary::ReadImportSource(ImportContext& context, ImportSource& source, CopyOption copyOption) const
{
    const auto size = (unsigned long long) source.status.st_size;
    // A source that a move can rename into the library becomes the library's file as it is: what the import
    // parses of it is read when asked, and its checksum is taken only where it serves.
    dev_t soundDevice = 0;
    if(copyOption == Move && !context.mOption.make_unique && !context.mRebuilding && !source.isLink &&
       source.status.st_nlink == 1 && context.mPlacements != nullptr &&
       FolderDeviceInRun(*context.mPlacements, mSoundFolder.toString(), soundDevice) &&
       soundDevice == source.status.st_dev)
    {
        source.read = true;
        return true;
    }
    if(size <= mImportHeldBytes)
    {
        if(!transferReadWholeHashed(source.descriptor, size, source.bytes, source.hash))
            return false;
        source.held = true;
    }
    else if(!transferHash(
                context.mOption.context, "Checking files", size, nullptr,
                [&](char* into, unsigned long chunk, unsigned long long offset)
                { return transferReadAt(source.descriptor, into, chunk, offset); },
                source.hash))
    {
        return false;
    }
    source.read = source.hashed = true;
    return true;
}

bool SoundLibrary::ReadImportSourceType(const ImportSource& source, std::string& type)
{
    if(source.held)
        return StorableObjectBase::ReadFirstPayloadTypeFromBuffer(source.bytes, &type);
    if(source.hashed)
        return StorableObjectBase::ReadFirstPayloadTypeFromFile(source.path, &type);
    if(source.layout.hasHeader) // read when its length was checked
    {
        if(source.layout.header.payload_info().empty())
            return false;
        type = source.layout.header.payload_info(0).type();
        return true;
    }
    CodedStreamInput input;
    FileHeader header;
    if(!input.OpenDescriptor(source.descriptor, transferHeadBytes) || !header.Read(input) ||
       header.GetFileInfo().payload_info().empty())
        return false;
    type = header.GetFileInfo().payload_info(0).type();
    return true;
}

bool SoundLibrary::ReadImportSourceInfo(const ImportSource& source, VelkProtocolMessage::ObjectInfo& info)
{
    if(source.held)
        return CheckStoredMessageSizesInBuffer(source.bytes, true) &&
               StorableObjectBase::ReadObjectInfoFromBuffer(source.bytes, &info);
    if(source.hashed)
        return CheckStoredMessageSizes(source.path, true) &&
               StorableObjectBase::ReadObjectInfoFromFile(source.path, &info, nullptr);
    // A source whose length was checked has every item's length within the limit of a stored message, and its
    // header and the places of its first items known: its record is the one item read.
    if(source.layout.hasHeader)
    {
        // As ReadObjectInfoFromStream finds it: the first "ObjectInfo" entry after the object's own, whose item
        // follows one item for each entry before it.
        const auto& payloads = source.layout.header.payload_info();
        int recordIndex = 1;
        while(recordIndex < payloads.size() && payloads[recordIndex].type() != "ObjectInfo")
            ++recordIndex;
        if(recordIndex >= payloads.size())
            return false;
        if((size_t) recordIndex < source.layout.items.size())
        {
            const LibraryFile::Layout::Item& item = source.layout.items[(size_t) recordIndex];
            std::string read;
            if(!item.held)
            {
                read.resize(item.length);
                if(!transferReadAt(source.descriptor, read.data(), read.size(), item.offset))
                    return false;
            }
            VelkProtocolMessage::ObjectInfo record;
            if(!record.ParseFromString(item.held ? item.bytes : read))
                return false;
            info.Swap(&record);
            return true;
        }
    }
    CodedStreamInput input;
    return (source.layout.hasHeader || CheckStoredMessageSizesOfDescriptor(source.descriptor, source.path, true)) &&
           input.OpenDescriptor(source.descriptor, transferHeadBytes) &&
           StorableObjectBase::ReadObjectInfoFromStream(input, &info, nullptr);
}

bool SoundLibrary::HashImportSource(ImportSource& source)
{
    if(source.hashed)
        return true;
    MD5Hash hash;
    if(!transferHash(
           nullptr, "Checking files", (unsigned long long) source.status.st_size, nullptr,
           [&](char* into, unsigned long chunk, unsigned long long offset)
           { return transferReadAt(source.descriptor, into, chunk, offset); },
           hash) ||
       !source.StillAsOpened())
        return false;
    source.hash = hash;
    source.hashed = true;
    return true;
}

bool SoundLibrary::HashImportSourceWhereCompared(ImportContext& context, ImportSource& source, const Poco::UUID& uuid)
{
    if(source.hashed || context.mFileHashes.count(uuid) != 0)
        return HashImportSource(source);
    Record row;
    return !mDatabase->ReadRecordWithKey(VelkProtocolMessage::SoundDatabase::COLUMN_UUID,
                                         SQLiteUtil::UUIDToFieldString(uuid), row) ||
           HashImportSource(source);
}

bool SoundLibrary::HoldImportSource(ImportSource& source)
{
    if(source.held)
        return true;
    MD5Hash hash;
    if(!transferReadWholeHashed(source.descriptor, (unsigned long long) source.status.st_size, source.bytes, hash))
        return false;
    // A source read without its checksum is held as it is now, when it is still the file opened, as it was.
    if(!source.hashed && source.StillAsOpened())
    {
        source.hash = hash;
        source.hashed = true;
    }
    source.held = source.hashed && hash == source.hash;
    return source.held;
}
} // namespace Orvane
