// MPEG-4 Part 2 video decoder, reached through one entry operation.
//
// Calls in the order of use for one instance (a handle chosen by the caller):
//   DECODER_MEMORY_NEEDS   DecoderParams* (width, height read); std::uint32_t[6] sizes written
//   DECODER_START          DecoderParams* with the six blocks allocated (state, tables and
//                          stream cleared to zero); 0
//   DECODER_OUTPUT_FORMAT  DecoderParams* (output_format read; only DECODER_FORMAT_X8R8G8B8); 0
//   DECODER_POSTPROCESSING the level itself in the first argument (only 0, off); 0
//   DECODER_DECODE         FrameRequest*; 0   — one frame in, at most one picture out: a frame
//                          that gives none (a plane held back for B-frames, a plane that is
//                          not coded, the placeholder after packed B-frames) leaves the pixels
//                          as they are, and the held-back picture comes with a later frame
//   DECODER_FLUSH          FrameRequest* (pixels, render); 0 — the stream starts over: the
//                          picture still held back, if any, is written, and the next frame
//                          decodes on its own
//   DECODER_RELEASE        DecoderParams* or null (written back with the instance's blocks so
//                          the caller can free them); 0 — ends the instance
// Each returns 0 on success and one of the DECODER_ERROR_* codes on failure.
#pragma once

#include <cstdint>

struct DecoderParams {
    std::int32_t width;
    std::int32_t height;
    std::int32_t output_format;   // DECODER_FORMAT_X8R8G8B8
    std::int32_t time_increment;  // 0
    void* reference_frames;
    void* forward_frames;
    void* display_frame;
    void* state;
    void* tables;
    void* stream;
};

struct FrameRequest {
    void* pixels;         // width × height × 4 bytes, the bottom row of the picture first
    const void* bytes;    // one frame of MPEG-4 Part 2 video
    std::int32_t length;  // bytes in `bytes`
    std::int32_t render;  // 1: write the picture into `pixels`
    std::int32_t stride;  // not read; rows are width × 4 bytes apart
};

enum : std::int32_t {
    DECODER_DECODE = 0,
    DECODER_MEMORY_NEEDS = 0x4000,
    DECODER_START = 0x8000,
    DECODER_RELEASE = 0x10000,
    DECODER_POSTPROCESSING = 0x20000,
    DECODER_OUTPUT_FORMAT = 0x40000,
    DECODER_FLUSH = 0x80000,
};

// Output format 4: 32-bit pixels laid out as D3DFMT_X8R8G8B8 (bytes B, G, R, X), bottom row first.
constexpr std::int32_t DECODER_FORMAT_X8R8G8B8 = 4;

// Largest picture side accepted (the 13-bit width and height fields of a video object layer).
constexpr std::int32_t DECODER_MAX_SIDE = 8191;
// Largest frame accepted by DECODER_DECODE.
constexpr std::int32_t DECODER_MAX_FRAME = 1 << 20;

enum : int {
    DECODER_OK = 0,
    DECODER_ERROR_ARGUMENT = 1,     // null record, size out of range, unknown operation
    DECODER_ERROR_HANDLE = 2,       // no started instance under this handle
    DECODER_ERROR_ORDER = 3,        // decode before the output format was set
    DECODER_ERROR_UNSUPPORTED = 4,  // output format or post-processing level not offered
    DECODER_ERROR_LIBRARY = 5,      // the codec library could not be set up
    DECODER_ERROR_BITSTREAM = 6,    // the frame was refused
    DECODER_ERROR_SIZE = 7,         // the picture's size differs from the instance's
};

int video_decoder(std::int32_t handle, std::int32_t operation, void* first, void* second);
