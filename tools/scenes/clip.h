// The video clip "test.kpg" shown on the screen of the skjerm_rom scene: a
// looping plasma with a scrolling greeting, 256×256, 25 frames per second.
#pragma once

#include <string>

bool clip_generate(const std::string& path);
