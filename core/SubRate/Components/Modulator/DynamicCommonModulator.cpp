/*
 * Runs one shared modulator of a switchable kind and moves its settings to and from a protobuf
 * oneof. Activation first obtains the fixed cost, then has the inner modulator build its block in
 * the slot's buffer, starts it and publishes the pointer. Ticks and value reads go through that
 * atomic pointer, and null means inactive. Deactivation withdraws the pointer before the block is
 * released, and it must happen while the modulator that built the block still exists. Edits reach
 * this state through sub-rate transactions, and a pause count keeps ticks off the modulator
 * meanwhile.
 */
#include "SubRate/Components/Modulator/DynamicCommonModulator.h"
#include "SubRate/Components/Modulator/DynamicModulatorList.h"
#include "SubRate/Components/Modulator/EG/AdsrEG.h"
#include "SubRate/Components/Modulator/EG/AnalogAdsr.h"
#include "SubRate/Components/Modulator/EG/GeneralEG.h"
#include "SubRate/Components/Modulator/KeyTrack/KeyTrack.h"
#include "SubRate/Components/Modulator/KeyTrack/NoteTable.h"
#include "SubRate/Components/Modulator/LFO/LFO.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcessor.h"
#include "SubRate/Components/Modulator/ModulatorOff.h"
#include "SubRate/Components/Modulator/NumberGenerator/NumberGenerator.h"
#include "SubRate/Components/Modulator/ParameterDescriptorCommonModulatorType.h"
#include "SubRate/Components/Modulator/StepSequencer/StepSequencer.h"
#include "SubRate/Components/Modulator/VectorEG/ClassicVectorEG.h"
#include "SubRate/Modulation/ModulationSourceData.h"

#include <mutex>

namespace Orvane
{
namespace
{
using ModulatorMessage = VelkProtocolMessage::Modulator;

// The modulator stores itself into the field when it is of that kind.
template <class Kind, class Message>
void StoreModulatorInto(const ModulatorBase* modulator, Message* field)
{
    // The caller's mutable_ call has already selected the oneof field, so the kind is recorded in
    // the message even if this cast fails; only the settings then stay at their defaults.
    if(const auto* kind = dynamic_cast<const Kind*>(modulator))
        kind->Store(*field);
}

// From the field when the message holds this kind, else from the kind's defaults.
template <class Kind, class Message>
void RecallModulatorFrom(ModulatorBase* modulator, const ModulatorMessage& message,
                         ModulatorMessage::ModulatorTypeCase kind, const Message& field)
{
    // Both branches are references to the same message type, so nothing is copied. A Recall that
    // compares its argument's address with default_instance(), as MidiSync does, therefore still
    // recognises the default.
    if(auto* typed = dynamic_cast<Kind*>(modulator))
        typed->Recall(message.modulator_type_case() == kind ? field : Message::default_instance());
}
} // namespace

DynamicCommonModulator::DynamicCommonModulator(const char* name, ModulationContext* modulationContext,
                                               CommonModulatorList* list)
    : DynamicModulator(name, modulationContext), mList(list)
{
    // Has to wait for this constructor: while the base constructor runs, a virtual call to
    // CreateObjectOfType would not reach this class. Type 0 is Off, so a new slot starts without a
    // working modulator.
    InitializeType(&sParameterDescriptorCommonModulatorType, 0);
}

DynamicCommonModulator::~DynamicCommonModulator()
{
    // Members and bases are still alive here, so the cost goes back before its tracker is
    // destroyed. GetContext reads the modulation context, so a non-null one must outlive the slot.
    std::lock_guard<std::recursive_mutex> lock(sRealTimeResourceAllocationMutex);
    mFixedCost.FreeFixedCost(GetContext());
}

ModulatorBase* DynamicCommonModulator::CreateObjectOfType(int type)
{
    // The modulo comes from the parent list, or is 1 without one, and is fixed into the new object
    // here.
    const int modulo = GetSubRateModulo();
    switch(static_cast<VoiceModulatorType>(type))
    {
    case VoiceModulatorType::LFO:
        return new LFO(this, modulo, false);
    case VoiceModulatorType::EG:
        return new GeneralEG(this, modulo, false, "EG", true, true);
    case VoiceModulatorType::ADSR:
        return new AdsrEG(this, modulo, false, "ADSR", true);
    case VoiceModulatorType::AnalogADSR:
        return new AnalogAdsr(this, false, "Analog ADSR", false);
    case VoiceModulatorType::KeyTrack:
        return new KeyTrack();
    case VoiceModulatorType::NoteTable:
        return new NoteTable();
    case VoiceModulatorType::StepSequencer:
        return new StepSequencer(this, modulo, false);
    case VoiceModulatorType::NumberGenerator:
        return new NumberGenerator(this);
    case VoiceModulatorType::ModulationProcessor:
        return new ModulationProcessor(this, modulo);
    case VoiceModulatorType::VectorEG:
        return new ClassicVectorEG(this, modulo, false);
    case VoiceModulatorType::Off:
    // Unknown type values also give a ModulatorOff, so the result is never null.
    // CompleteActivation relies on this when it uses the inner object unchecked.
    default:
        return new ModulatorOff();
    }
}

void DynamicCommonModulator::AboutToDeleteOldObjectOnTypeChange(ModulatorBase*)
{
    // Must finish before the old modulator is deleted, because Deactivate hands the block back to
    // the modulator that built it. Its argument is not needed: mSubRateParamsModulator already
    // names that object.
    RunSubrateTransaction([this] { Deactivate(); });
}

void DynamicCommonModulator::HandleChildValueChanged(Object* child, ChangeType changeType)
{
    // This first test avoids a transaction when the list is not running. Only switching off is
    // handled here; setting "Enable" to true does not activate the slot.
    if(child == &mEnable && mList != nullptr && mList->GetActiveSourceData() != nullptr)
        RunSubrateTransaction(
            [this]
            {
                // Tested again inside the transaction, since the list or the slot may have become
                // inactive between the edit and this point.
                if(mList->GetActiveSourceData() != nullptr && !IsEnabled() && IsActivatingOrActive())
                    Deactivate();
            });
    DynamicModulator::HandleChildValueChanged(child, changeType);
}

void DynamicCommonModulator::Store(ModulatorMessage& message) const
{
    StoreCommon(message);
    const ModulatorBase* modulator = GetDynamicObject();
    // The oneof field chosen here also serves as the stored type: RecallCommon reads the type back
    // from the field's case number. Off selects no field, which reads back as 0 from a fresh
    // message.
    switch(static_cast<VoiceModulatorType>(GetDynamicObjectTypeValue()))
    {
    case VoiceModulatorType::LFO:
        StoreModulatorInto<LFO>(modulator, message.mutable_lfo());
        break;
    case VoiceModulatorType::EG:
        StoreModulatorInto<GeneralEG>(modulator, message.mutable_eg());
        break;
    case VoiceModulatorType::ADSR:
        StoreModulatorInto<AdsrEG>(modulator, message.mutable_adsr());
        break;
    case VoiceModulatorType::AnalogADSR:
        StoreModulatorInto<AnalogAdsr>(modulator, message.mutable_analog_adsr());
        break;
    case VoiceModulatorType::KeyTrack:
        StoreModulatorInto<KeyTrack>(modulator, message.mutable_key_track());
        break;
    case VoiceModulatorType::NoteTable:
        StoreModulatorInto<NoteTable>(modulator, message.mutable_note_table());
        break;
    case VoiceModulatorType::StepSequencer:
        StoreModulatorInto<StepSequencer>(modulator, message.mutable_step_sequencer());
        break;
    case VoiceModulatorType::NumberGenerator:
        StoreModulatorInto<NumberGenerator>(modulator, message.mutable_number_generator());
        break;
    case VoiceModulatorType::ModulationProcessor:
        StoreModulatorInto<ModulationProcessor>(modulator, message.mutable_modulation_processor());
        break;
    case VoiceModulatorType::VectorEG:
        StoreModulatorInto<ClassicVectorEG>(modulator, message.mutable_classic_vector_eg());
        break;
    case VoiceModulatorType::Off:
    default:
        break;
    }
}

void DynamicCommonModulator::Recall(const ModulatorMessage& message)
{
    // Comes first because it sets "Type" and so replaces the inner object; the pointer and the
    // type fetched below must be those of the recalled kind.
    RecallCommon(message);
    ModulatorBase* modulator = GetDynamicObject();
    switch(static_cast<VoiceModulatorType>(GetDynamicObjectTypeValue()))
    {
    case VoiceModulatorType::LFO:
        RecallModulatorFrom<LFO>(modulator, message, ModulatorMessage::kLfo, message.lfo());
        break;
    case VoiceModulatorType::EG:
        RecallModulatorFrom<GeneralEG>(modulator, message, ModulatorMessage::kEg, message.eg());
        break;
    case VoiceModulatorType::ADSR:
        RecallModulatorFrom<AdsrEG>(modulator, message, ModulatorMessage::kAdsr, message.adsr());
        break;
    case VoiceModulatorType::AnalogADSR:
        RecallModulatorFrom<AnalogAdsr>(modulator, message, ModulatorMessage::kAnalogAdsr, message.analog_adsr());
        break;
    case VoiceModulatorType::KeyTrack:
        RecallModulatorFrom<KeyTrack>(modulator, message, ModulatorMessage::kKeyTrack, message.key_track());
        break;
    case VoiceModulatorType::NoteTable:
        RecallModulatorFrom<NoteTable>(modulator, message, ModulatorMessage::kNoteTable, message.note_table());
        break;
    case VoiceModulatorType::StepSequencer:
        RecallModulatorFrom<StepSequencer>(modulator, message, ModulatorMessage::kStepSequencer,
                                           message.step_sequencer());
        break;
    case VoiceModulatorType::NumberGenerator:
        RecallModulatorFrom<NumberGenerator>(modulator, message, ModulatorMessage::kNumberGenerator,
                                             message.number_generator());
        break;
    case VoiceModulatorType::ModulationProcessor:
        RecallModulatorFrom<ModulationProcessor>(modulator, message, ModulatorMessage::kModulationProcessor,
                                                 message.modulation_processor());
        break;
    case VoiceModulatorType::VectorEG:
        RecallModulatorFrom<ClassicVectorEG>(modulator, message, ModulatorMessage::kClassicVectorEg,
                                             message.classic_vector_eg());
        break;
    case VoiceModulatorType::Off:
    default:
        break;
    }
}

ModulationValue<FloatVectorBase> DynamicCommonModulator::GetModulationValueVector(const ModulationSourceData* data,
                                                                                  int output) const
{
    // Held values need no block, so this is decided before the base looks for one. The same float
    // fills the vector, and an output outside 0 to 3 reads as 0.
    if(data != nullptr && data->UsesHeldModulatorOutputs())
    {
        const float held = output >= 0 && output < 4 ? mHeldOutputs[output] : 0.0f;
        return {FloatVectorBase(held), FloatVectorBase()};
    }
    return DynamicModulator::GetModulationValueVector(data, output);
}

ModulatorBaseSubRateParams* DynamicCommonModulator::GetSubRateParamsForModulator(const ModulationSourceData*) const
{
    return mSubRateParams.load(std::memory_order_acquire);
}

bool DynamicCommonModulator::IsActivationDelayComplete()
{
    std::lock_guard<std::recursive_mutex> lock(sRealTimeResourceAllocationMutex);
    // Only a fresh slot moves from 0 to 1, so repeated calls leave a later state alone.
    if(mActivationState == 0)
        mActivationState = 1;
    Context* context = GetContext();
    // The cost goes from nothing to reserved to allocated. The two steps are separate ifs, so one
    // call can do both; if allocation is not possible yet, the reservation stays and a later call
    // tries only the second step.
    if(mFixedCost.GetState() == FixedCostAllocationTrackerBase::StateNothing)
    {
        bool stealing = false;
        mFixedCost.ReserveFixedCost(context, 0, false, &stealing);
    }
    if(mFixedCost.GetState() == FixedCostAllocationTrackerBase::StateReserved && mFixedCost.DoCanAllocate(context))
        mFixedCost.AllocateFixedCost(context);
    return mFixedCost.GetState() == FixedCostAllocationTrackerBase::StateAllocated;
}

void DynamicCommonModulator::CompleteActivation()
{
    // Calling this again is harmless when the cost is already allocated: both steps are skipped.
    IsActivationDelayComplete();
    ModulatorBase* modulator = GetDynamicObject();
    mActiveType.store(GetDynamicObjectTypeValue(), std::memory_order_release);
    // Old and new block share mSubRateParamsBuffer, so the old one has to be released before the
    // next is built in it. The release goes to the modulator that built it, which need not be the
    // current one.
    if(ModulatorBaseSubRateParams* old = mSubRateParams.load(std::memory_order_acquire); old != nullptr)
        mSubRateParamsModulator->ReleaseModulatorSubRateParams(old);
    ModulatorBaseSubRateParams* params = modulator->CreateModulatorSubRateParams(mSubRateParamsBuffer);
    mSubRateParamsModulator = modulator;
    modulator->DoStartProcessing(mList != nullptr ? mList->GetActiveSourceData() : nullptr, params, 0);
    for(float& held : mHeldOutputs)
        held = 0.0f;
    // Published only after the block has been started and the held outputs cleared. The release
    // store pairs with the acquire loads, so a reader that sees the new pointer also sees a fully
    // started block.
    mSubRateParams.store(params, std::memory_order_release);
    mActivationState = 3;
}

void DynamicCommonModulator::Deactivate()
{
    mActiveType.store(-1, std::memory_order_release);
    // The exchange takes the pointer away from readers before the block is released. It also makes
    // a second Deactivate harmless, because the pointer is null by then and nothing is released
    // twice.
    if(ModulatorBaseSubRateParams* old = mSubRateParams.exchange(nullptr, std::memory_order_acq_rel); old != nullptr)
        mSubRateParamsModulator->ReleaseModulatorSubRateParams(old);
    // Cleared only after the release above, which still needs it.
    mSubRateParamsModulator = nullptr;
    for(float& held : mHeldOutputs)
        held = 0.0f;
    {
        std::lock_guard<std::recursive_mutex> lock(sRealTimeResourceAllocationMutex);
        mFixedCost.FreeFixedCost(GetContext());
    }
    mActivationState = 0;
    mActivationFlag = false;
}

void DynamicCommonModulator::HandleChildSubratePauseCountChange(int delta)
{
    // A sum rather than a flag, because pauses can overlap: changes of +1, +1 and -1 leave 1, and
    // the slot stays paused until the last -1 arrives.
    mSubratePauseSum.fetch_add(delta, std::memory_order_acq_rel);
    DynamicModulator::HandleChildSubratePauseCountChange(delta);
}

bool DynamicCommonModulator::CanPerformEditWithoutPausingSubrate() const
{
    // An active slot's modulator is being ticked, so an edit needs a pause unless one already
    // covers this slot.
    if(IsActivatingOrActive() && GetSubratePauseCount() == 0)
        return false;
    return DynamicModulator::CanPerformEditWithoutPausingSubrate();
}

void DynamicCommonModulator::ProcessSubRateTick()
{
    // Pause changes arrive on this thread too, so the sum read here cannot change during the tick.
    if(IsSubratePaused())
        return;
    ModulatorBaseSubRateParams* params = mSubRateParams.load(std::memory_order_acquire);
    if(params == nullptr)
        return;
    // The inner object is used unchecked: a block exists only between CompleteActivation and
    // Deactivate, and a type change deactivates the slot before the object goes.
    GetDynamicObject()->ProcessSubRate(mList != nullptr ? mList->GetActiveSourceData() : nullptr, params,
                                       params->activeMask);
}
} // namespace Orvane
