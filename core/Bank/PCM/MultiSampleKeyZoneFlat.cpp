/*
 * Translates the stored fields of one key zone into the engine's units: tenths of cents, level
 * fractions and whole-number offsets. Nothing is cached, so each getter reads the flat table
 * again, and an absent list or sub-table reads as 0. The relative offsets all pass through
 * Relative.
 */
#include "Bank/PCM/MultiSampleKeyZoneFlat.h"
#include "Bank/PCM/FlatBankFields.h"

namespace Orvane
{
MultiSampleKeyZoneFlat::MultiSampleKeyZoneFlat(const VelkFlatSampleBank::KeyZone* zone, SampleBase* zoneSample)
    : table(zone), sample(zoneSample)
{
}

int MultiSampleKeyZoneFlat::GetTuneTenthsOfCents() const
{
    // Cents to tenths, rounded to a whole number: 12.34 cents become 123.
    return FlatBankFields::RoundHalfEven(table->tune_cents() * 10.0f);
}

void MultiSampleKeyZoneFlat::GetRelativeLevel(float& left, float& right) const
{
    left = right = 0.0f;
    const auto* levels = table->level_offsets_signed_percent();
    if(levels == nullptr)
        return;
    // Each side is checked separately: a list holding only 50 gives left 0.5 and right 0, and
    // entries after the second are ignored.
    if(levels->size() > 0)
        left = levels->Get(0) / 100.0f;
    if(levels->size() > 1)
        right = levels->Get(1) / 100.0f;
}

// Takes the accessor as a member pointer, so that the null check and the rounding stand in one
// place. A 0 may be stored or mean that the table is absent; HasRelativeSettings tells which.
int MultiSampleKeyZoneFlat::Relative(float (VelkFlatSampleBank::RelativeParameters::*field)() const) const
{
    const VelkFlatSampleBank::RelativeParameters* parameters = table->relative_parameters();
    return parameters != nullptr ? FlatBankFields::RoundHalfEven((parameters->*field)()) : 0;
}

int MultiSampleKeyZoneFlat::GetRelativePan() const
{
    return Relative(&VelkFlatSampleBank::RelativeParameters::pan);
}

int MultiSampleKeyZoneFlat::GetRelativeFilterCutoff() const
{
    return Relative(&VelkFlatSampleBank::RelativeParameters::filter_cutoff);
}

int MultiSampleKeyZoneFlat::GetRelativeResonance() const
{
    return Relative(&VelkFlatSampleBank::RelativeParameters::resonance);
}

int MultiSampleKeyZoneFlat::GetRelativeAttack() const
{
    return Relative(&VelkFlatSampleBank::RelativeParameters::attack);
}

int MultiSampleKeyZoneFlat::GetRelativeDecay() const
{
    return Relative(&VelkFlatSampleBank::RelativeParameters::decay);
}

int MultiSampleKeyZoneFlat::GetRelativeDrive() const
{
    return Relative(&VelkFlatSampleBank::RelativeParameters::drive);
}

int MultiSampleKeyZoneFlat::GetRelativeLowBoost() const
{
    return Relative(&VelkFlatSampleBank::RelativeParameters::low_boost);
}

int MultiSampleKeyZoneFlat::GetChannelSelect() const
{
    const auto* reference = table->sample_reference();
    const int stored = reference != nullptr ? reference->channel_select() : 0;
    // Only 0 (both), 1 (left) and 2 (right) are channel selections.
    return stored >= 0 && stored <= 2 ? stored : 0;
}
} // namespace Orvane
