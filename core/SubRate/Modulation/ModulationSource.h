#pragma once
#include "Util/FloatVectorBase.h"

#include <cstdint>
#include <string>

namespace Orvane
{
class ModulationSourceData;
class ModulationSourceSelector;
class Object;

/** The engine's number of a modulation source; 0 means none. */
using ModulationSourceId = int;

/** The kinds of sources a selector may be limited to; -1 stands for every kind. */
enum ModulationSourceCategory : int
{
    ModulationSourceCategoryAll = -1,
    ModulationSourceCategoryOff = 0,
    ModulationSourceCategoryEG = 1,
    ModulationSourceCategoryLFO = 2,
    ModulationSourceCategoryKeyTrack = 3,
    ModulationSourceCategoryOther = 4,
};
constexpr int kNumModulationSourceCategories = 5;
extern const char* const ModulationSourceCategoryNames[kNumModulationSourceCategories]; // "Off" ... "Other"

/** The output of a source identifier: (id + 1) mod 4 from 316 on (a modulator's four outputs are four consecutive
    identifiers), 0 below. */
inline int GetModulationSourceOutputIndex(ModulationSourceId id)
{
    return id >= 316 ? (id + 1) % 4 : 0;
}

/** A value and a second vector, for sources that deliver two; others set the second to zeros. */
template <class Vector>
struct ModulationValue
{
    Vector value;
    Vector second;
};

/** A source of modulation: a value for each of the four voices of a voice vector, read from the voice vector's
    ModulationSourceData. Threads: GetValueVector and GetModulationValueVector run on the sub-rate thread, only read
    the data and do not allocate; the rest on control threads. */
class ModulationSource
{
public:
    explicit ModulationSource(std::string sourceName = std::string()) : name(std::move(sourceName)) {}
    virtual ~ModulationSource() = default;
    ModulationSource(const ModulationSource&) = delete;
    ModulationSource& operator=(const ModulationSource&) = delete;

    virtual FloatVectorBase GetValueVector(const ModulationSourceData* data, int outputIndex) const = 0;
    virtual ModulationValue<FloatVectorBase> GetModulationValueVector(const ModulationSourceData* data,
                                                                      int outputIndex) const;
    virtual bool HasValidValue(const ModulationSourceData* data) const;   // true
    virtual bool HasOutputIndex(int outputIndex) const;                   // index 0 only
    virtual std::string GetModulatorName(ModulationSourceId id) const;    // the name
    virtual ModulationSourceCategory GetModulationSourceCategory() const; // Other
    virtual Object* GetObject() const;                                    // null
    // The users of a source; modulator slots count them, the others ignore them.
    virtual void IncrementModulatorReferenceCount(ModulationSourceSelector* selector) const;
    virtual void DecrementModulatorReferenceCount(ModulationSourceSelector* selector) const;
    virtual void IncrementUsedAsBuiltInModulation() const;
    virtual void DecrementUsedAsBuiltInModulation() const;

    const std::string& GetName() const { return name; }

protected:
    void SetSourceName(std::string newName) { name = std::move(newName); }

private:
    std::string name;
};
} // namespace Orvane
