// The main window, its zoom, the main component's header and modes, and the multisample editor's layout and
// fields, run in the real application object under Xvfb.
#include "BankEditorComponent.h"
#include "CategoryComboBox.h"
#include "KeyZoneComponent.h"
#include "QuarvelApplication.h"
#include "QuarvelKeyboardComponent.h"
#include "QuarvelVuMeter.h"
#include "SampleEditorComponent.h"
#include "ScaledComponent.h"
#include "UndoableTextEditor.h"

#include "ApplicationFixture.h"
#include "TestSupport.h"
#include "WaveformFixtures.h"

#include <gtest/gtest.h>

namespace Orvane::Common
{
namespace
{
using Rect = juce::Rectangle<int>;

// Each test calls Start itself instead of launching in SetUp, because a test that depends on
// stored settings has to write them to disk before the launch reads them.
class QuarvelMainWindowTest : public Testing::ApplicationTest
{
protected:
    // The context already exists when this hook runs, so the delay can be set on it. A short delay
    // lets settings reach the file soon after a change.
    void Configure(QuarvelApplication& newApplication) override { newApplication.context->settingsSaveDelayMs = 100; }

    // Starts the application; with runLoop the first turn of the event loop adds the menu bar.
    void Start(bool runLoop = true)
    {
        // A fatal assertion returns only from this helper, not from the test that called it, and
        // it compiles only because Start returns void.
        ASSERT_TRUE(LaunchApplication());
        if(runLoop)
            Testing::RunPendingMessages();
    }

    // These accessors go through the running application, so they need Start first. A test that
    // stops and restarts the application has to ask for them again instead of keeping the
    // reference.
    QuarvelMainComponent& Main() { return *application->GetMainClientWindowComponent(); }
    MultiSampleEditorComponent& Editor() { return *Main().GetMultiSampleEditor(); }
    juce::PropertiesFile& Settings() { return application->context->GetSettings(); }

    Testing::ScriptedDialogs dialogs;
};

float ScaleOf(const juce::Component& component)
{
    // The horizontal factor stands for the whole scale, which holds as long as the transform
    // scales both directions alike and does not rotate.
    return component.getTransform().mat00;
}
} // namespace

TEST_F(QuarvelMainWindowTest, ZoomSizesTheContentInSinglePrecisionAndStoresThePercent)
{
    Start();
    auto& window = *application->mainWindow;
    auto* wrapper = dynamic_cast<Orvane::ScaledComponent*>(window.viewport->getViewedComponent());
    // This is a copy of the usable screen area, which caps the window sizes expected below.
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    ASSERT_NE(wrapper, nullptr);
    // No stored zoom: 100 percent, the main component drawn unscaled.
    EXPECT_EQ(wrapper->getBounds().getWidth(), 1300);
    EXPECT_EQ(wrapper->getBounds().getHeight(), 860);
    EXPECT_FLOAT_EQ(ScaleOf(Main()), 1.0f);

    struct Case
    {
        int percent;
        int width;
        int height;
    };
    // The row for 130 shows the single precision. 1.3f lies a little below 1.3, so 1300 * 1.3f
    // gives about 1689.9999, which is cut to 1689, while 860 * 1.3f rounds to exactly 1118.
    // Computed in whole numbers, the width would be 1690.
    const Case cases[] = {{50, 650, 430},    {60, 780, 516},    {70, 910, 602},   {80, 1040, 688},
                          {90, 1170, 774},   {100, 1300, 860},  {110, 1430, 946}, {120, 1560, 1032},
                          {130, 1689, 1118}, {140, 1820, 1204}, {150, 1950, 1290}};
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.percent);
        // The steps run on one window without a restart, so each zoom starts from the size the
        // previous one left.
        application->DoZoomWindow(c.percent);
        EXPECT_EQ(application->zoomPercent, c.percent);
        EXPECT_EQ(wrapper->getWidth(), c.width);
        EXPECT_EQ(wrapper->getHeight(), c.height);
        // The border is read after the zoom and includes the menu bar that Start's event loop has
        // added, so the expected window size is content plus border, cut to the screen.
        const auto border = window.getContentComponentBorder();
        // The window fits its content, as far as the screen allows.
        EXPECT_EQ(window.getWidth(), std::min(c.width + border.getLeftAndRight(), screen.getWidth()));
        EXPECT_EQ(window.getHeight(), std::min(c.height + border.getTopAndBottom(), screen.getHeight()));
        EXPECT_EQ(Settings().getIntValue("MainWindowScale"), c.percent);
        // The main component keeps its layout size and is only drawn scaled.
        EXPECT_EQ(Main().getWidth(), 1300);
        EXPECT_EQ(Main().getHeight(), 860);
        // The smaller of the two ratios is used so that the drawing fits the wrapper both ways. At
        // 130 percent the width gives 1689 / 1300 = 1.2992 and the height 1118 / 860 = 1.3, so
        // 1.2992 counts.
        EXPECT_FLOAT_EQ(ScaleOf(Main()), std::min((float) c.width / 1300.0f, (float) c.height / 860.0f));
    }
    // The loop ended at 150, so 130 is set again to pin the one scale that differs visibly from
    // percent / 100.
    application->DoZoomWindow(130);
    EXPECT_NEAR(ScaleOf(Main()), 1.2992, 0.0001);
}

TEST_F(QuarvelMainWindowTest, AWindowLargerThanTheScreenStaysOnItWithScrollBars)
{
    Start();
    auto& window = *application->mainWindow;
    auto& viewport = *window.viewport;
    // The area is copied here, so it stays usable after the application is stopped and started
    // again below, unlike the window and viewport references.
    const auto screen = juce::Desktop::getInstance().getDisplays().getDisplayForRect(window.getBounds())->userArea;
    application->DoZoomWindow(100);
    // At 100 percent the 1300 x 860 content has to fit, so this test needs a screen larger than
    // that plus the window's border.
    EXPECT_FALSE(viewport.getHorizontalScrollBar().isVisible());
    EXPECT_FALSE(viewport.getVerticalScrollBar().isVisible());

    application->DoZoomWindow(150); // 1950 x 1290 of content
    // The precondition for the rest of the test: the content has to exceed the screen in both
    // directions, or one of the two scroll bars would rightly stay hidden.
    ASSERT_TRUE(screen.getWidth() < 1950 && screen.getHeight() < 1290) << screen.toString();
    EXPECT_TRUE(screen.contains(window.getBounds())) << window.getBounds().toString();
    // The content keeps its full zoomed size. Only the window around it is limited, and the
    // viewport scrolls over the difference.
    EXPECT_EQ(viewport.getViewedComponent()->getWidth(), 1950);
    EXPECT_EQ(viewport.getViewedComponent()->getHeight(), 1290);
    EXPECT_TRUE(viewport.getHorizontalScrollBar().isVisible());
    EXPECT_TRUE(viewport.getVerticalScrollBar().isVisible());
    EXPECT_EQ(viewport.getScrollBarThickness(), 12);

    // Also when the menu bar comes later, as at start-up.
    StopApplication();
    WriteSettings({{"MainWindowScale", "130"}}); // fits the screen's height until the menu bar comes
    Start();
    // Without a menu bar the next check would pass for the wrong reason, since it is the added bar
    // height that could push the window off the screen.
    ASSERT_NE(application->mainWindow->getMenuBarComponent(), nullptr);
    EXPECT_TRUE(screen.contains(application->mainWindow->getBounds()))
        << application->mainWindow->getBounds().toString();
}

TEST_F(QuarvelMainWindowTest, RestoresPositionThenAppliesTheStoredZoomAndMode)
{
    // The window state is x, y, width and height. Its size is that of 100 percent and disagrees
    // with the stored zoom on purpose, to show that the zoom decides the size and the state only
    // the position.
    WriteSettings({{"MainWindow", "40 30 1300 860"}, {"MainWindowScale", "70"}, {"MainWindowMode", "1"}});
    Start();
    auto& window = *application->mainWindow;
    EXPECT_EQ(window.getPosition(), juce::Point<int>(40, 30));
    // 70 percent of 1300 x 860 is 910 x 602, not the 1300 x 860 of the stored state.
    EXPECT_EQ(window.viewport->getViewedComponent()->getWidth(), 910);
    EXPECT_EQ(window.viewport->getViewedComponent()->getHeight(), 602);
    EXPECT_FLOAT_EQ(ScaleOf(Main()), 0.7f);
    EXPECT_EQ(Main().GetMode(), QuarvelMainComponent::BankMode);
    EXPECT_TRUE(Main().GetBankEditor()->isVisible());
    EXPECT_FALSE(Editor().isVisible());
    EXPECT_TRUE(Main().GetBankButton().getToggleState());
    EXPECT_FALSE(Main().GetMultiSampleButton().getToggleState());

    // The state stored at shutdown holds the zoomed size.
    StopApplication();
    // The file is read as plain XML once the application has stopped, so this checks what really
    // reached the disk and not a value still held in memory.
    auto settings = juce::parseXML(home.GetSettingsFile());
    ASSERT_NE(settings, nullptr);
    juce::String state;
    for(auto* value : settings->getChildWithTagNameIterator("VALUE"))
        if(value->getStringAttribute("name") == "MainWindow")
            state = value->getStringAttribute("val");
    // Splitting at white space has to give exactly x, y, width and height. The assertion also
    // guards the indexing below.
    const auto tokens = juce::StringArray::fromTokens(state, false);
    ASSERT_EQ(tokens.size(), 4) << state;
    EXPECT_EQ(tokens[2], "910") << state;
    EXPECT_GE(tokens[3].getIntValue(), 602) << state; // with the menu bar
}

TEST_F(QuarvelMainWindowTest, AMalformedWindowStateLeavesTheWindowCentred)
{
    // None of these holds a full rectangle: "12 x" has too few parts, and "fs" is JUCE's
    // full-screen prefix with no rectangle after it.
    for(const auto* state : {"", "garbage", "12 x", "fs"})
    {
        SCOPED_TRACE(state);
        WriteSettings({{"MainWindow", state}});
        // The event loop is not run, so the window is measured before the menu bar is added and
        // can change its height.
        Start(false);
        const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        ASSERT_NE(display, nullptr);
        const auto centre = application->mainWindow->getBounds().getCentre();
        const auto screenCentre = display->userArea.getCentre();
        // Halving odd sizes in whole numbers can move a centre by one pixel.
        EXPECT_LE(std::abs(centre.x - screenCentre.x), 1);
        EXPECT_LE(std::abs(centre.y - screenCentre.y), 1);
        EXPECT_EQ(application->mainWindow->viewport->getViewedComponent()->getWidth(), 1300);
        // The application is stopped before the next pass writes its settings, so each launch
        // reads the state of its own case.
        StopApplication();
    }
}

TEST_F(QuarvelMainWindowTest, HeaderPlacesMeterAndModeButtonsFromTheRightOverTheEditors)
{
    Start();
    auto& main = Main();
    const int width = main.getWidth();
    // Counted from the right edge at width 1300: the bank button ends at 1270, 30 from the edge.
    // The multisample button spans 1048 to 1158, 2 before it, and the meter 748 to 1018, 30 before
    // that.
    EXPECT_EQ(main.GetBankButton().getBounds(), Rect(width - 140, 15, 110, 25));
    EXPECT_EQ(main.GetMultiSampleButton().getBounds(), Rect(width - 252, 15, 110, 25));
    EXPECT_EQ(main.GetVuMeter()->getBounds(), Rect(width - 552, 15, 270, 28));
    EXPECT_EQ(main.GetMultiSampleButton().getButtonText(), "MULTISAMPLE");
    EXPECT_EQ(main.GetBankButton().getButtonText(), "BANK");
    // The casts give the three different component types one common pointer type, which the braced
    // list needs. All three share the area under the 56 pixel header, 860 - 56 = 804, and
    // visibility decides which one shows.
    for(auto* editor : {(juce::Component*) &Editor(), (juce::Component*) main.GetBankEditor(),
                        (juce::Component*) &main.GetConnectionComponent()})
        EXPECT_EQ(editor->getBounds(), Rect(0, 56, width, 804));
    EXPECT_FALSE(main.GetConnectionComponent().isVisible());
    ASSERT_TRUE(main.GetLogoImage().isValid());
    EXPECT_EQ(main.GetLogoImage().getWidth(), 160);
    EXPECT_EQ(main.GetLogoImage().getHeight(), 66);

    // The gaps and the margin hold at another width.
    main.setSize(1000, 860);
    // These checks are relative to the edge and to the neighbours, so they fail if a position was
    // fixed for the width of 1300 instead of being derived from it.
    EXPECT_EQ(main.GetBankButton().getRight(), 1000 - 30);
    EXPECT_EQ(main.GetBankButton().getX() - main.GetMultiSampleButton().getRight(), 2);
    EXPECT_EQ(main.GetMultiSampleButton().getX() - main.GetVuMeter()->getRight(), 30);
}

TEST_F(QuarvelMainWindowTest, ModeButtonsSwitchEditorsAndOnlyAChangeIsStored)
{
    Start();
    auto& main = Main();
    // The first SetMode acted on the default mode 0.
    EXPECT_EQ(main.GetMode(), QuarvelMainComponent::MultiSampleMode);
    EXPECT_TRUE(Editor().isVisible());
    EXPECT_TRUE(main.GetMultiSampleButton().getToggleState());

    // triggerClick only posts the click, so the pending messages have to run before the mode can
    // be checked.
    main.GetBankButton().triggerClick();
    Testing::RunPendingMessages();
    EXPECT_EQ(main.GetMode(), QuarvelMainComponent::BankMode);
    EXPECT_TRUE(main.GetBankEditor()->isVisible());
    EXPECT_FALSE(Editor().isVisible());
    // The fallback of -1 is no valid mode, so a missing entry cannot pass for a stored one. This
    // matters most for the multisample mode below, whose value is 0.
    EXPECT_EQ(Settings().getIntValue("MainWindowMode", -1), 1);

    // The current mode again writes nothing.
    Settings().removeValue("MainWindowMode");
    // With the entry removed beforehand, a write would bring it back, which makes even a write of
    // the same value visible.
    main.SetMode(QuarvelMainComponent::BankMode);
    EXPECT_FALSE(Settings().containsKey("MainWindowMode"));

    main.GetMultiSampleButton().triggerClick();
    Testing::RunPendingMessages();
    EXPECT_EQ(main.GetMode(), QuarvelMainComponent::MultiSampleMode);
    EXPECT_TRUE(Editor().isVisible());
    EXPECT_EQ(Settings().getIntValue("MainWindowMode", -1), 0);
}

TEST_F(QuarvelMainWindowTest, AboutBoxShowsTheLogoAtHalfSizeCentredOverCopyrightAndVersion)
{
    Start();
    auto& about = *application->aboutComponent;
    // The expected positions below are worked out for this size.
    about.setSize(600, 400);
    ASSERT_TRUE(about.GetLogo().isValid());
    EXPECT_EQ(about.GetLogo().getWidth(), 756);
    EXPECT_EQ(about.GetLogo().getHeight(), 193);

    auto* copyright = dynamic_cast<juce::Label*>(about.getChildComponent(0));
    ASSERT_NE(copyright, nullptr);
    EXPECT_EQ(copyright->getName(), "Copyright");
    EXPECT_TRUE(copyright->getText().contains(juce::CharPointer_UTF8("\xc2\xa9")));
    // The two labels share the width left between margins of 10: (600 - 20) / 2 = 290 each, so the
    // version starts at 10 + 290 = 300.
    EXPECT_EQ(copyright->getBounds(), Rect(10, 370, 290, 20));
    auto* version = dynamic_cast<juce::Label*>(about.getChildComponent(1));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->getName(), "Version");
    EXPECT_EQ(version->getText(), "Version: 1.2.4");
    EXPECT_EQ(version->getBounds(), Rect(300, 370, 290, 20));
    EXPECT_EQ(version->getJustificationType(), juce::Justification::right);

    // Only the logo's rectangle, (111, 152) at about 376 x 96, differs from the box without a logo.
    AboutComponent withoutLogo({}, "1.2.4");
    // Both boxes have the same size and version text, so their paintings can be compared pixel by
    // pixel and the logo is the only difference.
    withoutLogo.setSize(600, 400);
    juce::Image drawn(juce::Image::ARGB, 600, 400, true), plain(juce::Image::ARGB, 600, 400, true);
    {
        juce::Graphics g(drawn);
        about.paint(g);
    }
    {
        juce::Graphics g(plain);
        withoutLogo.paint(g);
    }
    // Grows to the smallest rectangle that holds every differing pixel.
    juce::Rectangle<int> changed;
    for(int y = 0; y < 400; ++y)
        for(int x = 0; x < 600; ++x)
            if(drawn.getPixelAt(x, y) != plain.getPixelAt(x, y))
                changed = changed.isEmpty() ? Rect(x, y, 1, 1) : changed.getUnion(Rect(x, y, 1, 1));
    EXPECT_FALSE(changed.isEmpty());
    EXPECT_TRUE(Rect(111, 152, 377, 97).contains(changed)) << changed.toString();
    // The containment check alone would also accept a single changed pixel inside the area. The
    // minimum width shows that the logo was drawn at about its full extent.
    EXPECT_GT(changed.getWidth(), 300);
}

TEST_F(QuarvelMainWindowTest, ConnectionOverlaySaysWhatTheApplicationWaitsFor)
{
    /** A main-window content whose discovery and reboot state the test sets. */
    class Content : public ClientMainWindowComponentBase
    {
    public:
        // The content borrows the application's context, so the test can switch deviceConnected
        // there. It is a local of the test and is destroyed before the application is torn down.
        explicit Content(ApplicationContext* context) : ClientMainWindowComponentBase(context) {}
        bool IsDeviceRebooting() const override { return rebooting; }
        int CountDiscoveredDevices() const override { return devices; }
        bool rebooting = false;
        int devices = 0;
    };

    Start();
    Content content(application->context.get());
    content.setSize(1300, 804);
    auto& overlay = content.GetConnectionComponent();
    overlay.setSize(1300, 804);
    EXPECT_EQ(overlay.getName(), "Connection");
    EXPECT_EQ(overlay.titleLabel.getBounds(), Rect(0, 321, 1300, 30));
    EXPECT_EQ(overlay.messageLabel.getBounds(), Rect(0, 351, 1300, 30));

    struct Case
    {
        const char* name;
        bool connected;
        int devices;
        bool rebooting;
        juce::String title;
        juce::String message;
    };
    // The rows fix which state wins. The last one has two devices and a reboot pending, yet shows
    // the plain waiting text, because being connected overrides both. Only the case of several
    // devices has a message.
    const Case cases[] = {
        {"nothing found", false, 0, false, "Waiting for device...", ""},
        {"one found", false, 1, false, "Waiting for device...", ""},
        {"two found", false, 2, false, "Please select a device",
         "Multiple devices detected. Please select one from the Devices menu."},
        {"rebooting", false, 1, true, "Waiting for reboot...", ""},
        {"connected, windows not yet", true, 2, true, "Waiting for device...", ""},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        application->context->deviceConnected = c.connected;
        content.devices = c.devices;
        content.rebooting = c.rebooting;
        // The overlay takes its texts from the state at the moment of this call, so the three
        // values have to be set first.
        content.HandleDisconnected();
        EXPECT_TRUE(overlay.isVisible());
        EXPECT_EQ(overlay.titleLabel.getText(), c.title);
        EXPECT_EQ(overlay.messageLabel.getText(), c.message);
        EXPECT_EQ(overlay.messageLabel.isVisible(), c.message.isNotEmpty());
    }
    content.HandleConnected();
    EXPECT_FALSE(overlay.isVisible());
    // The context belongs to the running application, so the flag is put back before that
    // application's own overlay is tested.
    application->context->deviceConnected = false;

    // The application's overlay covers the editors but leaves the header usable.
    Main().HandleDisconnected();
    EXPECT_TRUE(Main().GetConnectionComponent().isVisible());
    // getComponentAt returns the topmost visible component at a point. (20, 100) lies below the 56
    // pixel header, where the overlay has to be in front of the editors.
    EXPECT_EQ(Main().getComponentAt(20, 100), &Main().GetConnectionComponent());
    EXPECT_EQ(Main().getComponentAt(Main().GetBankButton().getBounds().getCentre()), &Main().GetBankButton());
    Main().HandleConnected();
    EXPECT_FALSE(Main().GetConnectionComponent().isVisible());
}

TEST_F(QuarvelMainWindowTest, NewEditorShowsEmptyFieldsTheDefaultAuthorAndNoUndo)
{
    // Written before the launch, since the author is filled in as the editor is created. The
    // checks below show that this default counts neither as an undoable change nor as a
    // modification.
    WriteSettings({{"DefaultAuthorName", "Ada"}});
    Start();
    auto& editor = Editor();
    EXPECT_EQ(editor.GetTitleLabel().getText(), "MULTISAMPLE");
    EXPECT_EQ(editor.GetTitleLabel().getName(), "MULTISAMPLE");
    EXPECT_EQ(editor.GetNameEditor().getText(), "");
    EXPECT_EQ(editor.GetAuthorEditor().getText(), "Ada");
    EXPECT_EQ(editor.GetNotesEditor().getText(), "");
    EXPECT_EQ(editor.GetCategoryComboBox().getText(), "None");
    // Item ids start at 1 because JUCE uses 0 for no selection, so "None" is a real item with id
    // 1.
    EXPECT_EQ(editor.GetCategoryComboBox().getSelectedId(), 1);
    EXPECT_FALSE(editor.GetUndoManager().canUndo());
    EXPECT_FALSE(editor.IsMultiSampleModified());
    EXPECT_EQ(editor.GetSelectedKeyZoneIndex(), -1);
    EXPECT_EQ(editor.GetSelectedKeyZone(), nullptr);
}

TEST_F(QuarvelMainWindowTest, EditorLaysOutTitleFieldsPanelsAndKeyboard)
{
    Start();
    auto& editor = Editor();
    ASSERT_EQ(editor.getBounds(), Rect(0, 56, 1300, 804));
    // Looks a child up by name, the first match winning. A missing child yields a rectangle that
    // no case expects, so the test fails with the name in its trace instead of crashing.
    auto boundsOfChild = [&editor](const juce::String& name)
    {
        for(auto* child : editor.getChildren())
            if(child->getName() == name)
                return child->getBounds();
        return Rect(-1, -1, 0, 0);
    };
    struct Case
    {
        const char* name;
        Rect bounds;
    };
    // Each caption ends 5 pixels before its field. "Name Label" runs from 20 to 70 and "Name"
    // starts at 75, which is why the captions are checked for right alignment below.
    const Case cases[] = {
        {"MULTISAMPLE", {5, 5, 1290, 25}},  {"Name Label", {20, 35, 50, 20}},
        {"Name", {75, 35, 180, 20}},        {"Author Label", {255, 35, 65, 20}},
        {"Author", {325, 35, 165, 20}},     {"Category Label", {490, 35, 80, 20}},
        {"Category", {575, 35, 110, 20}},   {"User Notes Label", {700, 35, 50, 20}},
        {"User Notes", {755, 35, 510, 40}},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(boundsOfChild(c.name), c.bounds);
    }
    EXPECT_EQ(editor.GetKeyZonePanel().getBounds(), Rect(20, 91, 1260, 85));
    EXPECT_EQ(editor.GetSampleEditor().getBounds(), Rect(20, 192, 1260, 475));
    EXPECT_EQ(static_cast<juce::Component&>(editor.GetKeyboard()).getBounds(), Rect(5, 679, 1290, 120));
    for(auto* caption : {"Name Label", "Author Label", "Category Label", "User Notes Label"})
    {
        for(auto* child : editor.getChildren())
        {
            if(child->getName() == caption)
            {
                EXPECT_EQ(dynamic_cast<juce::Label*>(child)->getJustificationType(), juce::Justification::centredRight);
            }
        }
    }

    // A panel too small for the layout gets no negative sizes.
    editor.setSize(60, 40);
    // The sample editor gets 475 of 804 pixels, so 329 go to everything else. At a height of 40 a
    // plain subtraction would give 40 - 329 = -289.
    for(auto* child : editor.getChildren())
        EXPECT_TRUE(child->getWidth() >= 0 && child->getHeight() >= 0) << child->getName();
}

TEST_F(QuarvelMainWindowTest, TextFieldsAreBoundToTheMultiSampleWithUndoAndKeepTheirMaximumLength)
{
    Start();
    auto& editor = Editor();
    auto& multiSample = editor.GetMultiSample();
    struct Case
    {
        UndoableTextEditor* field;
        juce::CachedValue<juce::String>* property;
        int maximumLength;
    };
    const Case cases[] = {
        {&editor.GetNameEditor(), &multiSample.name, 24},
        {&editor.GetAuthorEditor(), &multiSample.author, 48},
        {&editor.GetNotesEditor(), &multiSample.userNotes, 2048},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.field->getName());
        // The text editor exists only while the label is being edited, so it has to be opened
        // before it can be fetched.
        c.field->showEditor();
        auto* textEditor = c.field->getCurrentTextEditor();
        ASSERT_NE(textEditor, nullptr);
        // Repeating two characters maximumLength times gives twice the allowed length. For the
        // name that is 48 characters, of which 24 may remain.
        textEditor->insertTextAtCaret(juce::String::repeatedString("ab", c.maximumLength));
        EXPECT_EQ(textEditor->getText().length(), c.maximumLength);
        // False keeps the typed text instead of discarding it, and this is what commits it to the
        // property. The call also deletes the text editor, so textEditor must not be used after
        // it.
        c.field->hideEditor(false);
        EXPECT_EQ(c.property->get().length(), c.maximumLength);

        // Undo restores the property and the field follows it.
        ASSERT_TRUE(editor.GetUndoManager().canUndo());
        EXPECT_EQ(editor.GetUndoManager().getUndoDescription(), "Change " + c.field->getName());
        editor.GetUndoManager().undo();
        EXPECT_EQ(c.property->get(), "");
        // The field follows its property through a posted message, so it may still show the old
        // text until the pending messages have run.
        Testing::RunPendingMessages();
        EXPECT_EQ(c.field->getText(), c.property->get());
    }

    // The notes field takes line breaks.
    editor.GetNotesEditor().showEditor();
    editor.GetNotesEditor().getCurrentTextEditor()->insertTextAtCaret("one\ntwo");
    editor.GetNotesEditor().hideEditor(false);
    EXPECT_EQ(multiSample.userNotes.get(), "one\ntwo");

    // A property written elsewhere (undo, open) shows in its field.
    multiSample.name = "Strings";
    Testing::RunPendingMessages();
    EXPECT_EQ(editor.GetNameEditor().getText(), "Strings");
}

TEST_F(QuarvelMainWindowTest, CategoryBoxListsNoneThenTheProductCategoriesInNaturalOrder)
{
    Start();
    auto& box = Editor().GetCategoryComboBox();
    // "None" stays in front and is not sorted in. "Seq/Attack" comes before "SFX/Hits" because
    // case is ignored; by character code the capital F would come first.
    const juce::StringArray expected{
        "None",       "Ac Bass",     "Ac Guitar",  "Ac Piano", "Attack",  "Bass",       "Bass FX",  "Bell/Mallet",
        "Brass",      "Brass Ens",   "Brass Solo", "Cymbal",   "Drum",    "E Bass",     "E Guitar", "E Piano",
        "Effects",    "Guitar FX",   "Hits",       "Keyboard", "Keys",    "Kick",       "Lead",     "Organ",
        "Pad",        "Perc",        "Percussion", "Pluck",    "Plucked", "Seq/Attack", "SFX/Hits", "Snare",
        "String Ens", "String Solo", "Strings",    "Synth",    "Vocal",   "Waveform",   "Woodwind"};
    ASSERT_EQ(box.getNumItems(), expected.size());
    for(int index = 0; index < expected.size(); ++index)
    {
        EXPECT_EQ(box.getItemText(index), expected[index]);
        // Ids follow the sorted position. "Bass" at index 5 has id 6 and "Kick" at index 21 has id
        // 22, so adding or removing a category changes the ids of those after it.
        EXPECT_EQ(box.getItemId(index), index + 1);
    }

    // "User" is left out; the rest sort naturally, case ignored, numbers by value.
    MultiSampleEditorComponent::CategoryComboBox other("Category", nullptr);
    other.SetCategoryNames({"zeta", "User", "Item 10", "alpha", "Item 9"});
    juce::StringArray listed;
    for(int index = 0; index < other.getNumItems(); ++index)
        listed.add(other.getItemText(index));
    // Five names go in and five items come out: "User" is dropped and "None" is put in front.
    EXPECT_EQ(listed, juce::StringArray({"None", "alpha", "Item 9", "Item 10", "zeta"}));
    EXPECT_EQ(other.getSelectedId(), 1);
}

TEST_F(QuarvelMainWindowTest, CategoryTypeAheadSelectsTheFirstItemBeginningWithTheTypedKeys)
{
    Start();
    auto& box = Editor().GetCategoryComboBox();
    const juce::KeyPress pause; // a pause of the type-ahead time ends the sequence
    struct Case
    {
        const char* name;
        std::vector<juce::KeyPress> keys;
        juce::String selected;
    };
    // The presses carry a key code but no text character, so the box has to find its letter from
    // the code. Letter codes are upper case.
    const auto key = [](int code, juce::ModifierKeys modifiers = {}) { return juce::KeyPress(code, modifiers, 0); };
    // After a pause the next key starts a new search. In "S, pause, F" no category begins with F,
    // so the earlier choice stays. In the last two cases N is pressed first, so that an ignored
    // key leaves a known selection behind.
    const Case cases[] = {
        {"S then F", {key('S'), key('F')}, "SFX/Hits"},
        {"S alone", {key('S')}, "Seq/Attack"},
        {"S, pause, F", {key('S'), pause, key('F')}, "Seq/Attack"},
        {"E space P", {key('E'), key(' '), key('P')}, "E Piano"},
        {"N", {key('N')}, "None"},
        {"shift S", {key('N'), pause, key('S', juce::ModifierKeys::shiftModifier)}, "None"},
        {"ctrl S", {key('N'), pause, key('S', juce::ModifierKeys::commandModifier)}, "None"},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Ends any sequence left by the case before, which would otherwise be continued by this
        // one's first key. Calling the timer directly avoids a real wait.
        box.timerCallback();
        for(const auto& press : c.keys)
        {
            if(press == pause)
                box.timerCallback();
            else
                box.keyPressed(press);
        }
        Testing::RunPendingMessages();
        EXPECT_EQ(box.getText(), c.selected);
    }
    // Keys the box does not take go on to the parent.
    EXPECT_FALSE(box.keyPressed(key(juce::KeyPress::downKey)));
    EXPECT_FALSE(box.keyPressed(key(juce::KeyPress::returnKey)));
    EXPECT_FALSE(box.keyPressed(key('S', juce::ModifierKeys::shiftModifier)));
    // True tells JUCE that the key was used, so it is not passed on to the parent.
    EXPECT_TRUE(box.keyPressed(key('B')));
}

TEST_F(QuarvelMainWindowTest, CategoryBoxAndPropertyFollowEachOtherWithOneUndoStep)
{
    Start();
    auto& editor = Editor();
    auto& box = editor.GetCategoryComboBox();
    auto& multiSample = editor.GetMultiSample();
    auto& undo = editor.GetUndoManager();

    // An empty category shows "None" and records nothing.
    multiSample.category = "";
    // Assigning the category is itself recorded, so the history is cleared before the box is
    // allowed to follow. Anything recorded after this would come from the box.
    undo.clearUndoHistory();
    Testing::RunPendingMessages();
    EXPECT_EQ(box.getSelectedId(), 1);
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(multiSample.category.get(), "");

    // The synchronous notification runs the box's change handling inside this call, so the
    // property can be checked on the next line.
    box.setSelectedId(6, juce::sendNotificationSync); // "Bass"
    EXPECT_EQ(multiSample.category.get(), "Bass");
    ASSERT_TRUE(undo.canUndo());
    EXPECT_EQ(undo.getUndoDescription(), "Change Category");
    undo.undo();
    Testing::RunPendingMessages();
    EXPECT_EQ(multiSample.category.get(), "");
    EXPECT_EQ(box.getText(), "None");

    // Choosing "None" stores the text.
    box.setSelectedId(6, juce::sendNotificationSync);
    // "Bass" is selected first because choosing an item that is already selected sends no
    // notification, and the text "None" would then not be stored.
    box.setSelectedId(1, juce::sendNotificationSync);
    EXPECT_EQ(multiSample.category.get(), "None");

    struct Case
    {
        juce::String category;
        int selectedId; // 0: no item ticked
    };
    // A category missing from the list, such as the left out "User", is shown as plain text with
    // no item ticked. The property must keep it, or merely displaying a file would change its
    // data.
    for(const auto& c : {Case{"Kick", 22}, Case{"User", 0}, Case{"Not A Category", 0}})
    {
        SCOPED_TRACE(c.category);
        multiSample.category = c.category;
        Testing::RunPendingMessages();
        EXPECT_EQ(box.getText(), c.category);
        EXPECT_EQ(box.getSelectedId(), c.selectedId);
        EXPECT_EQ(multiSample.category.get(), c.category);
    }
}

TEST_F(QuarvelMainWindowTest, SelectingAZoneFillsThePanelsAndAnIndexOutsideClearsThem)
{
    Start();
    auto& editor = Editor();
    auto& multiSample = editor.GetMultiSample();
    struct Outside
    {
        const char* name;
        int index;
    };
    // An empty multisample: nothing can be selected.
    for(const auto& c : {Outside{"minus one", -1}, Outside{"zero on empty", 0}})
    {
        SCOPED_TRACE(c.name);
        // Both indices are outside an empty list, and both have to end in the same cleared state:
        // index -1 and no zone in either panel.
        editor.SelectKeyZone(c.index);
        EXPECT_EQ(editor.GetSelectedKeyZoneIndex(), -1);
        EXPECT_EQ(editor.GetSelectedKeyZone(), nullptr);
        EXPECT_EQ(editor.GetSampleEditor().GetKeyZone(), nullptr);
        EXPECT_EQ(editor.GetKeyZonePanel().GetKeyZone(), nullptr);
    }

    for(int key : {36, 60})
    {
        // Each zone gets its keys and audio before it is added, so it is complete when the
        // multisample takes it. The two zones cover 36 to 47 and 60 to 71.
        auto zone = multiSample.CreateKeyZone();
        zone->bottomKey = key;
        zone->topKey = key + 11;
        // Loaded audio: a zone without it shows no waveform and puts the zoom at rest.
        Testing::LoadMemoryAudio(*zone, {});
        multiSample.AddKeyZone(zone);
    }
    editor.SelectKeyZone(1);
    EXPECT_EQ(editor.GetSelectedKeyZoneIndex(), 1);
    EXPECT_EQ(editor.GetSelectedKeyZone(), multiSample.keyZones[1]);
    EXPECT_EQ(editor.GetSampleEditor().GetKeyZone(), multiSample.keyZones[1]);
    EXPECT_EQ(editor.GetKeyZonePanel().GetKeyZone(), multiSample.keyZones[1]);

    // With two zones the valid indices are 0 and 1, so 2 is the first one past the end. It clears
    // the selection instead of keeping the previous zone.
    editor.SelectKeyZone(2); // the zone count
    EXPECT_EQ(editor.GetSelectedKeyZoneIndex(), -1);
    EXPECT_EQ(editor.GetSampleEditor().GetKeyZone(), nullptr);
    EXPECT_EQ(editor.GetKeyZonePanel().GetKeyZone(), nullptr);

    // A posted selection runs from the message loop; only with the flag does the waveform zoom return.
    auto& sampleEditor = editor.GetSampleEditor();
    // Both values differ from the resting ones, 0 and 1, so it shows whether a selection left the
    // zoom alone or reset it.
    sampleEditor.horizontalZoomSlider.setValue(0.5);
    sampleEditor.verticalZoomSlider.setValue(4.0);
    editor.SelectKeyZoneAsync(0, false);
    // The selection must not have changed yet: the call only posts it.
    EXPECT_EQ(editor.GetSelectedKeyZoneIndex(), -1);
    Testing::RunPendingMessages();
    EXPECT_EQ(editor.GetSelectedKeyZoneIndex(), 0);
    EXPECT_EQ(sampleEditor.horizontalZoomSlider.getValue(), 0.5);
    editor.SelectKeyZoneAsync(1, true);
    Testing::RunPendingMessages();
    EXPECT_EQ(editor.GetSelectedKeyZoneIndex(), 1);
    EXPECT_EQ(sampleEditor.horizontalZoomSlider.getValue(), 0.0);
    EXPECT_EQ(sampleEditor.verticalZoomSlider.getValue(), 1.0);
}

TEST_F(QuarvelMainWindowTest, SwitchingToTheBankRefreshesOnlyTheFirstEntryOfTheEditedFileCaseIgnored)
{
    // Declared first so that it is destroyed last, after the multisamples that were given its
    // address.
    juce::UndoManager undo;
    MultiSample edited(&undo);
    edited.file = home.GetFolder().getChildFile("Samples/Piano.velkmultisample");
    edited.name = "Grand";
    edited.category = "Ac Piano";

    juce::OwnedArray<MultiSample> entries;
    for(const auto* path :
        {"Samples/Other.velkmultisample", "SAMPLES/piano.VELKMULTISAMPLE", "Samples/Piano.velkmultisample"})
    {
        auto* entry = entries.add(new MultiSample(&undo));
        entry->file = home.GetFolder().getChildFile(path);
        entry->name = "Old";
    }
    // The result is the index of the refreshed entry. Entry 1 differs from the edited path only in
    // case and comes first, so it wins over entry 2, whose path matches exactly.
    EXPECT_EQ(QuarvelMainComponent::RefreshBankEntryOfEditedMultiSample(entries, edited), 1);
    EXPECT_EQ(entries[0]->name.get(), "Old");
    EXPECT_EQ(entries[1]->name.get(), "Grand");
    EXPECT_EQ(entries[1]->category.get(), "Ac Piano");
    // The entry takes over the edited properties but keeps its own file, in its own spelling.
    EXPECT_EQ(entries[1]->file, home.GetFolder().getChildFile("SAMPLES/piano.VELKMULTISAMPLE"));
    EXPECT_EQ(entries[2]->name.get(), "Old");

    edited.file = home.GetFolder().getChildFile("Elsewhere.velkmultisample");
    // With no entry for the file, -1 is returned.
    EXPECT_EQ(QuarvelMainComponent::RefreshBankEntryOfEditedMultiSample(entries, edited), -1);
}
} // namespace Orvane::Common
