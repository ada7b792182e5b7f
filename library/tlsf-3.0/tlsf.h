#pragma once

/** Two-Level Segregated Fit memory allocator: constant-time allocation and free over one arena given by the caller.
    Free blocks sit in size classes of two levels (a power of two, then 32 linear steps within it), found through
    two bitmaps; a freed block merges with its free neighbours at once.

    This build: 8-byte alignment, 32 second-level classes, first-level classes from 2^8 to 2^32 (sizes below 256
    share the first class in steps of 8), 8 bytes of overhead per block, blocks of at least 24 bytes, requests from
    1 byte to below 2^32.

    Not thread-safe: one allocator is used by one thread at a time (its owner locks around it). */

#include <cstddef>

typedef void* tlsf_t;

/** Builds an allocator whose control structure and memory both lie in [memory, memory + bytes). memory must be
    8-byte aligned and large enough for tlsf_size() plus tlsf_pool_overhead() plus one minimum block; null
    otherwise. Nothing is allocated from the system. */
tlsf_t tlsf_create_with_pool(void* memory, size_t bytes);
/** Nothing to release: the arena belongs to the caller. */
void tlsf_destroy(tlsf_t tlsf);

/** A block of at least size bytes, 8-byte aligned; null for size 0, a size of 2^32 or more, or no fitting block. */
void* tlsf_malloc(tlsf_t tlsf, size_t size);
/** As tlsf_malloc, the block aligned to align (a power of two); null for another align. */
void* tlsf_memalign(tlsf_t tlsf, size_t align, size_t size);
/** Returns the block to the arena; null does nothing. */
void tlsf_free(tlsf_t tlsf, void* pointer);

/** The usable size of an allocated block (at least what was asked for); 0 for null. */
size_t tlsf_block_size(void* pointer);

size_t tlsf_size();           // bytes of the control structure at the start of the arena
size_t tlsf_align_size();     // 8
size_t tlsf_block_size_min(); // 24
size_t tlsf_block_size_max(); // 2^32
size_t tlsf_pool_overhead();  // bytes of the arena's own bookkeeping blocks: 16
size_t tlsf_alloc_overhead(); // bytes of bookkeeping per block: 8

/** Checks that the free lists and the bitmaps agree and that no two free blocks are neighbours; 0 when sound, else
    the number of faults found. */
int tlsf_check(tlsf_t tlsf);
