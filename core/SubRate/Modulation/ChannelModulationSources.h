#pragma once
#include "SubRate/Modulation/ModulationSource.h"
#include "Util/DeletedAtShutdown.h"

#include <array>
#include <memory>

namespace Orvane
{
/** A source that reads one MIDI controller of the channel. */
class ModulationSourceMidiCC : public ModulationSource
{
public:
    void Initialize(const std::string& sourceName, int controllerNumber);
    /** True when the number is below 128 and the channel has received a value of that controller. */
    bool HasValidValue(const ModulationSourceData* data) const override;
    int GetControllerNumber() const { return controllerNumber; }

protected:
    /** The controller's value on the 0 ... 127 scale (the high-resolution one for controllers 1, 16 and 17), or a
        negative value when none was received. */
    float GetReceivedValue(const ModulationSourceData* data) const;

private:
    uint8_t controllerNumber = 0;
};

/** c(value); the controller's unipolar default until a value is received. */
class ModulationSourceMidiUnipolarCC : public ModulationSourceMidiCC
{
public:
    FloatVectorBase GetValueVector(const ModulationSourceData* data, int outputIndex) const override;
};

/** max(value - 64, -63) / 63; the controller's bipolar default until a value is received. */
class ModulationSourceMidiBipolarCC : public ModulationSourceMidiCC
{
public:
    FloatVectorBase GetValueVector(const ModulationSourceData* data, int outputIndex) const override;
};

/** The exp. velocity source's table, indexed by velocity. */
class ModulationSourceExpVelocity : public ModulationSource
{
public:
    static const float VelocityExpTable[128];

    ModulationSourceExpVelocity() : ModulationSource("Exp.Velocity") {}
    FloatVectorBase GetValueVector(const ModulationSourceData* data, int outputIndex) const override;
};

/** The sources of a MIDI channel and of the voices' notes (identifiers 5 to 255): 119 unipolar and 119 bipolar
    controller sources (controllers 1 to 119), pitch bend, aftertouch, poly aftertouch, the gate and trigger flags,
    note number, velocity, release velocity, exp. velocity and the program's note and voice counts. A process-wide
    singleton, created on first use; immutable afterwards, so any thread may read it. */
class ChannelModulationSources : public DeletedAtShutdown
{
public:
    /** Null only while it is being created. */
    static ChannelModulationSources* GetInstance();
    ~ChannelModulationSources() override;

    /** The source of an identifier from 5 to 255; null otherwise (4 has none). */
    ModulationSource* GetModulationSource(ModulationSourceId id) const;

private:
    ChannelModulationSources();

    std::array<ModulationSourceMidiUnipolarCC, 119> unipolarControllers;
    std::array<ModulationSourceMidiBipolarCC, 119> bipolarControllers;
    std::array<std::unique_ptr<ModulationSource>, 13> others; // identifiers 243 to 255
};
} // namespace Orvane
