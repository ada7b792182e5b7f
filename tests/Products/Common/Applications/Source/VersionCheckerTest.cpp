/*
 * Runs the update check against a local feed server and sorts what the user would see into an
 * offer, an up-to-date message, an error or nothing. The fixture's Check starts a checker thread,
 * keeps the message loop going until it ends, and reads the offer callback and the scripted
 * dialogs. Feeds are tried as a check the user asked for and as an automatic one, which stays
 * silent unless it has an offer. Further tests cover stopping a check that hangs, comparing
 * version numbers, and which addresses the browser launcher opens.
 */
#include "VersionChecker.h"

#include "BrowserLauncher.h"
#include "FeedServer.h"
#include "QuarvelApplicationContext.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace Orvane::Common
{
namespace
{
using Testing::kFeedTarget;

enum class Outcome
{
    Offer,
    UpToDate,
    Error,
    Nothing
};

// Lets a failed comparison print words, since an enum class has no readable form of its own.
// Without a default label, a compiler can warn when a new outcome is not handled here.
const char* NameOf(Outcome outcome)
{
    switch(outcome)
    {
    case Outcome::Offer:
        return "offer";
    case Outcome::UpToDate:
        return "up to date";
    case Outcome::Error:
        return "error";
    case Outcome::Nothing:
        break;
    }
    return "nothing";
}

class VersionCheckerTest : public ::testing::Test
{
protected:
    VersionCheckerTest()
    {
        context = std::make_unique<QuarvelApplicationContext>();
        context->settingsSaveDelayMs = 100;
        // Feeds are measured against this version: 1.2.3 is older and 1.2.10 newer.
        context->Initialize("Quarvel", "1.2.4");
    }

    // Runs one check to its end against baseAddress and says what the user was shown.
    Outcome Check(const juce::String& baseAddress, bool userRequested, const juce::String& ignoredVersion = {})
    {
        // Results are kept in the fixture, and one test calls this many times, so traces of the
        // previous check are cleared first.
        offeredVersion = {};
        offeredUrl = {};
        dialogs.shown.clear();
        bool offered = false;
        VersionChecker checker(
            context.get(), userRequested, ignoredVersion,
            [&](juce::String version, juce::String url)
            {
                offered = true;
                offeredVersion = version;
                offeredUrl = url;
            },
            baseAddress);
        checker.downloadLimits.connectTimeoutMs = 2000;
        // Bounds the case in which the server never answers, so that it costs a fraction of a
        // second.
        checker.downloadLimits.totalTimeoutMs = 300;
        checker.startThread();
        EXPECT_TRUE(Testing::RunMessageLoopUntil([&] { return !checker.isThreadRunning(); }));
        // The thread may end with its result still queued for the message thread; this delivers it
        // before anything is judged.
        Testing::RunPendingMessages();

        // A check may make an offer or show one dialog, not both.
        EXPECT_LE(dialogs.shown.size() + (offered ? 1 : 0), 1u);
        if(offered)
            return Outcome::Offer;
        if(dialogs.shown.empty())
            return Outcome::Nothing;
        const auto& shown = dialogs.shown.front();
        if(shown.title == "You are up to date!")
        {
            EXPECT_EQ(shown.icon, UserDialogs::Icon::Information);
            EXPECT_EQ(shown.message, "This is the latest version of Quarvel.");
            return Outcome::UpToDate;
        }
        // The remaining possibility is the error dialog, so a dialog with other wording fails here
        // even though Error is returned.
        EXPECT_EQ(shown.title, "Error");
        EXPECT_EQ(shown.icon, UserDialogs::Icon::Warning);
        EXPECT_EQ(shown.message, "Unable to communicate with server.");
        return Outcome::Error;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    // Built before the context and destroyed after it, so the context's settings stay within the
    // temporary home.
    Testing::TemporaryHome home;
    Testing::ScriptedDialogs dialogs;
    Testing::FeedServer server;
    std::unique_ptr<QuarvelApplicationContext> context;
    juce::String offeredVersion;
    juce::String offeredUrl;
};

using Testing::FeedItem;
using Testing::FeedServer;
using Testing::MakeFeed;

// One feed and its expected outcome for both kinds of check. offeredVersion is compared only when
// the menu check is expected to make an offer.
struct FeedCase
{
    const char* name;
    FeedServer::Reply reply;
    juce::String ignoredVersion; // the automatic check's; a menu check ignores nothing
    Outcome fromMenu;
    Outcome automatic;
    juce::String offeredVersion;
};
} // namespace

TEST_F(VersionCheckerTest, ReportsEachFeedAsTheMenuAndTheAutomaticCheckShouldShowIt)
{
    const std::string download = "https://downloads.example/Quarvel-1.3.0.dmg";
    // Wraps items in an ordinary successful reply. The four fields are the status, the body, the
    // redirect target and whether the server leaves the request unanswered.
    const auto feed = [](std::vector<FeedItem> items) { return FeedServer::Reply{200, MakeFeed(items), {}, false}; };
    // "1.2.10" beats 1.2.4 only when parts are compared as numbers, because as text "1" sorts
    // before "4". With two matching items the first decides: 1.2.3 is not newer, so 2.0.0 is
    // passed over. Product and platform must match in case, while element names need not. A feed
    // with no matching item is an error, but a matching item without a version counts as up to
    // date.
    const FeedCase cases[] = {
        {"same version", feed({{"Quarvel", "Mac", "1.2.4", download}}), {}, Outcome::UpToDate, Outcome::Nothing, {}},
        {"newer version", feed({{"Quarvel", "Mac", "1.3.0", download}}), {}, Outcome::Offer, Outcome::Offer, "1.3.0"},
        {"newer only as numbers",
         feed({{"Quarvel", "Mac", "1.2.10", download}}),
         {},
         Outcome::Offer,
         Outcome::Offer,
         "1.2.10"},
        {"older version", feed({{"Quarvel", "Mac", "1.2.3", download}}), {}, Outcome::UpToDate, Outcome::Nothing, {}},
        {"ignored version", feed({{"Quarvel", "Mac", "1.3.0", download}}), "1.3.0", Outcome::Offer, Outcome::Nothing,
         "1.3.0"},
        {"only another platform",
         feed({{"Quarvel", "Windows", "9.0.0", download}}),
         {},
         Outcome::Error,
         Outcome::Nothing,
         {}},
        {"platform in other case",
         feed({{"Quarvel", "mac", "9.0.0", download}}),
         {},
         Outcome::Error,
         Outcome::Nothing,
         {}},
        {"name in other case", feed({{"quarvel", "Mac", "9.0.0", download}}), {}, Outcome::Error, Outcome::Nothing, {}},
        {"only the first matching item counts",
         feed({{"Quarvel", "Mac", "1.2.3", download}, {"Quarvel", "Mac", "2.0.0", download}}),
         {},
         Outcome::UpToDate,
         Outcome::Nothing,
         {}},
        {"other products and platforms are skipped",
         feed({{"Other", "Mac", "9.0.0", download},
               {"Quarvel", "Windows", "9.0.0", download},
               {"Quarvel", "Mac", "1.3.0", download}}),
         {},
         Outcome::Offer,
         Outcome::Offer,
         "1.3.0"},
        {"element names in capitals",
         {200,
          "<RSS><CHANNEL><ITEM><TITLE>Quarvel</TITLE><CATEGORY>Mac</CATEGORY>"
          "<ENCLOSURE sparkle:version=\"1.3.0\" url=\"" +
              download + "\"/></ITEM></CHANNEL></RSS>",
          {},
          false},
         {},
         Outcome::Offer,
         Outcome::Offer,
         "1.3.0"},
        {"item without a version",
         feed({{"Quarvel", "Mac", "", download}}),
         {},
         Outcome::UpToDate,
         Outcome::Nothing,
         {}},
        {"not XML", {200, "Service temporarily unavailable", {}, false}, {}, Outcome::Error, Outcome::Nothing, {}},
        {"404 with a feed as its body",
         {404, MakeFeed({{"Quarvel", "Mac", "1.3.0", download}}), {}, false},
         {},
         Outcome::Error,
         Outcome::Nothing,
         {}},
        {"server never answers", {200, {}, {}, true}, {}, Outcome::Error, Outcome::Nothing, {}},
        {"redirect to the feed", {302, {}, "/moved", false}, {}, Outcome::Offer, Outcome::Offer, "1.3.0"},
        {"redirect to a local file",
         {302, {}, "file:///etc/hostname", false},
         {},
         Outcome::Error,
         Outcome::Nothing,
         {}},
        {"endless redirects", {302, {}, kFeedTarget, false}, {}, Outcome::Error, Outcome::Nothing, {}},
    };
    // Target of the redirect case; it stays in place while the reply at the feed's own address
    // changes from case to case.
    server.SetReply("/moved", FeedServer::Reply{200, MakeFeed({{"Quarvel", "Mac", "1.3.0", download}}), {}, false});
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        server.SetReply(kFeedTarget, c.reply);
        // Passes no ignored version, which is why the "ignored version" case still gets an offer
        // here and silence from the automatic check below.
        EXPECT_STREQ(NameOf(Check(server.GetBaseAddress(), true)), NameOf(c.fromMenu));
        if(c.fromMenu == Outcome::Offer)
        {
            EXPECT_EQ(offeredVersion, c.offeredVersion);
            EXPECT_EQ(offeredUrl, juce::String(download));
        }
        EXPECT_STREQ(NameOf(Check(server.GetBaseAddress(), false, c.ignoredVersion)), NameOf(c.automatic));
    }
    // Request lines pile up over the whole run, so the front one belongs to the first case.
    EXPECT_EQ(server.GetRequestLines().front(), "GET " + kFeedTarget + " HTTP/1.1");
}

TEST_F(VersionCheckerTest, AnUnreachableServerIsAnErrorOnlyForTheMenuCheck)
{
    // Three ways to get no reply at all: a port with no listener, a scheme other than HTTP, and
    // text that is no address.
    const juce::String addresses[] = {"http://127.0.0.1:" + juce::String(FeedServer::UnusedPort()),
                                      "ftp://127.0.0.1:" + juce::String(FeedServer::UnusedPort()), "not an address"};
    for(const auto& address : addresses)
    {
        SCOPED_TRACE(address);
        EXPECT_EQ(Check(address, true), Outcome::Error);
        EXPECT_EQ(Check(address, false), Outcome::Nothing);
    }
}

TEST_F(VersionCheckerTest, StoppingAHangingCheckEndsTheThreadWithoutKillingIt)
{
    server.SetReply(kFeedTarget, {200, {}, {}, true});
    // Marked as requested by the user, the kind that reports errors, so the empty dialog list at
    // the end shows that a stopped check is not treated as a failed one.
    VersionChecker checker(context.get(), true, {}, {}, server.GetBaseAddress());
    // Long enough that only the stop request can end the download.
    checker.downloadLimits.connectTimeoutMs = 60000;
    checker.downloadLimits.totalTimeoutMs = 60000;
    checker.startThread();
    // Waits until the request has arrived, so that the stop hits a download under way and not a
    // thread still starting.
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return server.GetRequestCount() == 1; }));

    // stopThread answers false only when it had to kill the thread.
    EXPECT_TRUE(checker.stopThread(3000));
    // Gives a dialog queued by the thread the chance to appear before the list is checked.
    Testing::RunPendingMessages();
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST(VersionComparison, ComparesDottedVersionsPartByPartAsNumbers)
{
    struct Case
    {
        const char* candidate;
        const char* current;
        bool newer;
    };
    const Case cases[] = {
        {"1.2.10", "1.2.4", true}, {"1.2.4", "1.2.10", false},
        {"1.10.0", "1.9.0", true}, {"2.0.0", "1.99.99", true},
        {"1.2.4", "1.2.4", false}, {"1.2.4.1", "1.2.4", true},
        {"1.2", "1.2.0", false},   {"1.3", "1.2.9", true},
        {"01.2.5", "1.2.4", true}, {"1.2.3", "1.2.4", false},
        {"", "1.2.4", false},      {"1.3.0-beta", "1.2.4", false},
        {"1..3", "1.2.4", false},  {"99999999999999999999.0", "1.2.4", true},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.candidate) + " against " + c.current);
        EXPECT_EQ(VersionChecker::IsNewerVersion(c.candidate, c.current), c.newer);
    }
}

TEST(BrowserLauncherAddresses, OpensOnlyWebAddresses)
{
    juce::StringArray opened;
    // Takes the place of the real browser and records what would have been opened.
    BrowserLauncher::SetHandler(
        [&](const juce::String& url)
        {
            opened.add(url);
            return true;
        });
    // Accepted are http and https in either case, with something after the slashes and no space or
    // line break.
    const std::pair<const char*, bool> cases[] = {
        {"https://downloads.example/Quarvel.dmg", true},
        {"HTTP://downloads.example/", true},
        {"", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://downloads.example/Quarvel.dmg", false},
        {"https://", false},
        {"https://downloads.example/a b", false},
        {"https://downloads.example/\n--help", false},
        {"/usr/bin/xterm", false},
    };
    for(const auto& [url, accepted] : cases)
    {
        SCOPED_TRACE(url);
        opened.clear();
        EXPECT_EQ(BrowserLauncher::Open(url), accepted);
        // Checked besides the return value, because a refused address must not reach the handler
        // either.
        EXPECT_EQ(opened.size(), accepted ? 1 : 0);
    }
    // The handler outlives the test unless removed, and it refers to the local list.
    BrowserLauncher::SetHandler({});
}
} // namespace Orvane::Common
