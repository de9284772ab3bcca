// Video clips: TURBOMPG clip files decoded frame by frame into a mipmapped texture.
//
// File layout, little-endian: "TURBOMPG", width, height, frame count (32-bit integers), frames
// per second (32-bit float), then each frame as a 32-bit length and that many bytes of MPEG-4
// Part 2 video (one video object plane, optionally preceded by video object, video object
// layer and group-of-planes headers).
#pragma once

#include <cstdint>

#include "data/data.h"
#include "device/d3d9.h"

struct VideoClip {
    MemFile* file;         // open for the clip's life
    std::int32_t decoder;  // decoder instance handle
    std::int32_t width;
    std::int32_t height;
    std::int32_t frame_count;
    std::int32_t frame;         // number of the frame decoded last, -1 after opening
    std::uint32_t first_frame;  // file offset of the first frame (24)
    float fps;
    unsigned char* pixels;       // width × height × 4 bytes, written by the decoder
    IDirect3DTexture9* texture;  // width × height, full mip chain, X8R8G8B8, managed
};

// Size of the frame buffer shared by all clips; a longer frame is refused.
constexpr std::uint32_t VIDEO_FRAME_BUFFER_SIZE = 1u << 20;

// Sets the next decoder handle to 1.
void video_init();
// Loads and opens a clip; null for a missing file, a wrong magic, a damaged header (no frames,
// a frame rate that is not a positive number), a failed allocation, a decoder failure or a
// texture that cannot be created.
VideoClip* video_open(IDirect3DDevice9* device, const char* name);
// Decodes forward to the frame shown at time t (seconds; the clip repeats). Returns 1 when a new
// frame was decoded into `pixels`, 0 otherwise. A refused frame prints "jalla-error\n". A frame
// that gives no picture of its own (B-frames held back, planes not coded) leaves the previous
// picture in `pixels`; the loop back to the first frame flushes the decoder.
int video_seek(VideoClip* clip, void* pixels, float t);
// Decodes the frame for time t and, when it is new, uploads it into `texture` (row 0 of the
// texture holds the picture's bottom row). A failed lock prints "dilldall\n".
void video_update(VideoClip* clip, float t);
// While held, video_update decodes nothing and uploads the picture the clip holds (so a frame
// drawn to warm the device up leaves the clip where it was, and still takes the texture's way
// from upload to mipmaps).
void video_hold(bool on);
// Back to where opening left the clip: the next frame decoded is frame 0, as after the last frame
// of the loop. A seek back in time rewinds instead of decoding once round the loop.
void video_rewind(VideoClip* clip);
// Closes the clip's file and frees its pixels and the record. The texture belongs to the
// texture cache; the decoder instance stays (see video_end_decoder).
void video_close(VideoClip* clip);

// Not used by the show: ends the clip's decoder instance and frees its blocks, for programs
// that open many clips (tests, fuzzing). Call before video_close.
void video_end_decoder(VideoClip* clip);

// The decoder entry the clips call; tests may put a wrapper in its place.
extern int (*video_decoder_entry)(std::int32_t handle, std::int32_t operation, void* first, void* second);
