#pragma once
#include "WindowShowWatch.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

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

    // Brings the window to the front and gives it the keyboard focus; asks to show it again when it is not shown
    // (minimised, or never shown by the window manager).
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
    // it, its frame and title bar included (the viewport's scroll bars then reach the rest of the content); one
    // that was on the screen is kept on it.
    void SetSizeKeptOnScreen(int width, int height);

    // Whether the window manager has framed the window and shown it where the program put it, or the user has
    // moved it since: from then on the window is where the window manager shows it.
    bool HasSettledPlacement() const { return stage == Stage::Settled; }

    // Makes the window ready to be shown, before it is: paints it once (the framework's first paint of a window
    // re-sends the bounds it has then, which a report of the window manager's may have made out of date), and
    // once the window manager's frame is known, sends the bounds with it, so that the window is framed where it
    // was put.
    void PrepareToShow();

    // Asks again to show the window while the window manager has not taken it; watching from its first show.
    WindowShowWatch& GetShowWatch() { return showWatch; }

    // Tests: told of each place and size reported for the shown window other than by the program's own moves, before
    // the window acts on it, with whether its placement had settled then.
    std::function<void(juce::Rectangle<int> reported, bool settled)> onReportForTesting;

    void moved() override;
    void resized() override;
    void visibilityChanged() override;
    void broughtToFront() override;

    ApplicationContext* context;
    HidableTooltipWindow tooltipWindow;
    std::unique_ptr<juce::Viewport> viewport;
    std::unique_ptr<ScrollBarLookAndFeel> scrollBarLookAndFeel; // the look of the viewport's two scroll bars

private:
    enum class Stage
    {
        Unshown,       // not shown yet: the window is where the program puts it
        AwaitingFrame, // shown; the window manager has not framed it yet
        Correcting,    // framed; the window was put back where the program put it, which the window manager has
                       // not shown yet
        Settled        // where the window manager shows it is the window's place
    };

    // Once the window manager has framed the window, puts it where the program put it, its frame inside the
    // screen. A window manager places a window whose bounds were requested without the frame by its frame (the
    // content ends up lower by the title bar), and the framework takes reports of requests the window manager
    // handled before the correction as the window's own bounds: until the window manager shows the window where
    // it was put, each such report is answered with the correction again. A report during the user's drag, or of
    // a place the program never asked for (where a drag ended), ends this: from then on the window is where the
    // user puts it, at the size the program asked for, its frame kept on the screen if it was there where reported
    // (a window manager may also move the window on its own, to a place the program never asked for).
    void KeepPlacement();
    // Whether the window was asked to be at position since it was made, or the window manager's framing of such a
    // request shows it there.
    bool IsAskedPlace(juce::Point<int> position, juce::BorderSize<int> frame) const;
    // Whether bounds can be the window manager's late answer to a request: at an asked place, or its framing, at
    // the size asked with it or at any size but the one the program put the window at (the window manager may
    // report a request's place before its size). The framework's creation at the screen's origin was asked at no
    // size of the program's, never at the size the window has: a user who drags the window there keeps that size.
    bool IsLateAnswer(juce::Rectangle<int> bounds, juce::BorderSize<int> frame) const;
    // Records the window's bounds as asked of the window manager while it is not shown yet.
    void NoteAskedBounds();
    void ReportForTesting();
    // The frame the window manager puts around the window, when known.
    std::optional<juce::BorderSize<int>> KnownFrame() const;
    // Bounds of that size at that place whose frame lies inside the screen that holds most of it: cut to the
    // screen and moved onto it when too large; moved onto it when wholly inside before (previous) but not now.
    static juce::Rectangle<int> FittedOnScreen(juce::Rectangle<int> bounds, juce::BorderSize<int> frame,
                                               std::optional<juce::Rectangle<int>> previous);

    Stage stage = Stage::Unshown;
    juce::Rectangle<int> placement; // where the program put the window, until Settled
    // Every place and size the window was asked to be at: the framework creates it at the screen's origin, at a
    // size of no meaning (empty here).
    std::vector<juce::Rectangle<int>> askedBounds{juce::Rectangle<int>()};
    int corrections = 0;          // corrections sent since the last placement, or since settling on one
    bool placing = false;         // inside a move of the program's own
    bool mapped = false;          // the window manager mapped the window after it showed
    bool lateAnswers = false;     // settled on a correction of the program's own, not on the window manager's report
    bool bringingToFront = false; // inside BringToFront, whose own call of broughtToFront tells nothing of a map
    WindowShowWatch showWatch{*this};
};
} // namespace Orvane::Common
