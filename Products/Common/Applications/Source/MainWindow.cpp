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

void MainWindow::BringToFront()
{
    setVisible(true);
    toFront(true);
}
} // namespace Orvane::Common
