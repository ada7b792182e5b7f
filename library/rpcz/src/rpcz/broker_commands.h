#pragma once

namespace rpcz::command
{
// Frontend commands: an application thread's DEALER sends [empty][byte][arguments]; the frontend ROUTER
// delivers them to the broker behind the sender's identity.
constexpr char kRequest = 0x01;         // connection index, response wrapper, request frames
constexpr char kConnect = 0x02;         // endpoint[, routing id]; reply [empty][index] (+[errno] when refused)
constexpr char kBind = 0x03;            // endpoint, server function; reply [empty][empty] or [empty][errno]
constexpr char kReply = 0x04;           // server socket index, reply frames
constexpr char kCloseConnection = 0x05; // connection index
constexpr char kQuit = 0x0F;
constexpr char kAdd = 0x11; // closure pointer

// Worker commands: the broker sends [worker identity][empty][byte][arguments].
constexpr char kRunClosure = 0x11;           // closure pointer
constexpr char kRunServerFunction = 0x12;    // server function, server socket index, received frames
constexpr char kInvokeClientCallback = 0x13; // response callback, outcome, response frames
constexpr char kWorkerQuit = 0x1F;

// Worker reports to the broker.
constexpr char kReady = 0x21;
constexpr char kWorkerDone = 0x22;
constexpr char kWorkerIdle = 0x23;
} // namespace rpcz::command
