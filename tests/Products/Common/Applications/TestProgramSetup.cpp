// What the test program sets up before any test runs.
#include "ApplicationBase.h"
#include "QuarvelApplication.h"

#include <dlfcn.h>

// Makes the test program a standalone application in the framework's eyes, as START_JUCE_APPLICATION makes the
// real program: X11 is then set up with thread support and the framework's own error handlers.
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

namespace
{
// Applications started by these tests never ask the real update service: their checks go to a closed port on
// the loopback address unless a test names its own feed.
const bool updateFeedRedirected = []
{
    Orvane::Common::ApplicationBase::DefaultUpdateFeedBaseAddress() = "http://127.0.0.1:9";
    return true;
}();
} // namespace
