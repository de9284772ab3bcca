// Runs a program of the build headless in a directory, with the virtual sound
// output running faster than real time, and collects what it printed.
#pragma once

#include <string>
#include <vector>

struct ProgramRun {
    int exit_code = -1;  // -1: killed or did not start
    std::string out;     // standard output
    std::string err;     // standard error
};

std::string build_program(const char* name);
// With interrupt_after_seconds > 0 the program gets SIGINT (what closing its
// window or pressing Ctrl-C in its terminal sends) after that long.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                       double speed, int timeout_seconds, double interrupt_after_seconds = 0.0);
// A fresh empty directory below the system's temporary directory.
std::string fresh_directory(const char* stem);
bool write_bytes(const std::string& path, const std::vector<unsigned char>& bytes);
