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

// The archive of the pictures drawn at twice their size, which
// data_load_picture looks in first; null or empty for none (the default, and
// then it is never opened). Chosen once, before anything loads.
void data_set_picture_archive(const char* archive);

// A picture: from the picture archive when it has the name (*large set true),
// else as data_load finds it (*large false). `large` may be null. Recorded as
// data_load records a request.
MemFile* data_load_picture(const char* name, bool* large);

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
    std::string picture_archive;  // see data_set_picture_archive
};
DataSources data_sources();
// data_load's search in the given sources, without recording the request;
// safe to call from any thread.
MemFile* data_load_from(const DataSources& sources, const char* name);
// data_load_picture's search in the given sources, as data_load_from.
MemFile* data_load_picture_from(const DataSources& sources, const char* name, bool* large);

// The four stream operations; their argument lists are those of libvorbisfile's
// callbacks, with the MemFile as data source.
std::size_t mem_read(void* destination, std::size_t element_size, std::size_t count, void* file);
int mem_seek(void* file, std::int64_t offset, int origin);
int mem_close(void* file);
long mem_tell(void* file);

// A new zero-terminated heap copy (malloc'd; free() it) of the string at pos.
// Without a terminator before the end the rest of the data is returned.
char* mem_read_string(MemFile* file);
