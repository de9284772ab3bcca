/*
 * Advances one shared 32-bit state modulo 2³² and returns its bits 16–30; state 1 yields 41.
 */
#include "effects/particles/random.h"

namespace {
std::uint32_t g_state = 1;
}

int random_next()
{
    g_state = g_state * 214013u + 2531011u;
    return static_cast<int>((g_state >> 16) & 32767u);
}

std::uint32_t random_state() { return g_state; }
void random_set_state(std::uint32_t state) { g_state = state; }
