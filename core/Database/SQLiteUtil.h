#pragma once
#include "Util/StringUtil.h"

#include <Poco/UUID.h>

#include <string>
#include <vector>

namespace Orvane
{
/** Builders of SQL text for the sound database: string literals, literal lists, ORDER BY clauses, comparison
    expressions, random identifiers, and the Base64 text under which a UUID is stored in a text column.
    Every text value that reaches SQL goes through `MakeStringLiteral`. Stateless; any thread. */
namespace SQLiteUtil
{
// "'" + the text with every "'" doubled + "'"; text holding a NUL byte becomes CAST(X'<hex bytes>' AS TEXT).
std::string MakeStringLiteral(const std::string& text);

// The prefix followed by the 32 lowercase hexadecimal digits of a newly generated UUID.
std::string GenerateRandomIdentifier(const std::string& prefix);

// Appends the integers in decimal, separated by "," without blanks; nothing for an empty range.
template <typename Iterator>
void AppendLiteralList(Iterator begin, Iterator end, std::string& text)
{
    for(Iterator it = begin; it != end; ++it)
    {
        if(it != begin)
            text += ',';
        StringUtil::Append(text, *it);
    }
}

// " ORDER BY a DIR,b DIR" with one direction for every column ("ASC" or "DESC"); nothing for no column.
void AppendOrder(std::string& sql, const std::vector<std::string>& columns, bool ascending);

// The 24-character field text of the UUID: Base64 of its 16 bytes in standard order, ending in "==".
std::string UUIDToFieldString(const Poco::UUID& id);

// Replaces `text` with the Base64 of the whole 3-byte groups among the first `numBytes` bytes (at most 16);
// for 16 bytes the last byte follows as two characters and "==". Two bytes or fewer give an empty text.
void UUIDToFieldString(const unsigned char* bytes, std::string& text, int numBytes);

// The field text over the first `numBytes` bytes of the UUID, without padding unless `numBytes` is 16: a prefix
// of the field text of every UUID that begins with those bytes.
std::string PartialUUIDToFieldString(const Poco::UUID& id, int numBytes);

// Decodes field text into 16 bytes. An empty text gives zero bytes and true; a text that is not 24 characters
// long gives zero bytes and false; a character outside the alphabet in the first 20 gives false. "=" counts as
// zero bits. Characters 22 and 23 are not read.
bool FieldStringToUUID(const std::string& text, unsigned char* bytes);

// The decoded UUID; the null UUID for an empty text and for a text that does not decode.
Poco::UUID FieldStringToUUID(const std::string& text);

// column + "=" + the literal of the value.
std::string MakeEqualsExpression(const std::string& column, const std::string& value);

// column + " LIKE " + the literal of "%" + value + "%" ("%" and "_" in the value keep their pattern meaning).
std::string MakeLikeExpressionContains(const std::string& column, const std::string& value);

// column + " NOT LIKE " + the literal of "%" + value + "%".
std::string MakeNotLikeExpressionContains(const std::string& column, const std::string& value);
} // namespace SQLiteUtil
} // namespace Orvane
