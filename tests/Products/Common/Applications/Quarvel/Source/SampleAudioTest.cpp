// Audio of the samples: the checks and loading of audio files, dithering to 16 bits, the original key found in the
// audio and its note text, and the waveform drawn from sample memory.
#include "AudioFileCheck.h"
#include "AudioFixtures.h"
#include "CommonLookAndFeel.h"
#include "DitherReference.h"
#include "DitherTo16Bits.h"
#include "HostileFileFixtures.h"
#include "KeyZone.h"
#include "MultiSample.h"
#include "MyAudioThumbnail.h"
#include "NoteTextConverter.h"
#include "OriginalKeyDetector.h"
#include "PaintingTestSupport.h"
#include "SampleAudioFormatReader.h"
#include "SampleDecoder.h"
#include "SampleEditorComponent.h"
#include "SampleSource.h"
#include "TemporaryFolder.h"
#include "TestSupport.h"
#include "WaveformComponent.h"
#include "WaveformFixtures.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

// Audio files made byte by byte in the test: what the loader refuses before the framework's readers see a file,
// and that what it lets through reads as the framework reads the original.
namespace Orvane::Common
{
namespace
{
// Appends the low byte first by shifting value right 8 bits further each round, so Little(4000, 4)
// gives A0 0F 00 00. Bits above the requested bytes are dropped. The shift must stay below 64
// bits, so bytes may be at most 8.
std::string Little(uint64_t value, int bytes)
{
    std::string out;
    for(int index = 0; index < bytes; ++index)
        out.push_back(static_cast<char>((value >> (8 * index)) & 0xFF));
    return out;
}

// The counterpart of Little for AIFF fields: the index runs downwards, so the highest requested
// byte comes first. Big(1000, 2) gives 03 E8, and bits above the requested bytes are dropped in
// the same way.
std::string Big(uint64_t value, int bytes)
{
    std::string out;
    for(int index = bytes - 1; index >= 0; --index)
        out.push_back(static_cast<char>((value >> (8 * index)) & 0xFF));
    return out;
}

// A chunk with the length given, or the length of its body; padded to an even length.
std::string WavChunk(const std::string& tag, const std::string& body, int64_t length = -1)
{
    // A negative length stands for the real size of the body; an explicit one is written as it is,
    // even if the body is shorter, which is how the tests make false claims. The pad byte is not
    // counted in the field: "ICMT" with three bytes of text stores length 3 but takes 4 + 4 + 3 +
    // 1 = 12 bytes.
    std::string chunk = tag + Little(static_cast<uint64_t>(length < 0 ? int64_t(body.size()) : length), 4) + body;
    if(body.size() % 2 != 0)
        chunk.push_back('\0');
    return chunk;
}

// Follows the same rules as WavChunk, with the length stored high byte first. The explicit length
// lets a test announce more than the body holds.
std::string AiffChunk(const std::string& tag, const std::string& body, int64_t length = -1)
{
    std::string chunk = tag + Big(static_cast<uint64_t>(length < 0 ? int64_t(body.size()) : length), 4) + body;
    if(body.size() % 2 != 0)
        chunk.push_back('\0');
    return chunk;
}

// The size after "RIFF" counts the 4 bytes of "WAVE" and the chunks, but not the 8 bytes of the
// tag and the size itself. A 24-byte format chunk and an empty data chunk of 8 bytes give the size
// 36 in a file of 44 bytes.
std::string Wav(const std::string& chunks)
{
    return "RIFF" + Little(4 + chunks.size(), 4) + "WAVE" + chunks;
}

// Has the layout of Wav with a big-endian size; the form type takes the place of "WAVE" and is
// counted in the size.
std::string Aiff(const std::string& chunks, const std::string& form = "AIFF")
{
    return "FORM" + Big(4 + chunks.size(), 4) + form + chunks;
}

// Builds the 16-byte body of a PCM-style format chunk and derives the dependent fields itself. The
// frame size is an integer division: 16-bit stereo gives 4 bytes and 192000 bytes per second at
// the default rate, while 4-bit mono gives 4 / 8 = 0 bytes.
std::string Format(int tag, int channels, int bits, int rate = 48000)
{
    const int frameBytes = channels * bits / 8;
    return WavChunk("fmt ", Little(tag, 2) + Little(channels, 2) + Little(rate, 4) + Little(rate * frameBytes, 4) +
                                Little(frameBytes, 2) + Little(bits, 2));
}

// 44100 Hz as an 80-bit extended number.
const std::string rate44100 = std::string("\x40\x0E\xAC\x44\0\0\0\0\0\0", 10);

// The body is 2 + 4 + 2 + 10 = 18 bytes: channels, frames, bits and the extended rate. The casts
// to uint16_t keep a size such as 0x8010 positive, so it is stored as 80 10 and stands for 32784
// bits.
std::string Common(int channels, uint32_t frames, int bits, const std::string& compression = {})
{
    return AiffChunk("COMM", Big(static_cast<uint16_t>(channels), 2) + Big(frames, 4) +
                                 Big(static_cast<uint16_t>(bits), 2) + rate44100 + compression);
}

// The audio follows two 4-byte fields, the offset and the block size, so the chunk is 8 bytes
// longer than data. An offset that is not zero says the audio begins that many bytes further in,
// and no bytes are added for it here.
std::string Sound(const std::string& data, uint32_t offset = 0)
{
    return AiffChunk("SSND", Big(offset, 4) + Big(0, 4) + data);
}

// Zero bytes, used both as audio data and as filler for header fields whose value does not matter
// to a test.
std::string Silence(int bytes)
{
    return std::string(static_cast<size_t>(bytes), '\0');
}

// Writes the count and then 24 bytes for each cue point. Identifiers start at 1 and sample offsets
// go up in twos, so the cue at index 999 has identifier 1000 and offset 1998. The offset differs
// from both the index and the identifier, so a reader that took the wrong field would show it.
std::string CuePoints(int count)
{
    std::string body = Little(count, 4);
    for(int cue = 0; cue < count; ++cue)
        body += Little(cue + 1, 4) + Little(cue, 4) + "data" + Little(0, 4) + Little(0, 4) + Little(cue * 2, 4);
    return WavChunk("cue ", body);
}

// Converts to a floating-point count of milliseconds, so times below one millisecond are not cut
// to zero in the printed lines.
double Milliseconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Linux gives ru_maxrss in kilobytes. It is the high-water mark of the whole process and does not
// fall when memory is freed, so the difference of two readings is the growth above the highest use
// reached before the first one.
long PeakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Gives a test a folder of its own and the two steps the tests share: writing made-up bytes to a
// file, and reading that file through a SampleSource. GoogleTest builds a new fixture for each
// test, so file names may repeat between tests.
class AudioFileCheckTest : public ::testing::Test
{
protected:
    // Uses EXPECT_TRUE because the ASSERT macros return without a value and so cannot stand in a
    // function that returns a file. A failed write is therefore reported, and the test goes on
    // with the file as it is.
    juce::File Write(const juce::String& name, const std::string& bytes)
    {
        const juce::File file = folder.GetFile(name);
        EXPECT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
        return file;
    }

    // Reads the file as a zone's sample does; prints the time it took.
    bool Load(const juce::String& name, const std::string& bytes, bool readData, SampleSource& source)
    {
        const juce::File file = Write(name, bytes);
        // The clock starts after the file has been written, so the printed time covers the check
        // and the reading alone.
        const auto start = std::chrono::steady_clock::now();
        const bool loaded = source.ReadFromAudioFile(file, readData);
        std::printf("%-40s %6zu bytes: %s in %.2f ms %s\n", name.toRawUTF8(), bytes.size(),
                    loaded ? "loaded" : "refused", Milliseconds(std::chrono::steady_clock::now() - start),
                    source.failure.toRawUTF8());
        // The caller judges the result. The reason for a refusal stays in source.failure, which is
        // why the source is passed in rather than made here.
        return loaded;
    }

    Testing::TemporaryFolder folder;
};
} // namespace

// Each row is a complete file with one thing wrong in its header. The read must return false, name
// that thing in its reason and leave no audio data behind, although the data was asked for.
TEST_F(AudioFileCheckTest, HeadersTheFrameworkReadersWouldMisreadAreRefusedWithAReason)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        const char* failure; // part of the reason
    };
    // 64 bytes are 32 frames of 16-bit mono, more than the 16 frames the AIFF rows declare, so the
    // plain rows are not refused for missing audio. The 50000-bit row would need 16 x 6250 bytes,
    // yet its expected reason is the sample size: that has to be reported ahead of the data
    // length.
    const std::string pcm = Silence(64);
    // The expected texts are fragments, so the wording around them may change. The bit sizes
    // appear as unsigned decimals: 0x8010 must come out as 32784 and not as a negative number.
    // Lengths of 1 << 20 announce 1,048,576 bytes in files far smaller than that.
    const Case cases[] = {
        // Zero bytes per frame divides by zero; more than 46,080 bits never advances.
        {"aiff-4-bits.aif", Aiff(Common(1, 16, 4) + Sound(pcm)), "sample size of 4 bits"},
        {"aiff-50000-bits.aif", Aiff(Common(1, 16, 50000) + Sound(pcm)), "sample size of 50000 bits"},
        {"aiff-bit-15.aif", Aiff(Common(1, 16, 0x8010) + Sound(pcm)), "sample size of 32784 bits"},
        {"aiff-12-bits.aif", Aiff(Common(1, 16, 12) + Sound(pcm)), "sample size of 12 bits"},
        {"wav-4-bits.wav", Wav(Format(1, 1, 4) + WavChunk("data", pcm)), "sample size of 4 bits"},
        {"wav-float-16.wav", Wav(Format(3, 1, 16) + WavChunk("data", pcm)), "sample size of 16 bits"},
        {"wav-adpcm.wav", Wav(Format(2, 1, 4) + WavChunk("data", pcm)), "unsupported encoding"},
        {"wav-3-channels.wav", Wav(Format(1, 3, 16) + WavChunk("data", pcm)), "channel count of 3"},
        // The 44-byte file that claims 512,000,000 bytes of data.
        {"wav-claims-512mb.wav", Wav(Format(1, 1, 16) + WavChunk("data", "", 512000000)), "more audio data"},
        {"wav-list-past-end.wav", Wav(Format(1, 1, 16) + WavChunk("data", pcm) + WavChunk("LIST", "INFO", 1 << 20)),
         "past the end"},
        {"aiff-ssnd-past-end.aif", Aiff(Common(1, 16, 16) + AiffChunk("SSND", Big(0, 8) + pcm, 1 << 20)),
         "more audio data"},
        {"aiff-offset-past-chunk.aif", Aiff(Common(1, 16, 16) + Sound(pcm, 1000)), "more audio data"},
        // 4,000 cue points in 72 bytes: the chunk claims far more than the file holds.
        {"wav-4000-cues-72-bytes.wav",
         Wav(Format(1, 1, 16) + WavChunk("data", Silence(16)) + WavChunk("cue ", Little(4000, 4), 4 + 4000 * 24)),
         "past the end"},
        // 4,000 cue points that are all there, and 16,000 markers in 80 bytes: more than the loader takes.
        {"wav-4000-cues.wav", Wav(Format(1, 1, 16) + WavChunk("data", pcm) + CuePoints(4000)), "more than 1000"},
        {"aiff-16000-markers.aif", Aiff(Common(1, 16, 16) + AiffChunk("MARK", Big(16000, 2) + Silence(8)) + Sound(pcm)),
         "more than 1000"},
        {"wav-4000-loops.wav",
         Wav(Format(1, 1, 16) + WavChunk("data", pcm) + WavChunk("smpl", Silence(28) + Little(4000, 4) + Silence(4))),
         "more than 1000"},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new source for each row, so that the null data checked below belongs to this refusal
        // and not to an earlier one.
        SampleSource source;
        EXPECT_FALSE(Load(c.name, c.bytes, true, source));
        EXPECT_TRUE(source.failure.contains(c.failure)) << source.failure;
        EXPECT_EQ(source.data, nullptr);
    }
}

// The claim of 512,000,000 bytes equals 500,000 KB. Reserving and filling a buffer of that size
// before looking at the real file would lift the peak far past the 51,200 KB allowed here.
TEST_F(AudioFileCheckTest, AFileThatClaimsHalfAGigabyteIsRefusedWithoutTakingTheMemory)
{
    // Has to be read before the load, because the peak cannot be reset. The load itself writes
    // just a 44-byte file.
    const long before = PeakKilobytes();
    SampleSource source;
    EXPECT_FALSE(Load("claims-512mb.wav", Wav(Format(1, 1, 16) + WavChunk("data", "", 512000000)), true, source));
    const long grownKilobytes = PeakKilobytes() - before;
    std::printf("peak memory grew by %ld KB\n", grownKilobytes);
    EXPECT_LT(grownKilobytes, 50 * 1024);
}

// Reads the same file twice with the same framework format class, once from the plain file stream
// and once from the stream that OpenChecked returns. Format fields, the chosen metadata and the
// samples must agree, so the check may drop parts of a file but not change what the reader makes
// of the rest.
TEST_F(AudioFileCheckTest, ACheckedFileReadsAsTheFrameworkReadsTheOriginal)
{
    juce::StringPairArray loop = Testing::WavLoop(1, 100, 900);
    loop.set("MidiUnityNote", "62");
    // The second channel runs at twice the frequency of the first, so swapped or doubled channels
    // would show up as different samples. The peak of 0.8 stays inside full scale.
    const auto wave = [](int channel, int frame) { return std::sin(0.01f * float(frame * (channel + 1))) * 0.8f; };
    struct Case
    {
        const char* name;
        Testing::AudioFileSpec::Format format;
        int channels, bits;
        juce::StringPairArray metadata;
        const char* key;   // a metadata key the checked copy keeps
        const char* value; // and its value
    };
    // A null value means that the key is compared with what the original reader reports, for rows
    // without a loop of their own. In the AIFF rows the markers are numbered by position from 0,
    // so the marker {2, 800} is second and gives Cue1Offset 800, while the loop fields hold
    // identifiers: Loop0StartIdentifier is 2 for a loop from marker 2 to 1.
    const Case cases[] = {
        {"wav16.wav", Testing::AudioFileSpec::Format::Wav, 2, 16, loop, "Loop0End", "900"},
        {"wav24.wav", Testing::AudioFileSpec::Format::Wav, 1, 24, loop, "MidiUnityNote", "62"},
        {"wav8.wav", Testing::AudioFileSpec::Format::Wav, 1, 8, {}, "NumSampleLoops", nullptr},
        {"float.wav", Testing::AudioFileSpec::Format::Wav, 2, 32, {}, "NumSampleLoops", nullptr},
        {"aiff16.aif", Testing::AudioFileSpec::Format::Aiff, 2, 16, Testing::AiffLoop(1, 2, {{1, 100}, {2, 800}}),
         "Cue1Offset", "800"},
        {"aiff24.aif", Testing::AudioFileSpec::Format::Aiff, 1, 24, Testing::AiffLoop(2, 1, {{2, 10}, {1, 500}}),
         "Loop0StartIdentifier", "2"},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Testing::AudioFileSpec spec;
        spec.format = c.format;
        spec.channels = c.channels;
        spec.bitsPerSample = c.bits;
        spec.frames = 1000;
        spec.metadata = c.metadata;
        spec.value = wave;
        const juce::File file = folder.GetFile(c.name);
        ASSERT_TRUE(Testing::WriteAudioFile(file, spec));

        std::unique_ptr<juce::AudioFormat> format;
        if(c.format == Testing::AudioFileSpec::Format::Wav)
            format = std::make_unique<juce::WavAudioFormat>();
        else
            format = std::make_unique<juce::AiffAudioFormat>();
        // createReaderFor takes over the raw stream, hence release(); the argument true makes it
        // delete the stream when it cannot open it.
        std::unique_ptr<juce::AudioFormatReader> original(
            format->createReaderFor(file.createInputStream().release(), true));
        // Receives the reason for a refusal, which is printed if no reader comes out of the
        // checked stream.
        juce::String failure;
        std::unique_ptr<juce::AudioFormatReader> checked(
            format->createReaderFor(AudioFileCheck::OpenChecked(file.createInputStream(),
                                                                c.format == Testing::AudioFileSpec::Format::Wav
                                                                    ? AudioFileCheck::Container::Wav
                                                                    : AudioFileCheck::Container::Aiff,
                                                                failure)
                                        .release(),
                                    true));
        ASSERT_NE(original, nullptr);
        ASSERT_NE(checked, nullptr) << failure;
        EXPECT_EQ(checked->numChannels, original->numChannels);
        EXPECT_EQ(checked->lengthInSamples, original->lengthInSamples);
        EXPECT_EQ(checked->sampleRate, original->sampleRate);
        EXPECT_EQ(checked->bitsPerSample, original->bitsPerSample);
        EXPECT_EQ(checked->usesFloatingPointData, original->usesFloatingPointData);
        // With a fixed value the test proves that the key survived the check. Without one it is
        // enough that both readers agree, which includes both giving an empty string.
        if(c.value != nullptr)
            EXPECT_EQ(checked->metadataValues[c.key], c.value);
        else
            EXPECT_EQ(checked->metadataValues[c.key], original->metadataValues[c.key]);

        juce::AudioBuffer<float> expected(c.channels, 1000), actual(c.channels, 1000);
        ASSERT_TRUE(original->read(&expected, 0, 1000, 0, true, true));
        ASSERT_TRUE(checked->read(&actual, 0, 1000, 0, true, true));
        // Exact equality is right here, since the same decoder reads the same stored bytes on both
        // sides. ASSERT_EQ stops at the first difference instead of printing thousands.
        for(int channel = 0; channel < c.channels; ++channel)
            for(int frame = 0; frame < 1000; ++frame)
                ASSERT_EQ(actual.getSample(channel, frame), expected.getSample(channel, frame))
                    << "channel " << channel << " frame " << frame;
    }
}

// Puts text that is not valid UTF-8 into several kinds of text chunk, in a WAV and in an AIFF
// file. Both files must still load, with their loop or marker positions and frame counts intact.
TEST_F(AudioFileCheckTest, TextChunksAreLeftOutSoTextThatIsNotUtf8NeverReachesTheFramework)
{
    // A truncated UTF-8 sequence at the end of a text made the framework read past its buffer.
    const std::string latin = "Caf\xE9";
    // The description field is 256 bytes, four of text and 252 zeros, and the rest fills the chunk
    // to 602 bytes. The byte E9 is an e with an accent in Latin-1, but in UTF-8 it opens a
    // three-byte sequence that never comes.
    const std::string bext = latin + Silence(256 - 4) + Silence(602 - 256);
    // The comment text ends in C3, the first byte of a two-byte sequence whose second byte is
    // absent. That makes the body 3 bytes long, so the chunk is padded as well.
    const std::string info = WavChunk("INAM", latin) + WavChunk("ICMT", "ab\xC3");
    // F0 90 is the first half of a four-byte sequence; the 4 bytes before it are the identifier of
    // the cue that the label belongs to.
    const std::string adtl = WavChunk("labl", Little(1, 4) + "\xF0\x90");
    // The text chunks stand before the sampler and data chunks, so these are found only if the
    // lengths of the skipped chunks are followed correctly. The sampler chunk holds one loop from
    // frame 2 to frame 20, and the 200 data bytes are 100 frames of 16-bit mono.
    const std::string bytes = Wav(Format(1, 1, 16) + WavChunk("bext", bext) + WavChunk("LIST", "INFO" + info) +
                                  WavChunk("LIST", "adtl" + adtl) + WavChunk("iXML", "<a>\xC3</a>") +
                                  WavChunk("smpl", Silence(28) + Little(1, 4) + Silence(4) + Little(0, 4) +
                                                       Little(0, 4) + Little(2, 4) + Little(20, 4) + Silence(8)) +
                                  WavChunk("data", Silence(200)));
    SampleSource source;
    ASSERT_TRUE(Load("latin-text.wav", bytes, true, source)) << source.failure;
    EXPECT_EQ(source.numFrames, 100);
    EXPECT_EQ(source.metadata["Loop0Start"], "2");
    EXPECT_EQ(source.metadata["Loop0End"], "20");
    // The framework's key for the text of the bext chunk. It must be absent altogether, not merely
    // empty.
    EXPECT_FALSE(source.metadata.containsKey("bwav description"));

    // The marker has identifier 1, position 4 and a name stored with its length in front: 3, then
    // three lead bytes. The comment chunk holds one comment of two E9 bytes. The 64 bytes of sound
    // are the 32 declared frames of 16-bit mono.
    const std::string aiff =
        Aiff(Common(1, 32, 16) + AiffChunk("MARK", Big(1, 2) + Big(1, 2) + Big(4, 4) + "\x03\xC3\xC3\xC3") +
             AiffChunk("COMT", Big(1, 2) + Big(0, 4) + Big(0, 2) + Big(2, 2) + "\xE9\xE9") + Sound(Silence(64)));
    SampleSource markers;
    ASSERT_TRUE(Load("latin-marker.aif", aiff, true, markers)) << markers.failure;
    // The marker chunk cannot be dropped whole like a text chunk: its position has to arrive even
    // though its name is unusable.
    EXPECT_EQ(markers.metadata["Cue0Offset"], "4");
    EXPECT_EQ(markers.numFrames, 32);
}

// In an RF64 file a 32-bit length of 0xFFFFFFFF says that the true length stands in the ds64
// chunk. One file states its length truthfully, the other claims far more than it holds.
TEST_F(AudioFileCheckTest, Rf64FilesTakeTheirDataLengthFromTheSizesChunk)
{
    const auto rf64 = [](uint64_t dataLength, const std::string& data)
    {
        // The 64-bit fields are the file size, the data length and the sample count, followed by a
        // table count of zero. The data length is the one field filled in here.
        const std::string sizes = WavChunk("ds64", Little(0, 8) + Little(dataLength, 8) + Little(0, 8) + Little(0, 4));
        // The data bytes are appended outside WavChunk, because the helper gets an empty body
        // along with the placeholder length.
        const std::string chunks = sizes + Format(1, 2, 16) + WavChunk("data", "", 0xFFFFFFFF) + data;
        return "RF64" + Little(0xFFFFFFFF, 4) + "WAVE" + chunks;
    };
    SampleSource good;
    ASSERT_TRUE(Load("good.rf64.wav", rf64(400, Silence(400)), true, good)) << good.failure;
    // 400 bytes divided by 4 bytes per stereo frame give 100 frames.
    EXPECT_EQ(good.numFrames, 100);
    EXPECT_EQ(good.numChannels, 2);

    SampleSource claims;
    // A claim of 2 to the power of 40 bytes. Cut to 32 bits it would be 0, so it can only be
    // recognised as too much if the full 64-bit length is compared with the file.
    EXPECT_FALSE(Load("claims.rf64.wav", rf64(uint64_t(1) << 40, Silence(400)), true, claims));
    EXPECT_TRUE(claims.failure.contains("more audio data")) << claims.failure;
}

// Compressed audio cannot be checked by comparing lengths directly, as a small file may hold many
// frames. The test first loads an honest FLAC file, then changes the frame count in its header and
// expects a refusal that speaks of the file's size.
TEST_F(AudioFileCheckTest, ACompressedFileMayNotClaimFarMoreAudioThanItsSize)
{
    const juce::File flac = folder.GetFile("tone.flac");
    {
        auto stream = flac.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer(
            juce::FlacAudioFormat().createWriterFor(stream.get(), 48000.0, 1, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        // The writer owns the stream once it has been created. Releasing it after the null check
        // means the stream still has an owner if no writer was made.
        stream.release();
        juce::AudioBuffer<float> buffer(1, 4096);
        for(int frame = 0; frame < 4096; ++frame)
            buffer.setSample(0, frame, std::sin(0.05f * float(frame)) * 0.5f);
        // The writer is destroyed at the end of this block, which finishes and closes the file.
        // The bytes must not be loaded before that.
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(buffer, 0, 4096));
    }
    juce::MemoryBlock block;
    ASSERT_TRUE(flac.loadFileAsData(block));
    std::string bytes(static_cast<const char*>(block.getData()), block.getSize());
    // The unchanged file must load first; otherwise the refusal further down could have some other
    // cause.
    SampleSource tone;
    ASSERT_TRUE(Load("tone.flac", bytes, true, tone)) << tone.failure;
    EXPECT_EQ(tone.numFrames, 4096);

    // The stream information's 36-bit total of frames, bytes 18 to 25 after the 20-bit rate, channels and size.
    uint64_t packed = 0;
    // Collects the eight bytes into one number, high byte first. The upper 28 bits are rate,
    // channels and sample size, and the lower 36 are the frame count.
    for(int index = 18; index < 26; ++index)
        packed = (packed << 8) | static_cast<uint8_t>(bytes[static_cast<size_t>(index)]);
    // Clears the low 36 bits and puts in 200,000,000 frames, leaving rate, channels and sample
    // size alone. As 16-bit mono that is 400,000,000 bytes, below the limit of 512,000,000, so the
    // refusal has to come from the comparison with the file's size.
    packed = (packed & ~((uint64_t(1) << 36) - 1)) | 200000000u;
    // Writes the number back from its lowest byte, so the index runs from 25 down to 18 while
    // packed moves right by 8 bits each round.
    for(int index = 25; index >= 18; --index, packed >>= 8)
        bytes[static_cast<size_t>(index)] = static_cast<char>(packed & 0xFF);
    const long before = PeakKilobytes();
    SampleSource claims;
    EXPECT_FALSE(Load("claims.flac", bytes, true, claims));
    EXPECT_TRUE(claims.failure.contains("file of its size")) << claims.failure;
    // The claimed audio would take about 390,000 KB, against the 51,200 KB of growth allowed.
    EXPECT_LT(PeakKilobytes() - before, 50 * 1024);
}

// A thousand cue points or markers is the largest number accepted, since the refusals above speak
// of more than 1000. The time taken is printed by Load and not asserted.
TEST_F(AudioFileCheckTest, ThousandCuePointsAndMarkersLoadQuickly)
{
    std::string markers = Big(1000, 2);
    // Marker identifiers start at 1 and positions at 0. Each name is a length byte of 1 and the
    // letter x, so an entry takes 2 + 4 + 2 = 8 bytes.
    for(int marker = 0; marker < 1000; ++marker)
        markers += Big(marker + 1, 2) + Big(marker, 4) + std::string("\x01x", 2);
    // A 20-byte instrument chunk: six single bytes for notes and velocities, the gain, a sustain
    // loop from marker 999 to marker 1000 and an empty release loop. The loop names the last two
    // markers, so a search by identifier from the front passes the whole list.
    const std::string instrument =
        std::string("\x3C\0\0\x7F\0\x7F", 6) + Big(0, 2) + Big(1, 2) + Big(999, 2) + Big(1000, 2) + Big(0, 6);
    SampleSource aiff;
    ASSERT_TRUE(Load(
        "1000-markers.aif",
        Aiff(Common(1, 2000, 16) + AiffChunk("MARK", markers) + AiffChunk("INST", instrument) + Sound(Silence(4000))),
        false, aiff))
        << aiff.failure;
    // Index 998 is the marker with identifier 999, whose position is 998.
    EXPECT_EQ(aiff.metadata["Cue998Offset"], "998");

    SampleSource wav;
    ASSERT_TRUE(
        Load("1000-cues.wav", Wav(Format(1, 1, 16) + CuePoints(1000) + WavChunk("data", Silence(4000))), false, wav))
        << wav.failure;
    // CuePoints stores twice the index as the offset: 999 x 2 = 1998.
    EXPECT_EQ(wav.metadata["Cue999Offset"], "1998");
}
} // namespace Orvane::Common

namespace Orvane::Common
{
namespace
{
using Testing::AudioFileSpec;

// Supplies zones that belong to a multisample and audio files written from a specification. Names
// and contents are chosen separately, so a test can put AIFF content under a .wav name.
class SampleLoadingTest : public ::testing::Test
{
protected:
    // A zone of a multisample, with a sample that has not read any file yet.
    KeyZone::Ptr NewZone()
    {
        // Creating a zone does not yet make it part of the multisample, so it is added as well.
        // Each call gives a new zone, which keeps the rows of a table from sharing a sample.
        KeyZone::Ptr zone = multiSample.CreateKeyZone();
        multiSample.AddKeyZone(zone);
        return zone;
    }

    // The format comes from the specification and not from the extension in name.
    juce::File Write(const juce::String& name, const AudioFileSpec& spec)
    {
        const juce::File file = folder.GetFile(name);
        EXPECT_TRUE(Testing::WriteAudioFile(file, spec)) << name;
        return file;
    }

    // Sets the fields most tests vary. Bit size and the function that gives the sample values keep
    // their defaults until the caller changes them in the returned copy.
    static AudioFileSpec Spec(AudioFileSpec::Format format, int channels, int frames, double rate = 48000.0,
                              juce::StringPairArray metadata = {})
    {
        AudioFileSpec spec;
        spec.format = format;
        spec.channels = channels;
        spec.frames = frames;
        spec.sampleRate = rate;
        spec.metadata = metadata;
        return spec;
    }

    // Declared before the multisample, which is given its address: members are destroyed in
    // reverse order, so the undo manager outlives its user.
    juce::UndoManager undoManager;
    MultiSample multiSample{&undoManager};
    Testing::TemporaryFolder folder;
};

constexpr auto wav = AudioFileSpec::Format::Wav;
constexpr auto aiff = AudioFileSpec::Format::Aiff;
} // namespace

// Each row writes a file, reads it into a new zone and compares what the sample took from it:
// format, tuning against 48 kHz, one-shot mode and the loop and end positions after they were
// limited.
TEST_F(SampleLoadingTest, ZoneFromAFileTakesLengthRatePitchAndLoopFromTheFile)
{
    struct Case
    {
        const char* name;
        const char* fileName;
        AudioFileSpec spec;
        int channels;
        int rate;
        float pitch;
        bool oneShot;
        int loopStart;
        int endOffset;
    };
    // The pitch is 12 x log2(rate / 48000), so 44100 gives -1.4671 and 96000 gives 12. The end is
    // at most the last frame: a loop end of 5000 in 1000 frames becomes 999. A start stays 8
    // frames before the end, so 996 becomes 999 - 8 = 991, and in the 8-frame file 7 - 8 is below
    // zero and becomes 0. A file without a usable loop is one-shot, with its end on the last
    // frame.
    const Case cases[] = {
        {"44.1 kHz mono without loop", "plain.wav", Spec(wav, 1, 100000, 44100.0), 1, 44100, -1.4671f, true, 0, 99999},
        {"48 kHz stereo", "stereo.wav", Spec(wav, 2, 1000), 2, 48000, 0.0f, true, 0, 999},
        {"96 kHz is an octave up", "high.wav", Spec(wav, 1, 1000, 96000.0), 1, 96000, 12.0f, true, 0, 999},
        {"WAV sampler loop", "loop.wav", Spec(wav, 1, 100000, 44100.0, Testing::WavLoop(1, 1000, 50000)), 1, 44100,
         -1.4671f, false, 1000, 50000},
        {"WAV sampler chunk without loops", "noloop.wav",
         Spec(wav, 1, 100000, 44100.0, Testing::WavLoop(0, 1000, 50000)), 1, 44100, -1.4671f, true, 0, 99999},
        {"WAV loop past the last frame", "long.wav", Spec(wav, 1, 1000, 48000.0, Testing::WavLoop(1, 100, 5000)), 1,
         48000, 0.0f, false, 100, 999},
        {"WAV loop start within 8 frames of the end", "tight.wav",
         Spec(wav, 1, 1000, 48000.0, Testing::WavLoop(1, 996, 999)), 1, 48000, 0.0f, false, 991, 999},
        {"AIFF loop between markers 1 and 2", "markers.aif",
         Spec(aiff, 1, 60000, 44100.0, Testing::AiffLoop(1, 2, {{1, 1200}, {2, 48000}})), 1, 44100, -1.4671f, false,
         1200, 48000},
        {"AIFF markers found by identifier, not position", "reversed.aiff",
         Spec(aiff, 2, 60000, 48000.0, Testing::AiffLoop(1, 2, {{2, 48000}, {1, 1200}})), 2, 48000, 0.0f, false, 1200,
         48000},
        {"AIFF loop naming a missing marker", "missing.aif",
         Spec(aiff, 1, 60000, 48000.0, Testing::AiffLoop(1, 3, {{1, 1200}, {2, 48000}})), 1, 48000, 0.0f, true, 0,
         59999},
        {"AIFF without loop", "plain.aiff", Spec(aiff, 1, 3000, 22050.0), 1, 22050,
         12.0f * std::log2(22050.0f / 48000.0f), true, 0, 2999},
        {"9 frames", "nine.wav", Spec(wav, 1, 9), 1, 48000, 0.0f, true, 0, 8},
        {"8 frames keeps its starts at 0", "eight.wav", Spec(wav, 1, 8, 48000.0, Testing::WavLoop(1, 5, 7)), 1, 48000,
         0.0f, false, 0, 7},
        {".wave is a WAV file", "other.wave", Spec(wav, 1, 500), 1, 48000, 0.0f, true, 0, 499},
        {"AIFF content under a .wav name", "disguised.wav", Spec(aiff, 1, 500), 1, 48000, 0.0f, true, 0, 499},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const juce::File file = Write(c.fileName, c.spec);
        KeyZone::Ptr zone = NewZone();
        Sample& sample = *zone->sample;
        // The last argument is false, so the audio itself is not read; the positions have to come
        // from the header alone.
        ASSERT_TRUE(sample.ReadFromAudioFile(file, true, false));
        ASSERT_NE(sample.source, nullptr);
        EXPECT_EQ(sample.file, file);
        EXPECT_EQ(sample.source->numChannels, c.channels);
        EXPECT_EQ(sample.source->bytesPerSample, 2);
        // The source keeps the file's own rate. It is the pitch offset that makes up for the
        // difference from 48 kHz.
        EXPECT_EQ(sample.source->sampleRate, c.rate);
        EXPECT_NEAR(sample.source->pitchOffsetSemitones, c.pitch, 1e-4);
        EXPECT_EQ(sample.source->numFrames, c.spec.frames);
        EXPECT_EQ(sample.source->data, nullptr); // headers only
        EXPECT_EQ(sample.oneShot.get(), c.oneShot);
        EXPECT_EQ(sample.loopStartOffsetSampleFrames.get(), c.loopStart);
        EXPECT_EQ(sample.endOffsetSampleFrames.get(), c.endOffset);
        // The normal start stays at the first frame even where the file has a loop that begins
        // later.
        EXPECT_EQ(sample.normalStartOffsetSampleFrames.get(), 0);
    }
}

// Tries both ways in, the bare SampleSource and the sample of a zone, and expects the same verdict
// from both. The files on either side of the size limit differ by a single frame.
TEST_F(SampleLoadingTest, FilesOutsideTheLimitsOrUnreadableAreRejected)
{
    const juce::File garbage = folder.GetFile("garbage.wav");
    // Begins with the right four letters but has no valid structure after them, so a check of the
    // tag alone would let it through.
    ASSERT_TRUE(garbage.replaceWithText("RIFF? not really audio"));
    // The content is a valid WAV file; the extension is what keeps it out.
    const juce::File unknown = Write("tone.snd", Spec(wav, 1, 100));
    const juce::File threeChannels = Write("three.wav", Spec(wav, 3, 100));
    // One frame below the smallest accepted length, as the table of the previous test loads a file
    // of 8 frames.
    const juce::File sevenFrames = Write("seven.wav", Spec(wav, 1, 7));
    const juce::File tooLong = folder.GetFile("toolong.wav");
    // 128,000,001 frames x 2 channels x 2 bytes are 512,000,004 bytes, just over the limit. The
    // file below has exactly 512,000,000 bytes of audio and must be accepted, so the limit is
    // inclusive.
    ASSERT_TRUE(Testing::WriteLongWavHeader(tooLong, 2, 128000001));
    const juce::File longest = folder.GetFile("longest.wav");
    ASSERT_TRUE(Testing::WriteLongWavHeader(longest, 2, 128000000));

    struct Case
    {
        const char* name;
        juce::File file;
        bool accepted;
    };
    const Case cases[] = {
        {"missing file", folder.GetFile("absent.wav"), false},
        {"garbage under a .wav name", garbage, false},
        {"extension no reader claims", unknown, false},
        {"3 channels", threeChannels, false},
        {"7 frames", sevenFrames, false},
        {"stereo, 128,000,001 frames (over 512,000,000 bytes)", tooLong, false},
        {"stereo, 128,000,000 frames", longest, true},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SampleSource source;
        // Data is not requested, so even the longest accepted file costs no more than its header.
        EXPECT_EQ(source.ReadFromAudioFile(c.file, false), c.accepted);
        KeyZone::Ptr zone = NewZone();
        EXPECT_EQ(zone->sample->ReadFromAudioFile(c.file, true, false), c.accepted);
        // On a refusal the new zone must stay as it was, with neither a source nor a file name.
        // The comparisons with c.accepted cover both outcomes in one line each.
        EXPECT_EQ(zone->sample->source != nullptr, c.accepted);
        EXPECT_EQ(zone->sample->file == c.file, c.accepted);
    }
}

// A file refused from its header is refused at once, whatever its size: no reader of another format is handed it to
// scan for a frame. Each file is 1,000,000,000 bytes (sparse): 500,000,000 frames of 16-bit mono, over the limit, or
// no audio at all.
TEST_F(SampleLoadingTest, AFileRefusedFromItsHeaderIsReadNoFurtherWhateverItsSize)
{
    // As 16-bit mono this is 1,000,000,000 bytes, nearly twice the limit of 512,000,000.
    constexpr juce::int64 frames = 500000000;
    const juce::File longWav = folder.GetFile("long.wav");
    ASSERT_TRUE(Testing::WriteLongWavHeader(longWav, 1, frames));
    const juce::File longAiff = folder.GetFile("long.aif");
    ASSERT_TRUE(Testing::WriteLongAiffHeader(longAiff, 1, frames));
    const juce::File aiffNamedWav = folder.GetFile("long-aiff.wav");
    ASSERT_TRUE(Testing::WriteLongAiffHeader(aiffNamedWav, 1, frames));
    const juce::File zeros = folder.GetFile("zeros.wav");
    ASSERT_TRUE(zeros.create());
    // Passing an error code makes resize_file report a failure through it instead of throwing, so
    // the test can stop with a message.
    std::error_code error;
    std::filesystem::resize_file(zeros.getFullPathName().toStdString(), 2 * frames, error);
    ASSERT_FALSE(error) << error.message();

    struct Case
    {
        const char* name;
        juce::File file;
        const char* failure;
    };
    const Case cases[] = {
        {"WAV over the limit", longWav, "more than 512000000 bytes of audio"},
        {"AIFF over the limit", longAiff, "more than 512000000 bytes of audio"},
        {"AIFF over the limit under a .wav name", aiffNamedWav, "more than 512000000 bytes of audio"},
        {"zeros under a .wav name", zeros, "not a WAV file"},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Makes sure the file really has its full size. With a small file the low count of bytes
        // read would prove nothing.
        ASSERT_GE(c.file.getSize(), 2 * frames);
        // Must be created right before the read, as it measures from its construction on. Writing
        // the files is thereby left out.
        const Testing::ThreadWork work;
        SampleSource source;
        EXPECT_FALSE(source.ReadFromAudioFile(c.file, true));
        // Taken directly after the read, before the result is printed.
        const juce::int64 bytesRead = work.Bytes();
        std::printf("%s: refused after reading %lld bytes in %.2f ms of CPU\n", c.name,
                    static_cast<long long>(bytesRead), work.CpuSeconds() * 1000.0);
        EXPECT_EQ(source.failure.toStdString(), c.failure);
        // One mebibyte is about a thousandth of the file. A reader that searched the file for a
        // frame would go far beyond it.
        EXPECT_LT(bytesRead, 1 << 20);
    }
}

// Anything but a regular file under an audio name is refused at once with its reason, without waiting for a
// writer: a FIFO that nothing ever writes to (the backstop fails the test instead of letting it hang), a link to one,
// a socket, a folder.
TEST_F(SampleLoadingTest, AFileThatIsNotARegularFileIsRefusedWithoutWaiting)
{
    // Opening a FIFO for reading normally blocks until somebody opens it for writing, so a plain
    // open of this name would hang the test.
    const juce::File fifo = folder.GetFile("pipe.wav");
    ASSERT_TRUE(Testing::MakeFifo(fifo));
    const juce::File link = folder.GetFile("link.aif");
    // Tests that the check looks at what the link leads to. The name ends in .aif, so the AIFF
    // extension is tried as well.
    ASSERT_TRUE(fifo.createSymbolicLink(link, false));
    const juce::File socketFile = folder.GetFile("socket.wav");
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = socketFile.getFullPathName().toStdString();
    // sun_path is a fixed array that must also hold the closing zero, so the length has to be
    // strictly smaller than the array. The copy below relies on it.
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // Binding is what creates the socket's entry in the folder; nothing connects to it.
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    const juce::File folderNamedWav = folder.GetFile("folder.wav");
    ASSERT_TRUE(folderNamedWav.createDirectory());

    struct Case
    {
        const char* name;
        juce::File file;
        const char* failure;
    };
    const Case cases[] = {
        {"FIFO", fifo, "it is not a regular file"},
        {"link to the FIFO", link, "it is not a regular file"},
        {"socket", socketFile, "it is not a regular file"},
        {"folder", folderNamedWav, "it is not a regular file"},
    };
    // Started before the first read, so it is in place if an open blocks. It watches the FIFO
    // itself and thus covers the row with the link too.
    Testing::FifoBackstop backstop(fifo);
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SampleSource source;
        EXPECT_FALSE(source.ReadFromAudioFile(c.file, true));
        EXPECT_EQ(source.failure.toStdString(), c.failure);
        KeyZone::Ptr zone = NewZone();
        EXPECT_FALSE(zone->sample->ReadFromAudioFile(c.file, true, false));
        EXPECT_EQ(zone->sample->source, nullptr);
    }
    // The result tells how often the backstop had to step in. Zero shows that the reads returned
    // by themselves.
    const int writers = backstop.Stop();
    EXPECT_EQ(writers, 0) << "the loader waited on the FIFO until the backstop opened it for writing";
    if(writers == 0)
        std::printf("the FIFO was refused with no writer ever opened\n");
    ::close(listening);
}

// Loads a stereo ramp and compares each stored value with the framework's floating-point value
// times 32766. This checks the scale, the order of the channels and the size of the dither without
// depending on the exact random values.
TEST_F(SampleLoadingTest, DataIsInterleaved16BitFramesWithinTheDitherOfTheFullScaleOf32766)
{
    // A ramp through several decoding blocks: left rises, right falls.
    AudioFileSpec spec = Spec(wav, 2, 40000);
    // Rises from -1 to 3999 / 2000 - 1 = 0.9995 and starts again after 4000 frames, ten times in
    // the file. The right channel is the negative of the left, so swapped channels would be far
    // out of tolerance.
    spec.value = [](int channel, int frame)
    {
        const float ramp = static_cast<float>(frame % 4000) / 2000.0f - 1.0f;
        return channel == 0 ? ramp : -ramp;
    };
    const juce::File file = Write("ramp.wav", spec);
    KeyZone::Ptr zone = NewZone();
    ASSERT_TRUE(zone->sample->ReadFromAudioFile(file, false, true));
    const SampleSource& source = *zone->sample->source;
    ASSERT_NE(source.data, nullptr);

    // The file holds 16-bit values; what the reader gives back of them is the reference.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    ASSERT_NE(reader, nullptr);
    juce::AudioBuffer<float> expected(2, spec.frames);
    reader->read(&expected, 0, spec.frames, 0, true, true);
    int worst = 0;
    for(int frame = 0; frame < spec.frames; ++frame)
        for(int channel = 0; channel < 2; ++channel)
        {
            // The factor is 32766 and not 32767, so that one step of dither on top of full scale
            // still fits into 16 bits.
            const float scaled = expected.getSample(channel, frame) * 32766.0f;
            const int value = source.data[static_cast<size_t>(frame * 2 + channel)];
            // Rounds the distance up, so a stored 100 against 100.3 counts as 1. The index frame x
            // 2 + channel is the interleaved layout: left and right of a frame stand side by side.
            worst = std::max(worst, static_cast<int>(std::ceil(std::abs(value - scaled))));
        }
    EXPECT_LE(worst, 2);
}

TEST_F(SampleLoadingTest, DataIsTheReferenceConversionOfTheDecodedSamplesBitForBit)
{
    // Mono (converted straight into the data) and stereo (converted in rows, then interleaved), over several
    // decoding blocks and a shorter last one.
    for(const int channels : {1, 2})
    {
        SCOPED_TRACE(channels);
        AudioFileSpec spec = Spec(wav, channels, 40000);
        spec.value = [](int channel, int frame) { return std::sin(0.003f * float(frame) + float(channel)) * 0.9f; };
        const juce::File file = Write("sine" + juce::String(channels) + ".wav", spec);

        SampleSource source;
        ASSERT_TRUE(source.ReadFromAudioFile(file, true));

        // The independent conversion of the same file. Equality bit for bit is possible because
        // the dither is drawn from a fixed seed and not from a changing source.
        const std::vector<int16_t> expected = Testing::ReferenceData(file);
        ASSERT_EQ(expected.size(), 40000u * static_cast<size_t>(channels));
        size_t firstDifference = 0;
        // The length is tested before the element is read. Looking for the first difference gives
        // a single message with its index instead of one per value.
        while(firstDifference < expected.size() && expected[firstDifference] == source.data[firstDifference])
            ++firstDifference;
        EXPECT_EQ(firstDifference, expected.size()) << "value " << firstDifference << " differs";
    }
}

// Decodes each file a second time in uneven pieces with gaps and compares with the file loaded in
// one go. The dither has to follow the frame position: after a skip the random values must stand
// where a full read would have left them, or the following frames would differ.
TEST_F(SampleLoadingTest, DecoderGivesTheSameFramesInAnyPiecesAndAfterSkips)
{
    // Integer samples read from the file directly (every size, both byte orders) and floating-point ones through
    // the framework's reader.
    struct Case
    {
        const char* name;
        AudioFileSpec::Format format;
        int bits;
        int channels;
    };
    const Case cases[] = {
        {"8-bit mono.wav", wav, 8, 1},     {"16-bit stereo.wav", wav, 16, 2}, {"16-bit mono.wav", wav, 16, 1},
        {"24-bit stereo.wav", wav, 24, 2}, {"float mono.wav", wav, 32, 1},    {"16-bit stereo.aif", aiff, 16, 2},
        {"24-bit mono.aif", aiff, 24, 1},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AudioFileSpec spec = Spec(c.format, c.channels, 40000);
        spec.bitsPerSample = c.bits;
        spec.value = [](int channel, int frame) { return std::sin(0.0021f * float(frame) + float(channel)) * 0.97f; };
        const juce::File file = Write(c.name, spec);
        SampleSource whole;
        ASSERT_TRUE(whole.ReadFromAudioFile(file, true));

        // A second, independent decoder for the same file, reading from frame 0.
        SampleDecoder decoder;
        ASSERT_TRUE(decoder.Open(file));
        ASSERT_EQ(decoder.GetNumFrames(), 40000);
        // Negative lengths are skipped frames; the pieces cross the decoder's blocks at odd places.
        const int pieces[] = {1, 4095, -3, SampleDecoder::blockFrames, 7, -5000, SampleDecoder::blockFrames + 1, 2};
        std::vector<int16_t> frames;
        int at = 0;
        // Goes through the pieces again and again; the end is decided by the position, not by the
        // number of pieces.
        for(int piece = 0; at < 40000; ++piece)
        {
            const int length = pieces[piece % std::size(pieces)];
            // The last piece is cut to what is left, so neither a read nor a skip goes past frame
            // 40000.
            const int count = std::min(std::abs(length), 40000 - at);
            if(length < 0)
            {
                ASSERT_TRUE(decoder.Skip(count));
                at += count;
                continue;
            }
            // Clears the buffer and gives it the size of this piece, so that values of the
            // previous piece cannot pass for a good read.
            frames.assign(static_cast<size_t>(count * c.channels), 0);
            ASSERT_TRUE(decoder.Read(frames.data(), count));
            ASSERT_TRUE(std::equal(frames.begin(), frames.end(), whole.data.get() + at * c.channels))
                << "frames from " << at;
            at += count;
        }
        EXPECT_EQ(decoder.GetPosition(), 40000);
        // At the end a further read must fail and not deliver silence or repeat old frames.
        EXPECT_FALSE(decoder.Read(frames.data(), 1)); // past the end
    }
}

// Opens a whole file, cuts it on disk and goes on reading. The part that is still there must be
// delivered, and the part that is gone must be reported as a failure, also in the formats whose
// framework reader would succeed with silence.
TEST_F(SampleLoadingTest, DecoderFailsWhenTheFileComesUpShortAfterItWasOpened)
{
    // Integer WAV and AIFF samples are read from the file directly; floating-point WAV and the compressed formats
    // through the framework's readers, which give silence for what the file no longer holds and succeed.
    enum class Kind
    {
        Wav16,
        Aiff16,
        WavFloat,
        Flac,
        Ogg
    };
    const std::pair<const char*, Kind> cases[] = {
        {"short.wav", Kind::Wav16}, {"short.aif", Kind::Aiff16}, {"short-float.wav", Kind::WavFloat},
        {"short.flac", Kind::Flac}, {"short.ogg", Kind::Ogg},
    };
    constexpr int frames = 60000;
    // A sine of 0.8 plus a step pattern from 0 to 0.1, so the sum stays within full scale. 59999 x
    // 7919 is about 475 million and fits into an int.
    const auto value = [](int channel, int frame)
    { return std::sin(0.01f * float(frame) + float(channel)) * 0.8f + float((frame * 7919) % 101) / 1000.0f; };
    for(const auto& [name, kind] : cases)
    {
        SCOPED_TRACE(name);
        const juce::File file = folder.GetFile(name);
        if(kind == Kind::Flac || kind == Kind::Ogg)
        {
            std::unique_ptr<juce::AudioFormat> format;
            if(kind == Kind::Flac)
                format = std::make_unique<juce::FlacAudioFormat>();
            else
                format = std::make_unique<juce::OggVorbisAudioFormat>();
            auto stream = file.createOutputStream();
            std::unique_ptr<juce::AudioFormatWriter> writer(
                format->createWriterFor(stream.get(), 48000.0, 2, 16, {}, 0));
            ASSERT_NE(writer, nullptr);
            // Leaves the stream to the writer, which goes out of scope at the end of this block
            // and so completes the file before it is opened below.
            stream.release();
            juce::AudioBuffer<float> buffer(2, frames);
            for(int channel = 0; channel < 2; ++channel)
                for(int frame = 0; frame < frames; ++frame)
                    buffer.setSample(channel, frame, value(channel, frame));
            ASSERT_TRUE(writer->writeFromAudioSampleBuffer(buffer, 0, frames));
        }
        else
        {
            AudioFileSpec spec = Spec(kind == Kind::Aiff16 ? aiff : wav, 2, frames);
            // The 32-bit setting selects floating-point samples and thereby the path through the
            // framework's reader; 16 bits take the direct path.
            spec.bitsPerSample = kind == Kind::WavFloat ? 32 : 16;
            spec.value = value;
            Write(name, spec);
        }

        // Whole, every format reads to its last frame.
        std::vector<int16_t> audio(static_cast<size_t>(frames) * 2);
        // Shows that the file is complete and readable before it is cut, so the later failure can
        // only come from the cut.
        SampleDecoder whole;
        ASSERT_TRUE(whole.Open(file));
        ASSERT_EQ(whole.GetNumFrames(), frames);
        ASSERT_TRUE(whole.Read(audio.data(), frames));

        // Cut to half its size once opened: the frames still in the file read, the rest fail.
        SampleDecoder decoder;
        // Has to be opened before the file is resized, so that the decoder still expects the full
        // 60000 frames.
        ASSERT_TRUE(decoder.Open(file));
        std::error_code error;
        std::filesystem::resize_file(file.getFullPathName().toStdString(), file.getSize() / 2, error);
        ASSERT_FALSE(error);
        // Well inside the half that remains: in the 16-bit files that half holds about 30,000
        // frames.
        constexpr int leading = 3000;
        EXPECT_TRUE(decoder.Read(audio.data(), leading));
        // Asks for the other 57,000 frames in one call, which runs from data that exists into data
        // that does not. The call as a whole must fail.
        EXPECT_FALSE(decoder.Read(audio.data() + leading * 2, frames - leading));
        EXPECT_EQ(decoder.GetFailure(), "its audio data ends early or cannot be read");
    }
}

// Puts six constant levels one after the other into a floating-point file and checks the smallest
// and largest result for each. A value that wrapped round would appear at the opposite end of the
// range and break the bounds.
TEST_F(SampleLoadingTest, FullScaleAndBeyondConvertWithinTheDitherBoundsAndNeverWrap)
{
    struct Case
    {
        const char* name;
        float value;
        int lowest;
        int highest;
    };
    // The bounds are level x 32766 with one step either way: 0.5 gives 16383, hence 16382 to
    // 16384. The levels 1.5 and -3.0 must land where 1.0 and -1.0 do.
    const Case cases[] = {
        {"-1.0", -1.0f, -32767, -32765}, {"0.5", 0.5f, 16382, 16384},        {"0.0", 0.0f, -1, 1},
        {"1.0", 1.0f, 32765, 32767},     {"1.5 clamps", 1.5f, 32765, 32767}, {"-3.0 clamps", -3.0f, -32767, -32765},
    };
    constexpr int framesPerCase = 5000;
    const int numCases = static_cast<int>(std::size(cases));
    AudioFileSpec spec = Spec(wav, 1, numCases * framesPerCase);
    spec.bitsPerSample = 32; // floating point, so that values beyond full scale reach the conversion
    // The integer division picks the row: frames 0 to 4999 use the first level, 5000 to 9999 the
    // second, and so on.
    spec.value = [&](int, int frame) { return cases[frame / framesPerCase].value; };
    const juce::File file = Write("float.wav", spec);

    SampleSource source;
    ASSERT_TRUE(source.ReadFromAudioFile(file, true));
    for(int index = 0; index < numCases; ++index)
    {
        SCOPED_TRACE(cases[index].name);
        // The extremes start at the opposite ends of the range, so the first value replaces both.
        int lowest = 32767, highest = -32768;
        for(int frame = index * framesPerCase; frame < (index + 1) * framesPerCase; ++frame)
        {
            lowest = std::min<int>(lowest, source.data[static_cast<size_t>(frame)]);
            highest = std::max<int>(highest, source.data[static_cast<size_t>(frame)]);
        }
        EXPECT_GE(lowest, cases[index].lowest);
        EXPECT_LE(highest, cases[index].highest);
    }
}

// A read that fails must change nothing: a sample that had audio keeps the same source object, its
// file and its positions. One bad file does not exist, the other exists and is refused for its
// channels.
TEST_F(SampleLoadingTest, FailedReadKeepsTheLoadedAudioTheFileAndTheSettings)
{
    const juce::File good = Write("good.wav", Spec(wav, 1, 2000, 48000.0, Testing::WavLoop(1, 100, 1500)));
    KeyZone::Ptr zone = NewZone();
    Sample& sample = *zone->sample;
    ASSERT_TRUE(sample.ReadFromAudioFile(good, true, true));
    // Kept as a plain pointer to compare identity. A new source with equal contents would not
    // pass.
    const SampleSource* loaded = sample.source.get();

    const juce::File threeChannels = Write("three.wav", Spec(wav, 3, 100));
    for(const juce::File& bad : {folder.GetFile("absent.wav"), threeChannels})
    {
        SCOPED_TRACE(bad.getFileName());
        EXPECT_FALSE(sample.ReadFromAudioFile(bad, true, true));
        EXPECT_EQ(sample.source.get(), loaded);
        EXPECT_EQ(sample.file, good);
        EXPECT_FALSE(sample.oneShot.get());
        EXPECT_EQ(sample.loopStartOffsetSampleFrames.get(), 100);
        EXPECT_EQ(sample.endOffsetSampleFrames.get(), 1500);
    }
}

// Rewrites the file under the same name with other channels, length and loop, then reloads. What
// describes the audio follows the new file, while the user's one-shot setting stays.
TEST_F(SampleLoadingTest, ReloadTakesNewWavLoopPointsButKeepsTheOneShotChoice)
{
    const juce::File file = Write("changing.wav", Spec(wav, 1, 100000, 48000.0, Testing::WavLoop(1, 1000, 50000)));
    KeyZone::Ptr zone = NewZone();
    Sample& sample = *zone->sample;
    ASSERT_TRUE(sample.ReadFromAudioFile(file, true, true));
    // Reading the file had turned one-shot off because it has a loop, so this setting differs from
    // what another full import would give.
    sample.oneShot = true; // the user's choice

    Write("changing.wav", Spec(wav, 2, 90000, 48000.0, Testing::WavLoop(1, 2000, 95000)));
    ASSERT_TRUE(sample.ReloadSample());
    EXPECT_EQ(sample.source->numChannels, 2);
    ASSERT_NE(sample.source->data, nullptr);
    EXPECT_TRUE(sample.oneShot.get());
    EXPECT_EQ(sample.loopStartOffsetSampleFrames.get(), 2000);
    EXPECT_EQ(sample.endOffsetSampleFrames.get(), 89999); // the new loop end lies past the new last frame

    // Gone from the disk: the audio in memory stays.
    const SampleSource* loaded = sample.source.get();
    // The reload finds no file and returns false; the source object from the successful reload
    // must still be in place.
    ASSERT_TRUE(file.deleteFile());
    EXPECT_FALSE(sample.ReloadSample());
    EXPECT_EQ(sample.source.get(), loaded);
}

// Sets the three positions directly and lets ValidateStartOffsets put them in order. The sample
// has 1000 frames, so the highest possible end is 999.
TEST_F(SampleLoadingTest, ValidateStartOffsetsKeepsEightFramesBetweenEachStartAndTheEnd)
{
    const juce::File file = Write("thousand.wav", Spec(wav, 1, 1000));
    KeyZone::Ptr zone = NewZone();
    Sample& sample = *zone->sample;
    ASSERT_TRUE(sample.ReadFromAudioFile(file, false, false));

    struct Case
    {
        const char* name;
        int normal, loop, end;
        int expectedNormal, expectedLoop, expectedEnd;
    };
    // The end is limited first, to 7 at least and 999 at most. The starts then follow it: with an
    // end of 500 they go no higher than 492, so 498 and 499 both become 492. A loop start before
    // the normal start moves up to it, from 50 to 100.
    const Case cases[] = {
        {"inside", 10, 20, 500, 10, 20, 500},
        {"end past the audio", 10, 20, 5000, 10, 20, 999},
        {"end below 7", 0, 0, 3, 0, 0, 7},
        {"negative start", -5, 20, 500, 0, 20, 500},
        {"start too near the end", 498, 499, 500, 492, 492, 500},
        {"loop before the start", 100, 50, 500, 100, 100, 500},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The assignments store the values unchecked, in an order that may be inconsistent for a
        // moment. The call after them is what restores the rules.
        sample.normalStartOffsetSampleFrames = c.normal;
        sample.loopStartOffsetSampleFrames = c.loop;
        sample.endOffsetSampleFrames = c.end;
        sample.ValidateStartOffsets();
        EXPECT_EQ(sample.normalStartOffsetSampleFrames.get(), c.expectedNormal);
        EXPECT_EQ(sample.loopStartOffsetSampleFrames.get(), c.expectedLoop);
        EXPECT_EQ(sample.endOffsetSampleFrames.get(), c.expectedEnd);
    }
}
} // namespace Orvane::Common

namespace Orvane::Common
{
namespace
{
// Used for the converter and for the reference's generator alike, as equal results need equal
// random values.
constexpr uint64_t seed = 12345;

// Values the limits and the sign test must get right, then random ones in and beyond full scale.
std::vector<float> Samples(int count)
{
    // Besides full scale and beyond, the list holds both zeros, infinities, NaN of either sign and
    // denormal numbers. The values near 1.526e-05 are half a step of 1 / 32766 and the last is a
    // whole step, where rounding and the sign decide the result.
    std::vector<float> values = {0.0f,
                                 -0.0f,
                                 1.0f,
                                 -1.0f,
                                 0.5f,
                                 1.0000001f,
                                 -1.0000001f,
                                 7.0f,
                                 -7.0f,
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(),
                                 -std::numeric_limits<float>::quiet_NaN(),
                                 1e-40f,
                                 -1e-40f,
                                 -1.5259720e-05f,
                                 1.5259720e-05f,
                                 -3.0519441e-05f};
    // A fixed seed makes the random part the same in each run. With levels from -1.2 to 1.2 about
    // one value in six lies beyond full scale.
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> level(-1.2f, 1.2f);
    // Fills up to count. The fixed values are returned in full even if count is smaller than their
    // number.
    while(static_cast<int>(values.size()) < count)
        values.push_back(level(generator));
    return values;
}

// Holds the moments Measure computes, in units of one 16-bit step and its square.
struct Statistics
{
    double mean = 0.0;
    double variance = 0.0;
    double lagOneCovariance = 0.0; // of neighbouring results
};

// Takes two passes, as the deviations need the finished mean. The covariance is the mean product
// of neighbouring deviations: for 0, 1, 0, 1 the mean is 0.5, the variance 0.25 and the covariance
// -0.25. At least two values are needed, because the last division is by the number of pairs.
Statistics Measure(const std::vector<int16_t>& values)
{
    Statistics result;
    for(const int16_t value : values)
        result.mean += value;
    result.mean /= static_cast<double>(values.size());
    for(size_t i = 0; i < values.size(); ++i)
    {
        const double deviation = values[i] - result.mean;
        result.variance += deviation * deviation;
        if(i > 0)
            result.lagOneCovariance += deviation * (values[i - 1] - result.mean);
    }
    result.variance /= static_cast<double>(values.size());
    result.lagOneCovariance /= static_cast<double>(values.size() - 1);
    return result;
}
} // namespace

// Compares the block converter with the plain formula, fed by a generator of the same kind and
// seed. One random draw out of step would shift the dither of the samples after it, so the
// comparison also covers what is carried from call to call.
TEST(DitherTo16Bits, ConversionIsBitIdenticalToTheFormulaWithTheSameGenerator)
{
    const std::vector<float> input = Samples(5000);
    DitherRandom referenceRandom(seed);
    Testing::ReferenceDither reference([&] { return referenceRandom.Next(); });

    // Interleaved with another channel's values, which must stay untouched; converted in pieces of every kind of
    // length around the converter's pass.
    constexpr int16_t untouched = 0x5a5a;
    // Twice the size of the input and filled with the marker value: the results go to the even
    // places, and the odd ones must keep the marker.
    std::vector<int16_t> output(input.size() * 2, untouched);
    DitherTo16Bits converter(seed);
    // Lengths on both sides of 256 and some that are not multiples of a small power of two, so
    // that full blocks and remainders alternate.
    const int pieces[] = {1, 3, 255, 256, 257, 1000, 17, 512};
    size_t done = 0;
    for(int piece = 0; done < input.size(); ++piece)
    {
        const int count = std::min<int>(pieces[piece % std::size(pieces)], static_cast<int>(input.size() - done));
        // The final argument is the distance between results in the output, 2 for one channel of a
        // stereo pair. The same converter is used throughout, so its state has to survive the end
        // of a piece.
        converter.Convert(input.data() + done, count, output.data() + 2 * done, 2);
        done += static_cast<size_t>(count);
    }

    for(size_t i = 0; i < input.size(); ++i)
    {
        ASSERT_EQ(output[2 * i], reference.Convert(input[i])) << "sample " << i << " of value " << input[i];
        ASSERT_EQ(output[2 * i + 1], untouched) << "sample " << i;
    }
}

// Draws one sequence in blocks of different lengths and the same one value by value. A length of 0
// must leave the generator where it is, and lengths such as 3, 5 and 7 show whether a partly used
// block loses values.
TEST(DitherTo16Bits, RandomValuesAreThe31BitSequenceOfTheSeedWhateverTheBlockSizes)
{
    DitherRandom one(seed), blocks(seed), other(seed + 1);
    std::vector<int32_t> values;
    for(const int count : {0, 1, 2, 3, 4, 5, 7, 64, 255, 1000})
    {
        const size_t at = values.size();
        values.resize(at + static_cast<size_t>(count));
        blocks.Fill(values.data() + at, count);
    }
    int differences = 0;
    for(const int32_t value : values)
    {
        ASSERT_EQ(value, one.Next());
        ASSERT_GE(value, 0);
        ASSERT_LE(value, DitherRandom::maxValue);
        // Draws from the third generator once per value, which keeps it at the same place in its
        // own sequence.
        differences += other.Next() != value ? 1 : 0;
    }
    // The blocks add up to 1341 values, so more than 1336 must differ: a few chance matches are
    // allowed, an equal sequence is not.
    EXPECT_GT(differences, static_cast<int>(values.size()) - 5) << "another seed gives other values";
}

// A long constant input: the triangular dither leaves the mean at the input level (in steps of 1 / 32766) and adds
// a variance of 1/4 step whatever the level; the neighbouring results are negatively related, as the difference of
// successive random values makes them. Each row is held against the theory and against the same formula drawing
// from the C library's rand.
TEST(DitherTo16Bits, MeanAndVarianceOverALongConstantInputAreThoseOfTheFormula)
{
    struct Case
    {
        const char* name;
        double steps; // the input level in steps
    };
    const Case cases[] = {
        {"silence", 0.0},     {"a quarter step", 0.25}, {"half a step", 0.5},
        {"below zero", -0.3}, {"loud", 1000.7},         {"loud below zero", -20000.2},
    };
    constexpr int count = 1000000;
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Turns steps into a level as float, which rounds it. The expected mean is worked out from
        // the rounded level and not from c.steps, so this rounding does not count as an error of
        // the converter.
        const float level = static_cast<float>(c.steps / 32766.0);
        const double expectedMean = static_cast<double>(level) * 32766.0;

        const std::vector<float> input(count, level);
        std::vector<int16_t> converted(count);
        DitherTo16Bits converter(DitherTo16Bits::SeedForChannel(0));
        converter.Convert(input.data(), count, converted.data(), 1);

        // Restarts the C library's generator, which is shared by the whole process, so each row
        // draws the same values whatever ran before.
        std::srand(1);
        Testing::ReferenceDither withRand([] { return static_cast<int32_t>(std::rand()); });
        std::vector<int16_t> formula(count);
        for(int i = 0; i < count; ++i)
            formula[static_cast<size_t>(i)] = withRand.Convert(level);

        const Statistics fast = Measure(converted);
        const Statistics platform = Measure(formula);
        // With a deviation of half a step and a million values, the mean should stray by about
        // 0.0005 at most times. The tolerance of 0.005 is ten times that, wide enough for chance
        // and narrow enough to show a bias of a hundredth of a step.
        EXPECT_NEAR(fast.mean, expectedMean, 0.005);
        EXPECT_NEAR(fast.variance, 0.25, 0.005);
        EXPECT_NEAR(platform.mean, expectedMean, 0.005);
        EXPECT_NEAR(platform.variance, 0.25, 0.005);
        // Independent draws for each sample would give a covariance near zero. The clearly
        // negative value shows that successive results share a random value.
        EXPECT_LT(fast.lagOneCovariance, -0.02);
        EXPECT_NEAR(fast.lagOneCovariance, platform.lagOneCovariance, 0.005);
    }
}
} // namespace Orvane::Common

namespace Orvane::Common
{
// The key is (octave + 1) x 12 plus the place of the note, so C4 is 60 and G9 is 127. The note
// must end the name once the last extension and surrounding spaces are gone. C has no flat, so
// "Cb3" is read as b3 = 4 x 12 + 11 = 59, and "Sub2" gives 47 by the same rule.
TEST(OriginalKeyDetector, FileNamesEndingInANoteNameGiveItsKey)
{
    struct Case
    {
        const char* name;
        int key;
    };
    const Case cases[] = {
        {"Piano_C4.wav", 60},
        {"Piano_C#4.wav", 61},
        {"Piano C-1.wav", 0},
        {"Strings_A#-1.wav", 10},
        {"Pad.wav", -1},
        {"Flute_60.wav", -1},
        {" Lead G9 .aif", 127},
        {"C4.wav", 60},
        {".wav", -1},
        {"Horn_c#4.WAV", 61},
        {"take.2.C3.wav", 48},
        {"EP1 C4.wav", 60},
        {"A#2 FrenchHorn1.wav", -1},
        // A "b" behind an upper-case note letter is that letter's flat; a lone "b" stays the note B.
        {"Piano Db2.wav", 37},
        {"Accordion Gb2.wav", 42},
        {"Bass Db3.wav", 49},
        {"Strings Ab-1.wav", 8},
        {"Horn Bb2.aif", 46},
        {"Tuba Eb1.wav", 27},
        {"Db2.wav", 37},
        {"Pad b3.wav", 59},
        {"piano db2.wav", 47},
        {"Sub2.wav", 47},
        {"Cb3.wav", 59},
        {"Bell B3.wav", 59},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Nothing writes these files; the path just carries the name to the detector.
        EXPECT_EQ(OriginalKeyDetector::FromFileName(juce::File("/samples").getChildFile(c.name)), c.key);
    }
}

// A number past either end of 0 to 127 is limited to that end, even one too long for an integer.
// Text is read up to the first character that is not a digit, so "61abc" gives 61 and an empty
// value gives 0. An absent key gives -1.
TEST(OriginalKeyDetector, UnityNoteIsLimitedToTheKeyRangeAndItsNameIgnoresCase)
{
    struct Case
    {
        const char* key;
        const char* value;
        int expected;
    };
    const Case cases[] = {
        {"MidiUnityNote", "48", 48},
        {"midiunitynote", "72", 72},
        {"MidiUnityNote", "200", 127},
        {"MidiUnityNote", "-3", 0},
        {"MidiUnityNote", "", 0},
        {"MidiUnityNote", "61abc", 61},
        {"MidiUnityNote", "99999999999999999999", 127},
        {"UnityNote", "48", -1},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(juce::String(c.key) + "=" + c.value);
        // The argument true makes the array ignore case in its keys, which the row with the
        // lower-case key relies on.
        juce::StringPairArray metadata(true);
        metadata.set("NumSampleLoops", "0");
        metadata.set(c.key, c.value);
        EXPECT_EQ(OriginalKeyDetector::FromMetadata(metadata), c.expected);
    }
}

// The WAV file carries different keys in its name and its metadata, 60 and 48, so the result shows
// which one was used. Without a key from the chosen place the zone falls back to 60 and marks it
// as not found.
TEST(OriginalKeyDetector, ZoneTakesTheUnityNoteUnlessTheFileNameIsForced)
{
    juce::ScopedJuceInitialiser_GUI gui;
    Testing::TemporaryFolder folder;
    juce::UndoManager undoManager;

    Testing::AudioFileSpec withUnityNote;
    withUnityNote.metadata.set("MidiUnityNote", "48");
    const juce::File wav = folder.GetFile("Piano_C4.wav");
    ASSERT_TRUE(Testing::WriteAudioFile(wav, withUnityNote));
    Testing::AudioFileSpec aiffSpec;
    aiffSpec.format = Testing::AudioFileSpec::Format::Aiff;
    aiffSpec.metadata.set("MidiUnityNote", "70");
    const juce::File aiff = folder.GetFile("Organ.aif");
    ASSERT_TRUE(Testing::WriteAudioFile(aiff, aiffSpec));
    const juce::File keyless = folder.GetFile("Pad.wav");
    ASSERT_TRUE(Testing::WriteAudioFile(keyless, {}));
    const juce::File broken = folder.GetFile("Broken_C4.wav");
    // The name has a valid key, yet the file cannot be read. The import must then leave the key
    // alone and not take the one from the name.
    ASSERT_TRUE(broken.replaceWithText("not audio"));

    struct Case
    {
        const char* name;
        juce::File file;
        bool forceFileName;
        bool read;
        int key;
        bool found;
    };
    const Case cases[] = {
        {"unity note wins over the name", wav, false, true, 48, true},
        {"forced to the name", wav, true, true, 60, true},
        {"AIFF base note", aiff, false, true, 70, true},
        {"AIFF forced, name without key", aiff, true, true, 60, false},
        {"no key anywhere", keyless, false, true, 60, false},
        {"unreadable", broken, false, false, 33, true},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        KeyZone zone(juce::ValueTree("KeyZone"), &undoManager);
        // Gives the zone values that no import in this table would produce, so the row shows that
        // a failed import keeps both.
        if(!c.read)
        {
            zone.originalKey = 33;
            zone.originalKeyFound = true;
        }
        EXPECT_EQ(zone.ImportFromAudioFile(c.file, c.forceFileName), c.read);
        EXPECT_EQ(zone.originalKey.get(), c.key);
        EXPECT_EQ(zone.originalKeyFound, c.found);
        if(c.read)
        {
            // Header and loop only: the data is loaded when the zone is added.
            ASSERT_NE(zone.sample->source, nullptr);
            EXPECT_EQ(zone.sample->source->data, nullptr);
            EXPECT_EQ(zone.sample->file, c.file);
            // The specifications leave the length at its default of 100 frames, so the last frame
            // is 99.
            EXPECT_EQ(zone.sample->endOffsetSampleFrames.get(), 99);
        }
    }
}
} // namespace Orvane::Common

namespace Orvane::Common
{
// Checks both modes of the converter, with plain numbers refused or accepted. Note names out of
// range are limited, so "G#9" gives 127 and "C-2" gives 0, whereas the number "128" is refused. A
// missing octave counts as 0: "C" is (0 + 1) x 12 = 12. An empty text gives 0 when numbers are
// accepted and -1 when not.
TEST(NoteTextConverter, NoteNamesAndNumbersConvertToKeys)
{
    struct Case
    {
        const char* text;
        int withoutNumbers;
        int withNumbers;
    };
    const Case cases[] = {
        {"c4", 60, 60},
        {"C4", 60, 60},
        {"  C4 ", 60, 60},
        {"Db3", 49, 49},
        {"DB3", 49, 49},
        {"C#-1", 1, 1},
        {"B8", 119, 119},
        {"G9", 127, 127},
        {"G#9", 127, 127},
        {"C-2", 0, 0},
        {"C", 12, 12},
        {"C-", 12, 12},
        {"E#3", -1, -1},
        {"CB3", -1, -1},
        {"H3", -1, -1},
        {"C 4", -1, -1},
        {"X", -1, -1},
        {"60", -1, 60},
        {"127", -1, 127},
        {"128", -1, -1},
        {"-5", -1, -1},
        {"", -1, 0},
        {"C4x", -1, -1},
        {"A#-1", 10, 10},
        {"C99999999999", 127, 127},
        {"0000060", -1, 60},
        {"99999999999", -1, -1},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(NoteTextConverter::ValueFromText(c.text, false), c.withoutNumbers);
        EXPECT_EQ(NoteTextConverter::ValueFromText(c.text, true), c.withNumbers);
        // Must agree with the call above that accepts numbers, for good and bad texts alike.
        EXPECT_EQ(NoteTextConverter::ValueFromTextOrMidiNumber(c.text), c.withNumbers);
    }
}

// Keys outside 0 to 127 give an empty text. The loop turns each of the 128 keys into text and
// back, so no two keys may share a name and each name must be one the parser accepts.
TEST(NoteTextConverter, KeysConvertToSharpNamesWithMiddleCAsC4AndBackAgain)
{
    EXPECT_EQ(NoteTextConverter::ValueToText(60), "C4");
    EXPECT_EQ(NoteTextConverter::ValueToText(61), "C#4");
    EXPECT_EQ(NoteTextConverter::ValueToText(59), "B3");
    EXPECT_EQ(NoteTextConverter::ValueToText(0), "C-1");
    EXPECT_EQ(NoteTextConverter::ValueToText(127), "G9");
    EXPECT_EQ(NoteTextConverter::ValueToText(128), "");
    EXPECT_EQ(NoteTextConverter::ValueToText(-1), "");
    for(int key = 0; key < 128; ++key)
        EXPECT_EQ(NoteTextConverter::ValueFromText(NoteTextConverter::ValueToText(key), false), key) << key;
}
} // namespace Orvane::Common

// Drawing the waveform from sample memory: the memory reader, and each level of detail of the thumbnail painted
// offscreen.
namespace Orvane::Common
{
namespace
{
using Thumbnail = SampleEditorComponent::WaveformComponent::MyAudioThumbnail;

// Must equal the rate of the audio the fixtures put into memory; Draw uses it to turn frame
// numbers into seconds.
constexpr int drawnRate = 48000;
// Marks places a read should leave alone. The reader shifts its values up by 16 bits, so their low
// half is zero, and no such value can be mistaken for this one.
constexpr int sentinel = 0x55555555;

// Provides zones filled from memory and thumbnails that draw them into an image. The thumbnails
// refer to the format manager and the cache held here, so they must be gone before the fixture is.
class WaveformDrawingTest : public ::testing::Test
{
protected:
    // The manager takes ownership of the format; true makes it the default one.
    WaveformDrawingTest() { formatManager.registerFormat(new juce::WavAudioFormat(), true); }

    KeyZone::Ptr Zone(const Testing::MemoryAudio& audio) { return Testing::AddZone(multiSample, 0, 127, &audio); }

    // A thumbnail over the zone's memory.
    std::unique_ptr<Thumbnail> ThumbnailOf(const KeyZone::Ptr& zone, juce::int64 hash = 1)
    {
        auto thumbnail = std::make_unique<Thumbnail>(formatManager, cache);
        thumbnail->SetSampleReader(new SampleAudioFormatReader(zone), hash);
        return thumbnail;
    }

    // Channel 0 drawn into area of a 200 x 100 image, for the view from frame first over frames frames.
    static juce::Image Draw(Thumbnail& thumbnail, juce::Rectangle<int> area, double first, double frames,
                            float zoom = 1.0f)
    {
        // The view is given in frames and converted to seconds, as the thumbnail expects. The
        // scale follows from area and frames: 40 frames across 200 pixels are 5 pixels per frame.
        return Testing::PaintImage(200, 100,
                                   [&](juce::Graphics& g)
                                   {
                                       g.setColour(juce::Colours::white);
                                       thumbnail.drawChannel(g, area, first / drawnRate, (first + frames) / drawnRate,
                                                             0, zoom);
                                   });
    }

    juce::ScopedJuceInitialiser_GUI gui;
    juce::UndoManager undo;
    MultiSample multiSample{&undo};
    juce::AudioFormatManager formatManager;
    juce::AudioThumbnailCache cache{10};
};

// Target memory for the reader in the shape it asks for, an array of channel pointers. The
// pointers lead into the vectors, so the buffers must not be resized and a copy would still point
// into the original.
struct Destination
{
    explicit Destination(int channels, int samples)
        : buffers((size_t) channels, std::vector<int>((size_t) samples, sentinel))
    {
        for(auto& buffer : buffers)
            pointers.push_back(buffer.data());
    }
    std::vector<std::vector<int>> buffers;
    std::vector<int*> pointers;
};
} // namespace

// Covers the edges of a read: an offset in the target, a range past the end of the audio, more
// target channels than the sample has and a channel without a target.
TEST_F(WaveformDrawingTest, ReaderGivesTheMemoryShiftedAndZerosPastTheEndAndForMissingChannels)
{
    Testing::MemoryAudio stereo;
    stereo.channels = 2;
    stereo.frames = 10;
    stereo.value = [](int channel, int frame) { return int16_t(channel == 0 ? frame * 100 : -frame * 100); };
    KeyZone::Ptr zone = Zone(stereo);
    SampleAudioFormatReader reader(zone);
    EXPECT_EQ(reader.getFormatName(), "Sample Memory");
    EXPECT_EQ(reader.sampleRate, (double) drawnRate);
    EXPECT_EQ(reader.bitsPerSample, 16u);
    EXPECT_EQ(reader.lengthInSamples, 10);
    EXPECT_EQ(reader.numChannels, 2u);
    EXPECT_FALSE(reader.usesFloatingPointData);

    // From frame 6, eight samples into four channels at offset 1: four frames, then zeros.
    Destination into(4, 10);
    EXPECT_TRUE(reader.readSamples(into.pointers.data(), 4, 1, 6, 8));
    // The places before and after the eight samples must keep the sentinel, which shows that the
    // offset and the length are respected.
    EXPECT_EQ(into.buffers[0][0], sentinel);
    for(int k = 0; k < 8; ++k)
    {
        SCOPED_TRACE(k);
        const int frame = 6 + k;
        EXPECT_EQ(into.buffers[0][(size_t) k + 1], frame < 10 ? (frame * 100) << 16 : 0);
        // The shift is done on an unsigned value so that negative samples are well defined; the
        // cast back restores the sign.
        EXPECT_EQ(into.buffers[1][(size_t) k + 1], frame < 10 ? (int) ((juce::uint32)(-frame * 100) << 16) : 0);
        EXPECT_EQ(into.buffers[2][(size_t) k + 1], 0);
        EXPECT_EQ(into.buffers[3][(size_t) k + 1], 0);
    }
    EXPECT_EQ(into.buffers[0][9], sentinel);

    // A mono sample read into two channels fills only the first; a null channel is skipped.
    Testing::MemoryAudio mono;
    mono.frames = 4;
    mono.value = [](int, int frame) { return int16_t(-32768 + frame); };
    SampleAudioFormatReader monoReader(Zone(mono));
    Destination two(2, 4);
    EXPECT_TRUE(monoReader.readSamples(two.pointers.data(), 2, 0, 0, 4));
    // The lowest 16-bit value shifted by 16 is exactly the lowest int, so nothing may overflow on
    // the way.
    EXPECT_EQ(two.buffers[0][0], std::numeric_limits<int>::min());
    EXPECT_EQ(two.buffers[0][3], (-32765) * 65536);
    EXPECT_EQ(two.buffers[1], std::vector<int>(4, 0));
    // The first target is null although the sample's one channel belongs there. The reader has to
    // check the pointer before it writes.
    int* onlySecond[2] = {nullptr, two.buffers[1].data()};
    EXPECT_TRUE(monoReader.readSamples(onlySecond, 2, 0, 0, 4));
}

// The reader takes its length when it is made and keeps it, while the zone's audio can change
// afterwards. Reads within the old length must then succeed and fill the missing frames with
// zeros.
TEST_F(WaveformDrawingTest, ReaderReadsSilenceWhenTheAudioIsGoneOrShorterThanItWas)
{
    Testing::MemoryAudio audio;
    audio.frames = 10;
    audio.value = [](int, int) { return int16_t(1000); };
    KeyZone::Ptr zone = Zone(audio);
    SampleAudioFormatReader reader(zone);

    // A reload left five frames: the rest of the recorded length reads as zeros.
    audio.frames = 5;
    Testing::LoadMemoryAudio(*zone, audio);
    Destination shorter(1, 10);
    EXPECT_TRUE(reader.readSamples(shorter.pointers.data(), 1, 0, 0, 10));
    for(int k = 0; k < 10; ++k)
        EXPECT_EQ(shorter.buffers[0][(size_t) k], k < 5 ? 1000 << 16 : 0) << k;

    // No audio at all (a failed reload): everything reads as zeros.
    {
        // The source may only be exchanged under its lock. The block ends before the next read, so
        // the lock is free again when the reader runs; a std::mutex cannot be taken twice by one
        // thread.
        const std::lock_guard<std::mutex> lock(zone->sample->sourceLock);
        zone->sample->source.reset();
    }
    Destination none(1, 10);
    EXPECT_TRUE(reader.readSamples(none.pointers.data(), 1, 0, 0, 10));
    EXPECT_EQ(none.buffers[0], std::vector<int>(10, 0));
}

// Uses a constant level, so the height of what is drawn depends on the line and the dots alone and
// not on the shape of a wave.
TEST_F(WaveformDrawingTest, SingleSamplesGetDotsOnlyAboveTenPixelsPerSample)
{
    Testing::MemoryAudio audio;
    audio.frames = 100;
    audio.value = [](int, int) { return int16_t(16384); }; // 0.5
    auto thumbnail = ThumbnailOf(Zone(audio));
    const juce::Rectangle<int> lane(0, 0, 200, 100);

    // 0.5 at y = 50 - 0.5 x 50 = 25: the line alone covers two rows, the dots rows 23 to 27.
    const auto line = Testing::DrawnBounds(Draw(*thumbnail, lane, 0.0, 40.0)); // 5 pixels per sample
    EXPECT_LE(line.getHeight(), 2);
    EXPECT_GE(line.getY(), 24);
    const auto dots = Testing::DrawnBounds(Draw(*thumbnail, lane, 0.0, 10.0)); // 20 pixels per sample
    EXPECT_GE(dots.getHeight(), 4);
    EXPECT_LE(dots.getY(), 23);

    // The view runs past the end of the data: nothing is drawn beyond the last sample (frame 99 at x 80).
    const auto pastEnd = Testing::DrawnBounds(Draw(*thumbnail, lane, 95.0, 20.0));
    EXPECT_FALSE(pastEnd.isEmpty());
    EXPECT_LE(pastEnd.getRight(), 82);
}

// The signal jumps between the two extremes, and a zoom of 4 would carry it four times as far as
// the lane reaches: 120 pixels from the middle at y 50 instead of 30. It has to be cut at the
// lane, which runs from y 20 to 80.
TEST_F(WaveformDrawingTest, FullScaleAtTheHighestVerticalZoomStaysInsideTheLane)
{
    Testing::MemoryAudio audio;
    audio.frames = 48000;
    audio.value = [](int, int frame) { return int16_t(frame % 2 == 0 ? 32767 : -32768); };
    auto thumbnail = ThumbnailOf(Zone(audio));
    const juce::Rectangle<int> lane(0, 20, 200, 60);

    // Samples one by one (a stroked line reaches half a pixel past its edge) and columns from memory.
    const auto samples = Testing::DrawnBounds(Draw(*thumbnail, lane, 0.0, 50.0, 4.0f));
    EXPECT_GE(samples.getY(), 19);
    EXPECT_LE(samples.getY(), 20);
    EXPECT_LE(samples.getBottom(), 81);
    const auto columns = Testing::DrawnBounds(Draw(*thumbnail, lane, 0.0, 200.0 * 100.0, 4.0f));
    // The columns are filled areas without a stroke, so they must meet both edges of the lane
    // exactly.
    EXPECT_EQ(columns.getY(), 20);
    EXPECT_EQ(columns.getBottom(), 80);
}

// A single full-scale frame in silence shows which way of drawing is used and whether it falls
// into the right column: frame 5050 at 100 frames per pixel belongs to column 50, frames 5000 to
// 5099.
TEST_F(WaveformDrawingTest, MediumZoomReadsColumnsFromMemoryAndWideZoomDrawsTheCachedSummary)
{
    Testing::MemoryAudio audio;
    audio.frames = 96000;
    audio.value = [](int, int frame) { return int16_t(frame == 5050 ? 32767 : 0); };
    auto thumbnail = ThumbnailOf(Zone(audio));
    // The summary is built in the background, so the message loop has to run until it is complete.
    // Otherwise the wide view could be compared while parts are still empty.
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return thumbnail->isFullyLoaded(); }));
    const juce::Rectangle<int> lane(0, 0, 200, 100);

    // 100 samples per pixel: the spike lies in column 50 alone, from the top to the middle.
    const auto columns = Draw(*thumbnail, lane, 0.0, 200.0 * 100.0);
    // The frames beside the spike are zero and the spike is positive, so the column reaches from
    // the top to the middle at 50 and not below it.
    EXPECT_EQ(Testing::DrawnBounds(columns), juce::Rectangle<int>(50, 0, 1, 50));

    // 300 samples per pixel: exactly what the framework's summary draws.
    const auto wide = Draw(*thumbnail, lane, 0.0, 200.0 * 300.0);
    // Paints the reference by naming the base class in the call, which goes past the override in
    // MyAudioThumbnail. Area, times and zoom have to be the same as in the wide view.
    const auto summary = Testing::PaintImage(200, 100,
                                             [&](juce::Graphics& g)
                                             {
                                                 g.setColour(juce::Colours::white);
                                                 thumbnail->juce::AudioThumbnail::drawChannel(
                                                     g, lane, 0.0, 200.0 * 300.0 / drawnRate, 0, 1.0f);
                                             });
    // Two blank images would also be equal, so something must have been drawn before the
    // comparison means anything.
    EXPECT_FALSE(Testing::DrawnBounds(wide).isEmpty());
    EXPECT_TRUE(Testing::SameImages(wide, summary));
}

// Paints the real waveform view of an editor, first without a zone and then with a stereo one. The
// two channels lie on opposite sides of zero, so a channel in the wrong lane or upside down falls
// outside the expected rows.
TEST_F(WaveformDrawingTest, EachChannelHasItsOwnLaneAndAnEmptyViewShowsTheHint)
{
    juce::UndoManager editorUndo;
    SampleEditorComponent editor(nullptr, &editorUndo);
    editor.setBounds(0, 0, 1030, 300);
    auto& view = editor.GetWaveform();
    const auto text = CommonLookAndFeel::TextColor;

    // Without a zone: only the hint, centred in the area.
    const auto hint = Testing::BoundsOfColour(Testing::PaintComponent(view), text);
    ASSERT_FALSE(hint.isEmpty());
    // Half of the 732-pixel width is 366; the 20 pixels allow for fonts of different widths.
    EXPECT_NEAR(hint.getCentreX(), 366, 20);

    // Left between 0.25 and 0.5, right between -0.25 and -0.5: each in its lane, on its side of the middle.
    Testing::MemoryAudio stereo;
    stereo.channels = 2;
    stereo.frames = 1000;
    stereo.value = [](int channel, int frame)
    {
        // Alternates between 0.5 and 0.25 of full scale, which keeps the trace away from the
        // middle of the lane where the dividing line is.
        const int16_t level = frame % 2 == 0 ? 16384 : 8192;
        return channel == 0 ? level : int16_t(-level);
    };
    KeyZone::Ptr zone = Zone(stereo);
    zone->sample->oneShot = true;
    editor.SetKeyZone(zone);
    ASSERT_EQ(view.GetThumbnail().getNumChannels(), 2);
    const auto image = Testing::PaintComponent(view);
    // The area is 732 x 237 at y 18: lane 0 spans y 18 to 136 (middle 77), lane 1 y 136 to 255 (middle 195.5).
    const auto upper = Testing::BoundsOfColour(image.getClippedImage({0, 18, 732, 118}), text).translated(0, 18);
    // A clipped image counts its rows from 0, so the bounds are moved back by 136 to be compared
    // in the coordinates of the whole view.
    const auto lower = Testing::BoundsOfColour(image.getClippedImage({0, 136, 732, 119}), text).translated(0, 136);
    ASSERT_FALSE(upper.isEmpty());
    ASSERT_FALSE(lower.isEmpty());
    // The half lane is 59 pixels high: 0.5 lies at 77 - 29.5 = 47.5 and 0.25 at about 62, with
    // room for the width of the line. In the lower lane the same levels lie below the middle, at
    // about 210 and 225.
    EXPECT_GE(upper.getY(), 46);
    EXPECT_LE(upper.getBottom(), 64);
    EXPECT_GE(lower.getY(), 209);
    EXPECT_LE(lower.getBottom(), 227);
    // A dividing line through the middle of each lane (at y 76.25 and 194.75).
    const auto ground = CommonLookAndFeel::DarkBackgroundColor.getARGB();
    EXPECT_NE(Testing::PixelAt(image, 300, 76), ground);
    EXPECT_NE(Testing::PixelAt(image, 300, 194), ground);
    // A row between the middle and the lower edge of the first lane, where this signal draws
    // nothing. It must show the plain ground, so the differences above come from a thin line and
    // not from a filled lane.
    EXPECT_EQ(Testing::PixelAt(image, 300, 100), ground);
}
} // namespace Orvane::Common
