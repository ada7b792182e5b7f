#include "PrivateAvahiDaemon.h"
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;
// Only catches a daemon that hangs: a busy machine, or one under a sanitizer, takes seconds to start it.
constexpr auto startLimit = std::chrono::seconds(90);

std::string FindProgram(const std::string& name)
{
    std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "";
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::stringstream folders(path);
    std::string folder;
    while(std::getline(folders, folder, ':'))
    {
        const std::string candidate = folder + "/" + name;
        if(!folder.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

bool WriteFile(const std::string& path, const std::string& contents)
{
    std::ofstream out(path, std::ios::binary);
    out << contents;
    out.close();
    return !out.fail();
}

// Runs the program with its output in the log file; the child dies with this process. -1 when it cannot start.
pid_t Spawn(const std::vector<std::string>& arguments, const std::string& logPath)
{
    std::vector<char*> argv;
    for(const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if(log < 0)
        return -1;

    const pid_t child = fork();
    if(child == 0)
    {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        const int nothing = open("/dev/null", O_RDONLY);
        if(nothing >= 0)
            dup2(nothing, STDIN_FILENO);
        execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    close(log);
    return child;
}

bool HasEnded(pid_t process)
{
    int status = 0;
    return waitpid(process, &status, WNOHANG) == process;
}

void Terminate(pid_t& process)
{
    if(process <= 0)
        return;
    kill(process, SIGTERM);
    const auto limit = Clock::now() + std::chrono::seconds(3);
    while(!HasEnded(process))
    {
        if(Clock::now() > limit)
        {
            kill(process, SIGKILL);
            waitpid(process, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    process = -1;
}

bool CanConnect(const std::string& socketPath)
{
    const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if(client < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    const bool connected = connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(client);
    return connected;
}

// Whether this process may give a child its own network and mount namespaces.
bool CanUseOwnNamespaces(const std::string& unshare, const std::string& folder)
{
    if(unshare.empty())
        return false;
    const pid_t probe = Spawn({unshare, "--net", "--mount", "true"}, folder + "/probe.log");
    if(probe < 0)
        return false;
    int status = 0;
    waitpid(probe, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// libdbus reads DBUS_SYSTEM_BUS_ADDRESS once, at the first bus connection of the process (Avahi's library makes
// one for each DNS-SD operation), and keeps it until dbus_shutdown: an earlier search in this process would
// otherwise have later ones look for the machine's bus. Nothing of libdbus may be in use while this runs.
void ForgetSystemBusAddress()
{
    using Shutdown = void (*)();
    if(auto* shutdown = reinterpret_cast<Shutdown>(dlsym(RTLD_DEFAULT, "dbus_shutdown")))
        shutdown();
}
} // namespace

PrivateAvahiDaemon::~PrivateAvahiDaemon()
{
    Stop();
}

bool PrivateAvahiDaemon::CannotRun(const std::string& reason)
{
    Fail(reason);
    cannotRunHere = true;
    return false;
}

bool PrivateAvahiDaemon::Fail(const std::string& reason)
{
    failure = reason;
    cannotRunHere = false;
    Stop();
    return false;
}

std::string PrivateAvahiDaemon::ReadLog(const std::string& name) const
{
    std::ifstream in(folder + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool PrivateAvahiDaemon::Start()
{
    if(geteuid() != 0)
        return CannotRun("the private avahi-daemon needs root");
    const std::string busDaemon = FindProgram("dbus-daemon");
    const std::string avahiDaemon = FindProgram("avahi-daemon");
    if(busDaemon.empty() || avahiDaemon.empty())
        return CannotRun("dbus-daemon or avahi-daemon is not installed");

    // One folder per process: the D-Bus library reads the bus address once per process, so a second daemon in
    // the same process must listen where the first did. Short, as socket paths are limited to 107 bytes.
    const std::string folderPath = "/tmp/quarvel-avahi-" + std::to_string(getpid());
    struct stat existing
    {
    };
    if(lstat(folderPath.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode) && existing.st_uid == geteuid())
    {
        std::error_code ignored; // left behind by an earlier process with this id
        std::filesystem::remove_all(folderPath, ignored);
    }
    if(mkdir(folderPath.c_str(), 0700) != 0)
        return Fail("cannot make the folder " + folderPath);
    folder = folderPath;

    // The system bus's own configuration, with its policies, on a socket of our own.
    std::ifstream systemConfiguration("/usr/share/dbus-1/system.conf");
    std::stringstream configuration;
    configuration << systemConfiguration.rdbuf();
    std::string busConfiguration = configuration.str();
    const std::string busSocket = folder + "/system_bus_socket";
    const std::string relativeIncludes = "<includedir>system.d</includedir>";
    const auto includes = busConfiguration.find(relativeIncludes);
    const std::regex listen("<listen>[^<]*</listen>");
    if(includes == std::string::npos || !std::regex_search(busConfiguration, listen))
        return CannotRun("/usr/share/dbus-1/system.conf is missing or has no system.d include or listen address");
    busConfiguration.replace(includes, relativeIncludes.size(), "<includedir>/usr/share/dbus-1/system.d</includedir>");
    busConfiguration = std::regex_replace(busConfiguration, listen, "<listen>unix:path=" + busSocket + "</listen>");
    // A private bus in a folder only root may enter needs no account of its own; staying root also keeps the
    // child's death signal, which a change of user would clear.
    busConfiguration = std::regex_replace(busConfiguration, std::regex("<user>[^<]*</user>"), "");
    const std::string avahiConfiguration = "[server]\n"
                                           "use-ipv4=yes\n"
                                           "use-ipv6=no\n"
                                           "allow-interfaces=lo\n"
                                           "enable-dbus=yes\n"
                                           "[wide-area]\n"
                                           "enable-wide-area=no\n"
                                           "[reflector]\n"
                                           "enable-reflector=no\n";
    if(!WriteFile(folder + "/bus.conf", busConfiguration) || !WriteFile(folder + "/avahi.conf", avahiConfiguration))
        return Fail("cannot write the configuration files");

    const char* previous = getenv("DBUS_SYSTEM_BUS_ADDRESS");
    hadBusAddress = previous != nullptr;
    previousBusAddress = previous != nullptr ? previous : "";
    busAddressExported = true;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + busSocket).c_str(), 1);
    ForgetSystemBusAddress();

    busProcess =
        Spawn({busDaemon, "--config-file=" + folder + "/bus.conf", "--nofork", "--nopidfile"}, folder + "/dbus.log");
    if(busProcess <= 0)
        return Fail("cannot run dbus-daemon");
    const auto busLimit = Clock::now() + startLimit;
    while(!CanConnect(busSocket))
    {
        if(HasEnded(busProcess))
        {
            busProcess = -1;
            return Fail("dbus-daemon did not start: " + ReadLog("dbus.log"));
        }
        if(Clock::now() > busLimit)
            return Fail("dbus-daemon did not start in time: " + ReadLog("dbus.log"));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // In namespaces of its own the daemon gets a fresh loopback interface (down, and without multicast) and a
    // private /run for its pid file.
    const std::string unshare = FindProgram("unshare");
    const std::string ip = FindProgram("ip");
    ownNetwork = !ip.empty() && CanUseOwnNamespaces(unshare, folder);
    std::vector<std::string> avahiCommand = {avahiDaemon, "--no-drop-root", "--no-chroot", "-f",
                                             folder + "/avahi.conf"};
    if(ownNetwork)
        avahiCommand = {unshare,
                        "--net",
                        "--mount",
                        "/bin/sh",
                        "-c",
                        "\"$1\" link set lo up multicast on && mount -t tmpfs tmpfs /run && "
                        "exec \"$2\" --no-drop-root --no-chroot -f \"$3\"",
                        "sh",
                        ip,
                        avahiDaemon,
                        folder + "/avahi.conf"};
    avahiProcess = Spawn(avahiCommand, folder + "/avahi.log");
    if(avahiProcess <= 0)
        return Fail("cannot run avahi-daemon");
    // The daemon says so once it has taken its name on the bus and its host name on the network.
    const auto avahiLimit = Clock::now() + startLimit;
    while(ReadLog("avahi.log").find("Server startup complete") == std::string::npos)
    {
        if(HasEnded(avahiProcess))
        {
            avahiProcess = -1;
            return Fail("avahi-daemon did not start: " + ReadLog("avahi.log"));
        }
        if(Clock::now() > avahiLimit)
            return Fail("avahi-daemon did not start up in time: " + ReadLog("avahi.log"));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void PrivateAvahiDaemon::Stop()
{
    Terminate(avahiProcess);
    Terminate(busProcess);
    if(busAddressExported)
    {
        if(hadBusAddress)
            setenv("DBUS_SYSTEM_BUS_ADDRESS", previousBusAddress.c_str(), 1);
        else
            unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        busAddressExported = false;
        ForgetSystemBusAddress();
    }
    // Only the folder made by Start is ever removed.
    if(folder.rfind("/tmp/quarvel-avahi-", 0) == 0)
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    folder.clear();
}
