#pragma once

#include "Storage/FileInfo.pb.h"

#include <string>

namespace Orvane
{
class CodedStreamOutput;
class CodedStreamInput;

/** The header of a stored-object container: the tag "Velk", then a sized FileInfo listing the payload entries
    in the order their items follow. Plain value type; one thread at a time. */
class FileHeader
{
public:
    FileHeader(); // file version 1, no entries

    /** Appends an entry; its items are written after those of the entries added before it. */
    void AddPayload(const std::string& type, int version, int numItems);

    const VelkProtocolMessage::FileInfo& GetFileInfo() const { return info; }

    /** Bytes the header takes in a written file: the offset of the first item. */
    int ByteSize() const;

    /** Writes the tag and the sized FileInfo. The output must be open. */
    void Write(CodedStreamOutput& output) const;

    /** Reads the tag and the sized FileInfo from the stream's position. False on a wrong or short tag, a header
        that does not parse or a file version other than 1; the header then keeps whatever was parsed. On success
        the stream stands at the first item. */
    bool Read(CodedStreamInput& input);

private:
    VelkProtocolMessage::FileInfo info;
};
} // namespace Orvane
