/*
 * Turns nested value structs into the bytes of a finished bank buffer, so that a test can state a
 * bank as literals and compare it with what is read back. BankRow holds the whole tree, and Build
 * walks it from the leaves up, because FlatBuffers lets no string, vector or table begin while
 * another table is open. An optional text or parameter list that is absent becomes a null offset
 * or pointer, which leaves its field out of the buffer. Build checks no index, range or length.
 */
#pragma once
// A flat sample bank described as plain rows, and its buffer built through the generated builder.
#include "Bank/PCM/FlatSampleBank_generated.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace FlatBankRows
{
namespace fb = VelkFlatSampleBank;

// Rows are filled by position, so swapping two of the int8_t keys still compiles and only changes
// the meaning. When relative is set it needs at least seven values, because Build reads r[0] to
// r[6] unchecked.
struct ZoneRow
{
    uint16_t sampleIndex;
    fb::ChannelSelect channel;
    int8_t bottomKey, topKey, originalKey;
    bool fixedPitch;
    float tuneCents;
    std::vector<float> levels;
    std::optional<std::vector<float>> relative; // pan, cutoff, resonance, attack, decay, drive, low boost
};

// An empty uuid leaves the field out of the buffer, whereas empty categories or zones are still
// stored, as vectors of length 0.
struct MultiSampleRow
{
    std::string name;
    std::optional<std::string> author;
    std::vector<uint8_t> uuid;
    std::vector<std::string> categories;
    int8_t numValidStartOffsets;
    std::vector<ZoneRow> zones;
};

// The end byte fits an inclusive count: the test's first cache runs from 0 to 8223, and the second
// one's preload offset is 8224.
struct CacheRow
{
    int32_t preloadOffset, startByte, endByte;
};

// Each entry of coefficients pairs one list of values with its normalization factor, and the lists
// may differ in length.
struct DataSourceRow
{
    int8_t pcmFileIndex;
    uint32_t fileOffset, numFrames, rate;
    uint8_t sampleSize, channels;
    fb::Compression compression;
    std::vector<std::pair<std::vector<int32_t>, float>> coefficients;
    float basePitch;
    std::vector<CacheRow> caches;
};

// The source decides which union member is written; while it is set, referencedIndex does not
// reach the buffer.
struct SampleRow
{
    std::optional<DataSourceRow> source; // none: plays the data of sample referencedIndex
    uint16_t referencedIndex;
    uint32_t normalStart, loopStart, end, start7, start8;
    std::vector<uint32_t> additionalStarts;
    uint32_t reverseStart, reverseEnd;
    float loopTuneCents;
    bool alwaysReverse, oneShot, boost12dB, playFromRam;
    std::vector<std::pair<int32_t, int32_t>> normalStartState; // per channel: history 0, history 1
};

// An entry of start7And8States whose key matches no position in samples is ignored, since Build
// only looks up the samples it visits.
struct BankRow
{
    int32_t bankId;
    std::optional<std::string> vendorName; // absent when none
    std::string name;
    std::vector<MultiSampleRow> multiSamples;
    std::vector<SampleRow> samples;
    // Decoder states at start kinds 7 and 8 (per channel: history 0, history 1), by sample index.
    std::map<size_t, std::pair<std::vector<std::pair<int32_t, int32_t>>, std::vector<std::pair<int32_t, int32_t>>>>
        start7And8States;
};

inline std::vector<uint8_t> Build(const BankRow& bank)
{
    flatbuffers::FlatBufferBuilder builder(1024);

    std::vector<flatbuffers::Offset<fb::MultiSample>> multiSamples;
    for(const MultiSampleRow& m : bank.multiSamples)
    {
        std::vector<flatbuffers::Offset<fb::KeyZone>> zones;
        for(const ZoneRow& z : m.zones)
        {
            const auto reference = fb::CreateSampleReference(builder, z.sampleIndex, z.channel);
            const auto levels = builder.CreateVector(z.levels);
            // Stays null unless the row has relative parameters, and a null offset makes the
            // generated function skip the field.
            flatbuffers::Offset<fb::RelativeParameters> relative;
            if(z.relative)
            {
                const std::vector<float>& r = *z.relative;
                relative = fb::CreateRelativeParameters(builder, r[0], r[1], r[2], r[3], r[4], r[5], r[6]);
            }
            zones.push_back(fb::CreateKeyZone(builder, reference, z.bottomKey, z.topKey, z.originalKey, z.fixedPitch,
                                              z.tuneCents, levels, relative));
        }
        const auto name = builder.CreateString(m.name);
        const auto keyZones = builder.CreateVector(zones);
        const auto author = m.author ? builder.CreateString(*m.author) : flatbuffers::Offset<flatbuffers::String>();
        const auto uuid =
            m.uuid.empty() ? flatbuffers::Offset<flatbuffers::Vector<uint8_t>>() : builder.CreateVector(m.uuid);
        const auto categories = builder.CreateVectorOfStrings(m.categories);
        multiSamples.push_back(
            fb::CreateMultiSample(builder, name, keyZones, m.numValidStartOffsets, author, uuid, categories));
    }

    std::vector<flatbuffers::Offset<fb::Sample>> samples;
    for(const SampleRow& s : bank.samples)
    {
        // The type tag and the offset must change together: the reader picks the table class by
        // the tag alone.
        flatbuffers::Offset<void> data;
        fb::SampleData dataType = fb::SampleData_SampleReference;
        if(s.source)
        {
            const DataSourceRow& d = *s.source;
            std::vector<flatbuffers::Offset<fb::CompressionCoefficients>> coefficients;
            for(const auto& [values, factor] : d.coefficients)
                coefficients.push_back(fb::CreateCompressionCoefficientsDirect(builder, &values, factor));
            std::vector<flatbuffers::Offset<fb::SampleStartCache>> caches;
            for(const CacheRow& c : d.caches)
                caches.push_back(fb::CreateSampleStartCache(builder, c.preloadOffset, c.startByte, c.endByte));
            // Passing the address of an empty vector stores a vector of length 0, while nullptr
            // would leave the field out. ExpectSameBank relies on it being present.
            const std::vector<flatbuffers::Offset<fb::SampleStartCache>> none;
            data = fb::CreateSampleDataSourceDirect(builder, d.pcmFileIndex, d.fileOffset, d.numFrames, d.rate,
                                                    d.sampleSize, d.channels, d.compression, &coefficients, 0,
                                                    d.basePitch, &caches, &none)
                       .Union();
            dataType = fb::SampleData_SampleDataSource;
        }
        else
            data = fb::CreateSampleReference(builder, s.referencedIndex).Union();

        flatbuffers::Offset<fb::MuLawDecompressorState> muLaw;
        // No histories give a null offset, so that start state is left out rather than stored with
        // zero channels.
        const auto stateOf = [&builder](const std::vector<std::pair<int32_t, int32_t>>& histories)
        {
            if(histories.empty())
                return flatbuffers::Offset<fb::StereoFilterState>();
            std::vector<flatbuffers::Offset<fb::FilterState>> channels;
            for(const auto& [history0, history1] : histories)
                channels.push_back(fb::CreateFilterState(builder, history0, history1));
            return fb::CreateStereoFilterStateDirect(builder, &channels);
        };
        // Read before the push_back below, so the size is the index of the sample being built.
        const size_t sampleIndex = samples.size();
        const auto extra = bank.start7And8States.find(sampleIndex);
        // Either kind of state is enough to need the table; a sample with neither gets no
        // decompressor table at all.
        if(!s.normalStartState.empty() || extra != bank.start7And8States.end())
        {
            const auto normal = stateOf(s.normalStartState);
            const auto start7 = extra != bank.start7And8States.end() ? stateOf(extra->second.first)
                                                                     : flatbuffers::Offset<fb::StereoFilterState>();
            const auto start8 = extra != bank.start7And8States.end() ? stateOf(extra->second.second)
                                                                     : flatbuffers::Offset<fb::StereoFilterState>();
            // Start 8 comes before start 7, as in the table's slots. Both have the same type, so a
            // swap would compile.
            muLaw = fb::CreateMuLawDecompressorState(builder, normal, start8, start7);
        }
        const auto additional = s.additionalStarts.empty() ? flatbuffers::Offset<flatbuffers::Vector<uint32_t>>()
                                                           : builder.CreateVector(s.additionalStarts);
        samples.push_back(fb::CreateSample(builder, dataType, data, s.normalStart, s.loopStart, s.end, s.start7,
                                           s.start8, additional, s.reverseStart, s.reverseEnd, s.loopTuneCents,
                                           s.alwaysReverse, s.oneShot, s.boost12dB, s.playFromRam, muLaw));
    }

    const auto root =
        fb::CreateBankDirect(builder, 0, bank.bankId, bank.vendorName ? bank.vendorName->c_str() : nullptr,
                             bank.name.c_str(), &multiSamples, &samples, nullptr);
    fb::FinishBankBuffer(builder, root);
    // The builder owns its memory and frees it on return, hence the copy.
    return std::vector<uint8_t>(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
}

} // namespace FlatBankRows
