/*
 * Checks the bank format from both sides: rows are built into a buffer, verified and read back,
 * and damaged copies of that buffer must be refused. ExampleBank supplies the rows for the round
 * trip and for the damaged cases, and ExpectSameBank compares a verified bank with its rows. Other
 * tests pin what a round trip cannot show, because writer and reader share the generated code:
 * slot numbers, enum values, defaults and which fields are left out. The pointers obtained from a
 * buffer point into it, so each buffer has to outlive them.
 */
#include "Bank/PCM/FlatSampleBankVerifier.h"
#include "FlatBankRows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace Orvane;
using namespace FlatBankRows;
namespace fb = VelkFlatSampleBank;

namespace
{
// Chooses rows that reach the different branches of Build: a sample with compressed data, one with
// plain data and one that refers to sample 0, plus a multisample with zones and one with none.
// Optional parts occur both present and absent. Most numbers differ from their neighbours, so that
// two swapped fields show up as a mismatch. The start 7 and 8 decoder states stay unset, which
// ExpectSameBank depends on.
BankRow ExampleBank()
{
    const std::vector<uint8_t> uuid = {'V', 'e', 'l', 'k', 2, 0, 0, 0, 0, 2, 0, 0, 7, 0, 0, 0};
    BankRow bank;
    bank.bankId = 0x10005;
    bank.vendorName = "User";
    bank.name = "My Bank";
    // The two zones split the keys at 59 and 60, so together they cover 0 to 127 without overlap.
    // The first has no levels and no relative parameters; the second has both, with the values 1
    // to 7 in order so that a shifted parameter is noticed.
    bank.multiSamples = {
        {"Piano",
         "Someone",
         uuid,
         {"User", "Keys"},
         3,
         {
             {0, fb::ChannelSelect_Stereo, 0, 59, 48, false, 1.25f, {}, std::nullopt},
             {1,
              fb::ChannelSelect_Right,
              60,
              127,
              72,
              true,
              -3.5f,
              {12.5f, -2.5f},
              std::vector<float>{1, 2, 3, 4, 5, 6, 7}},
         }},
        {"Empty", std::nullopt, {}, {"User"}, 0, {}},
    };

    // Two channels go with two coefficient lists here, and with two decoder states in the sample
    // that uses this source. The lists have lengths 2 and 3, so a fixed length would fail the
    // comparison.
    DataSourceRow compressed = {3,
                                4096,
                                48000,
                                44100,
                                1,
                                2,
                                fb::Compression_MuLaw,
                                {{{-1200, 3400}, 0.5f}, {{1, 2, 3}, 2.0f}},
                                -1.5f,
                                {{0, 0, 8223}, {8224, 20000, 28223}}};
    DataSourceRow plain = {0, 0, 100, 48000, 2, 1, fb::Compression_Uncompressed, {}, 0.0f, {}};
    // The second value is the referenced index, which counts only in the third sample, where the
    // source is absent. In the first sample, 10, 50, 101, 70 and 80 are normal start, loop start,
    // end, start 7 and start 8.
    bank.samples = {
        {compressed,
         0,
         10,
         50,
         101,
         70,
         80,
         {20, 30},
         90,
         15,
         -1.29f,
         false,
         true,
         true,
         false,
         {{1 << 16, -2 << 16}, {3, 4}}},
        {plain, 0, 0, 0, 100, 0, 0, {}, 0, 0, 0.0f, true, false, false, true, {}},
        {std::nullopt, 0, 5, 6, 7, 0, 0, {}, 0, 0, 0.0f, false, false, false, false, {}},
    };
    return bank;
}

// A missing vector and one of length 0 both come back empty, so a comparison through this function
// cannot tell them apart. That suits uuid and the additional starts, which Build leaves out when
// empty; a test that cares about presence has to look at the pointer itself.
template <typename T>
std::vector<T> ToVector(const flatbuffers::Vector<T>* vector)
{
    return vector == nullptr ? std::vector<T>() : std::vector<T>(vector->begin(), vector->end());
}

// Needs a bank with a vendor name and without start 7 and 8 states, as ExampleBank builds it,
// since it expects the name to be there and the start 7 state to be missing. The ASSERT checks
// guard the lines that dereference or index after them. They leave only this function, so the
// calling test continues after a failure.
void ExpectSameBank(const fb::Bank& read, const BankRow& bank)
{
    EXPECT_EQ(read.reserved_int(), 0);
    EXPECT_EQ(read.bank_id(), bank.bankId);
    ASSERT_NE(read.vendor_name(), nullptr);
    // Comparing a string with an optional is true only if the optional holds a value and that
    // value is equal.
    EXPECT_EQ(read.vendor_name()->str(), bank.vendorName);
    ASSERT_NE(read.name(), nullptr);
    EXPECT_EQ(read.name()->str(), bank.name);
    EXPECT_EQ(read.reserved_text(), nullptr);

    ASSERT_NE(read.multi_samples(), nullptr);
    ASSERT_EQ(read.multi_samples()->size(), bank.multiSamples.size());
    for(size_t i = 0; i < bank.multiSamples.size(); ++i)
    {
        // Adds the index to the message of any failure inside the loop body, since the checks
        // themselves are the same for every element.
        SCOPED_TRACE("multisample " + std::to_string(i));
        const MultiSampleRow& m = bank.multiSamples[i];
        const fb::MultiSample& r = *read.multi_samples()->Get(flatbuffers::uoffset_t(i));
        // Build writes name, categories and key zones even when they are empty, so these are read
        // without a null check. The author may be absent and is compared for presence first.
        EXPECT_EQ(r.name()->str(), m.name);
        EXPECT_EQ(r.author() == nullptr, !m.author);
        if(m.author && r.author())
        {
            EXPECT_EQ(r.author()->str(), *m.author);
        }
        EXPECT_EQ(ToVector(r.uuid()), m.uuid);
        EXPECT_EQ(r.num_valid_start_offsets(), m.numValidStartOffsets);
        std::vector<std::string> categories;
        for(const flatbuffers::String* category : *r.categories())
            categories.push_back(category->str());
        EXPECT_EQ(categories, m.categories);

        // Equal sizes are required before the loop, as it indexes the stored vector by the row's
        // count.
        ASSERT_EQ(r.key_zones()->size(), m.zones.size());
        for(size_t j = 0; j < m.zones.size(); ++j)
        {
            SCOPED_TRACE("zone " + std::to_string(j));
            const ZoneRow& z = m.zones[j];
            const fb::KeyZone& zone = *r.key_zones()->Get(flatbuffers::uoffset_t(j));
            ASSERT_NE(zone.sample_reference(), nullptr);
            EXPECT_EQ(zone.sample_reference()->sample_index(), z.sampleIndex);
            EXPECT_EQ(zone.sample_reference()->channel_select(), z.channel);
            EXPECT_EQ(zone.bottom_key(), z.bottomKey);
            EXPECT_EQ(zone.top_key(), z.topKey);
            EXPECT_EQ(zone.original_key(), z.originalKey);
            EXPECT_EQ(zone.fixed_pitch(), z.fixedPitch);
            // Exact float comparison works because the value is only stored and loaded, with no
            // arithmetic in between.
            EXPECT_EQ(zone.tune_cents(), z.tuneCents);
            EXPECT_EQ(ToVector(zone.level_offsets_signed_percent()), z.levels);
            // Stops here if only one side has the parameters, so that the row's optional can be
            // dereferenced below.
            ASSERT_EQ(zone.relative_parameters() != nullptr, z.relative.has_value());
            if(const fb::RelativeParameters* p = zone.relative_parameters())
            {
                // The extra parentheses keep the commas inside the braces from being taken as
                // separate macro arguments.
                EXPECT_EQ((std::vector<float>{p->pan(), p->filter_cutoff(), p->resonance(), p->attack(), p->decay(),
                                              p->drive(), p->low_boost()}),
                          *z.relative);
            }
        }
    }

    ASSERT_NE(read.samples(), nullptr);
    ASSERT_EQ(read.samples()->size(), bank.samples.size());
    for(size_t i = 0; i < bank.samples.size(); ++i)
    {
        SCOPED_TRACE("sample " + std::to_string(i));
        const SampleRow& s = bank.samples[i];
        const fb::Sample& r = *read.samples()->Get(flatbuffers::uoffset_t(i));
        EXPECT_EQ(r.normal_start_offset_sample_frames(), s.normalStart);
        EXPECT_EQ(r.loop_start_offset_sample_frames(), s.loopStart);
        EXPECT_EQ(r.end_offset_sample_frames(), s.end);
        EXPECT_EQ(r.start_offset_7_sample_frames(), s.start7);
        EXPECT_EQ(r.start_offset_8_sample_frames(), s.start8);
        EXPECT_EQ(ToVector(r.additional_start_offset_sample_frames()), s.additionalStarts);
        EXPECT_EQ(r.reverse_one_shot_start_offset_sample_frames(), s.reverseStart);
        EXPECT_EQ(r.reverse_one_shot_end_offset_sample_frames(), s.reverseEnd);
        EXPECT_EQ(r.loop_tune_cents(), s.loopTuneCents);
        EXPECT_EQ(r.always_reverse(), s.alwaysReverse);
        EXPECT_EQ(r.one_shot(), s.oneShot);
        EXPECT_EQ(r.boost_12db(), s.boost12dB);
        EXPECT_EQ(r.play_from_ram(), s.playFromRam);

        // Holds because the example bank has no start 7 and 8 entries; with one, Build would write
        // the table even for a sample without normal start histories.
        if(s.normalStartState.empty())
            EXPECT_EQ(r.mu_law_decompressor_state(), nullptr);
        else
        {
            ASSERT_NE(r.mu_law_decompressor_state(), nullptr);
            // Build writes the normal start state whenever the row has histories, so the chain of
            // pointers is complete in this branch.
            const auto* channels = r.mu_law_decompressor_state()->normal_start_state()->channel_states();
            ASSERT_EQ(channels->size(), s.normalStartState.size());
            for(size_t c = 0; c < s.normalStartState.size(); ++c)
            {
                EXPECT_EQ(channels->Get(flatbuffers::uoffset_t(c))->history_0(), s.normalStartState[c].first);
                EXPECT_EQ(channels->Get(flatbuffers::uoffset_t(c))->history_1(), s.normalStartState[c].second);
            }
            // Without an entry in start7And8States the table carries the normal state alone.
            EXPECT_EQ(r.mu_law_decompressor_state()->start_7_state(), nullptr);
        }

        // A sample that refers to another has no source row, so the loop must move on before the
        // source checks dereference it.
        if(!s.source)
        {
            EXPECT_EQ(r.data_type(), fb::SampleData_SampleReference);
            ASSERT_NE(r.data_as_SampleReference(), nullptr);
            EXPECT_EQ(r.data_as_SampleReference()->sample_index(), s.referencedIndex);
            continue;
        }
        EXPECT_EQ(r.data_type(), fb::SampleData_SampleDataSource);
        // The typed accessor returns null if the tag names another union member, which the next
        // check would catch.
        const fb::SampleDataSource* d = r.data_as_SampleDataSource();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->pcm_file_index(), s.source->pcmFileIndex);
        EXPECT_EQ(d->file_offset_bytes(), s.source->fileOffset);
        EXPECT_EQ(d->num_sample_frames(), s.source->numFrames);
        EXPECT_EQ(d->sample_rate_hz(), s.source->rate);
        EXPECT_EQ(d->sample_size_bytes(), s.source->sampleSize);
        EXPECT_EQ(d->num_channels(), s.source->channels);
        EXPECT_EQ(d->compression(), s.source->compression);
        EXPECT_EQ(d->reserved_byte(), 0);
        EXPECT_EQ(d->base_pitch(), s.source->basePitch);
        ASSERT_EQ(d->compression_coefficients()->size(), s.source->coefficients.size());
        for(size_t c = 0; c < s.source->coefficients.size(); ++c)
        {
            const fb::CompressionCoefficients* k = d->compression_coefficients()->Get(flatbuffers::uoffset_t(c));
            EXPECT_EQ(ToVector(k->coefficients()), s.source->coefficients[c].first);
            EXPECT_EQ(k->normalization_factor(), s.source->coefficients[c].second);
        }
        ASSERT_EQ(d->start_caches()->size(), s.source->caches.size());
        for(size_t c = 0; c < s.source->caches.size(); ++c)
        {
            const fb::SampleStartCache* cache = d->start_caches()->Get(flatbuffers::uoffset_t(c));
            EXPECT_EQ(cache->preload_offset_bytes(), s.source->caches[c].preloadOffset);
            EXPECT_EQ(cache->start_byte(), s.source->caches[c].startByte);
            EXPECT_EQ(cache->end_byte(), s.source->caches[c].endByte);
        }
        // Presence is checked apart from size, because this vector is meant to be stored with
        // length 0 rather than left out.
        ASSERT_NE(d->second_start_caches(), nullptr);
        EXPECT_EQ(d->second_start_caches()->size(), 0u);
    }
}

// Assembles the value byte by byte, so the result does not depend on the byte order of the machine
// or on alignment. The casts come before the shifts, as a byte of 0x80 or more shifted by 24 would
// not fit a signed int. The caller must make sure that offset + 3 lies inside the vector.
uint32_t ReadLittleEndian32(const std::vector<uint8_t>& bytes, size_t offset)
{
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
           uint32_t(bytes[offset + 3]) << 24;
}

// Overwrites four bytes in place, lowest first, and never grows the vector: 0x4b6e4256 becomes 56
// 42 6e 4b, which reads "VBnK" as text. The caller must make sure that offset + 3 lies inside the
// vector.
void WriteLittleEndian32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    for(int i = 0; i < 4; ++i)
        bytes[offset + i] = uint8_t(value >> (8 * i));
}

/** Builds one table with no fields set, as a writer that leaves every field at its default does. */
template <typename Table>
std::vector<uint8_t> EmptyTableBuffer()
{
    flatbuffers::FlatBufferBuilder builder;
    const flatbuffers::uoffset_t start = builder.StartTable();
    // Finishes without a file identifier, so these buffers are read through GetRoot directly and
    // not through the bank verifier.
    builder.Finish(flatbuffers::Offset<Table>(builder.EndTable(start)));
    return std::vector<uint8_t>(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
}
} // namespace

// Follows one bank through the whole path: rows, buffer, verifier, reader. The layout of the first
// eight bytes is checked before the verifier is asked, so a failure there points at the writer.
TEST(FlatSampleBank, BankBuiltFromRowsReadsBackFieldForFieldAfterVerification)
{
    const BankRow bank = ExampleBank();
    const std::vector<uint8_t> buffer = Build(bank);

    // The identifier follows the root offset directly: no size prefix.
    ASSERT_GE(buffer.size(), 8u);
    EXPECT_EQ(std::string(buffer.begin() + 4, buffer.begin() + 8), "VBnk");
    // With the last argument true, the identifier is looked for at bytes 8 to 11, where a size
    // prefix would have moved it.
    EXPECT_FALSE(flatbuffers::BufferHasIdentifier(buffer.data(), "VBnk", true));

    const fb::Bank* read = FlatSampleBankVerifier::GetVerifiedBank(buffer.data(), buffer.size());
    ASSERT_NE(read, nullptr);
    // The returned pointer is the root table inside the buffer, at the offset stored in its first
    // four bytes, so nothing was copied or unpacked.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(read), buffer.data() + ReadLittleEndian32(buffer, 0));
    ExpectSameBank(*read, bank);
}

// A FlatBuffers vtable starts with two 16-bit sizes, followed by one 16-bit entry per field id, so
// field id n has its entry at byte 4 + 2 * n. Moving a field in the schema would change both
// writer and reader and pass the round trip, yet existing files would be misread. This table of
// expected ids catches that.
TEST(FlatSampleBank, FieldIdsAreTheFormatsVtableSlots)
{
    struct Case
    {
        const char* field;
        // An int, because the generated constants of the different tables belong to different enum
        // types.
        int vtableOffset;
        int id;
    };
    // A union takes two ids, one for its tag and one for its offset, which is why Sample.data_type
    // and Sample.data have 0 and 1. In the decompressor state, start 8 has the lower id than start
    // 7.
    const Case cases[] = {
        {"Bank.reserved_int", fb::Bank::VT_RESERVED_INT, 0},
        {"Bank.bank_id", fb::Bank::VT_BANK_ID, 1},
        {"Bank.vendor_name", fb::Bank::VT_VENDOR_NAME, 2},
        {"Bank.name", fb::Bank::VT_NAME, 3},
        {"Bank.multi_samples", fb::Bank::VT_MULTI_SAMPLES, 4},
        {"Bank.samples", fb::Bank::VT_SAMPLES, 5},
        {"Bank.reserved_text", fb::Bank::VT_RESERVED_TEXT, 6},
        {"MultiSample.name", fb::MultiSample::VT_NAME, 0},
        {"MultiSample.key_zones", fb::MultiSample::VT_KEY_ZONES, 1},
        {"MultiSample.num_valid_start_offsets", fb::MultiSample::VT_NUM_VALID_START_OFFSETS, 2},
        {"MultiSample.author", fb::MultiSample::VT_AUTHOR, 3},
        {"MultiSample.uuid", fb::MultiSample::VT_UUID, 4},
        {"MultiSample.categories", fb::MultiSample::VT_CATEGORIES, 5},
        {"KeyZone.sample_reference", fb::KeyZone::VT_SAMPLE_REFERENCE, 0},
        {"KeyZone.bottom_key", fb::KeyZone::VT_BOTTOM_KEY, 1},
        {"KeyZone.top_key", fb::KeyZone::VT_TOP_KEY, 2},
        {"KeyZone.original_key", fb::KeyZone::VT_ORIGINAL_KEY, 3},
        {"KeyZone.fixed_pitch", fb::KeyZone::VT_FIXED_PITCH, 4},
        {"KeyZone.tune_cents", fb::KeyZone::VT_TUNE_CENTS, 5},
        {"KeyZone.level_offsets_signed_percent", fb::KeyZone::VT_LEVEL_OFFSETS_SIGNED_PERCENT, 6},
        {"KeyZone.relative_parameters", fb::KeyZone::VT_RELATIVE_PARAMETERS, 7},
        {"RelativeParameters.pan", fb::RelativeParameters::VT_PAN, 0},
        {"RelativeParameters.filter_cutoff", fb::RelativeParameters::VT_FILTER_CUTOFF, 1},
        {"RelativeParameters.resonance", fb::RelativeParameters::VT_RESONANCE, 2},
        {"RelativeParameters.attack", fb::RelativeParameters::VT_ATTACK, 3},
        {"RelativeParameters.decay", fb::RelativeParameters::VT_DECAY, 4},
        {"RelativeParameters.drive", fb::RelativeParameters::VT_DRIVE, 5},
        {"RelativeParameters.low_boost", fb::RelativeParameters::VT_LOW_BOOST, 6},
        {"SampleReference.sample_index", fb::SampleReference::VT_SAMPLE_INDEX, 0},
        {"SampleReference.channel_select", fb::SampleReference::VT_CHANNEL_SELECT, 1},
        {"Sample.data_type", fb::Sample::VT_DATA_TYPE, 0},
        {"Sample.data", fb::Sample::VT_DATA, 1},
        {"Sample.normal_start", fb::Sample::VT_NORMAL_START_OFFSET_SAMPLE_FRAMES, 2},
        {"Sample.loop_start", fb::Sample::VT_LOOP_START_OFFSET_SAMPLE_FRAMES, 3},
        {"Sample.end", fb::Sample::VT_END_OFFSET_SAMPLE_FRAMES, 4},
        {"Sample.start_7", fb::Sample::VT_START_OFFSET_7_SAMPLE_FRAMES, 5},
        {"Sample.start_8", fb::Sample::VT_START_OFFSET_8_SAMPLE_FRAMES, 6},
        {"Sample.additional_starts", fb::Sample::VT_ADDITIONAL_START_OFFSET_SAMPLE_FRAMES, 7},
        {"Sample.reverse_one_shot_start", fb::Sample::VT_REVERSE_ONE_SHOT_START_OFFSET_SAMPLE_FRAMES, 8},
        {"Sample.reverse_one_shot_end", fb::Sample::VT_REVERSE_ONE_SHOT_END_OFFSET_SAMPLE_FRAMES, 9},
        {"Sample.loop_tune_cents", fb::Sample::VT_LOOP_TUNE_CENTS, 10},
        {"Sample.always_reverse", fb::Sample::VT_ALWAYS_REVERSE, 11},
        {"Sample.one_shot", fb::Sample::VT_ONE_SHOT, 12},
        {"Sample.boost_12db", fb::Sample::VT_BOOST_12DB, 13},
        {"Sample.play_from_ram", fb::Sample::VT_PLAY_FROM_RAM, 14},
        {"Sample.mu_law_decompressor_state", fb::Sample::VT_MU_LAW_DECOMPRESSOR_STATE, 15},
        {"SampleDataSource.pcm_file_index", fb::SampleDataSource::VT_PCM_FILE_INDEX, 0},
        {"SampleDataSource.file_offset_bytes", fb::SampleDataSource::VT_FILE_OFFSET_BYTES, 1},
        {"SampleDataSource.num_sample_frames", fb::SampleDataSource::VT_NUM_SAMPLE_FRAMES, 2},
        {"SampleDataSource.sample_rate_hz", fb::SampleDataSource::VT_SAMPLE_RATE_HZ, 3},
        {"SampleDataSource.sample_size_bytes", fb::SampleDataSource::VT_SAMPLE_SIZE_BYTES, 4},
        {"SampleDataSource.num_channels", fb::SampleDataSource::VT_NUM_CHANNELS, 5},
        {"SampleDataSource.compression", fb::SampleDataSource::VT_COMPRESSION, 6},
        {"SampleDataSource.compression_coefficients", fb::SampleDataSource::VT_COMPRESSION_COEFFICIENTS, 7},
        {"SampleDataSource.reserved_byte", fb::SampleDataSource::VT_RESERVED_BYTE, 8},
        {"SampleDataSource.base_pitch", fb::SampleDataSource::VT_BASE_PITCH, 9},
        {"SampleDataSource.start_caches", fb::SampleDataSource::VT_START_CACHES, 10},
        {"SampleDataSource.second_start_caches", fb::SampleDataSource::VT_SECOND_START_CACHES, 11},
        {"CompressionCoefficients.coefficients", fb::CompressionCoefficients::VT_COEFFICIENTS, 0},
        {"CompressionCoefficients.normalization_factor", fb::CompressionCoefficients::VT_NORMALIZATION_FACTOR, 1},
        {"SampleStartCache.preload_offset_bytes", fb::SampleStartCache::VT_PRELOAD_OFFSET_BYTES, 0},
        {"SampleStartCache.start_byte", fb::SampleStartCache::VT_START_BYTE, 1},
        {"SampleStartCache.end_byte", fb::SampleStartCache::VT_END_BYTE, 2},
        {"MuLawDecompressorState.normal_start_state", fb::MuLawDecompressorState::VT_NORMAL_START_STATE, 0},
        {"MuLawDecompressorState.start_8_state", fb::MuLawDecompressorState::VT_START_8_STATE, 1},
        {"MuLawDecompressorState.start_7_state", fb::MuLawDecompressorState::VT_START_7_STATE, 2},
        {"MuLawDecompressorState.additional_start_states", fb::MuLawDecompressorState::VT_ADDITIONAL_START_STATES, 3},
        {"StereoFilterState.channel_states", fb::StereoFilterState::VT_CHANNEL_STATES, 0},
        {"FilterState.history_0", fb::FilterState::VT_HISTORY_0, 0},
        {"FilterState.history_1", fb::FilterState::VT_HISTORY_1, 1},
    };
    // For example, Bank.reserved_int with id 0 must be at 4, and Sample.mu_law_decompressor_state
    // with id 15 at 34. The field name is printed on failure, since the numbers alone would not
    // identify the row.
    for(const Case& c : cases)
        EXPECT_EQ(c.vtableOffset, 4 + 2 * c.id) << c.field;

    // Enum values are stored as plain numbers, so renumbering them would change the meaning of
    // existing files just as moving a field would.
    EXPECT_EQ(fb::ChannelSelect_Stereo, 0);
    EXPECT_EQ(fb::ChannelSelect_Left, 1);
    EXPECT_EQ(fb::ChannelSelect_Right, 2);
    EXPECT_EQ(fb::Compression_Uncompressed, 0);
    EXPECT_EQ(fb::Compression_MuLaw, 1);
    EXPECT_EQ(fb::SampleData_NONE, 0);
    EXPECT_EQ(fb::SampleData_SampleDataSource, 1);
    EXPECT_EQ(fb::SampleData_SampleReference, 2);
}

// A field that is not stored reads as the schema's default, so the defaults are part of the
// format: changing one would change how existing buffers read. Each table is built with no field
// at all and read back, which leaves the accessor nothing but the default to return.
TEST(FlatSampleBank, AbsentFieldsReadTheirDefaults)
{
    const std::vector<uint8_t> source = EmptyTableBuffer<fb::SampleDataSource>();
    const auto* d = flatbuffers::GetRoot<fb::SampleDataSource>(source.data());
    EXPECT_EQ(d->pcm_file_index(), 0);
    EXPECT_EQ(d->file_offset_bytes(), 0u);
    EXPECT_EQ(d->num_sample_frames(), 0u);
    EXPECT_EQ(d->sample_rate_hz(), 0u);
    // Sample size and channel count default to 1 and not to 0, unlike the other numbers of this
    // table.
    EXPECT_EQ(d->sample_size_bytes(), 1);
    EXPECT_EQ(d->num_channels(), 1);
    EXPECT_EQ(d->compression(), fb::Compression_Uncompressed);
    EXPECT_EQ(d->compression_coefficients(), nullptr);
    EXPECT_EQ(d->reserved_byte(), 0);
    EXPECT_EQ(d->base_pitch(), 0.0f);
    EXPECT_EQ(d->start_caches(), nullptr);

    const std::vector<uint8_t> reference = EmptyTableBuffer<fb::SampleReference>();
    const auto* r = flatbuffers::GetRoot<fb::SampleReference>(reference.data());
    EXPECT_EQ(r->sample_index(), 0);
    EXPECT_EQ(r->channel_select(), fb::ChannelSelect_Stereo);

    const std::vector<uint8_t> sample = EmptyTableBuffer<fb::Sample>();
    const auto* s = flatbuffers::GetRoot<fb::Sample>(sample.data());
    // With no tag stored the union is NONE and has no data, a third state beside the two that
    // Build writes.
    EXPECT_EQ(s->data_type(), fb::SampleData_NONE);
    EXPECT_EQ(s->data(), nullptr);
    EXPECT_EQ(s->end_offset_sample_frames(), 0u);
    EXPECT_EQ(s->reverse_one_shot_start_offset_sample_frames(), 0u);
    EXPECT_EQ(s->loop_tune_cents(), 0.0f);
    EXPECT_FALSE(s->one_shot());
    EXPECT_EQ(s->additional_start_offset_sample_frames(), nullptr);
    EXPECT_EQ(s->mu_law_decompressor_state(), nullptr);

    const std::vector<uint8_t> zone = EmptyTableBuffer<fb::KeyZone>();
    const auto* z = flatbuffers::GetRoot<fb::KeyZone>(zone.data());
    EXPECT_EQ(z->sample_reference(), nullptr);
    EXPECT_EQ(z->bottom_key(), 0);
    EXPECT_FALSE(z->fixed_pitch());
    EXPECT_EQ(z->tune_cents(), 0.0f);
    EXPECT_EQ(z->level_offsets_signed_percent(), nullptr);
    EXPECT_EQ(z->relative_parameters(), nullptr);

    const std::vector<uint8_t> multiSample = EmptyTableBuffer<fb::MultiSample>();
    const auto* m = flatbuffers::GetRoot<fb::MultiSample>(multiSample.data());
    EXPECT_EQ(m->num_valid_start_offsets(), 0);
    EXPECT_EQ(m->author(), nullptr); // readers supply "Velk"
    EXPECT_EQ(m->uuid(), nullptr);

    // A bank without a single field is a valid bank: no field is required.
    flatbuffers::FlatBufferBuilder builder;
    // FinishBankBuffer adds the identifier that EmptyTableBuffer leaves out, so this buffer can go
    // through the verifier.
    fb::FinishBankBuffer(builder, fb::BankBuilder(builder).Finish());
    const std::vector<uint8_t> bank(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
    const fb::Bank* b = FlatSampleBankVerifier::GetVerifiedBank(bank.data(), bank.size());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->reserved_int(), 0);
    EXPECT_EQ(b->bank_id(), 0);
    EXPECT_EQ(b->vendor_name(), nullptr);
    EXPECT_EQ(b->name(), nullptr); // readers supply the empty text
    EXPECT_EQ(b->multi_samples(), nullptr);
}

// Covers the writing side of the defaults: a value equal to its default takes no space and is
// marked as absent in the vtable. One table has three fields at their defaults and the other has
// them changed, so the same check must give opposite answers.
TEST(FlatSampleBank, WriterLeavesFieldsAtTheirDefaultOut)
{
    flatbuffers::FlatBufferBuilder builder;
    const auto atDefaults = fb::CreateSampleDataSource(builder, 0, 0, 0, 0, 1, 1, fb::Compression_Uncompressed);
    const auto changed = fb::CreateSampleDataSource(builder, 0, 0, 0, 0, 2, 2, fb::Compression_MuLaw);
    // The root is a vector and not a table, which lets a single buffer hold both sources. They
    // have to be complete before the vector of their offsets is created.
    builder.Finish(builder.CreateVector(std::vector{atDefaults, changed}));
    const auto* sources = flatbuffers::GetRoot<flatbuffers::Vector<flatbuffers::Offset<fb::SampleDataSource>>>(
        builder.GetBufferPointer());

    // Asks the vtable whether the field has an entry. The accessors cannot answer this, as they
    // return the same value for a stored default and for a missing field. The cast is needed
    // because generated tables inherit privately from Table.
    auto isStored = [&](int index, int field)
    {
        return reinterpret_cast<const flatbuffers::Table*>(sources->Get(flatbuffers::uoffset_t(index)))
            ->CheckField(flatbuffers::voffset_t(field));
    };
    for(const int field : {fb::SampleDataSource::VT_SAMPLE_SIZE_BYTES, fb::SampleDataSource::VT_NUM_CHANNELS,
                           fb::SampleDataSource::VT_COMPRESSION})
    {
        EXPECT_FALSE(isStored(0, field)) << field;
        EXPECT_TRUE(isStored(1, field)) << field;
    }
}

// Damages a valid bank in one way per case and expects both verifier functions to refuse it. As
// the undamaged bytes are shown to pass at the end, a refusal comes from the damage and not from
// the example bank.
TEST(FlatSampleBank, BadBuffersAreRefusedBeforeAnyReaderExists)
{
    const std::vector<uint8_t> good = Build(ExampleBank());
    const size_t rootOffset = ReadLittleEndian32(good, 0);
    const auto* goodBank = flatbuffers::GetRoot<fb::Bank>(good.data());
    // Position of the name's length word: a stored string begins with its 32-bit length, and the
    // pointer refers to that word.
    const size_t nameOffset = reinterpret_cast<const uint8_t*>(goodBank->name()) - good.data();
    // Position of the element count, which precedes the sample offsets in the same way.
    const size_t samplesOffset = reinterpret_cast<const uint8_t*>(goodBank->samples()) - good.data();

    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // The first four bytes hold the root offset, so this redirects the reader to another place for
    // the root table. It works on a copy, as does withWord, so the cases stay independent of each
    // other.
    auto withRootOffset = [&](uint32_t offset)
    {
        std::vector<uint8_t> bytes = good;
        WriteLittleEndian32(bytes, 0, offset);
        return bytes;
    };
    auto withWord = [&](size_t at, uint32_t value)
    {
        std::vector<uint8_t> bytes = good;
        WriteLittleEndian32(bytes, at, value);
        return bytes;
    };
    // The short inputs lack the eight bytes for root offset and identifier, or, as in "identifier
    // alone", have a root offset of 8 that points just past their end. The changed words make a
    // table, vtable, string or vector reach outside the buffer: 100000 sample offsets alone would
    // need 400000 bytes. The builder fills its buffer from the back, so cutting the last 24 bytes
    // removes what was created first.
    std::vector<Case> cases = {
        {"empty", {}},
        {"seven bytes", std::vector<uint8_t>(good.begin(), good.begin() + 7)},
        {"identifier alone", {8, 0, 0, 0, 'V', 'B', 'n', 'k'}},
        {"wrong identifier", withWord(4, 0x4b6e4256)}, // "VBnK"
        {"root offset 0", withRootOffset(0)},
        {"root offset size - 1", withRootOffset(uint32_t(good.size() - 1))},
        {"root offset size", withRootOffset(uint32_t(good.size()))},
        {"negative root offset", withRootOffset(0x80000000u)},
        {"root table's vtable outside", withWord(rootOffset, 0x7ffffff0u)},
        {"bank name longer than the buffer", withWord(nameOffset, 0x00ffffffu)},
        {"sample count beyond the buffer", withWord(samplesOffset, 100000u)},
        {"misaligned root offset", withRootOffset(uint32_t(rootOffset + 1))},
        {"cut short", std::vector<uint8_t>(good.begin(), good.end() - 24)},
    };
    // A size prefix in front of the identifier moves it to bytes 8-11.
    std::vector<uint8_t> sizePrefixed(4);
    // The prefix holds the size of what follows it, without its own four bytes, so the wrapped
    // buffer is well formed for a reader that expects a prefix.
    WriteLittleEndian32(sizePrefixed, 0, uint32_t(good.size()));
    sizePrefixed.insert(sizePrefixed.end(), good.begin(), good.end());
    cases.push_back({"size prefix", sizePrefixed});

    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Both functions are asked, so that the yes-or-no answer and the returned pointer cannot
        // drift apart.
        EXPECT_FALSE(FlatSampleBankVerifier::IsValidBank(c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(FlatSampleBankVerifier::GetVerifiedBank(c.bytes.data(), c.bytes.size()), nullptr);
    }

    // The size is that of the valid bank, so the null pointer is the only reason left to refuse.
    EXPECT_FALSE(FlatSampleBankVerifier::IsValidBank(nullptr, good.size()));

    // The good bytes themselves pass, but not from an address readers cannot load 4-byte values from.
    std::vector<uint8_t> shifted(good.size() + 1);
    // The vector's own storage is aligned for 4-byte values, so one byte further on is not. The
    // extra byte in its size makes room for the shift.
    std::memcpy(shifted.data() + 1, good.data(), good.size());
    EXPECT_TRUE(FlatSampleBankVerifier::IsValidBank(good.data(), good.size()));
    // Same bytes and same size as the line before; only the address differs.
    EXPECT_FALSE(FlatSampleBankVerifier::IsValidBank(shifted.data() + 1, good.size()));
}
