// The six scenes, each written below `stage` into a directory of its own name.
#pragma once

#include <string>

#include "scenes/build.h"

bool scene_korridor(const std::string& stage);
bool scene_skjerm_rom(const std::string& stage);
bool scene_inni_abstrakt(const std::string& stage);
bool scene_startblob(const std::string& stage);
bool scene_bare_paa_lissom(const std::string& stage);
bool scene_fysikkfjall(const std::string& stage);

// A flat panel from corner p0 along edges du and dv, facing the side of
// `facing` (the edges are swapped when du × dv points the other way).
void panel_facing(KroObject& o, const std::string& material, V3 p0, V3 du, V3 dv, V3 facing, int nu, int nv,
                  float u_repeat, float v_repeat);
// Tube along a path of points (radius r, n sides), outward faces.
void mesh_tube(KroObject& o, const std::string& material, V3 a, V3 b, float r, int sides, int segments, float u_repeat,
               float v_repeat);
// Emissive material: unlit, shows `add_map` as it is (additive or not).
KrmMaterial material_emissive(const std::string& add_map, bool additive);
