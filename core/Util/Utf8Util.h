#pragma once
#include <string>
#include <string_view>

namespace Orvane
{
/** The one rule for text that enters a protobuf string field or a framework string from outside (a file's name,
    bytes read out of a file): well-formed UTF-8 only, no overlong forms, no surrogates, nothing beyond U+10FFFF.
    Stateless; any thread. */
class Utf8Util
{
public:
    Utf8Util() = delete;

    static bool IsValid(std::string_view bytes);

    /** The bytes when they are valid UTF-8; otherwise every byte that does not start a well-formed sequence is
        taken as a Latin-1 character (as a file manager shows such a name), so "caf\xE9" becomes "café". The result
        is always valid UTF-8. */
    static std::string ToValid(std::string_view bytes);
};
} // namespace Orvane
