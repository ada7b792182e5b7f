// Where the main window goes for a stored window state, on Xvfb's one screen.
#include "MainWindow.h"

#include <gtest/gtest.h>

namespace Orvane::Common
{
namespace
{
// A main window with a native title bar around content of that size, centred, not shown.
std::unique_ptr<MainWindow> MakeWindow(int width, int height)
{
    auto window =
        std::make_unique<MainWindow>(nullptr, "Placement", juce::Colours::black, juce::DocumentWindow::closeButton);
    window->setUsingNativeTitleBar(true);
    auto content = std::make_unique<juce::Component>();
    content->setSize(width, height);
    window->setContentOwned(content.release(), true);
    window->centreWithSize(window->getWidth(), window->getHeight());
    return window;
}

// A stored place comes back where it was, its frame inside the screen, at the window's own size; a state the
// window cannot be put at leaves it centred.
TEST(MainWindowPlacement, AStoredStatePutsTheWindowWhereItWasInsideTheScreenOrNowhere)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE(display, nullptr);
    const auto screen = display->userArea;
    struct Case
    {
        const char* name;
        juce::String state;
        bool restored;
        juce::Point<int> place; // of the content window, when restored
    };
    const Case cases[] = {
        {"with its frame", "300 200 600 400 frame 20 1 1 1", true, {300, 200}},
        {"without a frame", "310 220 700 500", true, {310, 220}},
        {"title bar above the screen", "300 5 600 400 frame 20 1 1 1", true, {300, screen.getY() + 20}},
        {"partly beyond the right edge",
         juce::String(screen.getRight() - 100) + " 200 600 400 frame 20 1 1 1",
         true,
         {screen.getRight() - 601, 200}},
        {"partly below the bottom",
         "300 " + juce::String(screen.getBottom() - 50) + " 600 400 frame 20 1 1 1",
         true,
         {300, screen.getBottom() - 401}},
        {"off every screen", "5000 4000 600 400 frame 20 1 1 1", false, {}},
        {"left of every screen", "-3000 200 600 400", false, {}},
        {"size zero", "300 200 0 0 frame 20 1 1 1", false, {}},
        {"negative size", "300 200 -600 400", false, {}},
        {"absurd size", "300 200 99999999 400", false, {}},
        {"absurd frame", "300 200 600 400 frame 20 1 1 90000", false, {}},
        {"frame cut short", "300 200 600 400 frame 20 1", false, {}},
        {"full screen", "fs 300 200 600 400", false, {}},
        {"not numbers", "x y 600 400", false, {}},
        {"empty", "", false, {}},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto window = MakeWindow(600, 400);
        const auto centred = window->getBounds();
        EXPECT_EQ(window->restoreWindowStateFromString(c.state), c.restored);
        EXPECT_EQ(window->getBounds(), c.restored ? centred.withPosition(c.place) : centred);
        // Before the window is shown, the state stored is the place it was given.
        EXPECT_EQ(window->getWindowStateAsString(), window->getBounds().toString());
    }
}
} // namespace
} // namespace Orvane::Common
