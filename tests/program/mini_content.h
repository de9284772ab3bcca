// A complete set of the show's files in miniature (tiny pictures, a short
// tune, bare scenes, a two-frame clip), for running the real program in tests.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

using MiniFiles = std::map<std::string, std::vector<std::uint8_t>>;

// Every file the show loads, by name.
MiniFiles mini_content();
// The names of the 56 pictures in load order.
const std::vector<std::string>& mini_picture_names();
// The archive "data.dat" holding `files` (compressed, in name order).
std::vector<std::uint8_t> mini_archive(const MiniFiles& files);
