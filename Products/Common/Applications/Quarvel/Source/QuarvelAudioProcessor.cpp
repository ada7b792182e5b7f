#include "QuarvelAudioProcessor.h"

#include "MultiSampleEditorComponent.h"

namespace Orvane::Common
{
QuarvelAudioProcessor::QuarvelAudioProcessor()
    : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      volumeData(std::make_shared<VolumeData>())
{
    setPlayConfigDetails(0, 2, 48000.0, 64);
}

QuarvelAudioProcessor::~QuarvelAudioProcessor() = default;

void QuarvelAudioProcessor::SetMultiSampleEditor(MultiSampleEditorComponent* editor)
{
    multiSampleEditor = editor;
}

void QuarvelAudioProcessor::prepareToPlay(double, int) {}

void QuarvelAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // No voices play yet: the output is silence.
    buffer.clear();
    volumeData->left = 0.0f;
    volumeData->right = 0.0f;
}
} // namespace Orvane::Common
