/*
 * Drives a tab component without a window: one test calls the drag and timer callbacks by hand,
 * the other paints single tabs through their look and reads pixels. Entering a tab with a drag
 * starts its timer, leaving stops it, and the timer's callback brings that tab's page to the
 * front, so no test has to wait for the real delay.
 */
#include "TabComponent.h"

#include "PaintingTestSupport.h"

#include <gtest/gtest.h>

namespace Orvane::Common
{
namespace
{
class TabComponentTest : public ::testing::Test
{
protected:
    static juce::DragAndDropTarget::SourceDetails AnyDrag()
    {
        return juce::DragAndDropTarget::SourceDetails({}, nullptr, {});
    }

    // The tab button at index, as the component made it.
    static TabComponent::TabButton& ButtonAt(TabComponent& tabs, int index)
    {
        // The index must exist and the bar's button must be a TabButton, or the cast gives null.
        return *dynamic_cast<TabComponent::TabButton*>(tabs.getTabbedButtonBar().getTabButton(index));
    }

    juce::ScopedJuceInitialiser_GUI gui;
};

juce::Component* MakePage()
{
    // Ownership passes to the tab component, because the tests call addTab with true as its last
    // argument.
    return new juce::Component();
}
} // namespace

TEST_F(TabComponentTest, ADragThatStaysOverATabSwitchesToItOnlyWhenDragSwitchingIsOn)
{
    for(const bool switchesOnDrag : {true, false})
    {
        SCOPED_TRACE(switchesOnDrag);
        TabComponent tabs(switchesOnDrag);
        tabs.setSize(400, 300);
        tabs.addTab("General", juce::Colours::black, MakePage(), true);
        tabs.addTab("Audio", juce::Colours::black, MakePage(), true);
        EXPECT_EQ(tabs.getTabBarDepth(), 30);
        EXPECT_EQ(tabs.getOrientation(), juce::TabbedButtonBar::TabsAtTop);
        ASSERT_EQ(tabs.getCurrentTabIndex(), 0);

        auto& audio = ButtonAt(tabs, 1);
        // The setting shows only here. The callbacks called by hand below switch the tab in both
        // rounds; in a real drag the framework passes over a target that is not interested.
        EXPECT_EQ(audio.isInterestedInDragSource(AnyDrag()), switchesOnDrag);

        // Leaving before the delay: no switch.
        audio.itemDragEnter(AnyDrag());
        EXPECT_TRUE(audio.isTimerRunning());
        audio.itemDragExit(AnyDrag());
        EXPECT_FALSE(audio.isTimerRunning());
        EXPECT_EQ(tabs.getCurrentTabIndex(), 0);

        // The delay passing over the tab: its page comes to the front.
        audio.itemDragEnter(AnyDrag());
        // Stands in for the delay running out; the callback has to stop the timer itself, or it
        // would fire again.
        audio.timerCallback();
        EXPECT_FALSE(audio.isTimerRunning());
        EXPECT_EQ(tabs.getCurrentTabIndex(), 1);
    }
}

TEST_F(TabComponentTest, TabsAreFlatFixedWidthAndTheFrontOneIsLighter)
{
    TabComponent tabs;
    tabs.setSize(400, 300);
    tabs.addTab("General", juce::Colours::black, MakePage(), true);
    tabs.addTab("Audio", juce::Colours::black, MakePage(), true);
    auto& bar = tabs.getTabbedButtonBar();
    auto& look = dynamic_cast<TabComponent::TabLookAndFeel&>(tabs.getLookAndFeel());
    auto& front = *bar.getTabButton(0);
    auto& back = *bar.getTabButton(1);
    EXPECT_EQ(look.getTabButtonBestWidth(back, 30), 100);
    EXPECT_EQ(front.getWidth(), 100);

    const auto paintTab = [&look](juce::TabBarButton& button, bool mouseOver)
    {
        return Testing::PaintImage(button.getWidth(), button.getHeight(),
                                   [&](juce::Graphics& g) { look.drawTabButton(button, g, mouseOver, false); });
    };
    const auto frontImage = paintTab(front, false);
    const auto backImage = paintTab(back, false);
    const auto active = front.getActiveArea();
    const int y = active.getCentreY();
    // The last pixel inside the area is getRight() - 1, and the gap takes tabGap more. With a
    // right edge of 100 and a gap of 2, the last filled column would be 97.
    const int lastFilled = active.getRight() - look.tabGap - 1;
    EXPECT_EQ(frontImage.getPixelAt(active.getX(), y), CommonLookAndFeel::LightBackgroundColor);
    EXPECT_EQ(frontImage.getPixelAt(lastFilled, y), CommonLookAndFeel::LightBackgroundColor);
    EXPECT_EQ(backImage.getPixelAt(active.getX(), y), CommonLookAndFeel::BackgroundColor);
    // The gap at the right stays unpainted.
    EXPECT_EQ(frontImage.getPixelAt(lastFilled + 1, y).getAlpha(), 0);

    juce::Rectangle<int> textArea(0, 0, 92, 30);
    juce::Component extra;
    // The call also changes textArea: 4 pixels come off its left, from x 0 and width 92 to x 4 and
    // width 88. The extra component has no size, so its own bounds are 0 wide.
    EXPECT_EQ(look.getTabButtonExtraComponentBounds(front, textArea, extra), juce::Rectangle<int>(4, 0, 0, 30));
    EXPECT_EQ(textArea, juce::Rectangle<int>(4, 0, 88, 30));
}
} // namespace Orvane::Common
