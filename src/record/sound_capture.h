// The movie's sound: what the ring plays on the virtual output, captured and
// handed to the encoder in order, from the first frame written on. The sound
// before it is never handed over; it counts as silence.
#pragma once

#include <cstdint>

struct Movie;

// Captures what the ring plays for `movie`, whose first frame is drawn at
// `first` (a cursor).
void capture_start(Movie* movie, std::int64_t first);
// No more capture.
void capture_stop();
// Hands the sound of cursor positions [first, limit) that has been played so
// far to the encoder (and to --pcm); with `pad`, silence for the rest up to
// `limit`. False when the encoder refused it.
bool capture_feed(std::int64_t limit, bool pad);
// The music was moved to `cursor`: silence up to it, of which only what may
// still be handed over is kept.
void capture_music_moved(std::int64_t cursor);
