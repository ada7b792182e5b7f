#pragma once

#include "Storage/CodedStreamOutput.h"
#include "Util/VelkUuid.h"

#include <cstdint>
#include <string>

namespace Orvane
{
/** Writer of one PCM data file of a user sample bank (or of its precache file): a stored-object header listing
    "PCM", "padding" and "ObjectInfo", padded so that the data size stands at byte 60 and the PCM data begin at
    byte 64, then the data, then a sized ObjectInfo. The file is named by the text of its id (vendor, kind 4, bank
    id, file index) and lies directly in the given folder.
    A new file is written under a temporary name in the same folder and renamed into place when it is complete;
    a failed file leaves nothing behind and an older file of the same name intact.
    Calling order: constructor, WriteHeader, any number of WritePcmData, WriteObjectInfo, Close (or destruction).
    Used by one thread at a time. */
class MonolithicPcmFile
{
public:
    static constexpr int fileHeaderSizeBytes = 64;
    static constexpr int dataSizeFieldOffset = 60;
    static constexpr int precacheFileIndex = -2;

    /** Builds the id and the path; opens nothing. The vendor code's low byte and the bank id's low 16 bits are
        used; the file index is stored as an unsigned 32-bit value (the precache file's -2 as FE FF FF FF). */
    MonolithicPcmFile(const std::string& folderPath, const std::string& name, int vendorCode, int bankId, int fileIndex,
                      int32_t initialDataSizeBytes);

    /** The id of a bank's PCM data file (vendor, kind 4, bank id, file index as unsigned 32-bit) and the path of
        that file in folderPath: the text of the id. The precache file is index precacheFileIndex. */
    static VelkUuid GetFileUuid(int vendorCode, int bankId, int fileIndex);
    static std::string GetFilePathFor(const std::string& folderPath, int vendorCode, int bankId, int fileIndex);

    /** Closes the file as Close() does; a failure is lost here. */
    virtual ~MonolithicPcmFile();

    MonolithicPcmFile(const MonolithicPcmFile&) = delete;
    MonolithicPcmFile& operator=(const MonolithicPcmFile&) = delete;

    /** Creates missing parent folders and writes the 64-byte header with the current data size. With truncate the
        file is written anew (under its temporary name); without, the header of the existing file is rewritten in
        place and the rest of the file kept. False when the file cannot be opened or the header not written;
        may be called once. */
    bool WriteHeader(bool truncate);

    /** Appends count bytes after the data written so far. Refused (and reported by Close) when the header was
        not written, the file is closed, or the data would pass 2,147,483,647 bytes. */
    void WritePcmData(const void* bytes, int count);

    /** The data bytes written so far, plus the initial data size: the offset of the next data after byte 64. */
    int32_t GetDataSizeBytes() const { return dataSizeBytes; }

    /** Appends the sized ObjectInfo (id, author "Velk", the name as collection name); once, after the data. */
    void WriteObjectInfo();

    /** Writes out the file, puts the final data size at byte 60 and moves a new file into place. False when any
        write since WriteHeader failed or was refused, or the file could not be completed; a new file is then
        removed. A second call repeats the first result. */
    bool Close();

    const std::string& GetFilePath() const { return filePath; }

private:
    enum class State
    {
        Unopened,
        Open,
        Closed
    };

    bool WriteDataSizeField(const std::string& path) const;

    int fileIndex;
    std::string name;
    VelkUuid uuid;
    std::string filePath;
    CodedStreamOutput output;
    int dataSizeFieldOffsetBytes = 0;
    int32_t dataSizeBytes;
    bool dataSizeChanged = false;

    std::string writePath; // the temporary file while a new file is written, else filePath
    State state = State::Unopened;
    bool failed = false;
    bool closeResult = false;
};
} // namespace Orvane
