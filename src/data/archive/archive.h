// Reader for the RAR archives (format of RAR 1.5 to 2.x) that hold the show's data files.
#pragma once

#include <cstddef>
#include <cstdint>

// Finds the entry `name` in the archive file `archive` and unpacks it. Names
// match with letter case ignored and '/', '\\' and '_' alike. On success the
// unpacked bytes are a new malloc'd block in *bytes with their count in *size;
// on failure *bytes is null and *size 0.
// The archive is opened anew and walked from its start on every call.
bool archive_extract(const char* archive, const char* name, unsigned char** bytes, std::uint32_t* size);

// The same on an archive image already in memory (tools and the fuzzer use it).
bool archive_extract_memory(const unsigned char* data, std::size_t data_size, const char* name, unsigned char** bytes,
                            std::uint32_t* size);

// Why the last call of this thread failed (a short sentence; "" after a success).
const char* archive_error();

// One file entry as its header describes it.
struct ArchiveEntry {
    char name[260];  // plain name part, cut at 259 bytes
    std::uint64_t packed_size;
    std::uint64_t unpacked_size;
    std::uint32_t crc;            // CRC-32 of the unpacked bytes
    std::uint16_t flags;          // the header's flag word
    std::uint8_t unpack_version;  // 15 = RAR 1.5 algorithm, 20 = RAR 2.0, 29 = RAR 3.x ...
    std::uint8_t method;          // 0x30 stored, 0x31..0x35 compressed
    std::uint8_t host_os;
    bool solid;  // continues the state left by the entry before it (RAR 1.5
                 // entries: every one after the first of a solid archive)
    bool encrypted;
    bool directory;
    bool header_ok;  // header CRC matched
};

// Calls visit(entry, context) for every file entry in archive order. Returns
// false (with archive_error() set) when the archive cannot be walked, a cut-off
// one included ("archive is cut off"); entries seen before the damage have been
// visited. *solid gets the archive's solid flag.
bool archive_list(const char* archive, void (*visit)(const ArchiveEntry& entry, void* context), void* context,
                  bool* solid);

// The same on an archive image in memory.
bool archive_list_memory(const unsigned char* data, std::size_t data_size,
                         void (*visit)(const ArchiveEntry& entry, void* context), void* context, bool* solid);

// Unpacks every entry in archive order, each once (a solid archive in one
// pass), and calls visit for each: a folder with null bytes and no error; a
// file with its bytes (checked against its CRC, valid during the call), or
// with null bytes and the reason in `error` when it cannot be unpacked.
// Returns false (with archive_error() set) when the archive cannot be walked
// to its end, a cut-off one for instance; entries before the damage have
// been visited.
using ArchiveUnpackVisit = void (*)(const ArchiveEntry& entry, const unsigned char* bytes, std::size_t size,
                                    const char* error, void* context);
bool archive_unpack_all(const char* archive, ArchiveUnpackVisit visit, void* context);
bool archive_unpack_all_memory(const unsigned char* data, std::size_t data_size, ArchiveUnpackVisit visit,
                               void* context);

// CRC-32 (the zip/RAR polynomial), continuing from `crc` (0 to start).
std::uint32_t archive_crc32(std::uint32_t crc, const void* data, std::size_t size);

// Entries larger than this are refused, whatever their header says.
constexpr std::uint64_t kArchiveMaxEntrySize = 256u * 1024u * 1024u;
