// The program entry: the framework creates the one application object and runs it. The application's own
// headers stay out of this file, which is then compiled in a fraction of the time.
#include <juce_events/juce_events.h>

namespace Orvane::Common
{
juce::JUCEApplicationBase* CreateQuarvelApplication();
}

int main(int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = &Orvane::Common::CreateQuarvelApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
