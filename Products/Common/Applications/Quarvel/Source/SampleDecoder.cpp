#include "SampleDecoder.h"

#include "AudioFileCheck.h"
#include "DitherTo16Bits.h"
#include "RegularFileInput.h"
#include "SampleSource.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <smmintrin.h>

namespace Orvane::Common
{
namespace
{
constexpr int interleaveFrames = 2048; // frames converted per channel before they are interleaved

/** JUCE's WAV format, also claiming ".wave". */
class WaveAudioFormat : public juce::WavAudioFormat
{
public:
    juce::StringArray getFileExtensions() const override
    {
        juce::StringArray extensions = juce::WavAudioFormat::getFileExtensions();
        extensions.add(".wave");
        return extensions;
    }
};

/** The file as the framework's readers see it, noting every read that comes up short of the length the file had
    when it was opened: the readers fill such a gap with silence and report success. */
class LengthCheckedStream : public juce::InputStream
{
public:
    LengthCheckedStream(std::unique_ptr<juce::InputStream> sourceStream, bool& shortReadFlag)
        : source(std::move(sourceStream)), length(source->getTotalLength()), shortRead(shortReadFlag)
    {
    }

    juce::int64 getTotalLength() override { return length; }
    // Also once a read came up short, so that a decoder asking for more stops at the new end.
    bool isExhausted() override { return ended || source->getPosition() >= length; }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition(juce::int64 position) override { return source->setPosition(position); }

    int read(void* destination, int maxBytes) override
    {
        if(maxBytes <= 0)
            return 0;
        const juce::int64 start = source->getPosition();
        const int wanted = static_cast<int>(std::min<juce::int64>(maxBytes, std::max<juce::int64>(0, length - start)));
        int done = 0;
        while(done < wanted)
        {
            const int got = source->read(static_cast<char*>(destination) + done, wanted - done);
            if(got <= 0)
                break;
            done += got;
        }
        if(done < wanted)
        {
            ended = true;
            shortRead = true; // the file ended early or could not be read
        }
        return done;
    }

private:
    std::unique_ptr<juce::InputStream> source;
    const juce::int64 length;
    bool ended = false;
    bool& shortRead;
};

std::vector<std::unique_ptr<juce::AudioFormat>> CreateFormats()
{
    std::vector<std::unique_ptr<juce::AudioFormat>> formats;
    formats.push_back(std::make_unique<WaveAudioFormat>());
    formats.push_back(std::make_unique<juce::AiffAudioFormat>());
    formats.push_back(std::make_unique<juce::FlacAudioFormat>());
    formats.push_back(std::make_unique<juce::OggVorbisAudioFormat>());
    return formats;
}

enum class Content
{
    Wav,
    Aiff,
    Flac,
    Ogg,
    Unknown
};

Content ContentOf(const juce::AudioFormat& format)
{
    if(dynamic_cast<const juce::WavAudioFormat*>(&format) != nullptr)
        return Content::Wav;
    if(dynamic_cast<const juce::AiffAudioFormat*>(&format) != nullptr)
        return Content::Aiff;
    if(dynamic_cast<const juce::FlacAudioFormat*>(&format) != nullptr)
        return Content::Flac;
    if(dynamic_cast<const juce::OggVorbisAudioFormat*>(&format) != nullptr)
        return Content::Ogg;
    return Content::Unknown;
}

// The format the file's first bytes name: a WAV or AIFF container's signature, a FLAC stream's marker or an Ogg
// page's; Unknown for anything else.
Content ContentOf(const RegularFileInput& input)
{
    uint8_t first[AudioFileCheck::signatureBytes] = {};
    if(input.Read(0, first, sizeof(first)) != static_cast<int64_t>(sizeof(first)))
        return Content::Unknown;
    if(AudioFileCheck::CarriesSignature(first, sizeof(first), AudioFileCheck::Container::Wav))
        return Content::Wav;
    if(AudioFileCheck::CarriesSignature(first, sizeof(first), AudioFileCheck::Container::Aiff))
        return Content::Aiff;
    if(std::memcmp(first, "fLaC", 4) == 0)
        return Content::Flac;
    if(std::memcmp(first, "OggS", 4) == 0)
        return Content::Ogg;
    return Content::Unknown;
}

// The WAV and AIFF readers never see the file itself, only the checked copy of its header and its audio data;
// the first reason a check refuses the file is kept in failure. layout is set for a reader of a checked copy.
// Every reader reads the file through a LengthCheckedStream that sets shortRead.
std::unique_ptr<juce::AudioFormatReader> CreateReader(juce::AudioFormat& format, const RegularFileInput& input,
                                                      juce::String& failure,
                                                      std::optional<AudioFileCheck::Layout>& layout, bool& shortRead)
{
    layout.reset();
    std::unique_ptr<juce::InputStream> stream = std::make_unique<LengthCheckedStream>(input.CreateStream(), shortRead);
    AudioFileCheck::Layout checked;
    const Content content = ContentOf(format);
    const bool wav = content == Content::Wav;
    const bool aiff = content == Content::Aiff;
    if(wav || aiff)
    {
        juce::String refusal;
        stream = AudioFileCheck::OpenChecked(std::move(stream),
                                             wav ? AudioFileCheck::Container::Wav : AudioFileCheck::Container::Aiff,
                                             refusal, &checked);
        if(stream == nullptr)
        {
            if(failure.isEmpty())
                failure = refusal;
            return nullptr;
        }
    }
    // The format deletes the stream when it can't read it and owns it otherwise.
    std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(stream.release(), true));
    if(reader != nullptr && (wav || aiff))
        layout = checked;
    return reader;
}

// The formats that claim the file's extension, in order; a format that claims the file but can't read it passes to
// the next. Last comes the platform's reader, which claims every extension of the formats above and recognises the
// file by its content: the format whose marker the file's first bytes carry is offered the file, when its extension
// did not claim it already, and its refusal is the reason given. No reader is handed a file of another format, which
// the FLAC and Ogg readers would scan to its end for a frame.
std::unique_ptr<juce::AudioFormatReader> OpenReader(const juce::File& file, const RegularFileInput& input,
                                                    juce::String& failure,
                                                    std::optional<AudioFileCheck::Layout>& layout, bool& shortRead)
{
    const auto formats = CreateFormats();
    bool claimed = false;
    for(const auto& format : formats)
    {
        if(!format->canHandleFile(file))
            continue;
        claimed = true;
        if(auto reader = CreateReader(*format, input, failure, layout, shortRead))
            return reader;
    }
    const Content content = claimed ? ContentOf(input) : Content::Unknown;
    if(content == Content::Unknown)
        return nullptr;
    for(const auto& format : formats)
    {
        if(ContentOf(*format) != content || format->canHandleFile(file))
            continue;
        juce::String refusal;
        auto reader = CreateReader(*format, input, refusal, layout, shortRead);
        if(reader == nullptr && refusal.isNotEmpty())
            failure = refusal;
        return reader;
    }
    return nullptr;
}

bool IsWavOrAiff(const juce::AudioFormatReader& reader)
{
    const juce::String& format = reader.getFormatName();
    return format.startsWithIgnoreCase("WAV") || format.startsWithIgnoreCase("AIFF");
}

// The length of a WAV or AIFF file has been checked against the file. A compressed file (FLAC, Ogg Vorbis) shows its
// length only once it is decoded, so it may not claim more than 64 times its size in 16-bit data: a small file
// never sizes a large allocation, and no real recording compresses that far.
bool IsPlausibleLength(const juce::AudioFormatReader& reader, const juce::File& file, int64_t decodedBytes)
{
    constexpr int64_t maxExpansion = 64;
    constexpr int64_t allowanceBytes = 1 << 20;
    return IsWavOrAiff(reader) || decodedBytes <= maxExpansion * file.getSize() + allowanceBytes;
}

/** An integer sample of the file as the framework's readers give it: left-justified in 32 bits. */
template <int bytes, bool bigEndian, bool unsignedBytes>
int32_t LeftJustified(const uint8_t* at)
{
    uint32_t value = 0;
    for(int i = 0; i < bytes; ++i)
        value |= uint32_t(at[bigEndian ? i : bytes - 1 - i]) << (8 * (3 - i));
    if constexpr(unsignedBytes)
        value ^= 0x80000000u; // 128 is silence
    return static_cast<int32_t>(value);
}

/** Splits count frames of raw samples into one row per channel, scaled as the framework scales a left-justified
    integer sample: converted to float, then multiplied by 1 / 2^31. Both steps are those of its reader, so every
    value is the one the reader would give (exact below 32 bits, rounded the same way at 32 bits). */
template <int bytes, bool bigEndian, bool unsignedBytes>
void SplitIntoRows(const uint8_t* raw, int channels, int count, float* rows, int rowStride)
{
    constexpr float scale = 1.0f / static_cast<float>(0x7fffffff);
    for(int channel = 0; channel < channels; ++channel)
    {
        const uint8_t* in = raw + channel * bytes;
        float* out = rows + static_cast<size_t>(channel) * static_cast<size_t>(rowStride);
        const int frameBytes = channels * bytes;
        for(int i = 0; i < count; ++i)
            out[i] = static_cast<float>(LeftJustified<bytes, bigEndian, unsignedBytes>(in + i * frameBytes)) * scale;
    }
}

/** The same for the most common layout, little-endian 16-bit samples, four frames at a time: x / 32768 is exactly
    the left-justified value x 2^16 times 1 / 2^31. */
void SplitLittleEndian16IntoRows(const uint8_t* raw, int channels, int count, float* rows, int rowStride)
{
    const __m128 scale = _mm_set1_ps(1.0f / 32768.0f);
    int i = 0;
    if(channels == 1)
        for(; i + 4 <= count; i += 4)
        {
            const __m128i values = _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(raw + 2 * i)));
            _mm_storeu_ps(rows + i, _mm_mul_ps(_mm_cvtepi32_ps(values), scale));
        }
    else
        for(; i + 4 <= count; i += 4)
        {
            // Four frames of left and right: the low halves of the 32-bit lanes are left, the high halves right.
            const __m128i frames = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + 4 * i));
            const __m128i left = _mm_srai_epi32(_mm_slli_epi32(frames, 16), 16);
            const __m128i right = _mm_srai_epi32(frames, 16);
            _mm_storeu_ps(rows + i, _mm_mul_ps(_mm_cvtepi32_ps(left), scale));
            _mm_storeu_ps(rows + rowStride + i, _mm_mul_ps(_mm_cvtepi32_ps(right), scale));
        }
    for(; i < count; ++i)
        for(int channel = 0; channel < channels; ++channel)
        {
            int16_t value;
            std::memcpy(&value, raw + 2 * (i * channels + channel), sizeof(value));
            rows[channel * rowStride + i] = static_cast<float>(value) * (1.0f / 32768.0f);
        }
}

/** Puts count frames of two channels side by side, in passes of a fixed length that the compiler vectorises. */
template <int count>
void InterleavePass(const int16_t* __restrict left, const int16_t* __restrict right, int16_t* __restrict out)
{
    for(int i = 0; i < count; ++i)
    {
        out[2 * i] = left[i];
        out[2 * i + 1] = right[i];
    }
}

void Interleave(const int16_t* left, const int16_t* right, int count, int16_t* out)
{
    constexpr int pass = 256;
    int done = 0;
    for(; done + pass <= count; done += pass)
        InterleavePass<pass>(left + done, right + done, out + 2 * done);
    for(; done < count; ++done)
    {
        out[2 * done] = left[done];
        out[2 * done + 1] = right[done];
    }
}
} // namespace

SampleDecoder::SampleDecoder() = default;

SampleDecoder::~SampleDecoder() = default;

double SampleDecoder::GetSampleRate() const
{
    return reader != nullptr ? reader->sampleRate : 0.0;
}

const juce::StringPairArray& SampleDecoder::GetMetadata() const
{
    return reader->metadataValues;
}

bool SampleDecoder::Open(const juce::File& file)
{
    direct.reset();
    numChannels = 0;
    numFrames = 0;
    position = 0;
    failure.clear();
    shortRead = false;
    reader.reset();
    // Every reader reads this one opening of the file, which waits on no FIFO or device.
    const std::shared_ptr<RegularFileInput> input = RegularFileInput::Open(file, failure);
    if(input == nullptr)
        return false;
    std::optional<AudioFileCheck::Layout> layout;
    reader = OpenReader(file, *input, failure, layout, shortRead);
    if(reader == nullptr)
        return false;
    failure.clear(); // a format that read the file after another refused it
    if(shortRead)
        return false; // the file changed while its header was read

    const int64_t channels = static_cast<int64_t>(reader->numChannels);
    const int64_t frames = reader->lengthInSamples;
    if(channels < 1 || channels > SampleSource::maxChannels || frames < SampleSource::minFrames ||
       channels * frames * 2 > SampleSource::maxDataBytes)
        return false;
    // A rate below 1 Hz has no pitch.
    if(!(reader->sampleRate >= 1.0 && reader->sampleRate <= 2147483647.0))
        return false;
    if(!IsPlausibleLength(*reader, file, channels * frames * 2))
    {
        failure = "it declares more audio than a file of its size can hold";
        return false;
    }
    numChannels = static_cast<int>(channels);
    numFrames = static_cast<int>(frames);
    randomAccess = IsWavOrAiff(*reader);

    // Integer samples whose layout the reader agrees with are read from the file itself; anything else goes through
    // the reader.
    if(layout.has_value() && !layout->floatingPoint && !reader->usesFloatingPointData &&
       layout->channels == numChannels && layout->frames == frames &&
       layout->bitsPerSample == static_cast<int>(reader->bitsPerSample) &&
       (layout->bitsPerSample == 8 || layout->bitsPerSample == 16 || layout->bitsPerSample == 24 ||
        layout->bitsPerSample == 32))
    {
        direct = input;
        bitsPerSample = layout->bitsPerSample;
        bigEndian = layout->bigEndian;
        unsignedBytes = layout->unsignedBytes;
        dataStart = layout->dataStart;
        raw.resize(static_cast<size_t>(blockFrames) * static_cast<size_t>(numChannels * bitsPerSample / 8));
    }

    rows.resize(static_cast<size_t>(blockFrames) * static_cast<size_t>(numChannels));
    dither.clear();
    for(int channel = 0; channel < numChannels; ++channel)
        dither.push_back(std::make_unique<DitherTo16Bits>(DitherTo16Bits::SeedForChannel(channel)));
    position = 0;
    return true;
}

bool SampleDecoder::ReadBlock(int count)
{
    if(direct == nullptr)
    {
        float* pointers[SampleSource::maxChannels] = {};
        for(int channel = 0; channel < numChannels; ++channel)
            pointers[channel] = rows.data() + static_cast<size_t>(channel) * blockFrames;
        // The framework's readers give silence for what the file no longer holds, and succeed.
        return reader->read(pointers, numChannels, position, count) && !shortRead;
    }

    const int sampleBytes = bitsPerSample / 8;
    const size_t wanted = static_cast<size_t>(count) * static_cast<size_t>(numChannels * sampleBytes);
    const int64_t offset = dataStart + int64_t(position) * numChannels * sampleBytes;
    if(direct->Read(offset, raw.data(), static_cast<int64_t>(wanted)) != static_cast<int64_t>(wanted))
        return false; // the file ends early or cannot be read

    float* const out = rows.data();
    switch(bitsPerSample)
    {
    case 8:
        if(unsignedBytes)
            SplitIntoRows<1, false, true>(raw.data(), numChannels, count, out, blockFrames);
        else
            SplitIntoRows<1, false, false>(raw.data(), numChannels, count, out, blockFrames);
        break;
    case 16:
        if(bigEndian)
            SplitIntoRows<2, true, false>(raw.data(), numChannels, count, out, blockFrames);
        else
            SplitLittleEndian16IntoRows(raw.data(), numChannels, count, out, blockFrames);
        break;
    case 24:
        if(bigEndian)
            SplitIntoRows<3, true, false>(raw.data(), numChannels, count, out, blockFrames);
        else
            SplitIntoRows<3, false, false>(raw.data(), numChannels, count, out, blockFrames);
        break;
    default:
        if(bigEndian)
            SplitIntoRows<4, true, false>(raw.data(), numChannels, count, out, blockFrames);
        else
            SplitIntoRows<4, false, false>(raw.data(), numChannels, count, out, blockFrames);
        break;
    }
    return true;
}

void SampleDecoder::Convert(int count, int16_t* out)
{
    alignas(16) int16_t converted[SampleSource::maxChannels][interleaveFrames];
    // A mono file converts straight into out; each channel of a stereo one converts into a row of its own, and the
    // rows are then interleaved into out.
    for(int at = 0; at < count; at += interleaveFrames)
    {
        const int length = std::min(interleaveFrames, count - at);
        int16_t* const target = out + static_cast<size_t>(at) * static_cast<size_t>(numChannels);
        if(numChannels == 1)
        {
            dither[0]->Convert(rows.data() + at, length, target, 1);
            continue;
        }
        for(int channel = 0; channel < numChannels; ++channel)
            dither[static_cast<size_t>(channel)]->Convert(rows.data() + static_cast<size_t>(channel) * blockFrames + at,
                                                          length, converted[channel], 1);
        Interleave(converted[0], converted[1], length, target);
    }
}

bool SampleDecoder::Read(int16_t* out, int count)
{
    if(reader == nullptr || count < 0 || count > numFrames - position)
        return false;
    while(count > 0)
    {
        const int length = std::min(blockFrames, count);
        if(!ReadBlock(length))
        {
            failure = "its audio data ends early or cannot be read";
            return false;
        }
        Convert(length, out);
        out += static_cast<size_t>(length) * static_cast<size_t>(numChannels);
        position += length;
        count -= length;
    }
    return true;
}

bool SampleDecoder::Skip(int count)
{
    if(reader == nullptr || count < 0 || count > numFrames - position)
        return false;
    if(randomAccess)
    {
        for(auto& channel : dither)
            channel->Skip(count);
        position += count;
        return true;
    }
    // A compressed stream is decoded in order, so the frames are read and dropped.
    std::vector<int16_t> dropped(static_cast<size_t>(blockFrames) * static_cast<size_t>(numChannels));
    while(count > 0)
    {
        const int length = std::min(blockFrames, count);
        if(!Read(dropped.data(), length))
            return false;
        count -= length;
    }
    return true;
}
} // namespace Orvane::Common
