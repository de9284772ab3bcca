// Data files loaded whole into memory, read as stdio-like streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct MemFile {
    std::uint32_t size;    // number of bytes in `bytes`
    unsigned char* bytes;  // the file's contents, owned (malloc'd)
    std::uint32_t pos;     // offset of the next byte to read; may lie at or past the end
};

// Loads a named file from the archive "data.dat" in the working directory, or
// else from "data/<name>". Returns null when neither has it.
MemFile* data_load(const char* name);

// Where data_load looks instead: an archive file and a folder; null or empty
// for none. Both null goes back to "data.dat" and "data".
void data_set_sources(const char* archive, const char* folder);

// The last name data_load was asked for ("" before any) and whether it found it.
struct DataRequest {
    const char* name;
    bool found;
};
DataRequest data_last_request();
// Records a request as data_load does, for a file another thread loaded with
// data_load_from on this one's behalf.
void data_note_request(const char* name, bool found);

// A copy of where data_load looks (see data_set_sources).
struct DataSources {
    std::string archive;
    std::string folder;
};
DataSources data_sources();
// data_load's search in the given sources, without recording the request;
// safe to call from any thread.
MemFile* data_load_from(const DataSources& sources, const char* name);

// The four stream operations; their argument lists are those of libvorbisfile's
// callbacks, with the MemFile as data source.
std::size_t mem_read(void* destination, std::size_t element_size, std::size_t count, void* file);
int mem_seek(void* file, std::int64_t offset, int origin);
int mem_close(void* file);
long mem_tell(void* file);

// A new zero-terminated heap copy (malloc'd; free() it) of the string at pos.
// Without a terminator before the end the rest of the data is returned.
char* mem_read_string(MemFile* file);
