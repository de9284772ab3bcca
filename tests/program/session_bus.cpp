/*
 * Runs helper processes for the length of an object's life: start() launches them, the destructor
 * ends and reaps them through stop(). The bus address reaches programs started later through the
 * environment.
 */
#include "session_bus.h"

#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run_program.h"

namespace {

// The -1 left behind makes a second call do nothing; passed on to kill, it would mean every
// process that may be signalled.
void stop(pid_t& pid)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    pid = -1;
}

}  // namespace

bool SessionBus::start()
{
    // Its output goes nowhere: "Failed to set fd limit" where the limit cannot be raised.
    pid = start_announcing_server(
        "dbus-daemon",
        [](const std::string& fd) {
            return std::vector<std::string>{"--session", "--nofork", "--nopidfile", "--print-address=" + fd};
        },
        10, &address);
    // The daemon may still be running at this point; pid is kept, so the destructor ends it.
    if (address.empty())
        return false;
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    return true;
}

SessionBus::~SessionBus()
{
    stop(pid);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

bool Background::start(const std::vector<std::string>& argv, const std::string& path)
{
    out_path = path;
    pid = fork();
    if (pid == 0) {
        int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // True says only that the fork worked: a program that cannot be executed ends with 127
    // afterwards.
    return pid > 0;
}

std::string Background::out() const
{
    const std::vector<char> bytes = read_bytes(out_path);
    return std::string(bytes.begin(), bytes.end());
}

Background::~Background() { stop(pid); }
