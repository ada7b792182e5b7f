// The update check as the running application shows it: the offer over the main window, its answers and the
// settings they leave, and checks that overlap or hang at shutdown.
#include "BrowserLauncher.h"
#include "CommandId.h"
#include "RunningApplication.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace Orvane::Common
{
namespace
{
const std::string feedTarget = "/softwareupdate/api/v1_0_0_0/products/index.ashx?c=WDQ";
const juce::String download = "https://downloads.example/Quarvel-1.3.0.dmg";

class UpdateCheckTest : public ::testing::Test
{
protected:
    UpdateCheckTest()
    {
        BrowserLauncher::SetHandler(
            [this](const juce::String& url)
            {
                opened.add(url);
                return true;
            });
    }
    ~UpdateCheckTest() override { BrowserLauncher::SetHandler({}); }

    void ServeVersion(const std::string& version, const std::string& url)
    {
        server.SetReply(feedTarget, {200, Testing::MakeFeed({{"Quarvel", "Mac", version, url}}), {}, false});
    }

    void CheckFromMenu(Testing::RunningApplication& application)
    {
        application->context->commandManager->invokeDirectly(CommandId::CheckForUpdates, false);
    }

    static bool IsShown(Testing::RunningApplication& application)
    {
        auto* main = application->GetMainClientWindowComponent();
        return main != nullptr && main->newVersionDialog->getParentComponent() == main &&
               main->newVersionDialog->isCurrentlyModal();
    }

    static bool IsGone(Testing::RunningApplication& application)
    {
        auto* main = application->GetMainClientWindowComponent();
        return main->newVersionDialog->getParentComponent() == nullptr && !main->newVersionDialog->isCurrentlyModal();
    }

    juce::ScopedJuceInitialiser_GUI gui;
    Testing::TemporaryHome home;
    Testing::ScriptedDialogs dialogs;
    Testing::FeedServer server;
    juce::StringArray opened;
};
} // namespace

TEST_F(UpdateCheckTest, TheOfferCoversTheMainWindowAndItsAnswersKeepOrClearTheDeclinedVersion)
{
    // At start-up nothing newer is served: the automatic check stays silent.
    ServeVersion("1.2.4", download.toStdString());
    Testing::RunningApplication application(server.GetBaseAddress());
    ASSERT_TRUE(application.started);
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return server.GetRequestCount() == 1; }));
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return !application->versionChecker->isThreadRunning(); }));
    Testing::RunPendingMessages();
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_FALSE(IsShown(application));

    ServeVersion("1.3.0", download.toStdString());
    CheckFromMenu(application);
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return IsShown(application); }));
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
    EXPECT_EQ(dialog.updateButton->getBounds(), juce::Rectangle<int>(box.getX() + 70, box.getY() + 133, 85, 20));
    EXPECT_EQ(dialog.notNowButton->getBounds(), juce::Rectangle<int>(box.getX() + 175, box.getY() + 133, 85, 20));

    // "Not Now" with the toggle on stores the declined version.
    dialog.dontAskAgainToggle->setToggleState(true, juce::dontSendNotification);
    dialog.notNowButton->triggerClick();
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return IsGone(application); }));
    ASSERT_TRUE(Testing::RunMessageLoopUntil(
        [&] { return application->context->GetSettings().getValue("DontAskAgainForUpdateToVersion") == "1.3.0"; }));
    EXPECT_TRUE(opened.isEmpty());

    // A menu check offers it all the same; "Update" opens the address and clears the setting, toggle or not.
    CheckFromMenu(application);
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return IsShown(application); }));
    EXPECT_TRUE(dialog.dontAskAgainToggle->getToggleState());
    dialog.updateButton->triggerClick();
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return IsGone(application) && !opened.isEmpty(); }));
    EXPECT_EQ(opened, juce::StringArray(download));
    EXPECT_EQ(application->context->GetSettings().getValue("DontAskAgainForUpdateToVersion", "unset"), "");
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(UpdateCheckTest, UpdateOpensNothingButAWebAddress)
{
    ServeVersion("1.3.0", "file:///etc/passwd");
    Testing::RunningApplication application(server.GetBaseAddress());
    ASSERT_TRUE(application.started);
    // The automatic check offers a newer version as well.
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return IsShown(application); }));
    application->GetMainClientWindowComponent()->newVersionDialog->updateButton->triggerClick();
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return IsGone(application); }));
    Testing::RunPendingMessages();
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(UpdateCheckTest, ASecondRequestWhileACheckRunsIsDroppedAndShutdownStopsTheHangingCheck)
{
    // An address nothing answers on at start-up, so that only the menu asks the hanging server.
    auto settingsFile = home.GetSettingsFile();
    ASSERT_TRUE(settingsFile.getParentDirectory().createDirectory());
    ASSERT_TRUE(settingsFile.replaceWithText(
        "<PROPERTIES><VALUE name=\"EnableAutomaticVersionCheck\" val=\"0\"/></PROPERTIES>"));
    server.SetReply(feedTarget, {200, {}, {}, true});
    Testing::RunningApplication application(server.GetBaseAddress());
    ASSERT_TRUE(application.started);
    application->updateDownloadLimits.totalTimeoutMs = 60000;

    CheckFromMenu(application);
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return server.GetRequestCount() == 1; }));
    auto* running = application->versionChecker.get();
    CheckFromMenu(application);
    Testing::RunPendingMessages();
    EXPECT_EQ(application->versionChecker.get(), running);
    EXPECT_EQ(server.GetRequestCount(), 1);

    application->shutdownApp();
    application.started = false;
    EXPECT_FALSE(running->isThreadRunning());
    Testing::RunPendingMessages();
    EXPECT_TRUE(dialogs.shown.empty());
}
TEST_F(UpdateCheckTest, TheOfferClosesAnOpenPreferencesWindow)
{
    auto settingsFile = home.GetSettingsFile();
    ASSERT_TRUE(settingsFile.getParentDirectory().createDirectory());
    ASSERT_TRUE(settingsFile.replaceWithText(
        "<PROPERTIES><VALUE name=\"EnableAutomaticVersionCheck\" val=\"0\"/></PROPERTIES>"));
    ServeVersion("1.3.0", download.toStdString());
    Testing::RunningApplication application(server.GetBaseAddress());
    ASSERT_TRUE(application.started);
    application->context->commandManager->invokeDirectly(CommandId::ShowPreferences, false);
    auto& preferences = *application->preferencesComponent;
    ASSERT_TRUE(Testing::RunMessageLoopUntil(
        [&] { return preferences.dialogWindow != nullptr && preferences.dialogWindow->isCurrentlyModal(); }));
    preferences.GetSettingsComponent()->authorField->setText("Not Kept");

    CheckFromMenu(application);
    ASSERT_TRUE(
        Testing::RunMessageLoopUntil([&] { return IsShown(application) && preferences.dialogWindow == nullptr; }));
    Testing::RunPendingMessages();
    // Closed as by "Cancel": nothing written.
    EXPECT_FALSE(application->context->GetSettings().containsKey("DefaultAuthorName"));
}
} // namespace Orvane::Common
