/*
 * Moves a message's bytes between its inline buffer and an owned heap block. The data pointer
 * alone tells which of the two is in use, so a block is freed before the pointer leaves it.
 */
#include "MIDI/MidiMessage.h"

#include <algorithm>

namespace Orvane
{
// Constant-initialised, so initialisers of other static objects can already use it.
constinit const MidiMessage MidiClockMessage(0xF8);

MidiMessage::MidiMessage(std::initializer_list<uint8_t> bytes) : data(inlineBuffer), size(0)
{
    if(bytes.size() > kInlineCapacity)
        AllocateData((uint32_t) bytes.size());
    size = (uint32_t) bytes.size();
    std::copy(bytes.begin(), bytes.end(), data);
}

MidiMessage::~MidiMessage()
{
    if(data != inlineBuffer)
        DeleteData();
}

void MidiMessage::AllocateData(uint32_t newSize)
{
    // A block held before would otherwise be lost.
    if(data != inlineBuffer)
        DeleteData();
    data = new uint8_t[newSize];
    size = newSize;
}

void MidiMessage::DeleteData()
{
    if(data != inlineBuffer)
        delete[] data;
    data = nullptr;
    size = 0;
}

void MidiMessage::SetShort(uint8_t status, uint8_t data1, uint8_t data2)
{
    if(data != inlineBuffer && data != nullptr)
        DeleteData();
    data = inlineBuffer;
    inlineBuffer[0] = status;
    inlineBuffer[1] = data1;
    inlineBuffer[2] = data2;
    size = 3;
}

void MidiMessage::CopyInline(const MidiMessage& other)
{
    if(&other == this)
        return;
    if(data != inlineBuffer && data != nullptr)
        DeleteData();
    data = inlineBuffer;
    // Nine bytes exceed the capacity of 8, so size becomes 0 and the copy moves nothing; eight are
    // copied whole.
    size = other.size <= kInlineCapacity ? other.size : 0;
    std::copy(other.data, other.data + size, inlineBuffer);
}
} // namespace Orvane
