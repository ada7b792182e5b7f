/*
 * Writes and checks the common start of the librarian's files: a header listing the payloads, then
 * a length-prefixed ExtendedFileInfo record saying which product made the file, its type, time and
 * notes. CreateSinglePayloadStream and ValidateFile must agree on this layout, with the record as
 * payload 0 at version 0, so a change to one needs the same change in the other. The two path
 * helpers at the end work on names alone and never touch the disk.
 */
#include "LibrarianFileUtility.h"

#include "API/Client/Client.h"
#include "ApplicationContext.h"
#include "Object/Object.h"
#include "Parameter/ParameterValue.h"
#include "Storage/CodedStreamInput.h"
#include "Storage/ExtendedFileInfo.pb.h"
#include "Storage/FileHeader.h"
#include "Storage/ReplacingFileWriter.h"
#include "Utf8Text.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace Orvane::Common
{
namespace
{
// Both written to and compared with the header's first entry: with another text here, files saved
// earlier would no longer validate.
const char* const extendedFileInfoType = "ExtendedFileInfo";
const char* const instrumentVersionObjectPath = "|System Preferences|Version|Version";

// Latest second shown as a creation time (31 Dec 9999), so that no stored value overflows the millisecond count.
constexpr uint64_t latestCreationSecond = 253402300799ull;

// The text value of the connected instrument's software version object; empty when there is none.
std::string InstrumentVersion(ApplicationContext* context)
{
    if(context == nullptr || context->client == nullptr)
        return {};
    boost::intrusive_ptr<Object> object = context->client->GetObjectInternal(instrumentVersionObjectPath);
    if(object == nullptr)
        return {};
    const ParameterValue value = object->GetValue();
    // The type is checked before the text is read; a value of another kind counts as no version.
    if(value.GetType() != ParameterValue::Type::ShortString && value.GetType() != ParameterValue::Type::LongString)
        return {};
    return value.GetString();
}
} // namespace

// On success the writer is left open just behind the info record, where the caller continues with
// the items of the payload announced in the header. False means that the writer could not be
// opened.
bool LibrarianFileUtility::CreateSinglePayloadStream(ApplicationContext* context, ReplacingFileWriter& writer,
                                                     const juce::String& fileType, const juce::String& payloadType,
                                                     int numItems, const juce::String& userNotes, int payloadVersion)
{
    if(!writer.Open(true))
        return false;

    FileHeader header;
    header.AddPayload(extendedFileInfoType, 0, 0);
    header.AddPayload(payloadType.toStdString(), payloadVersion, numItems);
    header.Write(writer.GetOutput());

    VelkProtocolMessage::ExtendedFileInfo info;
    info.set_file_type(fileType.toStdString());
    if(context != nullptr)
        info.set_product_name(context->GetProductName().toStdString());
    const std::string version = InstrumentVersion(context);
    // Without a version the field stays unset, and ValidateFile later reports it as empty text.
    if(!version.empty())
        info.set_product_version(version);
    const auto microseconds =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Whole seconds, the fraction dropped: 1700000000999999 microseconds are stored as 1700000000.
    info.set_creation_unix_time(static_cast<uint64_t>(microseconds / 1000000));
    info.set_user_notes(userNotes.toStdString());
    writer.GetOutput().WriteSizedMessage(info);
    return true;
}

// Checks run from the header inwards, and the three results are assigned only after the last of
// them, so a refused file leaves the caller's strings as they were.
bool LibrarianFileUtility::ValidateFile(ApplicationContext* context, const juce::String& path,
                                        const juce::StringArray& fileTypes, int minPayloads, int maxPayloads,
                                        juce::String& productVersion, juce::String& creationTime,
                                        juce::String& userNotes)
{
    try
    {
        CodedStreamInput input;
        if(!input.Open(path.toStdString(), 0))
            return false;

        FileHeader header;
        if(!header.Read(input))
            return false;

        const VelkProtocolMessage::FileInfo& fileInfo = header.GetFileInfo();
        const int numPayloads = fileInfo.payload_info_size();
        // The info record is not counted in the caller's limits: with both set to 1, the header
        // must list exactly two payloads. The first test also ensures that entry 0 exists before
        // it is read below.
        if(numPayloads < 1 || numPayloads - 1 < minPayloads || numPayloads - 1 > maxPayloads)
            return false;
        const VelkProtocolMessage::PayloadInfo& first = fileInfo.payload_info(0);
        if(first.type() != extendedFileInfoType || first.version() != 0)
            return false;

        // The record must be whole: a file cut inside it may still parse, from the fields before the cut.
        VelkProtocolMessage::ExtendedFileInfo info;
        // The position must advance by the record plus its 4-byte length: a size of 120 needs 124.
        // The 64-bit sum keeps a huge stored size from wrapping round.
        const int recordStart = input.GetCodedStream()->CurrentPosition();
        unsigned recordSize = 0;
        if(!input.ReadSizedMessage(&info, &recordSize) ||
           static_cast<int64_t>(input.GetCodedStream()->CurrentPosition()) - recordStart !=
               static_cast<int64_t>(recordSize) + 4)
            return false;
        // Text that is not UTF-8 marks a damaged or foreign record.
        juce::String productName, fileType, version, notes;
        if(!Utf8Text::ToString(info.product_name(), productName) || !Utf8Text::ToString(info.file_type(), fileType) ||
           !Utf8Text::ToString(info.product_version(), version) || !Utf8Text::ToString(info.user_notes(), notes))
            return false;
        // Without a context there is no product to compare with, so every file is refused.
        if(context == nullptr || productName != context->GetProductName())
            return false;
        // The false makes letter case count; an empty list accepts no file.
        if(!fileTypes.contains(fileType, false))
            return false;

        // Limited before the multiplication by 1000, which then stays well within 64 bits.
        const uint64_t seconds = std::min<uint64_t>(info.creation_unix_time(), latestCreationSecond);
        productVersion = version;
        creationTime = juce::Time(static_cast<juce::int64>(seconds) * 1000).toString(true, true, true, false);
        userNotes = notes;
        return true;
    }
    catch(...)
    {
        // An exception while reading counts as an invalid file and does not reach the caller.
        return false;
    }
}

juce::String LibrarianFileUtility::ConvertWindowsAbsolutePath(const juce::String& path)
{
    // Drops the drive and makes the rest relative: "C:\Music\a.txt" becomes "./Music/a.txt". A
    // bare "C:\" has only three characters and is returned unchanged, as is a path with "/" after
    // the colon.
    if(path.length() >= 4 && path[1] == ':' && path[2] == '\\')
        return "./" + path.substring(3).replaceCharacter('\\', '/');
    return path;
}

juce::File LibrarianFileUtility::GetSanitizedFullPath(const juce::File& file)
{
    const juce::String fullPath = file.getFullPathName();
    const int lastSlash = fullPath.lastIndexOfChar('/');
    const juce::String folder = fullPath.substring(0, lastSlash);
    // Only the last part of the path is cleaned, the folder stays as it is: "/tmp/a:b?.txt"
    // becomes "/tmp/ab.txt". For a file directly under the root the folder is empty, and the "/"
    // added below restores it.
    const juce::String name = fullPath.substring(lastSlash + 1).removeCharacters("<>:/|?*\"\\");
    return juce::File(folder + "/" + name);
}
} // namespace Orvane::Common
