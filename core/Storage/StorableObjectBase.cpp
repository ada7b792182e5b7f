/*
 * Saves and recalls objects as container files: a header listing the entries, then the object's
 * item, any extra items of a subclass and, if wanted, an "ObjectInfo" record. The virtual methods
 * near the top are defaults that store nothing; the file methods call their overrides for type,
 * version and bytes. Readers check the header, collect the item and the record, and only then
 * recall the item and hand over the record. File writers go through ReplacingFileWriter, so the
 * target changes at Commit. The methods named Static take type name and version as arguments and
 * need no object.
 */
#include "Storage/StorableObjectBase.h"

#include "Storage/CodedStreamInput.h"
#include "Storage/CodedStreamOutput.h"
#include "Storage/CollectionFileCache.h"
#include "Storage/CollectionFileCacheManager.h"
#include "Storage/FileHeader.h"
#include "Storage/ReplacingFileWriter.h"

#include <google/protobuf/message_lite.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string_view>

namespace Orvane
{
namespace
{
// A record entry is recognised by this type name alone; its version is written as 0 and not
// compared when a record is looked for.
const std::string objectInfoType = "ObjectInfo";

using PayloadList = google::protobuf::RepeatedPtrField<VelkProtocolMessage::PayloadInfo>;

const PayloadList& Payloads(const FileHeader& header)
{
    return header.GetFileInfo().payload_info();
}

bool IsObjectInfo(const VelkProtocolMessage::PayloadInfo& payload)
{
    return payload.type() == objectInfoType;
}

/** Entries between the object's own entry and a trailing "ObjectInfo" entry. */
int NumExtraPayloads(const FileHeader& header)
{
    const PayloadList& payloads = Payloads(header);
    // Entries Scale, Weights, ObjectInfo give 3 - 1 = 2, less one for the record, so 1 extra.
    int extra = payloads.size() - 1;
    if(!payloads.empty() && IsObjectInfo(payloads[payloads.size() - 1]))
        --extra;
    // An empty header and a lone "ObjectInfo" entry both arrive here as -1 and count as no extras.
    return std::max(extra, 0);
}

// Lowest byte first, whatever the byte order of the machine: 300 is 0x12C and becomes 2C 01 00 00.
std::string SizePrefix(uint32_t size)
{
    std::string prefix(4, '\0');
    for(int i = 0; i < 4; ++i)
        prefix[i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    return prefix;
}

bool OpenBufferInput(CodedStreamInput& input, const std::string& buffer)
{
    // Stream positions are ints, so a larger buffer is refused before the cast could change its
    // size.
    return buffer.size() <= static_cast<size_t>(INT_MAX) &&
           input.OpenBuffer(reinterpret_cast<const unsigned char*>(buffer.data()), static_cast<int>(buffer.size()));
}

int Position(CodedStreamInput& input)
{
    return input.GetCodedStream()->CurrentPosition();
}

bool SkipTo(CodedStreamInput& input, uint32_t offset)
{
    const int position = Position(input);
    // The stream moves forward only. From position 40, offset 100 skips 60 bytes, while offset 30
    // fails.
    if(offset < static_cast<uint32_t>(position) || offset > static_cast<uint32_t>(INT_MAX))
        return false;
    return input.Skip(static_cast<int>(offset) - position);
}

/** One item whole, length prefix included. Reading it before anything is recalled keeps a truncated file from
    changing an object; the length is checked against the bytes that are really there. */
bool ReadWholeItem(CodedStreamInput& input, std::string* item)
{
    std::string scratch;
    std::string_view bytes;
    unsigned size = 0;
    if(!input.ReadSizedView(&bytes, &scratch, &size))
        return false;
    *item = SizePrefix(size);
    // With its prefix rebuilt, a 10-byte message makes a 14-byte item that can be recalled, or
    // appended to another container, as it stood in the input.
    item->append(bytes);
    return true;
}

/** One item parsed into the message; unlike the stream's own message read, an item cut short by the end of the
    input fails even where the bytes left would parse. */
bool ReadMessageItem(CodedStreamInput& input, google::protobuf::MessageLite& message)
{
    std::string scratch;
    std::string_view bytes;
    return input.ReadSizedView(&bytes, &scratch, nullptr) &&
           message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
}

// Appends to out, which may be left with a bare prefix when serializing fails. The caller must
// then drop it, as WriteObjectInfoToBuffer does with its local string.
bool SerializeSizedItem(const google::protobuf::MessageLite& message, std::string* out)
{
    const size_t size = message.ByteSizeLong();
    if(size > static_cast<size_t>(INT_MAX))
        return false;
    out->append(SizePrefix(static_cast<uint32_t>(size)));
    return message.AppendToString(out);
}

// Reads the header and no items. With a null type it only tells whether there is a valid header
// with at least one entry.
bool ReadFirstPayloadType(CodedStreamInput& input, std::string* type)
{
    FileHeader header;
    if(!header.Read(input) || Payloads(header).empty())
        return false;
    if(type != nullptr)
        *type = Payloads(header)[0].type();
    return true;
}
} // namespace

StorableObjectBase::~StorableObjectBase() = default;

// Written into the header with the version and compared for equality on reading, so changing
// either in a subclass makes its existing files unreadable.
const char* StorableObjectBase::GetStorageTypeName() const
{
    return "Unknown";
}

int StorableObjectBase::GetStorageVersion() const
{
    return 0;
}

const VelkProtocolMessage::ObjectInfo* StorableObjectBase::GetObjectInfo() const
{
    return nullptr;
}

void StorableObjectBase::SetObjectInfo(const VelkProtocolMessage::ObjectInfo&) {}

bool StorableObjectBase::IsStorable() const
{
    return false;
}

bool StorableObjectBase::ReadFromBuffer(const std::string&)
{
    return false;
}

bool StorableObjectBase::WriteToBuffer(std::string*) const
{
    return false;
}

// An override must write exactly one sized item, because WriteHeader declares one for the object's
// entry and the readers take one.
void StorableObjectBase::WriteToCodedStream(CodedStreamOutput&) const {}

// When called through RecallFromItem, an override finds the object's item alone in the input,
// length prefix first. Returning false makes the whole read fail.
bool StorableObjectBase::ReadFromCodedStream(CodedStreamInput&)
{
    return false;
}

std::string StorableObjectBase::DebugString() const
{
    return std::string();
}

bool StorableObjectBase::HasDefaultSettings() const
{
    return false;
}

bool StorableObjectBase::WriteAsDefaults() const
{
    return false;
}

bool StorableObjectBase::RecallDefaultSettings()
{
    return false;
}

// An override must add its entries in the order in which WriteExtraPayloadsToCodedStream writes
// their items, since readers match items to entries by position.
void StorableObjectBase::AddExtraFilePayloadsToFileHeader(FileHeader&) const {}

// Called for each extra entry before any item is read, with its index in the header, counted from
// 1 because 0 is the object's own. The default accepts whatever is there.
bool StorableObjectBase::ConfirmExtraPayloadInFileHeader(const FileHeader&, int) const
{
    return true;
}

// An override must consume all items of its entry: the next entry or the record is read from where
// it stops. It runs before the object's own item is recalled, so it cannot rely on the recalled
// state.
bool StorableObjectBase::ReadExtraPayloadFromCodedStream(CodedStreamInput&, const VelkProtocolMessage::PayloadInfo&)
{
    return true;
}

void StorableObjectBase::WriteExtraPayloadsToCodedStream(CodedStreamOutput&) const {}

void StorableObjectBase::WriteHeader(CodedStreamOutput& output, const VelkProtocolMessage::ObjectInfo* info) const
{
    FileHeader header;
    header.AddPayload(GetStorageTypeName(), GetStorageVersion(), 1);
    AddExtraFilePayloadsToFileHeader(header);
    // The record entry goes last, where ReadHeaderAndConfirmValidFileStatic expects it and
    // NumExtraPayloads leaves it out.
    if(info != nullptr)
        header.AddPayload(objectInfoType, 0, 1);
    header.Write(output);
}

bool StorableObjectBase::WriteToFile(const std::string& path, const VelkProtocolMessage::ObjectInfo* info) const
{
    try
    {
        // Leaving without a commit, by return or by exception, lets the writer's destructor remove
        // the temporary file, so the old file stays as it was.
        ReplacingFileWriter writer(path);
        if(!writer.Open(true))
            return false;
        WriteFileContents(writer.GetOutput(), info);
        return writer.Commit();
    }
    catch(...)
    {
        return false;
    }
}

bool StorableObjectBase::WriteToFileBuffer(std::string& bytes, const VelkProtocolMessage::ObjectInfo* info) const
{
    try
    {
        std::stringstream stream;
        {
            CodedStreamOutput output;
            output.Open(&stream);
            WriteFileContents(output, info);
            // Closing flushes what the output still holds, so it must come before the string is
            // taken from the stream.
            if(!output.Close())
                return false;
        }
        // The caller's string is replaced only here, so a failed write leaves it as it was.
        bytes = std::move(stream).str();
        return true;
    }
    catch(...)
    {
        return false;
    }
}

void StorableObjectBase::WriteFileContents(CodedStreamOutput& output, const VelkProtocolMessage::ObjectInfo* info) const
{
    // Items follow in the order of the header's entries: object, extras, record. Failed writes are
    // not returned from here; callers learn of them from Commit or Close.
    WriteHeader(output, info);
    WriteToCodedStream(output);
    WriteExtraPayloadsToCodedStream(output);
    if(info != nullptr)
        output.WriteSizedMessage(*info);
}

bool StorableObjectBase::ReadHeaderAndConfirmValidFile(CodedStreamInput& input, FileHeader& header,
                                                       bool expectObjectInfo) const
{
    try
    {
        if(!ReadHeaderAndConfirmValidFileStatic(input, header, GetStorageTypeName(), GetStorageVersion(),
                                                expectObjectInfo))
            return false;
        // Entry 0 has been confirmed above, and a trailing record is not shown to the subclass,
        // even when the caller did not ask for it.
        const int numExtra = NumExtraPayloads(header);
        for(int i = 1; i <= numExtra; ++i)
            if(!ConfirmExtraPayloadInFileHeader(header, i))
                return false;
        return true;
    }
    catch(...)
    {
        return false;
    }
}

bool StorableObjectBase::RecallFromItem(const std::string& item)
{
    // An input over this one item keeps a subclass from reading on into the items that follow it
    // in the file.
    CodedStreamInput input;
    return OpenBufferInput(input, item) && ReadFromCodedStream(input);
}

bool StorableObjectBase::ReadFromStream(CodedStreamInput& input, VelkProtocolMessage::ObjectInfo* info)
{
    try
    {
        FileHeader header;
        if(!ReadHeaderAndConfirmValidFile(input, header, info != nullptr))
            return false;

        std::string item;
        if(!ReadWholeItem(input, &item))
            return false;
        // The extras lie between the object's item and the record, so they must be consumed before
        // the record can be read. A record that was not asked for is left unread.
        const int numExtra = NumExtraPayloads(header);
        for(int i = 1; i <= numExtra; ++i)
            if(!ReadExtraPayloadFromCodedStream(input, Payloads(header)[i]))
                return false;
        // Parsed into a local, so that info keeps its contents when the record is damaged or the
        // object refuses its item.
        VelkProtocolMessage::ObjectInfo record;
        if(info != nullptr && !ReadMessageItem(input, record))
            return false;

        // Everything asked for is there: only now is the object changed.
        if(!RecallFromItem(item))
            return false;
        if(info != nullptr)
            info->Swap(&record);
        return true;
    }
    catch(...)
    {
        return false;
    }
}

bool StorableObjectBase::ReadFromFile(const std::string& path, VelkProtocolMessage::ObjectInfo* info)
{
    CodedStreamInput input;
    return input.Open(path, 0) && ReadFromStream(input, info);
}

bool StorableObjectBase::ReadFromFileBuffer(const std::string& buffer, VelkProtocolMessage::ObjectInfo* info)
{
    CodedStreamInput input;
    return OpenBufferInput(input, buffer) && ReadFromStream(input, info);
}

bool StorableObjectBase::ReadFromCollectionFile(const std::string& path, int payloadIndex, int itemIndex,
                                                VelkProtocolMessage::ObjectInfo* info)
{
    // The -1 means that there is no descriptor and the file is opened by its path.
    return ReadFromCollection(path, -1, payloadIndex, itemIndex, info);
}

bool StorableObjectBase::ReadFromCollectionDescriptor(int descriptor, const std::string& path, int payloadIndex,
                                                      int itemIndex, VelkProtocolMessage::ObjectInfo* info)
{
    // A negative descriptor must stop here, because ReadFromCollection would take it as a request
    // to open the path.
    return descriptor >= 0 && ReadFromCollection(path, descriptor, payloadIndex, itemIndex, info);
}

bool StorableObjectBase::ReadFromCollection(const std::string& path, int descriptor, int payloadIndex, int itemIndex,
                                            VelkProtocolMessage::ObjectInfo* info)
{
    try
    {
        CollectionFileCacheManager* manager = CollectionFileCacheManager::GetInstance();
        if(manager == nullptr)
            return false;
        // The index and the items come from the same source: the descriptor when there is one,
        // otherwise the path.
        const CollectionFileCache* cache = descriptor >= 0 ? manager->FindOrCreateCollectionFileCache(path, descriptor)
                                                           : manager->FindOrCreateCollectionFileCache(path);
        if(cache == nullptr)
            return false;

        const PayloadList& payloads = Payloads(cache->GetFileHeader());
        if(payloadIndex < 0 || payloadIndex >= payloads.size())
            return false;
        const VelkProtocolMessage::PayloadInfo& payload = payloads[payloadIndex];
        // The caller picks the entry by index, so type and version are compared here to keep an
        // object from being given another type's item.
        if(payload.type() != GetStorageTypeName() || payload.version() != GetStorageVersion())
            return false;
        // This refers into the cached index, which lives until its entry is evicted or replaced,
        // so no further call to the manager may come before the last use of the offsets.
        const std::vector<uint32_t>& offsets = cache->GetItemOffsets(payloadIndex);
        if(itemIndex < 0 || itemIndex >= payload.num_items() || static_cast<size_t>(itemIndex) >= offsets.size())
            return false;

        // The record's place is checked before anything is read, so that a missing one changes nothing.
        const std::vector<uint32_t>* recordOffsets = nullptr;
        if(info != nullptr)
        {
            // Records pair with items by index in the very next entry. With three Scale items in
            // entry 0 and three ObjectInfo items in entry 1, item 2 of entry 0 has its record at
            // item 2 of entry 1.
            if(payloadIndex + 1 >= payloads.size() || !IsObjectInfo(payloads[payloadIndex + 1]))
                return false;
            recordOffsets = &cache->GetItemOffsets(payloadIndex + 1);
            if(static_cast<size_t>(itemIndex) >= recordOffsets->size())
                return false;
        }

        CodedStreamInput input;
        if(!(descriptor >= 0 ? input.OpenDescriptor(descriptor, 4096) : input.Open(path, 0)))
            return false;
        std::string item;
        if(!SkipTo(input, offsets[itemIndex]) || !ReadWholeItem(input, &item))
            return false;
        VelkProtocolMessage::ObjectInfo record;
        // The record's entry comes after the object's, so its items lie further on and the same
        // input can move forward to it.
        if(recordOffsets != nullptr && (!SkipTo(input, (*recordOffsets)[itemIndex]) || !ReadMessageItem(input, record)))
            return false;

        if(!RecallFromItem(item))
            return false;
        // Handed over only after the object has accepted its item, so that object and record
        // change together.
        if(info != nullptr)
            info->Swap(&record);
        return true;
    }
    catch(...)
    {
        return false;
    }
}

void StorableObjectBase::PrepareSimpleHeaderStatic(FileHeader& header, const char* typeName, int version,
                                                   bool withObjectInfo)
{
    // Appends to the header it is given, which must have no entries yet, because readers look for
    // the object's type at index 0.
    header.AddPayload(typeName != nullptr ? typeName : "", version, 1);
    if(withObjectInfo)
        header.AddPayload(objectInfoType, 0, 1);
}

bool StorableObjectBase::WriteToStreamStatic(CodedStreamOutput& output, const google::protobuf::MessageLite& message,
                                             const char* typeName, int version,
                                             const VelkProtocolMessage::ObjectInfo* info)
{
    try
    {
        FileHeader header;
        PrepareSimpleHeaderStatic(header, typeName, version, info != nullptr);
        header.Write(output);
        output.WriteSizedMessage(message);
        if(info != nullptr)
            output.WriteSizedMessage(*info);
        // Flushes without closing, so the output stays the caller's; in WriteToFileStatic it is
        // Commit that closes it.
        return output.Flush();
    }
    catch(...)
    {
        return false;
    }
}

bool StorableObjectBase::WriteToFileStatic(const std::string& path, const google::protobuf::MessageLite& message,
                                           const char* typeName, int version,
                                           const VelkProtocolMessage::ObjectInfo* info, bool createDirectories,
                                           LinkedTarget linked)
{
    try
    {
        ReplacingFileWriter writer(path, linked);
        // The chain stops at the first failure, so Commit is reached only after everything has
        // been written and flushed; otherwise the destructor discards the temporary file.
        return writer.Open(createDirectories) &&
               WriteToStreamStatic(writer.GetOutput(), message, typeName, version, info) && writer.Commit();
    }
    catch(...)
    {
        return false;
    }
}

bool StorableObjectBase::ReadHeaderAndConfirmValidFileStatic(CodedStreamInput& input, FileHeader& header,
                                                             const char* typeName, int version, bool expectObjectInfo)
{
    try
    {
        if(typeName == nullptr || !header.Read(input))
            return false;
        const PayloadList& payloads = Payloads(header);
        // With a record expected there must be two entries. Otherwise an object whose own type is
        // "ObjectInfo", alone in its file, would pass as its own record.
        if(payloads.size() < (expectObjectInfo ? 2 : 1))
            return false;
        // The version must be equal: older and newer ones are both refused.
        if(payloads[0].type() != typeName || payloads[0].version() != version)
            return false;
        // A trailing record that the caller did not expect is no error here.
        return !expectObjectInfo || IsObjectInfo(payloads[payloads.size() - 1]);
    }
    catch(...)
    {
        return false;
    }
}

bool StorableObjectBase::ReadFromStreamStatic(CodedStreamInput& input, google::protobuf::MessageLite& message,
                                              const char* typeName, int version, VelkProtocolMessage::ObjectInfo* info)
{
    try
    {
        FileHeader header;
        if(!ReadHeaderAndConfirmValidFileStatic(input, header, typeName, version, info != nullptr))
            return false;

        // New gives an empty message of the same concrete type, so the parse can fail without
        // touching the caller's message.
        std::unique_ptr<google::protobuf::MessageLite> read(message.New());
        if(!ReadMessageItem(input, *read))
            return false;
        // Simple files only: the record is the item right after the message.
        VelkProtocolMessage::ObjectInfo record;
        if(info != nullptr && !ReadMessageItem(input, record))
            return false;

        // The merge adds to what is there, so the message is emptied first: a repeated field with
        // 3 old and 2 new elements would otherwise end with 5.
        message.Clear();
        message.CheckTypeAndMergeFrom(*read);
        if(info != nullptr)
            info->Swap(&record);
        return true;
    }
    catch(...)
    {
        return false;
    }
}

bool StorableObjectBase::ReadFromFileStatic(const std::string& path, google::protobuf::MessageLite& message,
                                            const char* typeName, int version, VelkProtocolMessage::ObjectInfo* info)
{
    CodedStreamInput input;
    return input.Open(path, 0) && ReadFromStreamStatic(input, message, typeName, version, info);
}

bool StorableObjectBase::ReadFirstPayloadTypeFromFile(const std::string& path, std::string* type)
{
    try
    {
        CodedStreamInput input;
        // Only the header is needed, so the type is found even when the items behind it are cut
        // short.
        return input.Open(path, 0) && ReadFirstPayloadType(input, type);
    }
    catch(...)
    {
        return false;
    }
}

bool StorableObjectBase::ReadFirstPayloadTypeFromBuffer(const std::string& buffer, std::string* type)
{
    try
    {
        CodedStreamInput input;
        return OpenBufferInput(input, buffer) && ReadFirstPayloadType(input, type);
    }
    catch(...)
    {
        return false;
    }
}

bool StorableObjectBase::ReadObjectInfoFromStream(CodedStreamInput& input, VelkProtocolMessage::ObjectInfo* info,
                                                  std::string* firstType)
{
    try
    {
        FileHeader header;
        if(info == nullptr || !header.Read(input))
            return false;
        const PayloadList& payloads = Payloads(header);

        // An "ObjectInfo" entry at index 0 is the object itself, not its record.
        int recordIndex = 1;
        // For entries Scale, Weights, ObjectInfo this stops at 2, and the loop below skips two
        // items. The first match counts, so the record need not be the last entry.
        while(recordIndex < payloads.size() && !IsObjectInfo(payloads[recordIndex]))
            ++recordIndex;
        if(recordIndex >= payloads.size())
            return false;
        // One item is skipped per entry, so the record is found only where each entry before it
        // has a single item.
        for(int i = 0; i < recordIndex; ++i)
            if(!input.SkipSizedMessage(nullptr))
                return false;

        VelkProtocolMessage::ObjectInfo record;
        if(!ReadMessageItem(input, record))
            return false;
        // info and firstType are set only once the record has parsed, so a failure leaves both as
        // they were.
        info->Swap(&record);
        if(firstType != nullptr)
            *firstType = payloads[0].type();
        return true;
    }
    catch(...)
    {
        return false;
    }
}

bool StorableObjectBase::ReadObjectInfoFromFile(const std::string& path, VelkProtocolMessage::ObjectInfo* info,
                                                std::string* firstType)
{
    CodedStreamInput input;
    return input.Open(path, 0) && ReadObjectInfoFromStream(input, info, firstType);
}

bool StorableObjectBase::ReadObjectInfoFromBuffer(const std::string& buffer, VelkProtocolMessage::ObjectInfo* info,
                                                  std::string* firstType)
{
    CodedStreamInput input;
    return OpenBufferInput(input, buffer) && ReadObjectInfoFromStream(input, info, firstType);
}

bool StorableObjectBase::WriteObjectInfoToFile(const std::string& path, const VelkProtocolMessage::ObjectInfo& info,
                                               LinkedTarget linked)
{
    try
    {
        std::error_code error;
        // Taken up front so that the walk can prove that the record ends exactly where the file
        // does.
        const uintmax_t fileSize = std::filesystem::file_size(path, error);
        if(error)
            return false;

        // Find the old record: the item of the last entry, one item per entry, and nothing after it.
        int recordOffset;
        {
            CodedStreamInput input;
            FileHeader header;
            if(!input.Open(path, 0) || !header.Read(input))
                return false;
            const PayloadList& payloads = Payloads(header);
            // A file whose only entry is "ObjectInfo" qualifies too; its single item is then the
            // one replaced.
            if(payloads.empty() || !IsObjectInfo(payloads[payloads.size() - 1]))
                return false;
            for(int i = 0; i < payloads.size() - 1; ++i)
                if(!input.SkipSizedMessage(nullptr))
                    return false;
            // The old record starts here, at its length prefix, so this is also the number of
            // bytes to copy.
            recordOffset = Position(input);
            // With the record at 120 and taking 4 + 26 bytes, the file must be 150 bytes long.
            // Anything further would be lost in the rewrite, so such a file is refused.
            if(!input.SkipSizedMessage(nullptr) || static_cast<uintmax_t>(Position(input)) != fileSize)
                return false;
        }

        // Everything before the record is copied byte for byte into the new file.
        CodedStreamInput source;
        // The old file is read while the new one grows beside it, and the path keeps the old
        // contents until Commit.
        ReplacingFileWriter writer(path, linked);
        if(!source.Open(path, 0) || !writer.Open(false))
            return false;
        CodedStreamOutput& output = writer.GetOutput();
        std::string chunk;
        for(int left = recordOffset; left > 0;)
        {
            // Copies at most 65536 bytes at a time: an offset of 150000 takes chunks of 65536,
            // 65536 and 18928.
            const int size = std::min(left, 1 << 16);
            chunk.resize(static_cast<size_t>(size));
            // Fails if the file has become shorter since the walk; the writer is then dropped
            // without a commit.
            if(!source.GetCodedStream()->ReadRaw(chunk.data(), size))
                return false;
            output.WriteRaw(chunk.data(), size);
            left -= size;
        }
        // The copied header stays valid for a record of another length, because its entries give
        // item counts and no sizes.
        output.WriteSizedMessage(info);
        return writer.Commit();
    }
    catch(...)
    {
        return false;
    }
}

bool StorableObjectBase::WriteObjectInfoToBuffer(std::string& out, const std::string& in,
                                                 const VelkProtocolMessage::ObjectInfo& info)
{
    try
    {
        CodedStreamInput input;
        FileHeader header;
        if(!OpenBufferInput(input, in) || !header.Read(input))
            return false;

        // The header's own bytes, unchanged.
        std::string result = in.substr(0, static_cast<size_t>(Position(input)));
        for(const VelkProtocolMessage::PayloadInfo& payload : Payloads(header))
        {
            // Each entry of this type gets the new info, also one at index 0. A container without
            // any comes out as an equal copy, and the call still succeeds.
            if(IsObjectInfo(payload))
            {
                // The old record must be skipped even though its bytes are not used, or the next
                // entry would read it as its own item.
                if(!input.SkipSizedMessage(nullptr) || !SerializeSizedItem(info, &result))
                    return false;
            }
            else
            {
                std::string item;
                if(!ReadWholeItem(input, &item))
                    return false;
                result.append(item);
            }
        }
        // Items the walk did not reach would be lost.
        if(static_cast<size_t>(Position(input)) != in.size())
            return false;

        // out changes only after each entry has been walked and the end of the input confirmed, so
        // a failure leaves it as it was.
        out.swap(result);
        return true;
    }
    catch(...)
    {
        return false;
    }
}
} // namespace Orvane
