/*
 * Turns 32-bit pictures and interleaved 16-bit stereo into one movie file with FFmpeg's libraries.
 * movie_open picks the encoders and writes the header; movie_add_frame and movie_add_sound fill
 * one reusable frame each and pass it through encode, which writes the finished packets;
 * movie_close drains what is still held, ends the file and frees everything. They share the Movie,
 * which keeps the first failure and refuses pictures and sound after it. Nothing here locks, so
 * calls for one movie must not overlap.
 */
#include "record/encoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

// Owns what it points to, except the two streams, which belong to `format` and go with it.
// free_movie releases it, also when it is only half built.
struct Movie {
    MovieSettings settings;
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* video_stream = nullptr;
    AVStream* audio_stream = nullptr;
    SwsContext* scaler = nullptr;
    bool rgb = false;  // the frames are BGR0, not 4:2:0
    SwrContext* resampler = nullptr;  // the show's 44.1 kHz to the encoder's rate
    std::vector<float> resampled[2];  // what one resampling gives, per channel
    MovieRect rect = {};  // where the picture lies in the frame
    AVFrame* picture = nullptr;
    AVFrame* sound = nullptr;
    AVPacket* packet = nullptr;
    // Time stamps are counted, not measured: this one in pictures, audio_pts in sample frames,
    // each matching its encoder's time base. Picture and sound stay together as long as the caller
    // supplies matching amounts.
    std::int64_t video_pts = 0;
    std::int64_t audio_pts = 0;
    int sound_filled = 0;  // frames waiting in `sound`
    bool header_written = false;
    bool failed = false;
    std::string error;
};

namespace {

std::string av_error_text(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Keeps only the first failure, since later ones tend to follow from it, and returns false so that
// callers can return it directly. A `code` of 0 means that there is no library error text to add.
bool fail(Movie* movie, const std::string& what, int code)
{
    if (!movie->failed) {
        movie->failed = true;
        movie->error = code ? what + ": " + av_error_text(code) : what;
    }
    return false;
}

// Sends one frame (or null to flush) and writes every packet that comes out.
bool encode(Movie* movie, AVCodecContext* codec, AVStream* stream, AVFrame* frame)
{
    // The loop below empties the encoder after each frame, so it has room to accept the next one
    // here.
    int result = avcodec_send_frame(codec, frame);
    if (result < 0)
        return fail(movie, "encoding failed", result);
    for (;;) {
        result = avcodec_receive_packet(codec, movie->packet);
        // EAGAIN means that the encoder wants more input, AVERROR_EOF that a flush is complete.
        // Both are the normal end; one frame may give no packet or several.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return true;
        if (result < 0)
            return fail(movie, "encoding failed", result);
        // The container may choose its own time base when the header is written. For example,
        // picture 3 at 1/60 s becomes 768 in a stream counting 1/15360 s.
        av_packet_rescale_ts(movie->packet, codec->time_base, stream->time_base);
        movie->packet->stream_index = stream->index;
        // This call takes over the packet's data and leaves the packet blank, so the same one
        // serves the next round.
        result = av_interleaved_write_frame(movie->format, movie->packet);
        if (result < 0)
            return fail(movie, "writing the file failed", result);
    }
}

bool takes_pixel_format(const AVCodec* codec, AVPixelFormat format)
{
    // A codec may leave its list of formats null, which counts as not taking the format.
    for (const AVPixelFormat* p = codec->pix_fmts; p && *p != AV_PIX_FMT_NONE; ++p)
        if (*p == format)
            return true;
    return false;
}

bool container_takes(const Movie* movie, AVCodecID id)
{
    // The query can also answer that it does not know, with a negative value; only a definite yes
    // counts here.
    return avformat_query_codec(movie->format->oformat, id, FF_COMPLIANCE_EXPERIMENTAL) == 1;
}

// The encoder for the settings' preset; null with the reason in `why`.
const AVCodec* video_encoder(const Movie* movie, std::string* why)
{
    switch (movie->settings.preset) {
    case MoviePreset::web:
        if (const AVCodec* codec = avcodec_find_encoder_by_name("libx264"))
            return codec;
        *why = "--preset web needs the H.264 encoder libx264, which this libavcodec lacks";
        return nullptr;
    case MoviePreset::archive:
        // H.264's RGB mode (any container), else FFV1 (Matroska).
        if (const AVCodec* codec = avcodec_find_encoder_by_name("libx264rgb"))
            if (takes_pixel_format(codec, AV_PIX_FMT_BGR0))
                return codec;
        // container_takes asks about movie->format, so the output format must exist before an
        // encoder is chosen.
        if (const AVCodec* codec = avcodec_find_encoder_by_name("ffv1"))
            if (takes_pixel_format(codec, AV_PIX_FMT_BGR0) && container_takes(movie, AV_CODEC_ID_FFV1))
                return codec;
        *why = "--preset archive needs the lossless encoder libx264rgb, or FFV1 in a .mkv movie, and this "
               "libavcodec has neither for this file";
        return nullptr;
    case MoviePreset::standard:
        break;
    }
    // The standard preset takes what there is, in this order: libx264, another H.264 encoder, then
    // MPEG-4. The other two presets report an error instead of falling back this far.
    if (const AVCodec* codec = avcodec_find_encoder_by_name("libx264"))
        return codec;
    if (const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H264))
        return codec;
    if (const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4))
        return codec;
    *why = "no H.264 or MPEG-4 video encoder in libavcodec";
    return nullptr;
}

// Sets up the encoder, its stream, the reusable picture with its black bars, and the conversion
// into the picture's rectangle. A false return may leave some of it allocated; movie_open then
// frees it all.
bool open_video(Movie* movie)
{
    const MovieSettings& s = movie->settings;
    std::string why;
    const AVCodec* codec = video_encoder(movie, &why);
    if (!codec)
        return fail(movie, why, 0);
    movie->rgb = s.preset == MoviePreset::archive;
    movie->video = avcodec_alloc_context3(codec);
    AVCodecContext* c = movie->video;
    c->width = s.width;
    c->height = s.height;
    const AVRational fps = {s.fps.num, s.fps.den};
    // One tick is one picture, so time stamps simply count up: 30000/1001 frames a second gives a
    // time base of 1001/30000 s.
    c->time_base = av_inv_q(fps);
    c->framerate = fps;
    c->pix_fmt = movie->rgb ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_YUV420P;
    c->sample_aspect_ratio = AVRational{1, 1};
    // A key frame every two seconds.
    c->gop_size = static_cast<int>(std::max<std::int64_t>(1, av_rescale(2, s.fps.num, s.fps.den)));
    c->flags |= AV_CODEC_FLAG_BITEXACT;
    // Containers such as MP4 keep the codec's setup data once in the file header instead of
    // repeating it in the stream; the flag must be set before the encoder is opened.
    if (movie->format->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (s.preset == MoviePreset::web) {
        av_opt_set(c->priv_data, "preset", "medium", 0);
        av_opt_set(c->priv_data, "profile", "high", 0);
        av_opt_set(c->priv_data, "crf", "18", 0);
        // What browsers assume for a picture this size, said in the file.
        c->colorspace = AVCOL_SPC_BT709;
        c->color_primaries = AVCOL_PRI_BT709;
        c->color_trc = AVCOL_TRC_BT709;
        c->color_range = AVCOL_RANGE_MPEG;
    } else if (s.preset == MoviePreset::archive) {
        // libx264rgb is an H.264 encoder as well, and a quantiser of 0 makes it lossless. The
        // other branch is FFV1, where each picture is coded on its own.
        if (codec->id == AV_CODEC_ID_H264) {
            av_opt_set(c->priv_data, "preset", "faster", 0);
            av_opt_set(c->priv_data, "qp", "0", 0);
        } else {
            c->gop_size = 1;
            c->level = 3;
        }
    } else if (codec->id == AV_CODEC_ID_H264) {
        // "faster" keeps CRF 20's picture (0.06 dB of luma below "fast") at
        // clearly less encoding time, which the drawing needs on two cores.
        av_opt_set(c->priv_data, "preset", "faster", 0);
        av_opt_set(c->priv_data, "crf", "20", 0);
    } else {
        // The MPEG-4 encoder gets a target bit rate, 8 Mbit/s, in place of a constant quality.
        // Without B-frames the pictures are also stored in the order in which they are shown.
        c->bit_rate = 8000000;
        c->max_b_frames = 0;
    }
    int result = avcodec_open2(c, codec, nullptr);
    if (result < 0)
        return fail(movie, "could not open the video encoder", result);
    movie->video_stream = avformat_new_stream(movie->format, nullptr);
    if (!movie->video_stream)
        return fail(movie, "could not add the video stream", 0);
    movie->video_stream->time_base = c->time_base;
    movie->video_stream->avg_frame_rate = c->framerate;
    movie->video_stream->sample_aspect_ratio = c->sample_aspect_ratio;
    // Copied only after avcodec_open2, because opening the encoder fills in setup data that the
    // file header needs.
    avcodec_parameters_from_context(movie->video_stream->codecpar, c);

    movie->picture = av_frame_alloc();
    movie->picture->format = c->pix_fmt;
    movie->picture->width = c->width;
    movie->picture->height = c->height;
    // The buffer's size follows from the format, width and height set above.
    if (av_frame_get_buffer(movie->picture, 0) < 0)
        return fail(movie, "out of memory", 0);
    // The bars: black once, the picture is scaled into its rectangle on top
    // (a buffer made writable again is a copy, bars included).
    const std::ptrdiff_t linesizes[4] = {movie->picture->linesize[0], movie->picture->linesize[1],
                                         movie->picture->linesize[2], movie->picture->linesize[3]};
    // Zero bytes are black in BGR0, but not in limited-range 4:2:0, where black is luma 16 with
    // chroma 128; hence the library call in the other branch.
    if (movie->rgb) {
        for (int y = 0; y < c->height; ++y)
            std::memset(movie->picture->data[0] + static_cast<std::ptrdiff_t>(y) * movie->picture->linesize[0], 0,
                        static_cast<std::size_t>(c->width) * 4);
    } else {
        av_image_fill_black(movie->picture->data, linesizes, c->pix_fmt, AVCOL_RANGE_MPEG, c->width, c->height);
    }
    movie->rect = movie_picture_rect(s);
    const MovieRect& r = movie->rect;
    const bool same = r.width == s.source_width && r.height == s.source_height;
    // Leaves `scaler` null, by which movie_add_frame knows that it can copy rows. 4:2:0 needs the
    // scaler even at equal size, to convert the colours.
    if (movie->rgb && same)
        return true;  // copied as it is
    // At equal size there is nothing to interpolate, so point sampling is enough; otherwise the
    // picture is resized bicubically.
    const int flags = same ? SWS_POINT : SWS_BICUBIC;
    movie->scaler = sws_getContext(s.source_width, s.source_height, AV_PIX_FMT_BGRA, r.width, r.height, c->pix_fmt,
                                   flags | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    if (!movie->scaler)
        return fail(movie, "could not set up the picture conversion", 0);
    if (s.preset == MoviePreset::web) {
        // BT.709 as the file says (the others keep libswscale's default, BT.601).
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
        // The source uses the full range (1) and the movie the limited one (0), so white at 255
        // becomes luma 235. The last two values are contrast and saturation in 16.16 fixed point,
        // where 1 << 16 is 1.0: unchanged.
        sws_setColorspaceDetails(movie->scaler, coefficients, 1, coefficients, 0, 0, 1 << 16, 1 << 16);
    }
    return true;
}

// Sets up the sound encoder, its stream, the frame that collects samples and, where the rates
// differ, the resampler. The sample format chosen here decides which path movie_add_sound takes.
bool open_audio(Movie* movie)
{
    const MovieSettings& s = movie->settings;
    const AVCodec* codec = nullptr;
    if (s.preset == MoviePreset::archive) {
        // FLAC where the container takes it (in MP4 libavformat calls it
        // experimental; QuickTime's own has no FLAC), else PCM.
        if (std::strcmp(movie->format->oformat->name, "mov") != 0 && container_takes(movie, AV_CODEC_ID_FLAC))
            codec = avcodec_find_encoder(AV_CODEC_ID_FLAC);
        if (!codec)
            codec = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
        if (!codec)
            return fail(movie, "no FLAC or PCM encoder in libavcodec", 0);
        // The container's own check would otherwise refuse FLAC in MP4 when the header is written.
        movie->format->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    } else {
        codec = avcodec_find_encoder_by_name("aac");
        if (!codec)
            return fail(movie, "no AAC encoder in libavcodec", 0);
    }
    movie->audio = avcodec_alloc_context3(codec);
    AVCodecContext* c = movie->audio;
    // The archive's encoders are given interleaved 16-bit samples, as they arrive; libavcodec's
    // AAC encoder takes planar floats, one plane per channel.
    c->sample_fmt = s.preset == MoviePreset::archive ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLTP;
    c->sample_rate = s.preset == MoviePreset::web ? 48000 : s.sample_rate;
    av_channel_layout_default(&c->ch_layout, 2);
    if (s.preset == MoviePreset::web) {
        c->profile = FF_PROFILE_AAC_LOW;
        c->bit_rate = 256000;
    } else if (s.preset == MoviePreset::standard) {
        c->bit_rate = 192000;
    }
    c->time_base = AVRational{1, c->sample_rate};
    c->flags |= AV_CODEC_FLAG_BITEXACT;
    if (movie->format->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int result = avcodec_open2(c, codec, nullptr);
    if (result < 0)
        return fail(movie, std::string("could not open the ") + codec->long_name + " encoder", result);
    movie->audio_stream = avformat_new_stream(movie->format, nullptr);
    if (!movie->audio_stream)
        return fail(movie, "could not add the sound stream", 0);
    movie->audio_stream->time_base = c->time_base;
    avcodec_parameters_from_context(movie->audio_stream->codecpar, c);

    movie->sound = av_frame_alloc();
    movie->sound->format = c->sample_fmt;
    // A frame size of 0 means that the encoder takes any number of samples, as PCM does; 1024 is
    // then used as the collecting size.
    movie->sound->nb_samples = c->frame_size > 0 ? c->frame_size : 1024;
    av_channel_layout_copy(&movie->sound->ch_layout, &c->ch_layout);
    movie->sound->sample_rate = c->sample_rate;
    if (av_frame_get_buffer(movie->sound, 0) < 0)
        return fail(movie, "out of memory", 0);
    // Only the web preset sets a rate of its own, so only its sound can be resampled. Its encoder
    // takes planar floats, which is what the resampler is told to give and add_planar expects.
    if (c->sample_rate != s.sample_rate) {
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        if (swr_alloc_set_opts2(&movie->resampler, &stereo, AV_SAMPLE_FMT_FLTP, c->sample_rate, &stereo,
                                AV_SAMPLE_FMT_S16, s.sample_rate, 0, nullptr) < 0)
            return fail(movie, "could not set up the resampler", 0);
        // A longer filter than the default, cut off close to the old rate's limit.
        av_opt_set_int(movie->resampler, "filter_size", 64, 0);
        av_opt_set_int(movie->resampler, "phase_shift", 12, 0);
        av_opt_set_double(movie->resampler, "cutoff", 0.98, 0);
        // The filter is built here from the options, so they have to be set before this call.
        result = swr_init(movie->resampler);
        if (result < 0)
            return fail(movie, "could not set up the resampler", result);
    }
    return true;
}

// Encodes the first `frames` of the collected sound and starts a new collection. The time stamp
// advances by the samples sent: full AAC frames start at 0, 1024, 2048 and so on.
bool send_sound(Movie* movie, int frames)
{
    AVFrame* f = movie->sound;
    f->nb_samples = frames;
    f->pts = movie->audio_pts;
    movie->audio_pts += frames;
    movie->sound_filled = 0;
    bool ok = encode(movie, movie->audio, movie->audio_stream, f);
    // nb_samples doubles as the frame's capacity in the functions that fill it, so the full size
    // is put back even after a short last frame.
    f->nb_samples = movie->audio->frame_size > 0 ? movie->audio->frame_size : 1024;
    return ok;
}

// Adds sound in the encoder's own rate: planar floats.
bool add_planar(Movie* movie, const float* left, const float* right, std::size_t frames)
{
    AVFrame* f = movie->sound;
    const int capacity = f->nb_samples;
    while (frames > 0) {
        // The encoder may still hold the buffer sent last, so a new collection first makes sure of
        // a buffer of its own. A partly filled frame has not been sent yet and needs no check.
        if (movie->sound_filled == 0 && av_frame_make_writable(f) < 0)
            return fail(movie, "out of memory", 0);
        // Fills up the current frame and carries the rest over: with 1000 of 1024 filled, 100 new
        // frames go in as 24 and then 76.
        const std::size_t n = std::min(frames, static_cast<std::size_t>(capacity - movie->sound_filled));
        std::memcpy(reinterpret_cast<float*>(f->data[0]) + movie->sound_filled, left, n * sizeof(float));
        std::memcpy(reinterpret_cast<float*>(f->data[1]) + movie->sound_filled, right, n * sizeof(float));
        left += n;
        right += n;
        frames -= n;
        movie->sound_filled += static_cast<int>(n);
        if (movie->sound_filled == capacity && !send_sound(movie, capacity))
            return false;
    }
    return true;
}

// Resamples (null `samples`: what the resampler still holds) and adds the result.
bool add_resampled(Movie* movie, const std::int16_t* samples, std::size_t frames, int* given = nullptr)
{
    // An upper bound that includes what the resampler still holds from earlier calls; the real
    // number comes from swr_convert.
    const int capacity = swr_get_out_samples(movie->resampler, static_cast<int>(frames));
    if (capacity < 0)
        return fail(movie, "resampling failed", capacity);
    // The buffers grow but never shrink, so calls of a similar size soon stop allocating. The
    // extra element keeps the output size above zero even when the bound is 0.
    for (std::vector<float>& channel : movie->resampled)
        if (channel.size() < static_cast<std::size_t>(capacity) + 1)
            channel.resize(static_cast<std::size_t>(capacity) + 1);
    std::uint8_t* out[2] = {reinterpret_cast<std::uint8_t*>(movie->resampled[0].data()),
                            reinterpret_cast<std::uint8_t*>(movie->resampled[1].data())};
    const std::uint8_t* in[1] = {reinterpret_cast<const std::uint8_t*>(samples)};
    // With null input the resampler gives out the tail that its filter was holding back.
    const int got = swr_convert(movie->resampler, out, capacity + 1, samples ? in : nullptr,
                                static_cast<int>(frames));
    if (got < 0)
        return fail(movie, "resampling failed", got);
    // Tells movie_close how much came out, so that it can stop once nothing more does.
    if (given)
        *given = got;
    return add_planar(movie, movie->resampled[0].data(), movie->resampled[1].data(), static_cast<std::size_t>(got));
}

// Works at any stage of movie_open, since these calls accept null members. The file is closed
// before its context, because avformat_free_context does not close it.
void free_movie(Movie* movie)
{
    swr_free(&movie->resampler);
    sws_freeContext(movie->scaler);
    av_frame_free(&movie->picture);
    av_frame_free(&movie->sound);
    av_packet_free(&movie->packet);
    avcodec_free_context(&movie->video);
    avcodec_free_context(&movie->audio);
    if (movie->format) {
        if (movie->format->pb)
            avio_closep(&movie->format->pb);
        avformat_free_context(movie->format);
    }
    delete movie;
}

}  // namespace

// Says where the picture lies in the movie frame; the rest stays black. Offsets are even because
// 4:2:0 chroma has half the resolution, so an odd offset would fall between two chroma samples.
MovieRect movie_picture_rect(const MovieSettings& s)
{
    const std::int64_t sw = s.source_width, sh = s.source_height, w = s.width, h = s.height;
    // A picture larger than the frame in either direction cannot stay unscaled and is fitted
    // below. For example, 640x480 in 1280x720 lies at (320, 120).
    if (s.unscaled && !s.stretch && sw <= w && sh <= h)
        return MovieRect{static_cast<int>((w - sw) / 2) & ~1, static_cast<int>((h - sh) / 2) & ~1, s.source_width,
                         s.source_height};
    // Compares the two shapes by cross-multiplying, which avoids rounding; the 64-bit values keep
    // the products from overflowing.
    if (s.stretch || w * sh == h * sw)
        return MovieRect{0, 0, s.width, s.height};
    // The largest rectangle of the picture's shape that fits, sides rounded
    // to the nearest even number, centred on an even offset.
    auto even = [](std::int64_t numerator, std::int64_t denominator) {
        // For 640x480 in 1920x1080 the width is 691200 / 480: (691200 + 480) / 960 gives 720,
        // doubled 1440. A very narrow picture still gets 2 pixels.
        return static_cast<int>(std::max<std::int64_t>(2, 2 * ((numerator + denominator) / (2 * denominator))));
    };
    MovieRect r{};
    // In the example 1920 * 480 is more than 1080 * 640, so the height is filled and the 480
    // columns left over put x at 240.
    if (w * sh > h * sw) {  // wider than the picture: bars left and right
        r.height = s.height;
        r.width = std::min(s.width, even(h * sw, sh));
        r.x = ((s.width - r.width) / 2) & ~1;
    } else {  // taller: bars above and below
        r.width = s.width;
        r.height = std::min(s.height, even(w * sh, sw));
        // Clearing the lowest bit rounds down to even: 640x480 in 1080x1920 becomes 810 high, and
        // half of the remaining 1110 is 555, so y is 554.
        r.y = ((s.height - r.height) / 2) & ~1;
    }
    return r;
}

// The order matters: the output format first, since the choice of encoders depends on it; then
// both streams, since the header describes them; the file last, so that a missing encoder does not
// truncate a movie already at `path`. Returns null on failure, with the reason in `error` if one
// was passed, and nothing left to free.
Movie* movie_open(const char* path, const MovieSettings& settings, std::string* error)
{
    av_log_set_level(AV_LOG_ERROR);
    auto* movie = new Movie;
    movie->settings = settings;
    movie->packet = av_packet_alloc();
    int result = avformat_alloc_output_context2(&movie->format, nullptr, settings.container, path);
    if (result < 0 || !movie->format) {
        // If the container asked for cannot be set up, MP4 is tried before giving up.
        avformat_alloc_output_context2(&movie->format, nullptr, "mp4", path);
        if (!movie->format)
            fail(movie, "could not set up the output file", result);
    }
    if (!movie->failed) {
        // Together with the encoders' own flags this keeps varying data, such as library versions,
        // out of the file, so that equal input can give equal files.
        movie->format->flags |= AVFMT_FLAG_BITEXACT;
        if (open_video(movie) && open_audio(movie)) {
            result = avio_open(&movie->format->pb, path, AVIO_FLAG_WRITE);
            if (result < 0) {
                fail(movie, std::string("could not open ") + path, result);
            } else {
                AVDictionary* options = nullptr;
                // Moves the index to the front of the file, so that playback can start before all
                // of it is loaded. The move happens when the trailer is written, which takes a
                // second pass over the data.
                if (std::strcmp(movie->format->oformat->name, "mp4") == 0 ||
                    std::strcmp(movie->format->oformat->name, "mov") == 0)
                    av_dict_set(&options, "movflags", "+faststart", 0);
                result = avformat_write_header(movie->format, &options);
                // The muxer takes the options it knows and leaves the others in the dictionary,
                // which is still ours to free.
                av_dict_free(&options);
                if (result < 0)
                    fail(movie, "could not write the file header", result);
                else
                    movie->header_written = true;
            }
        }
    }
    if (movie->failed) {
        if (error)
            *error = movie->error;
        free_movie(movie);
        return nullptr;
    }
    return movie;
}

const char* movie_video_encoder(const Movie* movie) { return movie && movie->video ? movie->video->codec->name : ""; }

// `pixels` holds source_width × source_height pixels without padding between rows. The picture
// gets the next time stamp, so frames must come in the order in which they are shown.
bool movie_add_frame(Movie* movie, const std::uint32_t* pixels)
{
    if (movie->failed)
        return false;
    // The encoder may keep references to earlier pictures, for looking ahead or as B-frames;
    // drawing into a shared buffer would change them.
    if (av_frame_make_writable(movie->picture) < 0)
        return fail(movie, "out of memory", 0);
    const std::uint8_t* source[1] = {reinterpret_cast<const std::uint8_t*>(pixels)};
    const int stride[1] = {movie->settings.source_width * 4};
    const MovieRect& r = movie->rect;
    AVFrame* f = movie->picture;
    if (movie->rgb) {
        // BGR0 takes four bytes a pixel, so an x offset of 240 is 960 bytes into the row.
        std::uint8_t* target[1] = {f->data[0] + static_cast<std::ptrdiff_t>(r.y) * f->linesize[0] + r.x * 4};
        if (movie->scaler) {
            sws_scale(movie->scaler, source, stride, 0, movie->settings.source_height, target, f->linesize);
        } else {
            // Copied row by row, because FFmpeg may pad its rows and the rectangle can be narrower
            // than the frame. Without a scaler r.width equals the source width, so it is also the
            // source's row length.
            for (int y = 0; y < r.height; ++y)
                std::memcpy(target[0] + static_cast<std::ptrdiff_t>(y) * f->linesize[0],
                            pixels + static_cast<std::ptrdiff_t>(y) * r.width, static_cast<std::size_t>(r.width) * 4);
        }
        movie->picture->pts = movie->video_pts++;
        return encode(movie, movie->video, movie->video_stream, movie->picture);
    }
    // The picture's rectangle in the three planes (chroma at half resolution).
    std::uint8_t* target[3] = {f->data[0] + static_cast<std::ptrdiff_t>(r.y) * f->linesize[0] + r.x,
                               f->data[1] + static_cast<std::ptrdiff_t>(r.y / 2) * f->linesize[1] + r.x / 2,
                               f->data[2] + static_cast<std::ptrdiff_t>(r.y / 2) * f->linesize[2] + r.x / 2};
    sws_scale(movie->scaler, source, stride, 0, movie->settings.source_height, target, f->linesize);
    movie->picture->pts = movie->video_pts++;
    return encode(movie, movie->video, movie->video_stream, movie->picture);
}

// `frames` counts left and right pairs, and any number will do: what does not fill an encoder
// frame waits for the next call or for movie_close.
bool movie_add_sound(Movie* movie, const std::int16_t* samples, std::size_t frames)
{
    if (movie->failed)
        return false;
    if (movie->resampler)
        return add_resampled(movie, samples, frames);
    AVFrame* f = movie->sound;
    const int capacity = f->nb_samples;
    while (frames > 0) {
        if (movie->sound_filled == 0 && av_frame_make_writable(f) < 0)
            return fail(movie, "out of memory", 0);
        if (f->format == AV_SAMPLE_FMT_S16) {
            const std::size_t n = std::min(frames, static_cast<std::size_t>(capacity - movie->sound_filled));
            // One frame is two 16-bit samples, hence the offset of 2 per frame and the 4 bytes.
            std::memcpy(reinterpret_cast<std::int16_t*>(f->data[0]) + 2 * movie->sound_filled, samples, n * 4);
            samples += 2 * n;
            frames -= n;
            movie->sound_filled += static_cast<int>(n);
            if (movie->sound_filled == capacity && !send_sound(movie, capacity))
                return false;
            continue;
        }
        auto* left = reinterpret_cast<float*>(f->data[0]);
        auto* right = reinterpret_cast<float*>(f->data[1]);
        while (frames > 0 && movie->sound_filled < capacity) {
            // Maps 16-bit samples to the range from -1 up to just below 1: -32768 becomes -1.0 and
            // 16384 becomes 0.5.
            left[movie->sound_filled] = static_cast<float>(samples[0]) * (1.0f / 32768.0f);
            right[movie->sound_filled] = static_cast<float>(samples[1]) * (1.0f / 32768.0f);
            samples += 2;
            --frames;
            ++movie->sound_filled;
        }
        if (movie->sound_filled == capacity && !send_sound(movie, capacity))
            return false;
    }
    return true;
}

// Empties the stages in the order in which sound and pictures pass through them: resampler,
// part-filled sound frame, encoders, file. The movie is freed whether or not this succeeds and
// must not be used afterwards; for a null movie it returns false and leaves `error` as it was.
bool movie_close(Movie* movie, std::string* error)
{
    if (!movie)
        return false;
    // Repeats until the resampler gives nothing more. If a call fails before it sets `got`, the
    // failure mark ends the loop.
    for (int got = 1; !movie->failed && movie->resampler && got > 0;)
        add_resampled(movie, nullptr, 0, &got);
    // An encoder with a fixed frame size accepts a shorter frame only as the last one, so this
    // waits until the resampler is empty.
    if (!movie->failed && movie->sound_filled > 0)
        send_sound(movie, movie->sound_filled);
    if (!movie->failed)
        encode(movie, movie->video, movie->video_stream, nullptr);
    if (!movie->failed)
        encode(movie, movie->audio, movie->audio_stream, nullptr);
    // Also done after a failed encode, so that what was already written gets its index; the result
    // still reports the failure.
    if (movie->header_written) {
        int result = av_write_trailer(movie->format);
        if (result < 0)
            fail(movie, "could not finish the file", result);
    }
    bool ok = !movie->failed;
    if (!ok && error)
        *error = movie->error;
    free_movie(movie);
    return ok;
}
