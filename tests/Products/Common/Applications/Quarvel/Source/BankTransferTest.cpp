// The bank thread's compile, export and transfer to the instrument, and the clean-up of what an interrupted one
// leaves behind.
#include "API/Message/FileSystemMessages.pb.h"
#include "ApplicationFixture.h"
#include "AudioFixtures.h"
#include "Bank/PCM/FlatSampleBankVerifier.h"
#include "Bank/PCM/MultiSampleKeyZoneBase.h"
#include "Bank/PCM/SampleBankFlat.h"
#include "Bank/PCM/SampleDataSourceBase.h"
#include "BankSender.h"
#include "DitherReference.h"
#include "Engine/ProductBase.h"
#include "Object/Context.h"
#include "Products/Common/MainLib/CommonProductClient.h"
#include "QuarvelApplicationContext.h"
#include "Storage/FileInfo.pb.h"
#include "Storage/ObjectInfo.pb.h"
#include "TemporaryBankFolders.h"
#include "TemporaryFolder.h"
#include "TestInstrument/FileSystemServiceHandlers.h"
#include "TestInstrument/ProductServiceHandlers.h"
#include "TestSupport.h"
#include "TransferBankThread.h"
#include "core/API/Client/ClientTestSupport.h"

#include <Poco/UUID.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

// The bank thread's compile and export, run directly on the test's thread or as the thread, with real audio files,
// real PCM data files and a reader of the compiled-bank file written here.
namespace Orvane::Common
{
namespace
{
using Thread = BankEditorComponent::TransferBankThread;
namespace Flat = VelkFlatSampleBank;

// The names are fixed: no bank name or time goes into them. The flat bank's file name is the text
// form of the bank's uuid, which the reader test compares with GetBankUuid(). The same test
// resolves PCM file index 0 to pcmFile0Name and index -2 to precacheName, so a change to one of
// these names has to be made in the compiler and in the engine's lookup together.
const juce::String flatBankName = "56656c6b-0200-0000-0001-0000ffffffff";
const juce::String precacheName = "56656c6b-0200-0000-0004-0000feffffff";
const juce::String pcmFile0Name = "56656c6b-0200-0000-0004-000000000000";
const juce::String pcmFile1Name = "56656c6b-0200-0000-0004-000001000000";

// An unreadable file and an empty one both give an empty string. Callers therefore compare the
// content or check the size, which makes a missing file show up as a mismatch rather than stop the
// test here.
std::string ReadAll(const juce::File& file)
{
    juce::MemoryBlock block;
    if(!file.loadFileAsData(block) || block.getSize() == 0)
        return {};
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

// Builds the value from the highest byte down: the bytes 2C 01 00 00 give 0x0000012C, which is
// 300. The access goes through at(), so a read past the end throws instead of returning stray
// memory.
uint32_t Le32(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for(int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<uint8_t>(bytes.at(at + i));
    return value;
}

// The data area of a PCM data file: the size at byte 60, then that many bytes from byte 64.
std::string PcmData(const juce::File& file)
{
    const std::string bytes = ReadAll(file);
    // The two texts in parentheses stand in for data that cannot be read. They differ from the
    // audio bytes a test expects, so a truncated file fails the comparison and the printed text
    // says which part was too short.
    if(bytes.size() < 64)
        return "(short file)";
    const uint32_t size = Le32(bytes, 60);
    if(bytes.size() < 64 + size)
        return "(short data)";
    return bytes.substr(64, size);
}

// The bytes of frames [first, last] of the loaded audio.
std::string AudioBytes(const Sample& sample, int first, int last)
{
    // The audio has to be in memory, so this works for zones that were added with loadData true.
    // Samples are 16 bits: for stereo a frame is 4 bytes, and frames 100 to 199 are the 400 bytes
    // from byte 400 on, the last frame included.
    const auto& source = *sample.source;
    const size_t frameBytes = size_t(source.numChannels) * 2;
    const char* data = reinterpret_cast<const char*>(source.data.get());
    return std::string(data + first * frameBytes, (last - first + 1) * frameBytes);
}

// A list that is absent from the file comes back as the single value -999, an empty list as an
// empty vector. Without the difference a test could not tell that the compiler stored an empty
// list from it storing none.
std::vector<float> Floats(const flatbuffers::Vector<float>* list)
{
    return list == nullptr ? std::vector<float>{-999.0f} : std::vector<float>(list->begin(), list->end());
}

// Gives the tests a bank thread over an empty bank and a work folder of its own. Tests fill the
// bank through AddMultiSample and AddZone, then call the compile and export steps directly or
// start the thread, and read the results back from the work folder. Members are destroyed in
// reverse order, so the thread goes before the bank it points to, and the multisamples go before
// the undo manager they were made with.
class TransferBankThreadTest : public ::testing::Test
{
protected:
    TransferBankThreadTest()
    {
        // With the three pauses at zero the run waits for nothing but its own work.
        thread.pauseAfterMultiSampleMs = 0;
        thread.pauseBeforeTransferMs = 0;
        thread.pauseAfterCleanUpMs = 0;
        juce::File work;
        // A constructor cannot use the ASSERT macros, which return from the function, so a failure
        // here is recorded and the test goes on.
        EXPECT_TRUE(Thread::CreateTemporaryFolder(folder.GetFile("temporary"), work));
        thread.SetTemporaryFolder(work);
        // The thread gets a pointer to the bank while it is still empty. It reads the bank when it
        // compiles, so tests can add zones afterwards, or clear the bank and compile another one
        // with the same thread.
        thread.SetBank(&bank, "My Bank", "Ann Author", "Some notes");
    }

    juce::File WriteWav(const juce::String& name, int channels, int frames, double rate = 48000.0)
    {
        // The value depends on the channel as well as the frame, so swapped channels or a shift by
        // a frame change the data. The peak is 0.8, which keeps the signal clear of clipping.
        Testing::AudioFileSpec spec;
        spec.channels = channels;
        spec.frames = frames;
        spec.sampleRate = rate;
        spec.value = [](int channel, int frame) { return std::sin(0.01f * float(frame) + float(channel)) * 0.8f; };
        const juce::File file = folder.GetFile("audio/" + name);
        EXPECT_TRUE(Testing::WriteAudioFile(file, spec));
        return file;
    }

    MultiSample& AddMultiSample(const juce::String& name, const juce::String& category = {})
    {
        // The bank owns the multisample. The returned reference, and those to its zones, must not
        // be used after bank.clear().
        auto* multiSample = bank.add(new MultiSample(&undoManager));
        multiSample->name = name;
        multiSample->author = "Bob";
        multiSample->category = category;
        return *multiSample;
    }

    // A zone over the audio file with the given start and end (frames, end inclusive); loop start = start.
    KeyZone& AddZone(MultiSample& multiSample, const juce::File& audio, int start, int end, bool loadData = true)
    {
        KeyZone::Ptr zone = multiSample.CreateKeyZone();
        // With loadData false the format and length are known but source->data stays null, so the
        // compile has to decode the file itself. Tests use that to change the file between this
        // call and the compile.
        EXPECT_TRUE(zone->sample->ReadFromAudioFile(audio, true, loadData));
        multiSample.AddKeyZone(zone);
        zone->sample->endOffsetSampleFrames = end;
        zone->sample->normalStartOffsetSampleFrames = start;
        zone->sample->loopStartOffsetSampleFrames = start;
        return *zone;
    }

    const Flat::Bank* FlatBank()
    {
        // The returned pointer looks into flatBankBytes, so a second call makes pointers from an
        // earlier one invalid. The result is null when the verifier rejects the file or the file
        // is missing, which tests check before they follow it.
        flatBankBytes = ReadAll(thread.GetTemporaryFolder().getChildFile(flatBankName));
        return FlatSampleBankVerifier::GetVerifiedBank(flatBankBytes.data(), flatBankBytes.size());
    }

    juce::StringArray ShownTitles()
    {
        // Dialogs are asked for through the message queue, so the pending messages have to run
        // before the list is complete. Titles add up over a test until it clears dialogs.shown.
        Testing::RunPendingMessages();
        juce::StringArray titles;
        for(const auto& request : dialogs.shown)
            titles.add(request.title);
        return titles;
    }

    // Declared first, so that JUCE's message handling is up before the dialogs and the thread are
    // made and is taken down after them.
    juce::ScopedJuceInitialiser_GUI gui;
    Testing::ScriptedDialogs dialogs;
    Testing::TemporaryFolder folder;
    juce::UndoManager undoManager;
    juce::OwnedArray<MultiSample> bank;
    // There is no editor and no application context, hence no client either: compile and export do
    // without them, and a send has to fail.
    Thread thread{nullptr, nullptr};
    std::string flatBankBytes;
};
} // namespace

// Gives nearly every field a value of its own, so that a field stored in the place of another, in
// the wrong unit or not at all is noticed. The zone begins inside the audio, which separates
// offsets into the audio file from offsets into the stored data.
TEST_F(TransferBankThreadTest, OneZoneCompilesIntoPrecacheFilePcmFileAndFlatBankWithEveryValue)
{
    MultiSample& multiSample = AddMultiSample("Strings", "Pad");
    KeyZone& zone = AddZone(multiSample, WriteWav("strings.wav", 2, 300, 44100.0), 100, 199);
    zone.bottomKey = 10;
    zone.topKey = 20;
    zone.originalKey = 15;
    zone.fixedPitch = true;
    zone.tuneTenthsOfCents = -123;
    zone.channelSelect = 2;
    zone.leftLevelSignedTenthsOfPercent = -50;
    zone.rightLevelSignedTenthsOfPercent = 25;
    Sample& sample = *zone.sample;
    sample.loopStartOffsetSampleFrames = 150;
    sample.loopTuneTenthsOfCents = 25;
    sample.oneShot = false;
    sample.boost12dB = true;

    ASSERT_TRUE(thread.CreateBankFiles());
    EXPECT_TRUE(ShownTitles().isEmpty());

    const juce::File work = thread.GetTemporaryFolder();
    const auto& parts = thread.GetParts();
    // The order is part of the contract: the sender transfers the list as it stands, with the
    // precache file first and the flat bank last.
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0].first, Thread::PrecacheFile);
    EXPECT_EQ(parts[0].second, work.getChildFile(precacheName));
    EXPECT_EQ(parts[1].first, Thread::PcmDataFile);
    EXPECT_EQ(parts[1].second, work.getChildFile(pcmFile0Name));
    EXPECT_EQ(parts[2].first, Thread::FlatBankFile);
    EXPECT_EQ(parts[2].second, work.getChildFile(flatBankName));

    // Frames 100-199 in the PCM file; the start block adds the 32 bytes after them.
    EXPECT_EQ(PcmData(parts[1].second), AudioBytes(sample, 100, 199));
    // 32 bytes are 8 stereo frames of 4 bytes, so the block runs on from frame 199 to frame 207.
    EXPECT_EQ(PcmData(parts[0].second), AudioBytes(sample, 100, 207));

    const Flat::Bank* flat = FlatBank();
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(flat->reserved_int(), 0);
    EXPECT_EQ(flat->bank_id(), 0);
    ASSERT_NE(flat->vendor_name(), nullptr);
    EXPECT_EQ(flat->vendor_name()->str(), "User");
    EXPECT_EQ(flat->name()->str(), "My Bank");
    EXPECT_EQ(flat->reserved_text(), nullptr);

    ASSERT_EQ(flat->multi_samples()->size(), 1u);
    const Flat::MultiSample* flatMultiSample = flat->multi_samples()->Get(0);
    EXPECT_EQ(flatMultiSample->name()->str(), "Strings");
    EXPECT_EQ(flatMultiSample->author()->str(), "Bob");
    EXPECT_EQ(flatMultiSample->num_valid_start_offsets(), 0);
    ASSERT_EQ(flatMultiSample->uuid()->size(), 16u);
    // The uuid goes into the file as its 16 raw bytes in the order juce::Uuid holds them, with no
    // swapping of its parts.
    EXPECT_EQ(std::memcmp(flatMultiSample->uuid()->data(), multiSample.uuid.getRawData(), 16), 0);
    ASSERT_EQ(flatMultiSample->categories()->size(), 2u);
    // "User" comes first for each multisample and the model's category follows it.
    EXPECT_EQ(flatMultiSample->categories()->Get(0)->str(), "User");
    EXPECT_EQ(flatMultiSample->categories()->Get(1)->str(), "Pad");

    ASSERT_EQ(flatMultiSample->key_zones()->size(), 1u);
    const Flat::KeyZone* flatZone = flatMultiSample->key_zones()->Get(0);
    EXPECT_EQ(flatZone->sample_reference()->sample_index(), 0);
    EXPECT_EQ(flatZone->sample_reference()->channel_select(), Flat::ChannelSelect_Right);
    EXPECT_EQ(flatZone->bottom_key(), 10);
    EXPECT_EQ(flatZone->top_key(), 20);
    EXPECT_EQ(flatZone->original_key(), 15);
    EXPECT_TRUE(flatZone->fixed_pitch());
    // The model counts tenths of a cent and tenths of a percent, the file whole units as floats:
    // -123 becomes -12.3 cents, and the levels -50 and 25 become -5.0 and 2.5 percent.
    EXPECT_FLOAT_EQ(flatZone->tune_cents(), -12.3f);
    EXPECT_EQ(Floats(flatZone->level_offsets_signed_percent()), (std::vector<float>{-5.0f, 2.5f}));
    EXPECT_EQ(flatZone->relative_parameters(), nullptr);

    ASSERT_EQ(flat->samples()->size(), 1u);
    const Flat::Sample* flatSample = flat->samples()->Get(0);
    EXPECT_EQ(flatSample->data_type(), Flat::SampleData_SampleDataSource);
    // Stored offsets count from the zone's first frame, because the frames before it are not
    // written. The start 100 becomes 0 and the loop start 150 becomes 50. The end changes from
    // inclusive to exclusive as well: 199 - 100 + 1 = 100.
    EXPECT_EQ(flatSample->normal_start_offset_sample_frames(), 0u);
    EXPECT_EQ(flatSample->loop_start_offset_sample_frames(), 50u);
    EXPECT_EQ(flatSample->end_offset_sample_frames(), 100u);
    EXPECT_FLOAT_EQ(flatSample->loop_tune_cents(), 2.5f);
    EXPECT_FALSE(flatSample->one_shot());
    EXPECT_TRUE(flatSample->boost_12db());
    EXPECT_FALSE(flatSample->always_reverse());
    EXPECT_FALSE(flatSample->play_from_ram());
    EXPECT_EQ(flatSample->additional_start_offset_sample_frames(), nullptr);
    EXPECT_EQ(flatSample->mu_law_decompressor_state(), nullptr);

    const Flat::SampleDataSource* source = flatSample->data_as_SampleDataSource();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->pcm_file_index(), 0);
    EXPECT_EQ(source->file_offset_bytes(), 0u);
    // This is the length of the whole audio file, 300 frames, although 100 of them are stored. It
    // must not be taken for the amount of data in the PCM file.
    EXPECT_EQ(source->num_sample_frames(), 300u);
    EXPECT_EQ(source->sample_rate_hz(), 44100u);
    EXPECT_EQ(source->sample_size_bytes(), 2);
    EXPECT_EQ(source->num_channels(), 2);
    EXPECT_EQ(source->compression(), Flat::Compression_Uncompressed);
    // The base pitch is the distance from 48 kHz in semitones: 12 * log2(44100 / 48000) is about
    // -1.467. Audio at 48 kHz gets 0.
    EXPECT_NEAR(source->base_pitch(), 12.0 * std::log2(44100.0 / 48000.0), 1e-4);
    EXPECT_EQ(source->reserved_byte(), 0);
    // These two lists are present but empty, while the optional fields above are absent. Both
    // count as part of the format, since the recorded hashes further down cover the flat bank byte
    // for byte.
    ASSERT_NE(source->compression_coefficients(), nullptr);
    EXPECT_EQ(source->compression_coefficients()->size(), 0u);
    ASSERT_NE(source->second_start_caches(), nullptr);
    EXPECT_EQ(source->second_start_caches()->size(), 0u);
    ASSERT_EQ(source->start_caches()->size(), 1u);
    EXPECT_EQ(source->start_caches()->Get(0)->preload_offset_bytes(), 0);
    EXPECT_EQ(source->start_caches()->Get(0)->start_byte(), 0);
    // The range covers the zone's own 100 frames of 4 bytes. The 32 bytes that the precache file
    // holds beyond them are not announced here.
    EXPECT_EQ(source->start_caches()->Get(0)->end_byte(), 400);

    // The audio was in memory before and stays there.
    EXPECT_NE(sample.source->data, nullptr);
}

// One zone per case, all over the same audio file. It checks which level lists are stored, how
// loop starts outside the zone are limited, and that the zones' data follow one another in the PCM
// file without gaps.
TEST_F(TransferBankThreadTest, LevelsLoopStartsAndCategoriesFollowTheModel)
{
    struct Case
    {
        // Levels go in as tenths of a percent and are expected back in percent. The offsets start,
        // loopStart and end are frames of the audio file; storedLoopStart counts from the zone's
        // start.
        const char* name;
        int left, right;
        std::vector<float> levels;
        int start, loopStart, end;
        unsigned storedLoopStart;
    };
    // Two levels of zero give an empty list, and a level on the right alone still needs a leading
    // 0 for the left, because the position in the list names the channel. A loop start of 150 is
    // cut to the last frame, 99, and a loop start of 10 in a zone that begins at 40 is raised to
    // the start and stored as 0.
    const Case cases[] = {
        {"no levels", 0, 0, {}, 0, 0, 99, 0},
        {"left only", 30, 0, {3.0f}, 10, 20, 99, 10},
        {"right only", 0, 25, {0.0f, 2.5f}, 0, 50, 99, 50},
        {"loop start past the end", -7, -1, {-0.7f, -0.1f}, 0, 150, 99, 99},
        {"loop start before the start", 0, 0, {}, 40, 10, 99, 0},
    };
    const juce::File audio = WriteWav("mono.wav", 1, 200);
    MultiSample& multiSample = AddMultiSample("Keys");
    for(const Case& c : cases)
    {
        KeyZone& zone = AddZone(multiSample, audio, c.start, c.end);
        zone.leftLevelSignedTenthsOfPercent = c.left;
        zone.rightLevelSignedTenthsOfPercent = c.right;
        zone.sample->loopStartOffsetSampleFrames = c.loopStart;
    }
    ASSERT_TRUE(thread.CreateBankFiles());
    const Flat::Bank* flat = FlatBank();
    ASSERT_NE(flat, nullptr);
    // An empty category stores "User" alone.
    ASSERT_EQ(flat->multi_samples()->Get(0)->categories()->size(), 1u);

    // Runs along with the expected position in the PCM file. The zones hold 100, 90, 100, 100 and
    // 60 mono frames of 2 bytes, so their data begin at 0, 200, 380, 580 and 780.
    uint32_t offset = 0;
    for(size_t i = 0; i < std::size(cases); ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const Flat::KeyZone* zone = flat->multi_samples()->Get(0)->key_zones()->Get(i);
        // Each zone gets a sample entry of its own, even though the five share one audio file:
        // sample index and zone index run together.
        EXPECT_EQ(zone->sample_reference()->sample_index(), i);
        EXPECT_EQ(Floats(zone->level_offsets_signed_percent()), c.levels); // stored even when empty
        const Flat::Sample* sample = flat->samples()->Get(i);
        EXPECT_EQ(sample->loop_start_offset_sample_frames(), c.storedLoopStart);
        EXPECT_EQ(sample->data_as_SampleDataSource()->file_offset_bytes(), offset);
        offset += (c.end - c.start + 1) * 2;
    }
}

TEST_F(TransferBankThreadTest, StartBlockEndingNearTheAudioEndIsPaddedWithZeros)
{
    MultiSample& multiSample = AddMultiSample("Short");
    // After frame 95 only 4 mono frames are left, 8 bytes, where the start block takes 32 more.
    // The compile must fill the rest itself and must not read past the audio.
    KeyZone& zone = AddZone(multiSample, WriteWav("short.wav", 1, 100), 0, 95);
    ASSERT_TRUE(thread.CreateBankFiles());
    // Frames 0-95, then 4 frames of audio and 24 bytes past its end.
    const std::string expected = AudioBytes(*zone.sample, 0, 99) + std::string(24, '\0');
    EXPECT_EQ(PcmData(thread.GetParts()[0].second), expected);
    const auto* cache = FlatBank()->samples()->Get(0)->data_as_SampleDataSource()->start_caches()->Get(0);
    EXPECT_EQ(cache->start_byte(), 0);
    // 96 frames of 2 bytes are 192: neither the extra audio nor the zeros count towards the cached
    // range.
    EXPECT_EQ(cache->end_byte(), 192);
}

TEST_F(TransferBankThreadTest, AudioNotInMemoryIsLoadedForItsSampleAndReleasedAfterwards)
{
    const juce::File audio = WriteWav("late.wav", 2, 200);
    MultiSample& multiSample = AddMultiSample("Late");
    KeyZone& zone = AddZone(multiSample, audio, 0, 199, false);
    // The precondition of the test: if the zone had kept its audio, the compile would have nothing
    // to load.
    ASSERT_EQ(zone.sample->source->data, nullptr);
    ASSERT_TRUE(thread.CreateBankFiles());
    // The compile puts the source back as it found it. A large bank is thus not held in memory as
    // a whole after its compile; audio that was loaded before stays, as the first test checks.
    EXPECT_EQ(zone.sample->source->data, nullptr);

    // The written data is the reference conversion of the file, bit for bit.
    const std::vector<int16_t> expected = Testing::ReferenceData(audio);
    // 200 stereo frames are 400 values of 16 bits.
    ASSERT_EQ(expected.size(), 400u);
    EXPECT_EQ(PcmData(thread.GetParts()[1].second),
              std::string(reinterpret_cast<const char*>(expected.data()), expected.size() * sizeof(int16_t)));
}

// Three ways in which a zone that was fine when it was made can fail at compile time: the file is
// no audio any more, the file is shorter than its header says, or the model's end lies past the
// audio in memory. Each one makes the compile return false with one dialog.
TEST_F(TransferBankThreadTest, UnreadableAudioOrOffsetsOutsideTheAudioFailWithAMessage)
{
    const juce::File audio = WriteWav("gone.wav", 1, 100);
    AddZone(AddMultiSample("Gone"), audio, 0, 99, false);
    // The zone keeps the length and format it read before, so the failure appears when the compile
    // opens the file again, not earlier.
    audio.replaceWithText("not audio any more");
    EXPECT_FALSE(thread.CreateBankFiles());
    EXPECT_EQ(ShownTitles(), juce::StringArray({"File Error"}));
    EXPECT_TRUE(dialogs.shown.back().message.contains(audio.getFullPathName()));

    // Cut short after its zone was made: the header claims more audio than the file still holds.
    dialogs.shown.clear();
    bank.clear();
    // 40,000 stereo frames are 160,000 bytes of audio. Cutting the file to 80,000 bytes leaves the
    // header whole and about half the data, so opening still works and reading is what fails.
    const juce::File cut = WriteWav("cut.wav", 2, 40000);
    AddZone(AddMultiSample("Cut"), cut, 0, 39999, false);
    std::error_code error;
    std::filesystem::resize_file(cut.getFullPathName().toStdString(), 80000, error);
    ASSERT_FALSE(error);
    EXPECT_FALSE(thread.CreateBankFiles());
    EXPECT_EQ(ShownTitles(), juce::StringArray({"File Error"}));
    EXPECT_EQ(dialogs.shown.back().message, "Unable to read the audio file:\n'" + cut.getFullPathName() + "'");

    // Audio in memory, but the end lies past it.
    dialogs.shown.clear();
    bank.clear();
    KeyZone& zone = AddZone(AddMultiSample("Past"), WriteWav("short.wav", 1, 100), 0, 99);
    // Frame 99 is the last one, so an end of 150 would make the compile copy memory beyond the
    // audio unless it checks the range first.
    zone.sample->endOffsetSampleFrames = 150;
    EXPECT_FALSE(thread.CreateBankFiles());
    EXPECT_EQ(ShownTitles(), juce::StringArray({"File Error"}));
}

TEST_F(TransferBankThreadTest, FolderThatCannotTakeTheFilesFailsWithTheFilePath)
{
    AddZone(AddMultiSample("One"), WriteWav("mono.wav", 1, 100), 0, 99);
    // A path below a regular file cannot be created, whoever runs the test. Taking away a folder's
    // write permission would not stop a test that runs as root.
    const juce::File blocker = folder.GetFile("blocker");
    blocker.replaceWithText("a file, not a folder");
    thread.SetTemporaryFolder(blocker.getChildFile("temp_1"));
    EXPECT_FALSE(thread.CreateBankFiles());
    EXPECT_EQ(ShownTitles(), juce::StringArray({"File Error"}));
    EXPECT_EQ(dialogs.shown.back().message,
              "Error writing bank file:\n'" + blocker.getChildFile("temp_1/" + precacheName).getFullPathName() + "'");
    // A failed compile leaves no list of parts behind, so a later step has no half-made bank to
    // send or export. The message names the precache file, the first one to be written.
    EXPECT_TRUE(thread.GetParts().isEmpty());
}

TEST_F(TransferBankThreadTest, AWriteThatFailsPartWayThroughIsToldAndLeavesNoPcmDataFile)
{
    // 2,000,000 bytes of PCM data from audio decoded during the compile, while no file may grow past 1 MiB: the
    // writes fail part way, as on a full disk.
    AddZone(AddMultiSample("Long"), WriteWav("long.wav", 2, 500000), 0, 499999, false);
    const juce::File work = thread.GetTemporaryFolder();
    // The limit holds for the whole process, so it is saved here and put back straight after the
    // compile.
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    // Only the soft limit is lowered. A process without privileges may raise it again up to the
    // hard limit, which stays as it was.
    rlimit limited = previous;
    limited.rlim_cur = 1 << 20;
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN); // a failed write, not the end of the process
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The result is kept and checked after the limit is back, so that the test's own output is not
    // subject to it.
    const bool compiled = thread.CreateBankFiles();
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    // The start block is capped well below 1 MiB, so the precache file can be written whole; it is
    // the PCM data file that runs into the limit and has to be named in the message.
    EXPECT_FALSE(compiled);
    EXPECT_EQ(ShownTitles(), juce::StringArray({"File Error"}));
    EXPECT_EQ(dialogs.shown.back().message,
              "Error writing bank file:\n'" + work.getChildFile(pcmFile0Name).getFullPathName() + "'");
    // Neither the file nor a part of it under another name is left.
    juce::StringArray names;
    for(const auto& entry : juce::RangedDirectoryIterator(work, false, "*", juce::File::findFilesAndDirectories))
        names.add(entry.getFile().getFileName());
    EXPECT_EQ(names, juce::StringArray({precacheName}));
}

// The limit applies to the data of one PCM file and a sample is not split across two. With 400
// bytes a zone and a limit of 1000, the first two zones fill 800 bytes; the third would reach 1200
// and opens file 1 at offset 0.
TEST_F(TransferBankThreadTest, NextSampleThatWouldPassTheSizeLimitStartsANewPcmFile)
{
    thread.maxPcmFileDataBytes = 1000;
    const juce::File audio = WriteWav("stereo.wav", 2, 100); // 400 bytes a zone
    MultiSample& first = AddMultiSample("First");
    AddZone(first, audio, 0, 99);
    AddZone(first, audio, 0, 99);
    // The third zone belongs to another multisample, yet the data would have gone on in file 0 had
    // there been room: the first two samples share a file because of their sizes.
    AddZone(AddMultiSample("Second"), audio, 0, 99);
    ASSERT_TRUE(thread.CreateBankFiles());

    const auto& parts = thread.GetParts();
    ASSERT_EQ(parts.size(), 4);
    EXPECT_EQ(parts[0].first, Thread::PrecacheFile);
    EXPECT_EQ(parts[1].second.getFileName(), pcmFile0Name);
    EXPECT_EQ(parts[2].second.getFileName(), pcmFile1Name);
    EXPECT_EQ(parts[3].first, Thread::FlatBankFile);
    EXPECT_EQ(PcmData(parts[1].second).size(), 800u);
    EXPECT_EQ(PcmData(parts[2].second).size(), 400u);

    const Flat::Bank* flat = FlatBank();
    ASSERT_NE(flat, nullptr);
    const std::pair<int, unsigned> expected[] = {{0, 0}, {0, 400}, {1, 0}}; // file index, offset
    for(int i = 0; i < 3; ++i)
    {
        const auto* source = flat->samples()->Get(i)->data_as_SampleDataSource();
        EXPECT_EQ(source->pcm_file_index(), expected[i].first) << i;
        EXPECT_EQ(source->file_offset_bytes(), expected[i].second) << i;
        // Start blocks follow one another in the precache file.
        EXPECT_EQ(source->start_caches()->Get(0)->preload_offset_bytes(), i * (400 + 32)) << i;
    }
    // start_byte is a position in the PCM file, here the second zone's offset of 400, while
    // preload_offset_bytes is a position in the precache data, 432 for the same zone. The first
    // begins again at 0 with a new PCM file, the second keeps counting.
    EXPECT_EQ(flat->samples()->Get(1)->data_as_SampleDataSource()->start_caches()->Get(0)->start_byte(), 400);
}

// Covers two limits: a sample that does not fit into a PCM file at all, and more PCM files than
// the index can name. In both cases the compile has to stop with a message, as an index or offset
// that wrapped around would point the instrument at other audio.
TEST_F(TransferBankThreadTest, BanksBeyondWhatTheFormatAddressesFailInsteadOfWritingACorruptBank)
{
    const juce::File audio = WriteWav("mono.wav", 1, 100); // 200 bytes a zone

    // A sample longer than a whole PCM file.
    thread.maxPcmFileDataBytes = 199;
    AddZone(AddMultiSample("Long"), audio, 0, 99);
    EXPECT_FALSE(thread.CreateBankFiles());
    EXPECT_EQ(ShownTitles(), juce::StringArray({"Bank Too Large"}));

    // One sample per PCM file: the 129th file has no index.
    dialogs.shown.clear();
    bank.clear();
    // 200 is exactly the size of one zone, so the limit is inclusive and each zone fills a file of
    // its own.
    thread.maxPcmFileDataBytes = 200;
    for(int multiSampleIndex = 0; multiSampleIndex < 2; ++multiSampleIndex)
    {
        MultiSample& multiSample = AddMultiSample("Many");
        for(int zone = 0; zone < 64; ++zone)
            AddZone(multiSample, audio, 0, 99);
    }
    ASSERT_TRUE(thread.CreateBankFiles());
    // The precache file, PCM files 0 to 127 and the flat bank: 130 parts. This is the largest
    // number of PCM files that still compiles.
    EXPECT_EQ(thread.GetParts().size(), 1 + 128 + 1);
    AddZone(*bank.getLast(), audio, 0, 99);
    EXPECT_FALSE(thread.CreateBankFiles());
    EXPECT_EQ(ShownTitles(), juce::StringArray({"Bank Too Large"}));
}

TEST_F(TransferBankThreadTest, MoreSamplesThanAZoneCanReferenceFailBeforeAnyAudioIsRead)
{
    // One zone listed over and over stands in for 65,537 zones: the count is checked before any zone is read.
    MultiSample& multiSample = AddMultiSample("Many");
    // The zone has no audio file. Had the count not been checked first, the compile would fail
    // with "File Error" instead, which is how the two titles tell the order of the checks.
    KeyZone::Ptr zone = multiSample.CreateKeyZone();
    // The condition is <=, so the loop adds one entry more than maxSamples.
    for(int index = 0; index <= Thread::maxSamples; ++index)
        multiSample.keyZones.add(zone);
    EXPECT_FALSE(thread.CreateBankFiles());
    EXPECT_EQ(ShownTitles(), juce::StringArray({"Bank Too Large"}));

    // 65,536 zones are within the format: the compile goes on to the first zone's audio (there is none).
    dialogs.shown.clear();
    multiSample.keyZones.remove(0);
    EXPECT_FALSE(thread.CreateBankFiles());
    EXPECT_EQ(ShownTitles(), juce::StringArray({"File Error"}));
}

namespace
{
// The compiled-bank file as a reader sees it: the tag, the FileInfo and the sized items in order.
struct CompiledBank
{
    // Stays false until the reader has reached the end of the file exactly at the end of an item.
    // Tests check it before they use the items, which may hold the ones read before a failure.
    bool valid = false;
    // Kept apart from the parsed message, because tests check the length itself: the place of the
    // first item follows from it.
    uint32_t fileInfoLength = 0;
    VelkProtocolMessage::FileInfo fileInfo;
    std::vector<std::string> items;
};

// Walks the layout from the front: four bytes of tag, a little-endian length, the FileInfo of that
// length, then items that each carry their own little-endian size. An empty, short or wrongly
// tagged file comes back with valid false.
CompiledBank ReadCompiledBank(const juce::File& file)
{
    CompiledBank result;
    const std::string bytes = ReadAll(file);
    if(bytes.size() < 8 || bytes.compare(0, 4, "Velk") != 0)
        return result;
    result.fileInfoLength = Le32(bytes, 4);
    // The items begin right after the FileInfo. With a FileInfo of 55 bytes the first item's size
    // is at byte 8 + 55 = 63.
    size_t at = 8 + result.fileInfoLength;
    if(at > bytes.size() || !result.fileInfo.ParseFromArray(bytes.data() + 8, int(result.fileInfoLength)))
        return result;
    // Too few bytes for a size, or for the item it announces, ends the reading with valid still
    // false. Stray bytes after the last item are noticed in the same way.
    while(at < bytes.size())
    {
        if(at + 4 > bytes.size())
            return result;
        const uint32_t size = Le32(bytes, at);
        if(at + 4 + size > bytes.size())
            return result;
        result.items.push_back(bytes.substr(at + 4, size));
        at += 4 + size;
    }
    result.valid = true;
    return result;
}
} // namespace

TEST_F(TransferBankThreadTest, ExportHoldsTheHeaderThenEveryFileByteForByteThenTheObjectInfo)
{
    // The zones hold 400 and 360 bytes. Together they pass the limit of 500, so the export has two
    // PCM files to write and their order can be checked.
    thread.maxPcmFileDataBytes = 500;
    const juce::File audio = WriteWav("stereo.wav", 2, 100);
    MultiSample& multiSample = AddMultiSample("Two Files");
    AddZone(multiSample, audio, 0, 99);
    AddZone(multiSample, audio, 10, 99);
    ASSERT_TRUE(thread.CreateBankFiles());
    ASSERT_EQ(thread.GetParts().size(), 4);

    // Neither "exports" nor "new" exists yet: the export has to make the folders itself.
    const juce::File target = folder.GetFile("exports/new/My.velkcompiledbank");
    thread.SetExportFilePath(target.getFullPathName());
    ASSERT_TRUE(thread.CombineIntoSingleBankFile());
    EXPECT_TRUE(ShownTitles().isEmpty());
    // The finished file is the single entry of the folder, so nothing the export may have written
    // under another name is left next to it.
    EXPECT_EQ(target.getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);

    const CompiledBank compiled = ReadCompiledBank(target);
    ASSERT_TRUE(compiled.valid);
    EXPECT_EQ(compiled.fileInfo.velk_file_version(), 1);
    ASSERT_EQ(compiled.fileInfo.payload_info_size(), 4);
    // The number of items per entry is what lets a reader assign the sized items that follow: one,
    // one, two and one make the five items below. The "PCM" entry is the one whose count varies
    // with the bank.
    const std::pair<const char*, int> entries[] = {{"Metadata", 1}, {"Precache", 1}, {"PCM", 2}, {"ObjectInfo", 1}};
    for(int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(compiled.fileInfo.payload_info(i).type(), entries[i].first);
        EXPECT_EQ(compiled.fileInfo.payload_info(i).version(), 0);
        EXPECT_EQ(compiled.fileInfo.payload_info(i).num_items(), entries[i].second);
    }

    const juce::File work = thread.GetTemporaryFolder();
    ASSERT_EQ(compiled.items.size(), 5u);
    // In the export the flat bank comes first and the precache file second, unlike in GetParts(),
    // where the flat bank is last.
    EXPECT_EQ(compiled.items[0], ReadAll(work.getChildFile(flatBankName)));
    EXPECT_EQ(compiled.items[1], ReadAll(work.getChildFile(precacheName)));
    EXPECT_EQ(compiled.items[2], ReadAll(work.getChildFile(pcmFile0Name)));
    EXPECT_EQ(compiled.items[3], ReadAll(work.getChildFile(pcmFile1Name)));
    VelkProtocolMessage::ObjectInfo info;
    ASSERT_TRUE(info.ParseFromString(compiled.items[4]));
    EXPECT_EQ(info.name(), "My Bank");
    EXPECT_EQ(info.author(), "Ann Author");
    EXPECT_EQ(info.note(), "Some notes");
    // With the three known fields cleared, a size of zero shows that nothing else was set.
    // Comparing the fields one by one would miss an additional one.
    info.clear_name();
    info.clear_author();
    info.clear_note();
    EXPECT_EQ(info.ByteSizeLong(), 0u); // no other field

    EXPECT_DOUBLE_EQ(thread.GetProgress(), 1.0);
}

// The FileInfo has no fixed length, since a count of zero takes no bytes in it. A reader that
// assumed a fixed start of the items would work for some banks and fail for others.
TEST_F(TransferBankThreadTest, FileInfoLengthPlacesTheFirstItemWithOneOrNoPcmFile)
{
    // One PCM file: the flat bank's size sits at byte 63.
    AddZone(AddMultiSample("One"), WriteWav("mono.wav", 1, 100), 0, 99);
    ASSERT_TRUE(thread.CreateBankFiles());
    const juce::File target = folder.GetFile("one.velkcompiledbank");
    thread.SetExportFilePath(target.getFullPathName());
    ASSERT_TRUE(thread.CombineIntoSingleBankFile());
    CompiledBank compiled = ReadCompiledBank(target);
    ASSERT_TRUE(compiled.valid);
    EXPECT_EQ(compiled.fileInfoLength, 55u);
    EXPECT_EQ(Le32(ReadAll(target), 63), compiled.items[0].size());

    // A bank without key zones has no PCM file and no item count in the "PCM" entry.
    bank.clear();
    // A multisample without zones still compiles, into a precache file and a flat bank.
    AddMultiSample("Empty");
    ASSERT_TRUE(thread.CreateBankFiles());
    EXPECT_EQ(thread.GetParts().size(), 2);
    ASSERT_TRUE(thread.CombineIntoSingleBankFile());
    compiled = ReadCompiledBank(target);
    ASSERT_TRUE(compiled.valid);
    // The absent count saves two bytes, its tag and its value: 55 - 2 = 53.
    EXPECT_EQ(compiled.fileInfoLength, 53u);
    // The flat bank, the precache file and the ObjectInfo.
    EXPECT_EQ(compiled.items.size(), 3u);
    EXPECT_EQ(PcmData(thread.GetParts()[0].second), "");
}

// An export must not damage an earlier one at the same path. The old text has to survive a failure
// that occurs while the new file is being put together, and the folder must hold that file and
// nothing else.
TEST_F(TransferBankThreadTest, FailedExportKeepsTheOldFileAndLeavesNoPartialFile)
{
    AddZone(AddMultiSample("One"), WriteWav("mono.wav", 1, 100), 0, 99);
    ASSERT_TRUE(thread.CreateBankFiles());
    const juce::File target = folder.GetFile("exports/old.velkcompiledbank");
    target.getParentDirectory().createDirectory();
    target.replaceWithText("the old export");
    thread.SetExportFilePath(target.getFullPathName());

    // A part that cannot be read completely.
    thread.GetParts()[1].second.deleteFile();
    EXPECT_FALSE(thread.CombineIntoSingleBankFile());
    EXPECT_EQ(ShownTitles(), juce::StringArray({"Export Error"}));
    EXPECT_EQ(dialogs.shown.back().message, "Failed to create bank file:\n'" + target.getFullPathName() + "'");
    EXPECT_EQ(target.loadFileAsString(), "the old export");
    EXPECT_EQ(target.getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);

    // A folder that cannot be made (its parent is a file).
    dialogs.shown.clear();
    // The target is a regular file, so it cannot serve as the folder of the new path.
    thread.SetExportFilePath(target.getChildFile("inside.velkcompiledbank").getFullPathName());
    EXPECT_FALSE(thread.CombineIntoSingleBankFile());
    EXPECT_EQ(ShownTitles(), juce::StringArray({"Export Error"}));
}

// Runs the export as the thread does it, from compile to clean-up, where the tests above call the
// steps one at a time.
TEST_F(TransferBankThreadTest, RunExportsAndRemovesItsTemporaryFolder)
{
    AddZone(AddMultiSample("One"), WriteWav("mono.wav", 1, 1000), 0, 999);
    const juce::File target = folder.GetFile("run.velkcompiledbank");
    thread.SetExportFilePath(target.getFullPathName());
    thread.SetMode(BankEditorComponent::TransferMode::Export);
    thread.SetTotalBytes(100); // far below what is written: the fraction stops at 1
    // Taken before the start, since the run removes this folder and the test has to know which one
    // to look for.
    const juce::File work = thread.GetTemporaryFolder();
    thread.startThread();
    // Returns false when ten seconds pass first. The checks below read the thread's state and are
    // meaningful once it has ended.
    ASSERT_TRUE(thread.waitForThreadToExit(10000));
    EXPECT_TRUE(thread.GetLastResult());
    EXPECT_DOUBLE_EQ(thread.GetProgress(), 1.0);
    EXPECT_FALSE(work.exists());
    EXPECT_TRUE(ShownTitles().isEmpty());
    const CompiledBank compiled = ReadCompiledBank(target);
    ASSERT_TRUE(compiled.valid);
    // The flat bank, the precache file, one PCM data file and the ObjectInfo.
    EXPECT_EQ(compiled.items.size(), 4u);
}

TEST_F(TransferBankThreadTest, CancelledRunStopsSilentlyAndRemovesItsTemporaryFolder)
{
    AddZone(AddMultiSample("One"), WriteWav("mono.wav", 1, 1000), 0, 999);
    const juce::File target = folder.GetFile("cancelled.velkcompiledbank");
    thread.SetExportFilePath(target.getFullPathName());
    const juce::File work = thread.GetTemporaryFolder();
    // Cancelled before the start, so the run finds the flag set at its first check. It reports
    // failure through GetLastResult, but a cancel by the user is no error and shows no dialog.
    thread.Cancel();
    thread.startThread();
    ASSERT_TRUE(thread.waitForThreadToExit(10000));
    EXPECT_FALSE(thread.GetLastResult());
    EXPECT_FALSE(work.exists());
    EXPECT_FALSE(target.exists());
    EXPECT_TRUE(ShownTitles().isEmpty());

    // Cancelled between the items of an export: no file, no message.
    juce::File again;
    // The first run removed its folder, so the second half needs a new one.
    ASSERT_TRUE(Thread::CreateTemporaryFolder(folder.GetFile("temporary"), again));
    thread.SetTemporaryFolder(again);
    // The flag outlasts a run. If it stayed set, the compile below would stop before there is
    // anything to export.
    thread.ClearCancel();
    ASSERT_TRUE(thread.CreateBankFiles());
    thread.Cancel();
    EXPECT_FALSE(thread.CombineIntoSingleBankFile());
    EXPECT_FALSE(target.exists());
    EXPECT_TRUE(ShownTitles().isEmpty());
}

// The thread was made without an application context, so the send finds no client to work with.
// The run has to end with one dialog and a false result, and it removes the work folder as after
// an export.
TEST_F(TransferBankThreadTest, SendModeFailsWithAMessageUntilTheTransferExists)
{
    AddZone(AddMultiSample("One"), WriteWav("mono.wav", 1, 100), 0, 99);
    thread.SetMode(BankEditorComponent::TransferMode::Send);
    const juce::File work = thread.GetTemporaryFolder();
    thread.startThread();
    ASSERT_TRUE(thread.waitForThreadToExit(10000));
    EXPECT_FALSE(thread.GetLastResult());
    EXPECT_FALSE(work.exists());
    EXPECT_EQ(ShownTitles().size(), 1);
}

TEST_F(TransferBankThreadTest, ProgressFractionNeverPassesOne)
{
    // Pairs of total and done bytes. A total of 0 or -1 must not lead to a division by zero or a
    // negative fraction, and 250 of 100 has to stop at 1.
    const std::pair<int64_t, int64_t> cases[] = {{0, 0}, {0, 10}, {100, 50}, {100, 100}, {100, 250}, {-1, 5}};
    for(const auto& [total, done] : cases)
    {
        thread.SetTotalBytes(total);
        thread.AddProgressBytes(done);
        EXPECT_GE(thread.GetProgress(), 0.0) << total << " " << done;
        EXPECT_LE(thread.GetProgress(), 1.0) << total << " " << done;
    }
    // Expecting 0.5 here also shows that SetTotalBytes starts the done bytes again from zero: the
    // rounds before have added far more than 50.
    thread.SetTotalBytes(100);
    thread.AddProgressBytes(50);
    EXPECT_DOUBLE_EQ(thread.GetProgress(), 0.5);
}

// The estimate is made from the model alone, before anything is written. An empty bank counts 128
// bytes, and each multisample and each zone adds 128 on top of its data and start block.
TEST_F(TransferBankThreadTest, EstimateCountsDataStartBlocksAndEntries)
{
    EXPECT_EQ(Thread::EstimateBankBytes(bank), 128);
    // Stereo 16-bit frames 0-99: 400 + (396 + 32) + 128 + 128 + 128.
    AddZone(AddMultiSample("One"), WriteWav("stereo.wav", 2, 100), 0, 99);
    EXPECT_EQ(Thread::EstimateBankBytes(bank), 1212);
    // A long sample counts a start block of 8192 frames.
    AddZone(AddMultiSample("Long"), WriteWav("long.wav", 1, 10000), 0, 9999);
    // Adds 20,000 bytes of data, a start block of 16,384 + 32 and two entries of 128. The bank's
    // own 128 is already part of the 1212 and is not counted again.
    EXPECT_EQ(Thread::EstimateBankBytes(bank), 1212 + 20000 + 8192 * 2 + 32 + 128 + 128);
}

TEST_F(TransferBankThreadTest, TemporaryFoldersAreAlwaysNew)
{
    const juce::File parent = folder.GetFile("parent/of/temporary");
    juce::File first, second;
    ASSERT_TRUE(Thread::CreateTemporaryFolder(parent, first));
    ASSERT_TRUE(Thread::CreateTemporaryFolder(parent, second));
    EXPECT_NE(first, second);
    EXPECT_TRUE(first.getFileName().startsWith("temp_"));
    // The part after "temp_" has to stay lower-case hexadecimal. The clean-up of stale folders
    // recognizes them by that pattern, so another alphabet would leave interrupted runs on the
    // disk for good.
    EXPECT_TRUE(first.getFileName().substring(5).containsOnly("0123456789abcdef"));
    EXPECT_TRUE(first.isDirectory());
    EXPECT_EQ(first.getParentDirectory(), parent);
    // The free space can be asked for a path that does not exist yet, as happens before the
    // folders are made.
    EXPECT_GT(Thread::GetFreeBytes(first.getChildFile("not/made/yet")), 0);

    // A parent that cannot be made: the failure names the folder it would have made.
    const juce::File blocker = folder.GetFile("blocker");
    blocker.replaceWithText("a file");
    juce::File failed;
    // The second argument is filled in on failure too, so that a message can name the folder.
    EXPECT_FALSE(Thread::CreateTemporaryFolder(blocker.getChildFile("sub"), failed));
    EXPECT_EQ(failed.getParentDirectory(), blocker.getChildFile("sub"));
    EXPECT_TRUE(failed.getFileName().startsWith("temp_"));
}

// The engine's reader over a bank the compiler wrote: every view answers what was compiled, the PCM file paths name
// the files on disk, and the preloaded start caches hold the precache file's bytes.
TEST_F(TransferBankThreadTest, TheFlatBankReaderReadsWhatTheCompilerWrote)
{
    MultiSample& strings = AddMultiSample("Strings", "Pad");
    KeyZone& stringZone = AddZone(strings, WriteWav("strings.wav", 2, 300, 44100.0), 100, 199);
    stringZone.bottomKey = 10;
    stringZone.topKey = 20;
    stringZone.originalKey = 15;
    stringZone.tuneTenthsOfCents = -123;
    stringZone.channelSelect = 2;
    stringZone.leftLevelSignedTenthsOfPercent = -50;
    stringZone.rightLevelSignedTenthsOfPercent = 25;
    stringZone.sample->loopStartOffsetSampleFrames = 150;
    stringZone.sample->loopTuneTenthsOfCents = 25;
    MultiSample& keys = AddMultiSample("Keys");
    KeyZone& keyZone = AddZone(keys, WriteWav("keys.wav", 1, 500), 10, 409);
    keyZone.bottomKey = 30;
    keyZone.topKey = 90;
    keyZone.originalKey = 60;
    ASSERT_TRUE(thread.CreateBankFiles());

    // Answers the engine's question whether sample banks are preloaded. The other members keep the
    // base class's behaviour.
    struct Product : ProductBase
    {
        bool ShouldPreloadSampleBanks() const override { return true; }
    } product;
    // The product and the hook are global state that other tests share. Both are set before the
    // reader is made and put back at the end.
    ProductBase* const previousProduct = ProductBase::sInstance;
    ProductBase::sInstance = &product;
    SampleBankBase::sCollectionPreloadFlagHook = [](const VelkUuid&) { return true; };

    const juce::File work = thread.GetTemporaryFolder();
    const std::string bytes = ReadAll(work.getChildFile(flatBankName));
    // The reader gets a malloc'ed copy of the file's bytes; the test does not free it itself. The
    // bytes are verified before the reader looks into them.
    void* buffer = std::malloc(bytes.size());
    std::memcpy(buffer, bytes.data(), bytes.size());
    ASSERT_NE(FlatSampleBankVerifier::GetVerifiedBank(buffer, bytes.size()), nullptr);
    Context context;
    {
        // The reader lives in a block of its own, so it is destroyed before the hook and the
        // product are put back and before the context it was given goes away.
        SampleBankFlat reader(&context, buffer, work.getFullPathName().toStdString(), false);
        EXPECT_EQ(reader.GetBankName(), "My Bank");
        EXPECT_EQ(reader.GetBankUuid().GetVendor(), 2);
        EXPECT_EQ(Poco::UUID(reader.GetBankUuid()).toString(), flatBankName.toStdString());
        EXPECT_EQ(reader.GetPcmFilePath(0), work.getChildFile(pcmFile0Name).getFullPathName().toStdString());
        // Index -2 stands for the precache file; indexes from 0 on are PCM data files.
        EXPECT_EQ(reader.GetPcmFilePath(-2), work.getChildFile(precacheName).getFullPathName().toStdString());
        EXPECT_TRUE(juce::File(reader.GetPcmFilePath(0)).existsAsFile());
        EXPECT_TRUE(juce::File(reader.GetPcmFilePath(-2)).existsAsFile());
        EXPECT_FALSE(reader.UsesVelkUuidsForMultiSamples()); // the editor gives multisamples random ids

        ASSERT_EQ(reader.GetNumMultiSamples(), 2);
        MultiSampleBase& first = *reader.GetMultiSample(0);
        EXPECT_EQ(first.GetMultiSampleName(), "Strings");
        EXPECT_EQ(first.GetMultiSampleAuthor(), "Bob");
        uint8_t uuid[16];
        first.GetUuid(uuid);
        EXPECT_EQ(std::memcmp(uuid, strings.uuid.getRawData(), 16), 0);
        EXPECT_EQ(first.GetCategories(), (std::vector<std::string>{"User", "Pad"}));
        ASSERT_EQ(first.GetNumKeyZones(), 1);
        MultiSampleKeyZoneBase& zone = *first.GetZone(0);
        EXPECT_EQ(zone.GetBottomKey(), 10);
        EXPECT_EQ(zone.GetTopKey(), 20);
        EXPECT_EQ(zone.GetOriginalKey(), 15);
        EXPECT_EQ(zone.GetTuneTenthsOfCents(), -123);
        EXPECT_EQ(zone.GetChannelSelect(), 2);
        float left = 0, right = 0;
        zone.GetRelativeLevel(left, right);
        // The reader answers levels as fractions: -50 tenths of a percent are -5 percent, hence
        // -0.05.
        EXPECT_FLOAT_EQ(left, -0.05f);
        EXPECT_FLOAT_EQ(right, 0.025f);

        SampleBase& sample = *zone.GetSample();
        EXPECT_EQ(sample.GetStartOffsetSampleFrames(0), 0);
        EXPECT_EQ(sample.GetLoopStartOffsetSampleFrames(), 50);
        // The reader's end is inclusive again: the file stores 100 as the exclusive end and the
        // view answers 99. The loop start of 50 needs no such step.
        EXPECT_EQ(sample.GetEndOffsetSampleFrames(), 99);
        EXPECT_EQ(sample.GetLoopTuneTenthsOfCents(), 25);
        SampleDataSourceBase& source = *sample.GetMutableSampleDataSource();
        EXPECT_EQ(source.GetSampleRateHz(), 44100u);
        EXPECT_EQ(source.GetNumChannels(), 2);
        EXPECT_EQ(source.GetSampleSizeBytes(), 2);
        // The reader gives the base pitch as a fixed-point number with 16 fractional bits, so
        // dividing by 65536 brings it back to semitones. The tolerance is wider than for the float
        // in the file because of the rounding.
        EXPECT_NEAR(source.GetBasePitch() / 65536.0, 12.0 * std::log2(44100.0 / 48000.0), 1e-3);
        EXPECT_EQ(source.GetFilePath(), reader.GetPcmFilePath(0));
        EXPECT_GE(source.GetFileHandle(), 0);

        MultiSampleBase& second = *reader.GetMultiSample(1);
        EXPECT_EQ(second.GetMultiSampleName(), "Keys");
        EXPECT_EQ(second.GetCategories(), (std::vector<std::string>{"User"}));
        MultiSampleKeyZoneBase& keyView = *second.GetZone(0);
        EXPECT_EQ(keyView.GetBottomKey(), 30);
        EXPECT_EQ(keyView.GetTopKey(), 90);
        EXPECT_EQ(keyView.GetOriginalKey(), 60);
        EXPECT_EQ(keyView.GetChannelSelect(), 0);
        SampleBase& keySample = *keyView.GetSample();
        // Frames 10 to 409 are 400 frames, so the last one is 399 counted from the zone's start.
        EXPECT_EQ(keySample.GetEndOffsetSampleFrames(), 399);
        SampleDataSourceBase& keySource = *keySample.GetMutableSampleDataSource();
        EXPECT_EQ(keySource.GetNumChannels(), 1);
        EXPECT_EQ(keySource.GetSampleRateHz(), 48000u);
        EXPECT_EQ(keySource.GetBasePitch(), 0);

        // Preloaded: the caches hold the precache file's bytes, which are the audio around each start.
        ASSERT_TRUE(reader.IsToBePreloaded());
        // Before the preload there are no start caches, although the file describes them.
        // PreloadSampleCache is what loads their bytes and makes them available.
        EXPECT_EQ(source.GetNumStartCaches(), 0);
        ASSERT_TRUE(reader.PreloadSampleCache(nullptr, nullptr));
        ASSERT_EQ(source.GetNumStartCaches(), 1);
        ASSERT_EQ(keySource.GetNumStartCaches(), 1);
        int32_t frames = 0;
        // Start offset 0 is looked up first to find the cache that contains it, then the data at
        // that offset is read from this cache. The third argument receives a frame count that the
        // test does not check.
        const char* data = source.GetSampleDataForStartOffsetImpl(
            source.GetStartCacheContainingStartOffsetSampleFrames(0, false), 0, frames);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::string(data, 400), AudioBytes(*stringZone.sample, 100, 199));
        const char* keyData = keySource.GetSampleDataForStartOffsetImpl(
            keySource.GetStartCacheContainingStartOffsetSampleFrames(0, false), 0, frames);
        ASSERT_NE(keyData, nullptr);
        // Compares the first 100 mono frames, which begin at frame 10 of the audio. As this block
        // lies behind the first zone's in the precache file, it also checks the second preload
        // offset.
        EXPECT_EQ(std::string(keyData, 2 * 100), AudioBytes(*keyZone.sample, 10, 109));
        EXPECT_EQ(SampleBankFlat::GetPreloadSampleCacheSizeBytes(reader.GetPcmFilePath(-2)),
                  static_cast<int32_t>(PcmData(work.getChildFile(precacheName)).size()));
    }
    SampleBankBase::sCollectionPreloadFlagHook = nullptr;
    ProductBase::sInstance = previousProduct;
}

namespace
{
// XORs each byte in before the multiplication, which wraps modulo 2^64. The cast to uint8_t
// matters: where char is signed, a byte such as 0xFF would otherwise be widened to 64 one bits and
// change the hash from platform to platform.
uint64_t Fnv1a64(const std::string& bytes)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for(const char byte : bytes)
        hash = (hash ^ static_cast<uint8_t>(byte)) * 0x100000001b3ull;
    return hash;
}

std::string Hex(uint64_t value)
{
    // Room for "0x", 16 digits and the terminating zero. Padding with zeros keeps a hash with
    // leading zeros equal to its recorded text.
    char text[19];
    std::snprintf(text, sizeof(text), "0x%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Values that reach every part of a sample format: a sweep, noise, and full scale (beyond it for floats).
float TestSignal(int channel, int frame)
{
    // A few frames get special values: 1.25 lies beyond full scale and shows how a format clips,
    // while 1.0 and -1.0 are full scale itself. The two channels get opposite signs, so swapped
    // channels are noticed.
    if(frame % 997 == 13)
        return channel == 0 ? 1.25f : -1.25f;
    if(frame % 991 == 7)
        return channel == 0 ? -1.0f : 1.0f;
    // The noise is computed from the frame and the channel by unsigned arithmetic that wraps, with
    // no generator state. The same frame thus has the same value in whatever order the writers ask
    // for it, which the recorded hashes depend on.
    uint32_t noise = uint32_t(frame) * 2654435761u + uint32_t(channel) * 40503u;
    noise ^= noise >> 13;
    noise *= 0x5bd1e995u;
    noise ^= noise >> 15;
    const float sweep = std::sin(0.00002f * float(frame) * float(frame % 5000) + float(channel));
    // noise >> 8 leaves 24 bits, so the quotient lies in [0, 1) and the noise adds at most 0.05
    // either way. With the sweep's 0.85 the sum stays within 0.9 of zero.
    return 0.85f * sweep + 0.1f * (float(noise >> 8) / 16777216.0f - 0.5f);
}

// Writes the lowest byte first: 300 in four bytes is 2C 01 00 00. A negative sample arrives as its
// two's complement, of which the low bytes are kept.
void PutLittle(std::string& bytes, uint64_t value, int size)
{
    for(int i = 0; i < size; ++i)
        bytes.push_back(static_cast<char>(value >> (8 * i)));
}

// The counterpart for AIFF headers, highest byte first: 18000 in four bytes is 00 00 46 50.
void PutBig(std::string& bytes, uint64_t value, int size)
{
    for(int i = size - 1; i >= 0; --i)
        bytes.push_back(static_cast<char>(value >> (8 * i)));
}

// The raw integer value of a sample of the given size, for the formats the framework's writers do not make.
int64_t RawSample(int channel, int frame, int bits)
{
    // Computed in double, since a float could not hold 32-bit samples exactly. For 16 bits full is
    // 32768: a signal of -1.0 gives -32768, and 1.0 gives 32768, which the last line limits to
    // 32767.
    const double full = double(int64_t(1) << (bits - 1));
    const double value = std::clamp<double>(TestSignal(channel, frame), -1.0, 1.0) * full;
    return std::clamp<int64_t>(int64_t(std::floor(value)), int64_t(-full), int64_t(full) - 1);
}

// A WAV file of 32-bit integer samples (format 1), which the framework's writer does not make.
bool WriteWav32BitInteger(const juce::File& file, int channels, int frames)
{
    std::string bytes = "RIFF";
    const uint32_t dataBytes = uint32_t(frames) * uint32_t(channels) * 4;
    // The RIFF size counts what follows it: 4 bytes for "WAVE", 8 + 16 for the format chunk and 8
    // for the data chunk's header make 36, plus the data. Two channels of 20,000 frames are
    // 160,000 bytes, so the field holds 160,036.
    PutLittle(bytes, 36 + dataBytes, 4);
    bytes += "WAVEfmt ";
    PutLittle(bytes, 16, 4);
    PutLittle(bytes, 1, 2);
    PutLittle(bytes, uint32_t(channels), 2);
    // The rate is fixed, so a case that uses this writer has to state 48,000 Hz. The two fields
    // after it are the bytes per second and the bytes per frame, 8 for stereo.
    PutLittle(bytes, 48000, 4);
    PutLittle(bytes, 48000u * uint32_t(channels) * 4, 4);
    PutLittle(bytes, uint32_t(channels) * 4, 2);
    PutLittle(bytes, 32, 2);
    bytes += "data";
    PutLittle(bytes, dataBytes, 4);
    for(int frame = 0; frame < frames; ++frame)
        for(int channel = 0; channel < channels; ++channel)
            PutLittle(bytes, uint64_t(RawSample(channel, frame, 32)), 4);
    file.getParentDirectory().createDirectory();
    return file.replaceWithData(bytes.data(), bytes.size());
}

// An AIFC file of little-endian 16-bit samples ("sowt") at 44,100 Hz.
bool WriteAifcLittleEndian16(const juce::File& file, int channels, int frames)
{
    const uint32_t dataBytes = uint32_t(frames) * uint32_t(channels) * 2;
    std::string bytes = "FORM";
    // Counts the form type with 4 bytes, the COMM chunk with 8 + 22 and the SSND chunk with its
    // header, its two leading fields of 8 bytes and the data. For 18,000 stereo frames that is 4 +
    // 30 + 72,016 = 72,050.
    PutBig(bytes, 4 + (8 + 22) + (8 + 8 + dataBytes), 4);
    bytes += "AIFCCOMM";
    // 22 bytes: 2 for the channels, 4 for the frames, 2 for the sample size, 10 for the rate and 4
    // for the compression type.
    PutBig(bytes, 22, 4);
    PutBig(bytes, uint32_t(channels), 2);
    PutBig(bytes, uint32_t(frames), 4);
    PutBig(bytes, 16, 2);
    // AIFF stores the rate as an 80-bit extended floating-point number, written out here because
    // C++ has no portable type for it. A case that uses this writer has to state 44,100 Hz.
    const uint8_t rate44100[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    bytes.append(reinterpret_cast<const char*>(rate44100), 10);
    bytes += "sowtSSND";
    PutBig(bytes, 8 + dataBytes, 4);
    // The sound chunk's offset and block size, both zero: the samples begin right after them.
    PutBig(bytes, 0, 8);
    // The header is big-endian, but "sowt" means that the samples themselves are little-endian,
    // hence PutLittle here.
    for(int frame = 0; frame < frames; ++frame)
        for(int channel = 0; channel < channels; ++channel)
            PutLittle(bytes, uint64_t(RawSample(channel, frame, 16)), 2);
    file.getParentDirectory().createDirectory();
    return file.replaceWithData(bytes.data(), bytes.size());
}
} // namespace

TEST_F(TransferBankThreadTest, CompiledFilesOfEverySampleFormatAreByteForByteTheRecordedOnes)
{
    using Format = Testing::AudioFileSpec::Format;
    // Says who makes the source file. The two writers above cover sample formats that the
    // framework's own writers do not make.
    enum class Writer
    {
        Framework,
        Wav32BitInteger,
        AifcLittleEndian16
    };
    struct SourceCase
    {
        const char* name;
        Writer writer;
        Format format;
        int bits; // 32 with the framework's WAV writer: floating point
        int channels;
        int frames;
        double rate;
        int start;
        int end;
    };
    // Several decoding blocks and shorter last ones; starts inside the audio; ends at and before the last frame.
    const SourceCase cases[] = {
        {"wav8mono.wav", Writer::Framework, Format::Wav, 8, 1, 20000, 48000.0, 0, 19999},
        {"wav16mono.wav", Writer::Framework, Format::Wav, 16, 1, 40000, 44100.0, 123, 39999},
        {"wav16stereo.wav", Writer::Framework, Format::Wav, 16, 2, 40000, 48000.0, 0, 39990},
        {"wav24stereo.wav", Writer::Framework, Format::Wav, 24, 2, 35000, 96000.0, 500, 34999},
        {"wav24mono.wav", Writer::Framework, Format::Wav, 24, 1, 16500, 48000.0, 16300, 16499},
        {"wavfloatstereo.wav", Writer::Framework, Format::Wav, 32, 2, 30000, 48000.0, 0, 29999},
        {"wavfloatmono.wav", Writer::Framework, Format::Wav, 32, 1, 17000, 22050.0, 40, 16950},
        {"aiff8mono.aif", Writer::Framework, Format::Aiff, 8, 1, 9000, 48000.0, 0, 8999},
        {"aiff16stereo.aiff", Writer::Framework, Format::Aiff, 16, 2, 33000, 44100.0, 7, 32990},
        {"aiff24mono.aif", Writer::Framework, Format::Aiff, 24, 1, 25000, 48000.0, 0, 24999},
        {"wav32integer.wav", Writer::Wav32BitInteger, Format::Wav, 32, 2, 20000, 48000.0, 0, 19999},
        {"aifcsowt.aif", Writer::AifcLittleEndian16, Format::Aiff, 16, 2, 18000, 44100.0, 3, 17999},
        {"short.wav", Writer::Framework, Format::Wav, 16, 2, 100, 48000.0, 0, 99},
    };

    // Each source twice: once with its audio in memory, once loaded by the compile.
    const juce::Uuid ids[] = {juce::Uuid("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"),
                              juce::Uuid("11111111-2222-3333-4444-555555555555")};
    // All of this multisample's zones come before those of the next one, so the samples of the
    // second copy follow as a block. The comparison below relies on that when it adds numCases to
    // the index.
    MultiSample& inMemory = AddMultiSample("In Memory", "Keys");
    MultiSample& loadedLater = AddMultiSample("Loaded Later");
    // Multisamples otherwise get random ids, and the ids are stored in the flat bank. With fixed
    // ones the file has the same bytes on each run and can be compared with a recorded hash.
    inMemory.uuid = ids[0];
    loadedLater.uuid = ids[1];
    for(const SourceCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const juce::File file = folder.GetFile(juce::String("audio/") + c.name);
        if(c.writer == Writer::Framework)
        {
            Testing::AudioFileSpec spec;
            spec.format = c.format;
            spec.bitsPerSample = c.bits;
            spec.channels = c.channels;
            spec.frames = c.frames;
            spec.sampleRate = c.rate;
            spec.value = TestSignal;
            ASSERT_TRUE(Testing::WriteAudioFile(file, spec));
        }
        else if(c.writer == Writer::Wav32BitInteger)
            ASSERT_TRUE(WriteWav32BitInteger(file, c.channels, c.frames));
        else
            ASSERT_TRUE(WriteAifcLittleEndian16(file, c.channels, c.frames));
        AddZone(inMemory, file, c.start, c.end, true);
        AddZone(loadedLater, file, c.start, c.end, false);
    }
    ASSERT_TRUE(thread.CreateBankFiles());

    // The same source gives the same bytes whether its audio was in memory or loaded by the compile.
    const juce::File work = thread.GetTemporaryFolder();
    // The compile was left at its default size limit, and the data of the 26 zones go into one PCM
    // file, so both copies can be compared within this one string.
    const std::string pcm = PcmData(work.getChildFile(pcmFile0Name));
    const Flat::Bank* flat = FlatBank();
    ASSERT_NE(flat, nullptr);
    const int numCases = static_cast<int>(std::size(cases));
    for(int index = 0; index < numCases; ++index)
    {
        SCOPED_TRACE(cases[index].name);
        const auto* first = flat->samples()->Get(static_cast<flatbuffers::uoffset_t>(index));
        const auto* second = flat->samples()->Get(static_cast<flatbuffers::uoffset_t>(index + numCases));
        // The compiled data are 16-bit whatever the source's sample size, hence the factor 2. For
        // the stereo WAV of 100 frames that is 400 bytes.
        const size_t bytes = size_t(cases[index].end - cases[index].start + 1) * size_t(cases[index].channels) * 2;
        ASSERT_EQ(first->end_offset_sample_frames(), second->end_offset_sample_frames());
        EXPECT_TRUE(pcm.compare(first->data_as_SampleDataSource()->file_offset_bytes(), bytes, pcm,
                                second->data_as_SampleDataSource()->file_offset_bytes(), bytes) == 0);
    }

    // The export contains the other three files, so its hash adds the FileInfo, the item sizes and
    // the ObjectInfo to what is checked.
    const juce::File target = folder.GetFile("exports/Formats.velkcompiledbank");
    thread.SetExportFilePath(target.getFullPathName());
    ASSERT_TRUE(thread.CombineIntoSingleBankFile());

    // Recorded from the compile before it decoded block by block.
    const std::pair<juce::File, std::string> recorded[] = {
        {work.getChildFile(precacheName), "0x8dea1e4f1b5bcd01"},
        {work.getChildFile(pcmFile0Name), "0x8b4f9164473c0d5b"},
        {work.getChildFile(flatBankName), "0x60885129c8090a14"},
        {target, "0x8511fd76bb5b2fea"},
    };
    for(const auto& [file, hash] : recorded)
        EXPECT_EQ(Hex(Fnv1a64(ReadAll(file))), hash) << file.getFileName();
}
} // namespace Orvane::Common

namespace Orvane::Common
{
namespace
{
using CommonProduct::CommonProductClient;
using TestInstrument::Instrument;
using Fault = Instrument::Fault;
using FaultKind = Instrument::FaultKind;
using FileType = BankSender::FileType;
namespace Messages = VelkProtocolMessage;
namespace ProductMessages = VelkProtocolMessage::CommonProduct;

// The length is given because the text contains zero bytes: built from the pointer alone, the
// string would end after five characters. The sixteen bytes are the ones that flatBankName spells
// in hexadecimal.
const std::string kUserBankBytes("Velk\x02\x00\x00\x00\x00\x01\x00\x00\xFF\xFF\xFF\xFF", 16);

// The seed fixes the content, so a failure can be repeated with the same bytes. MakePart uses the
// size as the seed, which gives files of different sizes different contents.
juce::MemoryBlock RandomBytes(size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    juce::MemoryBlock bytes(count);
    for(size_t i = 0; i < count; ++i)
        bytes[i] = (char) (generator() & 0xFF);
    return bytes;
}

/** Checks that sequence is before, then the first k of chunkWrites for some k from 1 to the chunks the send keeps
    under way, then after: the chunks that were already travelling when the send learned to stop, and nothing else. */
void ExpectSequenceWithChunksUnderWay(const std::vector<std::string>& sequence, const std::vector<std::string>& before,
                                      const std::vector<std::string>& chunkWrites,
                                      const std::vector<std::string>& after)
{
    // How many chunks had left when the send learned to stop depends on timing, so each length
    // from one chunk up to the window is accepted, but no gap and no other order. With an empty
    // chunk list nothing can match; such a case has to compare its sequence directly.
    const size_t most = std::min(chunkWrites.size(), (size_t) BankSender::kChunksUnderWay);
    for(size_t k = 1; k <= most; ++k)
    {
        std::vector<std::string> expected = before;
        expected.insert(expected.end(), chunkWrites.begin(), chunkWrites.begin() + (long) k);
        expected.insert(expected.end(), after.begin(), after.end());
        if(sequence == expected)
            return;
    }
    ADD_FAILURE() << "unexpected request sequence:\n" << testing::PrintToString(sequence);
}

/** Records what the send reports, and the done bytes at each new message. */
class RecordingProgress : public BankSender::Progress
{
public:
    void SetProgressTotal(uint64_t totalBytes) override
    {
        // A new total starts the done bytes again, as in a real progress display. totalsSet lets a
        // test notice a send that sets its total twice.
        total = totalBytes;
        done = 0;
        ++totalsSet;
    }
    void AddProgressBytes(uint64_t bytes) override { done += bytes; }
    void SetProgressMessage(const juce::String& text) override
    {
        // The two lists grow together, so the entry at an index in doneAtMessage belongs to the
        // message at the same index.
        messages.add(text);
        doneAtMessage.push_back(done);
    }

    uint64_t total = 0;
    uint64_t done = 0;
    int totalsSet = 0;
    juce::StringArray messages;
    std::vector<uint64_t> doneAtMessage;
};

/** The product's instrument with its product service and a file store in the test's folder. It has a ZeroMQ context
    of its own, as an instrument in another process has: the chunks under way, out of the client and into the
    instrument, and the pings then do not all wait for one I/O thread, which a sanitizer slows many times. */
class BankInstrument : public Instrument
{
public:
    // The context comes from a static function because the base class is constructed before the
    // members: a context held as a member would not exist yet when the base needs it.
    explicit BankInstrument(const juce::File& root) : Instrument(ContextOfItsOwn()), root(root)
    {
        root.createDirectory();
        // The store's own write is kept apart from the installed service, so that a handler a test
        // puts in the place of WriteFile can still pass requests on through NormalWrite.
        storeWrite = TestInstrument::MakeWriteFileHandler(root.getFullPathName().toStdString());
        // The identity the client is given when it connects. It has to be set before a test calls
        // ConnectAnswered.
        Messages::ClientIdentifyServerResponse identity;
        identity.set_result(Messages::RESULT_OK);
        identity.set_api_name("Orvane Development");
        identity.set_api_version(1);
        identity.set_product_name("Corvelle");
        SetIdentifyResponse(identity);
        TestInstrument::InstallProductService(*this);
        TestInstrument::InstallFileSystemService(*this, root.getFullPathName().toStdString());
    }
    ~BankInstrument() { Stop(); } // its handlers use the root and the store's write

    static zmq::context_t& ContextOfItsOwn()
    {
        // One context for all instruments of this class, made on first use and kept until the
        // program ends, so it outlives each of them.
        static zmq::context_t context(1);
        return context;
    }

    // The product and file requests in order, each as one readable line.
    std::vector<std::string> Sequence() const
    {
        // Turns the log into lines that can be compared with a list. Requests of other services,
        // and product methods that are not named here, are left out, so a change to those does not
        // disturb the tests.
        std::vector<std::string> lines;
        for(const LoggedRequest& request : Requests())
        {
            if(request.method == "ShowPopupMessage")
            {
                ProductMessages::ShowPopupMessageRequest popup;
                popup.ParseFromString(request.payload);
                lines.push_back("popup '" + popup.text() + "' " + std::to_string(popup.time_ms()));
            }
            else if(request.method == "PreventActivity")
            {
                ProductMessages::PreventActivityRequest prevent;
                prevent.ParseFromString(request.payload);
                lines.push_back(std::string("prevent ") + (prevent.prevent() ? "1 " : "0 ") +
                                (prevent.also_steal_voices() ? "1" : "0"));
            }
            else if(request.method == "RemoveUserBank" || request.method == "InstallUserBank")
            {
                ProductMessages::RemoveUserBankRequest bank; // both carry the bank id as field 1
                bank.ParseFromString(request.payload);
                lines.push_back(request.method + (bank.bank_uuid() == kUserBankBytes ? " user bank" : " other bank"));
            }
            else if(request.method == "WriteFile")
            {
                // Such a line reads "write pcm0.velkpcm 131072 37856": the path below the bank
                // folder, the offset, then the number of data bytes. A path outside the folder is
                // marked "elsewhere", and a request that sets override_path_safety_checks ends in
                // "override", so the expected lines also demand that neither happens.
                Messages::WriteFileRequest write;
                write.ParseFromString(request.payload);
                const std::string bankFolder = BankFolder().getFullPathName().toStdString() + "/";
                const std::string path = write.file_path();
                lines.push_back(
                    "write " + (path.rfind(bankFolder, 0) == 0 ? path.substr(bankFolder.size()) : "elsewhere " + path) +
                    " " + std::to_string(write.file_offset_bytes()) + " " + std::to_string(request.dataBytes) +
                    (write.override_path_safety_checks().empty() ? "" : " override"));
            }
            else if(request.service == "FileSystemService")
                lines.push_back(request.method);
        }
        return lines;
    }

    int Count(const std::string& method) const
    {
        // Counts by method name alone, whatever the service and whatever the answer was.
        int count = 0;
        for(const LoggedRequest& request : Requests())
            count += request.method == method ? 1 : 0;
        return count;
    }

    juce::File BankFolder() const { return root.getChildFile("Internal/Collections/Sample/02-0000"); }

    // Every later answer of the product method carries the result.
    void AnswerWith(const std::string& method, Messages::QueryResult result)
    {
        // The answer is an InstallUserBankResponse whatever method is named, so it fits a method
        // whose response carries its result in the same field. The result is captured by value, as
        // the handler runs after this call has returned.
        SetHandler("ProductService", method,
                   [result](const std::string&)
                   {
                       ProductMessages::InstallUserBankResponse response;
                       response.set_result(result);
                       return Reply::Ok(response);
                   });
    }

    // The write of files whose path ends in the name is refused; others are written as usual.
    void RefuseWritesOf(const juce::String& name)
    {
        // With the slash in front the name has to match the whole file name, not just its end.
        const std::string suffix = "/" + name.toStdString();
        const std::string rootText = root.getFullPathName().toStdString();
        SetHandler("FileSystemService", "WriteFile",
                   [suffix, this](const std::string& bytes)
                   {
                       // The refusal is an ordinary answer whose result is an error, not a failed
                       // call. The send has to look at the result as well; a check of the
                       // transport alone would take the file as written.
                       Messages::WriteFileRequest request;
                       request.ParseFromString(bytes);
                       Messages::WriteFileResponse response;
                       const std::string& path = request.file_path();
                       if(path.size() >= suffix.size() &&
                          path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
                       {
                           response.set_result(Messages::RESULT_FILE_IO_ERROR);
                           return Reply::Ok(response);
                       }
                       return NormalWrite(bytes);
                   });
    }

    // What the file store answers to a WriteFile request, for handlers that wrap it.
    Reply NormalWrite(const std::string& bytes) { return storeWrite(bytes); }

private:
    // The handlers use both members from the instrument's threads. Members are destroyed before
    // the base class, so the destructor has to stop the instrument first.
    juce::File root;
    Handler storeWrite;
};

// Connects a real client to an instrument within the test and lets a BankSender work between the
// two on the test's thread. The order of the members matters: the folders come before the
// instrument that stores files there, and the client, the cancel flag and the progress come before
// the sender that refers to them.
class BankSenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(local.createDirectory());
        ASSERT_TRUE(remote.createDirectory());
        // No test here lets the pings stop: the short timing's long poll closes no connection by empty polls.
        ClientTest::UseShortTiming(client);
        ASSERT_EQ(ClientTest::ConnectAnswered(client, instrument.Host(), instrument.Port()), Client::Connected);
        // Without the sender's pauses, so that the tests do not wait.
        sender.SetPauses({0, 0});
    }

    // A file of the part list with count random bytes.
    BankSender::Part MakePart(FileType type, const juce::String& name, size_t count)
    {
        const juce::File file = local.getChildFile(name);
        EXPECT_TRUE(file.replaceWithData(RandomBytes(count, (unsigned) count).getData(), count));
        return {type, file};
    }

    // A precache file, a PCM data file of 300,000 bytes and a flat bank file, in the compile step's order.
    juce::Array<BankSender::Part> ThreeParts()
    {
        // 300,000 bytes are more than two chunks of 131,072, so the PCM file takes three writes,
        // of 131,072, 131,072 and 37,856 bytes. The other two files fit into one write each.
        return {MakePart(FileType::Precache, "precache.velkpcm", 1000),
                MakePart(FileType::PcmData, "pcm0.velkpcm", 300000),
                MakePart(FileType::FlatBank, "userbank.velkflatbank", 5000)};
    }

    // The dialogs the send asked for, once the message thread has shown them.
    std::vector<UserDialogs::Request> ShownDialogs(size_t expected)
    {
        // Waits up to three seconds for the expected number, then runs what is still pending, so
        // that a dialog too many is seen as well. With 0 expected there is no wait and just the
        // pending messages run. The list goes back to the start of the test unless it was cleared.
        Testing::RunMessageLoopUntil([&] { return dialogs.shown.size() >= expected; }, 3000);
        Testing::RunPendingMessages();
        return dialogs.shown;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    Testing::ScriptedDialogs dialogs;
    Testing::TemporaryFolder folder;
    juce::File local = folder.GetFile("local");
    juce::File remote = folder.GetFile("instrument");
    BankInstrument instrument{remote};
    CommonProductClient client;
    std::atomic<bool> cancel{false};
    RecordingProgress progress;
    BankSender sender{&client, cancel, progress};
};
} // namespace

TEST_F(BankSenderTest, SendsTheExactRequestSequenceAndTheFilesArriveWhole)
{
    const auto parts = ThreeParts();

    ASSERT_TRUE(sender.Send(parts));

    // The order protects the instrument: its activity is stopped before the old bank is removed,
    // the new bank is installed after its last file has been written, and the popup and the lock
    // are released at the very end. The bank file comes last, so it does not arrive before the
    // data it refers to.
    const std::vector<std::string> expected = {
        "popup 'Transferring data' -1",
        "prevent 1 1",
        "RemoveUserBank user bank",
        "GetRootPath",
        "write precache.velkpcm 0 1000",
        "write pcm0.velkpcm 0 131072",
        "write pcm0.velkpcm 131072 131072",
        "write pcm0.velkpcm 262144 37856",
        "write userbank.velkflatbank 0 5000",
        "InstallUserBank user bank",
        "popup '' -1",
        "prevent 0 0",
    };
    EXPECT_EQ(instrument.Sequence(), expected);
    for(const auto& part : parts)
    {
        SCOPED_TRACE(part.second.getFileName());
        const juce::File arrived = instrument.BankFolder().getChildFile(part.second.getFileName());
        EXPECT_TRUE(arrived.existsAsFile());
        EXPECT_TRUE(arrived.hasIdenticalContentTo(part.second));
    }
    EXPECT_TRUE(ShownDialogs(0).empty());
}

TEST_F(BankSenderTest, ProgressCountsTheFilesAndThreeStepsOfOneTwentieth)
{
    const juce::Array<BankSender::Part> parts = {MakePart(FileType::Precache, "precache.velkpcm", 400000),
                                                 MakePart(FileType::FlatBank, "userbank.velkflatbank", 600000)};

    ASSERT_TRUE(sender.Send(parts));

    // The files have 1,000,000 bytes and a step counts a twentieth of that, 50,000. Two steps for
    // the removal and one for the install give the total of 1,150,000, which the done bytes have
    // to reach exactly.
    EXPECT_EQ(progress.totalsSet, 1);
    EXPECT_EQ(progress.total, 1150000u);
    EXPECT_EQ(progress.done, 1150000u);
    const juce::StringArray messages = {"Removing current user bank if present", "Sending bank to synth",
                                        "Installing bank"};
    EXPECT_EQ(progress.messages, messages);
    // The removal phase counts two steps of 50,000; the files count their bytes before the install.
    EXPECT_EQ(progress.doneAtMessage, (std::vector<uint64_t>{0, 100000, 1100000}));
}

TEST_F(BankSenderTest, ChunkRequestsUnderWayAreServedFromTheHeapWithoutFaultingPagesInAgain)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers bring an allocator of their own";
#else
    // A real send comes first, so that the sender has made its heap settings before the rounds
    // below are measured.
    ASSERT_TRUE(sender.Send({MakePart(FileType::FlatBank, "userbank.velkflatbank", 3 * BankSender::kChunkBytes)}));

    // What a send allocates for every chunk: its serialized request, a little larger than the chunk, one for each
    // chunk under way, all freed once sent. A heap that hands them back to the kernel faults in all their pages
    // (32 a chunk) for the next ones; with the C library's adaptive thresholds that happens or not by where the
    // buffers land, so without the sender's settings this shows in most runs of the test on its own, not in all.
    constexpr size_t requestBytes = BankSender::kChunkBytes + 256;
    // One round holds as many buffers as there are chunks under way at the same time and frees
    // them together when the vector goes. Writing to the whole buffer touches each of its pages;
    // an allocation alone would cause no faults.
    const auto sendRound = []
    {
        std::vector<std::unique_ptr<char[]>> underWay;
        for(int i = 0; i < BankSender::kChunksUnderWay; ++i)
        {
            underWay.emplace_back(new char[requestBytes]);
            std::memset(underWay.back().get(), i, requestBytes);
            asm volatile("" : : "r"(underWay.back().get()) : "memory"); // kept: the compiler may not drop the pair
        }
    };
    // Minor and major faults of the whole process. The difference between two calls therefore
    // includes what other threads cause, which the limit below leaves room for.
    const auto pageFaults = []
    {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return usage.ru_minflt + usage.ru_majflt;
    };
    sendRound(); // the first round may grow the heap
    constexpr int rounds = 64;
    const long before = pageFaults();
    for(int round = 0; round < rounds; ++round)
        sendRound();
    const long faults = pageFaults() - before;
    std::printf("page faults over %d rounds of %d chunk requests: %ld (%ld if every one were faulted in again)\n",
                rounds, BankSender::kChunksUnderWay, faults, (long) rounds * BankSender::kChunksUnderWay * 32);
    // Allows fewer than one fault for each request, where a heap that gave the buffers back would
    // cause about 32. The wide gap keeps the result independent of a few unrelated faults.
    EXPECT_LT(faults, rounds * BankSender::kChunksUnderWay);
#endif
}

TEST_F(BankSenderTest, BankFolderLiesBelowTheInstrumentsCollectionsOnlyWhileConnected)
{
    EXPECT_EQ(BankSender::GetRemoteBankFolderPath(&client),
              remote.getFullPathName() + "/Internal/Collections/Sample/02-0000");
    EXPECT_TRUE(BankSender::GetRemoteBankFolderPath(nullptr).isEmpty());
    CommonProductClient neverConnected;
    EXPECT_TRUE(BankSender::GetRemoteBankFolderPath(&neverConnected).isEmpty());
    // The error header is scripted for one answer: the client is connected here, and the failing
    // query alone has to give an empty path.
    instrument.ScriptFault("FileSystemService", "GetRootPath", Fault{FaultKind::ErrorHeader, 0, 1});
    EXPECT_TRUE(BankSender::GetRemoteBankFolderPath(&client).isEmpty());
}

// Each failure is told with its own box; the instrument's popup and activity lock are released afterwards.
TEST_F(BankSenderTest, EachFailureIsToldAndReleasesTheInstrument)
{
    // Each case puts one fault into a new instrument and says which dialog has to follow. A second
    // RemoveUserBank is expected as soon as a file has arrived; before that there is nothing of
    // the new bank to remove.
    struct Case
    {
        const char* name;
        std::function<void(BankInstrument&)> inject;
        juce::String title;
        juce::String text; // "%s" stands for the failing file's full path
        int failingPart;   // index of the file named in the text, -1 for none
        int removals;      // RemoveUserBank requests in all
        bool installAsked;
    };
    const Case cases[] = {
        {"bank path not obtained",
         [](BankInstrument& i) {
             i.ScriptFault("FileSystemService", "GetRootPath", Fault{FaultKind::ErrorHeader, 0, 1});
         },
         "Send Error", "Error retrieving bank path", -1, 1, false},
        {"first file refused", [](BankInstrument& i) { i.RefuseWritesOf("precache.velkpcm"); }, "Send Error",
         "Error sending bank file:\n'%s'", 0, 1, false},
        {"later file refused", [](BankInstrument& i) { i.RefuseWritesOf("userbank.velkflatbank"); }, "Send Error",
         "Error sending bank file:\n'%s'", 2, 2, false},
        {"no answer within the deadline",
         [](BankInstrument& i)
         {
             // Scripted faults are used up in order: two writes pass without delay, the precache
             // file and the PCM file's first chunk, and the third gets no answer. That is the
             // second chunk of part 1, the file the message has to name.
             i.ScriptFault("FileSystemService", "WriteFile", Fault{FaultKind::Delay, 0, 2});
             i.ScriptFault("FileSystemService", "WriteFile", Fault{FaultKind::Drop, 0, 1});
         },
         "Send Error", "Error sending bank file:\n'%s'", 1, 2, false},
        {"install refused",
         [](BankInstrument& i) { i.AnswerWith("InstallUserBank", Messages::RESULT_GENERIC_FAILURE); }, "Install Error",
         "Error installing current user bank", -1, 2, true},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Only the dropped request is to outlast its deadline: the others are answered within it on a busy machine,
        // under a sanitizer too.
        const bool dropped = std::string(c.name) == "no answer within the deadline";
        client.SetRpcDeadlines(dropped ? 10000 : 60000, dropped ? 10000 : 60000);
        // A new instrument for each case starts with an empty request log and without the faults
        // of the case before.
        BankInstrument faulty(remote);
        ASSERT_EQ(ClientTest::ConnectAnswered(client, faulty.Host(), faulty.Port()), Client::Connected);
        c.inject(faulty);
        dialogs.shown.clear();
        const auto parts = ThreeParts();

        EXPECT_FALSE(sender.Send(parts));

        // Send has returned by now, but the dialog is shown through the message queue. One is
        // waited for, and exactly one may come.
        const auto shown = ShownDialogs(1);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].icon, UserDialogs::Icon::Warning);
        EXPECT_EQ(shown[0].title, c.title);
        const juce::String path = c.failingPart >= 0 ? parts[c.failingPart].second.getFullPathName() : juce::String();
        EXPECT_EQ(shown[0].message, c.text.replace("%s", path));
        EXPECT_EQ(faulty.Count("RemoveUserBank"), c.removals);
        EXPECT_EQ(faulty.Count("InstallUserBank"), c.installAsked ? 1 : 0);
        const auto sequence = faulty.Sequence();
        ASSERT_GE(sequence.size(), 2u);
        // Whatever went wrong, the last two requests take down the popup and lift the lock.
        // Without them the instrument would stay silent behind its message after a failed send.
        EXPECT_EQ(sequence[sequence.size() - 2], "popup '' -1");
        EXPECT_EQ(sequence.back(), "prevent 0 0");
        // A failed send is no reason to drop the connection: the user can try again at once.
        EXPECT_TRUE(client.IsConnected());
    }
}

TEST_F(BankSenderTest, ADroppedConnectionMidTransferIsToldAndNothingMoreIsSent)
{
    // The chunks under way are still answered after the test body has returned: the count lives with the handler.
    instrument.SetHandler("FileSystemService", "WriteFile",
                          [this, writes = std::make_shared<std::atomic<int>>(0)](const std::string& bytes)
                          {
                              // The instrument goes away while it takes the PCM file's first chunk, whose answer
                              // comes late enough for the client to have seen it leave.
                              if(++*writes == 2)
                                  instrument.PublishQuit();
                              // The write itself still succeeds. What the test takes away is the
                              // connection, not the file store.
                              return instrument.NormalWrite(bytes);
                          });
    // The precache file is answered at once. The next answer, to the PCM file's first chunk, is
    // held back for 400 ms, so the client learns that the instrument has quit while chunks are
    // still under way.
    instrument.ScriptFault("FileSystemService", "WriteFile", Fault{FaultKind::Delay, 0, 1});
    instrument.ScriptFault("FileSystemService", "WriteFile", Fault{FaultKind::Delay, 400, 1});
    const auto parts = ThreeParts();

    EXPECT_FALSE(sender.Send(parts));

    const auto shown = ShownDialogs(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Send Error");
    EXPECT_EQ(shown[0].message, "Error sending bank file:\n'" + parts[1].second.getFullPathName() + "'");
    // With the connection gone, neither the removal of the partial bank nor the release of popup
    // and lock can be sent, which is why the expected sequence ends with the chunks.
    EXPECT_FALSE(client.IsConnected());
    // The PCM file's later chunks may have left before the instrument went; nothing follows the loss.
    ExpectSequenceWithChunksUnderWay(
        instrument.Sequence(),
        {"popup 'Transferring data' -1", "prevent 1 1", "RemoveUserBank user bank", "GetRootPath",
         "write precache.velkpcm 0 1000"},
        {"write pcm0.velkpcm 0 131072", "write pcm0.velkpcm 131072 131072", "write pcm0.velkpcm 262144 37856"}, {});
    // The first chunk counts when its late answer came before the connection closed; no later chunk counts.
    EXPECT_LE(progress.done, 2 * (306000u / 20) + 1000u + 131072u);
}

TEST_F(BankSenderTest, ARefusedChunkAmongSeveralUnderWayEndsTheSendAndNoLaterChunkCounts)
{
    // Five chunks of the PCM file; the instrument refuses the second. The first and the later ones are written.
    const auto precache = MakePart(FileType::Precache, "precache.velkpcm", 1000);
    // 600,000 bytes make four chunks of 131,072 and a last one of 75,712.
    const auto pcm = MakePart(FileType::PcmData, "pcm0.velkpcm", 600000);
    const auto bank = MakePart(FileType::FlatBank, "userbank.velkflatbank", 5000);
    instrument.SetHandler("FileSystemService", "WriteFile",
                          [&](const std::string& bytes)
                          {
                              Messages::WriteFileRequest request;
                              request.ParseFromString(bytes);
                              // The offset alone identifies the second chunk: the precache file
                              // and the bank file are written at offset 0.
                              if(request.file_offset_bytes() == 131072)
                              {
                                  Messages::WriteFileResponse refused;
                                  refused.set_result(Messages::RESULT_FILE_IO_ERROR);
                                  return Instrument::Reply::Ok(refused);
                              }
                              return instrument.NormalWrite(bytes);
                          });

    EXPECT_FALSE(sender.Send({precache, pcm, bank}));

    const auto shown = ShownDialogs(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Send Error");
    EXPECT_EQ(shown[0].message, "Error sending bank file:\n'" + pcm.second.getFullPathName() + "'");
    // A twentieth of 606,000 is 30,300. The two removal steps, the precache file and the first
    // chunk give 60,600 + 1,000 + 131,072 = 192,672. Chunks after the refused one may well have
    // been written, but they must not count.
    const uint64_t step = (1000u + 600000u + 5000u) / 20;
    EXPECT_EQ(progress.done, 2 * step + 1000u + 131072u) << "only the chunk before the refused one counts";

    // The chunks already under way when the refusal came back were sent; none after them, and nothing of the
    // bank file. The precache file had arrived, so the bank is removed again.
    std::vector<std::string> expected = {"popup 'Transferring data' -1", "prevent 1 1", "RemoveUserBank user bank",
                                         "GetRootPath", "write precache.velkpcm 0 1000"};
    // The answer to the first chunk makes room for one more, so the window plus one have left when
    // the refusal is read. The file has five chunks, which limits the number.
    const int sentChunks = std::min(5, BankSender::kChunksUnderWay + 1);
    for(int chunk = 0; chunk < sentChunks; ++chunk)
        expected.push_back("write pcm0.velkpcm " + std::to_string(chunk * 131072) + " " +
                           std::to_string(chunk < 4 ? 131072 : 600000 - 4 * 131072));
    expected.insert(expected.end(), {"RemoveUserBank user bank", "popup '' -1", "prevent 0 0"});
    EXPECT_EQ(instrument.Sequence(), expected);
}

TEST_F(BankSenderTest, CancellingRemovesTheBankSilently)
{
    struct Case
    {
        const char* name;
        // Counts WriteFile requests from 1. The first is the precache file, so 2 cancels while the
        // PCM file's first chunk is being taken.
        int cancelAtWrite;               // 0: before the send
        std::vector<std::string> before; // the requests between the first removal and the chunks under way
        std::vector<std::string> chunks; // chunks that may have left before the cancel was seen, in order
    };
    const Case cases[] = {
        {"before the transfer", 0, {}, {}},
        {"during a file",
         2,
         {"GetRootPath", "write precache.velkpcm 0 1000"},
         {"write pcm0.velkpcm 0 131072", "write pcm0.velkpcm 131072 131072", "write pcm0.velkpcm 262144 37856"}},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::atomic<int> writes{0}; // before the instrument: its workers may still count while it stops
        BankInstrument cancelling(remote);
        ASSERT_EQ(ClientTest::ConnectAnswered(client, cancelling.Host(), cancelling.Port()), Client::Connected);
        cancelling.SetHandler("FileSystemService", "WriteFile",
                              [&](const std::string& bytes)
                              {
                                  // Set from a thread of the instrument while the send is running
                                  // on the test's thread, which is why the flag is atomic. The
                                  // write is still carried out, as on an instrument that knows
                                  // nothing of the cancel.
                                  if(++writes == c.cancelAtWrite)
                                      cancel = true;
                                  return cancelling.NormalWrite(bytes);
                              });
        // The flag is shared by the cases, so this line sets it for the first and clears it for
        // the second.
        cancel = c.cancelAtWrite == 0;
        dialogs.shown.clear();

        EXPECT_FALSE(sender.Send(ThreeParts()));

        // The opening requests and the first removal go out even if the cancel came before the
        // send. The flag is looked at after them, before the path is asked for.
        std::vector<std::string> before = {"popup 'Transferring data' -1", "prevent 1 1", "RemoveUserBank user bank"};
        before.insert(before.end(), c.before.begin(), c.before.end());
        // After a cancel the bank is removed again even when no file was written, unlike after an
        // error. The instrument is released in the same way.
        const std::vector<std::string> after = {"RemoveUserBank user bank", "popup '' -1", "prevent 0 0"};
        // The helper demands at least one chunk, so the case without chunks is compared directly.
        if(c.chunks.empty())
        {
            before.insert(before.end(), after.begin(), after.end());
            EXPECT_EQ(cancelling.Sequence(), before);
        }
        else
            ExpectSequenceWithChunksUnderWay(cancelling.Sequence(), before, c.chunks, after);
        EXPECT_TRUE(ShownDialogs(0).empty());
    }
}

TEST_F(BankSenderTest, WithoutAClientOrConnectionNothingIsSentAndTheSendFails)
{
    // No client and a client that is not connected take the same way: the bank path cannot be
    // obtained, so both are told with the same message and neither crashes.
    BankSender withoutClient(nullptr, cancel, progress);
    withoutClient.SetPauses({0, 0});
    EXPECT_FALSE(withoutClient.Send(ThreeParts()));

    CommonProductClient neverConnected;
    BankSender disconnected(&neverConnected, cancel, progress);
    disconnected.SetPauses({0, 0});
    EXPECT_FALSE(disconnected.Send(ThreeParts()));

    const auto shown = ShownDialogs(2);
    ASSERT_EQ(shown.size(), 2u);
    for(const auto& dialog : shown)
    {
        EXPECT_EQ(dialog.title, "Send Error");
        EXPECT_EQ(dialog.message, "Error retrieving bank path");
    }
}

TEST_F(BankSenderTest, AFileThatDoesNotOpenIsToldByItsPath)
{
    auto parts = ThreeParts();
    // The file is listed but does not exist. It is placed between the PCM data file and the flat
    // bank, so two files are sent before the send comes to it.
    const juce::File missing = local.getChildFile("pcm1.velkpcm");
    parts.insert(2, {FileType::PcmData, missing});

    EXPECT_FALSE(sender.Send(parts));

    const auto shown = ShownDialogs(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, "Error sending bank file:\n'" + missing.getFullPathName() + "'");
    // Two files had arrived: the bank is removed again.
    EXPECT_EQ(instrument.Count("RemoveUserBank"), 2);
    EXPECT_EQ(instrument.Count("InstallUserBank"), 0);
}

// The bank thread's send takes the client from the application context and hands the files it compiled to the
// instrument with the sender's requests: the precache file first, the flat bank last, then the install.
TEST_F(BankSenderTest, TheBankThreadTransfersAndInstallsTheBankItCompiled)
{
    QuarvelApplicationContext applicationContext;
    // The context takes ownership of its client, so the fixture's own cannot be used. The new one
    // takes over its short timing and connects to the same instrument.
    auto threadClient = std::make_unique<CommonProductClient>();
    threadClient->SetTiming(client.GetTiming());
    ASSERT_EQ(ClientTest::ConnectAnswered(*threadClient, instrument.Host(), instrument.Port()), Client::Connected);
    applicationContext.client = std::move(threadClient);

    juce::UndoManager undoManager;
    juce::OwnedArray<MultiSample> bank;
    MultiSample* multiSample = bank.add(new MultiSample(&undoManager));
    multiSample->name = "One";
    const juce::File audio = folder.GetFile("audio/mono.wav");
    ASSERT_TRUE(Testing::WriteAudioFile(audio, Testing::AudioFileSpec()));
    KeyZone::Ptr zone = multiSample->CreateKeyZone();
    ASSERT_TRUE(zone->sample->ReadFromAudioFile(audio, true, true));
    multiSample->AddKeyZone(zone);

    BankEditorComponent::TransferBankThread thread(nullptr, &applicationContext);
    thread.pauseAfterMultiSampleMs = 0;
    thread.senderPauses = {0, 0};
    juce::File work;
    ASSERT_TRUE(BankEditorComponent::TransferBankThread::CreateTemporaryFolder(folder.GetFile("temporary"), work));
    thread.SetTemporaryFolder(work);
    thread.SetBank(&bank, "My Bank", "Ann Author", "");
    thread.SetMode(BankEditorComponent::TransferMode::Send);
    // The steps are called directly and the thread is not started, so the work folder stays and
    // the sent files can be compared with the local ones afterwards.
    ASSERT_TRUE(thread.CreateBankFiles());
    ASSERT_EQ(thread.GetParts().size(), 3);

    ASSERT_TRUE(thread.TransferAndInstallBank());

    std::vector<std::string> expected = {"popup 'Transferring data' -1", "prevent 1 1", "RemoveUserBank user bank",
                                         "GetRootPath"};
    for(const auto& part : thread.GetParts())
    {
        // The expected list has one write for each file, which is right as long as each file fits
        // into a single chunk.
        ASSERT_LT(part.second.getSize(), BankSender::kChunkBytes);
        expected.push_back("write " + part.second.getFileName().toStdString() + " 0 " +
                           std::to_string(part.second.getSize()));
    }
    for(const char* line : {"InstallUserBank user bank", "popup '' -1", "prevent 0 0"})
        expected.push_back(line);
    EXPECT_EQ(instrument.Sequence(), expected);
    EXPECT_EQ(thread.GetParts().getFirst().first, BankEditorComponent::TransferBankThread::PrecacheFile);
    EXPECT_EQ(thread.GetParts().getLast().first, BankEditorComponent::TransferBankThread::FlatBankFile);
    for(const auto& part : thread.GetParts())
        EXPECT_TRUE(instrument.BankFolder().getChildFile(part.second.getFileName()).hasIdenticalContentTo(part.second));
    EXPECT_TRUE(ShownDialogs(0).empty());
}
} // namespace Orvane::Common

// The clean-up of the "temp_" folders that an interrupted export or transfer leaves behind.
namespace Orvane::Common
{
namespace
{
// A folder (or file) under parent whose time of change lies ageSeconds back, with a file inside a folder.
juce::File Make(const juce::File& parent, const juce::String& name, int ageSeconds, bool folder = true)
{
    const juce::File made = parent.getChildFile(name);
    if(folder)
    {
        EXPECT_TRUE(made.createDirectory());
        EXPECT_TRUE(made.getChildFile("part.bin").replaceWithText("partial"));
    }
    else
        EXPECT_TRUE(made.replaceWithText("a file"));
    // The times are set last, because making the file inside updates the folder's own time of
    // change. The two entries are the access and the modification time.
    const timespec times[2] = {{::time(nullptr) - ageSeconds, 0}, {::time(nullptr) - ageSeconds, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, made.getFullPathName().toRawUTF8(), times, 0), 0);
    return made;
}

// Has a name of its own because GoogleTest does not allow TEST and TEST_F in one suite.
class TemporaryBankFoldersStartTest : public Testing::ApplicationTest
{
};
} // namespace

// Each entry differs from a removable folder in one respect: its age, the length or the digits of
// its name, its prefix, being a file, being a link, or its owner. The clean-up deletes whole
// folders, so a condition that is loosened has to show up here as a missing entry.
TEST(TemporaryBankFolders, OnlyStaleFoldersOfTheBankThreadOwnedByTheUserAreRemoved)
{
    Testing::TemporaryFolder folder;
    const juce::File parent = folder.GetFolder();
    const juce::File stale = Make(parent, "temp_1a2b3c4d", 7200);
    // One digit after "temp_" is enough and eight are accepted, while the nine digits of tooLong
    // are not.
    const juce::File staleShort = Make(parent, "temp_f", 7200);
    const juce::File fresh = Make(parent, "temp_0badcafe", 60);
    const juce::File tooLong = Make(parent, "temp_123456789", 7200);
    const juce::File notHex = Make(parent, "temp_xyz", 7200);
    const juce::File otherName = Make(parent, "keep_1234", 7200);
    const juce::File aFile = Make(parent, "temp_abcd", 7200, false);
    const juce::File target = Make(parent, "elsewhere", 7200);
    const juce::File link = parent.getChildFile("temp_ccdd");
    // The link has a matching name and points to an old folder. Neither the link nor what it
    // points to may be deleted.
    ASSERT_EQ(::symlink(target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    const juce::File otherUser = Make(parent, "temp_eeee", 7200);
    // Giving a folder to another user takes root's rights. Without them the folder stays the
    // user's own and is an ordinary stale one, so three folders are removed instead of two.
    const bool canChangeOwner = ::chown(otherUser.getFullPathName().toRawUTF8(), 65534, 65534) == 0; // root only

    EXPECT_EQ(TemporaryBankFolders::RemoveStale(parent), canChangeOwner ? 2 : 3);
    EXPECT_FALSE(stale.exists());
    EXPECT_FALSE(staleShort.exists());
    for(const juce::File& kept : {fresh, tooLong, notHex, otherName, aFile, target})
        EXPECT_TRUE(kept.exists()) << kept.getFileName();
    EXPECT_TRUE(target.getChildFile("part.bin").existsAsFile());
    EXPECT_TRUE(link.isSymbolicLink());
    EXPECT_EQ(otherUser.exists(), canChangeOwner);
    // A parent that does not exist is no error: nothing is removed and the count is 0.
    EXPECT_EQ(TemporaryBankFolders::RemoveStale(parent.getChildFile("absent")), 0);
}

TEST_F(TemporaryBankFoldersStartTest, TheProgramRemovesStaleBankFoldersWhenItStarts)
{
    const juce::File parent = home.GetFolder().getChildFile("bank temp");
    ASSERT_TRUE(parent.createDirectory());
    const juce::File stale = Make(parent, "temp_5eed", 7200);
    const juce::File fresh = Make(parent, "temp_f00d", 10);
    // The settings have to be in place before the program starts, as the clean-up runs during the
    // start and takes the parent folder from them. A fatal failure in the helper would return from
    // the helper alone, so the macro passes it on to this test.
    ASSERT_NO_FATAL_FAILURE(
        WriteSettings({{"EnableAutomaticVersionCheck", "0"}, {"TempBankCreationFolder", parent.getFullPathName()}}));
    StartApplication();
    EXPECT_FALSE(stale.exists());
    EXPECT_TRUE(fresh.exists());
    // The clean-up and the setting have to agree on the folder; a default parent would leave the
    // stale folder where it is.
    EXPECT_EQ(TemporaryBankFolders::GetParent(application->context.get()), parent);
}
} // namespace Orvane::Common
