#pragma once
#include "WaveformComponent.h"

class SampleAudioFormatReader;

namespace Orvane::Common
{
/** The waveform view's thumbnail: the framework's summary (256 samples per point, built on the cache's thread),
    drawn with more detail from the sample memory when zoomed in: single samples as a line with dots when there
    are more pixels than samples, per-pixel minimum and maximum read straight from memory up to 256 samples per
    pixel, and the framework's summary beyond. Message thread, except what the framework does on its thread. */
class SampleEditorComponent::WaveformComponent::MyAudioThumbnail : public juce::AudioThumbnail
{
public:
    MyAudioThumbnail(juce::AudioFormatManager& formatManager, juce::AudioThumbnailCache& cache);
    ~MyAudioThumbnail() override;

    // Hands newReader (owned from now on) to the thumbnail with the cache key hash; nullptr clears it.
    void SetSampleReader(SampleAudioFormatReader* newReader, juce::int64 hash);

    // Draws channel between the two times (seconds) into area in the context's current colour.
    void drawChannel(juce::Graphics& g, const juce::Rectangle<int>& area, double startTime, double endTime, int channel,
                     float verticalZoomFactor) override;

    // The reader last given (owned by the framework thumbnail, which deletes it); none once it is gone.
    SampleAudioFormatReader* reader = nullptr;

private:
    void DrawSamples(juce::Graphics& g, const juce::Rectangle<int>& area, double startTime, double endTime, int channel,
                     float verticalZoomFactor);
    void DrawColumns(juce::Graphics& g, const juce::Rectangle<int>& area, double startTime, double endTime, int channel,
                     float verticalZoomFactor);
};
} // namespace Orvane::Common
