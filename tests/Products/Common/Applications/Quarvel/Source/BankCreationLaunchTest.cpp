// The launch of the bank thread from the bank editor of the running application: temporary folder, free-space
// check, the progress overlay and the lock of the editor while the thread runs.
#include "BankEditorMetaDataComponent.h"
#include "BankEditorMultiSampleListModel.h"
#include "ProgressComponent.h"
#include "QuarvelApplication.h"
#include "TransferBankThread.h"

#include "ApplicationFixture.h"
#include "AudioFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>

namespace Orvane::Common
{
namespace
{
class BankCreationLaunchTest : public Testing::ApplicationTest
{
protected:
    BankCreationLaunchTest()
    {
        started = LaunchApplication();
        temporaryParent = home.GetFolder().getChildFile("bank temp");
        application->context->GetSettings().setValue("TempBankCreationFolder", temporaryParent.getFullPathName());
    }

    void Configure(QuarvelApplication& newApplication) override { newApplication.context->settingsSaveDelayMs = 100; }

    BankEditorComponent& Editor() { return *application->GetMainClientWindowComponent()->GetBankEditor(); }

    // The editor's thread, made by setting the export path, with its pauses set to 0.
    BankEditorComponent::TransferBankThread& PrepareExport(const juce::File& target)
    {
        Editor().SetExportFilePath(target.getFullPathName());
        auto& thread = *Editor().GetTransferBankThread();
        thread.pauseAfterMultiSampleMs = 0;
        thread.pauseBeforeTransferMs = 0;
        thread.pauseAfterCleanUpMs = 0;
        return thread;
    }

    // A multisample of zones over one small mono file, each played from 0 to end.
    MultiSample& AddMultiSample(int zones, int end)
    {
        const juce::File audio = home.GetFolder().getChildFile("audio.wav");
        if(!audio.exists())
        {
            Testing::AudioFileSpec spec;
            spec.frames = 1000;
            EXPECT_TRUE(Testing::WriteAudioFile(audio, spec));
        }
        auto* multiSample = Editor().GetListModel().multisamples.add(new MultiSample(&undoManager));
        multiSample->name = "Multi";
        for(int index = 0; index < zones; ++index)
        {
            KeyZone::Ptr zone = multiSample->CreateKeyZone();
            EXPECT_TRUE(zone->sample->ReadFromAudioFile(audio, true, false));
            multiSample->AddKeyZone(zone);
            zone->sample->endOffsetSampleFrames = end;
        }
        return *multiSample;
    }

    int TemporaryFolderCount() const
    {
        return temporaryParent.getNumberOfChildFiles(juce::File::findDirectories, "temp_*");
    }

    Testing::ScriptedDialogs dialogs;
    bool started = false;
    juce::File temporaryParent;
    juce::UndoManager undoManager;
};
} // namespace

TEST_F(BankCreationLaunchTest, ExportShowsTheOverlayLocksTheEditorAndUnlocksItWhenDone)
{
    ASSERT_TRUE(started);
    AddMultiSample(2, 999);
    Editor().GetMetaData().name = "Launched";
    const juce::File target = home.GetFolder().getChildFile("exports/Launched.velkcompiledbank");
    auto& thread = PrepareExport(target);

    Editor().LaunchBankCreationThread(BankEditorComponent::TransferMode::Export);
    auto* overlay = Editor().GetProgressComponent();
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->getBounds(), Editor().getLocalBounds());
    EXPECT_TRUE(application->context->deviceBusy);
    EXPECT_EQ(thread.GetMode(), BankEditorComponent::TransferMode::Export);
    EXPECT_EQ(thread.GetTemporaryFolder().getParentDirectory(), temporaryParent);

    ASSERT_TRUE(Testing::RunMessageLoopUntil([this] { return !application->context->deviceBusy; }));
    EXPECT_TRUE(thread.GetLastResult());
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_TRUE(target.existsAsFile());
    EXPECT_EQ(TemporaryFolderCount(), 0);
    EXPECT_TRUE(dialogs.shown.empty());
    Testing::RunMessageLoopUntil([overlay] { return overlay->GetMessageLabel().getText() == "Cleaning up"; });
    EXPECT_EQ(overlay->GetMessageLabel().getText(), "Cleaning up");

    // The overlay's "Cancel" button sets the thread's cancel flag.
    thread.ClearCancel();
    overlay->GetCancelButton().triggerClick();
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&thread] { return thread.IsCancelled(); }));
}

TEST_F(BankCreationLaunchTest, NotEnoughSpaceNamesBothFiguresAndLeavesTheEditorUnlocked)
{
    ASSERT_TRUE(started);
    // Ends far past the audio: the estimate alone asks for terabytes.
    for(int index = 0; index < 4; ++index)
        AddMultiSample(128, INT_MAX - 1);
    const int64_t needed = BankEditorComponent::TransferBankThread::EstimateBankBytes(Editor().GetBankMultiSamples());
    PrepareExport(home.GetFolder().getChildFile("never.velkcompiledbank"));

    Editor().LaunchBankCreationThread(BankEditorComponent::TransferMode::Export);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Not Enough Space");
    const juce::String& message = dialogs.shown[0].message;
    EXPECT_TRUE(
        message.startsWith("There is not free enough space in:\n'" + temporaryParent.getFullPathName() + "/temp_"))
        << message;
    EXPECT_TRUE(message.contains("'\nRequires " + juce::String(needed) + ", but only ")) << message;
    EXPECT_TRUE(message.endsWith(" bytes are free.")) << message;
    EXPECT_FALSE(application->context->deviceBusy);
    EXPECT_FALSE(Editor().GetTransferBankThread()->isThreadRunning());
    EXPECT_TRUE(Editor().GetProgressComponent() == nullptr || !Editor().GetProgressComponent()->isVisible());
    EXPECT_EQ(TemporaryFolderCount(), 0);
}

TEST_F(BankCreationLaunchTest, TemporaryFolderThatCannotBeMadeIsReportedWithItsPath)
{
    ASSERT_TRUE(started);
    AddMultiSample(1, 99);
    const juce::File blocker = home.GetFolder().getChildFile("blocker");
    blocker.replaceWithText("a file, not a folder");
    application->context->GetSettings().setValue("TempBankCreationFolder",
                                                 blocker.getChildFile("sub").getFullPathName());
    PrepareExport(home.GetFolder().getChildFile("never.velkcompiledbank"));

    Editor().LaunchBankCreationThread(BankEditorComponent::TransferMode::Export);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "File Error");
    const juce::String& message = dialogs.shown[0].message;
    EXPECT_TRUE(message.startsWith("Unable to create temporary bank folder:\n'" +
                                   blocker.getChildFile("sub").getFullPathName() + "/temp_"))
        << message;
    EXPECT_TRUE(message.endsWith("'.\nNote: temp folder location is set in preferences.")) << message;
    EXPECT_FALSE(application->context->deviceBusy);
    EXPECT_FALSE(Editor().GetTransferBankThread()->isThreadRunning());
}
} // namespace Orvane::Common
