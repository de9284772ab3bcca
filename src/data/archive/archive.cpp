#include "data/archive/archive.h"

// Placeholder until the reader lands: no archive is ever found.
bool archive_extract(const char*, const char*, const char*, unsigned char** bytes, std::uint32_t* size)
{
    if (bytes)
        *bytes = nullptr;
    if (size)
        *size = 0;
    return false;
}
