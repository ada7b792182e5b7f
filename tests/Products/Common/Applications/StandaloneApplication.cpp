// Makes the test program a standalone application in the framework's eyes, as START_JUCE_APPLICATION makes the
// real program: X11 is then set up with thread support and the framework's own error handlers.
#include "QuarvelApplication.h"

#include <dlfcn.h>

namespace
{
juce::JUCEApplicationBase* CreateApplication()
{
    return new Orvane::Common::QuarvelApplication();
}

bool Register()
{
    juce::JUCEApplicationBase::createInstance = &CreateApplication;
    // The framework unloads libX11 when its windowing shuts down; the library's own caches then look leaked to
    // LeakSanitizer. Kept loaded for the life of the process, they stay reachable.
    dlopen("libX11.so.6", RTLD_NOW | RTLD_NODELETE);
    return true;
}

[[maybe_unused]] const bool registered = Register();
} // namespace
