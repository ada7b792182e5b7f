// The stored-object container: header, sized items and catalogue records, read from memory as every reader of the
// container does.
#include "FuzzSupport.h"
#include "Storage/CodedStreamInput.h"
#include "Storage/ExtendedFileInfo.pb.h"
#include "Storage/FileHeader.h"
#include "Storage/ObjectInfo.pb.h"
#include "Storage/StorableObjectBase.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Orvane;
    const std::string buffer(reinterpret_cast<const char*>(data), size);

    // Every item of every entry, skipped or read as raw bytes.
    {
        CodedStreamInput input;
        FileHeader header;
        // The header must be read before the items, because its file info gives the number of
        // items in each entry.
        if(input.OpenBuffer(data, static_cast<int>(size)) && header.Read(input))
        {
            const auto& info = header.GetFileInfo();
            bool more = true;
            for(int entry = 0; entry < info.payload_info_size() && more; ++entry)
            {
                // A count from the input is capped at 64; a negative one makes the loop below run
                // zero times.
                const int items = std::min(info.payload_info(entry).num_items(), 64);
                // Declared outside the item loop so that it outlives each view that ReadSizedView
                // fills with its help.
                std::string scratch;
                for(int item = 0; item < items && more; ++item)
                {
                    std::string bytes;
                    std::string_view view;
                    unsigned length = 0;
                    // The entry's index picks the way its items are read: entry 0 copies, 1 takes
                    // views, 2 skips, 3 copies again. A failed read clears more, which ends both
                    // loops.
                    switch(entry % 3)
                    {
                    case 0: more = input.ReadSizedMessage(&bytes, &length); break;
                    case 1: more = input.ReadSizedView(&view, &scratch, &length) && view.size() == length; break;
                    default: more = input.SkipSizedMessage(&length); break;
                    }
                }
            }
            VelkProtocolMessage::ExtendedFileInfo extended;
            // Also runs after the loops stopped early, so parsing then starts wherever the stream
            // was left.
            input.ReadSizedMessage(&extended, nullptr);
        }
    }

    // The simple files and catalogue records.
    std::string type;
    StorableObjectBase::ReadFirstPayloadTypeFromBuffer(buffer, &type);
    VelkProtocolMessage::ObjectInfo info;
    // The result is not checked: info goes into the write below even when the read failed.
    StorableObjectBase::ReadObjectInfoFromBuffer(buffer, &info, &type);
    std::string rewritten;
    StorableObjectBase::WriteObjectInfoToBuffer(rewritten, buffer, info);
    {
        // A new stream, so that this read starts at the first byte again.
        CodedStreamInput input;
        VelkProtocolMessage::ExtendedFileInfo message;
        if(input.OpenBuffer(data, static_cast<int>(size)))
            StorableObjectBase::ReadFromStreamStatic(input, message, "ExtendedFileInfo", 0, &info);
    }
    StorableObjectBase object;
    object.ReadFromFileBuffer(buffer, &info);
    return 0;
}
