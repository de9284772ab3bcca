// The show's six 3D scenes (scene, object and material files).
#pragma once

#include <string>
#include <vector>

// Scene file names as the show loads them, in load order.
std::vector<std::string> scenes_names();

// Writes every scene with its objects and materials below `dir`.
bool scenes_generate(const std::string& dir);
