#include "math/random.h"

namespace {
std::uint32_t g_state = 1;
}

int random_next()
{
    g_state = g_state * 214013u + 2531011u;
    return static_cast<int>((g_state >> 16) & 32767u);
}

void random_skip(std::uint64_t count)
{
    // The step s → a·s + c applied `count` times is s → A·s + C; square the
    // step for each bit of the count.
    std::uint32_t a = 214013u, c = 2531011u;
    std::uint32_t total_a = 1u, total_c = 0u;
    while (count) {
        if (count & 1u) {
            total_a *= a;
            total_c = total_c * a + c;
        }
        c = (a + 1u) * c;
        a *= a;
        count >>= 1;
    }
    g_state = total_a * g_state + total_c;
}

std::uint32_t random_state() { return g_state; }
void random_set_state(std::uint32_t state) { g_state = state; }
