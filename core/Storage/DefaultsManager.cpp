/*
 * Holds whole defaults files in memory by storage type name and copies new ones into one of two
 * defaults folders. An import takes the type from the file name, reads the file once, checks the
 * bytes as a container of that type, writes the same bytes through a temporary file and stores
 * them after the commit. A plain load takes the type name from its caller and stores the bytes
 * without that check. Both turn exceptions into false.
 */
#include "Storage/DefaultsManager.h"

#include "File/BinaryFileRead.h"
#include "File/FileSystem.h"
#include "Storage/CodedStreamInput.h"
#include "Storage/FileHeader.h"
#include "Storage/ReplacingFileWriter.h"

#include <climits>

namespace Orvane
{
namespace
{
const char* const UserDefaultsDirectoryName = "User";
const char* const FactoryDefaultsDirectoryName = "Factory";
const std::string defaultsExtension = "defaults";

// A whole container of the type: every item of every entry present, the type's own entry first with one item, and
// not a byte after the last item.
bool IsDefaultsFileOfType(const std::string& bytes, const std::string& typeName)
{
    CodedStreamInput input;
    FileHeader header;
    // The cast to int needs a size that the caller has already limited, as ImportDefaultsFile does
    // before it reads.
    if(!input.OpenBuffer(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size())) ||
       !header.Read(input))
        return false;

    const VelkProtocolMessage::FileInfo& info = header.GetFileInfo();
    if(info.payload_info_size() < 1 || info.payload_info(0).type() != typeName || info.payload_info(0).num_items() != 1)
        return false;
    // The header read leaves the stream at the first item, so the walk starts with the type's own
    // entry and skips its item too.
    for(const VelkProtocolMessage::PayloadInfo& payload : info.payload_info())
    {
        if(payload.num_items() < 0)
            return false;
        // Every item takes at least its 4-byte size, so a count larger than the file ends at the first failed skip.
        for(int item = 0; item < payload.num_items(); ++item)
            if(!input.SkipSizedMessage(nullptr))
                return false;
    }
    // With a 30-byte header and one item of 4 + 16 bytes the walk ends at 50, so a file of 51
    // bytes is refused.
    return input.GetCodedStream()->CurrentPosition() == static_cast<int>(bytes.size());
}
} // namespace

DefaultsManager* DefaultsManager::_singletonInstance = nullptr;

DefaultsManager* DefaultsManager::GetInstance()
{
    static bool alreadyInside = false;
    [[maybe_unused]] static bool createdOnceAlready = false; // kept for the singleton convention; nothing reads it
    if(_singletonInstance == nullptr && !alreadyInside)
    {
        alreadyInside = true;
        createdOnceAlready = true;
        DefaultsManager* created = new DefaultsManager();
        alreadyInside = false;
        _singletonInstance = created;
    }
    return _singletonInstance;
}

DefaultsManager::DefaultsManager() = default;

DefaultsManager::~DefaultsManager()
{
    if(_singletonInstance == this)
        _singletonInstance = nullptr;
}

std::string DefaultsManager::GetDefaultsFileType(const std::string& fileName)
{
    // The last dot decides: "Big.Scale.defaults" gives "Big.Scale", while "Scale.defaults.bak"
    // gives nothing. A bare ".defaults" also comes out empty, which an import refuses.
    const std::string::size_type dot = fileName.rfind('.');
    if(dot == std::string::npos || fileName.compare(dot + 1, std::string::npos, defaultsExtension) != 0)
        return std::string();
    return fileName.substr(0, dot);
}

void DefaultsManager::Store(const std::string& typeName, std::string bytes)
{
    // The old string is destroyed here, so a pointer taken earlier from the map for this type must
    // not be used after the call.
    defaultsByType[typeName] = std::make_unique<std::string>(std::move(bytes));
}

bool DefaultsManager::LoadDefaultsFromFilePath(const std::string& typeName, const Poco::Path& path)
{
    try
    {
        BinaryFileRead file;
        std::string bytes;
        if(!file.Open(path.toString().c_str()) || !file.ReadEntireFile(bytes))
            return false;
        Store(typeName, std::move(bytes));
        return true;
    }
    catch(...)
    {
        return false;
    }
}

bool DefaultsManager::ImportDefaultsFile(const Poco::Path& path, bool toUserFolder)
{
    try
    {
        const std::string typeName = GetDefaultsFileType(path.getFileName());
        if(typeName.empty())
            return false;

        // Read and checked whole before anything is written, so that the copy is exactly what was checked.
        BinaryFileRead source;
        std::string bytes;
        // The size is tested before the read, because the check and the write below pass it on as
        // an int.
        if(!source.Open(path.toString().c_str()) || source.GetSize() > static_cast<unsigned long long>(INT_MAX - 1) ||
           !source.ReadEntireFile(bytes))
            return false;
        source.Close();
        if(!IsDefaultsFileOfType(bytes, typeName))
            return false;

        FileSystem* fileSystem = FileSystem::GetInstance();
        if(fileSystem == nullptr)
            return false;
        const char* kind = toUserFolder ? UserDefaultsDirectoryName : FactoryDefaultsDirectoryName;
        std::string target;
        if(!fileSystem->ResolvePath(fileSystem->GetDefaultsFilePathForType(kind, typeName.c_str()), target))
            return false;

        ReplacingFileWriter writer(target);
        if(!writer.Open(true))
            return false;
        // A failed write is not noticed here; Commit returns false for it and leaves the old file
        // in place.
        writer.GetOutput().WriteRaw(bytes.data(), static_cast<int>(bytes.size()));
        if(!writer.Commit())
            return false;

        // Stored after the commit, so that a failed copy does not leave the map ahead of the
        // folder.
        Store(typeName, std::move(bytes));
        return true;
    }
    catch(...)
    {
        return false;
    }
}
} // namespace Orvane
