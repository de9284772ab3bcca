/*
 * Expands the packed data of one RAR entry, by the RAR 2.0 method when the version is 20 and by
 * the RAR 1.5 method otherwise. unpack_create makes the state, and unpack_run must then get the
 * entries in archive order, because a solid entry continues with the window, recent distances and
 * code tables left in UnpackState. Both decoders read bits from s.in, write literals and matches
 * into a circular window through put_byte and copy_match, and stop when s.left drops below zero.
 * flush moves finished window bytes to the caller's buffer, and has to run before the window laps
 * itself.
 */
#include "data/archive/unpack.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "data/archive/rar20_codes.h"

namespace {

// ---------------------------------------------------------------------------
// Bit input

// The next 16 bits at the read position, most significant first; zeros past the end.
inline std::uint32_t bits16(const UnpackState& s)
{
    // Sixteen bits at any bit offset can touch three bytes, so 24 bits are loaded and the surplus
    // is shifted out. At bit 13 the read starts in byte 1 at offset 5, and v moves right by 8 - 5
    // = 3.
    std::size_t byte = s.bit >> 3;
    std::uint32_t v;
    if (byte + 2 < s.in_size) {
        v = static_cast<std::uint32_t>(s.in[byte]) << 16 | static_cast<std::uint32_t>(s.in[byte + 1]) << 8 |
            s.in[byte + 2];
    } else {
        v = 0;
        for (int i = 0; i < 3; ++i) {
            v <<= 8;
            if (byte + i < s.in_size)
                v |= s.in[byte + i];
        }
    }
    return (v >> (8 - (s.bit & 7))) & 0xFFFF;
}

// Moves the position without a bounds check; the decoding loops notice a runaway position through
// overrun.
inline void skip_bits(UnpackState& s, unsigned n) { s.bit += n; }

// True once the reader has gone clearly beyond the packed data (damaged input).
inline bool overrun(const UnpackState& s) { return s.bit > s.in_size * 8 + 64; }

// ---------------------------------------------------------------------------
// Window and output

void flush(UnpackState& s)
{
    // Pending bytes that wrap go out in two rounds. With size 0x10000, flushed 0xFFF0 and ptr
    // 0x10, the first round takes 16 bytes up to the window's end and sets flushed to 0, the
    // second takes the 16 bytes before ptr.
    while (s.flushed != s.ptr) {
        std::uint32_t end = s.ptr > s.flushed ? s.ptr : s.size;
        std::uint32_t n = end - s.flushed;
        // Without an output buffer the bytes are only marked as flushed. A last match may also run
        // past the entry's end, and the bytes beyond out_size are dropped here.
        if (s.out && s.out_done < s.out_size) {
            std::uint64_t room = s.out_size - s.out_done;
            std::uint32_t m = n < room ? n : static_cast<std::uint32_t>(room);
            std::memcpy(s.out + s.out_done, s.window.get() + s.flushed, m);
            s.out_done += m;
        }
        s.flushed = (s.flushed + n) & s.mask;
    }
}

// Keeps the unwritten part of the window well below its size.
inline void maybe_flush(UnpackState& s)
{
    // flushed == ptr means that nothing is pending, so a window filled completely would look
    // empty. One symbol adds at most a few hundred bytes, so flushing at half of a window of 64
    // KiB or more leaves ample room.
    if (((s.ptr - s.flushed) & s.mask) >= s.size / 2)
        flush(s);
}

// Does not flush; the decoding loops call maybe_flush before each symbol instead.
inline void put_byte(UnpackState& s, std::uint8_t b)
{
    s.window[s.ptr] = b;
    s.ptr = (s.ptr + 1) & s.mask;
    --s.left;
}

// Takes the full length off s.left even when the match reaches past the end of the entry, which is
// why s.left can end below -1 and the loops test for a negative value.
inline void copy_match(UnpackState& s, std::uint32_t distance, std::uint32_t length)
{
    s.left -= length;
    std::uint8_t* w = s.window.get();
    std::uint32_t src = (s.ptr - distance) & s.mask;
    if (src + length < s.size && s.ptr + length < s.size && distance >= length && distance < s.size) {
        std::memcpy(w + s.ptr, w + src, length);
        s.ptr += length;
        return;
    }
    // Byte by byte, because with distance < length the source includes bytes this same copy has
    // just written: distance 1 and length 5 repeat the last byte five times. Each index wraps on
    // its own.
    while (length--) {
        w[s.ptr] = w[src];
        s.ptr = (s.ptr + 1) & s.mask;
        src = (src + 1) & s.mask;
    }
}

// The part of a fresh start that both methods share. Clearing the window gives zeros, not bytes of
// an earlier entry, to a match that reaches back before the first output byte.
void reset_common(UnpackState& s)
{
    std::memset(s.old_dist, 0, sizeof s.old_dist);
    s.old_dist_ptr = 0;
    s.last_dist = 0;
    s.last_length = 0;
    std::memset(s.window.get(), 0, s.size);
    s.ptr = 0;
    s.flushed = 0;
}

// ---------------------------------------------------------------------------
// Canonical Huffman tables (RAR 2.0)

bool huffman_build(UnpackHuffman& h, const std::uint8_t* lengths, int count)
{
    // Canonical code: symbols are ordered by code length, then by number, and codes count upward
    // within a length. Lengths 1, 2, 2 for symbols 0, 1, 2 give the codes 0, 10 and 11.
    int per_length[16] = {};
    for (int i = 0; i < count; ++i)
        ++per_length[lengths[i] & 15];
    // Length 0 marks a symbol without a code, so it must not take part in the code numbering.
    per_length[0] = 0;
    std::uint32_t code = 0;
    int index = 0;
    h.limit[0] = 0;
    h.first_code[0] = 0;
    h.first_index[0] = 0;
    for (int len = 1; len <= 15; ++len) {
        h.first_code[len] = code;
        h.first_index[len] = static_cast<std::uint16_t>(index);
        std::uint32_t end = code + static_cast<std::uint32_t>(per_length[len]);
        // Only an overfull set of lengths is refused. An incomplete or entirely empty table
        // builds, and huffman_decode returns -1 when the input hits a gap in it.
        if (end > (1u << len))
            return false;  // more codes than the length allows
        // Exclusive upper bound of this length's codes, aligned to the 16 bits that bits16
        // returns. In the 1, 2, 2 example limit[1] is 0x8000 and limit[2] is 0x10000, above every
        // 16-bit value.
        h.limit[len] = end << (16 - len);
        index += per_length[len];
        code = end << 1;
    }
    int next[16];
    for (int len = 1; len <= 15; ++len)
        next[len] = h.first_index[len];
    for (int i = 0; i < count; ++i)
        if (lengths[i] & 15)
            h.symbols[next[lengths[i] & 15]++] = static_cast<std::uint16_t>(i);
    h.count = count;
    std::memset(h.quick, 0, sizeof h.quick);
    for (int len = 1; len <= UnpackHuffman::kQuickBits; ++len) {
        int shift = UnpackHuffman::kQuickBits - len;
        for (int k = 0; k < per_length[len]; ++k) {
            std::uint32_t c = h.first_code[len] + static_cast<std::uint32_t>(k);
            // The symbol sits above the low four bits, which hold the code length. The length is
            // at least 1, so even symbol 0 gives a nonzero entry and 0 can stand for "no short
            // code".
            std::uint16_t entry = static_cast<std::uint16_t>(h.symbols[h.first_index[len] + k] << 4 | len);
            // A short code owns every slot that begins with its bits, whatever follows: a code one
            // bit shorter than kQuickBits fills two slots.
            for (std::uint32_t j = c << shift; j < (c + 1) << shift; ++j)
                h.quick[j] = entry;
        }
    }
    return true;
}

// Decodes one symbol; -1 for a bit pattern that is no code of the table.
inline int huffman_decode(UnpackState& s, const UnpackHuffman& h)
{
    std::uint32_t v = bits16(s);
    std::uint16_t q = h.quick[v >> (16 - UnpackHuffman::kQuickBits)];
    if (q) {
        skip_bits(s, q & 15);
        return q >> 4;
    }
    // The code is longer than kQuickBits, or there is none. Limits grow with the length, so the
    // first limit above v gives the length, and the offset from first_code then gives the place in
    // symbols.
    for (int len = UnpackHuffman::kQuickBits + 1; len <= 15; ++len) {
        if (v < h.limit[len]) {
            std::uint32_t index = h.first_index[len] + ((v >> (16 - len)) - h.first_code[len]);
            skip_bits(s, static_cast<unsigned>(len));
            return h.symbols[index];
        }
    }
    return -1;
}

// ---------------------------------------------------------------------------
// RAR 2.0

constexpr int kNC20 = rar20::kNC, kDC20 = rar20::kDC, kRC20 = rar20::kRC, kBC20 = rar20::kBC, kMC20 = rar20::kMC;
using rar20::kDistBase;
using rar20::kDistBits;
using rar20::kLengthBase;
using rar20::kLengthBits;
// Base and extra bits of the distances for two-byte matches, symbols 261 to 268. They cover 1 to
// 256: the last slot gives 192 + 1 + 0..63.
constexpr std::uint8_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr std::uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Reads n bits as a number, high bit first; n may be at most 16, as bits16 supplies no more.
inline std::uint32_t take(UnpackState& s, unsigned n)
{
    if (n == 0)
        return 0;
    std::uint32_t v = bits16(s) >> (16 - n);
    skip_bits(s, n);
    return v;
}

// Reads a new set of code lengths and builds the tables for the block type it announces. The first
// bit selects audio mode and the second keeps the previous lengths as the base for the new ones;
// tables20_read is set only after everything has been built.
bool read_tables20(UnpackState& s)
{
    std::uint32_t head = bits16(s);
    s.audio_block = (head & 0x8000) != 0;
    if (!(head & 0x4000))
        std::memset(s.old_table, 0, sizeof s.old_table);
    skip_bits(s, 2);
    int size;
    if (s.audio_block) {
        s.channels = static_cast<int>((head >> 12) & 3) + 1;
        // The new block may have fewer channels than the old one, and cur_channel indexes both md
        // and audio.
        if (s.cur_channel >= s.channels)
            s.cur_channel = 0;
        skip_bits(s, 2);
        size = kMC20 * s.channels;
    } else {
        size = kNC20 + kDC20 + kRC20;
    }
    std::uint8_t bit_lengths[kBC20];
    for (auto& b : bit_lengths)
        b = static_cast<std::uint8_t>(take(s, 4));
    if (!huffman_build(s.bd, bit_lengths, kBC20))
        return false;
    std::uint8_t table[kMC20 * 4] = {};
    int i = 0;
    while (i < size) {
        if (overrun(s))
            return false;
        int n = huffman_decode(s, s.bd);
        if (n < 0)
            return false;
        if (n < 16) {
            // Lengths are coded as differences from the previous table, modulo 16: an old length
            // of 14 and n = 3 give 17 & 15 = 1.
            table[i] = static_cast<std::uint8_t>((n + s.old_table[i]) & 15);
            ++i;
        } else if (n == 16) {
            // Code 16 repeats the length before it 3 to 6 times, so it cannot come first.
            if (i == 0)
                return false;
            int run = static_cast<int>(take(s, 2)) + 3;
            for (; run > 0 && i < size; --run, ++i)
                table[i] = table[i - 1];
        } else {
            // Code 17 writes 3 to 10 zeros and code 18 writes 11 to 138. A run that would pass the
            // end of the table is cut there.
            int run = n == 17 ? static_cast<int>(take(s, 3)) + 3 : static_cast<int>(take(s, 7)) + 11;
            for (; run > 0 && i < size; --run, ++i)
                table[i] = 0;
        }
    }
    if (s.audio_block) {
        for (int c = 0; c < s.channels; ++c)
            if (!huffman_build(s.md[c], table + c * kMC20, kMC20))
                return false;
    } else {
        if (!huffman_build(s.ld, table, kNC20) || !huffman_build(s.dd, table + kNC20, kDC20) ||
            !huffman_build(s.rd, table + kNC20 + kDC20, kRC20))
            return false;
    }
    // Saves the lengths as the base for the next table. Entries beyond size are zero, because
    // table starts out cleared.
    std::memcpy(s.old_table, table, sizeof s.old_table);
    s.tables20_read = true;
    return true;
}

inline int iabs(int v) { return v < 0 ? -v : v; }

// Adaptive predictor of the multimedia mode: turns one coded delta into a byte.
std::uint8_t decode_audio(UnpackState& s, int delta)
{
    UnpackAudio& a = s.audio[s.cur_channel];
    ++a.byte_count;
    // The history shifts from oldest to newest. d2 needs the previous d1, so it must be computed
    // before d1 takes over last_delta.
    a.d4 = a.d3;
    a.d3 = a.d2;
    a.d2 = a.last_delta - a.d1;
    a.d1 = a.last_delta;
    int predicted =
        8 * a.last_char + a.k[0] * a.d1 + a.k[1] * a.d2 + a.k[2] * a.d3 + a.k[3] * a.d4 + a.k[4] * s.channel_delta;
    predicted = (predicted >> 3) & 0xFF;
    // The coded value is what the prediction exceeds the real byte by, so it is subtracted:
    // predicted 100 and delta 3 give 97.
    unsigned ch = static_cast<unsigned>(predicted - delta);
    int d = static_cast<int>(static_cast<std::int8_t>(static_cast<std::uint8_t>(delta))) * 8;
    // Sums the error that each possible adjustment would have left. dif[0] stands for no change,
    // and each following pair for lowering or raising one of the five weights; d is scaled by 8
    // like the prediction.
    a.dif[0] += static_cast<unsigned>(iabs(d));
    a.dif[1] += static_cast<unsigned>(iabs(d - a.d1));
    a.dif[2] += static_cast<unsigned>(iabs(d + a.d1));
    a.dif[3] += static_cast<unsigned>(iabs(d - a.d2));
    a.dif[4] += static_cast<unsigned>(iabs(d + a.d2));
    a.dif[5] += static_cast<unsigned>(iabs(d - a.d3));
    a.dif[6] += static_cast<unsigned>(iabs(d + a.d3));
    a.dif[7] += static_cast<unsigned>(iabs(d - a.d4));
    a.dif[8] += static_cast<unsigned>(iabs(d + a.d4));
    a.dif[9] += static_cast<unsigned>(iabs(d - s.channel_delta));
    a.dif[10] += static_cast<unsigned>(iabs(d + s.channel_delta));
    a.last_delta = static_cast<std::int8_t>(static_cast<std::uint8_t>(ch - static_cast<unsigned>(a.last_char)));
    // Shared by all channels, so the next channel's prediction takes the change just seen in this
    // one into account.
    s.channel_delta = a.last_delta;
    a.last_char = static_cast<int>(ch & 0xFF);
    // Every 32 bytes of a channel the sums are compared and cleared, and at most one weight moves
    // by one step. A tie with dif[0] changes nothing, since only a smaller sum replaces it.
    if ((a.byte_count & 0x1F) == 0) {
        unsigned best = a.dif[0];
        int best_index = 0;
        a.dif[0] = 0;
        for (int i = 1; i < 11; ++i) {
            if (a.dif[i] < best) {
                best = a.dif[i];
                best_index = i;
            }
            a.dif[i] = 0;
        }
        if (best_index > 0) {
            // Odd indexes lower a weight and even ones raise it: 3 lowers k[1] and 4 raises it.
            // The bounds keep the weights between -17 and 16.
            int& k = a.k[(best_index - 1) / 2];
            if (best_index & 1) {
                if (k >= -16)
                    --k;
            } else if (k < 16) {
                ++k;
            }
        }
    }
    return static_cast<std::uint8_t>(ch);
}

// Every RAR 2.0 match passes through here, repeats included, so a repeated distance becomes the
// newest of the four in old_dist again.
inline void copy20(UnpackState& s, std::uint32_t length, std::uint32_t distance)
{
    s.old_dist[s.old_dist_ptr++ & 3] = distance;
    s.last_dist = distance;
    s.last_length = length;
    copy_match(s, distance, length);
}

bool unpack20(UnpackState& s, bool solid, const char** error)
{
    if (!solid) {
        reset_common(s);
        s.audio_block = false;
        s.channels = 1;
        s.cur_channel = 0;
        s.channel_delta = 0;
        std::memset(s.audio, 0, sizeof s.audio);
        std::memset(s.old_table, 0, sizeof s.old_table);
        s.tables20_read = false;
    }
    // A solid entry normally goes on with the tables in force at the end of the previous one and
    // has none at its start.
    if (!solid || !s.tables20_read) {
        if (!read_tables20(s)) {
            *error = "damaged compressed data (tables)";
            return false;
        }
    }
    while (s.left >= 0) {
        // Input past the end reads as zeros, which may decode as valid symbols forever. Each
        // decoded symbol uses at least one bit, so this test ends the loop.
        if (overrun(s)) {
            *error = "compressed data ends too early";
            return false;
        }
        maybe_flush(s);
        if (s.audio_block) {
            int n = huffman_decode(s, s.md[s.cur_channel]);
            if (n < 0) {
                *error = "damaged compressed data (audio code)";
                return false;
            }
            // In an audio block, symbol 256 announces new tables, which may also switch back to
            // the ordinary mode.
            if (n == 256) {
                if (!read_tables20(s)) {
                    *error = "damaged compressed data (tables)";
                    return false;
                }
                continue;
            }
            put_byte(s, decode_audio(s, n));
            if (++s.cur_channel == s.channels)
                s.cur_channel = 0;
            continue;
        }
        int n = huffman_decode(s, s.ld);
        if (n < 0) {
            *error = "damaged compressed data (literal code)";
            return false;
        }
        if (n < 256) {
            put_byte(s, static_cast<std::uint8_t>(n));
        } else if (n > 269) {
            // Symbols 270 to 297 are a length slot followed by a distance slot. Symbol 280 is slot
            // 10 and gives 12 + 3 plus one extra bit, so 15 or 16; distance slot 13 gives 96 + 1
            // plus five bits, so 97 to 128.
            n -= 270;
            std::uint32_t length = kLengthBase[n] + 3u + take(s, kLengthBits[n]);
            int dn = huffman_decode(s, s.dd);
            if (dn < 0) {
                *error = "damaged compressed data (distance code)";
                return false;
            }
            std::uint32_t distance = kDistBase[dn] + 1 + take(s, kDistBits[dn]);
            // Far matches are coded shorter than they are: one byte is added from distance 0x2000
            // and another from 0x40000.
            if (distance >= 0x2000) {
                ++length;
                if (distance >= 0x40000)
                    ++length;
            }
            copy20(s, length, distance);
        } else if (n == 269) {
            if (!read_tables20(s)) {
                *error = "damaged compressed data (tables)";
                return false;
            }
        } else if (n == 256) {
            // Repeats the whole last match. Before any match last_length is 0 and nothing is
            // copied.
            copy20(s, s.last_length, s.last_dist);
        } else if (n < 261) {
            // 257 takes the newest of the four stored distances and 260 the oldest. Only a length
            // follows, with its own base of 2 and an additional length step at distance 0x101.
            std::uint32_t distance = s.old_dist[(s.old_dist_ptr - static_cast<unsigned>(n - 256)) & 3];
            int ln = huffman_decode(s, s.rd);
            if (ln < 0) {
                *error = "damaged compressed data (length code)";
                return false;
            }
            std::uint32_t length = kLengthBase[ln] + 2u + take(s, kLengthBits[ln]);
            if (distance >= 0x101) {
                ++length;
                if (distance >= 0x2000) {
                    ++length;
                    if (distance >= 0x40000)
                        ++length;
                }
            }
            copy20(s, length, distance);
        } else {
            n -= 261;
            std::uint32_t distance = kShortBase[n] + 1u + take(s, kShortBits[n]);
            copy20(s, 2, distance);
        }
    }
    // A solid stream may switch tables right at the end of an entry; the next
    // entry then starts with them.
    if (s.in_size >= (s.bit >> 3) + 5) {
        if (s.audio_block) {
            if (huffman_decode(s, s.md[s.cur_channel]) == 256)
                read_tables20(s);
        } else if (huffman_decode(s, s.ld) == 269) {
            read_tables20(s);
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// RAR 1.5
//
// Static codes given as (first length, left-aligned limits of each length,
// index of the first symbol of each length).

struct StaticCode {
    // limit[i] is the exclusive bound for codes of start + i bits, while pos is indexed by the bit
    // length itself. Two equal limits in a row mean that the longer length has no codes.
    unsigned start;
    std::uint32_t limit[12];
    std::uint16_t pos[13];
};

constexpr StaticCode kL1 = {
    2,
    {0x8000, 0xa000, 0xc000, 0xd000, 0xe000, 0xea00, 0xee00, 0xf000, 0xf200, 0xf200, 0xffff, 0xffff},
    {0, 0, 0, 2, 3, 5, 7, 11, 16, 20, 24, 32, 32}};
constexpr StaticCode kL2 = {
    3,
    {0xa000, 0xc000, 0xd000, 0xe000, 0xea00, 0xee00, 0xf000, 0xf200, 0xf240, 0xffff, 0xffff, 0xffff},
    {0, 0, 0, 0, 5, 7, 9, 13, 18, 22, 26, 34, 36}};
constexpr StaticCode kHf0 = {
    4,
    {0x8000, 0xc000, 0xe000, 0xf200, 0xf200, 0xf200, 0xf200, 0xf200, 0xffff, 0xffff, 0xffff, 0xffff},
    {0, 0, 0, 0, 0, 8, 16, 24, 33, 33, 33, 33, 33}};
constexpr StaticCode kHf1 = {
    5,
    {0x2000, 0xc000, 0xe000, 0xf000, 0xf200, 0xf200, 0xf7e0, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff},
    {0, 0, 0, 0, 0, 0, 4, 44, 60, 76, 80, 80, 127}};
constexpr StaticCode kHf2 = {
    5,
    {0x1000, 0x2400, 0x8000, 0xc000, 0xfa00, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff},
    {0, 0, 0, 0, 0, 0, 2, 7, 53, 117, 233, 0, 0}};
constexpr StaticCode kHf3 = {
    6,
    {0x800, 0x2400, 0xee00, 0xfe80, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff},
    {0, 0, 0, 0, 0, 0, 0, 2, 16, 218, 251, 0, 0}};
constexpr StaticCode kHf4 = {
    8,
    {0xff00, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0}};

// Decodes a value of a static code (at most 256).
unsigned static_decode(UnpackState& s, const StaticCode& code)
{
    // Codes have at most 12 bits, so the low four are masked off; that also keeps v below the
    // closing limit 0xffff. With kL1 and v = 0xb000 the search passes 0x8000 and 0xa000 and stops
    // at 4 bits: (0xb000 - 0xa000) >> 12 is 1, plus pos[4] = 3 gives 4.
    std::uint32_t v = bits16(s) & 0xfff0;
    unsigned len = code.start;
    int i = 0;
    while (i < 12 && code.limit[i] <= v) {
        ++i;
        ++len;
    }
    if (len > 12)
        len = 12;
    skip_bits(s, len);
    std::uint32_t below = i ? code.limit[i - 1] : 0;
    return ((v - below) >> (16 - len)) + code.pos[len];
}

// Each set entry holds a value in its high byte and a use count in its low byte. This keeps the
// values in place but resets the counts to 7 for the first 32 entries, down to 0 for the last 32;
// place[c] becomes the first index with count c, for example 32 for 6 and 224 for 0.
void reorder(std::uint16_t* set, std::uint8_t* place)
{
    for (int i = 7, k = 0; i >= 0; --i)
        for (int j = 0; j < 32; ++j, ++k)
            set[k] = static_cast<std::uint16_t>((set[k] & ~0xFFu) | static_cast<unsigned>(i));
    std::memset(place, 0, 256);
    for (int i = 6; i >= 0; --i)
        place[i] = static_cast<std::uint8_t>((7 - i) * 32);
}

void init_huff15(UnpackState& s)
{
    for (unsigned i = 0; i < 256; ++i) {
        s.ch_set[i] = s.ch_set_b[i] = static_cast<std::uint16_t>(i << 8);
        s.ch_set_a[i] = static_cast<std::uint16_t>(i);
        // The values run backward here: entry 0 holds 0, entry 1 holds 0xFF, entry 2 holds 0xFE.
        s.ch_set_c[i] = static_cast<std::uint16_t>(((~i + 1) & 0xFF) << 8);
    }
    std::memset(s.place, 0, sizeof s.place);
    std::memset(s.place_b, 0, sizeof s.place_b);
    std::memset(s.place_c, 0, sizeof s.place_c);
    reorder(s.ch_set_b, s.place_b);
}

inline void copy15(UnpackState& s, std::uint32_t distance, std::uint32_t length) { copy_match(s, distance, length); }

void read_flags15(UnpackState& s)
{
    unsigned at = static_decode(s, kHf2);
    // A run of one bits decodes to 233 + 23 = 256, one past the last entry of ch_set_c. The flags
    // and the set then stay as they were.
    if (at >= 256)
        return;
    std::uint32_t flags;
    std::uint32_t new_at;
    for (;;) {
        flags = s.ch_set_c[at];
        s.flag_buf = flags >> 8;
        // Moves the used entry toward the front: it swaps with the first entry of its count group,
        // and that group's start moves on by one. An entry 0x4003 goes to place_c[3] and becomes
        // 0x4004.
        new_at = s.place_c[flags++ & 0xFF]++;
        if ((flags & 0xFF) != 0)
            break;
        // The count has overflowed its low byte and would carry into the value, so the counts are
        // reset and the entry is read afresh.
        reorder(s.ch_set_c, s.place_c);
    }
    s.ch_set_c[at] = s.ch_set_c[new_at];
    s.ch_set_c[new_at] = static_cast<std::uint16_t>(flags);
}

void short_lz15(UnpackState& s)
{
    static constexpr unsigned kLen1[16] = {1, 3, 4, 4, 5, 6, 7, 8, 8, 4, 4, 5, 6, 6, 4, 0};
    static constexpr unsigned kXor1[16] = {0,    0xa0, 0xd0, 0xe0, 0xf0, 0xf8, 0xfc, 0xfe,
                                           0xff, 0xc0, 0x80, 0x90, 0x98, 0x9c, 0xb0, 0};
    static constexpr unsigned kLen2[16] = {2, 3, 3, 3, 4, 4, 5, 6, 6, 4, 4, 5, 6, 6, 4, 0};
    static constexpr unsigned kXor2[16] = {0,    0x40, 0x60, 0xa0, 0xd0, 0xe0, 0xf0, 0xf8,
                                           0xfc, 0xc0, 0x80, 0x90, 0x98, 0x9c, 0xb0, 0};
    s.num_huf = 0;
    std::uint32_t v = bits16(s);
    // After two repeats of the last match, a single bit asks for another one. A zero bit returns
    // to the normal codes, and v shifts by one to match the bit just used.
    if (s.l_count == 2) {
        skip_bits(s, 1);
        if (v >= 0x8000) {
            copy15(s, s.last_dist, s.last_length);
            return;
        }
        v <<= 1;
        s.l_count = 0;
    }
    v = (v >> 8) & 0xFF;
    unsigned length = 0;
    const bool first = s.avr_ln1 < 37;
    for (; length < 15; ++length) {
        // buf60 lengthens one code from 3 to 4 bits. At 3 bits, 101 also covers 1011 and is found
        // first; at 4 bits it is 1010, which frees 1011 for code 14.
        unsigned bits =
            first ? (length == 1 ? s.buf60 + 3 : kLen1[length]) : (length == 3 ? s.buf60 + 3 : kLen2[length]);
        unsigned x = first ? kXor1[length] : kXor2[length];
        if (((v ^ x) & (~(0xFFu >> bits) & 0xFF)) == 0) {
            skip_bits(s, bits);
            break;
        }
    }
    if (length >= 9) {
        if (length == 9) {
            ++s.l_count;
            copy15(s, s.last_dist, s.last_length);
            return;
        }
        if (length == 14) {
            s.l_count = 0;
            length = static_decode(s, kL2) + 5;
            // Code 14 is a far match at distance 0x8000 to 0xFFFF. It becomes the last match but
            // does not enter old_dist.
            std::uint32_t distance = (bits16(s) >> 1) | 0x8000;
            skip_bits(s, 15);
            s.last_length = length;
            s.last_dist = distance;
            copy15(s, distance, length);
            return;
        }
        // 10 to 13 repeat one of the last four distances; 15 is no code at all.
        s.l_count = 0;
        unsigned saved = length;
        std::uint32_t distance = s.old_dist[(s.old_dist_ptr - (length - 9)) & 3];
        length = static_decode(s, kL1) + 2;
        // The longest length together with the newest distance is no match but a signal: it flips
        // buf60 and writes nothing.
        if (length == 0x101 && saved == 10) {
            s.buf60 ^= 1;
            return;
        }
        if (distance > 256)
            ++length;
        if (distance >= s.max_dist3)
            ++length;
        s.old_dist[s.old_dist_ptr++ & 3] = distance;
        s.old_dist_ptr &= 3;
        s.last_length = length;
        s.last_dist = distance;
        copy15(s, distance, length);
        return;
    }
    s.l_count = 0;
    // Running average, which settles near 16 times the recent length code. It chooses between the
    // two code tables above for the next call.
    s.avr_ln1 += length;
    s.avr_ln1 -= s.avr_ln1 >> 4;
    int at = static_cast<int>(static_decode(s, kHf2) & 0xFF);
    std::uint32_t distance = s.ch_set_a[at];
    if (at > 0) {
        // The used distance moves one place toward the front by a swap, so ch_set_a stays a
        // permutation and frequent distances drift to short codes.
        s.ch_set_a[at] = s.ch_set_a[at - 1];
        s.ch_set_a[at - 1] = static_cast<std::uint16_t>(distance);
    }
    length += 2;
    ++distance;
    s.old_dist[s.old_dist_ptr++ & 3] = distance;
    s.old_dist_ptr &= 3;
    s.last_length = length;
    s.last_dist = distance;
    copy15(s, distance, length);
}

void long_lz15(UnpackState& s)
{
    s.num_huf = 0;
    // nlzb and nhfb weigh recent long matches against literals, and unpack15 gives the shorter
    // flag code to the heavier one. On overflow this weight falls back to 0x90 and the other is
    // halved, so old history fades.
    s.nlzb += 16;
    if (s.nlzb > 0xFF) {
        s.nlzb = 0x90;
        s.nhfb >>= 1;
    }
    std::uint32_t old_avr2 = s.avr_ln2;
    std::uint32_t length;
    std::uint32_t v = bits16(s);
    if (s.avr_ln2 >= 122) {
        length = static_decode(s, kL2);
    } else if (s.avr_ln2 >= 64) {
        length = static_decode(s, kL1);
    } else if (v < 0x100) {
        length = v;
        skip_bits(s, 16);
    } else {
        // The length is the number of leading zero bits: 001 gives 2 and uses three bits. v is at
        // least 0x100 here, so a one bit turns up within the first eight.
        length = 0;
        while (((v << length) & 0x8000) == 0)
            ++length;
        skip_bits(s, length + 1);
    }
    s.avr_ln2 += length;
    s.avr_ln2 -= s.avr_ln2 >> 5;

    unsigned at;
    if (s.avr_plc_b > 0x28ff)
        at = static_decode(s, kHf2);
    else if (s.avr_plc_b > 0x6ff)
        at = static_decode(s, kHf1);
    else
        at = static_decode(s, kHf0);
    s.avr_plc_b += at;
    s.avr_plc_b -= s.avr_plc_b >> 8;

    std::uint32_t distance;
    std::uint32_t new_at;
    for (;;) {
        // ch_set_b supplies the upper part of the distance and is reordered by use like ch_set_c
        // in read_flags15.
        distance = s.ch_set_b[at & 0xFF];
        new_at = s.place_b[distance++ & 0xFF]++;
        if (distance & 0xFF)
            break;
        reorder(s.ch_set_b, s.place_b);
    }
    s.ch_set_b[at & 0xFF] = s.ch_set_b[new_at];
    s.ch_set_b[new_at] = static_cast<std::uint16_t>(distance);

    // Eight bits come from the table and seven from the input; the eighth input bit is shifted out
    // and therefore not skipped. High byte 0x12 and input 0x5A give 0x125A >> 1 = 0x092D.
    distance = ((distance & 0xFF00) | (bits16(s) >> 8)) >> 1;
    skip_bits(s, 7);

    std::uint32_t old_avr3 = s.avr_ln3;
    if (length != 1 && length != 4) {
        if (length == 0 && distance <= s.max_dist3) {
            ++s.avr_ln3;
            s.avr_ln3 -= s.avr_ln3 >> 8;
        } else if (s.avr_ln3 > 0) {
            --s.avr_ln3;
        }
    }
    length += 3;
    if (distance >= s.max_dist3)
        ++length;
    // short_lz15 codes lengths 2 to 10 at distances up to 256, so a long match that near starts at
    // 0 + 3 + 8 = 11.
    if (distance <= 256)
        length += 8;
    // Sets the threshold for later matches, from averages saved before this one. It must follow
    // the length correction above, which still uses the old max_dist3.
    if (old_avr3 > 0xb0 || (s.avr_plc >= 0x2a00 && old_avr2 < 0x40))
        s.max_dist3 = 0x7f00;
    else
        s.max_dist3 = 0x2001;
    s.old_dist[s.old_dist_ptr++ & 3] = distance;
    s.old_dist_ptr &= 3;
    s.last_length = length;
    s.last_dist = distance;
    copy15(s, distance, length);
}

void huff_decode15(UnpackState& s)
{
    std::uint32_t v = bits16(s);
    unsigned at;
    if (s.avr_plc > 0x75ff)
        at = static_decode(s, kHf4);
    else if (s.avr_plc > 0x5dff)
        at = static_decode(s, kHf3);
    else if (s.avr_plc > 0x35ff)
        at = static_decode(s, kHf2);
    else if (s.avr_plc > 0x0dff)
        at = static_decode(s, kHf1);
    else
        at = static_decode(s, kHf0);
    at &= 0xFF;
    if (s.st_mode) {
        // The mask turned symbol 256 into 0. A true 0 has a code of at least four zero bits, so v
        // above 0xfff identifies the other case.
        if (at == 0 && v > 0xfff)
            at = 0x100;
        if (at == 0) {
            std::uint32_t w = bits16(s);
            skip_bits(s, 1);
            // Symbol 0 is the escape of this mode: a one bit leaves it, otherwise a match of 3 or
            // 4 bytes follows. Such a match leaves last_dist and old_dist alone.
            if (w & 0x8000) {
                s.num_huf = 0;
                s.st_mode = 0;
                return;
            }
            std::uint32_t length = (w & 0x4000) ? 4 : 3;
            skip_bits(s, 1);
            std::uint32_t distance = static_decode(s, kHf2);
            distance = (distance << 5) | (bits16(s) >> 11);
            skip_bits(s, 5);
            copy15(s, distance, length);
            return;
        }
        // The escape takes symbol 0, so literal positions are coded one higher in this mode.
        --at;
    } else if (s.num_huf++ >= 16 && s.flags_cnt == 0) {
        // From the 17th literal in a row, once the flag byte is used up, literals follow without
        // flag bits. Waiting for flags_cnt 0 means that no flags are left over when the mode ends
        // and fresh ones are read.
        s.st_mode = 1;
    }
    s.avr_plc += at;
    s.avr_plc -= s.avr_plc >> 8;
    s.nhfb += 16;
    if (s.nhfb > 0xFF) {
        s.nhfb = 0x90;
        s.nlzb >>= 1;
    }
    put_byte(s, static_cast<std::uint8_t>(s.ch_set[at] >> 8));

    std::uint32_t cur;
    std::uint32_t new_at;
    for (;;) {
        cur = s.ch_set[at];
        new_at = s.place[cur++ & 0xFF]++;
        // Counts in this set are reset once they pass 0xa1, long before they could carry into the
        // byte value.
        if ((cur & 0xFF) <= 0xa1)
            break;
        reorder(s.ch_set, s.place);
    }
    s.ch_set[at] = s.ch_set[new_at];
    s.ch_set[new_at] = static_cast<std::uint16_t>(cur);
}

bool unpack15(UnpackState& s, bool solid, const char** error)
{
    if (!solid) {
        reset_common(s);
        init_huff15(s);
        s.avr_plc_b = s.avr_ln1 = s.avr_ln2 = s.avr_ln3 = 0;
        s.num_huf = s.buf60 = 0;
        s.avr_plc = 0x3500;
        s.max_dist3 = 0x2001;
        s.nhfb = s.nlzb = 0x80;
    }
    // Flags and modes restart with every entry, a solid one included; only the adaptive sets and
    // averages carry over.
    s.flags_cnt = 0;
    s.flag_buf = 0;
    s.st_mode = 0;
    s.l_count = 0;
    if (s.left >= 0) {
        read_flags15(s);
        s.flags_cnt = 8;
    }
    while (s.left >= 0) {
        if (overrun(s)) {
            *error = "compressed data ends too early";
            return false;
        }
        maybe_flush(s);
        if (s.st_mode) {
            huff_decode15(s);
            continue;
        }
        // The first read sets the count to 8 because this decrement comes before the first use;
        // later reads happen after it and set 7.
        if (--s.flags_cnt < 0) {
            read_flags15(s);
            s.flags_cnt = 7;
        }
        // A flag 1 selects the heavier of long match and literal, 01 the other one, and 00 a short
        // match. The second bit may already come from the next flag byte.
        if (s.flag_buf & 0x80) {
            s.flag_buf = (s.flag_buf << 1) & 0xFF;
            if (s.nlzb > s.nhfb)
                long_lz15(s);
            else
                huff_decode15(s);
        } else {
            s.flag_buf = (s.flag_buf << 1) & 0xFF;
            if (--s.flags_cnt < 0) {
                read_flags15(s);
                s.flags_cnt = 7;
            }
            if (s.flag_buf & 0x80) {
                s.flag_buf = (s.flag_buf << 1) & 0xFF;
                if (s.nlzb > s.nhfb)
                    huff_decode15(s);
                else
                    long_lz15(s);
            } else {
                s.flag_buf = (s.flag_buf << 1) & 0xFF;
                short_lz15(s);
            }
        }
    }
    return true;
}

}  // namespace

std::unique_ptr<UnpackState> unpack_create(std::uint64_t output)
{
    std::unique_ptr<UnpackState> s(new (std::nothrow) UnpackState());
    if (!s)
        return nullptr;
    // The size starts at 64 KiB and only doubles, since every index is wrapped with a mask and
    // needs a power of two. RAR 1.5 distances stay below 0x10000, so the smallest window serves
    // them; growth stops once the output fits or the cap is reached.
    s->size = 0x10000;
    while (s->size < output && s->size < kUnpackWindowSize)
        s->size <<= 1;
    s->mask = s->size - 1;
    s->window.reset(new (std::nothrow) std::uint8_t[s->size]);  // cleared by the first unpack
    if (!s->window)
        return nullptr;
    return s;
}

bool unpack_run(UnpackState& s, int version, bool solid, const std::uint8_t* packed, std::size_t packed_size,
                std::uint8_t* out, std::uint64_t unpacked_size, const char** error)
{
    *error = "";
    // An empty entry leaves the state untouched, so a solid run continues across it.
    if (unpacked_size == 0)
        return true;
    // With no usable history, as after a failed entry, a solid entry is decoded from a fresh
    // start.
    solid = solid && s.has_history;
    s.in = packed;
    s.in_size = packed_size;
    s.bit = 0;
    s.out = out;
    s.out_size = unpacked_size;
    s.out_done = 0;
    // One less than the byte count, so the loops run while s.left >= 0: ten bytes start at 9 and
    // end at -1.
    s.left = static_cast<std::int64_t>(unpacked_size) - 1;
    if (solid)
        flush(s);  // nothing pending; keeps flushed == ptr
    // The new entry's output begins at ptr, so window bytes of earlier entries serve as match
    // history but are not written again.
    s.flushed = s.ptr;
    bool ok = version == 20 ? unpack20(s, solid, error) : unpack15(s, solid, error);
    if (!ok) {
        s.has_history = false;
        return false;
    }
    flush(s);
    s.has_history = true;
    // A null out decodes an entry only for its effect on the window. flush counts nothing then, so
    // there is no total to compare.
    if (s.out && s.out_done != unpacked_size) {
        *error = "compressed data gives too few bytes";
        return false;
    }
    return true;
}
