// The stored-sound messages on the wire: bytes written here field by field from the schema numbers parse into
// the right fields and oneof cases, what a newer writer adds survives a rewrite, deprecated fields still read,
// and damaged copies of whole performances and programs are parsed or refused without harm.

#include "Bank/PCM/MultiSampleSet.pb.h"
#include "Bank/Performance.pb.h"
#include "Bank/Program.pb.h"
#include "Bank/Scale.pb.h"
#include "Bank/TrackCommon.pb.h"
#include "Bank/VoiceAssignmentSettings.pb.h"
#include "SubRate/Components/EQ/ThreeBandEQ.pb.h"
#include "SubRate/Components/Modulator/Modulator.pb.h"
#include "SubRate/Fx/EffectCommon.pb.h"
#include "SubRate/VoiceModels/VoiceModelPatch.pb.h"
#include "SubRate/VoiceModels/VoiceModelPatchCommon.pb.h"

#include <google/protobuf/arena.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>

namespace StoredSoundMessagesTest
{
using google::protobuf::Message;
using google::protobuf::UnknownFieldSet;
namespace vpm = VelkProtocolMessage;

// Wire encoding, written out so that the tests do not rely on the code under test to make their input.
std::string varint(uint64_t value)
{
    // Seven bits per byte, lowest group first, with the top bit set while more follow. 300 becomes
    // AC 02: 300 & 0x7F is 0x2C, plus 0x80 gives 0xAC, and 300 >> 7 is 2. Zero skips the loop and
    // still gives one byte.
    std::string bytes;
    while(value >= 0x80)
    {
        bytes += char((value & 0x7F) | 0x80);
        value >>= 7;
    }
    bytes += char(value);
    return bytes;
}

std::string key(int field, int wireType)
{
    // The low three bits hold the wire type, the rest the field number. Field 70 with type 2 is 70
    // * 8 + 2 = 562, which as a varint is B2 04.
    return varint((uint64_t(field) << 3) | uint64_t(wireType));
}

std::string varintField(int field, uint64_t value)
{
    // Wire type 0 carries bools and enums as well as integers, so the tests use this for all
    // three.
    return key(field, 0) + varint(value);
}

std::string lengthDelimited(int field, const std::string& payload)
{
    // The length counts the payload only. An empty payload still writes the key and a zero length,
    // which is what makes a submessage present without any content.
    return key(field, 2) + varint(payload.size()) + payload;
}

std::string floatField(int field, float value)
{
    // Copying the bits avoids reading a float through an integer pointer, and the shifts write the
    // low byte first on any host: 1.0f is 0x3F800000 and becomes 00 00 80 3F.
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    std::string bytes = key(field, 5);
    for(int i = 0; i < 4; ++i)
        bytes += char((bits >> (8 * i)) & 0xFF);
    return bytes;
}

// IntParameter values are sint32: zigzag encoded.
std::string sint32Field(int field, int32_t value)
{
    // Zigzag folds the sign into the lowest bit so that small negative values stay short: -1
    // becomes 1 and 36 becomes 72. The left shift is done unsigned because shifting a negative
    // value could overflow, while value >> 31 gives all ones for a negative number and zero
    // otherwise.
    return varintField(field, uint32_t((uint32_t(value) << 1) ^ uint32_t(value >> 31)));
}

// The length is given because the first byte is zero; without it the text would end before it
// began.
const std::string sixteenByteUuid("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);

// The expected case is a plain int so that one struct serves the case enums of both Modulator and
// ModulationProcess.
struct OneofCase
{
    const char* name;
    int field;
    int expectedCase;
};

TEST(StoredSoundMessages, ModulatorFieldsLandInTheirOneofCases)
{
    // Protobuf gives each oneof enumerator the number of its field, so a row fails if the schema
    // moves a member to another number, even if its name stays.
    const OneofCase cases[] = {
        {"lfo", 10, vpm::Modulator::kLfo},
        {"eg", 20, vpm::Modulator::kEg},
        {"adsr", 21, vpm::Modulator::kAdsr},
        {"analog adsr", 23, vpm::Modulator::kAnalogAdsr},
        {"key track", 30, vpm::Modulator::kKeyTrack},
        {"note table", 31, vpm::Modulator::kNoteTable},
        {"step sequencer", 42, vpm::Modulator::kStepSequencer},
        {"number generator", 50, vpm::Modulator::kNumberGenerator},
        {"modulation processor", 60, vpm::Modulator::kModulationProcessor},
        {"vector eg", 70, vpm::Modulator::kVectorEg},
        {"classic vector eg", 71, vpm::Modulator::kClassicVectorEg},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        vpm::Modulator modulator;
        // The submessage is empty, so its presence alone has to select the case. The name in front
        // shows that a field outside the oneof is unaffected.
        ASSERT_TRUE(modulator.ParseFromString(lengthDelimited(1, "Mod 1") + lengthDelimited(c.field, "")));
        EXPECT_EQ(modulator.modulator_type_case(), c.expectedCase);
        EXPECT_EQ(modulator.name(), "Mod 1");
    }

    vpm::Modulator none;
    ASSERT_TRUE(none.ParseFromString(lengthDelimited(1, "Mod 1")));
    // A modulator without any member of the oneof is valid and reports the not-set case, which
    // code switching on the case must expect.
    EXPECT_EQ(none.modulator_type_case(), vpm::Modulator::MODULATOR_TYPE_NOT_SET);
}

TEST(StoredSoundMessages, ModulatorHoldingAVectorEnvelopeGeneratorParsesIntoThatCase)
{
    // Field 70, length-delimited: key 0xB2 0x04. Inside, use_master (6) = BoolParameter { value (1) = true }.
    const std::string generator = lengthDelimited(6, varintField(1, 1));
    const std::string bytes = std::string("\xb2\x04", 2) + varint(generator.size()) + generator;
    // Holds the key spelled out by hand against the one the helpers build, so a mistake in the
    // shift or the varint would show here before the parser is involved.
    ASSERT_EQ(bytes, lengthDelimited(70, generator));

    vpm::Modulator modulator;
    ASSERT_TRUE(modulator.ParseFromString(bytes));
    ASSERT_EQ(modulator.modulator_type_case(), vpm::Modulator::kVectorEg);
    EXPECT_TRUE(modulator.vector_eg().use_master().value());
    // An unrecognised field 70 would still parse, but would end up among the unknown fields, so an
    // empty set shows that the schema took it.
    EXPECT_TRUE(modulator.GetReflection()->GetUnknownFields(modulator).empty());
}

TEST(StoredSoundMessages, ModulationProcessFieldsLandInTheirOneofCases)
{
    // Every row is parsed together with a bypass flag, which lies outside the oneof and therefore
    // has to survive whichever process follows it.
    const OneofCase cases[] = {
        {"off", 2, vpm::ModulationProcess::kOff},       {"gate", 5, vpm::ModulationProcess::kGate},
        {"offset", 6, vpm::ModulationProcess::kOffset}, {"scale", 7, vpm::ModulationProcess::kScale},
        {"shape", 8, vpm::ModulationProcess::kShape},   {"smooth", 9, vpm::ModulationProcess::kSmooth},
        {"sum", 10, vpm::ModulationProcess::kSum},      {"quantize", 11, vpm::ModulationProcess::kQuantize},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        vpm::ModulationProcess process;
        // bypass (1) = BoolParameter { value = true }, then the process.
        ASSERT_TRUE(process.ParseFromString(lengthDelimited(1, varintField(1, 1)) + lengthDelimited(c.field, "")));
        EXPECT_EQ(process.modulation_process_type_case(), c.expectedCase);
        EXPECT_TRUE(process.bypass().value());
    }

    // Quantize keeps its steps in field 2; field 1 is not declared.
    vpm::ModulationProcess quantize;
    ASSERT_TRUE(quantize.ParseFromString(lengthDelimited(11, varintField(2, 5))));
    // Had the schema expected the steps under another number, the parse would still succeed and
    // steps would read 0, so the value is what proves the field number.
    EXPECT_EQ(quantize.quantize().steps(), 5);
}

// Builds the message from the inside out, reference, zone, then set, because a length prefix can
// be written only when the payload is complete.
TEST(StoredSoundMessages, VelocityZoneCarriesASixteenByteSampleReference)
{
    const std::string reference = lengthDelimited(1, sixteenByteUuid) + varintField(2, 2); // CHANNEL_SELECT_RIGHT
    // Holds the reference, which is the oneof member, together with plain fields. The varints 10
    // and 100 in fields 3 and 8 are the two start offset enumerators checked below, and the floats
    // are chosen so that they are exact in binary.
    const std::string zone = lengthDelimited(1, reference) + varintField(3, 10) + floatField(4, 75.5f) +
                             varintField(5, 1) + floatField(6, -12.0f) + varintField(8, 100);
    const std::string set =
        lengthDelimited(1, "Grand") + lengthDelimited(2, zone) + lengthDelimited(3, sixteenByteUuid);

    vpm::MultiSampleSet multiSampleSet;
    ASSERT_TRUE(multiSampleSet.ParseFromString(set));
    EXPECT_EQ(multiSampleSet.name(), "Grand");
    EXPECT_EQ(multiSampleSet.copied_from_uuid(), sixteenByteUuid);
    ASSERT_EQ(multiSampleSet.velocity_zone_size(), 1);
    const auto& parsed = multiSampleSet.velocity_zone(0);
    // Asserted before the reference is read, because the getter of an unset oneof member returns a
    // default instance instead of failing.
    ASSERT_EQ(parsed.zone_multisample_type_case(), vpm::MultiSampleSet::VelocityZone::kMultisampleReference);
    EXPECT_EQ(parsed.multisample_reference().uuid(), sixteenByteUuid);
    EXPECT_EQ(parsed.multisample_reference().channel_select(), vpm::SampleReference::CHANNEL_SELECT_RIGHT);
    EXPECT_EQ(parsed.sample_start_offset(), vpm::MultiSampleSet::VelocityZone::START_OFFSET_FIRST_ADDITIONAL);
    EXPECT_EQ(parsed.alternate_sample_start_offset(), vpm::MultiSampleSet::VelocityZone::START_OFFSET_LAST_ADDITIONAL);
    EXPECT_FLOAT_EQ(parsed.level_percent(), 75.5f);
    EXPECT_TRUE(parsed.reverse_one_shot());
    EXPECT_FLOAT_EQ(parsed.detune_cents(), -12.0f);
    // No velocity range was written, and the has-method tells that apart from a range whose values
    // are all default.
    EXPECT_FALSE(parsed.has_velocity_zone());
}

TEST(StoredSoundMessages, VoiceModelPatchKeepsAnUndeclaredModelFieldAsUnknown)
{
    // The older layout: no type_uuid, the model's patch in field 15.
    const std::string modelPatch = lengthDelimited(1, "inner");
    // The unknown field comes last, where the runtime writes it, so the rewrite below can be
    // compared byte for byte.
    const std::string bytes = lengthDelimited(1, "Layer A") + lengthDelimited(15, modelPatch);

    vpm::VoiceModelPatch patch;
    ASSERT_TRUE(patch.ParseFromString(bytes));
    EXPECT_EQ(patch.name(), "Layer A");
    EXPECT_TRUE(patch.type_uuid().empty());
    const UnknownFieldSet& unknown = patch.GetReflection()->GetUnknownFields(patch);
    // The parser cannot know that the payload is a message, so it keeps it as one length-delimited
    // value. The inner bytes must come back unparsed and unchanged.
    ASSERT_EQ(unknown.field_count(), 1);
    EXPECT_EQ(unknown.field(0).number(), 15);
    ASSERT_EQ(unknown.field(0).type(), google::protobuf::UnknownField::TYPE_LENGTH_DELIMITED);
    EXPECT_EQ(unknown.field(0).length_delimited(), modelPatch);
    EXPECT_EQ(patch.SerializeAsString(), bytes);
}

// A performance as a newer writer might store it: known fields in number order, then fields this schema does
// not declare, at three depths. The C++ runtime writes known fields in number order and unknown ones after them,
// so a faithful rewrite gives back the same bytes.
std::string performanceFromANewerWriter()
{
    // The pieces are built innermost first. The undeclared fields are 6 in the program, 3 in the
    // instrument track, and 26 and 45 in the performance.
    const std::string trackCommon = lengthDelimited(13, "") + varintField(15, 7);
    const std::string patch = lengthDelimited(1, "Layer") + lengthDelimited(2, sixteenByteUuid) +
                              lengthDelimited(3, std::string("\x01\x00\x02", 3));
    const std::string program = lengthDelimited(1, "EP") + lengthDelimited(3, patch) + varintField(6, 1);
    // Field 3 stands after field 5 because it is undeclared here: sorted by number it would come
    // back in a different place and the byte comparison would fail. The octave shift of -1 travels
    // as zigzag 1.
    const std::string instrumentTrack = lengthDelimited(1, trackCommon) + lengthDelimited(2, program) +
                                        lengthDelimited(5, sint32Field(1, -1)) + lengthDelimited(3, "new");
    const std::string track = lengthDelimited(1, "Piano") + lengthDelimited(10, instrumentTrack);
    const std::string panelState = lengthDelimited(1, "Corvelle") + lengthDelimited(2, std::string("\x00\xff\x10", 3));
    const std::string productParams =
        lengthDelimited(1, "Corvelle") + lengthDelimited(2, std::string("\xde\xad\x00\xbe\xef", 5));
    // Fields 26 and 45 come after 40 for the same reason. A field that is later declared in the
    // schema has to move to its place in number order, and the unknown counts in the test change
    // with it.
    return lengthDelimited(1, "Live Set") + lengthDelimited(2, track) + lengthDelimited(11, floatField(1, 120.0f)) +
           lengthDelimited(30, panelState) + lengthDelimited(40, productParams) + varintField(26, 5) +
           lengthDelimited(45, "future");
}

TEST(StoredSoundMessages, PerformanceKeepsWhatANewerWriterAddedThroughARewrite)
{
    const std::string bytes = performanceFromANewerWriter();
    vpm::Performance performance;
    ASSERT_TRUE(performance.ParseFromString(bytes));

    EXPECT_EQ(performance.name(), "Live Set");
    EXPECT_FLOAT_EQ(performance.tempo().value(), 120.0f);
    ASSERT_EQ(performance.track_size(), 1);
    ASSERT_EQ(performance.track(0).track_type_case(), vpm::Track::kInstrumentTrack);
    const auto& instrumentTrack = performance.track(0).instrument_track();
    EXPECT_EQ(instrumentTrack.octave_shift().value(), -1);
    EXPECT_EQ(instrumentTrack.program().name(), "EP");
    EXPECT_EQ(instrumentTrack.program().patch(0).type_uuid(), sixteenByteUuid);
    // Unknown fields are kept by the message in which they occurred, so they are counted
    // separately per level: two in the performance, one in the track, one in the program.
    EXPECT_EQ(performance.GetReflection()->GetUnknownFields(performance).field_count(), 2);
    EXPECT_EQ(instrumentTrack.GetReflection()->GetUnknownFields(instrumentTrack).field_count(), 1);
    EXPECT_EQ(instrumentTrack.program().GetReflection()->GetUnknownFields(instrumentTrack.program()).field_count(), 1);

    EXPECT_EQ(performance.SerializeAsString(), bytes);
}

TEST(StoredSoundMessages, PanelStateAndProductParametersPassThroughByteForByte)
{
    vpm::Performance performance;
    ASSERT_TRUE(performance.ParseFromString(performanceFromANewerWriter()));
    EXPECT_EQ(performance.panel_state().product_id(), "Corvelle");
    // The expected text needs its length, as it starts with a zero byte. A bytes field must keep
    // zeros and values that are not valid UTF-8.
    EXPECT_EQ(performance.panel_state().state_data(), std::string("\x00\xff\x10", 3));
    EXPECT_EQ(performance.product_specific_params().data(), std::string("\xde\xad\x00\xbe\xef", 5));

    vpm::Performance plain;
    ASSERT_TRUE(plain.ParseFromString(lengthDelimited(1, "Plain")));
    // Both parts must stay absent when not written, so a performance that never had them does not
    // gain empty ones on being saved.
    EXPECT_FALSE(plain.has_panel_state());
    EXPECT_FALSE(plain.has_product_specific_params());
    EXPECT_EQ(plain.SerializeAsString(), lengthDelimited(1, "Plain"));
}

struct DeprecatedCase
{
    const char* name;
    // Message is abstract, so a row carries a factory for its concrete type, and the test then
    // goes through descriptor and reflection alone.
    std::function<std::unique_ptr<Message>()> make;
    int field;
    // Has to be in the form the runtime itself writes, because the message is serialized again and
    // compared with it.
    std::string bytes;
};

TEST(StoredSoundMessages, DeprecatedFieldsStillParseAsKnownFields)
{
    // A range with minimum 36 and maximum 96, each wrapped in its own parameter message. Zigzag
    // makes them 72 and 192, and the second needs two varint bytes, C0 01.
    const std::string keyRange = lengthDelimited(1, sint32Field(1, 36)) + lengthDelimited(2, sint32Field(1, 96));
    const DeprecatedCase cases[] = {
        {"TrackCommon 8", [] { return std::make_unique<vpm::TrackCommon>(); }, 8, lengthDelimited(8, keyRange)},
        {"TrackCommon 20", [] { return std::make_unique<vpm::TrackCommon>(); }, 20, varintField(20, 1)},
        {"ThreeBandEQ 7", [] { return std::make_unique<vpm::ThreeBandEQ>(); }, 7, varintField(7, 1)},
        {"EffectCommon 10", [] { return std::make_unique<vpm::EffectCommon>(); }, 10, varintField(10, 1)},
        {"VoiceAssignmentSettings 33", [] { return std::make_unique<vpm::VoiceAssignmentSettings>(); }, 33,
         lengthDelimited(33, sint32Field(1, 4))},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto message = c.make();
        ASSERT_TRUE(message->ParseFromString(c.bytes));
        const auto* field = message->GetDescriptor()->FindFieldByNumber(c.field);
        ASSERT_NE(field, nullptr);
        // Three things are checked together: the schema still declares the field, marks it
        // deprecated, and fills it on parsing. A field removed from the schema would be missed by
        // the descriptor lookup above.
        EXPECT_TRUE(field->options().deprecated());
        EXPECT_TRUE(message->GetReflection()->HasField(*message, field));
        EXPECT_TRUE(message->GetReflection()->GetUnknownFields(*message).empty());
        EXPECT_EQ(message->SerializeAsString(), c.bytes);
    }

    // The old key zone and the current one are separate fields.
    vpm::TrackCommon common;
    ASSERT_TRUE(common.ParseFromString(lengthDelimited(8, keyRange)));
    // An old key range is not carried over by parsing; code that wants it has to look at the
    // deprecated field itself.
    EXPECT_FALSE(common.has_key_zone());
}

struct ExclusiveCase
{
    const char* name;
    std::function<std::unique_ptr<Message>()> make;
    const char* oneof;
    // Both numbers must name message-typed members of the oneof, since the test creates them with
    // MutableMessage and writes them as empty length-delimited fields.
    int first;
    int second;
};

TEST(StoredSoundMessages, OneofMembersExcludeEachOtherAndMayAllBeAbsent)
{
    const ExclusiveCase cases[] = {
        {"velocity zone source", [] { return std::make_unique<vpm::MultiSampleSet::VelocityZone>(); },
         "zone_multisample_type", 1, 12},
        {"arpeggiator kind", [] { return std::make_unique<vpm::DynamicArpeggiator>(); }, "arpeggiator_type", 10, 11},
        {"scale form", [] { return std::make_unique<vpm::Scale>(); }, "scale_type", 2, 4},
        {"track kind", [] { return std::make_unique<vpm::Track>(); }, "track_type", 13, 10},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto message = c.make();
        const auto* reflection = message->GetReflection();
        const auto* oneof = message->GetDescriptor()->FindOneofByName(c.oneof);
        ASSERT_NE(oneof, nullptr);
        const auto* first = message->GetDescriptor()->FindFieldByNumber(c.first);
        const auto* second = message->GetDescriptor()->FindFieldByNumber(c.second);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);

        // Empty input is a valid message with nothing set. Parsing also clears the object first,
        // so nothing is carried in from before.
        ASSERT_TRUE(message->ParseFromString(""));
        EXPECT_EQ(reflection->GetOneofFieldDescriptor(*message, oneof), nullptr);

        // Asking for the mutable submessage is enough to select a member. Asking for the second
        // one then drops the first, so pointers to the first are no longer valid after that.
        reflection->MutableMessage(message.get(), first);
        EXPECT_EQ(reflection->GetOneofFieldDescriptor(*message, oneof), first);
        reflection->MutableMessage(message.get(), second);
        EXPECT_EQ(reflection->GetOneofFieldDescriptor(*message, oneof), second);
        EXPECT_FALSE(reflection->HasField(*message, first));

        // Both on the wire: the later one holds.
        ASSERT_TRUE(message->ParseFromString(lengthDelimited(c.second, "") + lengthDelimited(c.first, "")));
        EXPECT_EQ(reflection->GetOneofFieldDescriptor(*message, oneof), first);
        EXPECT_FALSE(reflection->HasField(*message, second));
    }

    // A scale form without offsets is still that form.
    vpm::Scale scale;
    ASSERT_TRUE(scale.ParseFromString(lengthDelimited(1, "Just") + lengthDelimited(3, "")));
    EXPECT_EQ(scale.scale_type_case(), vpm::Scale::kOctaveWithKeyOffsets);
    // A reader must go by the case and not by the number of offsets to learn which form a scale
    // has.
    EXPECT_EQ(scale.octave_with_key_offsets().pitch_offset_size(), 0);
}

TEST(StoredSoundMessages, VoiceModelPatchCommonHoldsModulatorsAndAPanOutputOnAnArena)
{
    // The arena owns the message and all that is added beneath it, so none of the pointers below
    // is deleted; they stay valid until the arena is destroyed at the end of the test.
    google::protobuf::Arena arena;
    auto* common = google::protobuf::Arena::CreateMessage<vpm::VoiceModelPatchCommon>(&arena);
    auto* lfo = common->add_modulator();
    lfo->set_name("LFO 1");
    // Each mutable call creates the level if it is missing, so one chain both selects the oneof
    // case and fills the value inside it.
    lfo->mutable_lfo()->mutable_frequency_hz()->set_value(2.5f);
    auto* envelope = common->add_modulator();
    envelope->set_name("EG 1");
    envelope->mutable_eg()->add_stage()->mutable_time_seconds()->set_value(0.25f);
    auto* output = common->mutable_pan_output();
    output->mutable_pan()->mutable_random()->set_value(true);
    output->mutable_pan()->mutable_pan_signed_percent()->set_value(-40.0f);
    output->mutable_level_db()->set_value(-6.0f);
    // Nested messages have to share the arena of their parent. One made on the heap would report a
    // null arena here.
    EXPECT_EQ(output->GetArena(), &arena);
    EXPECT_EQ(envelope->GetArena(), &arena);

    // This copy lives outside the arena, so the values must pass through the bytes and cannot be
    // shared with the original.
    vpm::VoiceModelPatchCommon read;
    ASSERT_TRUE(read.ParseFromString(common->SerializeAsString()));
    ASSERT_EQ(read.modulator_size(), 2);
    EXPECT_EQ(read.modulator(0).modulator_type_case(), vpm::Modulator::kLfo);
    EXPECT_FLOAT_EQ(read.modulator(0).lfo().frequency_hz().value(), 2.5f);
    EXPECT_EQ(read.modulator(1).name(), "EG 1");
    EXPECT_FLOAT_EQ(read.modulator(1).eg().stage(0).time_seconds().value(), 0.25f);
    EXPECT_TRUE(read.pan_output().pan().random().value());
    EXPECT_FLOAT_EQ(read.pan_output().pan().pan_signed_percent().value(), -40.0f);
    EXPECT_FLOAT_EQ(read.pan_output().level_db().value(), -6.0f);
    EXPECT_EQ(read.SerializeAsString(), common->SerializeAsString());
}

// A program with a bit of everything: modulators of several kinds, patches, effects and voice assignment.
void fillProgram(vpm::Program& program)
{
    program.set_name("Full Program");
    program.set_copied_from_uuid(sixteenByteUuid);
    auto* lfo = program.add_modulator();
    lfo->set_name("LFO");
    lfo->mutable_lfo()->mutable_midi_sync()->mutable_duration()->set_value(vpm::NOTE_LENGTH_QUARTER);
    lfo->mutable_lfo()->mutable_trigger()->mutable_source()->set_type(vpm::ModulationSource::NOTE_ON_TRIGGER);
    auto* processor = program.add_modulator()->mutable_modulation_processor();
    processor->add_process()->mutable_gate()->mutable_above_threshold()->set_value_signed_percent(20.0f);
    processor->add_process()->mutable_quantize()->set_steps(4);
    // The pointer stays usable while lanes are added below, because a repeated message field keeps
    // its elements in place when it grows.
    auto* sequencer = program.add_modulator()->mutable_step_sequencer()->mutable_rhythmic_step_generator();
    sequencer->mutable_timing_lane()->add_steps()->set_step_type(vpm::STEP_TYPE_GATE);
    auto* lane = sequencer->add_value_lanes();
    lane->mutable_jorv()->add_steps()->mutable_multisample()->set_uuid(sixteenByteUuid);
    sequencer->add_value_lanes()->mutable_step_seq()->add_steps()->mutable_value_signed_percent()->set_value(50.0f);
    for(int i = 0; i < 2; ++i)
    {
        auto* patch = program.add_patch();
        patch->set_name("Layer " + std::to_string(i));
        patch->set_type_uuid(sixteenByteUuid);
        // The common part is stored as serialized bytes in the patch's data field. For the parser
        // of a program it is opaque, so damage inside it does not make the program fail to parse.
        vpm::VoiceModelPatchCommon common;
        common.add_modulator()->mutable_adsr()->mutable_attack_time_secs()->set_value(0.01f);
        // Only the second patch is muted. For the first the value is false, yet the parameter
        // message is still created and so remains present in the bytes.
        common.mutable_pan_output()->mutable_mute()->set_value(i == 1);
        patch->set_data(common.SerializeAsString());
    }
    auto* effect = program.mutable_effect_rack()->add_effect();
    effect->set_name("Chorus");
    effect->set_type_uuid(sixteenByteUuid);
    effect->set_data(std::string("\x08\x01\x12\x00", 4));
    program.mutable_effect_rack()->mutable_eq()->mutable_mid_frequency_hz()->set_value(1000.0f);
    auto* assignment = program.mutable_voice_assignment_settings();
    assignment->mutable_num_unison_voices()->set_value(3);
    assignment->mutable_chord()->add_note()->mutable_note_offset()->set_value(7);
    assignment->mutable_hold_range()->mutable_max()->set_value(60);
    program.mutable_macro_modifiers()->add_assignable()->mutable_type()->set_value(
        vpm::AssignableMacroModifier::CONTINUOUS_ZERO_PLUS);
    program.add_scale_and_key()->set_scale_uuid(sixteenByteUuid);
    program.mutable_volume_db()->set_value(-3.0f);
}

// A performance with every track kind, effect racks, programs with patches and the performance-wide parts.
vpm::Performance fullPerformance()
{
    vpm::Performance performance;
    performance.set_name("Full Performance");
    // Must stay the first track and an instrument track: the last test takes the program out of
    // track 0 to damage it by itself.
    auto* instrument = performance.add_track()->mutable_instrument_track();
    instrument->mutable_common()->mutable_key_zone()->mutable_range()->mutable_min()->set_value(21);
    instrument->mutable_common()->add_send()->mutable_target_signal()->set_type(
        vpm::MixerSignalIdentifier::SIGNAL_TYPE_BUS);
    fillProgram(*instrument->mutable_program());
    instrument->mutable_arpeggiator()->mutable_arpeggiator_standard()->mutable_pattern_params()->add_step_params();
    auto* external = performance.add_track()->mutable_external_instrument_track();
    external->add_modulator()->mutable_key_track()->mutable_low_key()->set_value(12);
    external->mutable_effect_rack()->add_effect()->set_name("Delay");
    auto* audio = performance.add_track()->mutable_audio_track();
    audio->mutable_audio_input_source()->set_type(vpm::MixerSignalIdentifier::SIGNAL_TYPE_INPUT);
    audio->mutable_audio_input_channel_select()->set_value(vpm::AudioTrack::AUDIO_INPUT_CHANNEL_SELECT_RIGHT);
    audio->mutable_effect_rack()->mutable_eq()->mutable_enable()->set_value(true);
    auto* aux = performance.add_track()->mutable_aux_track();
    aux->mutable_mixer_midi_control()->mutable_enable_cc7()->set_value(true);
    aux->mutable_effect_rack()->add_effect()->set_data("reverb data");
    // A track with a name but no member of the oneof, so the not-set case passes through the round
    // trip too.
    performance.add_track()->set_name("No kind");
    performance.add_key_velocity_map()->add_zone()->mutable_key_zone()->mutable_max()->set_value(64);
    // Goes seven levels down to a negative position, which gives cuts and changed bytes a long run
    // of nested length prefixes to hit.
    performance.add_modulator()
        ->mutable_classic_vector_eg()
        ->mutable_rhythmic_step_generator()
        ->add_value_lanes()
        ->mutable_vector_eg()
        ->add_steps()
        ->mutable_x_position()
        ->set_value(-127);
    performance.add_common_fx_lfo()->mutable_lfo_speed_hz()->set_value(0.5f);
    performance.add_bus()->mutable_name()->set_value("Bus A");
    performance.add_audio_input_channel()->set_target_port_name("in 1");
    auto* output = performance.add_audio_output_channel();
    output->mutable_pre_fader_effect_rack()->add_effect()->set_name("Comp");
    output->mutable_post_fader_effect_rack()->mutable_eq()->mutable_trim_db()->set_value(-1.5f);
    performance.mutable_tempo()->set_value(98.0f);
    performance.add_scale_and_key()->mutable_base_key()->set_value(2);
    performance.mutable_vector_eg()->set_name("Vector");
    performance.add_assignable_macro_modifier()->set_name("Macro 1");
    performance.mutable_trebb_physics()->mutable_trigger()->mutable_enable()->set_value(true);
    performance.mutable_chord_processor()->add_chord()->add_notes()->mutable_note()->set_value(64);
    performance.mutable_layer_rotate()->mutable_reset_trigger()->mutable_threshold_signed_percent()->set_value(50.0f);
    performance.mutable_arpeggiator()->mutable_arpeggiator_note_repeat()->add_part()->mutable_repeat_freq()->set_value(
        vpm::NoteRepeater::RESOLUTION_PER_16);
    performance.mutable_panel_state()->set_state_data(std::string("\x00\x01\xff", 3));
    performance.mutable_product_specific_params()->set_data("params");
    return performance;
}

// Copies of a stored file with a few bytes changed or its end cut off are parsed or refused; what parses
// must write out and read back again.
template <typename StoredMessage>
void expectDamagedCopiesParseOrAreRefused(const std::string& original, unsigned seed)
{
    // Gives the changes enough room: at most 4 erasures of 8 bytes remove 32, so a copy keeps most
    // of its content. A failure here leaves only this function, not the calling test.
    ASSERT_GT(original.size(), 200u);
    const google::protobuf::LogSilencer quiet; // refusals of damaged strings are logged otherwise
    std::mt19937 random(seed);
    int accepted = 0;
    int refused = 0;
    // Returns nothing because ASSERT_TRUE needs a void function. A failed assertion ends only this
    // one check, and the remaining copies are still tried.
    const auto check = [&](const std::string& bytes)
    {
        StoredMessage message;
        if(!message.ParseFromString(bytes))
        {
            ++refused;
            return;
        }
        ++accepted;
        // The rewrite is not compared with the damaged input, since fields that are repeated or
        // out of order come back normalised. What must hold is that writing settles: reading the
        // rewrite and writing again gives the same bytes.
        const std::string rewritten = message.SerializeAsString();
        StoredMessage again;
        ASSERT_TRUE(again.ParseFromString(rewritten));
        EXPECT_EQ(again.SerializeAsString(), rewritten);
    };

    for(int i = 0; i < 3000; ++i)
    {
        std::string copy = original;
        const int changes = 1 + int(random() % 4);
        for(int k = 0; k < changes; ++k)
        {
            // Taken from the current size in every turn, because an earlier erasure may have
            // shortened the copy.
            const size_t at = random() % copy.size();
            switch(random() % 3)
            {
            // The three kinds of damage hit differently: a new byte can turn a key or length into
            // any other, a single flipped bit gives a near miss, and an erasure shifts everything
            // after it so that the enclosing lengths no longer fit.
            case 0:
                copy[at] = char(random() & 0xFF);
                break;
            case 1:
                copy[at] = char(copy[at] ^ (1 << (random() % 8)));
                break;
            default:
                copy.erase(at, 1 + random() % 8);
                break;
            }
            if(copy.empty())
                copy = original;
        }
        check(copy);
    }
    // Tries every shorter prefix, from the empty one upwards. A cut exactly between two top-level
    // fields still parses, while one inside a field is refused, so both counters get their share.
    for(size_t length = 0; length < original.size(); ++length)
        check(original.substr(0, length));
    // The loop stops one byte short of the full length, so the undamaged bytes are checked here.
    check(original);
    // Both outcomes must have occurred; otherwise the checks inside would have passed without
    // being put to use.
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);
}

TEST(StoredSoundMessages, DamagedPerformancesAndProgramsAreParsedOrRefused)
{
    const vpm::Performance performance = fullPerformance();
    {
        SCOPED_TRACE("performance");
        // The seed is fixed and the positions come from plain remainders, without library
        // distributions, so a failing copy can be produced again on any platform.
        expectDamagedCopiesParseOrAreRefused<vpm::Performance>(performance.SerializeAsString(), 35);
    }
    {
        SCOPED_TRACE("program");
        // The program is damaged on its own as well, because within the performance it is only one
        // part of the bytes and receives only some of the changes.
        expectDamagedCopiesParseOrAreRefused<vpm::Program>(
            performance.track(0).instrument_track().program().SerializeAsString(), 118);
    }
}
} // namespace StoredSoundMessagesTest
