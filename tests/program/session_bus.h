// A desktop session bus of a test's own (dbus-daemon --session), and programs
// run beside the test with their output in a file (a bus monitor, a stand-in
// service).
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

// A session bus daemon; its address goes into DBUS_SESSION_BUS_ADDRESS of the
// test's process (and so of every program it starts) once it runs.
struct SessionBus {
    pid_t pid = -1;
    std::string address;

    bool start();
    ~SessionBus();
};

// A program running beside the test, its standard output and error in `out_path`.
struct Background {
    pid_t pid = -1;
    std::string out_path;

    bool start(const std::vector<std::string>& argv, const std::string& out_path);
    std::string out() const;  // what it has written so far
    ~Background();
};
