#include "math/random.h"

int random_next(RandomSequence& random)
{
    random.state = random.state * 214013u + 2531011u;
    return static_cast<int>((random.state >> 16) & 32767u);
}

void random_skip(RandomSequence& random, std::uint64_t count)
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
    random.state = total_a * random.state + total_c;
}
