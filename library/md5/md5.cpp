#include "md5/md5.h"

#include <cstring>

namespace
{
// The integer part of 2^32 * |sin(i + 1)|, for i = 0 ... 63.
constexpr uint32_t kSineTable[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Left rotation of each round, four per round.
constexpr int kShifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

inline uint32_t RotateLeft(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

inline uint32_t ReadLittleEndian(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void WriteLittleEndian(unsigned char* p, uint32_t x)
{
    p[0] = (unsigned char) x;
    p[1] = (unsigned char) (x >> 8);
    p[2] = (unsigned char) (x >> 16);
    p[3] = (unsigned char) (x >> 24);
}

void ProcessBlock(MD5_CTX* context, const unsigned char* data)
{
    for(int i = 0; i < 16; ++i)
        context->block[i] = ReadLittleEndian(data + 4 * i);

    uint32_t a = context->a, b = context->b, c = context->c, d = context->d;
    for(int step = 0; step < 64; ++step)
    {
        const int round = step / 16;
        const int i = step % 16;
        uint32_t f;
        int word;
        switch(round)
        {
        case 0:
            f = (b & c) | (~b & d);
            word = i;
            break;
        case 1:
            f = (b & d) | (c & ~d);
            word = (5 * i + 1) % 16;
            break;
        case 2:
            f = b ^ c ^ d;
            word = (3 * i + 5) % 16;
            break;
        default:
            f = c ^ (b | ~d);
            word = (7 * i) % 16;
            break;
        }
        const uint32_t sum = a + f + kSineTable[step] + context->block[word];
        a = d;
        d = c;
        c = b;
        b = b + RotateLeft(sum, kShifts[round][i % 4]);
    }
    context->a += a;
    context->b += b;
    context->c += c;
    context->d += d;
}
} // namespace

void MD5_Init(MD5_CTX* context)
{
    context->lo = 0;
    context->hi = 0;
    context->a = 0x67452301;
    context->b = 0xefcdab89;
    context->c = 0x98badcfe;
    context->d = 0x10325476;
}

void MD5_Update(MD5_CTX* context, const void* data, unsigned long size)
{
    const unsigned char* input = static_cast<const unsigned char*>(data);

    const uint32_t before = context->lo;
    context->lo = (before + uint32_t(size & 0x1fffffff)) & 0x1fffffff;
    if(context->lo < before)
        ++context->hi;
    context->hi += uint32_t(size >> 29);

    unsigned long used = before & 0x3f;
    if(used != 0)
    {
        const unsigned long room = 64 - used;
        if(size < room)
        {
            std::memcpy(context->buffer + used, input, size);
            return;
        }
        std::memcpy(context->buffer + used, input, room);
        ProcessBlock(context, context->buffer);
        input += room;
        size -= room;
    }
    for(; size >= 64; size -= 64, input += 64)
        ProcessBlock(context, input);
    if(size > 0)
        std::memcpy(context->buffer, input, size);
}

void MD5_Final(unsigned char digest[16], MD5_CTX* context)
{
    // The bit count is taken before the padding changes the byte count.
    const uint32_t bitsLow = context->lo << 3;
    const uint32_t bitsHigh = context->hi;

    unsigned long used = context->lo & 0x3f;
    context->buffer[used++] = 0x80;
    if(used > 56)
    {
        std::memset(context->buffer + used, 0, 64 - used);
        ProcessBlock(context, context->buffer);
        used = 0;
    }
    std::memset(context->buffer + used, 0, 56 - used);
    WriteLittleEndian(context->buffer + 56, bitsLow);
    WriteLittleEndian(context->buffer + 60, bitsHigh);
    ProcessBlock(context, context->buffer);

    WriteLittleEndian(digest, context->a);
    WriteLittleEndian(digest + 4, context->b);
    WriteLittleEndian(digest + 8, context->c);
    WriteLittleEndian(digest + 12, context->d);

    std::memset(context, 0, sizeof(*context));
}
