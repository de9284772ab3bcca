/*
 * Starts programs as child processes for the tests and gathers what they say, with small helpers
 * for the files and directories they work on. Both launchers make their pipes before forking, and
 * the child redirects its output and execs while the parent polls the read ends until end of file
 * or a deadline. run_program reaps its child and returns an exit code; start_announcing_server
 * returns without waiting for the server to end, so its caller has to end and reap it.
 */
#include "run_program.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

std::string build_program(const char* name)
{
    const char* bin = std::getenv("SKUMRING_BINARY_DIR");
    return (fs::path(bin ? bin : ".") / "bin" / name).string();
}

std::string fresh_directory(const char* stem)
{
    // The process id keeps test processes that run at once apart: stem "shots" in process 4242
    // gives shots-4242. A second call with the same stem in one process empties that same
    // directory again.
    fs::path dir = fs::temp_directory_path() / (std::string(stem) + "-" + std::to_string(getpid()));
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    return dir.string();
}

bool write_bytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

std::vector<char> read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream in(text);
    // "a\n\nb\n" gives "a", "" and "b": an empty line is kept, the final line end adds none.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

pid_t start_announcing_server(const std::string& program,
                              const std::function<std::vector<std::string>(const std::string& fd)>& args,
                              int timeout_seconds, std::string* line)
{
    line->clear();
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    // Made before the fork, from the write end's number: the child inherits that descriptor under
    // the same number and keeps it across exec.
    const std::vector<std::string> all = args(std::to_string(fds[1]));
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        std::vector<char*> argv = {const_cast<char*>(program.c_str())};
        for (const std::string& a : all)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(program.c_str(), argv.data());
        _exit(127);
    }
    // If the parent kept its own write end, a server that dies early would not show as end of
    // file.
    close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    // Waits in steps of 200 ms so that the deadline is checked while the server is silent.
    while (pid > 0 && std::chrono::steady_clock::now() < deadline && poll(&p, 1, 200) >= 0) {
        char c;
        if ((p.revents & (POLLIN | POLLHUP)) == 0)
            continue;
        if (read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        *line += c;
    }
    close(fds[0]);
    return pid;
}

void program_settings_here()
{
    char here[4096];
    if (getcwd(here, sizeof here))
        setenv("XDG_CONFIG_HOME", (std::string(here) + "/config").c_str(), 1);
}

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                       const ProgramOptions& options)
{
    ProgramRun run;
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        return run;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        // Has to follow chdir, since the settings path is built from the working directory.
        program_settings_here();
        if (options.speed > 0) {
            setenv("SKUMRING_HEADLESS", "1", 1);
            setenv("SKUMRING_AUDIO", "virtual", 1);
            setenv("SKUMRING_SPEED", std::to_string(options.speed).c_str(), 1);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    // Both pipes are drained together: a program blocked on a full one while only the other was
    // read would not get on.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open_pipes = 2;
    std::size_t next_signal = 0;
    const auto start = std::chrono::steady_clock::now();
    auto since = [](std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    };
    bool counting = !options.started;
    auto count_from = start;
    while (open_pipes > 0 && since(start) < options.timeout_seconds) {
        // The 20 ms limit lets `started`, the signals and the timeout be looked at even when
        // nothing is printed.
        poll(fds, 2, 20);
        if (!counting && options.started()) {
            counting = true;
            count_from = std::chrono::steady_clock::now();
        }
        // Signals go in list order, each delay counted from the same moment: with delays 2.0 and
        // 1.0 both are sent at 2.0, as the second waits for the first.
        while (counting && next_signal < options.signals.size() &&
               since(count_from) >= options.signals[next_signal].second)
            kill(pid, options.signals[next_signal++].first);
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                // poll skips a negative descriptor and clears its revents, so a finished pipe is
                // not read again.
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    if (open_pipes > 0)
        kill(pid, SIGKILL);
    for (pollfd& f : fds)
        if (f.fd >= 0)
            close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // A chdir or execv that failed in the child shows as 127; -1 stands for an end by a signal,
    // the SIGKILL above included.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                       double speed, int timeout_seconds, double interrupt_after_seconds)
{
    ProgramOptions options;
    options.speed = speed;
    options.timeout_seconds = timeout_seconds;
    if (interrupt_after_seconds > 0.0)
        options.signals.push_back({SIGINT, interrupt_after_seconds});
    return run_program(program, args, dir, options);
}
