// Writes TURBOMPG clip files: frames encoded as MPEG-4 Part 2 video with libavcodec.
//
//   ClipWriter* writer = clip_writer_open(320, 240, 25.0f);
//   for (each picture) clip_writer_add_frame(writer, rgb, 320 * 3, CLIP_PIXELS_RGB24);
//   std::vector<unsigned char> bytes;
//   clip_writer_finish(writer, bytes);   // the whole file; the writer is gone
//
// Pictures are given top row first. Every frame is a video object plane of its own; there are
// no B-frames unless asked for, and each key frame (one every gop_size frames, the first frame among them)
// repeats the video object and video object layer headers, so playback can start over at the
// first frame at any time. The same settings and pictures give the same bytes.
#pragma once

#include <cstdint>
#include <vector>

struct ClipWriter;

enum ClipPixels {
    CLIP_PIXELS_RGB24,  // bytes R, G, B
    CLIP_PIXELS_BGRA,   // bytes B, G, R, X (X8R8G8B8 in memory); the fourth byte is ignored
};

struct ClipWriterSettings {
    int width = 0;  // even, 16 to 8190 (the encoder works on 2×2 chroma blocks)
    int height = 0;
    float fps = 25.0f;
    int gop_size = 25;              // frames from one key frame to the next
    int quantiser = 3;              // fixed quantiser, 2 (best) to 31
    int max_b_frames = 0;           // B-frames between reference frames, 0 to 4 (tests: clips of other encoders)
    const char* encoder = "mpeg4";  // libavcodec encoder name; "libxvid" gives an Xvid stream
    // Cut the visual object sequence and visual object headers (start codes 0x1B0 and 0x1B5)
    // in front of the video object header, so each frame holds only video object, video
    // object layer, group-of-planes headers and the plane itself.
    bool trim_sequence_headers = true;
};

// Null when the settings are out of range or the encoder cannot be set up.
ClipWriter* clip_writer_open(const ClipWriterSettings& settings);
ClipWriter* clip_writer_open(int width, int height, float fps);
// Encodes one picture of the writer's size; `stride` is the distance of rows in bytes.
// Returns 1 on success, 0 on failure.
int clip_writer_add_frame(ClipWriter* writer, const unsigned char* pixels, int stride, ClipPixels format);
// Flushes the encoder and writes the whole clip file into `out`. Frees the writer whether it
// succeeds (1) or not (0). An encoder that cannot be flushed (libxvid) keeps its last pictures,
// so its clip has fewer frames than were added.
int clip_writer_finish(ClipWriter* writer, std::vector<unsigned char>& out);
// Frees a writer without producing a file.
void clip_writer_abort(ClipWriter* writer);

// Number of frames added so far.
int clip_writer_frame_count(const ClipWriter* writer);
