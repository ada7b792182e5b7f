#pragma once

#include "Storage/FileInfo.pb.h"
#include "Storage/ObjectInfo.pb.h"
#include "Storage/ReplacingFileWriter.h"

#include <string>

namespace google::protobuf
{
class MessageLite;
} // namespace google::protobuf

namespace Orvane
{
class CodedStreamInput;
class CodedStreamOutput;
class FileHeader;

/** Anything that can be stored in a stored-object container: it names its storage type and version, converts itself
    to and from one protobuf message and may carry a catalogue record (ObjectInfo). On that interface this class
    writes and reads object files, reads items of collection files, and reads or replaces catalogue records; the
    static forms do the same for bare messages.

    An object file holds the entries {storage type name, storage version, 1}, any extra entries, then
    {"ObjectInfo", 0, 1} when a record is written; its items follow in that order.

    No operation throws: every failure is a false result. A read that fails leaves the object and the record it was
    given as they were. An object must not change while it is written, nor be used while it is read; the operations
    take no lock. */
class StorableObjectBase
{
public:
    virtual ~StorableObjectBase();

    // The storage interface, with the behaviour of an object that stores nothing.
    virtual const char* GetStorageTypeName() const;                       // "Unknown"
    virtual int GetStorageVersion() const;                                // 0
    virtual const VelkProtocolMessage::ObjectInfo* GetObjectInfo() const; // none
    virtual void SetObjectInfo(const VelkProtocolMessage::ObjectInfo& info);
    virtual bool IsStorable() const;
    virtual bool ReadFromBuffer(const std::string& buffer);
    virtual bool WriteToBuffer(std::string* buffer) const;
    /** Writes the object as exactly one sized item. */
    virtual void WriteToCodedStream(CodedStreamOutput& output) const;
    /** Reads the object from exactly one sized item, changing it only when the item parses. */
    virtual bool ReadFromCodedStream(CodedStreamInput& input);
    virtual std::string DebugString() const;
    virtual bool HasDefaultSettings() const;
    virtual bool WriteAsDefaults() const;
    virtual bool RecallDefaultSettings();

    // Hooks for further payload entries between the object's own entry and the catalogue entry.
    virtual void AddExtraFilePayloadsToFileHeader(FileHeader& header) const;
    virtual bool ConfirmExtraPayloadInFileHeader(const FileHeader& header, int index) const;
    virtual bool ReadExtraPayloadFromCodedStream(CodedStreamInput& input,
                                                 const VelkProtocolMessage::PayloadInfo& payload);
    virtual void WriteExtraPayloadsToCodedStream(CodedStreamOutput& output) const;

    // Object files.

    void WriteHeader(CodedStreamOutput& output, const VelkProtocolMessage::ObjectInfo* info) const;

    /** Writes the object file, with the record when info is given, creating missing folders. The file is written
        beside the target and renamed over it: false, with any old file intact, when a write fails. */
    bool WriteToFile(const std::string& path, const VelkProtocolMessage::ObjectInfo* info) const;
    /** The bytes WriteToFile would write, into bytes; false, with bytes unchanged, when the object cannot be
        written. */
    bool WriteToFileBuffer(std::string& bytes, const VelkProtocolMessage::ObjectInfo* info) const;

    /** Reads the header and checks it against this object: the first entry must carry its storage type name and
        version exactly, the last must be "ObjectInfo" when a record is expected, and every extra entry must be
        confirmed. Nothing of the object is read. */
    bool ReadHeaderAndConfirmValidFile(CodedStreamInput& input, FileHeader& header, bool expectObjectInfo) const;

    /** Reads an object file; with info the file must carry a record, which is read into it. Every item is read
        whole before the object is recalled, so a refused or truncated file leaves the object unchanged; extra
        items are handed to their hook on the way, before that recall. */
    bool ReadFromStream(CodedStreamInput& input, VelkProtocolMessage::ObjectInfo* info);
    bool ReadFromFile(const std::string& path, VelkProtocolMessage::ObjectInfo* info);
    bool ReadFromFileBuffer(const std::string& buffer, VelkProtocolMessage::ObjectInfo* info);

    /** Reads the object from item itemIndex of entry payloadIndex of a collection file, found through the
        collection-file cache; with info, the record from the same item of the "ObjectInfo" entry right after it. */
    bool ReadFromCollectionFile(const std::string& path, int payloadIndex, int itemIndex,
                                VelkProtocolMessage::ObjectInfo* info);
    /** The same from the collection file open on descriptor (which stays the caller's; its index cached under
        path), read through the descriptor alone. */
    bool ReadFromCollectionDescriptor(int descriptor, const std::string& path, int payloadIndex, int itemIndex,
                                      VelkProtocolMessage::ObjectInfo* info);

    // Simple files of a bare message: {typeName, version, 1}, then {"ObjectInfo", 0, 1} when a record is given.

    static void PrepareSimpleHeaderStatic(FileHeader& header, const char* typeName, int version, bool withObjectInfo);

    /** Writes a simple file into the output; false when a write so far failed. */
    static bool WriteToStreamStatic(CodedStreamOutput& output, const google::protobuf::MessageLite& message,
                                    const char* typeName, int version, const VelkProtocolMessage::ObjectInfo* info);

    /** Writes a simple file beside the target and renames it over it: false, with any old file intact, when the
        file cannot be created or a write fails. A target that is a symbolic link is handled as linked says. */
    static bool WriteToFileStatic(const std::string& path, const google::protobuf::MessageLite& message,
                                  const char* typeName, int version, const VelkProtocolMessage::ObjectInfo* info,
                                  bool createDirectories, LinkedTarget linked = LinkedTarget::WriteThrough);

    static bool ReadHeaderAndConfirmValidFileStatic(CodedStreamInput& input, FileHeader& header, const char* typeName,
                                                    int version, bool expectObjectInfo);

    /** Reads a simple file; the message and the record change only when both were read. */
    static bool ReadFromStreamStatic(CodedStreamInput& input, google::protobuf::MessageLite& message,
                                     const char* typeName, int version, VelkProtocolMessage::ObjectInfo* info);
    static bool ReadFromFileStatic(const std::string& path, google::protobuf::MessageLite& message,
                                   const char* typeName, int version, VelkProtocolMessage::ObjectInfo* info);

    /** The type of a container's first entry; false when the header does not read or has no entry. */
    static bool ReadFirstPayloadTypeFromFile(const std::string& path, std::string* type);
    static bool ReadFirstPayloadTypeFromBuffer(const std::string& buffer, std::string* type);

    // Catalogue records of any container.

    /** Reads the item of the first "ObjectInfo" entry after the first entry, and the first entry's type when
        firstType is given (it may be null). No type or version is checked. */
    static bool ReadObjectInfoFromStream(CodedStreamInput& input, VelkProtocolMessage::ObjectInfo* info,
                                         std::string* firstType);
    static bool ReadObjectInfoFromFile(const std::string& path, VelkProtocolMessage::ObjectInfo* info,
                                       std::string* firstType);
    static bool ReadObjectInfoFromBuffer(const std::string& buffer, VelkProtocolMessage::ObjectInfo* info,
                                         std::string* firstType = nullptr);

    /** Replaces the record of an existing file whose last entry is "ObjectInfo" and whose items are one per entry,
        ending with that record. The new file is written beside it and renamed over it; false, with the file
        unchanged, when it does not qualify or a write fails. A target that is a symbolic link is handled as linked
        says. */
    static bool WriteObjectInfoToFile(const std::string& path, const VelkProtocolMessage::ObjectInfo& info,
                                      LinkedTarget linked = LinkedTarget::WriteThrough);

    /** out := in with the item of every "ObjectInfo" entry replaced by info (one item per entry). False, with out
        unchanged, when the header or an item does not read or bytes follow the items walked. */
    static bool WriteObjectInfoToBuffer(std::string& out, const std::string& in,
                                        const VelkProtocolMessage::ObjectInfo& info);

private:
    bool RecallFromItem(const std::string& item);
    // ReadFromCollectionFile through the descriptor when it is not -1, else by the path.
    bool ReadFromCollection(const std::string& path, int descriptor, int payloadIndex, int itemIndex,
                            VelkProtocolMessage::ObjectInfo* info);
    // The header, the object, its extra items and the record when info is given.
    void WriteFileContents(CodedStreamOutput& output, const VelkProtocolMessage::ObjectInfo* info) const;
};
} // namespace Orvane
