/*
 * Makes the show's input files in memory, encoding them with libpng, libjpeg, libvorbis and the
 * project's own scene and clip writers. mini_content() walks the list of picture names and picks
 * an encoder for each by its ending, then adds the tune, the clip and six scene directories to one
 * map from path to bytes. mini_archive() turns such a map into archive bytes for a test to write
 * out. Sizes, shades and sample values are fixed or computed, so nothing random gets into the
 * content.
 */
#include "mini_content.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>
#include <vorbis/vorbisenc.h>

#include "archive/rar_writer.h"
#include "clip/clip_writer.h"
#include "scene_writers/scene_writers.h"

namespace {

using Bytes8 = std::vector<std::uint8_t>;

// Red is the shade, green its complement and blue a pattern that runs over the pixels: shade 41
// gives red 41 and green 214, and the third pixel (i = 2) has blue 74. With `black` all three are
// 0, and alpha is 255 either way.
Bytes8 png_bytes(int width, int height, std::uint8_t shade, bool black = false)
{
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width * height * 4));
    for (int i = 0; i < width * height; ++i) {
        rgba[4 * i + 0] = black ? 0 : shade;
        rgba[4 * i + 1] = black ? 0 : static_cast<std::uint8_t>(255 - shade);
        rgba[4 * i + 2] = black ? 0 : static_cast<std::uint8_t>((i * 37) & 255);
        rgba[4 * i + 3] = 255;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // Given no buffer, libpng only works out the size; the second call does the writing. It stores
    // the count really written in `size`, hence the resize after it.
    png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
    Bytes8 out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr);
    out.resize(size);
    return out;
}

// Every scanline is the same row with all three channels equal to `shade`, so the picture is one
// flat grey.
Bytes8 jpeg_bytes(int width, int height, std::uint8_t shade)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the output itself and may move it as it grows. `buffer` and `size` are
    // final only after jpeg_finish_compress, and the memory is then the caller's to release with
    // free().
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(width * 3), shade);
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes8 out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// Two seconds of a quiet tone, 44100 Hz stereo.
Bytes8 ogg_bytes()
{
    vorbis_info vi;
    vorbis_info_init(&vi);
    vorbis_encode_init_vbr(&vi, 2, 44100, 0.1f);
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 1);
    Bytes8 out;
    // Moves finished Ogg pages to `out`. Pageout hands over a page only when enough data has
    // gathered, while flush forces out what is left, even a short page.
    auto flush_pages = [&](bool force) {
        ogg_page page;
        while (force ? ogg_stream_flush(&os, &page) : ogg_stream_pageout(&os, &page)) {
            out.insert(out.end(), page.header, page.header + page.header_len);
            out.insert(out.end(), page.body, page.body + page.body_len);
        }
    };
    ogg_packet header, comment, code;
    vorbis_analysis_headerout(&vd, &vc, &header, &comment, &code);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comment);
    ogg_stream_packetin(&os, &code);
    // Vorbis in Ogg wants the audio to begin on a fresh page, so the three header packets are
    // flushed before the first block is encoded.
    flush_pages(true);
    const int frames = 2 * 44100;
    for (int done = 0; done <= frames;) {
        // The 88200 frames go in as 21 blocks of 4096 and one of 2184. One more pass then has n =
        // 0, which tells the encoder that the stream ends; adding 1 to `done` in that pass is what
        // stops the loop.
        int n = done == frames ? 0 : std::min(4096, frames - done);
        if (n > 0) {
            float** buffer = vorbis_analysis_buffer(&vd, n);
            for (int i = 0; i < n; ++i) {
                // A step of 0.05 radians a frame at 44100 Hz is a tone of about 351 Hz, at a tenth
                // of full scale.
                float s = 0.1f * std::sin(static_cast<float>(done + i) * 0.05f);
                buffer[0][i] = s;
                buffer[1][i] = s;
            }
        }
        vorbis_analysis_wrote(&vd, n);
        done += n > 0 ? n : 1;
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&vd, &packet)) {
                ogg_stream_packetin(&os, &packet);
                flush_pages(false);
            }
        }
    }
    flush_pages(true);
    // The encoder's parts are cleared in the reverse of their dependence: the block before the
    // state it came from, and the vorbis_info last, as the state refers to it.
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

// A scene of a lit wall facing two cameras, with a bare placement (the anchor
// the metaballs are drawn around) at the origin in front of it. The wall of
// skjerm_rom shows the clip; only startblob moves (its wall slides sideways).
void add_scene(MiniFiles& files, const std::string& dir)
{
    // The wall is 300 wide and 220 high, in the plane y = 100; the cameras at y = -300 and the
    // light at y = -150 are both on the same side of it.
    KroObject wall;
    const float p0[3] = {-150.0f, 100.0f, -110.0f}, p1[3] = {150.0f, 100.0f, -110.0f};
    const float p2[3] = {150.0f, 100.0f, 110.0f}, p3[3] = {-150.0f, 100.0f, 110.0f};
    kro_quad(wall, "wall.krm", p0, p1, p2, p3);
    KrmMaterial material;
    material.two_sided = 1;
    material.colour_map = dir == "skjerm_rom" ? "skjerm_tom.jpg" : "";
    KroObject anchor;

    KrsScene scene;
    scene.clear_colour[2] = 0.3f;
    scene.ambient[0] = scene.ambient[1] = scene.ambient[2] = 0.3f;
    // The ids 1 to 5 are shared out over objects, cameras and light without a repeat. The tracks
    // below name the wall by its id 1, so the two must change together.
    scene.objects = {{1, "wall.kro"}, {2, "anchor.kro"}};
    KrsCamera camera;
    camera.id = 3;
    camera.position[1] = -300.0f;
    camera.rotation[2] = 1.0f;  // half a turn about z: looking along +y
    camera.rotation[3] = 0.0f;
    scene.cameras = {camera, camera};
    scene.cameras[1].id = 4;
    KrsLight light;
    light.id = 5;
    light.position[1] = -150.0f;
    scene.lights = {light};
    scene.end_time = 200.0f;
    if (dir == "startblob") {
        // The two keys lie at 0 and at the scene's end time of 200, so the slide from -20 to 20
        // spans the whole scene.
        krs_key(krs_track(scene, 1, KRS_POSITION), 0.0f, {-20, 0, 0});
        krs_key(krs_track(scene, 1, KRS_POSITION), 200.0f, {20, 0, 0});
    }

    // The writers' byte type is copied element by element into the unsigned bytes that the file
    // map holds.
    auto bytes8 = [](const Bytes& b) { return Bytes8(b.begin(), b.end()); };
    files[dir + "/" + dir + ".krs"] = bytes8(krs_bytes(scene));
    files[dir + "/wall.kro"] = bytes8(kro_bytes(wall));
    files[dir + "/anchor.kro"] = bytes8(kro_bytes(anchor));
    files[dir + "/wall.krm"] = bytes8(krm_bytes(material));
}

Bytes8 clip_bytes()
{
    ClipWriter* writer = clip_writer_open(16, 16, 25.0f);
    std::vector<unsigned char> rgb(16 * 16 * 3);
    // The frames differ by 200 in each byte: the first holds 0 to 49, the second 200 to 249, which
    // still fits in a byte.
    for (int frame = 0; frame < 2; ++frame) {
        for (std::size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = static_cast<unsigned char>(frame * 200 + static_cast<int>(i % 50));
        clip_writer_add_frame(writer, rgb.data(), 16 * 3, CLIP_PIXELS_RGB24);
    }
    std::vector<unsigned char> out;
    clip_writer_finish(writer, out);
    return out;
}

}  // namespace

// The list is built on the first call and lives until the program ends, so the reference stays
// valid. Its order also decides the shades in mini_content().
const std::vector<std::string>& mini_picture_names()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n = {"white.png", "black.png"};
        auto family = [&n](const char* stem, int count) {
            for (int i = 0; i < count; ++i)
                n.push_back(std::string(stem) + "_" + std::to_string(i) + ".png");
        };
        family("jub_is_back_again", 4);
        family("at_the_moot", 4);
        family("back_once_again", 3);
        family("j_u_b_in_your_face", 4);
        family("ziruz_ovararorod", 4);
        n.push_back("were_back.png");
        family("cred", 4);
        family("mad_props", 4);
        family("not_eph", 4);
        family("piss_the_fuck_off", 11);
        for (const char* name :
             {"hardcore.png", "eatyrcode.png", "circle_particle.jpg", "fysikkfjall/refmap.jpg", "refmap2.jpg",
              "code-0.jpg", "code-1.jpg", "overlaytest.jpg", "dilldall.png", "dilldall2.png", "metaballs.png"})
            n.push_back(name);
        return n;
    }();
    return names;
}

MiniFiles mini_content()
{
    MiniFiles files;
    files["ziruzovararorod.ogg"] = ogg_bytes();
    int shade = 0;
    for (const std::string& name : mini_picture_names()) {
        // Adding 41 modulo 256 gives 41, 82 and so on, wrapping to 31 at the seventh name. As 41
        // is odd, no shade comes twice in the 56 pictures.
        shade = (shade + 41) & 255;
        bool jpeg = name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0;
        files[name] = jpeg ? jpeg_bytes(16, 16, static_cast<std::uint8_t>(shade))
                           : png_bytes(16, 16, static_cast<std::uint8_t>(shade));
        // The wobble pair is drawn additively over the screen room: black adds nothing.
        if (name.rfind("dilldall", 0) == 0)
            files[name] = png_bytes(16, 16, 0, true);
    }
    // The texture that add_scene() names in the wall's material for skjerm_rom; it is not in the
    // picture list, so it is added by hand.
    files["skjerm_rom/skjerm_tom.jpg"] = jpeg_bytes(16, 16, 90);
    files["test.kpg"] = clip_bytes();
    for (const char* dir : {"fysikkfjall", "startblob", "inni_abstrakt", "korridor", "skjerm_rom", "bare_paa_lissom"})
        add_scene(files, dir);
    return files;
}

std::vector<std::uint8_t> mini_archive(const MiniFiles& files)
{
    std::vector<RarWriterFile> entries;
    // The map iterates in sorted key order, so the same files give the entries in the same order
    // each time.
    for (const auto& [name, bytes] : files)
        entries.push_back({name, bytes});
    return rar_writer_build(entries, RarWriterOptions{});
}
