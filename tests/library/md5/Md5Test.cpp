/*
 * Checks MD5_Init, MD5_Update and MD5_Final against fixed digests, against Poco's MD5 engine on
 * generated input, and for reuse of one context. Digests are compared as hex text, so a mismatch
 * prints readably. A context goes through init, zero or more updates and final, in that order,
 * before its digest is read.
 */
#include "md5/md5.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{
// The parameter is in fact a pointer and the compiler does not check the 16, so the caller must
// pass at least 16 readable bytes.
std::string HexDigest(const unsigned char digest[16])
{
    return Poco::DigestEngine::digestToHex(Poco::DigestEngine::Digest(digest, digest + 16));
}

std::string Md5Hex(const std::string& data)
{
    MD5_CTX context;
    MD5_Init(&context);
    MD5_Update(&context, data.data(), data.size());
    unsigned char digest[16];
    MD5_Final(digest, &context);
    return HexDigest(digest);
}

std::string PocoMd5Hex(const std::vector<unsigned char>& data)
{
    Poco::MD5Engine engine;
    engine.update(data.data(), (unsigned) data.size());
    return Poco::DigestEngine::digestToHex(engine.digest());
}
} // namespace

TEST(Md5, DigestsMatchTheRfc1321TestSuite)
{
    struct Case
    {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(Md5Hex(c.input), c.digest);
    }
}

// Random contents fed in random pieces, across the lengths where the padding needs one or two blocks.
TEST(Md5, AgreesWithPocoOnRandomInputsFedInPieces)
{
    // The fixed seed repeats the same lengths, contents and pieces on each run, so a failure can
    // be reproduced.
    std::mt19937 random(1321);
    std::vector<size_t> lengths;
    // Padding adds at least one byte and an 8-byte length to blocks of 64: 55 bytes still fit one
    // block, 56 need a second, and the same step returns at 119 and 120.
    for(size_t length = 0; length <= 130; ++length)
        lengths.push_back(length);
    for(int i = 0; i < 20; ++i)
        lengths.push_back(std::uniform_int_distribution<size_t>(131, 100000)(random));

    for(const size_t length : lengths)
    {
        SCOPED_TRACE(length);
        std::vector<unsigned char> data(length);
        for(unsigned char& byte : data)
            byte = (unsigned char) random();

        MD5_CTX context;
        MD5_Init(&context);
        size_t offset = 0;
        while(offset < length)
        {
            // A piece may be empty, which must leave the digest unchanged. For length 0 the loop
            // is skipped and final directly follows init.
            const size_t piece = std::min(length - offset, std::uniform_int_distribution<size_t>(0, 200)(random));
            MD5_Update(&context, data.data() + offset, piece);
            offset += piece;
        }
        unsigned char digest[16];
        MD5_Final(digest, &context);
        EXPECT_EQ(HexDigest(digest), PocoMd5Hex(data));
    }
}

TEST(Md5, ContextCanBeReusedAfterInit)
{
    MD5_CTX context;
    MD5_Init(&context);
    MD5_Update(&context, "something else", 14);
    unsigned char digest[16];
    MD5_Final(digest, &context);

    // The second init must discard the state of the first message, or the digest would not be that
    // of "abc" alone.
    MD5_Init(&context);
    MD5_Update(&context, "abc", 3);
    MD5_Final(digest, &context);
    EXPECT_EQ(HexDigest(digest), "900150983cd24fb0d6963f7d28e17f72");
}
