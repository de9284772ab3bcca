// A PulseAudio server of a test's own, with one null sink ("null"): started in a
// private folder (its own XDG_RUNTIME_DIR and HOME, so it never meets the
// desktop's server), and reached through PULSE_SERVER, which start() sets for
// the test process and so for the sound output and pactl.
//
// A null sink that nothing plays on renders two seconds at a time, so a
// stream starting on it would wait up to two seconds to be taken. A stream of
// silence at a low latency (pacat, "silence keeper") keeps it rendering in
// small steps, and the sink is suspended and resumed once it plays so that
// the two seconds begun at the start are dropped. The sink does without
// rewinds: a sink that rewinds renders again what it had rendered ahead when a
// stream corks or uncorks, which a recording from its monitor cannot take
// back, so the recording would differ from what a device plays.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct SoundServer {
    pid_t pid = -1;
    pid_t keeper = -1;
    std::string dir;
    std::string error;  // why it did not start

    // False (with `error`) when the server cannot be started: no pulseaudio
    // program, or it does not answer within a few seconds.
    bool start();
    bool start_keeper();
    ~SoundServer();
};

// A stream playing on the server, as `pactl list sink-inputs` shows it.
struct SinkInput {
    bool corked = false;
    bool muted = false;
    std::map<std::string, std::string> properties;  // media.name, application.name, ...
    std::string text;                               // pactl's own lines
};

// What the null sink plays, recorded from its monitor by parec into a file
// (44100 Hz stereo 16-bit).
struct SinkRecording {
    pid_t pid = -1;
    std::string path;

    // Starts recording and waits until the server lists the recording stream.
    bool start(const std::string& file);
    // Ends the recording: what was recorded.
    std::vector<unsigned char> stop();
    ~SinkRecording();
};

// True in a ThreadSanitizer build. SDL audio's own pulse threads pass
// libpulse's buffers between them through lock-free lists the sanitiser
// cannot follow, so its reports there are about libpulse, not this program:
// tests leave SDL audio on the server out of such a build.
bool sound_server_threads_sanitised();

// What `pactl ARGS...` prints on standard output; empty when it fails.
std::string pactl(const std::vector<std::string>& args);
std::vector<SinkInput> sink_inputs();
// The one of an application (by its application.name), or null.
const SinkInput* sink_input_of(const std::vector<SinkInput>& inputs, const std::string& application);
// Waits (at most `timeout`) until the sink inputs satisfy `condition`; the
// last ones seen in *seen.
bool wait_for_sink_inputs(const std::function<bool(const std::vector<SinkInput>&)>& condition,
                          std::chrono::milliseconds timeout, std::vector<SinkInput>* seen = nullptr);
