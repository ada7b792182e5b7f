#pragma once
#include <cstdint>
#include <initializer_list>

namespace Orvane
{
/** A MIDI message whose bytes live in a small buffer inside the message or, when longer, in a heap block that the
    message owns. Not copyable. Any thread, one at a time. */
class MidiMessage
{
public:
    static constexpr uint32_t kInlineCapacity = 8;

    /** An empty message on its inline buffer. */
    constexpr MidiMessage() : data(inlineBuffer), size(0) {}
    /** The bytes, inline when they fit. */
    MidiMessage(std::initializer_list<uint8_t> bytes);
    /** A message on its inline buffer holding one byte. */
    explicit constexpr MidiMessage(uint8_t statusByte) : data(inlineBuffer), size(1), inlineBuffer{statusByte} {}
    /** Frees a heap block; the inline buffer is never freed. */
    ~MidiMessage();

    MidiMessage(const MidiMessage&) = delete;
    MidiMessage& operator=(const MidiMessage&) = delete;

    /** A heap block of size bytes becomes the data; a heap block held before is freed first. */
    void AllocateData(uint32_t size);
    /** Frees the heap block, if the data is one, and leaves the message without data (null, size 0). */
    void DeleteData();

    /** Makes this a three-byte message on its inline buffer (a heap block held before is freed). */
    void SetShort(uint8_t status, uint8_t data1, uint8_t data2);
    /** Copies a message that fits the inline buffer; a longer one leaves this empty. Never allocates. */
    void CopyInline(const MidiMessage& other);

    const uint8_t* GetData() const { return data; }
    uint8_t* GetData() { return data; }
    uint32_t GetSize() const { return size; }
    bool IsInline() const { return data == inlineBuffer; }

private:
    uint8_t* data;
    uint32_t size;
    uint8_t inlineBuffer[kInlineCapacity]{};
};

/** The MIDI timing clock: the one byte 0xF8, inline. */
extern const MidiMessage MidiClockMessage;
} // namespace Orvane
