#pragma once
#include <string>
#include <sys/types.h>

/** A private avahi-daemon for tests, limited to the loopback interface, behind a private D-Bus system bus whose
    socket lies in a temporary folder. The bus address is exported to this process (and to the daemons) while they
    run. Where the process may create namespaces, avahi-daemon runs in its own network and mount namespaces, so its
    multicast stays on a loopback interface of its own and its pid file cannot meet another daemon's; otherwise it
    runs on the machine's loopback interface.

    Needs root (the bus policy lets only root or the user "avahi" own Avahi's name; the bus runs as root too). Both
   daemons are stopped by Stop() or the destructor, and die with this process. One thread. */
class PrivateAvahiDaemon
{
public:
    PrivateAvahiDaemon() = default;
    ~PrivateAvahiDaemon();

    PrivateAvahiDaemon(const PrivateAvahiDaemon&) = delete;
    PrivateAvahiDaemon& operator=(const PrivateAvahiDaemon&) = delete;

    // Starts both daemons and waits until the bus takes connections and avahi-daemon says it has started up,
    // however long a busy machine makes that (a deadline of minutes only catches a daemon that hangs). False, with
    // the reason in GetFailure(), when they did not start; whatever was started is stopped again. CannotRunHere()
    // then tells a machine where they cannot run at all from a start that failed.
    bool Start();
    void Stop();

    const std::string& GetFailure() const { return failure; }
    // After a failed Start: the daemons cannot run here (not root, not installed, no system bus configuration).
    bool CannotRunHere() const { return cannotRunHere; }
    bool RunsInOwnNetwork() const { return ownNetwork; }

private:
    bool Fail(const std::string& reason);
    bool CannotRun(const std::string& reason);
    std::string ReadLog(const std::string& name) const;

    std::string folder; // the temporary folder; empty when none
    pid_t busProcess = -1;
    pid_t avahiProcess = -1;
    bool ownNetwork = false;
    bool busAddressExported = false;
    bool hadBusAddress = false;
    std::string previousBusAddress;
    std::string failure;
    bool cannotRunHere = false;
};
