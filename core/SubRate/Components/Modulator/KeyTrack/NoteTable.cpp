/*
 * Gives each voice the table entry of its note number as modulation value. A lane's output is
 * looked up when it starts and is then held; ProcessSubRate compares the note numbers with those
 * remembered in the block and does nothing while they are equal. The block therefore carries state
 * from tick to tick, and lastNote must be updated wherever an output is written.
 */
#include "SubRate/Components/Modulator/KeyTrack/NoteTable.h"
#include "Parameter/Descriptors/PercentParameterDescriptor.h"
#include "SubRate/Modulation/ModulationSourceData.h"

#include <algorithm>
#include <new>

namespace Orvane
{
namespace
{
// "C-1" ... "G9": the pitch class, then the octave (note / 12 - 1).
struct NoteTableEntryNames
{
    // Five characters hold the longest names, such as "C#-1", with their terminating zero.
    char names[NoteTable::kNumEntries][5];

    constexpr NoteTableEntryNames() : names()
    {
        constexpr const char* classes[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
        for(int note = 0; note < NoteTable::kNumEntries; ++note)
        {
            char* name = names[note];
            int length = 0;
            for(const char* c = classes[note % 12]; *c != 0; ++c)
                name[length++] = *c;
            // Note 60 gives 60 / 12 - 1 = 4, hence "C4", and note 127 gives "G9". Octaves run from
            // -1 to 9, so one digit is enough.
            const int octave = note / 12 - 1;
            if(octave < 0)
                name[length++] = '-';
            name[length++] = (char) ('0' + (octave < 0 ? -octave : octave));
            name[length] = 0;
        }
    }
};

constexpr NoteTableEntryNames kNoteTableEntryNames;
} // namespace

void NoteTableSubRateParams::CopyLane(int to, int from, const NoteTableSubRateParams& source)
{
    ModulatorBaseSubRateParams::CopyLane(to, from, source);
    // The remembered note has to travel with the output, or the next tick would compare against
    // the note of another voice.
    lastNote[to] = source.lastNote[from];
}

NoteTable::NoteTable() : StorableServerObject("Note Table", 1)
{
    for(int note = 0; note < kNumEntries; ++note)
        RegisterParameter(mEntries[(size_t) note], kNoteTableEntryNames.names[note],
                          &PercentHundredthsParameterDescriptor::SignedInstance, ParameterValue::Int32(0), Enabled);
}

NoteTable::~NoteTable()
{
    PrepareForDestruction();
}

const char* NoteTable::GetModulatorTypeName() const
{
    return "Note Table";
}

ModulationSourceCategory NoteTable::GetModulationSourceCategory() const
{
    return ModulationSourceCategoryKeyTrack;
}

ModulatorBaseSubRateParams* NoteTable::CreateModulatorSubRateParams(void* memory)
{
    // Builds the block in the caller's memory, which must be large enough for
    // NoteTableSubRateParams and aligned to 16 bytes.
    auto* params = new(memory) NoteTableSubRateParams();
    params->InitializeBase();
    std::fill(std::begin(params->lastNote), std::end(params->lastNote), 0);
    return params;
}

float NoteTable::Lookup(int note) const
{
    // The clamp keeps the index inside the table; a raw entry of 2500, which is 25.00 percent,
    // returns 0.25.
    return (float) mEntries[(size_t) std::clamp(note, 0, kNumEntries - 1)].GetRawValue() *
           NormalizeNoteTableEntryFactor;
}

void NoteTable::DoStartProcessing(const ModulationSourceData* data, ModulatorBaseSubRateParams* block, int lane)
{
    auto* params = static_cast<NoteTableSubRateParams*>(block);
    const int note = data->GetNoteNumbers()[lane];
    params->activeMask.SetLane(lane, -1);
    params->outputs[0].value.SetLane(lane, Lookup(note));
    params->outputs[0].second.SetLane(lane, 0.0f);
    // Remembering the note here keeps the next tick from taking the start for a note change.
    params->lastNote[lane] = note;
}

void NoteTable::ProcessSubRate(const ModulationSourceData* data, ModulatorBaseSubRateParams* block,
                               IntVectorBase activeMask)
{
    auto* params = static_cast<NoteTableSubRateParams*>(block);
    const IntVectorBase notes = data->GetNoteNumbers();
    bool changed = false;
    // The comparison covers inactive lanes too, so a change in one lane refreshes the entries of
    // all four.
    for(int lane = 0; lane < 4; ++lane)
        changed |= notes[lane] != params->lastNote[lane];
    if(!changed)
        return;
    float values[4];
    for(int lane = 0; lane < 4; ++lane)
    {
        values[lane] = activeMask[lane] == -1 ? Lookup(notes[lane]) : 0.0f;
        params->lastNote[lane] = notes[lane];
    }
    params->outputs[0].value = FloatVectorBase(values[0], values[1], values[2], values[3]);
    params->outputs[0].second = FloatVectorBase(0.0f);
}

void NoteTable::Store(VelkProtocolMessage::NoteTable& message) const
{
    // Elements are appended and carry no note number, so the message must arrive with an empty
    // table for positions to match notes.
    for(const IntParameter& entry : mEntries)
        entry.StoreParameter(message.add_table_value_signed_percent());
}

void NoteTable::Recall(const VelkProtocolMessage::NoteTable& message)
{
    const int count = message.table_value_signed_percent_size();
    for(int note = 0; note < kNumEntries; ++note)
        mEntries[(size_t) note].RecallParameter(note < count ? message.table_value_signed_percent(note)
                                                             : VelkProtocolMessage::FloatParameter::default_instance());
}
} // namespace Orvane
