// Packs the staging folder into the show's archive.
#pragma once

#include <string>
#include <vector>

// Every file below `stage` as archive names ("korridor/korridor.krs"): first the
// names in `first` that exist, then the rest in sorted order.
std::vector<std::string> pack_list(const std::string& stage, const std::vector<std::string>& first);

// Writes the archive at `archive` holding `names` read from `stage`.
// Returns false (with a message) when the archive cannot be written.
bool pack_archive(const std::string& stage, const std::vector<std::string>& names, const std::string& archive);
