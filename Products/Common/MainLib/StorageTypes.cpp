/*
 * Holds the fixed descriptions of the storage types: their names, database type and category
 * lists. The constructor fills two tables that share the same keys, typeInfo and categories, from
 * literals and from the lists at the top, and GetCategories looks up the second. Sounds and
 * multisamples have sub-categories; the other types with categories have a flat list. A new type
 * needs an entry in typeInfo, and one in categories if it is to have any.
 */
#include "Products/Common/MainLib/StorageTypes.h"

namespace Orvane::CommonProduct
{
namespace
{
namespace db = VelkProtocolMessage::SoundDatabase;

// Marks the value lanes whose additional type is still open, so that a derived class has to
// replace it before it is used.
const char* const derivedClassMustSetAdditionalType = "derived class must set additional type";

// The first 15 names are the main categories; the rest, alphabetically, are the sub-categories below.
const std::vector<const char*> soundCategories = {
    "Bass",  "Lead",       "Pad",        "Synth",      "Bell/Mallet", "Gtr/Plucked", "Percussion", "Piano/Keys",
    "Brass", "Woodwind",   "Strings",    "Vocal/Airy", "Seq",         "SFX",         "User",       "Arpeggio",
    "Drums", "Fast Synth", "Just 4 Fun", "Orchestral", "Rhythm Hard", "Rhythm Soft", "Soundscape"};

// Links a main category to its sub-categories by exact spelling: the keys repeat main names from
// the list above, and each sub-category also stands in that list's tail. A rename must be made in
// both places.
const std::map<std::string, std::vector<const char*>> soundSubCategories = {
    {"Pad", {"Soundscape"}},
    {"Percussion", {"Drums"}},
    {"Seq", {"Arpeggio", "Just 4 Fun", "Rhythm Hard", "Rhythm Soft"}},
    {"Strings", {"Orchestral"}},
    {"Synth", {"Fast Synth"}}};

// Built like the sound list: 15 main names, then the 24 sub-categories in alphabetical order. The
// spellings differ between the two lists, and "Percussion" is a main category for sounds but a
// sub-category of "Perc" here.
const std::vector<const char*> multiSampleCategories = {
    "Bass",      "Lead",       "Pad",     "Synth",   "Bell/Mallet", "Pluck",       "Perc",     "Keys",
    "Brass",     "Woodwind",   "Strings", "Vocal",   "Seq/Attack",  "SFX/Hits",    "User",     "Ac Bass",
    "Ac Guitar", "Ac Piano",   "Attack",  "Bass FX", "Brass Ens",   "Brass Solo",  "Cymbal",   "Drum",
    "E Bass",    "E Guitar",   "E Piano", "Effects", "Guitar FX",   "Hits",        "Keyboard", "Kick",
    "Organ",     "Percussion", "Plucked", "Snare",   "String Ens",  "String Solo", "Waveform"};

// The order within each entry is chosen by hand, not alphabetical: "Bass" gives "Ac Bass", "E
// Bass", "Bass FX". Main categories without sub-categories, such as "Pad", have no entry, so a
// lookup must allow for a missing key.
const std::map<std::string, std::vector<const char*>> multiSampleSubCategories = {
    {"Bass", {"Ac Bass", "E Bass", "Bass FX"}},
    {"Brass", {"Brass Ens", "Brass Solo"}},
    {"Keys", {"Ac Piano", "E Piano", "Keyboard", "Organ"}},
    {"Lead", {"Waveform"}},
    {"Perc", {"Kick", "Snare", "Drum", "Cymbal", "Percussion"}},
    {"Pluck", {"Ac Guitar", "E Guitar", "Guitar FX", "Plucked"}},
    {"SFX/Hits", {"Hits", "Effects"}},
    {"Seq/Attack", {"Attack"}},
    {"Strings", {"String Ens", "String Solo"}}};
} // namespace

StorageTypes::StorageTypes()
{
    typeInfo[SetListKey] = {"Set List", "Set List", "Set List", 1, 1, 0, db::DATA_TYPE_SOUND_LIST, nullptr};
    // A slot has no database type of its own, hence DATA_TYPE_UNKNOWN, and it gets no entry in
    // categories either.
    typeInfo[SetListSlotKey] = {"Set List Slot", "Slot", "Set List Slot", 1, 1, 0, db::DATA_TYPE_UNKNOWN, nullptr};
    typeInfo[PerformanceKey] = {"Performance", "Perform", "Performance", 1, 1, 0, db::DATA_TYPE_PERFORMANCE, nullptr};
    typeInfo[ProgramKey] = {"Program", "Program", "Program", 1, 0, 1, db::DATA_TYPE_PROGRAM, nullptr};
    typeInfo[EffectKey] = {"Effect", "Effect", "Effect", 0, 0, 1, db::DATA_TYPE_EFFECT, nullptr};
    typeInfo[ScaleKey] = {"Scale", "Scale", "Scale", 0, 2, 0, db::DATA_TYPE_SCALE, nullptr};
    typeInfo[MultiSampleKey] = {"Multisample", "MSample", "MSample", 0, 2, 0, db::DATA_TYPE_MULTISAMPLE, nullptr};
    typeInfo[MasterLaneKey] = {
        "Master Lane", "Master", "Master Lane", 0, 0, 1, db::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_MASTER_CONTROL, nullptr};
    typeInfo[TimingLaneKey] = {
        "Timing Lane", "Timing", "Timing Lane", 1, 0, 1, db::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_TIMING_LANE, nullptr};
    // Pitch, shape and step sequence lanes share one database type, so that type alone cannot tell
    // them apart; the last field, the additional type, has to.
    typeInfo[PitchLaneKey] = {"Pitch Lane",
                              "Pitch",
                              "Pitch Lane",
                              1,
                              0,
                              1,
                              db::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_VALUE_LANE,
                              derivedClassMustSetAdditionalType};
    typeInfo[ShapeLaneKey] = {
        "Shape Lane", "Shape", "Shape Lane", 1, 0, 1, db::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_VALUE_LANE, "Shape Lane"};
    typeInfo[StepSeqLaneKey] = {"Step Seq Lane",
                                "StepSeq",
                                "StepSeqLane",
                                1,
                                0,
                                1,
                                db::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_VALUE_LANE,
                                derivedClassMustSetAdditionalType};

    // The second member maps main categories to sub-categories; it stays empty for types with a
    // flat list.
    categories[SetListKey] = {{"Factory", "User"}, {}};
    categories[PerformanceKey] = {soundCategories, soundSubCategories};
    categories[ProgramKey] = {soundCategories, soundSubCategories};
    categories[EffectKey] = {{"Factory", "User"}, {}};
    categories[ScaleKey] = {{"Western", "Eastern", "Modern", "User"}, {}};
    categories[MultiSampleKey] = {multiSampleCategories, multiSampleSubCategories};
    categories[MasterLaneKey] = {{"Tempo", "Time", "User"}, {}};
    categories[TimingLaneKey] = {{"Tempo", "Time", "User"}, {}};
    categories[PitchLaneKey] = {{"Simple", "Melodic", "Octaves", "Detune", "User"}, {}};
    categories[ShapeLaneKey] = {{"Simple", "Complex", "User"}, {}};
    categories[StepSeqLaneKey] = {{"Simple", "Complex", "User"}, {}};
}

// Returns null for a key without categories, such as SetListSlotKey, so callers must test the
// result. The pointer leads into this object's own table and must not be used after the object is
// gone.
const StorageTypes::TypeCategories* StorageTypes::GetCategories(int key) const
{
    // Uses find because the subscript operator would insert an empty entry for an unknown key, and
    // is not available in a const method.
    const auto found = categories.find(key);
    return found == categories.end() ? nullptr : &found->second;
}
} // namespace Orvane::CommonProduct
