#pragma once

namespace Orvane
{

/** Whether the processor runs AVX2 with FMA, for the DSP functions that have an eight-wide path beside their SSE4.1
    one (the build itself targets SSE4.1). Any thread. */
inline bool CpuHasAvx2()
{
    __builtin_cpu_init(); // the answer is also right when asked before main (static initialisation)
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

} // namespace Orvane
