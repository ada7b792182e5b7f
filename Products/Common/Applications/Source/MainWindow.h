#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class ScrollBarLookAndFeel;

namespace Orvane::Common
{
class ApplicationContext;

/** The application's one document window. Its content is a viewport that shows the scaled main component;
    the close button asks the application to quit, and on Linux the window carries the menu bar that takes
    the place of the macOS application menu. Message thread only. */
class MainWindow : public juce::DocumentWindow
{
public:
    /** Shows tooltips only while the setting "EnableTooltips" is on. */
    class HidableTooltipWindow : public juce::TooltipWindow
    {
    public:
        HidableTooltipWindow(juce::Component* parent, ApplicationContext* context, int delayMs);
        juce::String getTipFor(juce::Component& component) override;

    private:
        ApplicationContext* context;
    };

    MainWindow(ApplicationContext* context, const juce::String& title, juce::Colour background, int buttons);
    // Stores the window's position and size under "MainWindow", takes the scroll bars' look off them and deletes
    // it, then deletes the viewport and its content.
    ~MainWindow() override;

    void paint(juce::Graphics& g) override;
    void closeButtonPressed() override;
    // Regaining the focus drops the modifier keys held (DropHeldModifierKeys).
    void activeWindowStatusChanged() override;

    // Forgets the modifier keys the framework takes as held, keeping the mouse buttons. A release that the window
    // manager took (Alt of Alt+F4) or that went to a window since closed never reaches the program, which would
    // otherwise read every later key with that modifier (Ctrl+S as Ctrl+Alt+S) until the key is pressed again.
    static void DropHeldModifierKeys();

    // Brings the window to the front and gives it the keyboard focus.
    void BringToFront();

    // Resizes the window at its position. A window larger than its screen is cut to the screen and moved onto
    // it (the viewport's scroll bars then reach the rest of the content); one that was on the screen is kept on
    // it.
    void SetSizeKeptOnScreen(int width, int height);

    ApplicationContext* context;
    HidableTooltipWindow tooltipWindow;
    std::unique_ptr<juce::Viewport> viewport;
    std::unique_ptr<ScrollBarLookAndFeel> scrollBarLookAndFeel; // the look of the viewport's two scroll bars
};
} // namespace Orvane::Common
