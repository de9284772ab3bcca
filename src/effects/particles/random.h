// The process-wide pseudo-random sequence shared by particle seeding and the
// grid jitter: a linear congruential generator whose state starts at 1.
#pragma once

#include <cstdint>

// Next value, 0 to 32767.
int random_next();
// Current state and a way to put it back (a seek, tests).
std::uint32_t random_state();
void random_set_state(std::uint32_t state);
