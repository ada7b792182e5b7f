/*
 * Repairs and checks the texts of protobuf messages, object informations above all. One part
 * rewrites invalid UTF-8 in place, walking a message and its nested messages by reflection. The
 * other part changes nothing: each check returns a sentence saying why a text is refused, or an
 * empty string when it is accepted. The check of a whole object information takes the name first,
 * then the list fields in a table, then the length of the remaining single texts, and stops at the
 * first refusal. The check of the serialized size is not part of it, so a caller that needs both
 * calls both.
 */
#include "Database/LibraryRecordText.h"

#include "Storage/ObjectInfo.pb.h"
#include "Util/Utf8Util.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/reflection.h>

namespace Orvane
{
namespace
{
// The text shown in a refusal: printable, NUL bytes spelled out.
std::string recordTextShown(const std::string& text)
{
    std::string result;
    for(const char c : text)
        result += c == '\0' ? std::string("\\0") : std::string(1, c);
    return "'" + result + "'";
}

// The start of a long text, for a refusal.
std::string recordTextStart(const std::string& text)
{
    // Counted in bytes: 40 are shown whole, 41 become the first 40 and "...". The cut comes before
    // NUL bytes are spelled out, so the shown text can be longer.
    return text.size() > 40 ? text.substr(0, 40) + "..." : text;
}

std::string recordTextTooLong(const std::string& what, size_t bytes)
{
    return "the " + what + " holds " + std::to_string(bytes) + " bytes, more than the " +
           std::to_string(LibraryRecordText::MaxTextBytes) + " a text may hold";
}

template <typename Names>
std::string recordTextRefusalOfList(const char* what, const Names& names)
{
    size_t stored = 0; // the list as the row keeps it: each element followed by ';'
    for(const std::string& name : names)
    {
        if(name.find('\0') != std::string::npos)
            return std::string("the ") + what + " " + recordTextShown(recordTextStart(name)) + " holds a NUL byte";
        // With ';' as the end mark of an element, "drum;bass" kept in a row could not be told from
        // two elements.
        if(name.find(';') != std::string::npos)
            return std::string("the ") + what + " " + recordTextShown(recordTextStart(name)) + " holds ';'";
        // "rock" and "pop" count 5 + 4 = 9 bytes; an empty list counts 0.
        stored += name.size() + 1;
    }
    // The limit holds for the joined list, so many short elements can exceed it together.
    if(stored > LibraryRecordText::MaxTextBytes)
        return recordTextTooLong(std::string("list of ") + what + "s", stored);
    return std::string();
}

// The list fields of an object information and how a refusal names their elements.
struct RecordTextList
{
    const char* field;
    const char* what;
};
// A new list field needs an entry here: the closing loop of RefusalOf skips repeated fields. Each
// name must be that of a repeated string field of ObjectInfo, since it is looked up by reflection.
constexpr RecordTextList recordTextLists[] = {
    {"tag", "tag"},
    {"genre", "genre"},
    {"instrument_main_category", "main category"},
    {"instrument_sub_category", "sub category"},
    {"song_title", "song title"},
    {"song_artist", "song artist"},
    {"additional_type", "additional type"},
};
} // namespace

void LibraryRecordText::MakeValid(google::protobuf::Message& message)
{
    using google::protobuf::FieldDescriptor;
    const google::protobuf::Descriptor* descriptor = message.GetDescriptor();
    const google::protobuf::Reflection* reflection = message.GetReflection();
    for(int f = 0; f < descriptor->field_count(); ++f)
    {
        const FieldDescriptor* field = descriptor->field(f);
        if(field->type() == FieldDescriptor::TYPE_STRING)
        {
            if(field->is_repeated())
            {
                for(int i = 0; i < reflection->FieldSize(message, field); ++i)
                {
                    const std::string& text = reflection->GetRepeatedStringReference(message, field, i, nullptr);
                    if(!Utf8Util::IsValid(text))
                        reflection->SetRepeatedString(&message, field, i, Utf8Util::ToValid(text));
                }
            }
            else
            {
                const std::string& text = reflection->GetStringReference(message, field, nullptr);
                // Only an invalid text is written back, so an unset field, which reads as its
                // default, is not set by the walk.
                if(!Utf8Util::IsValid(text))
                    reflection->SetString(&message, field, Utf8Util::ToValid(text));
            }
        }
        else if(field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE)
        {
            if(field->is_repeated())
            {
                for(int i = 0; i < reflection->FieldSize(message, field); ++i)
                    MakeValid(*reflection->MutableRepeatedMessage(&message, field, i));
            }
            else if(reflection->HasField(message, field))
            {
                // Reached only for a message that is set: MutableMessage would create an absent
                // one, and a type that contains itself would then recurse without end.
                MakeValid(*reflection->MutableMessage(&message, field));
            }
        }
    }
}

std::string LibraryRecordText::RefusalOfName(const std::string& name)
{
    if(name.find('\0') != std::string::npos)
        return "the name " + recordTextShown(recordTextStart(name)) + " holds a NUL byte";
    if(name.size() > MaxTextBytes)
        return recordTextTooLong("name", name.size());
    return std::string();
}

std::string LibraryRecordText::RefusalOfListNames(const char* what,
                                                  const google::protobuf::RepeatedPtrField<std::string>& names)
{
    return recordTextRefusalOfList(what, names);
}

std::string LibraryRecordText::RefusalOfListNames(const char* what, const std::vector<std::string>& names)
{
    return recordTextRefusalOfList(what, names);
}

std::string LibraryRecordText::RefusalOf(const VelkProtocolMessage::ObjectInfo& info)
{
    using google::protobuf::FieldDescriptor;
    std::string refusal = RefusalOfName(info.name());
    const google::protobuf::Descriptor* descriptor = info.GetDescriptor();
    const google::protobuf::Reflection* reflection = info.GetReflection();
    for(const RecordTextList& list : recordTextLists)
    {
        // Tested before the next list is checked, because the assignment below would overwrite an
        // earlier refusal.
        if(!refusal.empty())
            return refusal;
        const FieldDescriptor* field = descriptor->FindFieldByName(list.field);
        refusal = recordTextRefusalOfList(list.what, reflection->GetRepeatedFieldRef<std::string>(info, field));
    }
    // Every other text of the row.
    for(int f = 0; f < descriptor->field_count() && refusal.empty(); ++f)
    {
        const FieldDescriptor* field = descriptor->field(f);
        if(field->type() != FieldDescriptor::TYPE_STRING || field->is_repeated())
            continue;
        const std::string& text = reflection->GetStringReference(info, field, nullptr);
        if(text.size() > MaxTextBytes)
            refusal = recordTextTooLong(field->name(), text.size());
    }
    return refusal;
}

std::string LibraryRecordText::RefusalOfRecordSize(const VelkProtocolMessage::ObjectInfo& info)
{
    // Each text may be within its limit and all of them together over the reader's.
    const size_t bytes = info.ByteSizeLong();
    // The serialized size counts field tags and length prefixes too, so it exceeds the sum of the
    // texts. A size equal to the limit passes.
    if(bytes <= MaxRecordBytes)
        return std::string();
    return "the object information would hold " + std::to_string(bytes) + " bytes, more than the " +
           std::to_string(MaxRecordBytes) + " the library reads back from a sound's file";
}
} // namespace Orvane
