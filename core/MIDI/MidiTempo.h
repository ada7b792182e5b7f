#pragma once

namespace Orvane
{
/** MIDI clock arithmetic of the tempo-synchronised components: 24 clocks to a quarter note. */
struct MidiTempo
{
    static constexpr int kClocksPerQuarterNote = 24;

    /** The clocks of each note length, indexed as the note-length texts ("Off" 0, "1/32 triplet" 1 ...
        "2x Breve" 24). */
    static constexpr double sBaseNoteClockTable[25] = {
        0,  2,  2.25, 3,  4,  4.5, 6,   8,   9,   12,  16,  18, 24,
        32, 36, 48,   64, 72, 96,  128, 144, 192, 256, 288, 384,
    };

    /** The clocks of each tempo resolution, indexed as the tempo-resolution texts ("1/32 triplet" 0 ... "1/4" 7). */
    static constexpr int sTempoResolutionClockTable[8] = {2, 3, 4, 6, 8, 12, 16, 24};
};
} // namespace Orvane
