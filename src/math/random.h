// The show's pseudo-random sequence, shared by particle seeding and the grid
// jitter: a linear congruential generator whose state starts at 1. It is a
// value: whoever draws from it holds it (the show, in its carried state).
#pragma once

#include <cstdint>

struct RandomSequence {
    std::uint32_t state = 1;
};

// Next value, 0 to 32767.
int random_next(RandomSequence& random);
// Moves the sequence on by `count` values at once, as that many random_next
// calls would (a seek).
void random_skip(RandomSequence& random, std::uint64_t count);
