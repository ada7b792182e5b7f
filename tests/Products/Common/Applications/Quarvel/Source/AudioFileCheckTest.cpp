// Audio files made byte by byte in the test: what the loader refuses before the framework's readers see a file,
// and that what it lets through reads as the framework reads the original.
#include "AudioFileCheck.h"
#include "AudioFixtures.h"
#include "SampleSource.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace Orvane::Common
{
namespace
{
// Low byte first, as RIFF stores numbers: Little(0x1234, 2) gives the bytes 34 12. At most 8
// bytes, the width of the value.
std::string Little(uint64_t value, int bytes)
{
    std::string out;
    for(int index = 0; index < bytes; ++index)
        out.push_back(static_cast<char>((value >> (8 * index)) & 0xFF));
    return out;
}

// High byte first, as AIFF stores numbers: Big(0x1234, 2) gives the bytes 12 34.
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
    // The length field counts neither the 8-byte header nor the padding: a body of 3 bytes is
    // stored with length 3 and takes 12 bytes. A length passed in goes into the header unchecked,
    // which is how the tests make chunks that lie about their size.
    std::string chunk = tag + Little(static_cast<uint64_t>(length < 0 ? int64_t(body.size()) : length), 4) + body;
    if(body.size() % 2 != 0)
        chunk.push_back('\0');
    return chunk;
}

// The same layout as WavChunk with a big-endian length, including the padding and the length that
// may be given falsely.
std::string AiffChunk(const std::string& tag, const std::string& body, int64_t length = -1)
{
    std::string chunk = tag + Big(static_cast<uint64_t>(length < 0 ? int64_t(body.size()) : length), 4) + body;
    if(body.size() % 2 != 0)
        chunk.push_back('\0');
    return chunk;
}

// The outer size covers the four letters "WAVE" and the chunks, but not the first 8 bytes of the
// file.
std::string Wav(const std::string& chunks)
{
    return "RIFF" + Little(4 + chunks.size(), 4) + "WAVE" + chunks;
}

std::string Aiff(const std::string& chunks, const std::string& form = "AIFF")
{
    return "FORM" + Big(4 + chunks.size(), 4) + form + chunks;
}

// The frame size is rounded down to whole bytes: 2 channels of 16 bits give 4, while 1 channel of
// 4 bits gives 0, the value that the refusal tests want in the header. Tag 1 is PCM, 2 is ADPCM
// and 3 is floating point.
std::string Format(int tag, int channels, int bits, int rate = 48000)
{
    const int frameBytes = channels * bits / 8;
    return WavChunk("fmt ", Little(tag, 2) + Little(channels, 2) + Little(rate, 4) + Little(rate * frameBytes, 4) +
                                Little(frameBytes, 2) + Little(bits, 2));
}

// 44100 Hz as an 80-bit extended number.
const std::string rate44100 = std::string("\x40\x0E\xAC\x44\0\0\0\0\0\0", 10);

// The frame count is stated apart from the sound data, so a test can make the two disagree. Bits
// are cut to 16 bits without a sign, which lets 50000 and 0x8010 through unchanged.
std::string Common(int channels, uint32_t frames, int bits, const std::string& compression = {})
{
    return AiffChunk("COMM", Big(static_cast<uint16_t>(channels), 2) + Big(frames, 4) +
                                 Big(static_cast<uint16_t>(bits), 2) + rate44100 + compression);
}

// The chunk starts with the offset of the first frame and a block size, here 0, before the data. A
// large offset makes the sound start beyond the bytes that follow.
std::string Sound(const std::string& data, uint32_t offset = 0)
{
    return AiffChunk("SSND", Big(offset, 4) + Big(0, 4) + data);
}

// Also used for header fields whose value does not matter to a test.
std::string Silence(int bytes)
{
    return std::string(static_cast<size_t>(bytes), '\0');
}

// Each cue point takes 24 bytes after the 4-byte count. Identifiers start at 1 and the last field,
// the position in frames, is twice the index, so that index and position cannot be confused: cue
// 999 lies at frame 1998.
std::string CuePoints(int count)
{
    std::string body = Little(count, 4);
    for(int cue = 0; cue < count; ++cue)
        body += Little(cue + 1, 4) + Little(cue, 4) + "data" + Little(0, 4) + Little(0, 4) + Little(cue * 2, 4);
    return WavChunk("cue ", body);
}

double Milliseconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Linux reports this peak in kilobytes. It never falls during the process, so a difference between
// two calls shows only growth beyond the highest use so far.
long PeakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

class AudioFileCheckTest : public ::testing::Test
{
protected:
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
        // The clock starts after the file is written, so the printed time is that of reading
        // alone.
        const auto start = std::chrono::steady_clock::now();
        const bool loaded = source.ReadFromAudioFile(file, readData);
        std::printf("%-40s %6zu bytes: %s in %.2f ms %s\n", name.toRawUTF8(), bytes.size(),
                    loaded ? "loaded" : "refused", Milliseconds(std::chrono::steady_clock::now() - start),
                    source.failure.toRawUTF8());
        return loaded;
    }

    Testing::TemporaryFolder folder;
};
} // namespace

TEST_F(AudioFileCheckTest, HeadersTheFrameworkReadersWouldMisreadAreRefusedWithAReason)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        const char* failure; // part of the reason
    };
    // 64 bytes hold 32 mono frames of 16 bits. The AIFF cases state 16 frames, 32 bytes at that
    // size, so in most of them the data suffices and the header field under test is the only thing
    // wrong.
    const std::string pcm = Silence(64);
    // Each entry names the reason it must be refused for, not just that it is. 0x8010 is 32768 +
    // 16, so the reason must show 32784 and not the 16 left without the top bit. The short cue
    // chunk states 4 + 4000 * 24 = 96004 bytes and has 4, whereas CuePoints(4000) is complete and
    // fails on its count alone.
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
        SampleSource source;
        // Samples are asked for, so the null data below comes from the refusal and not from a read
        // of the header only.
        EXPECT_FALSE(Load(c.name, c.bytes, true, source));
        EXPECT_TRUE(source.failure.contains(c.failure)) << source.failure;
        EXPECT_EQ(source.data, nullptr);
    }
}

TEST_F(AudioFileCheckTest, AFileThatClaimsHalfAGigabyteIsRefusedWithoutTakingTheMemory)
{
    // The peak is taken first, so memory used by earlier tests in the process does not count as
    // growth.
    const long before = PeakKilobytes();
    SampleSource source;
    EXPECT_FALSE(Load("claims-512mb.wav", Wav(Format(1, 1, 16) + WavChunk("data", "", 512000000)), true, source));
    const long grownKilobytes = PeakKilobytes() - before;
    std::printf("peak memory grew by %ld KB\n", grownKilobytes);
    // The limit is 51,200 KB, about a tenth of the 500,000 KB that the header claims.
    EXPECT_LT(grownKilobytes, 50 * 1024);
}

// Opens each file twice with the same JUCE format, once directly and once through OpenChecked, and
// compares properties, metadata and samples. A difference can then only come from the checked
// stream.
TEST_F(AudioFileCheckTest, ACheckedFileReadsAsTheFrameworkReadsTheOriginal)
{
    juce::StringPairArray loop = Testing::WavLoop(1, 100, 900);
    loop.set("MidiUnityNote", "62");
    // The second channel runs at twice the frequency of the first, so swapped or repeated channels
    // would show. The factor 0.8 keeps the peaks below full scale.
    const auto wave = [](int channel, int frame) { return std::sin(0.01f * float(frame * (channel + 1))) * 0.8f; };
    struct Case
    {
        const char* name;
        Testing::AudioFileSpec::Format format;
        int channels, bits;
        juce::StringPairArray metadata;
        const char* key;   // a metadata key the checked copy keeps
        // Null when the file is written without metadata; the checked reader must then give
        // whatever the original reader gives for the key.
        const char* value; // and its value
    };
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
        // createReaderFor takes ownership of the raw stream, and its true argument has it delete
        // the stream when no reader can be made; hence the release.
        std::unique_ptr<juce::AudioFormatReader> original(
            format->createReaderFor(file.createInputStream().release(), true));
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
        if(c.value != nullptr)
            EXPECT_EQ(checked->metadataValues[c.key], c.value);
        else
            EXPECT_EQ(checked->metadataValues[c.key], original->metadataValues[c.key]);

        juce::AudioBuffer<float> expected(c.channels, 1000), actual(c.channels, 1000);
        ASSERT_TRUE(original->read(&expected, 0, 1000, 0, true, true));
        ASSERT_TRUE(checked->read(&actual, 0, 1000, 0, true, true));
        // Equality is exact because the same decoder reads both streams. ASSERT ends the test at
        // the first differing frame instead of reporting up to 2000 of them.
        for(int channel = 0; channel < c.channels; ++channel)
            for(int frame = 0; frame < 1000; ++frame)
                ASSERT_EQ(actual.getSample(channel, frame), expected.getSample(channel, frame))
                    << "channel " << channel << " frame " << frame;
    }
}

// Puts broken text into each text chunk and checks that the loops, markers and frames beside it
// still arrive.
TEST_F(AudioFileCheckTest, TextChunksAreLeftOutSoTextThatIsNotUtf8NeverReachesTheFramework)
{
    // A truncated UTF-8 sequence at the end of a text made the framework read past its buffer.
    const std::string latin = "Caf\xE9";
    // The text and its zero padding fill the fixed 602 bytes of a bext chunk: 4 + 252 + 346.
    const std::string bext = latin + Silence(256 - 4) + Silence(602 - 256);
    // The second text ends in C3, which opens a two-byte UTF-8 sequence that never finishes; the
    // label below stops after two bytes of a four-byte one.
    const std::string info = WavChunk("INAM", latin) + WavChunk("ICMT", "ab\xC3");
    const std::string adtl = WavChunk("labl", Little(1, 4) + "\xF0\x90");
    // The smpl chunk has 28 bytes of zeros, the loop count 1, 4 more zeros and one 24-byte loop
    // from frame 2 to 20. The 200 data bytes make 100 mono frames of 16 bits.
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
    EXPECT_FALSE(source.metadata.containsKey("bwav description"));

    // One marker with identifier 1 at frame 4 has a three-byte name that is not UTF-8, and the
    // comment's text is not UTF-8 either. The marker's position must survive whatever becomes of
    // its name.
    const std::string aiff =
        Aiff(Common(1, 32, 16) + AiffChunk("MARK", Big(1, 2) + Big(1, 2) + Big(4, 4) + "\x03\xC3\xC3\xC3") +
             AiffChunk("COMT", Big(1, 2) + Big(0, 4) + Big(0, 2) + Big(2, 2) + "\xE9\xE9") + Sound(Silence(64)));
    SampleSource markers;
    ASSERT_TRUE(Load("latin-marker.aif", aiff, true, markers)) << markers.failure;
    EXPECT_EQ(markers.metadata["Cue0Offset"], "4");
    EXPECT_EQ(markers.numFrames, 32);
}

TEST_F(AudioFileCheckTest, Rf64FilesTakeTheirDataLengthFromTheSizesChunk)
{
    // In RF64 the 32-bit sizes hold 0xFFFFFFFF and the real ones stand in ds64. That number is
    // positive as an int64_t, so WavChunk writes it instead of taking the body's length; the data
    // is appended after the empty chunk.
    const auto rf64 = [](uint64_t dataLength, const std::string& data)
    {
        const std::string sizes = WavChunk("ds64", Little(0, 8) + Little(dataLength, 8) + Little(0, 8) + Little(0, 4));
        const std::string chunks = sizes + Format(1, 2, 16) + WavChunk("data", "", 0xFFFFFFFF) + data;
        return "RF64" + Little(0xFFFFFFFF, 4) + "WAVE" + chunks;
    };
    SampleSource good;
    // 400 bytes at 2 channels of 2 bytes make 100 frames.
    ASSERT_TRUE(Load("good.rf64.wav", rf64(400, Silence(400)), true, good)) << good.failure;
    EXPECT_EQ(good.numFrames, 100);
    EXPECT_EQ(good.numChannels, 2);

    SampleSource claims;
    // The low 32 bits of 1 << 40 are zero, so the excess shows only when the length is read in all
    // 64 bits.
    EXPECT_FALSE(Load("claims.rf64.wav", rf64(uint64_t(1) << 40, Silence(400)), true, claims));
    EXPECT_TRUE(claims.failure.contains("more audio data")) << claims.failure;
}

TEST_F(AudioFileCheckTest, ACompressedFileMayNotClaimFarMoreAudioThanItsSize)
{
    const juce::File flac = folder.GetFile("tone.flac");
    {
        // The block ends the writer's life before the file is read back, since the encoder
        // completes the file when it is destroyed.
        auto stream = flac.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer(
            juce::FlacAudioFormat().createWriterFor(stream.get(), 48000.0, 1, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        // The writer owns the stream only once it has been created, so the pointer is let go after
        // the check and not before.
        stream.release();
        juce::AudioBuffer<float> buffer(1, 4096);
        for(int frame = 0; frame < 4096; ++frame)
            buffer.setSample(0, frame, std::sin(0.05f * float(frame)) * 0.5f);
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(buffer, 0, 4096));
    }
    juce::MemoryBlock block;
    ASSERT_TRUE(flac.loadFileAsData(block));
    std::string bytes(static_cast<const char*>(block.getData()), block.getSize());
    SampleSource tone;
    // The untouched file must load first, so that the later refusal can only come from the changed
    // total.
    ASSERT_TRUE(Load("tone.flac", bytes, true, tone)) << tone.failure;
    EXPECT_EQ(tone.numFrames, 4096);

    // The stream information's 36-bit total of frames, bytes 18 to 25 after the 20-bit rate, channels and size.
    uint64_t packed = 0;
    for(int index = 18; index < 26; ++index)
        packed = (packed << 8) | static_cast<uint8_t>(bytes[static_cast<size_t>(index)]);
    // Clears the low 36 bits and puts 200,000,000 frames there, leaving the rate, channels and
    // sample size in the upper 28 bits alone. At 2 bytes a frame that claims 400,000,000 bytes.
    packed = (packed & ~((uint64_t(1) << 36) - 1)) | 200000000u;
    // The field is big-endian, so the bytes are put back from the last to the first while packed
    // moves down 8 bits each time.
    for(int index = 25; index >= 18; --index, packed >>= 8)
        bytes[static_cast<size_t>(index)] = static_cast<char>(packed & 0xFF);
    const long before = PeakKilobytes();
    SampleSource claims;
    EXPECT_FALSE(Load("claims.flac", bytes, true, claims));
    EXPECT_TRUE(claims.failure.contains("file of its size")) << claims.failure;
    EXPECT_LT(PeakKilobytes() - before, 50 * 1024);
}

// 1000 is the most the loader takes: the refusal cases above expect "more than 1000" as the
// reason.
TEST_F(AudioFileCheckTest, ThousandCuePointsAndMarkersLoadQuickly)
{
    std::string markers = Big(1000, 2);
    // Each marker takes 8 bytes: a 2-byte identifier from 1, a 4-byte position equal to the index,
    // and the name "x" after its length byte.
    for(int marker = 0; marker < 1000; ++marker)
        markers += Big(marker + 1, 2) + Big(marker, 4) + std::string("\x01x", 2);
    // The explicit length 6 keeps the zero bytes inside the literal. The sustain loop, with play
    // mode 1, runs between identifiers 999 and 1000, the last two in the list; the release loop is
    // all zeros.
    const std::string instrument =
        std::string("\x3C\0\0\x7F\0\x7F", 6) + Big(0, 2) + Big(1, 2) + Big(999, 2) + Big(1000, 2) + Big(0, 6);
    SampleSource aiff;
    ASSERT_TRUE(Load(
        "1000-markers.aif",
        Aiff(Common(1, 2000, 16) + AiffChunk("MARK", markers) + AiffChunk("INST", instrument) + Sound(Silence(4000))),
        false, aiff))
        << aiff.failure;
    // Cues are numbered from 0, so Cue998 is the marker with identifier 999 at frame 998.
    EXPECT_EQ(aiff.metadata["Cue998Offset"], "998");

    SampleSource wav;
    ASSERT_TRUE(
        Load("1000-cues.wav", Wav(Format(1, 1, 16) + CuePoints(1000) + WavChunk("data", Silence(4000))), false, wav))
        << wav.failure;
    // The last cue lies at 999 * 2 = 1998, still inside the 2000 frames that 4000 bytes hold.
    EXPECT_EQ(wav.metadata["Cue999Offset"], "1998");
}
} // namespace Orvane::Common
