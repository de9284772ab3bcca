/*
 * Forks a pulseaudio process on a socket in a scratch folder, feeds it silence with pacat, records
 * its null sink with parec, and learns its state by parsing what pactl prints.
 * SoundServer::start() sets PULSE_SERVER in this process, and children started later inherit it,
 * so it has to come before recordings and queries. Waiting is polling with 10 ms sleeps against a
 * steady-clock deadline. The destructors signal the children that still run and reap them.
 */
#include "support/sound_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
// Clang reports the sanitiser through __has_feature and GCC through __SANITIZE_THREAD__; the
// checks below accept either.
#define SOUND_SERVER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(SOUND_SERVER_TSAN)
// Under ThreadSanitizer: libpulse (not instrumented) hands its own mutexes to
// its thread through lock-free queues the sanitiser cannot see, and the
// thread's first lock of one then reads as a race with the block's
// allocation. Only that report is left out (pa_mutex_lock never calls back
// into ours): the sound output's own data is still watched, and the locks
// still count.
extern "C" const char* __tsan_default_suppressions() { return "race:pa_mutex_lock\n"; }
#endif

bool sound_server_threads_sanitised()
{
#if defined(__SANITIZE_THREAD__) || defined(SOUND_SERVER_TSAN)
    return true;
#else
    return false;
#endif
}

namespace {

using steady = std::chrono::steady_clock;

// What a program prints on standard output, or "" when it cannot run or fails.
std::string output_of(const std::vector<std::string>& argv)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return "";
    pid_t child = fork();
    if (child < 0) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return "";
    }
    if (child == 0) {
        dup2(pipe_fds[1], 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(pipe_fds[0]);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached when the exec fails. _exit skips the exit handlers and stdio buffers copied from
        // the test process, and 127 is the shell's code for a command not found.
        _exit(127);
    }
    // The parent's writing end has to be closed too, or the read loop would wait for an end of
    // file that does not come when the child exits.
    close(pipe_fds[1]);
    std::string out;
    char buffer[4096];
    // The output is drained before waitpid: a child that prints more than the pipe holds would
    // block in its write and not exit.
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : std::string();
}

// Cuts blanks at both ends, and a carriage return at the end. In "\tMute: yes" a is 1 and b is 9,
// so nine characters are kept; a string of blanks alone gives "".
std::string trim(const std::string& s)
{
    std::size_t a = s.find_first_not_of(" \t");
    std::size_t b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

}  // namespace

bool SoundServer::start()
{
    char pattern[] = "/tmp/sk_sound_server_XXXXXX";
    if (!mkdtemp(pattern)) {
        error = "no scratch folder";
        return false;
    }
    dir = pattern;
    const std::string socket = dir + "/native";
    const std::string log = dir + "/server.log";
    pid = fork();
    if (pid < 0) {
        error = "cannot fork";
        return false;
    }
    if (pid == 0) {
        // These changes come after the fork, so they touch the child's environment and leave the
        // test process's own alone.
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        setenv("HOME", dir.c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        unsetenv("DISPLAY");
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(out, 2);
        const std::string protocol = "module-native-protocol-unix socket=" + socket;
        // -n skips the default start-up script, so the server begins with the modules named by -L.
        // The idle time of -1 keeps it running while no client is connected.
        execlp("pulseaudio", "pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "-n",
               "--log-target=stderr", "-L", "module-null-sink norewinds=1", "-L", protocol.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    const auto deadline = steady::now() + std::chrono::seconds(10);
    while (steady::now() < deadline) {
        int status = 0;
        // WNOHANG notices a server that has ended without blocking on one that runs. The child is
        // reaped by this call, so pid goes back to -1 to keep the destructor from signalling a
        // number the system may have given to another process.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            std::ifstream in(log);
            std::stringstream said;
            said << in.rdbuf();
            error = WIFEXITED(status) && WEXITSTATUS(status) == 127
                        ? "no pulseaudio program (Debian's package pulseaudio)"
                        : "pulseaudio ended at once: " + said.str();
            return false;
        }
        // The socket file alone does not show that the server answers, so a pactl query has to
        // succeed as well.
        if (std::filesystem::exists(socket) && !output_of({"pactl", "info"}).empty())
            return start_keeper();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // pactl --version needs no server, so empty output here points to the program and not to the
    // connection.
    error = output_of({"pactl", "--version"}).empty() ? "no pactl program (Debian's package pulseaudio-utils)"
                                                      : "pulseaudio does not answer";
    return false;
}

bool SoundServer::start_keeper()
{
    keeper = fork();
    if (keeper < 0) {
        error = "cannot fork";
        return false;
    }
    if (keeper == 0) {
        // /dev/zero gives raw zero samples without end, so the stream plays silence until it is
        // killed.
        int zero = open("/dev/zero", O_RDONLY);
        dup2(zero, 0);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execlp("pacat", "pacat", "--raw", "--latency-msec=10", "--client-name=silence keeper", "--stream-name=silence",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // The value of --client-name comes back as the stream's application.name, which is what
    // sink_input_of compares.
    if (!wait_for_sink_inputs(
            [](const std::vector<SinkInput>& inputs) { return sink_input_of(inputs, "silence keeper") != nullptr; },
            std::chrono::seconds(10))) {
        error = "pacat's stream of silence does not play";
        return false;
    }
    output_of({"pactl", "suspend-sink", "null", "1"});
    output_of({"pactl", "suspend-sink", "null", "0"});
    return true;
}

SoundServer::~SoundServer()
{
    // The keeper is ended while its server still runs. The folder goes last because the server's
    // socket and log are in it, and the error_code overload keeps a failed removal from throwing
    // out of the destructor.
    if (keeper > 0) {
        kill(keeper, SIGTERM);
        waitpid(keeper, nullptr, 0);
    }
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    unsetenv("PULSE_SERVER");
    if (!dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
}

bool SinkRecording::start(const std::string& file)
{
    path = file;
    pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execlp("parec", "parec", "--raw", "--device=null.monitor", "--format=s16le", "--rate=44100", "--channels=2",
               "--latency-msec=10", "--client-name=sink recorder", static_cast<char*>(nullptr));
        _exit(127);
    }
    // When the wait runs out, pid stays set, so stop() or the destructor still ends parec.
    const auto deadline = steady::now() + std::chrono::seconds(10);
    while (steady::now() < deadline) {
        if (pactl({"list", "source-outputs"}).find("sink recorder") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<unsigned char> SinkRecording::stop()
{
    // Waiting for parec to exit before opening the file means that it has written all it will
    // write. With pid at -1 the destructor has nothing left to end.
    if (pid > 0) {
        kill(pid, SIGINT);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

SinkRecording::~SinkRecording()
{
    if (pid > 0) {
        kill(pid, SIGINT);
        waitpid(pid, nullptr, 0);
    }
}

std::string pactl(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return output_of(argv);
}

// A "Sink Input #" line opens an entry, and the lines after it belong to that entry until the next
// one; lines before the first are dropped. A failed pactl gives an empty list, just as a server
// with no streams does.
std::vector<SinkInput> sink_inputs()
{
    std::vector<SinkInput> inputs;
    std::istringstream lines(pactl({"list", "sink-inputs"}));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Sink Input #", 0) == 0) {
            inputs.emplace_back();
            continue;
        }
        if (inputs.empty())
            continue;
        SinkInput& input = inputs.back();
        input.text += line + "\n";
        const std::string item = trim(line);
        if (item == "Corked: yes")
            input.corked = true;
        else if (item == "Mute: yes")
            input.muted = true;
        // Splits a property line at ` = "`, four characters long. For `media.name = "tone"` equals
        // is 10 and the size 19, so the value starts at 14 and has 19 - 10 - 5 = 4 characters. The
        // size test keeps the opening quote from passing as the closing one too.
        const std::size_t equals = item.find(" = \"");
        if (equals != std::string::npos && item.size() > equals + 4 && item.back() == '"')
            input.properties[item.substr(0, equals)] = item.substr(equals + 4, item.size() - equals - 5);
    }
    return inputs;
}

// The result points into `inputs`, so it lasts as long as that vector stays alive and unchanged.
// The first match wins.
const SinkInput* sink_input_of(const std::vector<SinkInput>& inputs, const std::string& application)
{
    for (const SinkInput& input : inputs) {
        auto name = input.properties.find("application.name");
        if (name != input.properties.end() && name->second == application)
            return &input;
    }
    return nullptr;
}

bool wait_for_sink_inputs(const std::function<bool(const std::vector<SinkInput>&)>& condition,
                          std::chrono::milliseconds timeout, std::vector<SinkInput>* seen)
{
    // The condition is tried before the clock is looked at, so a timeout of zero still gets one
    // look, and `seen` is filled on failure too, which lets a test print what was there.
    const auto deadline = steady::now() + timeout;
    for (;;) {
        std::vector<SinkInput> inputs = sink_inputs();
        const bool met = condition(inputs);
        if (seen)
            *seen = inputs;
        if (met)
            return true;
        if (steady::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
