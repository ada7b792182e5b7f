// The update check as the running application shows it: the offer over the main window, its answers and the
// settings they leave, and checks that overlap or hang at shutdown.
#include "ApplicationFixture.h"
#include "BrowserLauncher.h"
#include "CommandId.h"
#include "FeedServer.h"
#include "QuarvelPreferencesComponent.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace Orvane::Common
{
namespace
{
using Testing::kFeedTarget;
const juce::String download = "https://downloads.example/Quarvel-1.3.0.dmg";

class UpdateCheckTest : public Testing::ApplicationTest
{
protected:
    UpdateCheckTest()
    {
        // Addresses to be opened are recorded in place of a browser start; returning true reports
        // them as opened.
        BrowserLauncher::SetHandler(
            [this](const juce::String& url)
            {
                opened.add(url);
                return true;
            });
    }
    // The handler captures this, so it is taken out before the members it writes to are destroyed.
    ~UpdateCheckTest() override { BrowserLauncher::SetHandler({}); }

    // Update checks ask the test's feed server.
    void Configure(QuarvelApplication& newApplication) override
    {
        newApplication.context->settingsSaveDelayMs = 100;
        newApplication.updateFeedBaseAddress = server.GetBaseAddress();
        // Two seconds bound a download; the test with the hanging server raises this after the
        // launch.
        newApplication.updateDownloadLimits.totalTimeoutMs = 2000;
    }

    // Replaces the feed's reply for the requests that follow, so a test can serve 1.2.4 at
    // start-up and 1.3.0 to a later menu check.
    void ServeVersion(const std::string& version, const std::string& url)
    {
        server.SetReply(kFeedTarget, {200, Testing::MakeFeed({{"Quarvel", "Mac", version, url}}), {}, false});
    }

    // The false makes the call synchronous: the command has been carried out when this returns,
    // and the caller may look at versionChecker at once.
    void CheckFromMenu() { application->context->commandManager->invokeDirectly(CommandId::CheckForUpdates, false); }

    // Can be polled while the application is still starting: without a main window the answer is
    // false.
    bool IsShown()
    {
        auto* main = application->GetMainClientWindowComponent();
        return main != nullptr && main->newVersionDialog->getParentComponent() == main &&
               main->newVersionDialog->isCurrentlyModal();
    }

    // Not the plain opposite of IsShown: a dialog already detached but still modal is neither
    // shown nor gone. The main window must exist.
    bool IsGone()
    {
        auto* main = application->GetMainClientWindowComponent();
        return main->newVersionDialog->getParentComponent() == nullptr && !main->newVersionDialog->isCurrentlyModal();
    }

    // Records the dialogs asked for through UserDialogs; the offer is a component of the main
    // window, so the list stays empty even while it shows.
    Testing::ScriptedDialogs dialogs;
    Testing::FeedServer server;
    juce::StringArray opened;
};
} // namespace

TEST_F(UpdateCheckTest, TheOfferCoversTheMainWindowAndItsAnswersKeepOrClearTheDeclinedVersion)
{
    // At start-up nothing newer is served: the automatic check stays silent.
    ServeVersion("1.2.4", download.toStdString());
    ASSERT_TRUE(LaunchApplication());
    // Silence means something only after the whole check: first the request arrives, then the
    // checker's thread ends, then the messages it left behind are run.
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return server.GetRequestCount() == 1; }));
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return !application->versionChecker->isThreadRunning(); }));
    Testing::RunPendingMessages();
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_FALSE(IsShown());

    ServeVersion("1.3.0", download.toStdString());
    CheckFromMenu();
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return IsShown(); }));
    auto& dialog = *application->GetMainClientWindowComponent()->newVersionDialog;
    auto* main = application->GetMainClientWindowComponent();
    EXPECT_EQ(dialog.getBounds(), main->getLocalBounds());
    EXPECT_EQ(dialog.getName(), "OverlayDialog");
    EXPECT_EQ(dialog.titleLabel->getText(), "Update Available");
    EXPECT_EQ(dialog.messageLabel->getText(),
              "Version 1.3.0 of Quarvel is now available.\nPress Update to begin download.");
    EXPECT_EQ(dialog.dontAskAgainToggle->getButtonText(), "Don't ask me again");
    // The 330 x 175 box in the middle: buttons 133 below its top, 70 and 175 from its left edge.
    const auto box = dialog.boxBounds;
    EXPECT_EQ(box.getCentre(), main->getLocalBounds().getCentre());
    // The pair is centred: 70 + 85 ends at 155, the second button starts 20 further on at 175 and
    // ends at 260, which leaves 70 of the 330 on the right.
    EXPECT_EQ(dialog.updateButton->getBounds(), juce::Rectangle<int>(box.getX() + 70, box.getY() + 133, 85, 20));
    EXPECT_EQ(dialog.notNowButton->getBounds(), juce::Rectangle<int>(box.getX() + 175, box.getY() + 133, 85, 20));

    // "Not Now" with the toggle on stores the declined version.
    dialog.dontAskAgainToggle->setToggleState(true, juce::dontSendNotification);
    // triggerClick only posts the click, so its effects have to be waited for in the message loop.
    dialog.notNowButton->triggerClick();
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return IsGone(); }));
    ASSERT_TRUE(Testing::RunMessageLoopUntil(
        [&] { return application->context->GetSettings().getValue("DontAskAgainForUpdateToVersion") == "1.3.0"; }));
    EXPECT_TRUE(opened.isEmpty());

    // A menu check offers it all the same; "Update" opens the address and clears the setting, toggle or not.
    CheckFromMenu();
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return IsShown(); }));
    // The toggle is still on from the first answer, so the cleared setting below comes from
    // "Update" and not from the toggle.
    EXPECT_TRUE(dialog.dontAskAgainToggle->getToggleState());
    dialog.updateButton->triggerClick();
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return IsGone() && !opened.isEmpty(); }));
    EXPECT_EQ(opened, juce::StringArray(download));
    // The fallback "unset" would come back for a missing key; an empty string shows that the key
    // is there with an empty value.
    EXPECT_EQ(application->context->GetSettings().getValue("DontAskAgainForUpdateToVersion", "unset"), "");
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(UpdateCheckTest, UpdateOpensNothingButAWebAddress)
{
    // The version is newer, so the offer appears as usual; only the address differs from a web
    // download.
    ServeVersion("1.3.0", "file:///etc/passwd");
    ASSERT_TRUE(LaunchApplication());
    // The automatic check offers a newer version as well.
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return IsShown(); }));
    application->GetMainClientWindowComponent()->newVersionDialog->updateButton->triggerClick();
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return IsGone(); }));
    // Gives an opening still waiting in the message queue the chance to reach the handler before
    // the list is checked.
    Testing::RunPendingMessages();
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(UpdateCheckTest, ASecondRequestWhileACheckRunsIsDroppedAndShutdownStopsTheHangingCheck)
{
    // An address nothing answers on at start-up, so that only the menu asks the hanging server.
    ASSERT_NO_FATAL_FAILURE(WriteSettings({{"EnableAutomaticVersionCheck", "0"}}));
    server.SetReply(kFeedTarget, {200, {}, {}, true});
    ASSERT_TRUE(LaunchApplication());
    // Raised from 2 s to 60 s so that the check is still hanging when shutdown comes, rather than
    // ended by its own time limit.
    application->updateDownloadLimits.totalTimeoutMs = 60000;

    CheckFromMenu();
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return server.GetRequestCount() == 1; }));
    // Kept to compare identity: a second check would put another object in versionChecker or send
    // a second request, and both are ruled out below.
    auto* running = application->versionChecker.get();
    CheckFromMenu();
    Testing::RunPendingMessages();
    EXPECT_EQ(application->versionChecker.get(), running);
    EXPECT_EQ(server.GetRequestCount(), 1);

    ShutDownApplication();
    EXPECT_FALSE(running->isThreadRunning());
    // Runs whatever the stopped check may have posted, so that an error message from it would show
    // up in the list.
    Testing::RunPendingMessages();
    EXPECT_TRUE(dialogs.shown.empty());
}
TEST_F(UpdateCheckTest, TheOfferClosesAnOpenPreferencesWindow)
{
    // With the automatic check on, the 1.3.0 served below could be offered before the preferences
    // window is open.
    ASSERT_NO_FATAL_FAILURE(WriteSettings({{"EnableAutomaticVersionCheck", "0"}}));
    ServeVersion("1.3.0", download.toStdString());
    ASSERT_TRUE(LaunchApplication());
    application->context->commandManager->invokeDirectly(CommandId::ShowPreferences, false);
    auto& preferences = *application->preferencesComponent;
    ASSERT_TRUE(Testing::RunMessageLoopUntil(
        [&] { return preferences.dialogWindow != nullptr && preferences.dialogWindow->isCurrentlyModal(); }));
    // An edit that has not been confirmed: had the window closed as if accepted, this name would
    // end up in the settings.
    preferences.GetSettingsComponent()->authorField->setText("Not Kept");

    CheckFromMenu();
    // Both conditions are needed, as the offer has to take the place of the preferences window and
    // not lie over it.
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return IsShown() && preferences.dialogWindow == nullptr; }));
    Testing::RunPendingMessages();
    // Closed as by "Cancel": nothing written.
    EXPECT_FALSE(application->context->GetSettings().containsKey("DefaultAuthorName"));
}
} // namespace Orvane::Common
