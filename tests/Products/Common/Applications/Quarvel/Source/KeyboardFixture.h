#pragma once
// A running application with its multisample editor, for the tests of the audition keyboard and the zone bar:
// zones are put straight into the model, mouse events go to the real components.
#include "ApplicationFixture.h"
#include "AudioFixtures.h"
#include "CommonLookAndFeel.h"
#include "MultiSampleEditorComponent.h"
#include "PaintingTestSupport.h"
#include "QuarvelApplication.h"
#include "QuarvelKeyboardComponent.h"
#include "QuarvelMidiKeyboardComponent.h"
#include "TemporaryFolder.h"
#include "TestSupport.h"
#include "ZoneBarComponent.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace Orvane::Common::Testing
{
using KeyRanges = std::vector<std::pair<int, int>>;

class KeyboardFixture : public MultiSampleEditorTest
{
protected:
    void TearDown() override
    {
        juce::ModifierKeys::currentModifiers = {};
        MultiSampleEditorTest::TearDown();
    }

    void Configure(QuarvelApplication& newApplication) override
    {
        if(onDeviceManagerCreated)
            newApplication.onDeviceManagerCreated = onDeviceManagerCreated;
    }

    QuarvelKeyboardComponent& Keyboard() { return editor->GetKeyboard(); }
    QuarvelKeyboardComponent::QuarvelMidiKeyboardComponent& Keys() { return Keyboard().GetKeys(); }
    QuarvelKeyboardComponent::ZoneBarComponent& Bar() { return Keyboard().GetZoneBar(); }
    juce::UndoManager& Undo() { return editor->GetUndoManager(); }

    // Zones as an opened multisample has them: in the list, without undo history. With audio, each zone's
    // sample is loaded from it.
    void AddZones(const KeyRanges& ranges, const juce::File& audio = {})
    {
        for(const auto& [bottom, top] : ranges)
        {
            KeyZone::Ptr zone = Model().CreateKeyZone();
            if(audio != juce::File())
            {
                EXPECT_TRUE(zone->ImportFromAudioFile(audio, false));
                EXPECT_TRUE(zone->sample->ReadFromAudioFile(audio, false, true));
            }
            zone->bottomKey = bottom;
            zone->topKey = top;
            zone->originalKey = bottom;
            zone->SetColor(Model().keyZones.size() % KeyZone::numZoneColors);
            Model().AddKeyZone(zone);
        }
        Undo().clearUndoHistory();
        Model().modified = false;
        editor->PublishMultiSampleForAudition();
        RunPendingMessages();
    }

    juce::File Audio(const juce::String& name, int frames = 4000)
    {
        AudioFileSpec spec;
        spec.frames = frames;
        spec.value = [](int, int frame) { return (frame % 50) * 0.01f; };
        const juce::File file = folder.GetFile(name);
        EXPECT_TRUE(WriteAudioFile(file, spec));
        return file;
    }

    // The centre of key's cell in bar coordinates, where the bar's key-under-pointer rule finds key.
    float BarX(int key) const
    {
        return (float) editor->GetKeyboard().GetKeys().getX() + key * QuarvelKeyboardComponent::noteWidth;
    }

    std::function<void(juce::AudioDeviceManager&)> onDeviceManagerCreated; // set before the application starts
};
} // namespace Orvane::Common::Testing
