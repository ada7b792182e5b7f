/*
 * Checks the application context without the rest of the application: its device table, its
 * settings file and the look it installs. The fixture gives each test a temporary home folder,
 * creates a context with a chosen save delay and reads the settings file back from disk
 * independently of the context. With a short delay a test can watch the timed write, and with a
 * delay of ten minutes a write can come only from SaveSettings or from the destruction of the
 * context.
 */
#include "QuarvelApplicationContext.h"

#include "Object/Clipboard.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace Orvane::Common
{
namespace
{
class QuarvelApplicationContextTest : public ::testing::Test
{
protected:
    std::unique_ptr<QuarvelApplicationContext> MakeInitializedContext(int saveDelayMs)
    {
        auto context = std::make_unique<QuarvelApplicationContext>();
        // The delay is set before Initialize so that it is already in place when the settings are
        // set up.
        context->settingsSaveDelayMs = saveDelayMs;
        context->Initialize("Quarvel", "1.2.4");
        return context;
    }

    // The values of the settings file on disk, key by key; empty when the file is missing or not a settings file.
    juce::StringPairArray ReadSettingsFile() const
    {
        juce::StringPairArray values;
        auto document = juce::parseXML(home.GetSettingsFile());
        if(document == nullptr || !document->hasTagName("PROPERTIES"))
            return values;
        for(auto* value : document->getChildWithTagNameIterator("VALUE"))
        {
            // A plain setting keeps its text in the "val" attribute, while an XML setting such as
            // "audioSetup" is a child element. The child is turned into one line without a header
            // so that it compares with a string literal.
            auto* child = value->getFirstChildElement();
            values.set(value->getStringAttribute("name"),
                       child != nullptr ? child->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                        : value->getStringAttribute("val"));
        }
        return values;
    }

    // Declared before the home folder, so JUCE is initialised first and shut down last. Contexts
    // held by a test body are gone before either of them.
    juce::ScopedJuceInitialiser_GUI gui;
    Testing::TemporaryHome home;
};
} // namespace

TEST_F(QuarvelApplicationContextTest, HoldsTheEightAcceptableDevicesInTableOrder)
{
    QuarvelApplicationContext context;
    ASSERT_EQ(context.acceptableConnections.size(), 8);
    EXPECT_EQ(context.acceptableConnections[0].name, "Velk Corvelle");
    EXPECT_EQ(context.acceptableConnections[0].productCode, "p52467");
    EXPECT_EQ(context.acceptableConnections[0].minimumVersion, "2.0.0");
    EXPECT_EQ(context.acceptableConnections[1].name, "Velk Ostrel");
    EXPECT_EQ(context.acceptableConnections[1].productCode, "p53482");
    EXPECT_EQ(context.acceptableConnections[1].minimumVersion, "1.1.0");
    // Rows 2 to 4 share one product code and minimum version, and rows 5 to 7 share the other
    // pair.
    for(int row = 2; row < 8; ++row)
    {
        SCOPED_TRACE(row + 1);
        const auto& connection = context.acceptableConnections[row];
        EXPECT_EQ(connection.productCode, row < 5 ? "p53482" : "p52467");
        EXPECT_EQ(connection.minimumVersion, row < 5 ? "3.0.10" : "3.0.9");
        // Every row must be reachable by a first-match prefix search.
        for(int earlier = 0; earlier < row; ++earlier)
            EXPECT_FALSE(connection.name.startsWith(context.acceptableConnections[earlier].name));
    }
    EXPECT_EQ(context.GetAllFileExtensions(), juce::StringArray({"velkbank", "velkmultisample"}));
    EXPECT_EQ(context.GetProductName(), "Quarvel");
    EXPECT_FALSE(context.deviceBusy);
    EXPECT_FALSE(context.deviceConnected);
    EXPECT_EQ(context.audioProcessor, nullptr);
    EXPECT_NE(context.client, nullptr);
}

TEST_F(QuarvelApplicationContextTest, SettingsFileIsQuarvelPreferencesInTheVelkFolderOfTheUsersConfigFolder)
{
    auto context = MakeInitializedContext(3000);
    EXPECT_EQ(context->GetSettingsFolderName(), "VELK/Quarvel");
    EXPECT_EQ(context->GetSettings().getFile(), home.GetSettingsFile());
    EXPECT_EQ(context->applicationName, "Quarvel");
    EXPECT_EQ(context->applicationVersion, "1.2.4");
    ASSERT_NE(context->undoManager, nullptr);
    ASSERT_NE(context->commandManager, nullptr);
    ASSERT_NE(context->clipboard, nullptr);
    EXPECT_EQ(context->clipboard->GetClient(), context->client.get());
}

TEST_F(QuarvelApplicationContextTest, ReadingDefaultsWritesNothing)
{
    // The delay is short and the context is destroyed as well, so a setting marked as changed by a
    // mere read would reach the disk in one of the two ways.
    auto context = MakeInitializedContext(10);
    auto& settings = context->GetSettings();
    EXPECT_EQ(settings.getIntValue("MainWindowScale", 100), 100);
    EXPECT_EQ(settings.getIntValue("MainWindowMode", 0), 0);
    EXPECT_TRUE(settings.getBoolValue("EnableTooltips", true));
    EXPECT_TRUE(settings.getBoolValue("EnableAutomaticVersionCheck", true));
    EXPECT_FALSE(settings.needsToBeSaved());
    context.reset();
    EXPECT_FALSE(home.GetSettingsFile().exists());
}

TEST_F(QuarvelApplicationContextTest, AChangeIsWrittenTheSaveDelayLater)
{
    constexpr int delayMs = 150;
    auto context = MakeInitializedContext(delayMs);
    // Taken before the change, so the time measured up to the appearance of the file cannot come
    // out shorter than the real delay.
    const auto changed = juce::Time::getMillisecondCounterHiRes();
    context->GetSettings().setValue("MainWindowMode", 1);
    Testing::RunPendingMessages();
    EXPECT_FALSE(home.GetSettingsFile().exists());

    ASSERT_TRUE(Testing::RunMessageLoopUntil([this] { return home.GetSettingsFile().exists(); }));
    EXPECT_GE(juce::Time::getMillisecondCounterHiRes() - changed, delayMs);
    const auto values = ReadSettingsFile();
    EXPECT_EQ(values.size(), 1);
    EXPECT_EQ(values["MainWindowMode"], "1");
}

TEST_F(QuarvelApplicationContextTest, UnsavedChangesAreWrittenWhenTheContextGoes)
{
    // Ten minutes: the timer cannot fire during the test, so the file found afterwards was written
    // by the destruction of the context.
    auto context = MakeInitializedContext(600000);
    context->GetSettings().setValue("MainWindowScale", 70);
    auto state = juce::parseXML("<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"Out\"/>");
    context->GetSettings().setValue("audioSetup", state.get());
    context.reset();

    const auto values = ReadSettingsFile();
    EXPECT_EQ(values["MainWindowScale"], "70");
    EXPECT_EQ(values["audioSetup"], "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"Out\"/>");

    // The next start reads them back.
    context = MakeInitializedContext(600000);
    EXPECT_EQ(context->GetSettings().getIntValue("MainWindowScale", 100), 70);
    EXPECT_EQ(context->GetSettings().getValue("audioSetup"),
              "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"Out\"/>");
}

TEST_F(QuarvelApplicationContextTest, ADamagedOrForeignFileGivesDefaultsAndIsRewrittenCleanly)
{
    struct Case
    {
        const char* name;
        std::string content;
    };
    // The binary case gives its length, 13 bytes, because it begins with a NUL byte that would
    // otherwise end the string at once.
    const Case cases[] = {
        {"truncated", "<?xml version=\"1.0\"?>\n<PROPERTIES>\n  <VALUE name=\"MainWindowScale\" val=\"70\"/"},
        {"another root element", "<OTHER><VALUE name=\"MainWindowScale\" val=\"70\"/></OTHER>"},
        {"foreign text", "MainWindowScale=70\n"},
        {"binary", std::string("\x00\xff\x13\x37garbage\x00\x01", 13)},
        {"empty", ""},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(home.GetSettingsFile().getParentDirectory().createDirectory());
        ASSERT_TRUE(home.GetSettingsFile().replaceWithData(c.content.data(), c.content.size()));

        auto context = MakeInitializedContext(600000);
        EXPECT_EQ(context->GetSettings().getIntValue("MainWindowScale", 100), 100);
        context->GetSettings().setValue("MainWindowMode", 1);
        EXPECT_TRUE(context->SaveSettings());

        const auto values = ReadSettingsFile();
        // One value means that nothing of the damaged content was carried over, not even the scale
        // of 70 that three of the cases contain as text.
        EXPECT_EQ(values.size(), 1);
        EXPECT_EQ(values["MainWindowMode"], "1");
    }
}

TEST_F(QuarvelApplicationContextTest, TheLookStaysTheDefaultUntilTheLastContextGoes)
{
    // A reference to the look in force before the first context, compared by address at the end to
    // see that it came back.
    auto& frameworkLook = juce::LookAndFeel::getDefaultLookAndFeel();
    auto first = std::make_unique<QuarvelApplicationContext>();
    EXPECT_NE(&juce::LookAndFeel::getDefaultLookAndFeel(), &frameworkLook);
    EXPECT_EQ(ApplicationContext::GetInstanceCount(), 1);

    auto second = std::make_unique<QuarvelApplicationContext>();
    auto* secondLook = &juce::LookAndFeel::getDefaultLookAndFeel();
    EXPECT_EQ(ApplicationContext::GetInstanceCount(), 2);
    second.reset();
    // The first context is still alive: the application's look stays in use.
    EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), secondLook);
    first.reset();
    EXPECT_EQ(ApplicationContext::GetInstanceCount(), 0);
    EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), &frameworkLook);
}
} // namespace Orvane::Common
