#pragma once
#include <smmintrin.h>

namespace Orvane
{

/** A mask of four lanes, one per voice of a voice vector: every lane is either all zero bits (false) or all one
    bits (true). Comparisons of the float and integer vector types give these masks; Select blends with them.
    A value type: any thread, no shared state. */
class BoolVectorBase
{
public:
    BoolVectorBase() : mask(_mm_setzero_si128()) {}
    BoolVectorBase(bool all) : mask(_mm_set1_epi32(all ? -1 : 0)) {}
    BoolVectorBase(bool lane0, bool lane1, bool lane2, bool lane3)
        : mask(_mm_setr_epi32(lane0 ? -1 : 0, lane1 ? -1 : 0, lane2 ? -1 : 0, lane3 ? -1 : 0))
    {
    }
    // The lanes of `bits` must each be 0 or -1.
    explicit BoolVectorBase(__m128i bits) : mask(bits) {}

    __m128i GetNative() const { return mask; }
    __m128 GetNativeFloat() const { return _mm_castsi128_ps(mask); }

    bool operator[](int lane) const { return (GetLaneBits() >> lane) & 1; }
    void SetLane(int lane, bool value)
    {
        alignas(16) int lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), mask);
        lanes[lane] = value ? -1 : 0;
        mask = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
    }

    int GetLaneBits() const { return _mm_movemask_ps(GetNativeFloat()); } // bit i set when lane i is true
    bool Any() const { return GetLaneBits() != 0; }
    bool All() const { return GetLaneBits() == 0xf; }
    bool None() const { return GetLaneBits() == 0; }

    BoolVectorBase operator&(BoolVectorBase other) const { return BoolVectorBase(_mm_and_si128(mask, other.mask)); }
    BoolVectorBase operator|(BoolVectorBase other) const { return BoolVectorBase(_mm_or_si128(mask, other.mask)); }
    BoolVectorBase operator^(BoolVectorBase other) const { return BoolVectorBase(_mm_xor_si128(mask, other.mask)); }
    BoolVectorBase operator!() const { return BoolVectorBase(_mm_xor_si128(mask, _mm_set1_epi32(-1))); }
    BoolVectorBase& operator&=(BoolVectorBase other) { return *this = *this & other; }
    BoolVectorBase& operator|=(BoolVectorBase other) { return *this = *this | other; }
    BoolVectorBase& operator^=(BoolVectorBase other) { return *this = *this ^ other; }

    // This mask and not `other`.
    BoolVectorBase AndNot(BoolVectorBase other) const { return BoolVectorBase(_mm_andnot_si128(other.mask, mask)); }

private:
    __m128i mask;
};

} // namespace Orvane
