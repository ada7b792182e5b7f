/*
 * Defines the descriptors of the piano type's parameters and keeps a list of the piano type
 * objects alive. Each choice descriptor hands its name array and storage converter to its base
 * class. A piano type adds its own address to the list when built and removes it when destroyed,
 * under the mutex that the count also takes.
 */
#include "SubRate/Components/PelqPianoType/PelqPianoType.h"

#include <algorithm>

namespace Orvane
{
const char* const ParameterDescriptorKeybedSize::KeybedSizeNames[3] = {"88 Keys", "92 Keys", "97 Keys"};
// Constant-initialised, so it exists before the descriptor below, whose constructor takes its
// address during dynamic initialisation.
constinit const ParameterDescriptorKeybedSize::StorageConverter ParameterDescriptorKeybedSize::sStorageConverter;
ParameterDescriptorKeybedSize ParameterDescriptorKeybedSize::KeybedSizeDescriptorInstance;

ParameterDescriptorKeybedSize::ParameterDescriptorKeybedSize()
    : FixedStringListParameterDescriptor("Pelq Keybed Size", KeybedSizeNames, 3, &sStorageConverter, true, 0)
{
}

// Same order as the enum values in the header's converter; reorder both together.
const char* const ParameterDescriptorOutputSelect::OutputSelectNames[4] = {"Stereo", "Left", "Right", "L + R"};
constinit const ParameterDescriptorOutputSelect::StorageConverter ParameterDescriptorOutputSelect::sStorageConverter;
ParameterDescriptorOutputSelect ParameterDescriptorOutputSelect::OutputSelectDescriptorInstance;

ParameterDescriptorOutputSelect::ParameterDescriptorOutputSelect()
    : FixedStringListParameterDescriptor("Pelq Output Select", OutputSelectNames, 4, &sStorageConverter, false, 0)
{
}

// Tenths of a decibel with one decimal and "+", stored as float decibels; modulatable and smoothed.
GainDecibelParameterDescriptor PelqPianoType::ParamDescdBTrim("Trim", -48.0f, 6.0f, nullptr, true, true);
MidiKeyParameterDescriptor PelqPianoType::ParamDescLastDamperNote("Last Damper Note", 83, 108, false);

std::vector<PelqPianoType*> PelqPianoType::mInstances;
std::mutex PelqPianoType::mInstancesMutex;

PelqPianoType::PelqPianoType()
{
    std::lock_guard<std::mutex> lock(mInstancesMutex);
    mInstances.push_back(this);
}

PelqPianoType::~PelqPianoType()
{
    std::lock_guard<std::mutex> lock(mInstancesMutex);
    // std::remove closes the gap and erase cuts the leftover tail, so the other pointers keep
    // their order.
    mInstances.erase(std::remove(mInstances.begin(), mInstances.end(), this), mInstances.end());
}

int PelqPianoType::GetNumInstances()
{
    // The count is a snapshot and may be outdated once the lock is released.
    std::lock_guard<std::mutex> lock(mInstancesMutex);
    return static_cast<int>(mInstances.size());
}
} // namespace Orvane
