#include "MainWindow.h"

#include "ApplicationContext.h"
#include "ScrollBarLookAndFeel.h"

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
    toFront(true);
}

void MainWindow::SetSizeKeptOnScreen(int width, int height)
{
    const auto previous = getBounds();
    auto bounds = previous.withSize(width, height);
    if(const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(bounds))
    {
        // A window the user placed partly off the screen stays where it is unless it no longer fits.
        const auto screen = display->userArea;
        const bool tooLarge = width > screen.getWidth() || height > screen.getHeight();
        if(tooLarge || (screen.contains(previous) && !screen.contains(bounds)))
            bounds = bounds.withSize(std::min(width, screen.getWidth()), std::min(height, screen.getHeight()))
                         .constrainedWithin(screen);
    }
    setBounds(bounds);
}
} // namespace Orvane::Common
