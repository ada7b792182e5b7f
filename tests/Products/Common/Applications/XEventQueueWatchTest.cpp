// An X event that a round trip reads ahead into Xlib's queue, with nothing more to come on the connection: the
// message loop dispatches it only through the watch. Xlib's names clash with ordinary ones: compiled alone.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <poll.h>

// The framework's own X declarations (its display), after everything that Xlib's macros would break.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "XEventQueueWatch.h"

#include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace Orvane::Common
{
namespace
{
bool ConnectionHasData(int descriptor, int timeoutMs)
{
    pollfd watched{descriptor, POLLIN, 0};
    return poll(&watched, 1, timeoutMs) > 0 && (watched.revents & POLLIN) != 0;
}

// The server moves the window at another client's request (as a window manager would); the framework learns of
// it only from the event on its connection.
TEST(XEventQueueWatch, AnEventReadAheadByARoundTripIsDispatchedThoughTheConnectionHasNoMoreData)
{
    juce::ScopedJuceInitialiser_GUI gui;
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    ASSERT_NE(display, nullptr) << "no X display";
    auto watch = XEventQueueWatch::Start();
    ASSERT_NE(watch, nullptr);

    juce::Component window;
    window.setOpaque(true);
    window.setBounds(100, 100, 300, 200);
    window.addToDesktop(0);
    window.setVisible(true);
    auto* peer = window.getPeer();
    ASSERT_NE(peer, nullptr);
    const auto id = (::Window) reinterpret_cast<uintptr_t>(peer->getNativeHandle());
    const int connection = ConnectionNumber(display);

    // Everything the window's start brings is painted, answered and dispatched (by the framework's own dispatch
    // of its connection): nothing more comes on the connection.
    for(int round = 0; round < 3; ++round)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        peer->performAnyPendingRepaintsNow();
        XSync(display, False);
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(connection);
    }
    ASSERT_EQ(XEventsQueued(display, QueuedAlready), 0);
    ASSERT_EQ(window.getScreenPosition(), juce::Point<int>(100, 100));

    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    XMoveWindow(other, id, 420, 310);
    XSync(other, False);
    XCloseDisplay(other);
    ASSERT_TRUE(ConnectionHasData(connection, 60000)) << "the server sent no event for the move";

    // The round trip of the main window's placement, which asks the server for the mouse buttons.
    juce::ModifierKeys::getCurrentModifiersRealtime();
    const int readAhead = XEventsQueued(display, QueuedAlready);
    const bool moreData = ConnectionHasData(connection, 0);
    std::cout << "reached: " << readAhead << " event(s) read ahead into Xlib's queue, "
              << (moreData ? "more data" : "no more data") << " on the connection" << std::endl;
    ASSERT_GT(readAhead, 0);
    ASSERT_FALSE(moreData);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while(window.getScreenPosition() != juce::Point<int>(420, 310) && std::chrono::steady_clock::now() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_EQ(window.getScreenPosition(), juce::Point<int>(420, 310))
        << "the event waited in Xlib's queue while the loop slept";
    window.removeFromDesktop();
}
} // namespace
} // namespace Orvane::Common
