// The show's fixed numbers: the cue times that tie it to the music and its
// length; and its sections by cue index, which the script table (script.h)
// makes. The program, the recorder and the content generator (which times the
// music's hits on the cues) all read them from here.
#pragma once

constexpr int kCueCount = 106;

// Cue times in seconds, strictly increasing. Each literal is the exact
// single-precision value (entries 17 and 22 are one unit in the last place
// away from the rounder decimal).
inline constexpr float cue_table[kCueCount] = {
    0.149f,  0.481f,  0.698f,  0.815f,  3.48f,   3.555f,     3.7f,    3.775f,  3.85f,   3.925f,  4.0f,       4.075f,
    4.15f,   4.225f,  4.29f,   4.365f,  4.39f,   4.4649997f, 4.62f,   5.83f,   7.26f,   7.598f,  7.8180003f, 7.92f,
    10.5f,   10.6f,   10.74f,  10.79f,  10.9f,   11.03f,     11.15f,  11.26f,  11.42f,  11.48f,  11.52f,     11.55f,
    11.63f,  11.87f,  12.6f,   14.367f, 14.79f,  15.04f,     17.92f,  18.36f,  18.8f,   19.7f,   24.57f,     26.36f,
    26.78f,  27.24f,  28.14f,  29.03f,  42.81f,  44.59f,     46.37f,  48.15f,  49.92f,  51.7f,   53.48f,     55.26f,
    57.04f,  58.81f,  60.59f,  62.37f,  64.15f,  65.92f,     69.47f,  69.48f,  71.26f,  85.48f,  86.14f,     87.2f,
    88.81f,  90.25f,  90.49f,  91.03f,  91.25f,  101.8f,     105.39f, 106.37f, 106.7f,  107.16f, 107.47f,    107.64f,
    108.03f, 108.25f, 108.59f, 108.81f, 109.03f, 109.46f,    112.6f,  113.93f, 124.15f, 125.92f, 126.36f,    126.81f,
    128.15f, 131.7f,  132.15f, 132.6f,  134.28f, 143.04f,    156.15f, 170.8f,  183.4f,  190.0f,
};

// The show ends on the first frame whose time lies past this (seconds).
inline constexpr float kShowEnd = 193.0f;

// A section of the show: the cue indices it plays at. It starts when the
// cue index reaches first_cue, that is just after cue(first_cue − 1), at 0
// for the first section.
struct ShowSection {
    const char* name;
    int first_cue;
    int last_cue;
};

// The sections in order: one for each layer of the script table that opens
// one, lasting until the next begins; the first from cue index 0, and the
// last, "end", after the last cue any layer draws at.
int show_section_count();
const ShowSection& show_section_at(int index);
// The section that plays at a cue index (indices past the table: the last).
int show_section_index(int cue_index);
const ShowSection& show_section(int cue_index);

// Seconds at which a section starts.
constexpr float show_section_start(const ShowSection& s) { return s.first_cue > 0 ? cue_table[s.first_cue - 1] : 0.0f; }
