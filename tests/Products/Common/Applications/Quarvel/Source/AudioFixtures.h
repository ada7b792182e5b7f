#pragma once
// Audio files for the tests, written by the framework's own WAV and AIFF writers.
#include <juce_audio_formats/juce_audio_formats.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

namespace Orvane::Common::Testing
{
struct AudioFileSpec
{
    enum class Format
    {
        Wav,
        Aiff
    };

    Format format = Format::Wav;
    int channels = 1;
    int frames = 100;
    double sampleRate = 48000.0;
    int bitsPerSample = 16;         // 32 writes floating-point WAV
    juce::StringPairArray metadata; // chunk values as the framework's readers name them
    std::function<float(int channel, int frame)> value = [](int, int) { return 0.0f; };
};

// Writes the file; false when the writer could not be made.
inline bool WriteAudioFile(const juce::File& file, const AudioFileSpec& spec)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    std::unique_ptr<juce::AudioFormat> format;
    if(spec.format == AudioFileSpec::Format::Wav)
        format = std::make_unique<juce::WavAudioFormat>();
    else
        format = std::make_unique<juce::AiffAudioFormat>();
    auto stream = file.createOutputStream();
    if(stream == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer(format->createWriterFor(
        stream.get(), spec.sampleRate, static_cast<unsigned>(spec.channels), spec.bitsPerSample, spec.metadata, 0));
    if(writer == nullptr)
        return false;
    stream.release(); // the writer owns it now

    juce::AudioBuffer<float> buffer(spec.channels, spec.frames);
    for(int channel = 0; channel < spec.channels; ++channel)
        for(int frame = 0; frame < spec.frames; ++frame)
            buffer.setSample(channel, frame, spec.value(channel, frame));
    return writer->writeFromAudioSampleBuffer(buffer, 0, spec.frames);
}

// A 16-bit WAV that claims frames frames of the given channel count: a few real frames, the data chunk's size
// patched and the file made that long without writing its data (a sparse file).
inline bool WriteLongWavHeader(const juce::File& file, int channels, juce::int64 frames)
{
    AudioFileSpec spec;
    spec.channels = channels;
    spec.frames = 8;
    if(!WriteAudioFile(file, spec))
        return false;
    juce::MemoryBlock bytes;
    if(!file.loadFileAsData(bytes))
        return false;
    auto* data = static_cast<juce::uint8*>(bytes.getData());
    const auto size = static_cast<juce::int64>(bytes.getSize());
    for(juce::int64 at = 12; at + 8 <= size; ++at)
    {
        if(std::memcmp(data + at, "data", 4) != 0)
            continue;
        const juce::int64 dataBytes = frames * channels * 2;
        const auto put = [&](juce::int64 offset, juce::uint32 value)
        {
            for(int byte = 0; byte < 4; ++byte)
                data[offset + byte] = static_cast<juce::uint8>(value >> (8 * byte));
        };
        put(at + 4, static_cast<juce::uint32>(dataBytes));
        put(4, static_cast<juce::uint32>(at + 8 + dataBytes - 8));
        if(!file.replaceWithData(data, static_cast<size_t>(at + 8)))
            return false;
        std::error_code error;
        std::filesystem::resize_file(file.getFullPathName().toStdString(),
                                     static_cast<std::uintmax_t>(at + 8 + dataBytes), error);
        return !error;
    }
    return false;
}

// A 16-bit 48 kHz AIFF that declares frames frames of the given channel count, written as a header alone and then
// made as long as its sound chunk says without writing the data (a sparse file).
inline bool WriteLongAiffHeader(const juce::File& file, int channels, juce::int64 frames)
{
    juce::MemoryOutputStream header;
    const juce::int64 dataBytes = frames * channels * 2;
    const auto big32 = [&](juce::int64 value) { header.writeIntBigEndian(static_cast<int>(value)); };
    header.write("FORM", 4);
    big32(4 + 8 + 18 + 8 + 8 + dataBytes);
    header.write("AIFF", 4);
    header.write("COMM", 4);
    big32(18);
    header.writeShortBigEndian(static_cast<short>(channels));
    big32(frames);
    header.writeShortBigEndian(16);
    const juce::uint8 rate48000[10] = {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}; // 80-bit extended
    header.write(rate48000, sizeof(rate48000));
    header.write("SSND", 4);
    big32(8 + dataBytes);
    big32(0); // offset
    big32(0); // block size
    file.getParentDirectory().createDirectory();
    if(!file.replaceWithData(header.getData(), header.getDataSize()))
        return false;
    std::error_code error;
    std::filesystem::resize_file(
        file.getFullPathName().toStdString(),
        static_cast<std::uintmax_t>(header.getDataSize()) + static_cast<std::uintmax_t>(dataBytes), error);
    return !error;
}

inline juce::StringPairArray WavLoop(int numLoops, int start, int end)
{
    juce::StringPairArray metadata;
    metadata.set("NumSampleLoops", juce::String(numLoops));
    metadata.set("Loop0Type", "0");
    metadata.set("Loop0Start", juce::String(start));
    metadata.set("Loop0End", juce::String(end));
    return metadata;
}

struct AiffMarker
{
    int identifier;
    int offset;
};

// An AIFF sustain loop between the markers of the two identifiers, with the markers listed in the given order.
inline juce::StringPairArray AiffLoop(int startIdentifier, int endIdentifier, std::initializer_list<AiffMarker> markers)
{
    juce::StringPairArray metadata;
    metadata.set("MidiUnityNote", "60");
    metadata.set("Loop0Type", "1");
    metadata.set("Loop0StartIdentifier", juce::String(startIdentifier));
    metadata.set("Loop0EndIdentifier", juce::String(endIdentifier));
    metadata.set("NumCuePoints", juce::String(static_cast<int>(markers.size())));
    int index = 0;
    for(const AiffMarker& marker : markers)
    {
        metadata.set("Cue" + juce::String(index) + "Identifier", juce::String(marker.identifier));
        metadata.set("Cue" + juce::String(index) + "Offset", juce::String(marker.offset));
        ++index;
    }
    return metadata;
}
} // namespace Orvane::Common::Testing
