/*
 * Draws flat tabs of one common width and lets a drag held over a tab bring its page to the front.
 * The component passes its drag setting to the buttons it creates; with it on, entering a button
 * starts a timer, leaving stops it, and expiry selects that button's tab. The component also owns
 * the look-and-feel that sizes and paints the tabs.
 */
#include "TabComponent.h"

namespace Orvane::Common
{
TabComponent::TabButton::TabButton(const juce::String& name, juce::TabbedButtonBar& bar, bool switchesOnDrag)
    : juce::TabBarButton(name, bar), switchesOnDrag(switchesOnDrag)
{
}

bool TabComponent::TabButton::isInterestedInDragSource(const SourceDetails&)
{
    // With false, JUCE sends the button no drag calls, so the timer does not start.
    return switchesOnDrag;
}

void TabComponent::TabButton::itemDragEnter(const SourceDetails&)
{
    startTimer(dragSwitchDelayMs);
}

void TabComponent::TabButton::itemDragExit(const SourceDetails&)
{
    stopTimer();
}

void TabComponent::TabButton::itemDropped(const SourceDetails&) {}

void TabComponent::TabButton::timerCallback()
{
    // A juce::Timer repeats until stopped; one hover is to switch once.
    stopTimer();
    int index = -1;
    // The index is looked up at expiry, since inserting or removing tabs shifts it; a button no
    // longer in the bar leaves -1.
    for(int i = 0; i < owner.getNumTabs(); ++i)
        if(owner.getTabButton(i) == this)
            index = i;
    owner.setCurrentTabIndex(index, true);
}

TabComponent::TabLookAndFeel::TabLookAndFeel() = default;

int TabComponent::TabLookAndFeel::getTabButtonBestWidth(juce::TabBarButton&, int)
{
    return tabWidth;
}

juce::Rectangle<int> TabComponent::TabLookAndFeel::getTabButtonExtraComponentBounds(const juce::TabBarButton&,
                                                                                    juce::Rectangle<int>& textArea,
                                                                                    juce::Component&)
{
    textArea.removeFromLeft(4);
    // textArea is the caller's rectangle, so the text loses this strip and the 4 pixels before it.
    return textArea.removeFromLeft(extraComponentWidth);
}

void TabComponent::TabLookAndFeel::drawTabButton(juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver, bool)
{
    auto area = button.getActiveArea();
    area.removeFromRight(tabGap);
    const bool front = button.getToggleState();
    g.setColour(front ? CommonLookAndFeel::LightBackgroundColor : CommonLookAndFeel::BackgroundColor);
    g.fillRect(area);

    auto colour = CommonLookAndFeel::TitleTextColor;
    if(!isMouseOver)
        colour = front ? colour.brighter(0.4f) : colour.darker(1.0f);
    g.setColour(colour);
    g.setFont((float) textHeight);

    auto textArea = area;
    textArea.removeFromLeft(std::min(textArea.getWidth(), extraComponentWidth + 4));
    // With no extra component, an area 92 wide keeps 88 after the 4 pixel strip, then 74 for the
    // text, which starts 11 from the left.
    textArea = {textArea.getX() + 7, textArea.getY(), std::max(0, textArea.getWidth() - 14), textArea.getHeight()};
    g.drawText(button.getButtonText(), textArea, textJustification, false);
}

void TabComponent::TabLookAndFeel::drawTabAreaBehindFrontButton(juce::TabbedButtonBar&, juce::Graphics&, int, int) {}

TabComponent::TabComponent(bool switchesOnDrag)
    : juce::TabbedComponent(juce::TabbedButtonBar::TabsAtTop), tabLookAndFeel(std::make_unique<TabLookAndFeel>()),
      switchesOnDrag(switchesOnDrag)
{
    setLookAndFeel(tabLookAndFeel.get());
    setOutline(0);
    setTabBarDepth(30);
}

TabComponent::~TabComponent()
{
    // Detached before it is deleted, because the base class and the child components outlive it
    // and would still refer to it.
    setLookAndFeel(nullptr);
    tabLookAndFeel.reset();
}

juce::TabBarButton* TabComponent::createTabButton(const juce::String& tabName, int)
{
    return new TabButton(tabName, getTabbedButtonBar(), switchesOnDrag);
}
} // namespace Orvane::Common
