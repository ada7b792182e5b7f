#pragma once
#include "CommonLookAndFeel.h"

namespace Orvane::Common
{
/** The application's default look: the common look unchanged. The application context gives it the embedded
    Roboto Regular typeface as its default sans-serif typeface and makes it the framework's default look.
    Message thread only. */
class QuarvelLookAndFeel : public CommonLookAndFeel
{
public:
    QuarvelLookAndFeel() = default;
    ~QuarvelLookAndFeel() override;
};
} // namespace Orvane::Common
