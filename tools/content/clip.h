// The video clip "test.kpg" shown on the screen of the skjerm_rom scene.
#pragma once

#include <string>

bool clip_generate(const std::string& path);
