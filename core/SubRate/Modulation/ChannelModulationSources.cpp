/*
 * Provides the modulation sources that read a channel's controllers and flags and its voices'
 * notes, and serves them by identifier from 5 to 255. One lazily built ChannelModulationSources
 * owns them in three tables: unipolar controllers, bipolar controllers and the rest. On a read, a
 * source turns raw values from the data it is given into a vector; controllers and flags give all
 * lanes one value, while notes, velocities and poly aftertouch are read per voice. The first
 * GetInstance call locks and allocates, so it should happen before the sub-rate thread needs a
 * source.
 */
#include "SubRate/Modulation/ChannelModulationSources.h"
#include "Engine/Engine.h"
#include "MIDI/ControlChangeDescriptorTable.h"
#include "SubRate/Modulation/ModulationSourceCurves.h"
#include "SubRate/Modulation/ModulationSourceData.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace Orvane
{
// Indexed by velocity, 0 to 127. The curve starts slightly above 0 and ends at exactly 1, so even
// the softest note leaves a little modulation. Velocity 64 gives 0.132647, where a straight line
// would give about 0.50.
const float ModulationSourceExpVelocity::VelocityExpTable[128] = {
    0.003662f, 0.003662f, 0.003662f, 0.003677f, 0.003693f, 0.003738f, 0.003784f, 0.003861f, 0.003952f, 0.004074f,
    0.004211f, 0.004379f, 0.004593f, 0.004837f, 0.005127f, 0.005447f, 0.005814f, 0.006226f, 0.006699f, 0.007218f,
    0.007797f, 0.008438f, 0.009125f, 0.009888f, 0.010727f, 0.011627f, 0.012604f, 0.013657f, 0.014786f, 0.015991f,
    0.017288f, 0.018677f, 0.020157f, 0.021729f, 0.023392f, 0.025162f, 0.027024f, 0.029007f, 0.031083f, 0.033280f,
    0.035584f, 0.038010f, 0.040558f, 0.043229f, 0.046021f, 0.048936f, 0.051987f, 0.055177f, 0.058488f, 0.061952f,
    0.065568f, 0.069306f, 0.073213f, 0.077272f, 0.081468f, 0.085832f, 0.090349f, 0.095033f, 0.099886f, 0.104906f,
    0.110109f, 0.115465f, 0.121019f, 0.126741f, 0.132647f, 0.138735f, 0.145022f, 0.151492f, 0.158160f, 0.165026f,
    0.172091f, 0.179370f, 0.186847f, 0.194522f, 0.202426f, 0.210529f, 0.218860f, 0.227420f, 0.236194f, 0.245182f,
    0.254414f, 0.263874f, 0.273579f, 0.283513f, 0.293690f, 0.304112f, 0.314778f, 0.325689f, 0.336858f, 0.348272f,
    0.359960f, 0.371908f, 0.384115f, 0.396582f, 0.409323f, 0.422339f, 0.435630f, 0.449195f, 0.463050f, 0.477180f,
    0.491600f, 0.506310f, 0.521324f, 0.536614f, 0.552209f, 0.568109f, 0.584314f, 0.600824f, 0.617655f, 0.634791f,
    0.652232f, 0.670008f, 0.688090f, 0.706508f, 0.725246f, 0.744320f, 0.763729f, 0.783459f, 0.803540f, 0.823972f,
    0.844739f, 0.865843f, 0.887312f, 0.909133f, 0.931304f, 0.953841f, 0.976730f, 1.000000f,
};

void ModulationSourceMidiCC::Initialize(const std::string& sourceName, int number)
{
    SetSourceName(sourceName);
    // The number is kept in eight bits, so it must lie in 0 to 255: 300 would become 44. Values
    // from 128 up are stored but never count as received.
    controllerNumber = static_cast<uint8_t>(number);
}

bool ModulationSourceMidiCC::HasValidValue(const ModulationSourceData* data) const
{
    // The range test must precede the array access. The received flag tells a controller that was
    // never sent from one that was sent as 0.
    return data != nullptr && controllerNumber < 128 && data->GetChannelValues().controllerReceived[controllerNumber];
}

float ModulationSourceMidiCC::GetReceivedValue(const ModulationSourceData* data) const
{
    // -1 lies below the MIDI range, so callers can test for a negative value; 0 would not do,
    // being a legitimate position.
    if(!HasValidValue(data))
        return -1.0f;
    const ModulationChannelValues& channel = data->GetChannelValues();
    // Controllers 1, 16 and 17 have a finer value in slots 0, 1 and 2. It must use the same 0 to
    // 127 scale as the plain values, since callers put both through the same formulas.
    switch(controllerNumber)
    {
    case 1:
        return static_cast<float>(channel.highResolutionValues[0]);
    case 16:
        return static_cast<float>(channel.highResolutionValues[1]);
    case 17:
        return static_cast<float>(channel.highResolutionValues[2]);
    default:
        return channel.controllerValues[controllerNumber];
    }
}

FloatVectorBase ModulationSourceMidiUnipolarCC::GetValueVector(const ModulationSourceData* data, int) const
{
    const float received = GetReceivedValue(data);
    // The table's default is already on the output scale and so bypasses the curve.
    if(received < 0.0f)
        return FloatVectorBase(
            ControlChangeDescriptorTable::GetInstance()->GetDescriptor(GetControllerNumber()).unipolarDefault);
    return FloatVectorBase(MidiValueCurve(received));
}

FloatVectorBase ModulationSourceMidiBipolarCC::GetValueVector(const ModulationSourceData* data, int) const
{
    const float received = GetReceivedValue(data);
    if(received < 0.0f)
        return FloatVectorBase(
            ControlChangeDescriptorTable::GetInstance()->GetDescriptor(GetControllerNumber()).bipolarDefault);
    // 64 is the centre and 63 steps lie above it, so 127 gives 63 / 63 = 1 and 96 gives 32 / 63,
    // about 0.51. Below the centre there are 64 steps: 1 gives -1, and 0, at -64, is held at -63
    // so that it gives -1 as well.
    const float centred = received - 64.0f;
    return FloatVectorBase((centred > -63.0f ? centred : -63.0f) / 63.0f);
}

FloatVectorBase ModulationSourceExpVelocity::GetValueVector(const ModulationSourceData* data, int) const
{
    if(data == nullptr)
        return FloatVectorBase();
    // Each lane becomes an index into a table of 128 entries, so the clamp is what keeps the four
    // lookups inside it.
    const IntVectorBase velocities = Clamp(data->GetVelocities(), IntVectorBase(0), IntVectorBase(127));
    return FloatVectorBase(VelocityExpTable[velocities[0]], VelocityExpTable[velocities[1]],
                           VelocityExpTable[velocities[2]], VelocityExpTable[velocities[3]]);
}

namespace
{
// A source whose value is one function of the data; FloatVectorBase() without data.
template <FloatVectorBase (*Read)(const ModulationSourceData&)>
class ChannelValueSource : public ModulationSource
{
public:
    explicit ChannelValueSource(const char* sourceName) : ModulationSource(sourceName) {}
    FloatVectorBase GetValueVector(const ModulationSourceData* data, int) const override
    {
        // Read runs only when there is data, which is why the functions below take a reference and
        // make no test.
        return data != nullptr ? Read(*data) : FloatVectorBase();
    }
};

FloatVectorBase ReadPitchBend(const ModulationSourceData& data)
{
    // No curve or scaling here: the channel must already hold the bend in modulation units.
    return FloatVectorBase(data.GetChannelValues().pitchBend);
}

FloatVectorBase ReadAftertouch(const ModulationSourceData& data)
{
    const Engine* engine = data.GetEngine();
    // 1 selects channel aftertouch, 2 poly aftertouch and 3 the sum of both, which is not clipped
    // here. Any other setting, or no engine, leaves the result at zero.
    const int preference = engine != nullptr ? engine->GetAftertouchSource() : 0;
    FloatVectorBase result;
    if(preference == 1 || preference == 3)
        result += FloatVectorBase(MidiValueCurve(data.GetChannelValues().channelAftertouch));
    if(preference == 2 || preference == 3)
        result += MidiValueCurve(data.GetPolyAftertouch());
    return result;
}

FloatVectorBase ReadPolyAftertouch(const ModulationSourceData& data)
{
    // Ignores the engine's aftertouch setting, unlike the source above.
    return MidiValueCurve(data.GetPolyAftertouch());
}

FloatVectorBase FlagValue(bool flag)
{
    return FloatVectorBase(flag ? 1.0f : 0.0f);
}

FloatVectorBase ReadGate(const ModulationSourceData& data)
{
    return FlagValue(data.GetChannelValues().gate);
}

FloatVectorBase ReadGatePlusDamper(const ModulationSourceData& data)
{
    return FlagValue(data.GetChannelValues().gatePlusDamper);
}

FloatVectorBase ReadNoteOnTrigger(const ModulationSourceData& data)
{
    return FlagValue(data.GetChannelValues().noteOnTrigger);
}

FloatVectorBase ReadNoteOnTriggerPlusDamper(const ModulationSourceData& data)
{
    return FlagValue(data.GetChannelValues().noteOnTriggerPlusDamper);
}

FloatVectorBase ReadProgramNoteCount(const ModulationSourceData& data)
{
    const ModulationChannelValues& channel = data.GetChannelValues();
    // Held notes are the note-ons minus the note-offs: 7 and 5 leave 2. Only the difference
    // counts, so both counters may run on, provided they are reset together.
    return FloatVectorBase(ModulationCountValue(static_cast<int32_t>(channel.noteOnCount - channel.noteOffCount)));
}

FloatVectorBase ReadProgramVoiceCount(const ModulationSourceData& data)
{
    return FloatVectorBase(ModulationCountValue(data.GetNumProgramVoices()));
}

FloatVectorBase ReadNoteNumber(const ModulationSourceData& data)
{
    // Note 60 gives 0, note 0 gives -1 and note 120 gives 1. Nothing is clipped, so note 127
    // reaches about 1.12.
    return FloatVectorBase::FromInt(data.GetNoteNumbers()) * FloatVectorBase(1.0f / 60.0f) - FloatVectorBase(1.0f);
}

FloatVectorBase ReadVelocity(const ModulationSourceData& data)
{
    return MidiValueCurve(FloatVectorBase::FromInt(data.GetVelocities()));
}

FloatVectorBase ReadReleaseVelocity(const ModulationSourceData& data)
{
    // Twice what the same number gives as note-on velocity: a curve value of 0.5 becomes 1. The
    // result is not clipped.
    return FloatVectorBase(2.0f) * MidiValueCurve(FloatVectorBase::FromInt(data.GetReleaseVelocities()));
}

// Null means that the controller has no special name and gets the numbered form.
const char* SpecialUnipolarControllerName(int controller)
{
    switch(controller)
    {
    case 1:
        return "CC 1: JS +Y";
    case 2:
        return "CC 2: JS -Y";
    case 4:
        return "CC 4: Pedal";
    case 11:
        return "CC 11: Expression";
    case 64:
        return "CC 64: Damper";
    case 65:
        return "CC 65: Portamento";
    case 66:
        return "CC 66: Sostenuto";
    case 67:
        return "CC 67: Soft Pedal";
    default:
        return nullptr;
    }
}

std::atomic<ChannelModulationSources*> channelSourcesInstance{nullptr};
// Recursive, so that a GetInstance call made by the constructor on the same thread gets through
// instead of deadlocking. The flag below then stops it from building a second instance, and that
// call returns null.
std::recursive_mutex channelSourcesCreationMutex;
bool channelSourcesAlreadyInside = false; // guarded by channelSourcesCreationMutex
} // namespace

ChannelModulationSources* ChannelModulationSources::GetInstance()
{
    // The usual path takes no lock. The acquire pairs with the release store below, so a thread
    // that sees the pointer also sees the finished tables.
    if(ChannelModulationSources* existing = channelSourcesInstance.load(std::memory_order_acquire))
        return existing;
    std::lock_guard<std::recursive_mutex> lock(channelSourcesCreationMutex);
    // Tested again under the lock, as another thread may have built the instance while this one
    // waited.
    if(channelSourcesInstance.load() == nullptr && !channelSourcesAlreadyInside)
    {
        channelSourcesAlreadyInside = true;
        channelSourcesInstance.store(new ChannelModulationSources(), std::memory_order_release);
        channelSourcesAlreadyInside = false;
    }
    return channelSourcesInstance.load(std::memory_order_acquire);
}

ChannelModulationSources::ChannelModulationSources()
{
    ControlChangeDescriptorTable::GetInstance(); // the defaults are read on the sub-rate thread
    // Entry i serves controller i + 1, so 1 to 119 are covered and controller 0 has no source.
    // GetModulationSource relies on this layout.
    for(int i = 0; i < 119; ++i)
    {
        const int controller = i + 1;
        // One buffer serves both names: Initialize receives a std::string made from it, so
        // overwriting it afterwards does no harm.
        char name[32];
        if(const char* special = SpecialUnipolarControllerName(controller))
            std::snprintf(name, sizeof(name), "%s", special);
        else
            std::snprintf(name, sizeof(name), "CC %d (+)", controller);
        unipolarControllers[static_cast<size_t>(i)].Initialize(name, controller);
        if(controller == 16)
            std::snprintf(name, sizeof(name), "%s", "CC 16 (+/-): Ribbon");
        else
            std::snprintf(name, sizeof(name), "CC %d (+/-)", controller);
        bipolarControllers[static_cast<size_t>(i)].Initialize(name, controller);
    }
    // The position is the identifier minus 243, so reordering these entries would change what
    // existing identifiers mean: "Velocity" at 10 is 253, for example.
    others[0] = std::make_unique<ChannelValueSource<ReadPitchBend>>("JS X/Pitch Bend");
    others[1] = std::make_unique<ChannelValueSource<ReadAftertouch>>("Aftertouch");
    others[2] = std::make_unique<ChannelValueSource<ReadPolyAftertouch>>("Poly Aftertouch");
    others[3] = std::make_unique<ChannelValueSource<ReadGate>>("Gate");
    others[4] = std::make_unique<ChannelValueSource<ReadGatePlusDamper>>("Gate + Damper");
    others[5] = std::make_unique<ChannelValueSource<ReadNoteOnTrigger>>("Note-On Trigger");
    others[6] = std::make_unique<ChannelValueSource<ReadNoteOnTriggerPlusDamper>>("Note-On Trigger + Damper");
    others[7] = std::make_unique<ChannelValueSource<ReadProgramNoteCount>>("Program Note Count");
    others[8] = std::make_unique<ChannelValueSource<ReadProgramVoiceCount>>("Program Voice Count");
    others[9] = std::make_unique<ChannelValueSource<ReadNoteNumber>>("Note Number");
    others[10] = std::make_unique<ChannelValueSource<ReadVelocity>>("Velocity");
    others[11] = std::make_unique<ModulationSourceExpVelocity>();
    others[12] = std::make_unique<ChannelValueSource<ReadReleaseVelocity>>("Release Velocity");
}

ChannelModulationSources::~ChannelModulationSources()
{
    ChannelModulationSources* expected = this;
    // Clears the pointer only if it still refers to this object. A later GetInstance would then
    // build a new instance, but source pointers handed out earlier die with this one.
    channelSourcesInstance.compare_exchange_strong(expected, nullptr);
}

ModulationSource* ChannelModulationSources::GetModulationSource(ModulationSourceId id) const
{
    // Each range starts at entry 0 of its table: 5 is unipolar CC 1 and 123 CC 119, 124 is bipolar
    // CC 1 and 242 CC 119, 243 is pitch bend and 255 release velocity. The sources stay owned by
    // this object. The casts are needed because the method is const while callers get a mutable
    // source.
    if(id >= 5 && id <= 123)
        return const_cast<ModulationSourceMidiUnipolarCC*>(&unipolarControllers[static_cast<size_t>(id - 5)]);
    if(id >= 124 && id <= 242)
        return const_cast<ModulationSourceMidiBipolarCC*>(&bipolarControllers[static_cast<size_t>(id - 124)]);
    if(id >= 243 && id <= 255)
        return others[static_cast<size_t>(id - 243)].get();
    return nullptr;
}
} // namespace Orvane
