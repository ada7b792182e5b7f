#include "MainWindow.h"

#include "ApplicationContext.h"
#include "ScrollBarLookAndFeel.h"

#include <algorithm>
#include <optional>

namespace Orvane::Common
{
MainWindow::HidableTooltipWindow::HidableTooltipWindow(juce::Component* parent, ApplicationContext* context,
                                                       int delayMs)
    : juce::TooltipWindow(parent, delayMs), context(context)
{
}

juce::String MainWindow::HidableTooltipWindow::getTipFor(juce::Component& component)
{
    if(context != nullptr && context->properties != nullptr &&
       !context->GetSettings().getBoolValue("EnableTooltips", true))
        return {};
    return juce::TooltipWindow::getTipFor(component);
}

MainWindow::MainWindow(ApplicationContext* context, const juce::String& title, juce::Colour background, int buttons)
    : juce::DocumentWindow(title, background, buttons, true), context(context), tooltipWindow(this, context, 700)
{
}

MainWindow::~MainWindow()
{
    if(context != nullptr && context->properties != nullptr)
        context->GetSettings().setValue("MainWindow", getWindowStateAsString());
    if(viewport != nullptr)
    {
        viewport->getVerticalScrollBar().setLookAndFeel(nullptr);
        viewport->getHorizontalScrollBar().setLookAndFeel(nullptr);
    }
    scrollBarLookAndFeel.reset();
    clearContentComponent();
    viewport.reset();
}

namespace
{
// No screen is this large: a stored size beyond it is not a window's.
constexpr int largestSide = 16384;
// A frame thicker than this is not a window manager's.
constexpr int thickestFrame = 512;
// Corrections sent at most while the window manager shows the window elsewhere: a bound on one that refuses them.
constexpr int mostCorrections = 8;

// A whole number of at most seven digits, so that sums of them cannot overflow.
std::optional<int> ParseCoordinate(const juce::String& token)
{
    const auto digits = token.startsWithChar('-') ? token.substring(1) : token;
    if(digits.isEmpty() || digits.length() > 7 || !digits.containsOnly("0123456789"))
        return std::nullopt;
    return token.getIntValue();
}
} // namespace

juce::String MainWindow::getWindowStateAsString()
{
    auto state = (stage == Stage::Unshown || stage == Stage::Settled ? getBounds() : placement).toString();
    if(const auto frame = KnownFrame())
        state << " frame " << frame->getTop() << ' ' << frame->getLeft() << ' ' << frame->getBottom() << ' '
              << frame->getRight();
    return state;
}

bool MainWindow::restoreWindowStateFromString(const juce::String& state)
{
    auto tokens = juce::StringArray::fromTokens(state, false);
    tokens.removeEmptyStrings();
    const bool withFrame = tokens.size() == 9 && tokens[4] == "frame";
    if(tokens.size() != 4 && !withFrame)
        return false;
    int values[8] = {};
    for(int i = 0, value = 0; i < tokens.size(); ++i)
    {
        if(i == 4)
            continue;
        const auto parsed = ParseCoordinate(tokens[i]);
        if(!parsed.has_value())
            return false;
        values[value++] = *parsed;
    }
    const juce::Rectangle<int> content(values[0], values[1], values[2], values[3]);
    if(content.getWidth() <= 0 || content.getHeight() <= 0 || content.getWidth() > largestSide ||
       content.getHeight() > largestSide)
        return false;
    const juce::BorderSize<int> frame(values[4], values[5], values[6], values[7]);
    for(const int side : {frame.getTop(), frame.getLeft(), frame.getBottom(), frame.getRight()})
        if(side < 0 || side > thickestFrame)
            return false;

    // The screen that holds most of the stored frame; none holds any of it: off every screen.
    const auto storedFrame = frame.addedTo(content);
    const juce::Displays::Display* screen = nullptr;
    int largestOverlap = 0;
    for(const auto& display : juce::Desktop::getInstance().getDisplays().displays)
    {
        const auto overlap = display.userArea.getIntersection(storedFrame);
        if(overlap.getWidth() * overlap.getHeight() > largestOverlap)
        {
            largestOverlap = overlap.getWidth() * overlap.getHeight();
            screen = &display;
        }
    }
    if(screen == nullptr)
        return false;

    // At the stored place with today's size, moved inside the screen (its top-left corner first when it is larger).
    auto shown = frame.addedTo(getBounds().withPosition(content.getPosition()));
    shown = shown.withPosition(
        juce::jmax(screen->userArea.getX(), juce::jmin(shown.getX(), screen->userArea.getRight() - shown.getWidth())),
        juce::jmax(screen->userArea.getY(),
                   juce::jmin(shown.getY(), screen->userArea.getBottom() - shown.getHeight())));
    setTopLeftPosition(frame.subtractedFrom(shown).getPosition());
    return true;
}

void MainWindow::moved()
{
    juce::DocumentWindow::moved();
    NoteAskedBounds();
    ReportForTesting();
    KeepPlacement();
}

void MainWindow::resized()
{
    juce::DocumentWindow::resized();
    NoteAskedBounds();
    ReportForTesting();
    KeepPlacement();
}

void MainWindow::NoteAskedBounds()
{
    // Each place and size the window is put at before it shows is asked of the window manager too, which may handle
    // the request late and show the window there.
    if(stage == Stage::Unshown && std::find(askedBounds.begin(), askedBounds.end(), getBounds()) == askedBounds.end())
        askedBounds.push_back(getBounds());
}

void MainWindow::ReportForTesting()
{
    if(onReportForTesting && !placing && isShowing())
        onReportForTesting(getBounds(), stage == Stage::Settled);
}

void MainWindow::visibilityChanged()
{
    juce::DocumentWindow::visibilityChanged();
    if(isVisible() && stage == Stage::Unshown)
    {
        placement = getBounds();
        askedBounds.push_back(placement);
        stage = Stage::AwaitingFrame;
        showWatch.Start(WindowShowWatch::PeriodMs());
    }
}

void MainWindow::broughtToFront()
{
    juce::DocumentWindow::broughtToFront();
    // After the window showed, only the window manager brings it to the front: it has framed and mapped it.
    if(stage != Stage::Unshown && !mapped && !bringingToFront)
    {
        mapped = true;
        KeepPlacement();
    }
}

std::optional<juce::BorderSize<int>> MainWindow::KnownFrame() const
{
    auto* peer = getPeer();
    const auto frame = peer != nullptr ? peer->getFrameSizeIfPresent() : juce::ComponentPeer::OptionalBorderSize();
    // A frame of nothing is what the framework reports before the window manager has framed the window.
    if(!frame || (frame->getTopAndBottom() == 0 && frame->getLeftAndRight() == 0))
        return std::nullopt;
    return *frame;
}

juce::Rectangle<int> MainWindow::FittedOnScreen(juce::Rectangle<int> bounds, juce::BorderSize<int> frame,
                                                std::optional<juce::Rectangle<int>> previous)
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(frame.addedTo(bounds));
    if(display == nullptr)
        return bounds;
    const auto screen = display->userArea;
    const auto fitted = bounds.withSize(
        juce::jlimit(1, juce::jmax(1, screen.getWidth() - frame.getLeftAndRight()), bounds.getWidth()),
        juce::jlimit(1, juce::jmax(1, screen.getHeight() - frame.getTopAndBottom()), bounds.getHeight()));
    const bool tooLarge = fitted.getWidth() < bounds.getWidth() || fitted.getHeight() < bounds.getHeight();
    // A window the user placed partly off the screen stays where it is unless it no longer fits.
    const bool wasInside = !previous.has_value() || screen.contains(frame.addedTo(*previous));
    if(!tooLarge && (!wasInside || screen.contains(frame.addedTo(fitted))))
        return fitted;
    return frame.subtractedFrom(frame.addedTo(fitted).constrainedWithin(screen));
}

void MainWindow::KeepPlacement()
{
    if(stage == Stage::Settled && lateAnswers && !placing && isShowing())
    {
        // Settled on the program's own correction when the window manager mapped the window: its answer to a
        // request from before the correction may still come (at a place and size asked then), and is corrected
        // again. A report of the window where the program put it changes nothing; any other is a place of the
        // user's or the window manager's, and ends the corrections: a drag keeps the window's size, also to the
        // place where the framework created it.
        const auto frame = KnownFrame();
        const auto bounds = getBounds();
        if(bounds == placement)
            return;
        if(frame && corrections < mostCorrections &&
           !juce::ModifierKeys::getCurrentModifiersRealtime().isAnyMouseButtonDown() && IsLateAnswer(bounds, *frame))
        {
            ++corrections;
            const juce::ScopedValueSetter<bool> inside(placing, true);
            setBounds(placement);
            return;
        }
        lateAnswers = false;
        askedBounds.clear();
    }
    if(placing || stage == Stage::Unshown || stage == Stage::Settled || !isShowing())
        return;
    // Bounds reported before the window manager framed the window are not its own.
    const auto frame = KnownFrame();
    if(!frame)
        return;
    const auto bounds = getBounds();
    if(stage == Stage::AwaitingFrame)
    {
        placement = FittedOnScreen(placement, *frame, std::nullopt);
        askedBounds.push_back(placement);
        stage = Stage::Correcting;
    }
    if(bounds == placement)
    {
        // Until the window manager has mapped the window, bounds show where they were requested, not where the
        // window manager puts them.
        if(mapped)
        {
            stage = Stage::Settled;
            lateAnswers = corrections > 0;
            // Late answers get a limit of their own: the reports of one early request can be many.
            corrections = 0;
        }
        return;
    }
    // Only the user moves the window before the window manager has shown it where the program put it: a report
    // during a drag, or one of a place that the program never asked for (nor the window manager's framing made of
    // one), which is where a drag ended. Any other report is of a request the window manager handled before the
    // correction.
    if(juce::ModifierKeys::getCurrentModifiersRealtime().isAnyMouseButtonDown() ||
       !IsAskedPlace(bounds.getPosition(), *frame))
    {
        stage = Stage::Settled;
        askedBounds.clear();
        // The size is still the program's: a report may be of a size asked for before. At that size, a frame
        // that was inside the screen where it was reported stays inside it.
        if(bounds.getWidth() != placement.getWidth() || bounds.getHeight() != placement.getHeight())
        {
            const juce::ScopedValueSetter<bool> inside(placing, true);
            setBounds(FittedOnScreen(bounds.withSize(placement.getWidth(), placement.getHeight()), *frame, bounds));
        }
        return;
    }
    if(corrections >= mostCorrections)
        return;
    ++corrections;
    const juce::ScopedValueSetter<bool> inside(placing, true);
    setBounds(placement);
}

bool MainWindow::IsAskedPlace(juce::Point<int> position, juce::BorderSize<int> frame) const
{
    // A window manager that places a window by its frame shows it lower and to the right by the frame.
    const juce::Point<int> framed(frame.getLeft(), frame.getTop());
    return std::any_of(askedBounds.begin(), askedBounds.end(),
                       [&](juce::Rectangle<int> asked)
                       { return position == asked.getPosition() || position == asked.getPosition() + framed; });
}

bool MainWindow::IsLateAnswer(juce::Rectangle<int> bounds, juce::BorderSize<int> frame) const
{
    const juce::Point<int> framed(frame.getLeft(), frame.getTop());
    const auto position = bounds.getPosition();
    return std::any_of(askedBounds.begin(), askedBounds.end(),
                       [&](juce::Rectangle<int> asked)
                       {
                           if(position != asked.getPosition() && position != asked.getPosition() + framed)
                               return false;
                           // The user cannot resize the window: at another size than the program put it at, it
                           // shows a request's answer, whose place and size the window manager may report apart.
                           if(bounds.getWidth() != placement.getWidth() || bounds.getHeight() != placement.getHeight())
                               return true;
                           return !asked.isEmpty() && bounds.getWidth() == asked.getWidth() &&
                                  bounds.getHeight() == asked.getHeight();
                       });
}

void MainWindow::PrepareToShow()
{
    auto* peer = getPeer();
    if(peer == nullptr)
        return;
    peer->repaint(getLocalBounds());
    peer->performAnyPendingRepaintsNow();
    // Once the frame is known, the bounds are requested again with it (the framework skips a request for the
    // bounds it has already sent): the window manager then frames the window where it was put. The request in
    // between is narrower, never wider: a window manager may apply it after it has framed the window, and would
    // push a wider window at the screen's edge onto the screen, to a place the program never asked for.
    if(KnownFrame())
    {
        const auto bounds = getBounds();
        setBounds(bounds.withWidth(juce::jmax(1, bounds.getWidth() - 1)));
        setBounds(bounds);
    }
}

void MainWindow::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff000000));
}

void MainWindow::closeButtonPressed()
{
    if(auto* application = juce::JUCEApplication::getInstance())
        application->systemRequestedQuit();
}

void MainWindow::activeWindowStatusChanged()
{
    juce::DocumentWindow::activeWindowStatusChanged();
    if(isActiveWindow())
        DropHeldModifierKeys();
}

void MainWindow::DropHeldModifierKeys()
{
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys::currentModifiers.withOnlyMouseButtons();
}

void MainWindow::BringToFront()
{
    setVisible(true);
    // The framework's raise asks to map the window again too: shown if it was minimised, or if the window manager
    // lost the request to show it.
    const juce::ScopedValueSetter<bool> inside(bringingToFront, true);
    toFront(true);
}

void MainWindow::SetSizeKeptOnScreen(int width, int height)
{
    lateAnswers = false;
    const auto frame = KnownFrame();
    // Until the window manager shows the window where the program put it, its reports are not the window's place.
    const auto previous = stage == Stage::Unshown || stage == Stage::Settled ? getBounds() : placement;
    const auto bounds =
        FittedOnScreen(previous.withSize(width, height), frame.value_or(juce::BorderSize<int>()), previous);
    if(stage != Stage::Unshown && stage != Stage::Settled)
    {
        placement = bounds;
        askedBounds.push_back(placement);
        corrections = 0;
    }
    const juce::ScopedValueSetter<bool> inside(placing, true);
    setBounds(bounds);
}
} // namespace Orvane::Common
