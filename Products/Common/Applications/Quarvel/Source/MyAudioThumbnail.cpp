/*
 * Draws a channel of the waveform in one of three ways, chosen by how many sample frames fall on a
 * pixel. SetSampleReader supplies the reader that the two detailed ways read from; while there is
 * none, drawChannel leaves the work to the base class. DrawSamples and DrawColumns rely on
 * drawChannel having checked the reader, its rate, the time span and the width, and do not check
 * them again.
 */
#include "MyAudioThumbnail.h"

#include "SampleAudioFormatReader.h"

#include <cmath>
#include <vector>

namespace Orvane::Common
{
namespace
{
// Serves both as the resolution of the summary and as the limit in drawChannel, so the summary
// takes over once a pixel spans more than one of its points.
constexpr int samplesPerThumbnailSample = 256;
} // namespace

SampleEditorComponent::WaveformComponent::MyAudioThumbnail::MyAudioThumbnail(juce::AudioFormatManager& formatManager,
                                                                             juce::AudioThumbnailCache& cache)
    : juce::AudioThumbnail(samplesPerThumbnailSample, formatManager, cache)
{
}

SampleEditorComponent::WaveformComponent::MyAudioThumbnail::~MyAudioThumbnail()
{
    // Makes the base class delete its reader now, while the member reader still exists. The reader
    // writes null through the address given to SetHolder, and the base destructor runs only after
    // this class's members are gone.
    clear();
    reader = nullptr;
}

void SampleEditorComponent::WaveformComponent::MyAudioThumbnail::SetSampleReader(SampleAudioFormatReader* newReader,
                                                                                 juce::int64 hash)
{
    // The reader clears this pointer when the framework deletes it.
    if(newReader != nullptr)
        newReader->SetHolder(&reader);
    reader = newReader;
    // The framework may take a stored summary from the cache for a known hash instead of scanning
    // the samples, so different audio needs a different hash.
    if(newReader != nullptr)
        setReader(newReader, hash);
    else
        clear();
}

void SampleEditorComponent::WaveformComponent::MyAudioThumbnail::drawChannel(juce::Graphics& g,
                                                                             const juce::Rectangle<int>& area,
                                                                             double startTime, double endTime,
                                                                             int channel, float verticalZoomFactor)
{
    // Past this test the time span and the width are positive, which the divisions below and in
    // both helpers need.
    if(reader == nullptr || reader->sampleRate <= 0.0 || endTime <= startTime || area.getWidth() <= 0)
    {
        juce::AudioThumbnail::drawChannel(g, area, startTime, endTime, channel, verticalZoomFactor);
        return;
    }
    const double rate = reader->sampleRate;
    const float inView = (float) ((endTime - startTime) * rate);
    const int width = area.getWidth();
    // At 48000 Hz and 800 pixels, 0.01 s is 480 frames and is drawn as single samples; 1 s is 60
    // frames per pixel and is drawn as columns; 5 s is 300 per pixel and uses the summary.
    if((float) width > inView)
    {
        DrawSamples(g, area, startTime, endTime, channel, verticalZoomFactor);
        return;
    }
    const double secondsPerPixel = (endTime - startTime) / width;
    if(rate * secondsPerPixel > samplesPerThumbnailSample)
        juce::AudioThumbnail::drawChannel(g, area, startTime, endTime, channel, verticalZoomFactor);
    else
        DrawColumns(g, area, startTime, endTime, channel, verticalZoomFactor);
}

void SampleEditorComponent::WaveformComponent::MyAudioThumbnail::DrawSamples(juce::Graphics& g,
                                                                             const juce::Rectangle<int>& area,
                                                                             double startTime, double endTime,
                                                                             int channel, float verticalZoomFactor)
{
    const float top = (float) area.getY();
    const float bottom = (float) area.getBottom();
    const float mid = (top + bottom) / 2.0f;
    const float scale = (bottom - top) * verticalZoomFactor * 0.5f;
    const double rate = reader->sampleRate;
    const float inView = (float) ((endTime - startTime) * rate);
    const float width = (float) area.getWidth();

    // Rounded down to the frame at or before the left edge, so that the line enters the view from
    // outside; a negative start time begins at frame 0.
    const juce::int64 first = juce::jmax((juce::int64) 0, (juce::int64)(rate * startTime));
    const juce::int64 total = reader->lengthInSamples;
    if(first >= total)
        return;
    double count = inView;
    if((double) first + count > (double) total)
        count = (double) (total - first);
    if((double) first + count < (double) total)
        count += 1.0;
    // Reads past the right edge where there are frames, so that the line also leaves the view.
    // With first 100 and 50 frames in view, a total of 1000 gives 52 frames; a total of 120 gives
    // only the 20 that remain.
    const int toRead = (int) juce::jmin((juce::int64) count + 1, total - first);
    const int channels = (int) reader->numChannels;
    if(toRead <= 0 || channel < 0 || channel >= channels)
        return;

    // One block for every channel's buffer.
    juce::HeapBlock<int> block((size_t) toRead * (size_t) channels);
    // Channel c starts at element c * toRead: with 52 frames the second channel starts at 52.
    std::vector<int*> buffers((size_t) channels);
    for(int c = 0; c < channels; ++c)
        buffers[(size_t) c] = block.get() + (size_t) c * (size_t) toRead;
    if(!reader->read(buffers.data(), channels, first, toRead, false))
        return;
    const int* samples = buffers[(size_t) channel];
    const auto valueAt = [&](int k)
    {
        // A floating-point reader stores float bits in the int buffers, so they are reinterpreted,
        // not converted. Integer samples use the full 32-bit range, and the division brings them
        // to -1 to 1.
        if(reader->usesFloatingPointData)
            return reinterpret_cast<const float*>(samples)[k];
        return (float) samples[k] / 2147483648.0f;
    };

    const float pixelsPerSample = width / inView;
    // May lie left of the area: a view starting at frame 100.5 with 20 pixels per sample puts
    // frame 100 at 10 pixels before the edge.
    float x = (float) area.getX() + (float) (((double) first / rate - startTime) / (endTime - startTime)) * width;
    juce::Path line;
    for(int k = 0; k < toRead; ++k)
    {
        // Kept inside the lane: a loud sample at a high zoom does not spill into the next lane.
        const float y = juce::jlimit(top, bottom, mid - valueAt(k) * scale);
        if(k == 0)
            line.startNewSubPath(x, y);
        else
            line.lineTo(x, y);
        // Dots appear only when samples are more than 10 pixels apart; closer ones would run
        // together.
        if(x >= 1.0f && pixelsPerSample > 10.0f)
            g.drawEllipse(juce::jmax(x - 1.0f, 0.0f), juce::jmax(y - 1.0f, 0.0f), 2.0f, 2.0f, 2.0f);
        x += pixelsPerSample;
    }
    g.strokePath(line, juce::PathStrokeType(1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

void SampleEditorComponent::WaveformComponent::MyAudioThumbnail::DrawColumns(juce::Graphics& g,
                                                                             const juce::Rectangle<int>& area,
                                                                             double startTime, double endTime,
                                                                             int channel, float verticalZoomFactor)
{
    const int channels = (int) reader->numChannels;
    if(channel < 0 || channel >= channels)
        return;
    const float top = (float) area.getY();
    const float bottom = (float) area.getBottom();
    const float mid = (top + bottom) / 2.0f;
    const float scale = (bottom - top) * verticalZoomFactor * 0.5f;
    const double rate = reader->sampleRate;
    const int width = area.getWidth();
    const double step = (endTime - startTime) / width;

    juce::RectangleList<float> columns;
    // readMaxLevels fills one range for each channel from 0 up, so channel 1 needs two entries, of
    // which only the last is drawn.
    std::vector<juce::Range<float>> channelLevels((size_t) channel + 1);
    float previousMinimum = 0.0f, previousMaximum = 0.0f;
    for(int i = 0; i < width; ++i)
    {
        // Rounded half to even (the default rounding mode).
        const auto from = (juce::int64) std::nearbyint(rate * (startTime + i * step));
        // The same expression gives the next column's start, so neighbouring columns meet without
        // a gap in the frames.
        const auto to = (juce::int64) std::nearbyint(rate * (startTime + (i + 1) * step));
        // Rounding can leave a column empty: at one frame per pixel from frame 0.5, the edges 0.5,
        // 1.5 and 2.5 round to 0, 2 and 2. The second column then still reads one frame.
        reader->readMaxLevels(from, juce::jmax((juce::int64) 1, to - from), channelLevels.data(), channel + 1);
        const float columnMinimum = channelLevels[(size_t) channel].getStart();
        const float columnMaximum = channelLevels[(size_t) channel].getEnd();
        float minimum = columnMinimum;
        float maximum = columnMaximum;
        // Joined to the previous column, so that the trace has no gaps.
        if(i > 0)
        {
            // After a column of 0.1 to 0.3, one of 0.5 to 0.8 is stretched down to 0.3.
            if(minimum > previousMaximum)
                minimum = previousMaximum;
            else if(maximum < previousMinimum)
                maximum = previousMinimum;
        }
        // The measured levels are kept, not the stretched ones, so a stretch does not carry on
        // into later columns.
        previousMinimum = columnMinimum;
        previousMaximum = columnMaximum;
        // y grows downwards, so the maximum gives the upper edge. For a column wholly outside the
        // lane the limits leave y2 above y1, and the test below drops it.
        const float y1 = juce::jmax(top, mid - maximum * scale);
        const float y2 = juce::jmin(bottom, mid - minimum * scale);
        if(y2 > y1)
            columns.addWithoutMerging({(float) (area.getX() + i), y1, 1.0f, y2 - y1});
    }
    g.fillRectList(columns);
}
} // namespace Orvane::Common
