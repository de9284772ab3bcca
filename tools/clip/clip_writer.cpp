/*
 * Encodes pictures with libavcodec and wraps the result in a TURBOMPG clip. Each added picture is
 * converted to YUV 4:2:0, sent to the encoder, and the packets that are ready are copied into a
 * list in memory. Finishing flushes the encoder and writes the header, then each frame behind its
 * length. The order is open, add frames, then either finish or abort; both of these release the
 * writer, so it must not be used afterwards. A failure while adding is remembered and makes
 * finishing fail too.
 */
#include "clip/clip_writer.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

// Everything one clip needs between open and finish or abort; it owns the codec, frame, packet and
// both scalers.
struct ClipWriter {
    ClipWriterSettings settings;
    AVCodecContext* codec;
    // One picture buffer, reused for every frame added.
    AVFrame* frame;
    AVPacket* packet;
    SwsContext* scale_rgb;
    SwsContext* scale_bgra;
    // The time stamp of the next picture and, as it starts at 0 and rises by 1, also the number of
    // pictures handed to the encoder.
    std::int64_t next_pts;
    // Once set it stays set: no more pictures are taken, and finishing gives no clip.
    bool failed;
    // One element per packet, in the order the encoder delivers them.
    std::vector<std::vector<unsigned char>> frames;
};

namespace {

// Lowest byte first whatever the machine's own order: 25 becomes 19 00 00 00.
void clip_put_u32(std::vector<unsigned char>& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Offset of the first video object start code (00 00 01 00..1F), or 0 when there is none.
std::size_t clip_video_object_start(const unsigned char* data, std::size_t size)
{
    // Needs four bytes from i on, so data shorter than that gives 0.
    for (std::size_t i = 0; i + 3 < size; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] <= 0x1F)
            return i;
    return 0;
}

// Copies a packet into the list, if asked without the sequence headers (B0 or B5) in front of the
// first video object. When no video object follows, the offset is 0 and the packet is kept whole.
// An empty packet counts as a failure.
bool clip_keep_packet(ClipWriter* writer, const AVPacket* packet)
{
    const unsigned char* data = packet->data;
    std::size_t size = static_cast<std::size_t>(packet->size);
    if (writer->settings.trim_sequence_headers && size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1 &&
        (data[3] == 0xB0 || data[3] == 0xB5)) {
        std::size_t start = clip_video_object_start(data, size);
        data += start;
        size -= start;
    }
    if (size == 0)
        return false;
    writer->frames.emplace_back(data, data + size);
    return true;
}

// Collects every packet the encoder has ready.
bool clip_drain(ClipWriter* writer)
{
    for (;;) {
        int got = avcodec_receive_packet(writer->codec, writer->packet);
        // EAGAIN means the encoder wants another picture first, EOF that it has been flushed dry.
        // Both are the normal end of the loop.
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
            return true;
        if (got < 0)
            return false;
        bool kept = clip_keep_packet(writer, writer->packet);
        av_packet_unref(writer->packet);
        if (!kept)
            return false;
    }
}

}  // namespace

// Shorthand that leaves all other settings at their defaults.
ClipWriter* clip_writer_open(int width, int height, float fps)
{
    ClipWriterSettings settings;
    settings.width = width;
    settings.height = height;
    settings.fps = fps;
    return clip_writer_open(settings);
}

ClipWriter* clip_writer_open(const ClipWriterSettings& settings)
{
    // The finite check is needed besides fps <= 0, because that comparison is false for NaN.
    if (settings.width < 16 || settings.height < 16 || settings.width > 8190 || settings.height > 8190 ||
        settings.width % 2 || settings.height % 2 || !std::isfinite(settings.fps) || settings.fps <= 0 ||
        settings.gop_size < 1 || settings.quantiser < 2 || settings.quantiser > 31 || settings.max_b_frames < 0 ||
        settings.max_b_frames > 4 || !settings.encoder)
        return nullptr;
    const AVCodec* codec = avcodec_find_encoder_by_name(settings.encoder);
    if (!codec)
        return nullptr;

    // The braces set all pointers to null, so clip_writer_abort can clean up after a failure at
    // any step below.
    auto* writer = new ClipWriter{};
    writer->settings = settings;
    writer->codec = avcodec_alloc_context3(codec);
    writer->frame = av_frame_alloc();
    writer->packet = av_packet_alloc();
    if (!writer->codec || !writer->frame || !writer->packet) {
        clip_writer_abort(writer);
        return nullptr;
    }

    AVCodecContext* c = writer->codec;
    c->width = settings.width;
    c->height = settings.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // The time increment resolution of a video object layer has 16 bits.
    AVRational rate = av_d2q(settings.fps, 30000);
    // The time base is the inverse of the rate, so one picture lasts one tick: 12.5 fps gives 25/2
    // and a time base of 2/25.
    c->framerate = rate;
    c->time_base = av_inv_q(rate);
    c->gop_size = settings.gop_size;
    c->keyint_min = settings.gop_size;
    c->max_b_frames = settings.max_b_frames;
    c->thread_count = 1;
    c->thread_type = 0;
    // Headers stay in the frames themselves (no global header); fixed quantiser; the same
    // bytes on every machine.
    c->flags |= AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_BITEXACT;
    c->flags &= ~AV_CODEC_FLAG_GLOBAL_HEADER;
    c->global_quality = FF_QP2LAMBDA * settings.quantiser;
    // Equal limits leave the encoder no room to move away from the chosen quantiser.
    c->qmin = settings.quantiser;
    c->qmax = settings.quantiser;
    c->dct_algo = FF_DCT_INT;
    c->idct_algo = FF_IDCT_SIMPLE;
    // Key frames only where the group of planes says so.
    av_opt_set_int(c, "sc_threshold", 1000000000, AV_OPT_SEARCH_CHILDREN);
    if (avcodec_open2(c, codec, nullptr) < 0) {
        clip_writer_abort(writer);
        return nullptr;
    }

    writer->frame->format = AV_PIX_FMT_YUV420P;
    writer->frame->width = settings.width;
    writer->frame->height = settings.height;
    // Allocates by the format and size set just above, so those have to come first.
    if (av_frame_get_buffer(writer->frame, 0) < 0) {
        clip_writer_abort(writer);
        return nullptr;
    }
    // Chroma as the mean of each 2×2 block, which the decoder's nearest-sample chroma restores best.
    int flags = SWS_AREA | SWS_ACCURATE_RND | SWS_BITEXACT;
    writer->scale_rgb = sws_getContext(settings.width, settings.height, AV_PIX_FMT_RGB24, settings.width,
                                       settings.height, AV_PIX_FMT_YUV420P, flags, nullptr, nullptr, nullptr);
    // BGR0 reads four bytes per pixel and ignores the fourth, so alpha has no influence.
    writer->scale_bgra = sws_getContext(settings.width, settings.height, AV_PIX_FMT_BGR0, settings.width,
                                        settings.height, AV_PIX_FMT_YUV420P, flags, nullptr, nullptr, nullptr);
    if (!writer->scale_rgb || !writer->scale_bgra) {
        clip_writer_abort(writer);
        return nullptr;
    }
    return writer;
}

// Returns 1 when the picture was taken, otherwise 0. A null argument is turned down without
// marking the writer as failed; every other new failure is final.
int clip_writer_add_frame(ClipWriter* writer, const unsigned char* pixels, int stride, ClipPixels format)
{
    if (!writer || writer->failed || !pixels)
        return 0;
    int pixel_bytes = format == CLIP_PIXELS_RGB24 ? 3 : 4;
    // `stride` is the distance between rows in bytes and may include padding: a width of 256 needs
    // at least 768 in RGB24 and 1024 with four bytes.
    if (stride < writer->settings.width * pixel_bytes) {
        writer->failed = true;
        return 0;
    }
    // The encoder may still hold the previous picture.
    if (av_frame_make_writable(writer->frame) < 0) {
        writer->failed = true;
        return 0;
    }
    const std::uint8_t* source[4] = {pixels, nullptr, nullptr, nullptr};
    int source_stride[4] = {stride, 0, 0, 0};
    SwsContext* scale = format == CLIP_PIXELS_RGB24 ? writer->scale_rgb : writer->scale_bgra;
    sws_scale(scale, source, source_stride, 0, writer->settings.height, writer->frame->data, writer->frame->linesize);
    writer->frame->pts = writer->next_pts++;
    // Leaves the choice of picture type to the encoder and its group size.
    writer->frame->pict_type = AV_PICTURE_TYPE_NONE;
    // Draining after each picture keeps the encoder from refusing the next one because its output
    // is waiting.
    if (avcodec_send_frame(writer->codec, writer->frame) < 0 || !clip_drain(writer)) {
        writer->failed = true;
        return 0;
    }
    return 1;
}

int clip_writer_finish(ClipWriter* writer, std::vector<unsigned char>& out)
{
    out.clear();
    if (!writer)
        return 0;
    // An encoder that cannot be flushed (libxvid) keeps its last pictures: its clip is shorter.
    bool flushes = (writer->codec->codec->capabilities & AV_CODEC_CAP_DELAY) != 0;
    // A null frame tells the encoder to hand out what it still holds. The tests before it skip
    // this after a failure or when no picture was added.
    bool ok = !writer->failed && writer->next_pts > 0 && avcodec_send_frame(writer->codec, nullptr) >= 0 &&
              clip_drain(writer);
    auto frames = static_cast<std::int64_t>(writer->frames.size());
    // An encoder that can be flushed must have given exactly one packet per picture; otherwise the
    // clip would silently lack frames.
    ok = ok && frames > 0 && (flushes ? frames == writer->next_pts : frames <= writer->next_pts);
    if (ok) {
        out.insert(out.end(), {'T', 'U', 'R', 'B', 'O', 'M', 'P', 'G'});
        clip_put_u32(out, static_cast<std::uint32_t>(writer->settings.width));
        clip_put_u32(out, static_cast<std::uint32_t>(writer->settings.height));
        clip_put_u32(out, static_cast<std::uint32_t>(writer->frames.size()));
        std::uint32_t fps_bits;
        std::memcpy(&fps_bits, &writer->settings.fps, 4);
        clip_put_u32(out, fps_bits);
        for (const auto& frame : writer->frames) {
            clip_put_u32(out, static_cast<std::uint32_t>(frame.size()));
            out.insert(out.end(), frame.begin(), frame.end());
        }
    }
    clip_writer_abort(writer);
    return ok ? 1 : 0;
}

// Also the cleanup for a half-opened writer and the last step of clip_writer_finish. The release
// functions accept null pointers, so no member has to be checked.
void clip_writer_abort(ClipWriter* writer)
{
    if (!writer)
        return;
    avcodec_free_context(&writer->codec);
    av_frame_free(&writer->frame);
    av_packet_free(&writer->packet);
    sws_freeContext(writer->scale_rgb);
    sws_freeContext(writer->scale_bgra);
    delete writer;
}

// Counts pictures handed in, not packets received, so it runs ahead while the encoder holds some
// back.
int clip_writer_frame_count(const ClipWriter* writer) { return writer ? static_cast<int>(writer->next_pts) : 0; }
