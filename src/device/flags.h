// Typed flags: a set of values of an enumeration.
#pragma once

#include <cstdint>

namespace gldev {

// One bit per value of the enumeration E, whose values run from 0 to
// E::count - 1 (at most 32).
template <typename E> struct Flags {
    static_assert(static_cast<unsigned>(E::count) < 32);
    std::uint32_t bits = 0;

    static constexpr std::uint32_t bit(E e) { return 1u << static_cast<unsigned>(e); }
    static constexpr Flags all() { return Flags{(static_cast<std::uint32_t>(bit(E::count) - 1))}; }
    void set(E e) { bits |= bit(e); }
    bool has(E e) const { return (bits & bit(e)) != 0; }
    void clear(E e) { bits &= ~bit(e); }
    bool any() const { return bits != 0; }
    Flags& operator|=(Flags other)
    {
        bits |= other.bits;
        return *this;
    }
};

}  // namespace gldev
