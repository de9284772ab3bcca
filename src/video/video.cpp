#include "video/video.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "video/decoder/decoder.h"

static_assert(std::endian::native == std::endian::little, "clip files are read as little-endian numbers");

int (*video_decoder_entry)(std::int32_t, std::int32_t, void*, void*) = video_decoder;

namespace {

constexpr char video_magic[8] = {'T', 'U', 'R', 'B', 'O', 'M', 'P', 'G'};

std::int32_t video_next_handle = 1;
// Each frame's bytes are read here before decoding; shared by all clips.
alignas(16) unsigned char video_frame_buffer[VIDEO_FRAME_BUFFER_SIZE];

void video_free_blocks(DecoderParams& params)
{
    void* blocks[6] = {params.reference_frames, params.forward_frames, params.display_frame, params.state,
                       params.tables,           params.stream};
    for (void* block : blocks)
        std::free(block);
    params.reference_frames = params.forward_frames = params.display_frame = nullptr;
    params.state = params.tables = params.stream = nullptr;
}

// Ends a started decoder instance of a clip that could not be opened.
void video_stop_decoder(std::int32_t handle, DecoderParams& params)
{
    video_decoder_entry(handle, DECODER_RELEASE, nullptr, nullptr);
    video_free_blocks(params);
}

VideoClip* video_fail(VideoClip* clip, MemFile* file)
{
    std::free(clip);
    mem_close(file);
    return nullptr;
}

// The frame shown at time t, the clip repeating every frame_count / fps seconds; -1 when t is
// not a number.
std::int32_t video_target(const VideoClip* clip, float t)
{
    float period = static_cast<float>(clip->frame_count) / clip->fps;
    double into = std::fmod(static_cast<double>(t), static_cast<double>(period));
    if (!std::isfinite(into))
        return -1;
    if (into < 0)
        into += period;  // times before the start count back from the end of the loop
    double target = std::trunc(into * clip->fps);
    if (target < 0)
        return 0;
    if (target > clip->frame_count - 1)
        return clip->frame_count - 1;
    return static_cast<std::int32_t>(target);
}

// Set while the device warms up: the clip is neither decoded nor moved.
bool video_held = false;

}  // namespace

void video_init() { video_next_handle = 1; }

VideoClip* video_open(IDirect3DDevice9* device, const char* name)
{
    MemFile* file = data_load(name);
    if (!file)
        return nullptr;

    char magic[8] = {};
    if (mem_read(magic, 1, 8, file) != 8 || std::memcmp(magic, video_magic, 8) != 0)
        return video_fail(nullptr, file);

    auto* clip = static_cast<VideoClip*>(std::calloc(1, sizeof(VideoClip)));
    if (!clip)
        return video_fail(nullptr, file);
    clip->file = file;
    clip->decoder = video_next_handle;

    mem_read(&clip->width, 4, 1, file);
    mem_read(&clip->height, 4, 1, file);
    mem_read(&clip->frame_count, 4, 1, file);
    mem_read(&clip->fps, 4, 1, file);
    // A clip without frames or without a usable frame rate has no frame for any time.
    if (clip->frame_count < 1 || !std::isfinite(clip->fps) || !(clip->fps > 0) ||
        !std::isfinite(static_cast<float>(clip->frame_count) / clip->fps))
        return video_fail(clip, file);

    DecoderParams params = {};
    params.width = clip->width;
    params.height = clip->height;
    params.output_format = DECODER_FORMAT_X8R8G8B8;
    params.time_increment = 0;
    std::uint32_t sizes[6] = {};
    if (video_decoder_entry(clip->decoder, DECODER_MEMORY_NEEDS, &params, sizes) != 0)
        return video_fail(clip, file);
    void** blocks[6] = {&params.reference_frames, &params.forward_frames, &params.display_frame, &params.state,
                        &params.tables,           &params.stream};
    for (int i = 0; i < 6; ++i) {
        *blocks[i] = std::malloc(sizes[i] ? sizes[i] : 1);
        if (!*blocks[i]) {
            video_free_blocks(params);
            return video_fail(clip, file);
        }
        if (i >= 3)
            std::memset(*blocks[i], 0, sizes[i]);
    }
    if (video_decoder_entry(clip->decoder, DECODER_START, &params, nullptr) != 0) {
        video_free_blocks(params);
        return video_fail(clip, file);
    }
    if (video_decoder_entry(clip->decoder, DECODER_OUTPUT_FORMAT, &params, nullptr) != 0 ||
        video_decoder_entry(clip->decoder, DECODER_POSTPROCESSING, nullptr /* level 0, off */, nullptr) != 0) {
        video_stop_decoder(clip->decoder, params);
        return video_fail(clip, file);
    }

    clip->first_frame = static_cast<std::uint32_t>(mem_tell(file));
    clip->frame = -1;

    // The decoder accepts sides up to 8191, so the block size cannot overflow.
    std::size_t pixel_bytes = static_cast<std::size_t>(clip->width) * static_cast<std::size_t>(clip->height) * 4;
    // Black until the first picture: a clip's first frames may give none (B-frames).
    clip->pixels = static_cast<unsigned char*>(std::calloc(1, pixel_bytes));
    if (!clip->pixels || !device ||
        FAILED(device->CreateTexture(static_cast<UINT>(clip->width), static_cast<UINT>(clip->height), 0,
                                     D3DUSAGE_AUTOGENMIPMAP, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &clip->texture,
                                     nullptr)) ||
        !clip->texture) {
        std::free(clip->pixels);
        video_stop_decoder(clip->decoder, params);
        return video_fail(clip, file);
    }

    ++video_next_handle;
    return clip;
}

int video_seek(VideoClip* clip, void* pixels, float t)
{
    if (!clip)
        return 0;
    std::int32_t target = video_target(clip, t);
    if (target < 0 || target == clip->frame)
        return 0;

    MemFile* file = clip->file;
    // The target lies within the clip, so one pass through it reaches the target.
    for (std::int32_t step = 0; step < clip->frame_count; ++step) {
        std::int32_t next;
        if (clip->frame == clip->frame_count - 1) {
            mem_seek(file, clip->first_frame, 0);
            // Over from the start: the picture the decoder still holds back (a clip with
            // B-frames) comes out now, and the first frame decodes afresh.
            FrameRequest flush = {};
            flush.pixels = pixels;
            flush.render = 1;
            video_decoder_entry(clip->decoder, DECODER_FLUSH, &flush, nullptr);
            next = 0;
        } else {
            next = clip->frame + 1;
        }

        std::int32_t length = 0;
        bool readable = mem_read(&length, 4, 1, file) == 1;
        std::uint32_t left = file->pos < file->size ? file->size - file->pos : 0;
        if (readable && (length < 0 || static_cast<std::uint32_t>(length) > left)) {
            // Cut off by the end of the file.
            mem_seek(file, 0, 2);
            readable = false;
        } else if (readable && static_cast<std::uint32_t>(length) > VIDEO_FRAME_BUFFER_SIZE) {
            // Longer than the frame buffer: passed over, the next frame follows it.
            mem_seek(file, length, 1);
            readable = false;
        }
        int result = 1;
        if (readable && mem_read(video_frame_buffer, static_cast<std::size_t>(length), 1, file) == 1) {
            FrameRequest request = {};
            request.pixels = pixels;
            request.bytes = video_frame_buffer;
            request.length = length;
            request.render = 1;
            result = video_decoder_entry(clip->decoder, DECODER_DECODE, &request, nullptr);
        }
        clip->frame = next;
        if (result != 0) {
            std::printf("jalla-error\n");
            return 0;
        }
        if (clip->frame == target)
            return 1;
    }
    return 0;
}

void video_hold(bool on) { video_held = on; }

void video_update(VideoClip* clip, float t)
{
    if (!clip || !(video_held || video_seek(clip, clip->pixels, t)))
        return;
    D3DLOCKED_RECT locked = {};
    if (FAILED(clip->texture->LockRect(0, &locked, nullptr, 0))) {
        std::printf("dilldall\n");
        return;
    }
    if (!locked.pBits) {
        clip->texture->UnlockRect(0);
        std::printf("dilldall\n");
        return;
    }
    std::size_t row_bytes = static_cast<std::size_t>(clip->width) * 4;
    const unsigned char* from = clip->pixels;
    auto* to = static_cast<unsigned char*>(locked.pBits);
    for (std::int32_t y = 0; y < clip->height; ++y) {
        std::memcpy(to, from, row_bytes);
        from += row_bytes;
        to += locked.Pitch;
    }
    clip->texture->UnlockRect(0);
    clip->texture->GenerateMipSubLevels();
}

void video_rewind(VideoClip* clip)
{
    if (!clip)
        return;
    mem_seek(clip->file, clip->first_frame, 0);
    // As just opened: the picture the decoder still holds back from before
    // (a clip with B-frames) is dropped, and the picture is black until the
    // first frame gives one.
    FrameRequest flush = {};
    video_decoder_entry(clip->decoder, DECODER_FLUSH, &flush, nullptr);
    std::memset(clip->pixels, 0, static_cast<std::size_t>(clip->width) * static_cast<std::size_t>(clip->height) * 4);
    clip->frame = -1;
}

void video_close(VideoClip* clip)
{
    if (!clip)
        return;
    mem_close(clip->file);
    std::free(clip->pixels);
    std::free(clip);
}

void video_end_decoder(VideoClip* clip)
{
    if (!clip)
        return;
    DecoderParams params = {};
    if (video_decoder_entry(clip->decoder, DECODER_RELEASE, &params, nullptr) == 0)
        video_free_blocks(params);
}
