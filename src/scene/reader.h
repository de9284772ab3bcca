// Bounded reading of the scene engine's files: every read either gets all the
// bytes it asks for or fails, so a file that ends early is rejected rather
// than read past its end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "data/data.h"

inline std::size_t reader_left(const MemFile* file) { return file->pos < file->size ? file->size - file->pos : 0; }

// Loads a data file that must start with the four bytes `magic`; null (and the
// file closed) when it is missing or starts otherwise.
MemFile* reader_open(const char* path, const char* magic);
// Reads exactly `size` bytes into `out`.
bool reader_bytes(MemFile* file, void* out, std::size_t size);
bool reader_u32(MemFile* file, std::uint32_t* out);
bool reader_i32(MemFile* file, std::int32_t* out);
bool reader_floats(MemFile* file, float* out, std::size_t count);
// A new heap copy (free() it) of the zero-terminated string at the read
// position, or null when no terminator comes before the end of the data.
char* reader_string(MemFile* file);
// True when `count` records of at least `size` bytes each can still follow.
bool reader_fits(const MemFile* file, std::uint64_t count, std::uint64_t size);

// A new heap string holding a followed by b, or null when memory runs out.
char* string_join(const char* a, const char* b);
