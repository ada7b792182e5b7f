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

    // The window's state as stored under "MainWindow", in the framework's form: the content window's place and size
    // on the screen ("x y w h"), then the window manager's frame around it ("frame top left bottom right") when
    // known. Until the window manager has shown the window where it was put, the place and size it was given:
    // never a size the window had before the window manager placed it.
    juce::String getWindowStateAsString();
    // Puts the window where a stored state says, its frame kept inside the screen that holds most of it; the size
    // stays (it follows the content). False, with nothing changed, for a state that is unreadable, of a size zero
    // or absurd, or off every screen.
    bool restoreWindowStateFromString(const juce::String& state);

    // Resizes the window at its position. A window larger than its screen is cut to the screen and moved onto
    // it (the viewport's scroll bars then reach the rest of the content); one that was on the screen is kept on
    // it.
    void SetSizeKeptOnScreen(int width, int height);

    void moved() override;
    void resized() override;
    void visibilityChanged() override;

    ApplicationContext* context;
    HidableTooltipWindow tooltipWindow;
    std::unique_ptr<juce::Viewport> viewport;
    std::unique_ptr<ScrollBarLookAndFeel> scrollBarLookAndFeel; // the look of the viewport's two scroll bars

private:
    // Until the window manager shows the window at the bounds the program gave it, puts it back there: the window
    // manager places a window it has not framed yet by its frame, and the framework takes a place or size the
    // server reports before the window manager has handled the last request as the window's own.
    void KeepPlacement();

    juce::Rectangle<int> placement; // the bounds given to the window, until the window manager shows them
    bool placed = true;             // the window manager showed the window at placement
    bool placing = false;           // inside KeepPlacement's own move
    int corrections = 0;
};
} // namespace Orvane::Common
