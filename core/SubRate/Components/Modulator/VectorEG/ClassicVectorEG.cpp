#include "SubRate/Components/Modulator/VectorEG/ClassicVectorEG.h"
#include "Parameter/StorageConverters/TableMappingStorageConverter.h"

namespace Orvane
{
const char* const VectorEGOutputNames[4] = {" X+", " X-", " Y+", " Y-"};

namespace
{
const char* const kSequenceModeNames[] = {"Time", "Tempo"};
const TableMappingStorageConverter<VelkProtocolMessage::SequenceMode, int, 2, 0>
    kSequenceModeConverter({VelkProtocolMessage::SEQUENCE_MODE_TIME, VelkProtocolMessage::SEQUENCE_MODE_TEMPO});
} // namespace

FixedStringListParameterDescriptor ClassicVectorEG::sSequenceModeParameterDescriptor("Modes", kSequenceModeNames, 2,
                                                                                     &kSequenceModeConverter, false, 0);

ClassicVectorEG::ClassicVectorEG(ServerObject* owner, int subRateModulo, bool offerTriggerAtNoteOn)
    : RhythmicStepGenerator("Vector EG", owner, subRateModulo, offerTriggerAtNoteOn, true, false)
{
}

ClassicVectorEG::~ClassicVectorEG() = default;

const char* ClassicVectorEG::GetModulatorTypeName() const
{
    return "Classic Vector EG";
}

int ClassicVectorEG::GetDatabaseType() const
{
    return 11;
}

int ClassicVectorEG::GetRSGType() const
{
    return kRSGTypeVectorEnvelope;
}

ModulationSourceCategory ClassicVectorEG::GetModulationSourceCategory() const
{
    return ModulationSourceCategoryEG;
}

bool ClassicVectorEG::HasOutput(int index) const
{
    return index >= 0 && index < 4;
}

std::string ClassicVectorEG::GetOutputName(int index) const
{
    return index >= 0 && index < 4 ? VectorEGOutputNames[index] : "";
}

// The least form has no fields of its own to write or read.
void ClassicVectorEG::Store(VelkProtocolMessage::ClassicVectorEG&) const {}

void ClassicVectorEG::Recall(const VelkProtocolMessage::ClassicVectorEG&) {}
} // namespace Orvane
