#pragma once
#include "SubRate/Modulation/SingletonModulationSource.h"

namespace Orvane
{
/** Identifier 0: no source. Zeros, never a valid value, no output, category Off. */
class ModulationSourceOff : public SingletonModulationSource<ModulationSourceOff>
{
public:
    ModulationSourceOff() : SingletonModulationSource("Off") {}
    FloatVectorBase GetValueVector(const ModulationSourceData* data, int outputIndex) const override;
    bool HasValidValue(const ModulationSourceData* data) const override;
    bool HasOutputIndex(int outputIndex) const override;
    ModulationSourceCategory GetModulationSourceCategory() const override;
};

/** Identifier 1: the performance's current tempo, unconverted; 0 without a performance. */
class ModulationSourceTempo : public SingletonModulationSource<ModulationSourceTempo>
{
public:
    ModulationSourceTempo() : SingletonModulationSource("Tempo") {}
    FloatVectorBase GetValueVector(const ModulationSourceData* data, int outputIndex) const override;
};

/** Identifier 2: the held notes of the performance, as a count. */
class ModulationSourcePerformanceNoteCount : public SingletonModulationSource<ModulationSourcePerformanceNoteCount>
{
public:
    ModulationSourcePerformanceNoteCount() : SingletonModulationSource("Performance Note Count") {}
    FloatVectorBase GetValueVector(const ModulationSourceData* data, int outputIndex) const override;
};

/** Identifier 3: the sounding voices of the performance's active tracks, as a count. */
class ModulationSourcePerformanceVoiceCount : public SingletonModulationSource<ModulationSourcePerformanceVoiceCount>
{
public:
    ModulationSourcePerformanceVoiceCount() : SingletonModulationSource("Performance Voice Count") {}
    FloatVectorBase GetValueVector(const ModulationSourceData* data, int outputIndex) const override;
};

/** Identifier 309: 1 in the lanes of legato voices. */
class ModulationSourcePolyLegato : public SingletonModulationSource<ModulationSourcePolyLegato>
{
public:
    ModulationSourcePolyLegato() : SingletonModulationSource("Poly Legato") {}
    FloatVectorBase GetValueVector(const ModulationSourceData* data, int outputIndex) const override;
};

/** Identifiers 310 to 313: the voice vector's random value Index (0 to 3). */
template <int Index>
class ModulationSourceRandom : public SingletonModulationSource<ModulationSourceRandom<Index>>
{
public:
    ModulationSourceRandom();
    FloatVectorBase GetValueVector(const ModulationSourceData* data, int outputIndex) const override;
};

/** The built-in source of identifier 0, 1, 2, 3 or 309 to 313 (created on first use); null for other identifiers. */
ModulationSource* GetBuiltInModulationSource(ModulationSourceId id);
} // namespace Orvane
