#pragma once

/** MD5 message digest (RFC 1321), byte-oriented. The sound library keeps the 16-byte digest of an imported
    file or buffer to recognise content it has already imported.
    A context belongs to one caller at a time; separate contexts may be used on any threads. */

#include <cstdint>

struct MD5_CTX
{
    uint32_t lo; // bytes hashed so far, modulo 2^29
    uint32_t hi; // bytes hashed so far, divided by 2^29 (the high word of the bit count)
    uint32_t a, b, c, d;
    unsigned char buffer[64]; // input not yet forming a whole 64-byte block
};

void MD5_Init(MD5_CTX* context);
void MD5_Update(MD5_CTX* context, const void* data, unsigned long size);

/** Writes the digest and clears the context; call MD5_Init before using it again. */
void MD5_Final(unsigned char digest[16], MD5_CTX* context);
