// Every picture the show loads, drawn from code (text set with the DejaVu fonts).
#pragma once

#include <string>
#include <vector>

// Names of the pictures in the order the show loads them, plus the screen's
// stand-in picture "skjerm_rom/skjerm_tom.jpg".
std::vector<std::string> pictures_names();

// Writes every picture below `dir` (subfolders are created), drawn at `scale`
// times its size (2: the large set, a full-screen picture 1280 x 960; the same
// drawing with twice the pixels, not an enlargement). Returns false on the
// first file that cannot be written.
bool pictures_generate(const std::string& dir, int scale = 1);
