/*
 * Reads typed values from a loaded file for the mesh and scene loaders. The typed readers go
 * through reader_bytes, while reader_fits lets a loader test a declared count before allocating
 * for it.
 */
#include "scene/reader.h"

#include <cstdlib>
#include <cstring>

MemFile* reader_open(const char* path, const char* magic)
{
    MemFile* file = data_load(path);
    if (!file)
        return nullptr;
    char head[4];
    if (!reader_bytes(file, head, 4) || std::memcmp(head, magic, 4) != 0) {
        mem_close(file);
        return nullptr;
    }
    return file;
}

bool reader_bytes(MemFile* file, void* out, std::size_t size)
{
    // An empty read succeeds even at the end of the data, as for zero frames.
    if (size == 0)
        return true;
    return mem_read(out, size, 1, file) == 1;
}

bool reader_u32(MemFile* file, std::uint32_t* out) { return reader_bytes(file, out, 4); }
bool reader_i32(MemFile* file, std::int32_t* out) { return reader_bytes(file, out, 4); }
bool reader_floats(MemFile* file, float* out, std::size_t count) { return reader_bytes(file, out, 4 * count); }

char* reader_string(MemFile* file)
{
    std::size_t left = reader_left(file);
    if (left == 0 || !std::memchr(file->bytes + file->pos, 0, left))
        return nullptr;
    return mem_read_string(file);
}

bool reader_fits(const MemFile* file, std::uint64_t count, std::uint64_t size)
{
    std::uint64_t left = reader_left(file);
    // Dividing avoids the overflow that count * size could have. With 100 bytes left, 8 records of
    // 12 fit and 9 do not.
    return size == 0 || count <= left / size;
}

char* string_join(const char* a, const char* b)
{
    std::size_t na = std::strlen(a), nb = std::strlen(b);
    auto* out = static_cast<char*>(std::malloc(na + nb + 1));
    if (!out)
        return nullptr;
    std::memcpy(out, a, na);
    // The extra byte copies b's terminator.
    std::memcpy(out + na, b, nb + 1);
    return out;
}
