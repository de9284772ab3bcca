// The process-wide pseudo-random sequence shared by particle seeding and the
// grid jitter: a linear congruential generator whose state starts at 1.
#pragma once

#include <cstdint>

// Next value, 0 to 32767.
int random_next();
// Moves the sequence on by `count` values at once, as that many random_next
// calls would (a seek).
void random_skip(std::uint64_t count);
// Current state and a way to put it back (a seek, tests).
std::uint32_t random_state();
void random_set_state(std::uint32_t state);
