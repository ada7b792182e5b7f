/*
 * Turns values into SQL text and converts 16-byte UUIDs to and from the Base64 text kept in text
 * columns. Encoding and decoding share one alphabet, and the decoder table is filled from it, so
 * the two cannot drift apart. The functions that take or return a Poco::UUID copy its 16 bytes and
 * leave the conversion to the overloads on raw bytes. The comparison builders quote the value
 * alone; the column name is pasted in as it stands and must already be valid SQL.
 */
#include "Database/SQLiteUtil.h"

#include <Poco/UUIDGenerator.h>

#include <algorithm>
#include <array>

namespace Orvane
{
namespace SQLiteUtil
{
namespace
{
const char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Real sextets are 0 to 63, so this marker cannot be mistaken for one.
constexpr unsigned char invalidBase64 = 0xFF;

// Indexed by every byte value, so no input byte reads outside the table.
const std::array<unsigned char, 256> base64Decoder = []
{
    std::array<unsigned char, 256> table{};
    table.fill(invalidBase64);
    for(int i = 0; i < 64; ++i)
        table[(unsigned char) base64Alphabet[i]] = (unsigned char) i;
    table['='] = 0;
    return table;
}();

unsigned char decodeBase64(char c)
{
    // The cast matters where char is signed: a byte from 0x80 up would otherwise give a negative
    // index.
    return base64Decoder[(unsigned char) c];
}
} // namespace

std::string MakeStringLiteral(const std::string& text)
{
    // SQL text ends at a NUL byte, so text holding one is spelled as the bytes of a blob read back as text.
    if(text.find('\0') != std::string::npos)
    {
        static const char digits[] = "0123456789ABCDEF";
        std::string literal = "CAST(X'";
        for(const char c : text)
        {
            // High digit first, so "A" followed by a NUL byte becomes CAST(X'4100' AS TEXT).
            literal += digits[static_cast<unsigned char>(c) >> 4];
            literal += digits[static_cast<unsigned char>(c) & 15];
        }
        return literal + "' AS TEXT)";
    }
    std::string literal;
    literal.reserve(text.size() + 2);
    literal += '\'';
    for(const char c : text)
    {
        // A doubled quote stands for one quote inside a literal: it's becomes 'it''s'.
        if(c == '\'')
            literal += '\'';
        literal += c;
    }
    literal += '\'';
    return literal;
}

std::string GenerateRandomIdentifier(const std::string& prefix)
{
    std::string text = Poco::UUIDGenerator::defaultGenerator().create().toString();
    // Removes the 4 hyphens of the 36-character form, since a hyphen cannot stand in an unquoted
    // SQL name. The digits may start with 0 to 9, so the prefix has to supply a leading letter.
    text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
    return prefix + text;
}

void AppendOrder(std::string& sql, const std::vector<std::string>& columns, bool ascending)
{
    const char* direction = ascending ? "ASC" : "DESC";
    for(size_t i = 0; i < columns.size(); ++i)
    {
        sql += i == 0 ? " ORDER BY " : ",";
        sql += columns[i];
        sql += ' ';
        sql += direction;
    }
}

std::string UUIDToFieldString(const Poco::UUID& id)
{
    return PartialUUIDToFieldString(id, 16);
}

void UUIDToFieldString(const unsigned char* bytes, std::string& text, int numBytes)
{
    text.clear();
    numBytes = std::min(numBytes, 16);
    if(numBytes <= 2)
        return;
    // An incomplete last group is dropped, which keeps the result a true prefix: 10 bytes give 3
    // groups and 12 characters, and the tenth byte is left out.
    const int numGroups = numBytes / 3;
    for(int g = 0; g < numGroups; ++g)
    {
        // Three bytes form 24 bits, cut into four sextets from the top: 01 02 03 gives 0, 16, 8,
        // 3, hence "AQID".
        const unsigned value = (unsigned) bytes[g * 3] << 16 | (unsigned) bytes[g * 3 + 1] << 8 | bytes[g * 3 + 2];
        text += base64Alphabet[(value >> 18) & 0x3F];
        text += base64Alphabet[(value >> 12) & 0x3F];
        text += base64Alphabet[(value >> 6) & 0x3F];
        text += base64Alphabet[value & 0x3F];
    }
    if(numBytes == 16)
    {
        // The sixteenth byte fills one sextet and the top 2 bits of the next: 0xFF gives 63 and
        // 48, hence "/w==".
        text += base64Alphabet[bytes[15] >> 2];
        text += base64Alphabet[(bytes[15] & 0x03) << 4];
        text += "==";
    }
}

std::string PartialUUIDToFieldString(const Poco::UUID& id, int numBytes)
{
    unsigned char bytes[16];
    id.copyTo(reinterpret_cast<char*>(bytes));
    std::string text;
    UUIDToFieldString(bytes, text, numBytes);
    return text;
}

bool FieldStringToUUID(const std::string& text, unsigned char* bytes)
{
    // Zeroed before the checks, so that the early returns leave defined bytes. A failure inside
    // the loop keeps the groups decoded so far.
    std::fill(bytes, bytes + 16, 0);
    if(text.empty())
        return true;
    if(text.size() != 24)
        return false;
    for(int g = 0; g < 5; ++g)
    {
        unsigned value = 0;
        for(int i = 0; i < 4; ++i)
        {
            const unsigned char sextet = decodeBase64(text[(size_t) (g * 4 + i)]);
            if(sextet == invalidBase64)
                return false;
            value = value << 6 | sextet;
        }
        bytes[g * 3] = (unsigned char) (value >> 16);
        bytes[g * 3 + 1] = (unsigned char) (value >> 8);
        bytes[g * 3 + 2] = (unsigned char) value;
    }
    // The last byte is not checked: a character outside the alphabet gives some byte, never a read out of range.
    bytes[15] = (unsigned char) ((decodeBase64(text[20]) & 0x3F) << 2 | (decodeBase64(text[21]) & 0x3F) >> 4);
    return true;
}

Poco::UUID FieldStringToUUID(const std::string& text)
{
    unsigned char bytes[16];
    Poco::UUID id;
    if(!text.empty() && FieldStringToUUID(text, bytes))
        id.copyFrom(reinterpret_cast<const char*>(bytes));
    return id;
}

std::string MakeEqualsExpression(const std::string& column, const std::string& value)
{
    return column + "=" + MakeStringLiteral(value);
}

std::string MakeLikeExpressionContains(const std::string& column, const std::string& value)
{
    return column + " LIKE " + MakeStringLiteral("%" + value + "%");
}

std::string MakeNotLikeExpressionContains(const std::string& column, const std::string& value)
{
    return column + " NOT LIKE " + MakeStringLiteral("%" + value + "%");
}
} // namespace SQLiteUtil
} // namespace Orvane
