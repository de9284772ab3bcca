/*
 * Loads a named music file and hands it to vorbisfile as the stream in the shared `sound` state,
 * from which music_decode then reads.
 */
#include <cstring>

#include "audio/sound.h"
#include "audio/sound_state.h"
#include "data/data.h"

int music_open(const char* name, float start)
{
    MemFile* file = data_load(name);
    if (!file)
        return 0;
    ov_callbacks callbacks;
    callbacks.read_func = mem_read;
    callbacks.seek_func = [](void* source, ogg_int64_t offset, int origin) {
        return mem_seek(source, static_cast<std::int64_t>(offset), origin);
    };
    callbacks.close_func = mem_close;
    callbacks.tell_func = mem_tell;
    if (ov_open_callbacks(file, &sound.stream, nullptr, 0, callbacks) < 0) {
        // A stream that does not open leaves its data source to the caller.
        mem_close(file);
        std::memset(&sound.stream, 0, sizeof sound.stream);
        return 0;
    }
    sound.stream_open = 1;
    // ov_time_seek moves only the decoder, so music_time() needs the offset too: with start 12.5
    // the clock begins at 12.5 once playing.
    if (start != 0.0f) {
        sound.start_offset = start;
        ov_time_seek(&sound.stream, static_cast<double>(start));
    }
    return 1;
}
