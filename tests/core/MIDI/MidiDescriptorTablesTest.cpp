/*
 * Pins down the fixed values of the MIDI descriptors and the storage of MIDI messages. The
 * descriptor tests run small tables of inputs and expected results, covering special texts and
 * out-of-range numbers; the message test follows data from inline storage to heap blocks and back
 * to empty.
 */
#include "MIDI/ChordWithTriggerDescriptors.h"
#include "MIDI/ControlChangeDescriptorTable.h"
#include "MIDI/MidiMessage.h"
#include "core/Parameter/ParameterValuePrinter.h"

#include <gtest/gtest.h>

#include <string>

using Orvane::ControlChangeDescriptorTable;
using Orvane::MidiMessage;
using Orvane::ParameterValue;

TEST(ControlChangeDescriptorTable, GivesEachControllerItsDefaults)
{
    const ControlChangeDescriptorTable* table = ControlChangeDescriptorTable::GetInstance();
    ASSERT_NE(table, nullptr);
    // A second call must return the same table, not a new one.
    EXPECT_EQ(ControlChangeDescriptorTable::GetInstance(), table);
    // Controllers 16 and 17 start at 64 yet have a unipolar default of 0, unlike 10, so the float
    // defaults can't be derived from the initial value. 128 and -1 lie outside the MIDI range 0 to
    // 127 and must still give a descriptor, with zeros.
    const struct
    {
        int controller;
        int initial;
        float unipolar;
        float bipolar;
    } cases[] = {
        {7, 127, 1.0f, 1.0f}, {10, 64, 0.5f, 0.0f}, {11, 127, 1.0f, 1.0f}, {16, 64, 0.0f, 0.0f}, {17, 64, 0.0f, 0.0f},
        {1, 0, 0.0f, 0.0f},   {0, 0, 0.0f, 0.0f},   {127, 0, 0.0f, 0.0f},  {128, 0, 0.0f, 0.0f}, {-1, 0, 0.0f, 0.0f},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.controller);
        const auto& descriptor = table->GetDescriptor(c.controller);
        EXPECT_EQ(descriptor.initialValue, c.initial);
        // Exact comparison works because 0, 0.5 and 1 have exact float representations.
        EXPECT_EQ(descriptor.unipolarDefault, c.unipolar);
        EXPECT_EQ(descriptor.bipolarDefault, c.bipolar);
    }
}

TEST(ChordWithTriggerDescriptors, ReadOffAndNoneAsTheirOwnValues)
{
    const auto& note = Orvane::sNoteWithOffDescriptor;
    EXPECT_EQ(note.ConvertValueToText(ParameterValue::Int32(-1)), "Off");
    EXPECT_EQ(note.ConvertValueToText(ParameterValue::Int32(61)), "C#4");
    // "None" is accepted for "Off", but case matters: "off" is not recognized and gives 60, one
    // below C#4.
    const struct
    {
        const char* text;
        int value;
    } noteTexts[] = {{"Off", -1}, {"None", -1}, {"off", 60}, {"D4", 62}};
    for(const auto& c : noteTexts)
        EXPECT_EQ(note.ConvertTextToValue(c.text), ParameterValue::Int32(c.value)) << c.text;

    const auto& group = Orvane::sTriggerAdvanceGroupDescriptor;
    EXPECT_EQ(group.ConvertValueToText(ParameterValue::Int32(0)), "None");
    EXPECT_EQ(group.ConvertValueToText(ParameterValue::Int32(3)), "3");
    // Here both words mean 0. Numbers are clamped, so "9" gives 4 and "-2" gives 0; text that is
    // no number also gives 0.
    const struct
    {
        const char* text;
        int value;
    } groupTexts[] = {{"None", 0}, {"Off", 0}, {"3", 3}, {"9", 4}, {"-2", 0}, {"x", 0}};
    for(const auto& c : groupTexts)
        EXPECT_EQ(group.ConvertTextToValue(c.text), ParameterValue::Int32(c.value)) << c.text;
}

TEST(MidiMessage, KeepsShortDataInlineAndLongDataOnTheHeap)
{
    // Fatal on failure, since the next line reads byte 0.
    ASSERT_EQ(Orvane::MidiClockMessage.GetSize(), 1u);
    EXPECT_EQ(Orvane::MidiClockMessage.GetData()[0], 0xF8);
    EXPECT_TRUE(Orvane::MidiClockMessage.IsInline());

    // Destroying an inline message frees nothing (a sanitizer run would catch a wrong free); a heap block is freed
    // (a leak check would catch a lost one).
    {
        const MidiMessage noteOn{0x90, 60, 100};
        EXPECT_TRUE(noteOn.IsInline());
        EXPECT_EQ(noteOn.GetSize(), 3u);
    }
    {
        const MidiMessage sysex{0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xF7};
        EXPECT_FALSE(sysex.IsInline());
        EXPECT_EQ(sysex.GetSize(), 11u);
        EXPECT_EQ(sysex.GetData()[10], 0xF7);
    }
    MidiMessage message;
    message.AllocateData(100);
    message.AllocateData(200); // the first block is freed, not lost
    EXPECT_EQ(message.GetSize(), 200u);
    // After this the message must be empty again, and its destructor must not free the 200-byte
    // block a second time.
    message.DeleteData();
    EXPECT_EQ(message.GetData(), nullptr);
    EXPECT_EQ(message.GetSize(), 0u);
}
