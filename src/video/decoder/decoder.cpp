// The MPEG-4 Part 2 decoder entry, built on libavcodec's "mpeg4" decoder and libswscale.
//
// An instance keeps its working objects in the caller's state block; a small table maps
// handles to state blocks. The stream block holds the frame bytes with the zero padding the
// bitstream reader may look into, wrapped once as the packet's buffer, so decoding a frame
// allocates nothing of its own.
#include "video/decoder/decoder.h"

#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr std::uint32_t unused_block_size = 64;
constexpr std::uint32_t stream_block_size = DECODER_MAX_FRAME + AV_INPUT_BUFFER_PADDING_SIZE;

struct DecoderState {
    std::int32_t width;
    std::int32_t height;
    std::int32_t output_format;  // 0 until set
    AVCodecContext* codec;
    AVPacket* packet;
    AVFrame* frame;
    AVBufferRef* stream_ref;
    SwsContext* scale;
    std::int32_t scale_format;  // source pixel format `scale` was made for
};

struct DecoderInstance {
    std::int32_t handle;
    DecoderParams params;
    DecoderState* state;
};

DecoderInstance* decoder_instances;
int decoder_instance_count;
int decoder_instance_capacity;

bool decoder_size_ok(const DecoderParams* params)
{
    return params && params->width >= 1 && params->width <= DECODER_MAX_SIDE && params->height >= 1 &&
           params->height <= DECODER_MAX_SIDE;
}

DecoderInstance* decoder_find(std::int32_t handle)
{
    for (int i = 0; i < decoder_instance_count; ++i)
        if (decoder_instances[i].handle == handle)
            return &decoder_instances[i];
    return nullptr;
}

void decoder_keep_block(void*, std::uint8_t*)
{
    // The stream block belongs to the caller.
}

void decoder_free_state(DecoderState* state)
{
    avcodec_free_context(&state->codec);
    av_packet_free(&state->packet);
    av_frame_free(&state->frame);
    av_buffer_unref(&state->stream_ref);
    sws_freeContext(state->scale);
    state->scale = nullptr;
}

void decoder_forget(DecoderInstance* instance)
{
    decoder_free_state(instance->state);
    *instance = decoder_instances[--decoder_instance_count];
}

int decoder_memory_needs(const DecoderParams* params, std::uint32_t* sizes)
{
    if (!decoder_size_ok(params) || !sizes)
        return DECODER_ERROR_ARGUMENT;
    // libavcodec keeps its own reference pictures; only the state and the stream are used.
    sizes[0] = unused_block_size;  // reference frames
    sizes[1] = unused_block_size;  // forward frames
    sizes[2] = unused_block_size;  // display frame
    sizes[3] = sizeof(DecoderState);
    sizes[4] = unused_block_size;  // tables
    sizes[5] = stream_block_size;
    return DECODER_OK;
}

int decoder_start(std::int32_t handle, const DecoderParams* params)
{
    if (!decoder_size_ok(params) || !params->reference_frames || !params->forward_frames || !params->display_frame ||
        !params->state || !params->tables || !params->stream)
        return DECODER_ERROR_ARGUMENT;

    // Starting a handle again ends what ran under it before.
    if (DecoderInstance* old = decoder_find(handle))
        decoder_forget(old);

    if (decoder_instance_count == decoder_instance_capacity) {
        int capacity = decoder_instance_capacity ? decoder_instance_capacity * 2 : 4;
        auto* grown = static_cast<DecoderInstance*>(
            std::realloc(decoder_instances, static_cast<std::size_t>(capacity) * sizeof(DecoderInstance)));
        if (!grown)
            return DECODER_ERROR_LIBRARY;
        decoder_instances = grown;
        decoder_instance_capacity = capacity;
    }

    auto* state = static_cast<DecoderState*>(params->state);
    std::memset(state, 0, sizeof *state);
    state->width = params->width;
    state->height = params->height;

    // Damaged frames are reported by the caller ("jalla-error"); the library stays silent.
    av_log_set_level(AV_LOG_QUIET);
    const AVCodec* codec = avcodec_find_decoder_by_name("mpeg4");
    if (!codec)
        return DECODER_ERROR_LIBRARY;
    state->codec = avcodec_alloc_context3(codec);
    state->packet = av_packet_alloc();
    state->frame = av_frame_alloc();
    state->stream_ref =
        av_buffer_create(static_cast<std::uint8_t*>(params->stream), stream_block_size, decoder_keep_block, nullptr, 0);
    if (!state->codec || !state->packet || !state->frame || !state->stream_ref) {
        decoder_free_state(state);
        return DECODER_ERROR_LIBRARY;
    }
    // One thread: every frame comes out of its own packet at once.
    state->codec->thread_count = 1;
    state->codec->thread_type = 0;
    state->codec->width = params->width;
    state->codec->height = params->height;
    // A frame that declares a much larger picture is refused before the library decodes it (a
    // damaged header could otherwise cost seconds and tens of megabytes per frame). The library
    // checks its own padded working buffers against this bound too, so it leaves a wide margin.
    state->codec->max_pixels = 4 * (static_cast<std::int64_t>(params->width) + 128) * (params->height + 128);
    if (avcodec_open2(state->codec, codec, nullptr) < 0) {
        decoder_free_state(state);
        return DECODER_ERROR_LIBRARY;
    }
    // The packet keeps the stream block as its buffer for the instance's life.
    state->packet->buf = state->stream_ref;
    state->packet->data = state->stream_ref->data;
    state->stream_ref = nullptr;  // owned by the packet now

    DecoderInstance& instance = decoder_instances[decoder_instance_count++];
    instance.handle = handle;
    instance.params = *params;
    instance.state = state;
    return DECODER_OK;
}

// Writes a decoded picture into the caller's block in output format 4.
int decoder_write(DecoderState* state, const AVFrame* frame, void* pixels)
{
    if (frame->width != state->width || frame->height != state->height)
        return DECODER_ERROR_SIZE;
    if (!state->scale || state->scale_format != frame->format) {
        sws_freeContext(state->scale);
        state->scale = sws_getContext(state->width, state->height, static_cast<AVPixelFormat>(frame->format),
                                      state->width, state->height, AV_PIX_FMT_BGRA,
                                      SWS_POINT | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr);
        state->scale_format = frame->format;
    }
    if (!state->scale)
        return DECODER_ERROR_LIBRARY;
    // Bottom row first: start at the last row of the block and step backwards.
    int row_bytes = state->width * 4;
    std::uint8_t* last_row = static_cast<std::uint8_t*>(pixels) +
                             static_cast<std::size_t>(state->height - 1) * static_cast<std::size_t>(row_bytes);
    std::uint8_t* planes[4] = {last_row, nullptr, nullptr, nullptr};
    int strides[4] = {-row_bytes, 0, 0, 0};
    if (sws_scale(state->scale, frame->data, frame->linesize, 0, state->height, planes, strides) != state->height)
        return DECODER_ERROR_LIBRARY;
    return DECODER_OK;
}

// Hands out the picture the library has ready, if any: DECODER_OK with nothing written when
// there is none.
int decoder_take_picture(DecoderState* state, const FrameRequest* request)
{
    int got = avcodec_receive_frame(state->codec, state->frame);
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
        return DECODER_OK;
    if (got < 0)
        return DECODER_ERROR_BITSTREAM;
    int result = DECODER_OK;
    if (state->frame->width != state->width || state->frame->height != state->height)
        result = DECODER_ERROR_SIZE;
    else if (request->render)
        result = decoder_write(state, state->frame, request->pixels);
    av_frame_unref(state->frame);
    return result;
}

int decoder_decode(DecoderState* state, const FrameRequest* request)
{
    if (!request || !request->bytes || request->length < 1 || request->length > DECODER_MAX_FRAME)
        return DECODER_ERROR_ARGUMENT;
    if (request->render && !request->pixels)
        return DECODER_ERROR_ARGUMENT;

    AVPacket* packet = state->packet;
    std::memcpy(packet->data, request->bytes, static_cast<std::size_t>(request->length));
    std::memset(packet->data + request->length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    packet->size = request->length;

    // Every picture is taken after its packet, so the library is ready for the next one.
    if (avcodec_send_packet(state->codec, packet) < 0)
        return DECODER_ERROR_BITSTREAM;
    // A packet may give no picture: a plane the library holds back until the next reference
    // arrives (B-frames), a plane that is not coded, or the placeholder after packed B-frames.
    // The block then keeps the previous picture, and the held-back one comes with a later packet.
    return decoder_take_picture(state, request);
}

// The stream starts over: the picture still held back is written (when there is one), and
// the next frame decodes without the pictures of the old pass.
int decoder_flush(DecoderState* state, const FrameRequest* request)
{
    if (!request || (request->render && !request->pixels))
        return DECODER_ERROR_ARGUMENT;
    int result = DECODER_OK;
    if (avcodec_send_packet(state->codec, nullptr) >= 0)
        result = decoder_take_picture(state, request);
    avcodec_flush_buffers(state->codec);
    return result;
}

}  // namespace

int video_decoder(std::int32_t handle, std::int32_t operation, void* first, void* second)
{
    switch (operation) {
    case DECODER_MEMORY_NEEDS:
        return decoder_memory_needs(static_cast<const DecoderParams*>(first), static_cast<std::uint32_t*>(second));
    case DECODER_START: return decoder_start(handle, static_cast<const DecoderParams*>(first));
    default: break;
    }

    DecoderInstance* instance = decoder_find(handle);
    if (!instance)
        return DECODER_ERROR_HANDLE;
    DecoderState* state = instance->state;
    switch (operation) {
    case DECODER_OUTPUT_FORMAT: {
        auto* params = static_cast<const DecoderParams*>(first);
        if (!params)
            return DECODER_ERROR_ARGUMENT;
        if (params->output_format != DECODER_FORMAT_X8R8G8B8)
            return DECODER_ERROR_UNSUPPORTED;
        state->output_format = params->output_format;
        return DECODER_OK;
    }
    case DECODER_POSTPROCESSING:
        return reinterpret_cast<std::intptr_t>(first) == 0 ? DECODER_OK : DECODER_ERROR_UNSUPPORTED;
    case DECODER_DECODE:
        if (!state->output_format)
            return DECODER_ERROR_ORDER;
        return decoder_decode(state, static_cast<const FrameRequest*>(first));
    case DECODER_FLUSH:
        if (!state->output_format)
            return DECODER_ERROR_ORDER;
        return decoder_flush(state, static_cast<const FrameRequest*>(first));
    case DECODER_RELEASE:
        if (first)
            *static_cast<DecoderParams*>(first) = instance->params;
        decoder_forget(instance);
        return DECODER_OK;
    default: return DECODER_ERROR_ARGUMENT;
    }
}
