#pragma once
// Whether the X server of a display answers a new connection, asked with a deadline: a server that accepts a
// connection and never reads it would otherwise hold the program's XOpenDisplay for good. Any thread.
#include <string>

namespace Orvane::Common::Testing
{
// Connects to the local X server of display (":5", ":5.0", "unix:5") as Xlib does (the abstract socket first,
// then the socket file) and sends the connection set-up. Empty when the server answers within timeoutMs;
// otherwise what went wrong, naming the display. A display that is not local is not asked: empty.
std::string ProbeDisplay(const std::string& display, int timeoutMs);

// The socket of a local display number, as its server names it: "/tmp/.X11-unix/X5".
std::string DisplaySocketPath(int number);
} // namespace Orvane::Common::Testing
