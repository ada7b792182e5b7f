#pragma once
#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

namespace Orvane::Common
{
/** Reads the header of a WAV (RIFF or RF64) or AIFF (AIFF or AIFC) file before the framework's reader sees it.
    The framework's readers trust what a header declares: sample sizes that divide by zero or never advance, chunk
    lengths that size allocations far beyond the file, text that is not UTF-8. So every chunk is checked against
    the file here, and the framework reads a clean copy instead: a header written anew from the checked values
    (format, sampler loops, instrument, markers and cue points, without texts or unknown chunks), followed by the
    audio data of the file itself.
    Stateless; any thread. */
class AudioFileCheck
{
public:
    AudioFileCheck() = delete;

    static constexpr int maxMarkers = 1000; // markers, cue points or sampler loops of one file

    enum class Container
    {
        Wav,
        Aiff
    };

    /** How a checked file stores its samples: frames of interleaved channels, each sample bitsPerSample / 8
        bytes, from byte dataStart of the file on. */
    struct Layout
    {
        int channels = 0;
        int bitsPerSample = 0;
        bool floatingPoint = false;
        bool bigEndian = false;     // AIFF, except the little-endian "sowt" encoding
        bool unsignedBytes = false; // 8-bit WAV samples count from 0, with silence at 128
        int64_t frames = 0;
        int64_t dataStart = 0;
    };

    static constexpr int signatureBytes = 12; // the first bytes of a file that say which container it is

    /** Whether the file's first bytes (count of them) carry the signature of the container: a file that does is a
        file of that container, which its check accepts or refuses, and no reader of another format need see it. */
    static bool CarriesSignature(const uint8_t* firstBytes, size_t count, Container container);

    /** Checks the file of source and returns the stream the framework's reader should read instead; null when the
        file is refused, with failure set to a short reason for the user ("unsupported sample size of 4 bits").
        The returned stream reads the audio data from source, which it owns. layout, when given, receives where
        and how the accepted file stores its samples. */
    static std::unique_ptr<juce::InputStream> OpenChecked(std::unique_ptr<juce::InputStream> source,
                                                          Container container, juce::String& failure,
                                                          Layout* layout = nullptr);
};
} // namespace Orvane::Common
