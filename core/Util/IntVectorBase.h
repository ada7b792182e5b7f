#pragma once
#include "Util/BoolVectorBase.h"
#include <cstdint>
#include <smmintrin.h>

namespace Orvane
{

/** Four signed 32-bit integers, one lane per voice of a voice vector. Arithmetic wraps modulo 2^32 as unsigned
    arithmetic does (no undefined overflow), so linear congruential generators and fixed-point phases can rely on it.
    Shift counts apply to every lane; counts of 32 or more give 0 (or the sign for arithmetic right shifts).
    A value type: any thread, no shared state. */
class IntVectorBase
{
public:
    IntVectorBase() : value(_mm_setzero_si128()) {}
    IntVectorBase(int32_t all) : value(_mm_set1_epi32(all)) {}
    IntVectorBase(int32_t lane0, int32_t lane1, int32_t lane2, int32_t lane3)
        : value(_mm_setr_epi32(lane0, lane1, lane2, lane3))
    {
    }
    explicit IntVectorBase(__m128i native) : value(native) {}

    // All ones in the true lanes, zero in the others.
    static IntVectorBase FromMask(BoolVectorBase mask) { return IntVectorBase(mask.GetNative()); }

    static IntVectorBase Load(const int32_t* source)
    {
        return IntVectorBase(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source)));
    }
    static IntVectorBase LoadAligned(const int32_t* source) // source aligned to 16 bytes
    {
        return IntVectorBase(_mm_load_si128(reinterpret_cast<const __m128i*>(source)));
    }
    void Store(int32_t* destination) const { _mm_storeu_si128(reinterpret_cast<__m128i*>(destination), value); }
    void StoreAligned(int32_t* destination) const // destination aligned to 16 bytes
    {
        _mm_store_si128(reinterpret_cast<__m128i*>(destination), value);
    }

    __m128i GetNative() const { return value; }

    int32_t operator[](int lane) const
    {
        alignas(16) int32_t lanes[4];
        StoreAligned(lanes);
        return lanes[lane];
    }
    void SetLane(int lane, int32_t laneValue)
    {
        alignas(16) int32_t lanes[4];
        StoreAligned(lanes);
        lanes[lane] = laneValue;
        value = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
    }

    IntVectorBase operator+(IntVectorBase other) const { return IntVectorBase(_mm_add_epi32(value, other.value)); }
    IntVectorBase operator-(IntVectorBase other) const { return IntVectorBase(_mm_sub_epi32(value, other.value)); }
    IntVectorBase operator*(IntVectorBase other) const { return IntVectorBase(_mm_mullo_epi32(value, other.value)); }
    IntVectorBase operator-() const { return IntVectorBase(_mm_sub_epi32(_mm_setzero_si128(), value)); }
    IntVectorBase operator&(IntVectorBase other) const { return IntVectorBase(_mm_and_si128(value, other.value)); }
    IntVectorBase operator|(IntVectorBase other) const { return IntVectorBase(_mm_or_si128(value, other.value)); }
    IntVectorBase operator^(IntVectorBase other) const { return IntVectorBase(_mm_xor_si128(value, other.value)); }
    IntVectorBase operator~() const { return IntVectorBase(_mm_xor_si128(value, _mm_set1_epi32(-1))); }
    IntVectorBase& operator+=(IntVectorBase other) { return *this = *this + other; }
    IntVectorBase& operator-=(IntVectorBase other) { return *this = *this - other; }
    IntVectorBase& operator*=(IntVectorBase other) { return *this = *this * other; }
    IntVectorBase& operator&=(IntVectorBase other) { return *this = *this & other; }
    IntVectorBase& operator|=(IntVectorBase other) { return *this = *this | other; }
    IntVectorBase& operator^=(IntVectorBase other) { return *this = *this ^ other; }

    // This value and not `other`.
    IntVectorBase AndNot(IntVectorBase other) const { return IntVectorBase(_mm_andnot_si128(other.value, value)); }

    IntVectorBase operator<<(int count) const { return IntVectorBase(_mm_sll_epi32(value, _mm_cvtsi32_si128(count))); }
    // Arithmetic: the sign fills the vacated bits.
    IntVectorBase operator>>(int count) const { return IntVectorBase(_mm_sra_epi32(value, _mm_cvtsi32_si128(count))); }
    // Logical: zeros fill the vacated bits.
    IntVectorBase ShiftRightLogical(int count) const
    {
        return IntVectorBase(_mm_srl_epi32(value, _mm_cvtsi32_si128(count)));
    }
    IntVectorBase& operator<<=(int count) { return *this = *this << count; }
    IntVectorBase& operator>>=(int count) { return *this = *this >> count; }

    // Signed comparisons.
    BoolVectorBase operator==(IntVectorBase other) const { return BoolVectorBase(_mm_cmpeq_epi32(value, other.value)); }
    BoolVectorBase operator!=(IntVectorBase other) const { return !(*this == other); }
    BoolVectorBase operator>(IntVectorBase other) const { return BoolVectorBase(_mm_cmpgt_epi32(value, other.value)); }
    BoolVectorBase operator<(IntVectorBase other) const { return BoolVectorBase(_mm_cmplt_epi32(value, other.value)); }
    BoolVectorBase operator>=(IntVectorBase other) const { return !(*this < other); }
    BoolVectorBase operator<=(IntVectorBase other) const { return !(*this > other); }

private:
    __m128i value;
};

inline IntVectorBase Min(IntVectorBase a, IntVectorBase b)
{
    return IntVectorBase(_mm_min_epi32(a.GetNative(), b.GetNative()));
}
inline IntVectorBase Max(IntVectorBase a, IntVectorBase b)
{
    return IntVectorBase(_mm_max_epi32(a.GetNative(), b.GetNative()));
}
inline IntVectorBase Clamp(IntVectorBase x, IntVectorBase low, IntVectorBase high)
{
    return Min(Max(x, low), high);
}
// |INT32_MIN| stays INT32_MIN, as in two's complement.
inline IntVectorBase Abs(IntVectorBase x)
{
    return IntVectorBase(_mm_abs_epi32(x.GetNative()));
}
// ifTrue in the lanes where the mask is set, ifFalse elsewhere.
inline IntVectorBase Select(BoolVectorBase mask, IntVectorBase ifTrue, IntVectorBase ifFalse)
{
    return IntVectorBase(_mm_blendv_epi8(ifFalse.GetNative(), ifTrue.GetNative(), mask.GetNative()));
}

} // namespace Orvane
