/*
 * Checks WAV and AIFF files chunk by chunk and returns a stream that presents a newly written
 * header followed by the file's own audio bytes. OpenChecked hands the source to CheckWav or
 * CheckAiff, which confirm the signature, list the chunks with WalkChunks, compare declared
 * lengths with the file size and validate the format, rate and frame count. The accepted values go
 * into a header in memory, whose overall size is filled in last. SourceReader borrows the source
 * during the checks, so the source moves into the CheckedAudioStream only after the last of them
 * has passed.
 */
#include "AudioFileCheck.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Orvane::Common
{
namespace
{
using Bytes = std::vector<uint8_t>;

// A four-byte tag and a four-byte length; the length counts the contents only, not these eight
// bytes.
constexpr int64_t chunkHeaderBytes = 8;
constexpr int maxChannels = 2;
constexpr int maxMarkers = AudioFileCheck::maxMarkers;
// What the audio of one file may take once decoded (16-bit frames), as the loader allows; checked here already so
// that the clean copy always fits the 32-bit lengths of a RIFF header.
constexpr int64_t maxDecodedBytes = 512000000;

constexpr int64_t wavFormatBytes = 16;
constexpr int64_t wavExtensibleFormatBytes = 40;
constexpr int64_t wavSamplerBytes = 36; // before the loops
constexpr int64_t wavSamplerLoopBytes = 24;
// An odd length, so the chunk written from it needs a pad byte that its length field does not
// count.
constexpr int64_t wavInstrumentBytes = 7;
constexpr int64_t wavAcidBytes = 24;
constexpr int64_t wavCueBytes = 24;
constexpr int64_t rf64SizesBytes = 28;
constexpr uint16_t wavFormatPcm = 1;
constexpr uint16_t wavFormatFloat = 3;
constexpr uint16_t wavFormatExtensible = 0xFFFE;
// The GUID of an extensible format after its first two bytes (the format tag).
constexpr uint8_t extensibleGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                            0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

constexpr int64_t aiffCommonBytes = 18;
constexpr int64_t aifcCommonBytes = 22; // with the compression type
constexpr int64_t aiffSoundHeaderBytes = 8;
constexpr int64_t aiffInstrumentBytes = 20;

// Needs two readable bytes. They are promoted to int before the shift, so 0x44 0xAC gives 0xAC44,
// or 44100, whatever the byte order of the host.
uint16_t Little16(const uint8_t* at)
{
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

uint32_t Little32(const uint8_t* at)
{
    return uint32_t(at[0]) | (uint32_t(at[1]) << 8) | (uint32_t(at[2]) << 16) | (uint32_t(at[3]) << 24);
}

uint64_t Little64(const uint8_t* at)
{
    return uint64_t(Little32(at)) | (uint64_t(Little32(at + 4)) << 32);
}

uint16_t Big16(const uint8_t* at)
{
    return static_cast<uint16_t>((at[0] << 8) | at[1]);
}

uint32_t Big32(const uint8_t* at)
{
    return (uint32_t(at[0]) << 24) | (uint32_t(at[1]) << 16) | (uint32_t(at[2]) << 8) | uint32_t(at[3]);
}

// Compares exactly four bytes, without a terminator. Case counts, which is why CheckWav tests for
// "inst" and "INST" separately.
bool IsTag(const uint8_t* at, const char* tag)
{
    return std::memcmp(at, tag, 4) == 0;
}

void PutTag(Bytes& out, const char* tag)
{
    out.insert(out.end(), tag, tag + 4);
}

// Writes the low 16 bits and drops the rest, so callers pass values already checked to fit.
void PutLittle16(Bytes& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void PutLittle32(Bytes& out, uint32_t value)
{
    for(int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

void PutBig16(Bytes& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void PutBig32(Bytes& out, uint32_t value)
{
    for(int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

void PutBytes(Bytes& out, const Bytes& bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

/** A clean header in memory, then a range of the source: what the framework's reader reads in place of the file. */
class CheckedAudioStream : public juce::InputStream
{
public:
    // start is an offset in the source, not in the combined stream. The range from start over
    // length bytes must lie inside the source; both checks establish that before they build the
    // stream.
    CheckedAudioStream(Bytes headerBytes, std::unique_ptr<juce::InputStream> sourceStream, int64_t start,
                       int64_t length)
        : header(std::move(headerBytes)), source(std::move(sourceStream)), dataStart(start), dataLength(length)
    {
    }

    juce::int64 getTotalLength() override { return static_cast<juce::int64>(header.size()) + dataLength; }
    bool isExhausted() override { return position >= getTotalLength(); }
    juce::int64 getPosition() override { return position; }

    // Clamps instead of failing, which keeps position between 0 and the total length; read relies
    // on that when it computes what is left.
    bool setPosition(juce::int64 newPosition) override
    {
        position = std::clamp<juce::int64>(newPosition, 0, getTotalLength());
        return true;
    }

    // Serves one request from up to two places. With a 44-byte header, a read of 100 bytes at
    // position 0 copies 44 bytes from memory and then asks the source for 56 bytes from dataStart
    // on. Returns the number of bytes delivered, which is smaller at the end or when the source
    // fails.
    int read(void* destination, int maxBytes) override
    {
        if(maxBytes <= 0)
            return 0;
        auto* target = static_cast<char*>(destination);
        int done = 0;
        const auto headerSize = static_cast<juce::int64>(header.size());
        if(position < headerSize)
        {
            const int count = static_cast<int>(std::min<juce::int64>(maxBytes, headerSize - position));
            std::memcpy(target, header.data() + position, static_cast<size_t>(count));
            position += count;
            done += count;
        }
        // Bounds the read by the checked range, so chunks that follow the audio data in the file
        // stay out of reach.
        const juce::int64 left = getTotalLength() - position;
        const int wanted = static_cast<int>(std::min<juce::int64>(maxBytes - done, left));
        if(wanted > 0)
        {
            // The source is positioned before each read because position is tracked here alone;
            // setPosition does not touch the source.
            if(!source->setPosition(dataStart + (position - headerSize)))
                return done;
            const int count = source->read(target + done, wanted);
            if(count > 0)
            {
                // Advances by what actually arrived, so a short read leaves position at the first
                // byte not yet delivered.
                position += count;
                done += count;
            }
        }
        return done;
    }

private:
    Bytes header;
    std::unique_ptr<juce::InputStream> source;
    int64_t dataStart;
    int64_t dataLength;
    juce::int64 position = 0;
};

/** Reads ranges of the source, never past its end. */
class SourceReader
{
public:
    // Holds a reference, so the stream must outlive the reader. A negative length, as for a stream
    // of unknown size, counts as empty and makes reads of one byte or more fail.
    explicit SourceReader(juce::InputStream& stream)
        : source(stream), size(std::max<int64_t>(0, stream.getTotalLength()))
    {
    }

    int64_t Size() const { return size; }

    // Succeeds only when the whole range was read. A range outside the file is refused before
    // bytes is resized, so a false length cannot cause a large allocation; a failed read can leave
    // bytes resized with partial contents.
    bool Read(int64_t offset, int64_t count, Bytes& bytes)
    {
        // The order matters: once offset is known to be at most size, size - offset cannot be
        // negative, and the comparison avoids an overflowing offset + count.
        if(offset < 0 || count < 0 || offset > size || count > size - offset)
            return false;
        bytes.resize(static_cast<size_t>(count));
        if(count == 0)
            return true;
        // The cast to int holds because the callers ask for small pieces; the largest is the
        // marker read of at most 262002 bytes.
        return source.setPosition(offset) && source.read(bytes.data(), static_cast<int>(count)) == count;
    }

private:
    juce::InputStream& source;
    int64_t size;
};

struct Chunk
{
    // The fifth byte stays zero, so that strcmp can be used on the four tag bytes.
    char tag[5] = {};
    int64_t start = 0;  // of its contents
    int64_t length = 0; // declared
};

/** Walks the chunks from offset to end (the end the container declares, cut to the file). Every chunk must lie
    within the file; a few bytes too short for a chunk header at the end are ignored, as readers do. */
bool WalkChunks(SourceReader& reader, int64_t offset, int64_t end, bool bigEndian, std::vector<Chunk>& chunks,
                juce::String& failure)
{
    // Records declared lengths without judging them; the callers compare them with the file size.
    // Only the eight header bytes are read per chunk, so a huge declared length costs nothing
    // here.
    Bytes header;
    // Each pass moves offset on by at least the eight header bytes, even for an empty chunk, so
    // the loop ends.
    while(offset + chunkHeaderBytes <= end)
    {
        if(!reader.Read(offset, chunkHeaderBytes, header))
            break;
        Chunk chunk;
        std::memcpy(chunk.tag, header.data(), 4);
        chunk.start = offset + chunkHeaderBytes;
        chunk.length = bigEndian ? Big32(header.data() + 4) : Little32(header.data() + 4);
        chunks.push_back(chunk);
        // The chunk is already in the list when it is counted: 4000 chunks pass and the 4001st
        // refuses the file.
        if(chunks.size() > static_cast<size_t>(maxMarkers) * 4)
        {
            failure = "too many chunks";
            return false;
        }
        // Chunks start at even distances, so an odd length is followed by a pad byte. A chunk at
        // 12 with length 7 has its contents at 20, and the next chunk starts at 20 + 7 + 1 = 28.
        offset = chunk.start + chunk.length + (chunk.length & 1);
    }
    return true;
}

juce::String SampleSizeFailure(int bits)
{
    return "unsupported sample size of " + juce::String(bits) + " bits";
}

// Integer samples of whole bytes from 8 to 32 bits, floating-point samples of 32 or 64 bits.
bool IsSupportedSampleSize(int bits, bool floatingPoint)
{
    return floatingPoint ? (bits == 32 || bits == 64) : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
}

bool CheckFrames(int channels, int64_t frames, juce::String& failure)
{
    // The channel count is tested first because the division below uses it, and zero channels
    // would divide by zero.
    if(channels < 1 || channels > maxChannels)
    {
        failure = "unsupported channel count of " + juce::String(channels);
        return false;
    }
    // Two bytes per decoded sample give a limit of 256000000 mono or 128000000 stereo frames. Even
    // 64-bit stereo samples then take at most 128000000 * 16 = 2048000000 stored bytes, which fits
    // the 32-bit length fields written later.
    if(frames > maxDecodedBytes / (2 * channels))
    {
        failure = "more than " + juce::String(maxDecodedBytes) + " bytes of audio";
        return false;
    }
    return true;
}

const char* const chunkPastEnd = "a chunk runs past the end of the file";
const char* const dataPastEnd = "it declares more audio data than the file holds";

juce::String TooManyMarkers()
{
    return "more than " + juce::String(AudioFileCheck::maxMarkers) + " markers, cue points or loops";
}

// Takes over the source. On refusal it returns null with failure set, leaves layout untouched, and
// the source is destroyed with the parameter.
std::unique_ptr<juce::InputStream> CheckWav(std::unique_ptr<juce::InputStream> source, juce::String& failure,
                                            AudioFileCheck::Layout& layout)
{
    SourceReader reader(*source);
    const int64_t fileSize = reader.Size();
    Bytes bytes;
    if(!reader.Read(0, AudioFileCheck::signatureBytes, bytes) ||
       !AudioFileCheck::CarriesSignature(bytes.data(), bytes.size(), AudioFileCheck::Container::Wav))
    {
        failure = "not a WAV file";
        return nullptr;
    }
    const bool rf64 = IsTag(bytes.data(), "RF64");
    // The 32-bit size of an RF64 file is not used; its walk goes to the end of the file. For RIFF
    // the field counts from byte 8, hence the 8 added.
    const int64_t declaredEnd = rf64 ? fileSize : 8 + int64_t(Little32(bytes.data() + 4));
    const int64_t end = std::min(declaredEnd, fileSize);

    std::vector<Chunk> chunks;
    if(!WalkChunks(reader, 12, end, false, chunks, failure))
        return nullptr;

    // These point into chunks, which must not grow from here on or they would dangle. The first
    // chunk of a kind wins; later duplicates are checked for length and then ignored.
    const Chunk* format = nullptr;
    const Chunk* data = nullptr;
    const Chunk* sampler = nullptr;
    const Chunk* instrument = nullptr;
    const Chunk* acid = nullptr;
    const Chunk* cues = nullptr;
    // Stays -1 without a "ds64" chunk, and the range check on dataLength below then refuses a file
    // that relies on it.
    int64_t rf64DataLength = -1;
    for(const Chunk& chunk : chunks)
    {
        const bool isData = std::strcmp(chunk.tag, "data") == 0;
        // An RF64 file keeps the real length of its data in its "ds64" chunk.
        const bool lengthElsewhere = rf64 && isData && chunk.length == 0xFFFFFFFF;
        // The chunk's header was read from the file, so fileSize - chunk.start is not negative and
        // the test needs no sum.
        if(!lengthElsewhere && chunk.length > fileSize - chunk.start)
        {
            failure = isData ? dataPastEnd : chunkPastEnd;
            return nullptr;
        }
        if(std::strcmp(chunk.tag, "ds64") == 0 && rf64 && &chunk == &chunks.front())
        {
            if(chunk.length < rf64SizesBytes || !reader.Read(chunk.start, rf64SizesBytes, bytes))
            {
                failure = chunkPastEnd;
                return nullptr;
            }
            const uint64_t length = Little64(bytes.data() + 8);
            // Capped so that a value above the signed range does not turn negative in the cast;
            // the capped value is then refused as longer than the file.
            rf64DataLength = length > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(length);
        }
        else if(std::strcmp(chunk.tag, "fmt ") == 0 && format == nullptr)
            format = &chunk;
        else if(isData && data == nullptr)
            data = &chunk;
        else if(std::strcmp(chunk.tag, "smpl") == 0 && sampler == nullptr)
            sampler = &chunk;
        else if((std::strcmp(chunk.tag, "inst") == 0 || std::strcmp(chunk.tag, "INST") == 0) && instrument == nullptr)
            instrument = &chunk;
        else if(std::strcmp(chunk.tag, "acid") == 0 && acid == nullptr)
            acid = &chunk;
        else if(std::strcmp(chunk.tag, "cue ") == 0 && cues == nullptr)
            cues = &chunk;
    }
    if(format == nullptr || data == nullptr)
    {
        failure = format == nullptr ? "no format chunk" : "no audio data";
        return nullptr;
    }

    // The format: plain PCM or floating point, or the extensible form of either.
    if(format->length < wavFormatBytes || !reader.Read(format->start, wavFormatBytes, bytes))
    {
        failure = "damaged format chunk";
        return nullptr;
    }
    // The byte rate at offset 8 and the frame size at 12 are not read: both are computed anew from
    // channels, rate and bits, so a false value there has no effect.
    uint16_t tag = Little16(bytes.data());
    const int channels = Little16(bytes.data() + 2);
    const uint32_t rate = Little32(bytes.data() + 4);
    const int bits = Little16(bytes.data() + 14);
    if(tag == wavFormatExtensible)
    {
        Bytes extensible;
        if(format->length < wavExtensibleFormatBytes ||
           !reader.Read(format->start, wavExtensibleFormatBytes, extensible) ||
           std::memcmp(extensible.data() + 26, extensibleGuidTail, sizeof(extensibleGuidTail)) != 0)
        {
            failure = "unsupported encoding";
            return nullptr;
        }
        // The real encoding is in the first two bytes of the GUID. The clean header carries this
        // tag in a plain 16-byte format chunk, so the reader does not see the extensible form.
        tag = Little16(extensible.data() + 24);
    }
    if(tag != wavFormatPcm && tag != wavFormatFloat)
    {
        failure = "unsupported encoding";
        return nullptr;
    }
    const bool floatingPoint = tag == wavFormatFloat;
    if(!IsSupportedSampleSize(bits, floatingPoint))
    {
        failure = SampleSizeFailure(bits);
        return nullptr;
    }
    if(rate == 0 || rate > 0x7FFFFFFF)
    {
        failure = "unsupported sample rate";
        return nullptr;
    }

    const int64_t dataLength = rf64 && data->length == 0xFFFFFFFF ? rf64DataLength : data->length;
    if(dataLength < 0 || dataLength > fileSize - data->start)
    {
        failure = dataPastEnd;
        return nullptr;
    }
    // bits is a multiple of 8 by now, so the division is exact: 2 channels of 24 bits give 6
    // bytes.
    const int64_t frameBytes = int64_t(channels) * bits / 8;
    // Counts whole frames and drops a partial one at the end: 1003 bytes of 4-byte frames give 250
    // frames, and 1000 bytes are passed on. Zero channels give zero frames here and are refused by
    // CheckFrames.
    const int64_t frames = frameBytes > 0 ? dataLength / frameBytes : 0;
    if(!CheckFrames(channels, frames, failure))
        return nullptr;

    // The clean copy: RIFF, the format, the metadata chunks the loader uses, then the data chunk's header.
    Bytes header;
    PutTag(header, "RIFF");
    PutLittle32(header, 0); // set below
    PutTag(header, "WAVE");
    PutTag(header, "fmt ");
    PutLittle32(header, wavFormatBytes);
    PutLittle16(header, tag);
    PutLittle16(header, static_cast<uint32_t>(channels));
    PutLittle32(header, rate);
    // The product is computed in 64 bits and cut to the 32-bit field; 44100 Hz with 4-byte frames
    // gives 176400.
    PutLittle32(header, static_cast<uint32_t>(rate * frameBytes));
    PutLittle16(header, static_cast<uint32_t>(frameBytes));
    PutLittle16(header, static_cast<uint32_t>(bits));

    // A sampler chunk too short for its fixed part is left out rather than refused, and the other
    // optional chunks are treated the same way.
    if(sampler != nullptr && sampler->length >= wavSamplerBytes)
    {
        if(!reader.Read(sampler->start, wavSamplerBytes, bytes))
        {
            failure = chunkPastEnd;
            return nullptr;
        }
        const uint32_t declaredLoops = Little32(bytes.data() + 28);
        if(declaredLoops > static_cast<uint32_t>(maxMarkers))
        {
            failure = TooManyMarkers();
            return nullptr;
        }
        // Keeps the loops that really fit. With a length of 100, (100 - 36) / 24 gives 2 loops
        // even if 5 are declared, and the count written below is the reduced one.
        const int64_t loops =
            std::min<int64_t>(declaredLoops, (sampler->length - wavSamplerBytes) / wavSamplerLoopBytes);
        Bytes loopBytes;
        if(!reader.Read(sampler->start + wavSamplerBytes, loops * wavSamplerLoopBytes, loopBytes))
        {
            failure = chunkPastEnd;
            return nullptr;
        }
        PutTag(header, "smpl");
        PutLittle32(header, static_cast<uint32_t>(wavSamplerBytes + loops * wavSamplerLoopBytes));
        // The first 28 bytes are copied as they stand; the loop count at 28 and the size of the
        // extra data at 32 are written anew to match what follows.
        header.insert(header.end(), bytes.begin(), bytes.begin() + 28);
        PutLittle32(header, static_cast<uint32_t>(loops));
        PutLittle32(header, 0); // no sampler-specific data
        PutBytes(header, loopBytes);
    }
    if(instrument != nullptr && instrument->length >= wavInstrumentBytes)
    {
        if(!reader.Read(instrument->start, wavInstrumentBytes, bytes))
        {
            failure = chunkPastEnd;
            return nullptr;
        }
        PutTag(header, "inst");
        PutLittle32(header, wavInstrumentBytes);
        PutBytes(header, bytes);
        header.push_back(0); // pad to an even length
    }
    if(acid != nullptr && acid->length >= wavAcidBytes)
    {
        if(!reader.Read(acid->start, wavAcidBytes, bytes))
        {
            failure = chunkPastEnd;
            return nullptr;
        }
        PutTag(header, "acid");
        PutLittle32(header, wavAcidBytes);
        PutBytes(header, bytes);
    }
    if(cues != nullptr && cues->length >= 4)
    {
        if(!reader.Read(cues->start, 4, bytes))
        {
            failure = chunkPastEnd;
            return nullptr;
        }
        const uint32_t declaredCues = Little32(bytes.data());
        if(declaredCues > static_cast<uint32_t>(maxMarkers))
        {
            failure = TooManyMarkers();
            return nullptr;
        }
        // The first 4 bytes hold the count, so a length of 60 has room for (60 - 4) / 24 = 2 cue
        // points, however many are declared.
        const int64_t count = std::min<int64_t>(declaredCues, (cues->length - 4) / wavCueBytes);
        Bytes cueBytes;
        if(!reader.Read(cues->start + 4, count * wavCueBytes, cueBytes))
        {
            failure = chunkPastEnd;
            return nullptr;
        }
        PutTag(header, "cue ");
        PutLittle32(header, static_cast<uint32_t>(4 + count * wavCueBytes));
        PutLittle32(header, static_cast<uint32_t>(count));
        PutBytes(header, cueBytes);
    }

    const int64_t audioBytes = frames * frameBytes;
    PutTag(header, "data");
    PutLittle32(header, static_cast<uint32_t>(audioBytes));
    // Counts everything after the first 8 bytes. Without optional chunks the header has 44 bytes,
    // so 1000 bytes of audio give 44 - 8 + 1000 = 1036.
    const int64_t riffSize = static_cast<int64_t>(header.size()) - 8 + audioBytes;
    for(int index = 0; index < 4; ++index)
        header[4 + static_cast<size_t>(index)] = static_cast<uint8_t>(riffSize >> (8 * index));
    // The values follow the declaration order of Layout. data->start is the place in the original
    // file, not in the returned stream.
    layout = {channels, bits, floatingPoint, false, !floatingPoint && bits == 8, frames, data->start};
    return std::make_unique<CheckedAudioStream>(std::move(header), std::move(source), data->start, audioBytes);
}

// The AIFF counterpart of CheckWav, with the same ownership and failure rules but big-endian
// fields. The samples are passed on in their stored byte order.
std::unique_ptr<juce::InputStream> CheckAiff(std::unique_ptr<juce::InputStream> source, juce::String& failure,
                                             AudioFileCheck::Layout& layout)
{
    SourceReader reader(*source);
    const int64_t fileSize = reader.Size();
    Bytes bytes;
    if(!reader.Read(0, AudioFileCheck::signatureBytes, bytes) ||
       !AudioFileCheck::CarriesSignature(bytes.data(), bytes.size(), AudioFileCheck::Container::Aiff))
    {
        failure = "not an AIFF file";
        return nullptr;
    }
    const bool compressedForm = IsTag(bytes.data() + 8, "AIFC");
    const int64_t end = std::min<int64_t>(8 + int64_t(Big32(bytes.data() + 4)), fileSize);

    std::vector<Chunk> chunks;
    if(!WalkChunks(reader, 12, end, true, chunks, failure))
        return nullptr;

    const Chunk* common = nullptr;
    const Chunk* sound = nullptr;
    const Chunk* markers = nullptr;
    const Chunk* instrument = nullptr;
    for(const Chunk& chunk : chunks)
    {
        if(chunk.length > fileSize - chunk.start)
        {
            failure = std::strcmp(chunk.tag, "SSND") == 0 ? dataPastEnd : chunkPastEnd;
            return nullptr;
        }
        if(std::strcmp(chunk.tag, "COMM") == 0 && common == nullptr)
            common = &chunk;
        else if(std::strcmp(chunk.tag, "SSND") == 0 && sound == nullptr)
            sound = &chunk;
        else if(std::strcmp(chunk.tag, "MARK") == 0 && markers == nullptr)
            markers = &chunk;
        else if(std::strcmp(chunk.tag, "INST") == 0 && instrument == nullptr)
            instrument = &chunk;
    }
    if(common == nullptr || sound == nullptr)
    {
        failure = common == nullptr ? "no format chunk" : "no audio data";
        return nullptr;
    }

    if(common->length < aiffCommonBytes || !reader.Read(common->start, aiffCommonBytes, bytes))
    {
        failure = "damaged format chunk";
        return nullptr;
    }
    const int channels = Big16(bytes.data());
    const uint32_t declaredFrames = Big32(bytes.data() + 2);
    const int bits = Big16(bytes.data() + 6);
    // Kept as the ten raw bytes and copied unchanged into the new header, so the rate loses
    // nothing in a conversion. It needs its own copy because bytes is reused below.
    const Bytes rate(bytes.begin() + 8, bytes.begin() + 18);

    // Big-endian integers unless the compression type says otherwise; AIFF itself has no compression type.
    char compression[5] = "NONE";
    if(compressedForm && common->length >= aifcCommonBytes)
    {
        Bytes type;
        if(!reader.Read(common->start + aiffCommonBytes, 4, type))
        {
            failure = "damaged format chunk";
            return nullptr;
        }
        // Copies four bytes over "NONE"; the terminator from the initializer remains for strcmp.
        // An AIFC file whose format chunk is too short for a type keeps "NONE".
        std::memcpy(compression, type.data(), 4);
    }
    const bool integers = std::strcmp(compression, "NONE") == 0 || std::strcmp(compression, "twos") == 0 ||
                          std::strcmp(compression, "sowt") == 0;
    const bool floatingPoint = std::strcmp(compression, "fl32") == 0 || std::strcmp(compression, "FL32") == 0 ||
                               std::strcmp(compression, "fl64") == 0 || std::strcmp(compression, "FL64") == 0;
    if(!integers && !floatingPoint)
    {
        failure = "unsupported encoding";
        return nullptr;
    }
    if(!IsSupportedSampleSize(bits, floatingPoint))
    {
        failure = SampleSizeFailure(bits);
        return nullptr;
    }
    // An 80-bit extended rate: positive, with an exponent that gives at least 1 Hz and less than 2^31 Hz.
    const int exponent = ((rate[0] & 0x7F) << 8) | rate[1];
    // The exponent is biased by 16383. For 44100 Hz, which lies between 2^15 and 2^16, it is
    // 16398, so the bytes begin 0x40 0x0E 0xAC 0x44. The top bit of the third byte must be set, as
    // in a normalized number.
    if((rate[0] & 0x80) != 0 || exponent < 16383 || exponent > 16383 + 30 || (rate[2] & 0x80) == 0)
    {
        failure = "unsupported sample rate";
        return nullptr;
    }

    // The sound data: an offset and a block size, then the frames from that offset on.
    if(sound->length < aiffSoundHeaderBytes || !reader.Read(sound->start, aiffSoundHeaderBytes, bytes))
    {
        failure = "damaged sound chunk";
        return nullptr;
    }
    const int64_t offset = Big32(bytes.data());
    // The header check above ensures that the right side is not negative; an offset equal to it is
    // allowed and leaves no audio.
    if(offset > sound->length - aiffSoundHeaderBytes)
    {
        failure = dataPastEnd;
        return nullptr;
    }
    const int64_t dataStart = sound->start + aiffSoundHeaderBytes + offset;
    const int64_t dataLength = sound->length - aiffSoundHeaderBytes - offset;
    const int64_t frameBytes = channels > 0 ? int64_t(channels) * bits / 8 : 0;
    // A declared frame count above what the chunk holds is cut down, not refused: 500 declared
    // frames of 4 bytes in 1000 bytes of data become 250.
    const int64_t frames = frameBytes > 0 ? std::min<int64_t>(declaredFrames, dataLength / frameBytes) : 0;
    if(!CheckFrames(channels, frames, failure))
        return nullptr;

    Bytes header;
    PutTag(header, "FORM");
    PutBig32(header, 0); // set below
    // Plain big-endian integers are written as AIFF with an 18-byte format chunk; other encodings
    // need AIFC and 22 bytes to carry their type.
    const bool needsType = std::strcmp(compression, "NONE") != 0;
    PutTag(header, needsType ? "AIFC" : "AIFF");
    PutTag(header, "COMM");
    PutBig32(header, static_cast<uint32_t>(needsType ? aifcCommonBytes : aiffCommonBytes));
    PutBig16(header, static_cast<uint32_t>(channels));
    PutBig32(header, static_cast<uint32_t>(frames));
    PutBig16(header, static_cast<uint32_t>(bits));
    PutBytes(header, rate);
    if(needsType)
        header.insert(header.end(), compression, compression + 4);

    if(markers != nullptr && markers->length >= 2)
    {
        if(!reader.Read(markers->start, 2, bytes))
        {
            failure = chunkPastEnd;
            return nullptr;
        }
        const int declaredMarkers = Big16(bytes.data());
        if(declaredMarkers > maxMarkers)
        {
            failure = TooManyMarkers();
            return nullptr;
        }
        // Each marker: identifier, position and a name (a count byte, the text, a pad byte to an even length).
        // Names are dropped: the framework reads them as UTF-8, which they need not be.
        Bytes chunkBytes;
        // The cap follows from the longest marker: 6 bytes, a count byte and 255 characters make
        // 262, so 1000 of them and the count take 262002 bytes.
        if(!reader.Read(markers->start, std::min<int64_t>(markers->length, 2 + int64_t(maxMarkers) * 262), chunkBytes))
        {
            failure = chunkPastEnd;
            return nullptr;
        }
        Bytes kept;
        int count = 0;
        size_t at = 2;
        for(int index = 0; index < declaredMarkers; ++index)
        {
            if(at + 7 > chunkBytes.size())
                break;
            const size_t nameBytes = chunkBytes[at + 6];
            // Rounds the count byte plus the text up to an even size: 3 characters take 4 bytes, 4
            // characters take 6. A marker at 2 with a 4-character name is thus followed by one at
            // 14.
            const size_t next = at + 6 + ((nameBytes + 2) & ~size_t(1));
            // Stops at a marker whose text is cut off, but accepts a last one that lacks nothing
            // except its pad byte. The markers before it are kept.
            if(next > chunkBytes.size() && at + 7 + nameBytes > chunkBytes.size())
                break;
            kept.insert(kept.end(), chunkBytes.begin() + static_cast<std::ptrdiff_t>(at),
                        chunkBytes.begin() + static_cast<std::ptrdiff_t>(at + 6));
            kept.push_back(0); // an empty name
            kept.push_back(0); // and its pad byte
            ++count;
            at = next;
        }
        PutTag(header, "MARK");
        PutBig32(header, static_cast<uint32_t>(2 + kept.size()));
        // The number of markers kept, which may be below the declared one, so that count and
        // contents agree.
        PutBig16(header, static_cast<uint32_t>(count));
        PutBytes(header, kept);
    }
    if(instrument != nullptr && instrument->length >= aiffInstrumentBytes)
    {
        if(!reader.Read(instrument->start, aiffInstrumentBytes, bytes))
        {
            failure = chunkPastEnd;
            return nullptr;
        }
        PutTag(header, "INST");
        PutBig32(header, aiffInstrumentBytes);
        PutBytes(header, bytes);
    }

    const int64_t audioBytes = frames * frameBytes;
    PutTag(header, "SSND");
    PutBig32(header, static_cast<uint32_t>(aiffSoundHeaderBytes + audioBytes));
    PutBig32(header, 0); // offset
    PutBig32(header, 0); // block size
    const int64_t formSize = static_cast<int64_t>(header.size()) - 8 + audioBytes;
    // Big-endian, so the highest byte goes first, in contrast to the loop in CheckWav.
    for(int index = 0; index < 4; ++index)
        header[4 + static_cast<size_t>(index)] = static_cast<uint8_t>(formSize >> (24 - 8 * index));
    layout = {channels, bits, floatingPoint, std::strcmp(compression, "sowt") != 0, false, frames, dataStart};
    return std::make_unique<CheckedAudioStream>(std::move(header), std::move(source), dataStart, audioBytes);
}
} // namespace

// Ignores bytes 4 to 7, which hold a size. Fewer than 12 bytes count as no signature, and
// firstBytes is then not read.
bool AudioFileCheck::CarriesSignature(const uint8_t* firstBytes, size_t count, Container container)
{
    if(count < static_cast<size_t>(signatureBytes))
        return false;
    if(container == Container::Wav)
        return (IsTag(firstBytes, "RIFF") || IsTag(firstBytes, "RF64")) && IsTag(firstBytes + 8, "WAVE");
    return IsTag(firstBytes, "FORM") && (IsTag(firstBytes + 8, "AIFF") || IsTag(firstBytes + 8, "AIFC"));
}

std::unique_ptr<juce::InputStream> AudioFileCheck::OpenChecked(std::unique_ptr<juce::InputStream> source,
                                                               Container container, juce::String& failure,
                                                               Layout* layout)
{
    if(source == nullptr)
    {
        failure = "the file cannot be opened";
        return nullptr;
    }
    // Filled locally, so the caller's layout changes only when the file is accepted.
    Layout checked;
    auto stream = container == Container::Wav ? CheckWav(std::move(source), failure, checked)
                                              : CheckAiff(std::move(source), failure, checked);
    if(stream != nullptr && layout != nullptr)
        *layout = checked;
    return stream;
}
} // namespace Orvane::Common
