#pragma once

namespace Orvane
{
/** The 56 step shapes of the shape lane, one row of 360 floats per shape, index i of a row being the phase in
    degrees: rows 0 to 4 and 55 are computed, rows 5 to 54 copied from a constant block. Every row but "Sine" (2)
    stays within 0 to 1. Built once at start-up, then only read: any thread. */
class ShapeTables
{
public:
    static constexpr int kNumShapes = 56;
    static constexpr int kNumPhases = 360;
    static constexpr int kAllOn = 0;
    static constexpr int kTriangle = 1;
    static constexpr int kSine = 2;
    static constexpr int kAllOff = 55;

    ShapeTables();

    /** The row of a shape 0 to 55 (a shape outside reads as the nearest one). */
    const float* GetRow(int shape) const;

private:
    float mRows[kNumShapes][kNumPhases];
};

/** The display names of the shapes, "All On" to "All Off". */
extern const char* const ShapeNames[ShapeTables::kNumShapes];
} // namespace Orvane
