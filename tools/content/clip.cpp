#include "content/clip.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

// Until the real clip is made, a short loop of a moving colour plasma, encoded
// as MPEG-4 Part 2 in the show's TURBOMPG container.

namespace {

constexpr int width = 128, height = 128, frames = 25;
constexpr float fps = 25.0f;

void put32(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void draw_frame(AVFrame* f, int n) {
    const float tau = 6.2831853f;
    float ph = tau * static_cast<float>(n) / frames;  // one full cycle: the loop has no seam
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float u = x / static_cast<float>(width), v = y / static_cast<float>(height);
            float p = std::sin(u * 9 + ph) + std::sin(v * 7 - ph) + std::sin((u + v) * 6 + 2 * ph);
            int luma = static_cast<int>(128 + 40 * p);
            f->data[0][y * f->linesize[0] + x] = static_cast<std::uint8_t>(luma < 16 ? 16 : (luma > 235 ? 235 : luma));
        }
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width / 2; ++x) {
            float u = x / static_cast<float>(width / 2), v = y / static_cast<float>(height / 2);
            f->data[1][y * f->linesize[1] + x] = static_cast<std::uint8_t>(128 + 50 * std::sin(u * 5 + ph));
            f->data[2][y * f->linesize[2] + x] = static_cast<std::uint8_t>(128 + 50 * std::cos(v * 5 - ph));
        }
}

}  // namespace

bool clip_generate(const std::string& path) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!codec) return false;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    bool ok = ctx && frame && pkt;
    std::vector<unsigned char> out;
    if (ok) {
        ctx->width = width;
        ctx->height = height;
        ctx->time_base = {1, 25};
        ctx->framerate = {25, 1};
        ctx->pix_fmt = AV_PIX_FMT_YUV420P;
        ctx->gop_size = 25;
        ctx->max_b_frames = 0;
        ctx->bit_rate = 400000;
        ctx->thread_count = 1;
        ctx->flags |= AV_CODEC_FLAG_BITEXACT;
        ok = avcodec_open2(ctx, codec, nullptr) == 0;
    }
    if (ok) {
        frame->format = ctx->pix_fmt;
        frame->width = width;
        frame->height = height;
        ok = av_frame_get_buffer(frame, 0) == 0;
    }
    out.insert(out.end(), {'T', 'U', 'R', 'B', 'O', 'M', 'P', 'G'});
    put32(out, width);
    put32(out, height);
    put32(out, frames);
    float f = fps;
    std::uint32_t fbits;
    std::memcpy(&fbits, &f, 4);
    put32(out, fbits);
    int written = 0;
    auto drain = [&]() {
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            put32(out, static_cast<std::uint32_t>(pkt->size));
            out.insert(out.end(), pkt->data, pkt->data + pkt->size);
            ++written;
            av_packet_unref(pkt);
        }
    };
    for (int n = 0; ok && n < frames; ++n) {
        ok = av_frame_make_writable(frame) == 0;
        if (!ok) break;
        draw_frame(frame, n);
        frame->pts = n;
        ok = avcodec_send_frame(ctx, frame) == 0;
        drain();
    }
    if (ok) {
        avcodec_send_frame(ctx, nullptr);
        drain();
        ok = written == frames;
    }
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    if (!ok) return false;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    ok = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    return std::fclose(file) == 0 && ok;
}
