// The seek bar's previews: a still of the show for every second of its
// music, drawn by the recorder at kPreviewWidth × kPreviewHeight and packed
// into one picture, "previews.png" beside data.dat (tools/previews makes it
// at build time; the player and the page read it). Cells of that size,
// kPreviewColumns a row, row after row; cell k is the recorder's still at
// frame time k + 0.05 (music time k s, frame 60 k of the 60 Hz grid), for k
// from 0 to kPreviewCount − 1; the cells after the last are black.
#pragma once

#include <algorithm>
#include <cmath>

#include "show/clock.h"
#include "show/show.h"

constexpr int kPreviewWidth = 160, kPreviewHeight = 120, kPreviewColumns = 16;
// Every whole second of music before the show's end.
constexpr int kPreviewCount = static_cast<int>(kShowEnd);
constexpr int kPreviewRows = (kPreviewCount + kPreviewColumns - 1) / kPreviewColumns;
constexpr int kPreviewAtlasWidth = kPreviewWidth * kPreviewColumns;
constexpr int kPreviewAtlasHeight = kPreviewHeight * kPreviewRows;

// The frame time of cell k.
constexpr double preview_time(int k) { return k + kPictureLead; }
// The cell nearest a frame time.
inline int preview_nearest(double t)
{
    return static_cast<int>(std::clamp<long>(std::lround(t - kPictureLead), 0, kPreviewCount - 1));
}
