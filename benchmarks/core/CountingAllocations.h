#pragma once
// Counting replacements of the global allocation functions, for benchmark programs that print heap allocations
// per operation. Include this header in one source file of the program only: it defines the functions.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace BenchmarkSupport
{
inline std::atomic<uint64_t> sAllocations{0};
} // namespace BenchmarkSupport

// Not inlined, so that the compiler does not pair malloc with delete or new with free.
__attribute__((noinline)) void* operator new(std::size_t size)
{
    BenchmarkSupport::sAllocations.fetch_add(1, std::memory_order_relaxed);
    if(void* memory = std::malloc(size != 0 ? size : 1))
        return memory;
    throw std::bad_alloc();
}
__attribute__((noinline)) void* operator new[](std::size_t size)
{
    return operator new(size);
}
__attribute__((noinline)) void operator delete(void* memory) noexcept
{
    std::free(memory);
}
__attribute__((noinline)) void operator delete[](void* memory) noexcept
{
    std::free(memory);
}
__attribute__((noinline)) void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}
__attribute__((noinline)) void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}
