/*
 * Checks how a flat sample bank turns its raw rows into the values the bank's objects report.
 * Every case starts from the same small bank, edits the row description, has it serialized,
 * verified and opened as a bank, and then queries the result. The cases cover defaults for absent
 * fields, rounding and clamping of numbers, derived names and uuids, and samples that borrow
 * another sample's data. The small accessors dereference what they find, so lookups that are
 * expected to fail go to the bank directly.
 */
#include "Bank/PCM/MultiSampleKeyZoneBase.h"
#include "Bank/PCM/SampleDataSourceBase.h"
#include "BankTestSupport.h"
#include "Object/Context.h"
#include "Util/UuidUtil.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

using namespace Orvane;
namespace rows = FlatBankRows;

namespace
{
// The initializers are positional, so they must follow the field order of the row struct.
rows::DataSourceRow PlainSource(int8_t fileIndex)
{
    return {fileIndex, 0, 100, 48000, 2, 1, rows::fb::Compression_Uncompressed, {}, 0.0f, {}};
}

// The sample owns its data: the source is filled in. A case that needs a reference clears the
// source and sets an index instead.
rows::SampleRow PlainSample(int8_t fileIndex)
{
    return {PlainSource(fileIndex), 0, 0, 0, 101, 0, 0, {}, 0, 0, 0.0f, false, false, false, false, {}};
}

// Ten samples that own data in file 0, and one multisample with one zone on sample 0.
rows::BankRow BaseBank()
{
    rows::BankRow bank;
    // The low 16 bits, 0005, appear in the derived uuids in little-endian order, as 0500.
    bank.bankId = 0x10005;
    bank.vendorName = "User";
    bank.name = "Base";
    // Author and uuid are left out, so the reader has to supply both. The 2 is the number of valid
    // start offsets that the multisample reports.
    bank.multiSamples = {{"Piano",
                          std::nullopt,
                          {},
                          {"User"},
                          2,
                          {{0, rows::fb::ChannelSelect_Stereo, 0, 127, 60, false, 0.0f, {}, std::nullopt}}}};
    // Ten samples make 9 the last valid index; the cases use 10 and 100 as indexes out of range.
    for(int i = 0; i < 10; ++i)
        bank.samples.push_back(PlainSample(0));
    return bank;
}

struct ReaderCase
{
    const char* name;
    // Changes the row description in place before it is serialized.
    std::function<void(rows::BankRow&)> edit;
    // Runs on the bank built from the edited row; the bank is destroyed after it returns.
    std::function<void(SampleBankFlat&)> check;
};

// The index must be valid: the bank returns null for one out of range, and this dereferences it.
SampleBase& Sample(SampleBankFlat& bank, int index)
{
    return *bank.GetSample(index);
}

// Reaches the first zone of the first multisample only, the one that the base bank defines.
MultiSampleKeyZoneBase& Zone(SampleBankFlat& bank)
{
    return *bank.GetMultiSample(0)->GetZone(0);
}

// Also works for a sample whose reference cannot be resolved, since such a sample still has a
// source object, though an empty one.
SampleDataSourceBase& Source(SampleBankFlat& bank, int index)
{
    return *bank.GetSample(index)->GetMutableSampleDataSource();
}

std::string Text(const Poco::UUID& uuid)
{
    return uuid.toString();
}
} // namespace

// The reader's rules, each on a bank that differs from the base in one respect.
TEST(FlatBankReader, ReadsEveryFieldByTheReaderRules)
{
    using S = rows::SampleRow;
    // The conversions to whole numbers do not share one rule. A zone's tune is rounded to tenths
    // of a cent, with halves going to the even number: 1.25 gives 12.5 and so 12, 1.75 gives 17.5
    // and so 18. A sample's loop tune is cut off towards zero: -1.29 gives -12.9 and so -12. Base
    // pitch is scaled by 65536, so 1.5 reads as 98304, and a product outside 32 bits, as for
    // 40000, stops at the limit instead of wrapping.
    const ReaderCase cases[] = {
        {"end absent", [](rows::BankRow& b) { b.samples[0].end = 0; },
         [](SampleBankFlat& bank) { EXPECT_EQ(Sample(bank, 0).GetEndOffsetSampleFrames(), -1); }},
        {"end N", [](rows::BankRow& b) { b.samples[0].end = 5000; },
         [](SampleBankFlat& bank) { EXPECT_EQ(Sample(bank, 0).GetEndOffsetSampleFrames(), 4999); }},
        {"reverse one-shot start and end absent",
         [](rows::BankRow& b)
         {
             // The stored end is one past the last frame, so 700 means frame 699. Without reverse
             // fields of its own the sample plays the same span backwards: it starts at 699 and
             // ends at the normal start, 12.
             b.samples[0].end = 700;
             b.samples[0].normalStart = 12;
         },
         [](SampleBankFlat& bank)
         {
             EXPECT_EQ(Sample(bank, 0).GetReverseOneShotStartOffsetSampleFrames(), 699);
             EXPECT_EQ(Sample(bank, 0).GetReverseOneShotEndOffsetSampleFrames(), 12);
         }},
        {"reverse one-shot start and end given",
         [](rows::BankRow& b)
         {
             // Only the reverse start is stored one past its frame, so 300 reads as 299; the
             // reverse end of 40 is taken as it stands.
             b.samples[0].reverseStart = 300;
             b.samples[0].reverseEnd = 40;
         },
         [](SampleBankFlat& bank)
         {
             EXPECT_EQ(Sample(bank, 0).GetReverseOneShotStartOffsetSampleFrames(), 299);
             EXPECT_EQ(Sample(bank, 0).GetReverseOneShotEndOffsetSampleFrames(), 40);
         }},
        {"level list empty", [](rows::BankRow&) {},
         [](SampleBankFlat& bank)
         {
             // Both start at 1, so the zeros expected below must have been written by the call.
             float left = 1, right = 1;
             Zone(bank).GetRelativeLevel(left, right);
             EXPECT_EQ(left, 0.0f);
             EXPECT_EQ(right, 0.0f);
             EXPECT_FALSE(Zone(bank).HasRelativeSettings());
             EXPECT_EQ(Zone(bank).GetRelativePan(), 0);
         }},
        {"level list of one element", [](rows::BankRow& b) { b.multiSamples[0].zones[0].levels = {12.5f}; },
         [](SampleBankFlat& bank)
         {
             // Levels are stored in percent and read as fractions, 12.5 as 0.125. Lanes beyond the
             // end of the list read as 0.
             float lanes[4];
             Zone(bank).GetRelativeLevel().Store(lanes);
             EXPECT_EQ(lanes[0], 0.125f);
             EXPECT_EQ(lanes[1], 0.0f);
             EXPECT_EQ(lanes[2], 0.0f);
             EXPECT_EQ(lanes[3], 0.0f);
         }},
        {"levels and relative parameters",
         [](rows::BankRow& b)
         {
             b.multiSamples[0].zones[0].levels = {-50.0f, 25.0f};
             b.multiSamples[0].zones[0].relative = std::vector<float>{2.5f, 3.5f, -1.5f, 4.0f, 0.4f, -7.0f, 1.0f};
         },
         [](SampleBankFlat& bank)
         {
             float lanes[4];
             Zone(bank).GetRelativeLevel().Store(lanes);
             EXPECT_EQ(lanes[0], -0.5f);
             EXPECT_EQ(lanes[1], 0.25f);
             MultiSampleKeyZoneBase& zone = Zone(bank);
             EXPECT_TRUE(zone.HasRelativeSettings());
             // Relative parameters are rounded to the nearest integer, with halves going to the
             // even one: 2.5 gives 2, 3.5 gives 4 and -1.5 gives -2. The values differ enough that
             // most swaps of two fields would show.
             EXPECT_EQ((std::vector<int>{zone.GetRelativePan(), zone.GetRelativeFilterCutoff(),
                                         zone.GetRelativeResonance(), zone.GetRelativeAttack(), zone.GetRelativeDecay(),
                                         zone.GetRelativeDrive(), zone.GetRelativeLowBoost()}),
                       (std::vector<int>{2, 4, -2, 4, 0, -7, 1}));
         }},
        {"tune 1.25", [](rows::BankRow& b) { b.multiSamples[0].zones[0].tuneCents = 1.25f; },
         [](SampleBankFlat& bank) { EXPECT_EQ(Zone(bank).GetTuneTenthsOfCents(), 12); }},
        {"tune 1.75", [](rows::BankRow& b) { b.multiSamples[0].zones[0].tuneCents = 1.75f; },
         [](SampleBankFlat& bank) { EXPECT_EQ(Zone(bank).GetTuneTenthsOfCents(), 18); }},
        {"loop tune -1.29", [](rows::BankRow& b) { b.samples[0].loopTuneCents = -1.29f; },
         [](SampleBankFlat& bank) { EXPECT_EQ(Sample(bank, 0).GetLoopTuneTenthsOfCents(), -12); }},
        {"base pitch 1.5", [](rows::BankRow& b) { b.samples[0].source->basePitch = 1.5f; },
         [](SampleBankFlat& bank) { EXPECT_EQ(Source(bank, 0).GetBasePitch(), 98304); }},
        {"base pitch beyond the range upwards", [](rows::BankRow& b) { b.samples[0].source->basePitch = 40000.0f; },
         [](SampleBankFlat& bank) { EXPECT_EQ(Source(bank, 0).GetBasePitch(), INT32_MAX); }},
        {"base pitch beyond the range downwards", [](rows::BankRow& b) { b.samples[0].source->basePitch = -40000.0f; },
         [](SampleBankFlat& bank) { EXPECT_EQ(Source(bank, 0).GetBasePitch(), INT32_MIN); }},
        {"coefficients: two, three, none",
         [](rows::BankRow& b)
         {
             // Channel 0 has the two coefficients that are needed, channel 1 has three. Each
             // channel also has a normalization factor, which is read independently of them.
             b.samples[0].source->coefficients = {{{-1200, 0x12345678}, 0.5f}, {{1, 2, 3}, 2.0f}};
             b.samples[0].source->channels = 2;
         },
         [](SampleBankFlat& bank)
         {
             int16_t a = 9, c = 9;
             Source(bank, 0).GetMuLawCoefficients(0, a, c);
             EXPECT_EQ(a, -1200);
             // The coefficient keeps its low 16 bits: 0x12345678 reads as 0x5678.
             EXPECT_EQ(c, 0x5678);
             Source(bank, 0).GetMuLawCoefficients(1, a, c);
             // A list of three is not cut down to two: both coefficients read as 0, although the
             // channel's factor of 2.0 below still counts.
             EXPECT_EQ(a, 0);
             EXPECT_EQ(c, 0);
             EXPECT_EQ(Source(bank, 0).GetNormalizationFactor(0), 0.5f);
             EXPECT_EQ(Source(bank, 0).GetNormalizationFactor(1), 2.0f);
             EXPECT_EQ(Source(bank, 0).GetNormalizationFactor(2), 1.0f); // no entry for the channel
             EXPECT_EQ(Source(bank, 1).GetNormalizationFactor(0), 1.0f); // no list
             Source(bank, 1).GetMuLawCoefficients(0, a, c);
             EXPECT_EQ(a, 0);
         }},
        {"start kinds",
         [](rows::BankRow& b)
         {
             S& s = b.samples[0];
             s.normalStart = 10;
             s.additionalStarts = {20, 30};
             s.start7 = 70;
             s.start8 = 80;
         },
         [](SampleBankFlat& bank)
         {
             SampleBase& s = Sample(bank, 0);
             // Kind 0 is the normal start, 1 and 2 come from the additional list, and 7 and 8 have
             // fields of their own. Kind 3 lies past the end of the list and reads as 0, as do 9
             // and -1.
             EXPECT_EQ((std::vector<int64_t>{s.GetStartOffsetSampleFrames(0), s.GetStartOffsetSampleFrames(1),
                                             s.GetStartOffsetSampleFrames(2), s.GetStartOffsetSampleFrames(3),
                                             s.GetStartOffsetSampleFrames(7), s.GetStartOffsetSampleFrames(8),
                                             s.GetStartOffsetSampleFrames(9), s.GetStartOffsetSampleFrames(-1)}),
                       (std::vector<int64_t>{10, 20, 30, 0, 70, 80, 0, 0}));
         }},
        {"decoder states, kinds 7 and 8 crossed",
         [](rows::BankRow& b)
         {
             // Decoder states hold their value in the upper 16 bits, unlike the coefficients,
             // which use the lower ones: 1 << 16 reads as 1, 0x7FFF1234 as 0x7FFF, and 5 as 0.
             b.samples[0].normalStartState = {{1 << 16, -2 * 65536}, {0x7FFF1234, 5}};
             // Each state carries the number of its kind, so a mix-up of 7 and 8 would show in the
             // result.
             b.start7And8States[0] = {{{7 << 16, 0}}, {{8 << 16, 0}}};
         },
         [](SampleBankFlat& bank)
         {
             const auto state = [&](int kind, int channel)
             {
                 // Starts at 99 so that a call that leaves the outputs untouched cannot pass for
                 // one that returns zeros.
                 int16_t h0 = 99, h1 = 99;
                 Sample(bank, 0).GetStartOffsetMuLawDecompressorState(kind, channel, h0, h1);
                 return std::make_pair(int(h0), int(h1));
             };
             EXPECT_EQ(state(0, 0), std::make_pair(1, -2));
             EXPECT_EQ(state(0, 1), std::make_pair(0x7FFF, 0)); // the upper 16 bits
             EXPECT_EQ(state(7, 0), std::make_pair(7, 0));
             EXPECT_EQ(state(8, 0), std::make_pair(8, 0));
             EXPECT_EQ(state(8, 1), std::make_pair(0, 0)); // no such channel
             EXPECT_EQ(state(3, 0), std::make_pair(0, 0)); // no such state
             int16_t h0 = 99, h1 = 99;
             // This sample has no decoder states at all, not even for the normal start.
             Sample(bank, 1).GetStartOffsetMuLawDecompressorState(0, 0, h0, h1);
             EXPECT_EQ(h0, 0);
             EXPECT_EQ(h1, 0);
         }},
        {"compression values",
         [](rows::BankRow& b)
         {
             b.samples[0].source->compression = rows::fb::Compression_MuLaw;
             // The cast puts in a number that is not the mu-law value; the reader treats it as
             // uncompressed instead of rejecting the bank.
             b.samples[1].source->compression = static_cast<rows::fb::Compression>(2);
         },
         [](SampleBankFlat& bank)
         {
             EXPECT_EQ(Source(bank, 0).GetCompressionType(), SampleDataSourceBase::MuLaw);
             EXPECT_EQ(Source(bank, 1).GetCompressionType(), SampleDataSourceBase::Uncompressed);
         }},
        {"vendor name absent", [](rows::BankRow& b) { b.vendorName.reset(); },
         [](SampleBankFlat& bank)
         {
             EXPECT_EQ(bank.GetVendor(), 255);
             // The vendor number 255 appears as ff in the second group. The last four bytes hold
             // an index in little-endian order, all ones for the bank itself.
             EXPECT_EQ(Text(bank.GetBankUuid()), "56656c6b-ff00-0000-0001-0500ffffffff");
             EXPECT_EQ(bank.GetPcmFilePath(0), "folder/56656c6b-ff00-0000-0004-050000000000");
             // A negative index still gives a path here: -2 is written as feffffff, its 32-bit
             // form with the low byte first.
             EXPECT_EQ(bank.GetPcmFilePath(-2), "folder/56656c6b-ff00-0000-0004-0500feffffff");
             EXPECT_EQ(bank.GetAuthor(), "");
         }},
        {"multisample without uuid", [](rows::BankRow& b) { b.multiSamples.push_back(b.multiSamples[0]); },
         [](SampleBankFlat& bank)
         {
             // The uuid is derived from the bank and the position: the copy sits at index 1, which
             // gives the ending 01000000. The second group starts with 02 for the vendor "User",
             // where a bank without a vendor name has ff.
             EXPECT_EQ(Text(bank.GetMultiSample(1)->GetUuid()), "56656c6b-0200-0000-0002-050001000000");
             EXPECT_EQ(bank.GetMultiSample(1)->GetMultiSampleAuthor(), "Velk");
             EXPECT_EQ(bank.GetMultiSample(0)->GetValidStartOffsets(), 2);
             EXPECT_EQ(bank.GetMultiSample(0)->GetCategories(), (std::vector<std::string>{"User"}));
             EXPECT_TRUE(bank.UsesVelkUuidsForMultiSamples());
             EXPECT_EQ(bank.GetMultiSample(2), nullptr);
             EXPECT_EQ(bank.GetBankName(), "Base");
         }},
        {"multisample with a uuid of another maker",
         [](rows::BankRow& b)
         {
             // A stored uuid is used byte for byte in this order, and a stored author replaces the
             // default name.
             b.multiSamples[0].uuid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
             b.multiSamples[0].author = "Someone";
         },
         [](SampleBankFlat& bank)
         {
             EXPECT_EQ(Text(bank.GetMultiSample(0)->GetUuid()), "01020304-0506-0708-090a-0b0c0d0e0f10");
             EXPECT_EQ(bank.GetMultiSample(0)->GetMultiSampleAuthor(), "Someone");
             EXPECT_FALSE(bank.UsesVelkUuidsForMultiSamples());
         }},
        {"channel select", [](rows::BankRow& b) { b.multiSamples[0].zones[0].channel = rows::fb::ChannelSelect_Right; },
         [](SampleBankFlat& bank) { EXPECT_EQ(Zone(bank).GetChannelSelect(), 2); }},
        {"sample references",
         [](rows::BankRow& b)
         {
             // An offset that no other sample has, so data reached through a reference can be
             // recognized.
             b.samples[0].source->fileOffset = 4096;
             // Builds a sample that owns no data and names another sample by index.
             const auto reference = [](uint16_t index)
             {
                 S s = PlainSample(0);
                 s.source.reset();
                 s.referencedIndex = index;
                 return s;
             };
             b.samples[1] = reference(0);   // the first sample's data
             b.samples[2] = reference(100); // out of range
             b.samples[3] = reference(3);   // itself
             // Sample 1 resolves, but references are followed for one step only, so a reference to
             // it finds no data of its own and fails.
             b.samples[4] = reference(1);   // a sample that references
             b.multiSamples[0].zones[0].sampleIndex = 100;
         },
         [](SampleBankFlat& bank)
         {
             EXPECT_FALSE(Sample(bank, 0).ReferencesOtherSampleData());
             EXPECT_TRUE(Sample(bank, 1).ReferencesOtherSampleData());
             // The addresses are compared because the source is shared, not copied.
             EXPECT_EQ(&Source(bank, 1), &Source(bank, 0));
             EXPECT_EQ(Source(bank, 1).GetFileOffsetBytes(), 4096u);
             // A reference that fails leaves the sample with an empty source instead of null, and
             // the sample no longer counts as a reference. Callers can query the source: channel
             // count and sample size are 1, the path is empty and the handle is -1.
             for(int index : {2, 3, 4})
             {
                 SCOPED_TRACE(index);
                 EXPECT_FALSE(Sample(bank, index).ReferencesOtherSampleData());
                 SampleDataSourceBase& none = Source(bank, index);
                 EXPECT_FALSE(none.HasData());
                 EXPECT_EQ(none.GetNumChannels(), 1);
                 EXPECT_EQ(none.GetSampleSizeBytes(), 1);
                 EXPECT_EQ(none.GetNormalizationFactor(0), 1.0f);
                 EXPECT_EQ(none.GetFileOffsetBytes(), 0u);
                 EXPECT_EQ(none.GetFilePath(), "");
                 EXPECT_EQ(none.GetFileHandle(), -1);
                 EXPECT_FALSE(none.UsePcmForStartOffset(nullptr, 0, false, 2, nullptr));
             }
             // A zone differs from a sample here: a sample index out of range gives it no sample
             // at all, so the result is null.
             EXPECT_EQ(Zone(bank).GetSample(), nullptr);
             EXPECT_EQ(bank.GetSample(10), nullptr);
         }},
        {"negative PCM file index", [](rows::BankRow& b) { b.samples[0].source->pcmFileIndex = -2; },
         [](SampleBankFlat& bank)
         {
             // The source of a sample with a negative file index reports no path, although the
             // bank itself can form one for such an index.
             EXPECT_EQ(Source(bank, 0).GetFilePath(), "");
             EXPECT_EQ(Source(bank, 0).GetFileHandle(), -1);
             EXPECT_EQ(bank.GetNumPcmFileTableEntries(), 1); // the other samples use file 0
         }},
    };
    // Declared outside the loop so that it outlives every bank that holds its address.
    Context context;
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new base for each case, because the edit changes the row in place and would otherwise
        // carry over to the next.
        rows::BankRow row = BaseBank();
        c.edit(row);
        auto bank = BankTest::MakeBank(&context, rows::Build(row), "folder");
        // MakeBank returns null when the buffer fails verification, and the check below
        // dereferences the bank, so the test has to stop here.
        ASSERT_NE(bank, nullptr);
        c.check(*bank);
    }
}
