// Runs a program of the build headless in a directory, with the virtual sound
// output running faster than real time, and collects what it printed. Its
// settings folder is DIR/config/skumring (XDG_CONFIG_HOME=DIR/config), so
// that no settings file of the person running the tests is read.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

struct ProgramRun {
    int exit_code = -1;  // -1: killed or did not start
    std::string out;     // standard output
    std::string err;     // standard error
};

std::string build_program(const char* name);

// In a child about to become the program: XDG_CONFIG_HOME at "config" in the
// working directory.
void program_settings_here();

struct ProgramOptions {
    // Above 0: headless, on the virtual sound output running this many times
    // faster than real time. 0: the environment as the test has it.
    double speed = 0.0;
    int timeout_seconds = 300;  // then the program is killed
    // Each signal sent after its delay in seconds, counted from the moment
    // `started` first holds (from the start without it).
    std::vector<std::pair<int, double>> signals;
    std::function<bool()> started;
};
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                       const ProgramOptions& options);
// The same with a speed and a timeout; with interrupt_after_seconds > 0 the
// program gets SIGINT (what closing its window or pressing Ctrl-C in its
// terminal sends) after that long.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                       double speed, int timeout_seconds, double interrupt_after_seconds = 0.0);
// A fresh empty directory below the system's temporary directory.
std::string fresh_directory(const char* stem);
bool write_bytes(const std::string& path, const std::vector<unsigned char>& bytes);
// A file's bytes (none when it cannot be read).
std::vector<char> read_bytes(const std::string& path);
// A text's lines, without their ends.
std::vector<std::string> lines_of(const std::string& text);
// A server that says where it can be reached with one line on a pipe it is
// given (Xvfb's display number, dbus-daemon's address), started with `args`
// made for that pipe's descriptor and its output going nowhere. Its process,
// or -1; `line` is what it said (without the line's end), "" when nothing
// came within `timeout_seconds`.
pid_t start_announcing_server(const std::string& program,
                              const std::function<std::vector<std::string>(const std::string& fd)>& args,
                              int timeout_seconds, std::string* line);
