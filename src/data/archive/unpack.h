// Decompressors for the RAR 1.5 (unpack version 15) and RAR 2.0 (unpack version 20)
// methods, sharing one sliding window so that solid archives carry state from one
// entry to the next. Internal to the archive reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

constexpr std::uint32_t kUnpackWindowSize = 0x100000;  // 1 MiB, the largest RAR 2.x dictionary

// Canonical Huffman decoding table, codes up to 15 bits.
struct UnpackHuffman {
    static constexpr int kQuickBits = 10;
    std::uint32_t limit[16];        // left-aligned end of the codes of each length
    std::uint32_t first_code[16];   // first code of each length
    std::uint16_t first_index[16];  // index in `symbols` of that first code
    std::uint16_t symbols[1028];
    std::uint16_t quick[1 << kQuickBits];  // symbol << 4 | length; 0 = use the slow path
    int count;
};

struct UnpackAudio {
    int k[5];
    int d1, d2, d3, d4;
    int last_delta;
    unsigned dif[11];
    unsigned byte_count;
    int last_char;
};

struct UnpackState {
    // Window and output.
    std::unique_ptr<std::uint8_t[]> window;
    std::uint32_t size;  // window size, a power of two
    std::uint32_t mask;
    std::uint32_t ptr;      // next write position in the window
    std::uint32_t flushed;  // window position up to which bytes went to the output
    std::uint8_t* out;      // destination (null: bytes are only kept in the window)
    std::uint64_t out_size;
    std::uint64_t out_done;
    std::int64_t left;  // bytes still to produce, minus one (stops below zero)

    // Packed input: a bit stream read most significant bit first.
    const std::uint8_t* in;
    std::size_t in_size;
    std::size_t bit;

    // Distances shared by both methods.
    std::uint32_t old_dist[4];
    unsigned old_dist_ptr;
    std::uint32_t last_dist;
    std::uint32_t last_length;
    bool has_history;  // a previous entry has been unpacked into the window

    // RAR 1.5 adaptive state.
    std::uint16_t ch_set[256], ch_set_a[256], ch_set_b[256], ch_set_c[256];
    std::uint8_t place[256], place_b[256], place_c[256];
    std::uint32_t avr_plc, avr_plc_b, avr_ln1, avr_ln2, avr_ln3;
    int num_huf, buf60, st_mode, l_count, flags_cnt;
    std::uint32_t max_dist3, nhfb, nlzb, flag_buf;

    // RAR 2.0 tables and audio state.
    bool tables20_read;
    bool audio_block;
    int channels, cur_channel;
    int channel_delta;
    UnpackAudio audio[4];
    std::uint8_t old_table[1028];
    UnpackHuffman ld, dd, rd, bd;
    UnpackHuffman md[4];
};

// Creates the state. The window holds `output` bytes at least (rounded up to a power
// of two, at most the 1 MiB a RAR 2.x stream can reach back): no valid stream looks
// further back than what it has produced. Returns null when out of memory.
std::unique_ptr<UnpackState> unpack_create(std::uint64_t output);

// Unpacks one entry: `packed` holds its compressed bytes, `unpacked_size` bytes are
// produced into `out` (null to only advance the window). `version` is 15 or 20;
// `solid` continues from the state the previous call left. Returns false with a
// reason in *error on damaged data.
bool unpack_run(UnpackState& state, int version, bool solid, const std::uint8_t* packed, std::size_t packed_size,
                std::uint8_t* out, std::uint64_t unpacked_size, const char** error);
