#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

namespace Orvane::Common
{
class QuarvelApplication;

/** The content of the preferences dialog; the application keeps one for its whole life and shows it on the
    preferences command. Message thread only. */
class QuarvelPreferencesComponent : public juce::Component
{
public:
    explicit QuarvelPreferencesComponent(QuarvelApplication* application);
    ~QuarvelPreferencesComponent() override;

    void paint(juce::Graphics& g) override;

private:
    QuarvelApplication* application;
};
} // namespace Orvane::Common
