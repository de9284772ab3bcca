// Reader for the RAR archives (format of RAR 1.5 to 2.x) that hold the show's data files.
#pragma once

#include <cstdint>

// Finds the entry `name` in the archive file `archive` and unpacks it. Names
// match with letter case ignored and '/', '\\' and '_' alike. On success the
// unpacked bytes are a new malloc'd block in *bytes with their count in *size;
// on failure *bytes is null and *size 0. An empty or null password means none.
bool archive_extract(const char* archive, const char* password, const char* name, unsigned char** bytes,
                     std::uint32_t* size);
