// Writes the show's scenes and clip into a folder, as the content generator does.
//
//   scenes_stage DIR

#include <cstdio>
#include <string>

#include "scenes/clip.h"
#include "scenes/scenes.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    if (!scenes_generate(dir)) {
        std::fprintf(stderr, "scenes_stage: scenes failed\n");
        return 1;
    }
    if (!clip_generate(dir + "/test.kpg")) {
        std::fprintf(stderr, "scenes_stage: clip failed\n");
        return 1;
    }
    return 0;
}
