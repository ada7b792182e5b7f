// The program entry: the framework creates the one application object and runs it. The application's own
// headers stay out of this file, which is then compiled in a fraction of the time.
#include <juce_events/juce_events.h>

namespace Orvane::Common
{
juce::JUCEApplicationBase* CreateQuarvelApplication();
bool QuarvelDisplayIsNamed();
} // namespace Orvane::Common

int main(int argc, char* argv[])
{
    // Before the framework starts: the application object's context reaches the desktop, which opens ":0.0" when
    // DISPLAY is unset.
    if(!Orvane::Common::QuarvelDisplayIsNamed())
        return 1;
    juce::JUCEApplicationBase::createInstance = &Orvane::Common::CreateQuarvelApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
