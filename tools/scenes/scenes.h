// The show's six 3D scenes: scene, object and material files with their
// textures, built from procedural geometry and pictures.
#pragma once

#include <string>
#include <vector>

// Scene file names as the show loads them, in load order.
std::vector<std::string> scenes_names();

// Writes every scene with its objects, materials and textures below `dir`.
// The pictures "skjerm_rom/skjerm_tom.jpg" and "fysikkfjall/refmap.jpg" that the
// scenes name are not written here: the show's picture set provides them.
bool scenes_generate(const std::string& dir);
