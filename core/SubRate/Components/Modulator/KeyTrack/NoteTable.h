#pragma once
#include "Object/StorableServerObject.h"
#include "Parameter/ModulatableIntParameterBase.h"
#include "SubRate/Components/Modulator/KeyTrack/NoteTable.pb.h"
#include "SubRate/Components/Modulator/ModulatorBase.h"

#include <array>
#include <cstdint>

namespace Orvane
{
/** An entry of 10000 (100.00 %) gives an output of 1.0. */
constexpr float NormalizeNoteTableEntryFactor = 1.0f / 10000.0f;

/** The note table's block: the base block and the note each lane last read (0 at creation). */
struct alignas(16) NoteTableSubRateParams : ModulatorBaseSubRateParams
{
    int32_t lastNote[4];

    /** The base fields of the lane and its last note. */
    void CopyLane(int to, int from, const NoteTableSubRateParams& source);
};

/** A modulator with one signed value per MIDI note (entries "C-1" ... "G9", -100.00 ... +100.00 %): a voice's
    output is the entry of its note. The output is taken when a lane starts and again when a note number of the
    voice vector changes, so an edited entry reaches a sounding voice only then.

    Threads: construction, edits, Store and Recall on the editing thread; the block on the sub-rate thread. */
class NoteTable : public StorableServerObject<VelkProtocolMessage::NoteTable, ModulatorBase, false>
{
public:
    static constexpr int kNumEntries = 128;

    NoteTable();
    ~NoteTable() override;

    const char* GetModulatorTypeName() const override; // "Note Table"
    ModulationSourceCategory GetModulationSourceCategory() const override;

    ModulatorBaseSubRateParams* CreateModulatorSubRateParams(void* memory) override;
    /** The lane becomes active with the entry of its note as output. */
    void DoStartProcessing(const ModulationSourceData* data, ModulatorBaseSubRateParams* params, int lane) override;
    /** When a lane's note number changed, every lane is rewritten: active lanes with their entries, others 0. */
    void ProcessSubRate(const ModulationSourceData* data, ModulatorBaseSubRateParams* params,
                        IntVectorBase activeMask) override;

    /** The output for a note number; numbers outside 0 ... 127 read the nearest entry. Modulations of the entry
        play no part. */
    float Lookup(int note) const;

    /** 128 elements, "C-1" first, each the entry in percent with its modulations. */
    void Store(VelkProtocolMessage::NoteTable& message) const override;
    /** Entry i from element i; entries without an element read as 0, elements past the 128th are ignored. */
    void Recall(const VelkProtocolMessage::NoteTable& message) override;

    IntParameter& GetEntry(int note) { return mEntries[(size_t) note]; }

private:
    std::array<IntParameter, kNumEntries> mEntries;
};
} // namespace Orvane
