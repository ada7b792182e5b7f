#pragma once
// Output devices that need no hardware, for the tests of the audio set-up: a device type "Fake" whose devices
// open at any rate they list, and that call their callback only when a test asks them to render.
#include <juce_audio_devices/juce_audio_devices.h>

#include <utility>
#include <vector>

namespace Orvane::Common::Testing
{
class FakeOutputDevice : public juce::AudioIODevice
{
public:
    FakeOutputDevice(const juce::String& name, juce::Array<double> rates)
        : juce::AudioIODevice(name, "Fake"), rates(std::move(rates))
    {
    }
    ~FakeOutputDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return {"Left", "Right"}; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return rates; }
    juce::Array<int> getAvailableBufferSizes() override { return {256}; }
    int getDefaultBufferSize() override { return 256; }
    juce::String open(const juce::BigInteger&, const juce::BigInteger&, double sampleRate, int) override
    {
        if(!rates.contains(sampleRate))
            return "unsupported rate";
        rate = sampleRate;
        opened = true;
        return {};
    }
    void close() override
    {
        stop();
        opened = false;
    }
    bool isOpen() override { return opened; }
    void start(juce::AudioIODeviceCallback* newCallback) override
    {
        if(newCallback != nullptr)
            newCallback->audioDeviceAboutToStart(this);
        callback = newCallback;
    }
    void stop() override
    {
        if(auto* stopped = std::exchange(callback, nullptr))
            stopped->audioDeviceStopped();
    }
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 256; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return 0; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    // One callback of frames frames on the calling thread, as the device's own thread would make it.
    void Render(int frames)
    {
        if(callback == nullptr)
            return;
        juce::AudioBuffer<float> buffer(2, frames);
        buffer.clear();
        callback->audioDeviceIOCallbackWithContext(nullptr, 0, buffer.getArrayOfWritePointers(), 2, frames, {});
    }

private:
    juce::Array<double> rates;
    double rate = 0.0;
    bool opened = false;
    juce::AudioIODeviceCallback* callback = nullptr;
};

/** Devices named "Any Rate" (44100 and 48000 Hz), "Only 44100" and "Only 48000", listed in the given order; the
    first is the default. With no names the type has no device at all, as on a machine without sound. */
class FakeDeviceType : public juce::AudioIODeviceType
{
public:
    explicit FakeDeviceType(juce::StringArray names = {"Any Rate", "Only 44100", "Only 48000"})
        : juce::AudioIODeviceType("Fake"), names(std::move(names))
    {
    }
    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool wantInputNames) const override
    {
        return wantInputNames ? juce::StringArray() : names;
    }
    int getDefaultDeviceIndex(bool) const override { return 0; }
    int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override
    {
        return device == nullptr || asInput ? -1 : names.indexOf(device->getName());
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice(const juce::String& outputName, const juce::String&) override
    {
        if(!names.contains(outputName))
            return nullptr;
        if(outputName == "Only 44100")
            return new FakeOutputDevice(outputName, {44100.0});
        if(outputName == "Only 48000")
            return new FakeOutputDevice(outputName, {48000.0});
        return new FakeOutputDevice(outputName, {44100.0, 48000.0});
    }

private:
    juce::StringArray names;
};

// A saved "audioSetup" for a fake device at rate.
inline juce::String FakeSetup(const juce::String& deviceName, double rate)
{
    juce::XmlElement setup("DEVICESETUP");
    setup.setAttribute("deviceType", "Fake");
    setup.setAttribute("audioOutputDeviceName", deviceName);
    setup.setAttribute("audioInputDeviceName", "");
    setup.setAttribute("audioDeviceRate", rate);
    setup.setAttribute("audioDeviceBufferSize", 256);
    return setup.toString(juce::XmlElement::TextFormat().singleLine().withoutHeader());
}
} // namespace Orvane::Common::Testing
