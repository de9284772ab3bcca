// Ogg Vorbis streams for the sound tests, made with libvorbisenc.
#include "ogg_encode.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>

// Feeds the encoder in blocks of at most 4096 frames, both channels carrying the same sample, and
// collects the finished pages in `out`. For encode_ogg(13.0, 12.5) that is 573300 frames, silent
// before frame 551250.
std::vector<unsigned char> encode_ogg(double seconds, double tone_from)
{
    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, 2, 44100, 0.0f) != 0) {
        vorbis_info_clear(&info);
        return {};
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    // The fixed serial number gives the pages of every stream made here the same identity.
    ogg_stream_init(&stream, 1);
    std::vector<unsigned char> out;
    auto append = [&out](const ogg_page& page) {
        out.insert(out.end(), page.header, page.header + page.header_len);
        out.insert(out.end(), page.body, page.body + page.body_len);
    };
    ogg_packet header, header_comment, header_code;
    vorbis_analysis_headerout(&dsp, &comment, &header, &header_comment, &header_code);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &header_comment);
    ogg_stream_packetin(&stream, &header_code);
    ogg_page page;
    // Flushing here closes the page after the three headers, so that sound starts on a page of its
    // own, as Vorbis in Ogg requires. ogg_with_holes in the sound tests counts on this page
    // layout.
    while (ogg_stream_flush(&stream, &page))
        append(page);
    const long total = static_cast<long>(seconds * 44100);
    long done = 0;
    while (true) {
        // The last block is shorter: 573300 frames make 139 full blocks and one of 3956.
        long n = std::min<long>(4096, total - done);
        if (n > 0) {
            float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(n));
            for (long i = 0; i < n; ++i) {
                double t = static_cast<double>(done + i) / 44100.0;
                float v = t >= tone_from ? static_cast<float>(0.8 * std::sin(2 * M_PI * 440 * t)) : 0.0f;
                buffer[0][i] = v;
                buffer[1][i] = v;
            }
            vorbis_analysis_wrote(&dsp, static_cast<int>(n));
            done += n;
        } else {
            // Writing zero frames marks the end of the sound. The encoder then gives out the
            // blocks it still held back, so the drain loop below must run once more before the
            // break.
            vorbis_analysis_wrote(&dsp, 0);
        }
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page))
                    append(page);
            }
        }
        if (n <= 0)
            break;
    }
    while (ogg_stream_flush(&stream, &page))
        append(page);
    // The block and the analysis state go before the info that they were set up from.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}
