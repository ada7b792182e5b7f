// What the test program sets up before any test runs.
#include "ApplicationBase.h"
#include "DisplayProbe.h"
#include "QuarvelApplication.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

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

namespace
{
// Before each test, the tests' X server must answer a new connection: one that accepted it and never read it
// (its socket taken over by another server) would hold the next XOpenDisplay for good. The program ends at once
// instead, naming the display.
class DisplayAnswers : public ::testing::EmptyTestEventListener
{
    void OnTestStart(const ::testing::TestInfo&) override
    {
        const char* display = std::getenv("DISPLAY");
        if(display == nullptr || *display == 0)
            return;
        // The limit only catches a server that never answers, however busy the machine.
        const std::string problem = Orvane::Common::Testing::ProbeDisplay(display, 60000);
        if(problem.empty())
            return;
        std::fprintf(stderr, "%s\n", problem.c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
};

const bool displayChecked = []
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new DisplayAnswers);
    return true;
}();
} // namespace
