#pragma once
#include <juce_core/juce_core.h>

#include <functional>

namespace Orvane::Common
{
/** Opens a web address in the user's browser (only "http" and "https" addresses) or a folder in the file
    manager, handed to xdg-open as a program argument, never through a shell. A test installs a handler of its
    own that records the address instead. Message thread only. */
class BrowserLauncher
{
public:
    using Handler = std::function<bool(const juce::String& url)>;

    // True when url is an http or https address with a host.
    static bool IsWebAddress(const juce::String& url);

    // Opens url when it is a web address; false when it is not or the browser could not be started.
    static bool Open(const juce::String& url);

    // Replaces the browser with handler (empty: the browser again).
    static void SetHandler(Handler handler);

    /** Shows the folder of file (file itself when it is a folder) in the file manager through xdg-open; an
        installed handler gets the folder's "file://" address instead. False when there is no such folder or
        xdg-open could not be started. */
    static bool RevealFile(const juce::File& file);
};
} // namespace Orvane::Common
