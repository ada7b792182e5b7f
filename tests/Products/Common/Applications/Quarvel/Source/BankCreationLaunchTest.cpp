// The launch of the bank thread from the bank editor of the running application: temporary folder, free-space
// check, the progress overlay and the lock of the editor while the thread runs.
#include "BankEditorMetaDataComponent.h"
#include "BankEditorMultiSampleListModel.h"
#include "BankEditorOverviewComponent.h"
#include "BankEditorSearchableListBox.h"
#include "CommonLookAndFeel.h"
#include "PaintingTestSupport.h"
#include "ProgressComponent.h"
#include "QuarvelApplication.h"
#include "QuarvelMainComponent.h"
#include "TransferBankThread.h"

#include "ApplicationFixture.h"
#include "AudioFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

namespace Orvane::Common
{
namespace
{
// Equal images but for the rounding of edges drawn at fractional positions: no channel differs by more than 2.
bool NearlySameImages(const juce::Image& a, const juce::Image& b)
{
    // The loops below run over a's size alone, so extra rows or columns of b would go unseen if
    // the sizes were not compared first.
    if(a.getBounds() != b.getBounds())
        return false;
    for(int y = 0; y < a.getHeight(); ++y)
        for(int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt(x, y);
            const auto q = b.getPixelAt(x, y);
            // The channels are bytes that are promoted to int before the subtraction, so a
            // negative difference keeps its sign until std::abs. Red 120 against 122 passes, 120
            // against 123 fails.
            if(std::abs(p.getRed() - q.getRed()) > 2 || std::abs(p.getGreen() - q.getGreen()) > 2 ||
               std::abs(p.getBlue() - q.getBlue()) > 2 || std::abs(p.getAlpha() - q.getAlpha()) > 2)
                return false;
        }
    return true;
}

// Each test runs the real editor of a launched application. The tests fill its list model
// directly, set an export path to get the thread, launch it, and watch deviceBusy, the overlay and
// the recorded dialogs.
class BankCreationLaunchTest : public Testing::ApplicationTest
{
protected:
    // A gtest ASSERT cannot be used in a constructor, so the result of the launch is kept in a
    // member that each test asserts before it touches the application.
    BankCreationLaunchTest()
    {
        started = LaunchApplication();
        temporaryParent = home.GetFolder().getChildFile("bank temp");
        // The setting must be in place before a launch, since the thread's temporary folder is
        // made below this path. The folder itself is not created here.
        application->context->GetSettings().setValue("TempBankCreationFolder", temporaryParent.getFullPathName());
    }

    void Configure(QuarvelApplication& newApplication) override { newApplication.context->settingsSaveDelayMs = 100; }

    BankEditorComponent& Editor() { return *application->GetMainClientWindowComponent()->GetBankEditor(); }

    // The editor's thread, made by setting the export path, with its pauses set to 0.
    BankEditorComponent::TransferBankThread& PrepareExport(const juce::File& target)
    {
        // This has to come first: the pointer dereferenced on the next line is that of the thread
        // this call makes.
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
        // The first call writes the file and later calls in the same test reuse it, so adding many
        // zones costs a single write.
        const juce::File audio = home.GetFolder().getChildFile("audio.wav");
        if(!audio.exists())
        {
            Testing::AudioFileSpec spec;
            spec.frames = 1000;
            EXPECT_TRUE(Testing::WriteAudioFile(audio, spec));
        }
        // Added straight to the model, so no multisample file has to be written and no sorting or
        // duplicate check takes part.
        auto* multiSample = Editor().GetListModel().multisamples.add(new MultiSample(&undoManager));
        multiSample->name = "Multi";
        for(int index = 0; index < zones; ++index)
        {
            KeyZone::Ptr zone = multiSample->CreateKeyZone();
            EXPECT_TRUE(zone->sample->ReadFromAudioFile(audio, true, false));
            multiSample->AddKeyZone(zone);
            // Written after the read, so that nothing the read stores for the zone can replace the
            // given end. The value may lie past the 1000 frames of the audio; the free-space test
            // relies on that.
            zone->sample->endOffsetSampleFrames = end;
        }
        return *multiSample;
    }

    // Counts direct subfolders only. A parent folder that does not exist also gives 0, so the
    // tests can ask whether or not a launch got as far as creating it.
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

    // The launch returns while the thread works. The expectations up to the message loop therefore
    // see the locked state, because the unlocking needs this thread's message loop.
    Editor().LaunchBankCreationThread(BankEditorComponent::TransferMode::Export);
    auto* overlay = Editor().GetProgressComponent();
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->getBounds(), Editor().GetTable().getBounds());
    EXPECT_TRUE(application->context->deviceBusy);
    EXPECT_EQ(thread.GetMode(), BankEditorComponent::TransferMode::Export);
    EXPECT_EQ(thread.GetTemporaryFolder().getParentDirectory(), temporaryParent);

    // The end of deviceBusy marks the end of the run, so the result, the target file and the
    // temporary folders are looked at only after it.
    ASSERT_TRUE(Testing::RunMessageLoopUntil([this] { return !application->context->deviceBusy; }));
    EXPECT_TRUE(thread.GetLastResult());
    // The overlay is hidden, not destroyed: the same pointer is used below for its label and its
    // button.
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_TRUE(target.existsAsFile());
    EXPECT_EQ(TemporaryFolderCount(), 0);
    EXPECT_TRUE(dialogs.shown.empty());
    // The outcome of this wait is not asserted; if the text never comes, the comparison that
    // follows fails and prints the text that was there instead.
    Testing::RunMessageLoopUntil([overlay] { return overlay->GetMessageLabel().getText() == "Cleaning up"; });
    EXPECT_EQ(overlay->GetMessageLabel().getText(), "Cleaning up");

    // The overlay's "Cancel" button sets the thread's cancel flag.
    thread.ClearCancel();
    // triggerClick posts the click as a message, so the flag can change only once the message loop
    // runs.
    overlay->GetCancelButton().triggerClick();
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&thread] { return thread.IsCancelled(); }));
}

TEST_F(BankCreationLaunchTest, NotEnoughSpaceNamesBothFiguresAndLeavesTheEditorUnlocked)
{
    ASSERT_TRUE(started);
    // Ends far past the audio: the estimate alone asks for terabytes.
    for(int index = 0; index < 4; ++index)
        AddMultiSample(128, INT_MAX - 1);
    // 4 multisamples of 128 zones make 512 zones of about 2^31 frames each, roughly 1.1 x 10^12
    // frames. Taken before the launch, the estimate can be compared digit for digit with the
    // figure in the dialog.
    const int64_t needed = BankEditorComponent::TransferBankThread::EstimateBankBytes(Editor().GetBankMultiSamples());
    PrepareExport(home.GetFolder().getChildFile("never.velkcompiledbank"));

    Editor().LaunchBankCreationThread(BankEditorComponent::TransferMode::Export);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Not Enough Space");
    const juce::String& message = dialogs.shown[0].message;
    // The end of the folder's name differs from run to run, so the text is matched only up to
    // "temp_".
    EXPECT_TRUE(
        message.startsWith("There is not free enough space in:\n'" + temporaryParent.getFullPathName() + "/temp_"))
        << message;
    // The number of free bytes depends on the machine, so only the required figure is compared
    // exactly.
    EXPECT_TRUE(message.contains("'\nRequires " + juce::String(needed) + ", but only ")) << message;
    EXPECT_TRUE(message.endsWith(" bytes are free.")) << message;
    EXPECT_FALSE(application->context->deviceBusy);
    // The thread object exists since PrepareExport; what matters is that it was not started.
    EXPECT_FALSE(Editor().GetTransferBankThread()->isThreadRunning());
    EXPECT_TRUE(Editor().GetProgressComponent() == nullptr || !Editor().GetProgressComponent()->isVisible());
    EXPECT_EQ(TemporaryFolderCount(), 0);
}

TEST_F(BankCreationLaunchTest, TemporaryFolderThatCannotBeMadeIsReportedWithItsPath)
{
    ASSERT_TRUE(started);
    AddMultiSample(1, 99);
    // A regular file stands where a parent folder is needed, so "blocker/sub" cannot be created
    // whatever rights the user has.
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

// A picture of the bank tab while an export runs, kept as screenshots/BankExport.png in the build folder.
TEST_F(BankCreationLaunchTest, DuringAnExportTheBanksDetailsAndTheStorageOverviewStayInView)
{
    ASSERT_TRUE(started);
    // isShowing() is true only if all parents are visible too, so the bank tab must be in front
    // before the details are examined.
    application->GetMainClientWindowComponent()->SetMode(QuarvelMainComponent::BankMode);
    AddMultiSample(2, 999);
    auto& metaData = Editor().GetMetaData();
    metaData.name = "Evening Set";
    metaData.author = "Ada";
    metaData.notes = "Strings and pads";
    PrepareExport(home.GetFolder().getChildFile("Evening Set.velkcompiledbank"));

    Editor().LaunchBankCreationThread(BankEditorComponent::TransferMode::Export);
    auto* overlay = Editor().GetProgressComponent();
    ASSERT_NE(overlay, nullptr);
    // Painted before the message loop runs again, so the overlay is still up.
    ASSERT_TRUE(overlay->isVisible());
    // Painted once and used twice: for the comparison of each detail and for the picture written
    // at the end.
    const auto screenshot = Testing::PaintComponent(Editor());

    EXPECT_EQ(overlay->getBounds(), Editor().GetTable().getBounds());
    for(juce::Component* detail : std::initializer_list<juce::Component*>{
            &metaData, &metaData.nameField, &metaData.authorField, &metaData.notesField, &Editor().GetOverview()})
    {
        SCOPED_TRACE(detail->getName().toStdString());
        EXPECT_TRUE(detail->isShowing());
        // Brought from the parent's coordinates to the editor's, because the details lie at
        // different depths. The position is also the offset of the crop below: for a detail at
        // (40, 300) the screenshot is drawn at (-40, -300), which puts its pixel (40, 300) at (0,
        // 0).
        const auto bounds = Editor().getLocalArea(detail->getParentComponent(), detail->getBounds());
        EXPECT_FALSE(bounds.intersects(overlay->getBounds()));
        // As it paints itself on the tab's background: nothing lies over it.
        const auto inScreenshot =
            Testing::PaintImage(bounds.getWidth(), bounds.getHeight(),
                                [&](juce::Graphics& g) { g.drawImageAt(screenshot, -bounds.getX(), -bounds.getY()); });
        const auto alone = Testing::PaintImage(bounds.getWidth(), bounds.getHeight(),
                                               [detail](juce::Graphics& g)
                                               {
                                                   // A detail need not fill its whole area, so the
                                                   // tab's colour goes beneath it as it does in the
                                                   // screenshot.
                                                   g.fillAll(CommonLookAndFeel::BackgroundColor);
                                                   // With true the component's own alpha is ignored, so
                                                   // a detail faded during the export would differ from
                                                   // its picture here.
                                                   detail->paintEntireComponent(g, true);
                                               });
        EXPECT_TRUE(NearlySameImages(inScreenshot, alone));
    }
    EXPECT_EQ(metaData.nameField.getText(), "Evening Set");
    EXPECT_EQ(metaData.authorField.getText(), "Ada");
    EXPECT_EQ(metaData.notesField.getText(), "Strings and pads");

    const juce::File build = Testing::BuildFolder();
    ASSERT_NE(build, juce::File());
    const juce::File output = build.getChildFile("screenshots/BankExport.png");
    ASSERT_TRUE(output.getParentDirectory().createDirectory());
    // A juce::FileOutputStream continues at the end of an existing file, so the picture of an
    // earlier run has to go first.
    output.deleteFile();
    juce::FileOutputStream stream(output);
    ASSERT_TRUE(stream.openedOk());
    juce::PNGImageFormat png;
    ASSERT_TRUE(png.writeImageToStream(screenshot, stream));
    // The stream buffers its output; without the flush an error in writing the last block would
    // not yet show in the status.
    stream.flush();
    EXPECT_TRUE(stream.getStatus().wasOk());

    // The test waits for the export to finish, so that the thread is not still at work when the
    // fixture takes the application down.
    ASSERT_TRUE(Testing::RunMessageLoopUntil([this] { return !application->context->deviceBusy; }));
}
} // namespace Orvane::Common
