// Writer of RAR 2.x archives: stored entries and entries compressed with the
// RAR 2.0 LZ method (unpack version 20), optionally solid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct RarWriterFile {
    std::string name;  // path inside the archive, '/' between folders
    std::vector<std::uint8_t> bytes;
};

struct RarWriterOptions {
    bool store = false;  // every entry stored (method 0x30)
    bool solid = false;  // one compressed stream across all entries
    // A non-solid entry whose compression saves less than this share of its
    // size (in percent) is stored instead: already-compressed files (pictures,
    // music, video) then cost a copy to read instead of an unpacking.
    int store_below_percent = 0;
};

// Builds the whole archive in memory. Entries appear in the given order; all
// timestamps are fixed so the same input always gives the same bytes.
std::vector<std::uint8_t> rar_writer_build(const std::vector<RarWriterFile>& files, const RarWriterOptions& options);

// Compresses one block of bytes as a RAR 2.0 stream (non-solid): used by the
// writer and by tests that want a raw stream.
std::vector<std::uint8_t> rar_writer_compress(const std::uint8_t* data, std::size_t size);
