/*
 * Finds a named file in an archive, or failing that in a folder, loads it whole into a heap
 * MemFile and offers stdio-like reading on top. The data_load calls differ in which sources they
 * search and in whether they record the request; load_from does the loading for them. The sources
 * and the last request are plain globals without a lock, so other threads work from a DataSources
 * copy. The caller owns the returned MemFile until mem_close frees it.
 */
#include "data/data.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "data/archive/archive.h"

namespace {

std::string archive_source = "data.dat";
std::string folder_source = "data";
std::string picture_archive_source;
std::string last_name;
bool last_found = false;

MemFile* load_from(const std::string& archive, const std::string& folder, const char* name);

}  // namespace

void data_set_sources(const char* archive, const char* folder)
{
    // Only two nulls restore the defaults. One null empties that source instead: ("a.dat", null)
    // searches the archive alone.
    if (!archive && !folder) {
        archive_source = "data.dat";
        folder_source = "data";
        return;
    }
    archive_source = archive ? archive : "";
    folder_source = folder ? folder : "";
}

void data_set_picture_archive(const char* archive) { picture_archive_source = archive ? archive : ""; }

// The name points into last_name, so the next recorded request can invalidate it; copy it to keep
// it.
DataRequest data_last_request() { return DataRequest{last_name.c_str(), last_found}; }

void data_note_request(const char* name, bool found)
{
    last_name = name ? name : "";
    last_found = found;
}

DataSources data_sources() { return DataSources{archive_source, folder_source, picture_archive_source}; }

MemFile* data_load(const char* name)
{
    // A null name returns before anything is recorded, leaving the previous request in place.
    if (!name)
        return nullptr;
    last_name = name;
    MemFile* file = load_from(archive_source, folder_source, name);
    last_found = file != nullptr;
    return file;
}

MemFile* data_load_from(const DataSources& sources, const char* name)
{
    return name ? load_from(sources.archive, sources.folder, name) : nullptr;
}

MemFile* data_load_picture_from(const DataSources& sources, const char* name, bool* large)
{
    if (large)
        *large = false;
    if (!name)
        return nullptr;
    // The empty folder limits this search to the picture archive, so a miss falls through to the
    // ordinary sources with *large still false.
    if (!sources.picture_archive.empty())
        if (MemFile* file = load_from(sources.picture_archive, "", name)) {
            if (large)
                *large = true;
            return file;
        }
    return load_from(sources.archive, sources.folder, name);
}

MemFile* data_load_picture(const char* name, bool* large)
{
    if (large)
        *large = false;
    if (!name)
        return nullptr;
    last_name = name;
    MemFile* file = data_load_picture_from(data_sources(), name, large);
    last_found = file != nullptr;
    return file;
}

namespace {

MemFile* load_from(const std::string& archive, const std::string& folder, const char* name)
{
    // Zeroed memory gives pos = 0, which the archive branch below relies on.
    auto* file = static_cast<MemFile*>(std::calloc(1, sizeof(MemFile)));
    if (!file)
        return nullptr;

    unsigned char* block = nullptr;
    std::uint32_t count = 0;
    // The block passes to the MemFile without a copy and mem_close releases it with free(), so
    // archive_extract has to hand back malloc'd memory.
    if (!archive.empty() && archive_extract(archive.c_str(), name, &block, &count)) {
        file->bytes = block;
        file->size = count;
        return file;
    }

    // The directory path is formed in a 256-byte buffer; longer names cannot be found there.
    char path[256];
    // Five characters of prefix and the terminator leave room for names of up to 250 bytes. The
    // limit holds for other folders too, although their path is built separately below.
    int n = std::snprintf(path, sizeof path, "data/%s", name);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof path || folder.empty()) {
        std::free(file);
        return nullptr;
    }
    std::string full = folder == "data" ? std::string(path) : folder + "/" + name;
    std::FILE* f = std::fopen(full.c_str(), "rb");
    if (!f) {
        std::free(file);
        return nullptr;
    }
    long end = -1;
    if (std::fseek(f, 0, SEEK_END) == 0)
        end = std::ftell(f);
    // The size field has 32 bits, so a longer file is refused. A failed first seek leaves end at
    // -1 and exits here as well.
    if (end < 0 || static_cast<unsigned long>(end) > 0xFFFFFFFFul || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        std::free(file);
        return nullptr;
    }
    file->size = static_cast<std::uint32_t>(end);
    // malloc(0) may return null, which would make an empty file look like a lack of memory.
    file->bytes = static_cast<unsigned char*>(std::malloc(file->size ? file->size : 1));
    if (!file->bytes) {
        std::fclose(f);
        std::free(file);
        return nullptr;
    }
    std::size_t got = std::fread(file->bytes, 1, file->size, f);
    std::fclose(f);
    // A short read shrinks size to what arrived, keeping the uninitialised tail out of reach.
    file->size = static_cast<std::uint32_t>(got);
    file->pos = 0;
    return file;
}

}  // namespace

// Copies whole elements only. With 10 bytes left, three elements of 4 bytes yield 2 and advance
// pos by 8; the last 2 bytes stay unread.
std::size_t mem_read(void* destination, std::size_t element_size, std::size_t count, void* source)
{
    auto* file = static_cast<MemFile*>(source);
    auto* out = static_cast<unsigned char*>(destination);
    for (std::size_t i = 0; i < count; ++i) {
        // 64-bit sum: a position past the end (or "before the start", which wraps
        // to a large unsigned value) reads nothing.
        if (static_cast<std::uint64_t>(file->pos) + element_size > file->size)
            return i;
        if (element_size)
            std::memcpy(out, file->bytes + file->pos, element_size);
        out += element_size;
        file->pos += static_cast<std::uint32_t>(element_size);
    }
    return count;
}

int mem_seek(void* source, std::int64_t offset, int origin)
{
    auto* file = static_cast<MemFile*>(source);
    // Keeping the low 32 bits makes negative offsets work by wrapping: -4 becomes 0xFFFFFFFC, and
    // added to pos 10 it gives 6. The result isn't range-checked here; the readers check it.
    auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(offset));
    switch (origin) {
    case 0: file->pos = low; break;
    case 1: file->pos += low; break;
    case 2: file->pos = file->size + low; break;
    default: break;
    }
    return 0;
}

long mem_tell(void* source) { return static_cast<long>(static_cast<MemFile*>(source)->pos); }

char* mem_read_string(MemFile* file)
{
    if (file->pos >= file->size || !file->bytes) {
        // At or past the end (or before the start, which wraps to past the end):
        // an empty string, and the position stays where it is.
        char* empty = static_cast<char*>(std::malloc(1));
        if (empty)
            empty[0] = 0;
        return empty;
    }
    std::size_t start = file->pos;
    std::size_t left = file->size - start;
    const unsigned char* at = file->bytes + start;
    const void* zero = std::memchr(at, 0, left);
    std::size_t length = zero ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - at) : left;
    char* copy = static_cast<char*>(std::malloc(length + 1));
    // pos has not moved yet, so a failed allocation leaves the string unread.
    if (!copy)
        return nullptr;
    if (length)
        std::memcpy(copy, at, length);
    copy[length] = 0;
    // Past the terminator; a string cut off by the end of the data leaves pos at the end.
    file->pos = static_cast<std::uint32_t>(zero ? start + length + 1 : file->size);
    return copy;
}

// Frees the record as well as its bytes, so the pointer is dead afterwards. Null is accepted.
int mem_close(void* source)
{
    auto* file = static_cast<MemFile*>(source);
    if (!file)
        return 0;
    std::free(file->bytes);
    file->bytes = nullptr;
    file->size = 0;
    file->pos = 0;
    std::free(file);
    return 0;
}
