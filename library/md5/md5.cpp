/*
 * Computes MD5 digests incrementally, for input that may arrive in pieces of any size. MD5_Init
 * sets the starting state, MD5_Update may then run any number of times, and MD5_Final pads the
 * message and writes the digest. Both of the latter hand whole 64-byte blocks to ProcessBlocks,
 * which folds them into the four state words. Between calls the context carries those words, the
 * byte count and an unfinished block, whose length is not stored but read from the low six bits of
 * the count.
 */
#include "md5/md5.h"

#include <bit>
#include <cstring>

namespace
{
// The 64 steps are written out, as the constants of step i are the integer part of 2^32 * |sin(i + 1)| and the
// rotations those of RFC 1321, so that the four state words stay in registers across a whole run of blocks.

inline uint32_t RotateLeft(uint32_t x, int n)
{
    // n must lie between 1 and 31, since shifting a 32-bit value by 32 is undefined. The steps
    // below use 4 to 23.
    return (x << n) | (x >> (32 - n));
}

inline uint32_t ReadLittleEndian(const unsigned char* p)
{
    if constexpr(std::endian::native == std::endian::little)
    {
        // Copied rather than read through a cast pointer, because p may point anywhere in a
        // caller's buffer and need not be aligned for uint32_t.
        uint32_t x;
        std::memcpy(&x, p, 4);
        return x;
    }
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Shifts give the same bytes on any host: 0x12345678 is stored as 78 56 34 12.
inline void WriteLittleEndian(unsigned char* p, uint32_t x)
{
    p[0] = (unsigned char) x;
    p[1] = (unsigned char) (x >> 8);
    p[2] = (unsigned char) (x >> 16);
    p[3] = (unsigned char) (x >> 24);
}

// The round functions in forms with fewer dependent operations: F = (b & c) | (~b & d), G = (b & d) | (c & ~d)
// (its two terms share no bit, so they may be added one after the other), H = b ^ c ^ d, I = c ^ (b | ~d).
#define MD5_STEP_F(a, b, c, d, word, constant, shift)                                                                  \
    a += (d ^ (b & (c ^ d))) + (word) + constant;                                                                      \
    a = RotateLeft(a, shift) + b
// The first sum does not use b, the word the previous step has just produced, so it can be worked
// out before that step finishes. Like the other step macros this expands to several statements and
// needs braces under an if or a loop.
#define MD5_STEP_G(a, b, c, d, word, constant, shift)                                                                  \
    a += (c & ~d) + (word) + constant;                                                                                 \
    a += b & d;                                                                                                        \
    a = RotateLeft(a, shift) + b
#define MD5_STEP_H(a, b, c, d, word, constant, shift)                                                                  \
    a += (b ^ c ^ d) + (word) + constant;                                                                              \
    a = RotateLeft(a, shift) + b
#define MD5_STEP_I(a, b, c, d, word, constant, shift)                                                                  \
    a += (c ^ (b | ~d)) + (word) + constant;                                                                           \
    a = RotateLeft(a, shift) + b

// Adds the blocks (count of 64 bytes each) at data to the state.
void ProcessBlocks(MD5_CTX* context, const unsigned char* data, unsigned long count)
{
    uint32_t a = context->a, b = context->b, c = context->c, d = context->d;
    for(; count > 0; --count, data += 64)
    {
        uint32_t x[16];
        for(int i = 0; i < 16; ++i)
            x[i] = ReadLittleEndian(data + 4 * i);
        // The state before this block, needed again once the 64 steps have overwritten a to d.
        const uint32_t aa = a, bb = b, cc = c, dd = d;

        // Each step changes only its first argument, so the roles rotate instead of the values
        // being moved: a, d, c, b, and after four steps the names line up again. This round takes
        // the words in order.
        MD5_STEP_F(a, b, c, d, x[0], 0xd76aa478, 7);
        MD5_STEP_F(d, a, b, c, x[1], 0xe8c7b756, 12);
        MD5_STEP_F(c, d, a, b, x[2], 0x242070db, 17);
        MD5_STEP_F(b, c, d, a, x[3], 0xc1bdceee, 22);
        MD5_STEP_F(a, b, c, d, x[4], 0xf57c0faf, 7);
        MD5_STEP_F(d, a, b, c, x[5], 0x4787c62a, 12);
        MD5_STEP_F(c, d, a, b, x[6], 0xa8304613, 17);
        MD5_STEP_F(b, c, d, a, x[7], 0xfd469501, 22);
        MD5_STEP_F(a, b, c, d, x[8], 0x698098d8, 7);
        MD5_STEP_F(d, a, b, c, x[9], 0x8b44f7af, 12);
        MD5_STEP_F(c, d, a, b, x[10], 0xffff5bb1, 17);
        MD5_STEP_F(b, c, d, a, x[11], 0x895cd7be, 22);
        MD5_STEP_F(a, b, c, d, x[12], 0x6b901122, 7);
        MD5_STEP_F(d, a, b, c, x[13], 0xfd987193, 12);
        MD5_STEP_F(c, d, a, b, x[14], 0xa679438e, 17);
        MD5_STEP_F(b, c, d, a, x[15], 0x49b40821, 22);

        // From here the word index advances by 5 modulo 16, starting at 1: 1, 6, 11, 0 and so on.
        MD5_STEP_G(a, b, c, d, x[1], 0xf61e2562, 5);
        MD5_STEP_G(d, a, b, c, x[6], 0xc040b340, 9);
        MD5_STEP_G(c, d, a, b, x[11], 0x265e5a51, 14);
        MD5_STEP_G(b, c, d, a, x[0], 0xe9b6c7aa, 20);
        MD5_STEP_G(a, b, c, d, x[5], 0xd62f105d, 5);
        MD5_STEP_G(d, a, b, c, x[10], 0x02441453, 9);
        MD5_STEP_G(c, d, a, b, x[15], 0xd8a1e681, 14);
        MD5_STEP_G(b, c, d, a, x[4], 0xe7d3fbc8, 20);
        MD5_STEP_G(a, b, c, d, x[9], 0x21e1cde6, 5);
        MD5_STEP_G(d, a, b, c, x[14], 0xc33707d6, 9);
        MD5_STEP_G(c, d, a, b, x[3], 0xf4d50d87, 14);
        MD5_STEP_G(b, c, d, a, x[8], 0x455a14ed, 20);
        MD5_STEP_G(a, b, c, d, x[13], 0xa9e3e905, 5);
        MD5_STEP_G(d, a, b, c, x[2], 0xfcefa3f8, 9);
        MD5_STEP_G(c, d, a, b, x[7], 0x676f02d9, 14);
        MD5_STEP_G(b, c, d, a, x[12], 0x8d2a4c8a, 20);

        // The index now advances by 3 from 5: 5, 8, 11, 14, 1.
        MD5_STEP_H(a, b, c, d, x[5], 0xfffa3942, 4);
        MD5_STEP_H(d, a, b, c, x[8], 0x8771f681, 11);
        MD5_STEP_H(c, d, a, b, x[11], 0x6d9d6122, 16);
        MD5_STEP_H(b, c, d, a, x[14], 0xfde5380c, 23);
        MD5_STEP_H(a, b, c, d, x[1], 0xa4beea44, 4);
        MD5_STEP_H(d, a, b, c, x[4], 0x4bdecfa9, 11);
        MD5_STEP_H(c, d, a, b, x[7], 0xf6bb4b60, 16);
        MD5_STEP_H(b, c, d, a, x[10], 0xbebfbc70, 23);
        MD5_STEP_H(a, b, c, d, x[13], 0x289b7ec6, 4);
        MD5_STEP_H(d, a, b, c, x[0], 0xeaa127fa, 11);
        MD5_STEP_H(c, d, a, b, x[3], 0xd4ef3085, 16);
        MD5_STEP_H(b, c, d, a, x[6], 0x04881d05, 23);
        MD5_STEP_H(a, b, c, d, x[9], 0xd9d4d039, 4);
        MD5_STEP_H(d, a, b, c, x[12], 0xe6db99e5, 11);
        MD5_STEP_H(c, d, a, b, x[15], 0x1fa27cf8, 16);
        MD5_STEP_H(b, c, d, a, x[2], 0xc4ac5665, 23);

        // The index now advances by 7 from 0: 0, 7, 14, 5.
        MD5_STEP_I(a, b, c, d, x[0], 0xf4292244, 6);
        MD5_STEP_I(d, a, b, c, x[7], 0x432aff97, 10);
        MD5_STEP_I(c, d, a, b, x[14], 0xab9423a7, 15);
        MD5_STEP_I(b, c, d, a, x[5], 0xfc93a039, 21);
        MD5_STEP_I(a, b, c, d, x[12], 0x655b59c3, 6);
        MD5_STEP_I(d, a, b, c, x[3], 0x8f0ccc92, 10);
        MD5_STEP_I(c, d, a, b, x[10], 0xffeff47d, 15);
        MD5_STEP_I(b, c, d, a, x[1], 0x85845dd1, 21);
        MD5_STEP_I(a, b, c, d, x[8], 0x6fa87e4f, 6);
        MD5_STEP_I(d, a, b, c, x[15], 0xfe2ce6e0, 10);
        MD5_STEP_I(c, d, a, b, x[6], 0xa3014314, 15);
        MD5_STEP_I(b, c, d, a, x[13], 0x4e0811a1, 21);
        MD5_STEP_I(a, b, c, d, x[4], 0xf7537e82, 6);
        MD5_STEP_I(d, a, b, c, x[11], 0xbd3af235, 10);
        MD5_STEP_I(c, d, a, b, x[2], 0x2ad7d2bb, 15);
        MD5_STEP_I(b, c, d, a, x[9], 0xeb86d391, 21);

        // The sums, modulo 2^32, are the state from which the next block starts.
        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    context->a = a;
    context->b = b;
    context->c = c;
    context->d = d;
}

#undef MD5_STEP_F
#undef MD5_STEP_G
#undef MD5_STEP_H
#undef MD5_STEP_I
} // namespace

// The buffer is left unset, as a count of zero marks none of its bytes as valid.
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
    // Both terms are below 2^29, so the sum cannot overflow 32 bits, and the masked result is
    // smaller than before exactly when it wrapped. From 0x1fffffff, one more byte gives 0 and
    // carries 1 into hi.
    context->lo = (before + uint32_t(size & 0x1fffffff)) & 0x1fffffff;
    if(context->lo < before)
        ++context->hi;
    // The whole multiples of 2^29 that the mask above dropped from size.
    context->hi += uint32_t(size >> 29);

    // Bytes already waiting in the buffer; 64 divides 2^29, so the wrap of lo does not disturb
    // this. After 100 bytes it is 36: a further 50 fill the remaining 28, complete a block and
    // leave 22.
    unsigned long used = before & 0x3f;
    if(used != 0)
    {
        const unsigned long room = 64 - used;
        // Strictly less, so that input which exactly fills the buffer is processed now and a full
        // buffer is never left behind, which would read as empty next time.
        if(size < room)
        {
            std::memcpy(context->buffer + used, input, size);
            return;
        }
        std::memcpy(context->buffer + used, input, room);
        ProcessBlocks(context, context->buffer, 1);
        input += room;
        size -= room;
    }
    if(size >= 64)
    {
        // Whole blocks are read straight from the caller's memory without passing through the
        // buffer.
        ProcessBlocks(context, input, size / 64);
        input += size & ~0x3fUL;
        size &= 0x3f;
    }
    if(size > 0)
        std::memcpy(context->buffer, input, size);
}

void MD5_Final(unsigned char digest[16], MD5_CTX* context)
{
    // The bit count is taken before the padding changes the byte count.
    const uint32_t bitsLow = context->lo << 3;
    // lo stays below 2^29, so the shift by 3 above loses no bits, and hi needs no shift.
    const uint32_t bitsHigh = context->hi;

    // At most 63, so there is always room for the 0x80 byte that ends the message.
    unsigned long used = context->lo & 0x3f;
    context->buffer[used++] = 0x80;
    // The last 8 bytes of the final block hold the bit count. A 55-byte message makes used 56 and
    // still fits in one block; 56 bytes make it 57, so this block is zero-filled and the count
    // goes into another.
    if(used > 56)
    {
        std::memset(context->buffer + used, 0, 64 - used);
        ProcessBlocks(context, context->buffer, 1);
        used = 0;
    }
    std::memset(context->buffer + used, 0, 56 - used);
    WriteLittleEndian(context->buffer + 56, bitsLow);
    WriteLittleEndian(context->buffer + 60, bitsHigh);
    ProcessBlocks(context, context->buffer, 1);

    WriteLittleEndian(digest, context->a);
    WriteLittleEndian(digest + 4, context->b);
    WriteLittleEndian(digest + 8, context->c);
    WriteLittleEndian(digest + 12, context->d);

    // Must come last, as the digest is read from the state words cleared here.
    std::memset(context, 0, sizeof(*context));
}
