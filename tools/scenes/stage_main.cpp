// Writes the show's scenes and clip into a folder, as the content generator does.
//
//   scenes_stage DIR

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "platform/command_line.h"
#include "scenes/clip.h"
#include "scenes/scenes.h"

int main(int argc, char** argv)
{
    CLI::App app("", "scenes_stage");
    command_line_describe(app, "usage: scenes_stage DIR",
                          "Writes the show's six scenes and its clip (test.kpg) into DIR, made if missing.");
    std::string dir;
    app.add_option("DIR", dir, "the folder to write into")->required();
    // A negative code means the work goes on; zero or more is the exit status to end with at once.
    int code = command_line_parse(app, argc, argv);
    if (code >= 0)
        return code;
    try {
        // Missing parent folders are made too, and an existing folder is no error. A failure
        // throws, and the handler below turns it into a message and exit status 1.
        std::filesystem::create_directories(dir);
        if (!scenes_generate(dir)) {
            std::fprintf(stderr, "scenes_stage: %s: the scenes could not be written\n", dir.c_str());
            return 1;
        }
        // Reached only once the scenes are written, so exit status 0 means that both parts
        // succeeded.
        if (!clip_generate(dir + "/test.kpg")) {
            std::fprintf(stderr, "scenes_stage: %s/test.kpg: the clip could not be written\n", dir.c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scenes_stage: %s\n", e.what());
        return 1;
    }
    return 0;
}
