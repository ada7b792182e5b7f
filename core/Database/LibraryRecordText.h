#pragma once
#include <google/protobuf/repeated_field.h>

#include <cstddef>
#include <string>
#include <vector>

namespace VelkProtocolMessage
{
class ObjectInfo;
}

namespace google::protobuf
{
class Message;
}

namespace Orvane
{
/** The rules for the text of a sound's record, the same on every way into the library (edits, buffers, files,
    folders, banks, collections, object-information files): all text is valid UTF-8, bytes that are not taken as
    Latin-1 (the file-name rule of Utf8Util); a name holds no NUL byte; an element of a list field (tags, genres,
    main and sub categories, song titles, song artists, additional types) holds neither NUL nor ';' (the separator
    of the stored lists, see SoundDatabase); no text, nor any list as a whole, is longer than MaxTextBytes; and the
    record a sound's file holds is at most MaxRecordBytes. Stateless; any thread. */
namespace LibraryRecordText
{
/** The longest text a row takes: the limit of a stored message that the library parses. */
constexpr size_t MaxTextBytes = 1u << 20;
/** The largest record item a sound's file may hold: the largest item the library's readers parse
    (SoundLibrary::MaxStoredMessageBytes), so that what the library writes it can read back. */
constexpr size_t MaxRecordBytes = 1u << 20;

/** Makes every text field of the message (nested messages included) valid UTF-8; bytes fields stay. */
void MakeValid(google::protobuf::Message& message);

/** Why the name may not be stored; empty when it may. */
std::string RefusalOfName(const std::string& name);
/** Why one of the names of the list ("tag", "genre", ...) or the list as a whole may not be stored; empty when all
    may. */
std::string RefusalOfListNames(const char* what, const google::protobuf::RepeatedPtrField<std::string>& names);
std::string RefusalOfListNames(const char* what, const std::vector<std::string>& names);
/** Why the info may not be written as the record item of a sound's file: its bytes are over MaxRecordBytes. Empty
    when it may. Every writer of a sound's file calls it on the record the file is to hold; a row alone (whose
    file keeps its own record, or a bank's sample) is not bound by it. */
std::string RefusalOfRecordSize(const VelkProtocolMessage::ObjectInfo& info);
/** Why the info's name, lists or other texts may not be stored; empty when they may. */
std::string RefusalOf(const VelkProtocolMessage::ObjectInfo& info);
} // namespace LibraryRecordText
} // namespace Orvane
