#include "SettingsFileCheck.h"

#include "Utf8Text.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace Orvane::Common
{
namespace
{
// The text with one level of character references replaced ("&lt;" by "<", "&#x3C;" by "<"): what the values of the
// file hold once the file is parsed, and what is parsed again when a value is read as XML. References to characters
// beyond ASCII become "?"; only markup matters here.
std::string DecodeReferences(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for(size_t at = 0; at < text.size(); ++at)
    {
        const size_t end = text[at] == '&' ? text.substr(at, 12).find(';') : std::string_view::npos;
        if(end == std::string_view::npos)
        {
            decoded.push_back(text[at]);
            continue;
        }
        const std::string_view name = text.substr(at + 1, end - 1);
        char character = 0;
        if(name == "lt")
            character = '<';
        else if(name == "gt")
            character = '>';
        else if(name == "amp")
            character = '&';
        else if(name == "quot")
            character = '"';
        else if(name == "apos")
            character = '\'';
        else if(name.size() >= 2 && name[0] == '#')
        {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            unsigned value = 0;
            bool valid = name.size() > (hex ? 2u : 1u);
            for(size_t index = hex ? 2 : 1; index < name.size() && valid; ++index)
            {
                const char c = name[index];
                const int digit = c >= '0' && c <= '9'          ? c - '0'
                                  : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                : -1;
                valid = digit >= 0 && value <= 0xFFFFF;
                value = value * (hex ? 16 : 10) + static_cast<unsigned>(digit);
            }
            if(valid)
                character = value < 0x80 ? static_cast<char>(value) : '?';
        }
        if(character == 0)
        {
            decoded.push_back(text[at]);
            continue;
        }
        decoded.push_back(character);
        at += end;
    }
    return decoded;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

/** Whether the framework parses the file safely and as the program writes it: elements nested no deeper than
    maxDepth, no processing instruction but the declaration at the start (one inside an element makes the parser
    loop for ever), no declaration but comments (a document type makes it read the files its entities name and
    expand entities without end), and no text between the tags (the store writes an element that holds text beside
    an element with children out through a null pointer). */
bool IsSafeDocument(std::string_view text, int maxDepth)
{
    int depth = 0;
    bool atStart = true; // nothing but white space (and a byte order mark) so far
    for(size_t at = 0; at < text.size(); ++at)
    {
        if(text[at] != '<')
        {
            if(!IsSpace(text[at]) && !(at < 3 && text.substr(0, 3) == "\xEF\xBB\xBF"))
                return false;
            continue;
        }
        const std::string_view rest = text.substr(at);
        size_t end = 0;
        if(rest.substr(0, 2) == "<?")
        {
            end = rest.find("?>");
            if(!atStart || end == std::string_view::npos)
                return false;
            ++end;
        }
        else if(rest.substr(0, 4) == "<!--")
        {
            end = rest.find("-->");
            if(end == std::string_view::npos)
                return false;
            end += 2;
        }
        else if(rest.substr(0, 2) == "<!")
            return false;
        else
        {
            // A tag, to its ">" outside the quoted attribute values.
            char quote = 0;
            for(end = 1; end < rest.size() && (quote != 0 || rest[end] != '>'); ++end)
                if(quote == 0 && (rest[end] == '"' || rest[end] == '\''))
                    quote = rest[end];
                else if(rest[end] == quote)
                    quote = 0;
            if(end >= rest.size())
                return false;
            if(rest[1] == '/')
                depth = std::max(0, depth - 1);
            else if(rest[end - 1] != '/' && ++depth > maxDepth)
                return false;
        }
        at += end;
        atStart = false;
    }
    return true;
}

/** The same limits for XML that values hold, which is parsed again when a value is read as XML (the text of the file
    with its references read): each "<" is taken as a tag, whatever surrounds it, which can only count more. */
bool IsSafeInValues(std::string_view text, int maxDepth)
{
    int depth = 0;
    for(size_t at = 0; at < text.size(); ++at)
    {
        if(text[at] == '/' && text.substr(at + 1, 1) == ">")
            depth = std::max(0, depth - 1);
        if(text[at] != '<' || at + 1 >= text.size())
            continue;
        const char next = text[at + 1];
        if(next == '?')
        {
            // Only the file's own declaration, at its start.
            size_t first = 0;
            while(first < text.size() && (IsSpace(text[first]) || static_cast<unsigned char>(text[first]) >= 0x80))
                ++first;
            if(at != first)
                return false;
        }
        else if(next == '!')
        {
            if(text.substr(at, 4) != "<!--" && text.substr(at, 9) != "<![CDATA[")
                return false;
        }
        else if(next == '/')
            depth = std::max(0, depth - 1);
        else if(++depth > maxDepth)
            return false;
    }
    return true;
}
/** Whether the tree, as the framework parsed it, has no element that holds text beside an element: the store writes
    such an element out through a null pointer. A malformed tag can turn markup into text, so the parsed tree is
    checked as well as the bytes. The values read as XML are checked the same way. */
bool HasNoMixedContent(const juce::XmlElement& element, bool inValue)
{
    bool hasText = false, hasElement = false;
    for(const juce::XmlElement* child : element.getChildIterator())
    {
        if(child->isTextElement())
            hasText = true;
        else
        {
            hasElement = true;
            if(!HasNoMixedContent(*child, inValue))
                return false;
        }
    }
    if(hasText && hasElement)
        return false;
    if(inValue)
        return true;
    const juce::String value = element.getStringAttribute("val").trimStart();
    if(!value.startsWithChar('<'))
        return true;
    const std::unique_ptr<juce::XmlElement> parsed = juce::parseXML(value);
    return parsed == nullptr || HasNoMixedContent(*parsed, true);
}
} // namespace

bool SettingsFileCheck::IsSafeToRead(const juce::File& file)
{
    // Absent, or a folder: the framework reads nothing.
    if(!file.existsAsFile())
        return true;
    if(file.getSize() > maxBytes)
        return false;
    juce::MemoryBlock bytes;
    if(!file.loadFileAsData(bytes))
        return false;
    const std::string_view text(static_cast<const char*>(bytes.getData()), bytes.getSize());
    // Values are read as text, and parsed as XML again when they hold some.
    if(!Utf8Text::IsValid(text) || !IsSafeDocument(text, maxDepth) || !IsSafeInValues(DecodeReferences(text), maxDepth))
        return false;
    // Safe to parse now: as the framework's store does, then the tree it gives.
    const std::unique_ptr<juce::XmlElement> parsed =
        juce::parseXML(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
    return parsed == nullptr || HasNoMixedContent(*parsed, false);
}

juce::File SettingsFileCheck::SetAsideIfUnsafe(const juce::File& file)
{
    if(IsSafeToRead(file))
        return {};
    juce::File aside = file.getSiblingFile(file.getFileName() + ".unreadable");
    for(int number = 2; aside.exists() && number < 1000; ++number)
        aside = file.getSiblingFile(file.getFileName() + ".unreadable-" + juce::String(number));
    if(!aside.exists() && file.moveFileTo(aside))
        return aside;
    return {};
}
} // namespace Orvane::Common
