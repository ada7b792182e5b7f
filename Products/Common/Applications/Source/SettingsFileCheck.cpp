#include "SettingsFileCheck.h"

#include "Utf8Text.h"

#include <algorithm>
#include <string_view>

namespace Orvane::Common
{
namespace
{
// Whether a "<" stands at text[at], written as it is or as a character reference ("&lt;", "&#60;", "&#x3C;"): values
// of the file that hold XML of their own are parsed again with that reference read as a tag.
bool IsTagStart(std::string_view text, size_t at, size_t& next)
{
    if(text[at] == '<')
    {
        next = at + 1;
        return true;
    }
    if(text[at] != '&')
        return false;
    // A reference is short: the search for its end never goes further.
    const size_t found = text.substr(at, 12).find(';');
    if(found == std::string_view::npos)
        return false;
    const size_t end = at + found;
    const std::string_view name = text.substr(at + 1, end - at - 1);
    next = end + 1;
    if(name == "lt")
        return true;
    if(name.size() < 2 || name[0] != '#')
        return false;
    const bool hex = name[1] == 'x' || name[1] == 'X';
    unsigned value = 0;
    for(size_t index = hex ? 2 : 1; index < name.size(); ++index)
    {
        const char c = name[index];
        const int digit = c >= '0' && c <= '9'          ? c - '0'
                          : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                        : -1;
        if(digit < 0 || value > 0xFFFF)
            return false;
        value = value * (hex ? 16 : 10) + static_cast<unsigned>(digit);
    }
    return value == '<';
}

// The deepest nesting of elements, counted from the tags (written as they are or as references): "<name" opens one,
// "</" and "/>" close one; comments, processing instructions and declarations ("<!", "<?") open none. Text that only
// looks like a tag can only make the count larger, never smaller than the depth any parse of the file or of its
// values reaches.
int NestingDepth(std::string_view text)
{
    int depth = 0, deepest = 0;
    for(size_t at = 0; at < text.size(); ++at)
    {
        size_t next = 0;
        if(IsTagStart(text, at, next) && next < text.size())
        {
            const char following = text[next];
            if(following == '/')
                depth = std::max(0, depth - 1);
            else if(following != '!' && following != '?')
                deepest = std::max(deepest, ++depth);
        }
        else if(text[at] == '/' && (text.substr(at + 1, 1) == ">" || text.substr(at + 1, 4) == "&gt;"))
            depth = std::max(0, depth - 1);
    }
    return deepest;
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
    return Utf8Text::IsValid(text) && NestingDepth(text) <= maxDepth;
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
