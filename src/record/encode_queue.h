// The movie's encoding queue: the movie is encoded on a thread of its own, in
// the order the frames were drawn. The drawing thread reads each frame into a
// free slot and hands it over with the sound to encode after it, then draws on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct Movie;

// Starts the encoder thread for `movie`, with slots of `pixels` pixels.
void encoder_start(Movie* movie, std::size_t pixels);
// Slots of `pixels` pixels (before the first frame is handed over).
void encoder_resize(std::size_t pixels);
// Lets the encoder finish what it was handed and ends its thread.
void encoder_finish();
// A free slot for the next frame (waits while the encoder is behind).
int encoder_free_slot();
std::vector<std::uint32_t>& encoder_slot_pixels(int slot);
// Hands the frame in `slot` over, and after it the sound up to `sound_limit`.
void encoder_hand_over(int slot, std::int64_t sound_limit);
// Whether the encoder thread has failed; its reason goes to the session.
bool encoder_check();
