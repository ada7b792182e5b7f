#pragma once
#include "CommonLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Orvane::Common
{
/** A tabbed component with flat tabs at the top whose buttons can bring their page to the front when a drag
    hovers over them for 500 ms (when drag switching is on). Message thread only. */
class TabComponent : public juce::TabbedComponent
{
public:
    /** A tab button that is also a drop target: a drag that stays over it switches to its tab. */
    class TabButton : public juce::TabBarButton, public juce::DragAndDropTarget, public juce::Timer
    {
    public:
        TabButton(const juce::String& name, juce::TabbedButtonBar& bar, bool switchesOnDrag);

        bool isInterestedInDragSource(const SourceDetails& dragSourceDetails) override;
        void itemDragEnter(const SourceDetails& dragSourceDetails) override;
        void itemDragExit(const SourceDetails& dragSourceDetails) override;
        void itemDropped(const SourceDetails& dragSourceDetails) override;
        void timerCallback() override;

        static constexpr int dragSwitchDelayMs = 500;

    private:
        bool switchesOnDrag;
    };

    /** Flat tabs: the front tab lighter than the others, no outline, text at the left. */
    class TabLookAndFeel : public CommonLookAndFeel
    {
    public:
        TabLookAndFeel();

        int getTabButtonBestWidth(juce::TabBarButton& button, int tabDepth) override;
        juce::Rectangle<int> getTabButtonExtraComponentBounds(const juce::TabBarButton& button,
                                                              juce::Rectangle<int>& textArea,
                                                              juce::Component& extraComponent) override;
        void drawTabButton(juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver, bool isMouseDown) override;
        void drawTabAreaBehindFrontButton(juce::TabbedButtonBar& bar, juce::Graphics& g, int width,
                                          int height) override;

        int textHeight = 14;
        int tabWidth = 100;
        juce::Justification textJustification{juce::Justification::centredLeft};
        int tabGap = 8;              // unpainted strip at the right of each tab
        int extraComponentWidth = 0; // room for an extra component at the left of each tab
    };

    explicit TabComponent(bool switchesOnDrag = false);
    ~TabComponent() override;

    juce::TabBarButton* createTabButton(const juce::String& tabName, int tabIndex) override;

private:
    std::unique_ptr<TabLookAndFeel> tabLookAndFeel;
    bool switchesOnDrag;
};
} // namespace Orvane::Common
