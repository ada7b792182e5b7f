#pragma once
// What the application's harnesses share: the framework started once, dialogs that always answer with their last
// button (so a missing file is never searched for), the program's context and a folder with a few audio files that
// seed multisamples refer to.
#include "FuzzSupport.h"
#include "MultiSample.h"
#include "QuarvelApplicationContext.h"
#include "UserDialogs.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Fuzz
{
class SilentDialogs : public Orvane::Common::UserDialogs::Handler
{
public:
    void ShowMessage(const Orvane::Common::UserDialogs::Request&) override {}
    void ShowMessageAsync(const Orvane::Common::UserDialogs::Request&, std::function<void()> onClosed) override
    {
        if(onClosed)
            onClosed();
    }
    int Ask(const Orvane::Common::UserDialogs::Request& request) override { return request.buttons.size() - 1; }
    juce::Array<juce::File> ChooseFiles(Orvane::Common::UserDialogs::FileChooserMode, const juce::String&,
                                        const juce::File&, const juce::String&) override
    {
        return {};
    }
};

/** Audio files as the framework's writers make them: a stereo WAV with a sampler loop, a mono AIFF with a sustain
    loop between two markers and an 8-bit mono WAV. */
inline void WriteAudioFiles(const juce::File& folder)
{
    const auto write = [&](const char* name, std::unique_ptr<juce::AudioFormat> format, int channels, int bits,
                           const juce::StringPairArray& metadata)
    {
        const juce::File file = folder.getChildFile(name);
        file.deleteFile();
        auto stream = file.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format->createWriterFor(stream.get(), 44100.0, static_cast<unsigned>(channels), bits, metadata, 0));
        if(writer == nullptr)
            return;
        stream.release();
        juce::AudioBuffer<float> buffer(channels, 64);
        for(int channel = 0; channel < channels; ++channel)
            for(int frame = 0; frame < 64; ++frame)
                buffer.setSample(channel, frame, static_cast<float>((frame * 37 + channel * 11) % 64 - 32) / 40.0f);
        writer->writeFromAudioSampleBuffer(buffer, 0, 64);
    };
    juce::StringPairArray loop;
    loop.set("MidiUnityNote", "61");
    loop.set("NumSampleLoops", "1");
    loop.set("Loop0Type", "0");
    loop.set("Loop0Start", "10");
    loop.set("Loop0End", "50");
    write("a.wav", std::make_unique<juce::WavAudioFormat>(), 2, 16, loop);
    juce::StringPairArray markers;
    markers.set("MidiUnityNote", "48");
    markers.set("Loop0Type", "1");
    markers.set("Loop0StartIdentifier", "1");
    markers.set("Loop0EndIdentifier", "2");
    markers.set("NumCuePoints", "2");
    markers.set("Cue0Identifier", "1");
    markers.set("Cue0Offset", "8");
    markers.set("Cue1Identifier", "2");
    markers.set("Cue1Offset", "40");
    write("b.aif", std::make_unique<juce::AiffAudioFormat>(), 1, 24, markers);
    write("c.wav", std::make_unique<juce::WavAudioFormat>(), 1, 8, {});
}

struct ApplicationEnvironment
{
    ApplicationEnvironment() : folder(juce::String(WorkFolder()))
    {
        Orvane::Common::UserDialogs::SetHandler(&dialogs);
        WriteAudioFiles(folder);
        // A multisample that seed banks list: one zone of the WAV beside it.
        juce::UndoManager undo;
        Orvane::Common::MultiSample multiSample(&undo);
        Orvane::Common::KeyZone::Ptr zone = multiSample.CreateKeyZone();
        zone->sample->ReadFromAudioFile(folder.getChildFile("a.wav"), true, false);
        multiSample.AddKeyZone(zone);
        multiSample.WriteToFile(&context, folder.getChildFile("m.velkmultisample").getFullPathName());
    }

    // Queued messages (asynchronous updates of the models) are handled now and then, so that they never pile up.
    void RunPendingMessages()
    {
        if(++runs % 256 == 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(0);
    }

    // No window is ever made: the framework must not reach a display (without DISPLAY it takes ":0.0", whichever
    // server that is), so it is pointed at one that cannot exist.
    const bool withoutDisplay = setenv("DISPLAY", ":65535", 1) == 0;
    juce::ScopedJuceInitialiser_GUI gui;
    SilentDialogs dialogs;
    Orvane::Common::QuarvelApplicationContext context;
    juce::File folder;
    int runs = 0;
};

inline ApplicationEnvironment& Environment()
{
    static ApplicationEnvironment* environment = new ApplicationEnvironment();
    return *environment;
}
} // namespace Fuzz
