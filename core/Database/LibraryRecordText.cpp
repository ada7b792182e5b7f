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

template <typename Names>
std::string recordTextRefusalOfList(const char* what, const Names& names)
{
    for(const std::string& name : names)
    {
        if(name.find('\0') != std::string::npos)
            return std::string("the ") + what + " " + recordTextShown(name) + " holds a NUL byte";
        if(name.find(';') != std::string::npos)
            return std::string("the ") + what + " " + recordTextShown(name) + " holds ';'";
    }
    return std::string();
}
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
                MakeValid(*reflection->MutableMessage(&message, field));
            }
        }
    }
}

std::string LibraryRecordText::RefusalOfName(const std::string& name)
{
    if(name.find('\0') != std::string::npos)
        return "the name " + recordTextShown(name) + " holds a NUL byte";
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
    std::string refusal = RefusalOfName(info.name());
    if(refusal.empty())
        refusal = recordTextRefusalOfList("tag", info.tag());
    if(refusal.empty())
        refusal = recordTextRefusalOfList("genre", info.genre());
    return refusal;
}
} // namespace Orvane
