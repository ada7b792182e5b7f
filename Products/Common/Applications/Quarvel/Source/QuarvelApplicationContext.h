#pragma once
#include "ApplicationContext.h"

namespace Orvane::Common
{
/** The program's context: product name, logo resource and file extensions; its constructor creates the look
    and feel, the instrument client and the table of acceptable devices. Message thread only. */
class QuarvelApplicationContext : public ApplicationContext
{
public:
    QuarvelApplicationContext();
    ~QuarvelApplicationContext() override = default;

    juce::String GetProductName() const override;
    juce::String GetLogoImageResourceName() const override;
    juce::StringArray GetAllFileExtensions() const override;
};
} // namespace Orvane::Common
