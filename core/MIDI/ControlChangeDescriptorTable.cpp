/*
 * Holds the fixed start values of the MIDI controllers in one shared table. GetInstance creates it
 * on first use, the constructor fills in the entries that differ from zero, and GetDescriptor then
 * only reads.
 */
#include "MIDI/ControlChangeDescriptorTable.h"

#include <atomic>
#include <mutex>

namespace Orvane
{
namespace
{
std::atomic<ControlChangeDescriptorTable*> controlChangeTableInstance{nullptr};
std::mutex controlChangeTableCreationMutex;
bool controlChangeTableAlreadyInside = false; // guarded by controlChangeTableCreationMutex
// GetDescriptor returns a reference, so the fallback entry needs static lifetime.
constexpr ControlChangeDescriptorTable::ControlChangeDescriptor controlChangeDefaultDescriptor{};
} // namespace

ControlChangeDescriptorTable* ControlChangeDescriptorTable::GetInstance()
{
    if(ControlChangeDescriptorTable* existing = controlChangeTableInstance.load())
        return existing;
    std::lock_guard<std::mutex> lock(controlChangeTableCreationMutex);
    // Checked again under the lock, since another thread may have created the table while this one
    // waited.
    if(controlChangeTableInstance.load() == nullptr && !controlChangeTableAlreadyInside)
    {
        controlChangeTableAlreadyInside = true;
        controlChangeTableInstance.store(new ControlChangeDescriptorTable());
        controlChangeTableAlreadyInside = false;
    }
    return controlChangeTableInstance.load();
}

ControlChangeDescriptorTable::ControlChangeDescriptorTable()
{
    // Order is initial value, unipolar, bipolar: 127 is the top of the range, so both read 1.
    descriptors[7] = {127, 1.0f, 1.0f};  // volume
    descriptors[10] = {64, 0.5f, 0.0f};  // pan
    descriptors[11] = {127, 1.0f, 1.0f}; // expression
    descriptors[16] = {64, 0.0f, 0.0f};
    descriptors[17] = {64, 0.0f, 0.0f};
}

ControlChangeDescriptorTable::~ControlChangeDescriptorTable()
{
    // A failed exchange overwrites its expected value, hence the local copy. The pointer is
    // cleared only if it still names this table.
    ControlChangeDescriptorTable* self = this;
    controlChangeTableInstance.compare_exchange_strong(self, nullptr);
}

const ControlChangeDescriptorTable::ControlChangeDescriptor&
ControlChangeDescriptorTable::GetDescriptor(int controller) const
{
    if(controller < 0 || controller >= (int) descriptors.size())
        return controlChangeDefaultDescriptor;
    return descriptors[(size_t) controller];
}
} // namespace Orvane
