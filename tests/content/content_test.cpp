// Checks the generated content: every file the show loads is in the archive
// build/bin/data.dat and loads through the show's own data access, image
// decoding and music stream.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <vorbis/vorbisfile.h>

#include "audio/sound.h"
#include "data/data.h"
#include "device/d3d9.h"
#include "image/texture_cache.h"
#include "support/headless_device.h"

// Left out where the tree has no content to play (cmake: sk_uses_show_archive).
#ifdef SKUMRING_SHOW_ARCHIVE

namespace fs = std::filesystem;

namespace {

// Loads pictures, scenes, the clip and the music by name and checks the sizes, formats and levels
// the show relies on. ContentTest first moves the process into a temporary directory whose only
// entry is a link to the archive, so relative lookups made by the loaders end there. show_pictures
// feeds the three picture tests; two of them turn the loaded MemFile into RGBA bytes with
// decode_png or decode_jpeg, and the third goes through the texture cache. The scene and clip
// tests walk their files field by field, so each read depends on the previous ones having consumed
// exactly the right bytes.
struct Picture {
    std::string name;
    bool full_screen;  // loaded at 640x480 by the show
    bool alpha;        // drawn in alpha mode over a scene: needs transparency
};

// The flags decide which checks a picture gets, so a new picture must be entered here with the
// right pair to be covered by the three picture tests.
std::vector<Picture> show_pictures()
{
    std::vector<Picture> p;
    // Numbering starts at 0 and n is a count: family("cred_", 4, ...) adds cred_0.png to
    // cred_3.png.
    auto family = [&](const std::string& stem, int n, bool fs_flag, bool alpha) {
        for (int i = 0; i < n; ++i)
            p.push_back({stem + std::to_string(i) + ".png", fs_flag, alpha});
    };
    p.push_back({"white.png", false, false});
    p.push_back({"black.png", false, false});
    family("jub_is_back_again_", 4, false, false);
    family("at_the_moot_", 4, false, false);
    family("back_once_again_", 3, true, true);
    family("j_u_b_in_your_face_", 4, true, true);
    family("ziruz_ovararorod_", 4, true, true);
    p.push_back({"were_back.png", true, true});
    family("cred_", 4, true, true);
    family("mad_props_", 4, true, true);
    family("not_eph_", 4, true, true);
    family("piss_the_fuck_off_", 11, true, true);
    p.push_back({"hardcore.png", true, true});
    // Full screen but not alpha: it must be 640x480, yet no transparent area is asked of it.
    p.push_back({"eatyrcode.png", true, false});
    for (const char* n : {"circle_particle.jpg", "fysikkfjall/refmap.jpg", "refmap2.jpg", "code-0.jpg", "code-1.jpg",
                          "overlaytest.jpg", "dilldall.png", "dilldall2.png"})
        p.push_back({n, false, false});
    p.push_back({"metaballs.png", true, true});
    p.push_back({"skjerm_rom/skjerm_tom.jpg", false, false});
    return p;
}

// The folder part matters as well as the name: the scene test puts it in front of the object names
// it reads from each file.
const char* const scene_files[] = {"fysikkfjall/fysikkfjall.krs",     "startblob/startblob.krs",
                                   "inni_abstrakt/inni_abstrakt.krs", "korridor/korridor.krs",
                                   "skjerm_rom/skjerm_rom.krs",       "bare_paa_lissom/bare_paa_lissom.krs"};

// Runs the checks from a fresh directory that holds only the archive, so that
// nothing can come from a "data" folder.
class ContentTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The process id in the directory name keeps
    // test processes running at the same time apart.
    static void SetUpTestSuite()
    {
        root_ = fs::temp_directory_path() / ("skumring_content_test_" + std::to_string(::getpid()));
        // SKUMRING_SHOW_ARCHIVE has to be an absolute path: a relative link target would be
        // resolved from root_, and the large-archive test uses the path after the working
        // directory has changed.
        fs::create_directories(root_);
        // This tree's archive, or another build's (the sanitiser build checks the normal build's).
        const fs::path archive = SKUMRING_SHOW_ARCHIVE;
        if (fs::exists(archive))
            fs::create_symlink(archive, root_ / "data.dat");
        source_ = (fs::exists(archive) ? "archive " : "no archive at ") + archive.string();  // else every load fails
        old_ = fs::current_path();
        fs::current_path(root_);
    }
    static void TearDownTestSuite()
    {
        // The process steps out of root_ before it is deleted. remove_all deletes the link and not
        // the archive it points to, and the error code overload keeps a failed clean-up from
        // throwing.
        fs::current_path(old_);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // Static because the suite's set-up and tear-down run without a fixture object.
    static fs::path root_, old_;
    static std::string source_;
};
fs::path ContentTest::root_, ContentTest::old_;
std::string ContentTest::source_;

// rgba holds four bytes per pixel whatever the file had; channels records whether the file itself
// carried alpha (4) or not (3).
struct Decoded {
    int w = 0, h = 0, channels = 0;
    std::vector<unsigned char> rgba;
};

// Uses libpng's simplified interface: the first call reads the header into img, the second
// converts the pixels to the format set in between.
bool decode_png(const MemFile* f, Decoded& out)
{
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, f->bytes, f->size))
        return false;
    // The file's own alpha flag must be read before the next line replaces format with the wanted
    // output format.
    out.channels = (img.format & PNG_FORMAT_FLAG_ALPHA) ? 4 : 3;
    img.format = PNG_FORMAT_RGBA;
    out.w = static_cast<int>(img.width);
    out.h = static_cast<int>(img.height);
    // PNG_IMAGE_SIZE works from width, height and format, so it is only right once format is RGBA.
    out.rgba.resize(PNG_IMAGE_SIZE(img));
    bool ok = png_image_finish_read(&img, nullptr, out.rgba.data(), 0, nullptr) != 0;
    png_image_free(&img);
    return ok;
}

// mgr must stay the first member: libjpeg hands back a pointer to it, and the error handler casts
// that pointer to JpegError to reach jump.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

bool decode_jpeg(const MemFile* f, Decoded& out)
{
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    // libjpeg's standard error_exit ends the process, and a replacement must not return to the
    // library. Jumping back to the setjmp below turns a decoding error into a false result.
    err.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); };
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, f->bytes, f->size);
    jpeg_read_header(&cinfo, TRUE);
    // Has to stand between these two calls: jpeg_read_header fills in a default colour space and
    // jpeg_start_decompress acts on the chosen one. The three bytes per pixel in row depend on it.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    out.w = static_cast<int>(cinfo.output_width);
    out.h = static_cast<int>(cinfo.output_height);
    out.channels = 3;
    std::vector<unsigned char> row(static_cast<std::size_t>(out.w) * 3);
    out.rgba.resize(static_cast<std::size_t>(out.w) * out.h * 4);
    for (int y = 0; y < out.h; ++y) {
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&cinfo, &r, 1);
        for (int x = 0; x < out.w; ++x) {
            std::memcpy(&out.rgba[(static_cast<std::size_t>(y) * out.w + x) * 4], &row[static_cast<std::size_t>(x) * 3],
                        3);
            // JPEG has no alpha, so opaque is filled in to give the same layout as decode_png. In
            // a picture 2 wide, pixel (1, 1) starts at byte (1 * 2 + 1) * 4 = 12 and its alpha is
            // byte 15.
            out.rgba[(static_cast<std::size_t>(y) * out.w + x) * 4 + 3] = 255;
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// v & (v - 1) clears the lowest set bit: 64 & 63 is 0, while 96 & 95 leaves 64. Zero would pass
// that test, hence v > 0.
bool power_of_two(int v) { return v > 0 && (v & (v - 1)) == 0; }

}  // namespace

TEST_F(ContentTest, EveryPictureLoadsAndDecodesAtAUsableSize)
{
    SCOPED_TRACE(source_);
    for (const Picture& p : show_pictures()) {
        SCOPED_TRACE(p.name);
        MemFile* f = data_load(p.name.c_str());
        ASSERT_NE(f, nullptr);
        Decoded d;
        bool jpeg = p.name.ends_with(".jpg");
        bool ok = jpeg ? decode_jpeg(f, d) : decode_png(f, d);
        // Closed before the result is asserted, since a failed ASSERT returns at once; the pixels
        // in d are a copy of their own.
        mem_close(f);
        ASSERT_TRUE(ok);
        if (p.full_screen) {
            EXPECT_EQ(d.w, 640);
            EXPECT_EQ(d.h, 480);
        } else {
            EXPECT_TRUE(power_of_two(d.w) && power_of_two(d.h)) << d.w << "x" << d.h;
        }
        // Pictures laid over scenes are transparent where nothing is drawn and
        // carry visible ink somewhere.
        int transparent = 0, ink = 0;
        for (std::size_t i = 0; i < d.rgba.size(); i += 4) {
            if (d.rgba[i + 3] == 0)
                ++transparent;
            // Ink is a pixel more than half opaque that is not close to black: opaque (70, 70, 70)
            // sums to 210 and counts, (60, 60, 60) sums to 180 and does not.
            if (d.rgba[i + 3] > 128 && d.rgba[i] + d.rgba[i + 1] + d.rgba[i + 2] > 200)
                ++ink;
        }
        int pixels = d.w * d.h;
        if (p.alpha) {
            EXPECT_EQ(d.channels, 4);
            // For a 640x480 picture this asks for more than 76800 fully transparent pixels.
            EXPECT_GT(transparent, pixels / 4);
        }
        if (p.name != "black.png") {
            EXPECT_GT(ink, 0);
        }
    }
}

// data-hd.dat beside the archive: every picture again, in the same format, at
// twice its size, and the same picture: each 2 × 2 block averaged is close to
// the small picture's pixel.
TEST_F(ContentTest, EveryPictureIsInTheLargeArchiveAtTwiceItsSize)
{
    const fs::path large = fs::path(SKUMRING_SHOW_ARCHIVE).parent_path() / "data-hd.dat";
    ASSERT_TRUE(fs::exists(large)) << large;
    const DataSources sources{"", "", large.string()};
    for (const Picture& p : show_pictures()) {
        SCOPED_TRACE(p.name);
        Decoded small, big;
        const bool jpeg = p.name.ends_with(".jpg");
        MemFile* f = data_load(p.name.c_str());
        ASSERT_NE(f, nullptr);
        ASSERT_TRUE(jpeg ? decode_jpeg(f, small) : decode_png(f, small));
        mem_close(f);
        bool from_large = false;
        f = data_load_picture_from(sources, p.name.c_str(), &from_large);
        // from_large starts as false and must come back true, so a picture served from any other
        // source fails here.
        ASSERT_TRUE(f && from_large);
        ASSERT_TRUE(jpeg ? decode_jpeg(f, big) : decode_png(f, big));
        mem_close(f);
        // Asserted before the loops because they walk the small picture and index the large one at
        // twice the coordinates.
        ASSERT_EQ(big.w, 2 * small.w);
        ASSERT_EQ(big.h, 2 * small.h);
        ASSERT_EQ(big.channels, small.channels);
        double sum = 0;
        for (int y = 0; y < small.h; ++y)
            for (int x = 0; x < small.w; ++x)
                for (int c = 0; c < 4; ++c) {
                    auto at = [&](int bx, int by) {
                        return static_cast<double>(big.rgba[(static_cast<std::size_t>(by) * big.w + bx) * 4 + c]);
                    };
                    // Small pixel (1, 0) is compared with large pixels (2, 0), (3, 0), (2, 1) and
                    // (3, 1). If those hold 10, 12, 14 and 16 in a channel, the average is 13, and
                    // a small value of 12 adds 1 to the sum.
                    const double block =
                        (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1)) / 4;
                    sum += std::fabs(block - small.rgba[(static_cast<std::size_t>(y) * small.w + x) * 4 + c]);
                }
        // Averages over all four channels. For a JPEG the alpha is 255 on both sides, so it adds
        // nothing to the sum but still counts in the divisor.
        const double mean = sum / (4.0 * small.w * small.h);
        std::printf("%-28s %4dx%-4d mean difference of the 2x2 blocks %.2f\n", p.name.c_str(), big.w, big.h, mean);
        EXPECT_LT(mean, 3.0);  // measured: at most 1.93 (of 255), mad_props_3.png
    }
}

TEST_F(ContentTest, EveryPictureBecomesATextureThroughTheShowsLoader)
{
    SCOPED_TRACE(source_);
    HeadlessDevice headless;
    ASSERT_TRUE(headless);
    IDirect3DDevice9* device = headless.device;
    for (const Picture& p : show_pictures()) {
        SCOPED_TRACE(p.name);
        // The last argument selects the form: 1 must give a single 640x480 level, 0 a texture with
        // mip levels. A negative index means the load failed.
        int index = texture_load(device, p.name.c_str(), p.full_screen ? 1 : 0);
        ASSERT_GE(index, 0);
        auto* texture = static_cast<IDirect3DTexture9*>(texture_get(index));
        ASSERT_NE(texture, nullptr);
        D3DSURFACE_DESC desc{};
        ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
        if (p.full_screen) {
            EXPECT_EQ(desc.Width, 640u);
            EXPECT_EQ(desc.Height, 480u);
            EXPECT_EQ(texture->GetLevelCount(), 1u);
        } else {
            EXPECT_GT(texture->GetLevelCount(), 1u);  // the plain form has mip levels
        }
    }
    // Must come before the end of the test, while headless and the device the textures were
    // created on still exist.
    texture_release_all();
}

TEST_F(ContentTest, MusicIsOggVorbisStereoAt44100OfAtLeast194Seconds)
{
    SCOPED_TRACE(source_);
    MemFile* f = data_load("ziruzovararorod.ogg");
    ASSERT_NE(f, nullptr);
    // The order is fixed by ov_callbacks: read, seek, close, tell. Once the open succeeds, the
    // stream is responsible for closing f.
    ov_callbacks cb{mem_read, mem_seek, mem_close, mem_tell};
    OggVorbis_File vf;
    ASSERT_EQ(ov_open_callbacks(f, &vf, nullptr, 0, cb), 0);
    vorbis_info* vi = ov_info(&vf, -1);
    EXPECT_EQ(vi->rate, 44100);
    EXPECT_EQ(vi->channels, 2);
    // With -1, ov_time_total gives the length of the whole file rather than of one logical stream.
    EXPECT_GE(ov_time_total(&vf, -1), 194.0);
    ov_clear(&vf);  // closes the MemFile through mem_close
}

TEST_F(ContentTest, MusicPlaysThroughTheShowsStreamBelowMinusOneDbfsAndEndsBy190Seconds)
{
    SCOPED_TRACE(source_);
    ASSERT_EQ(music_open("ziruzovararorod.ogg", 0.0f), 1);
    // Decode 195 s the way the feeder does: 16-bit little-endian stereo.
    std::vector<std::int16_t> buf(32768);
    // 195 s is 8,599,500 frames, a frame being one left and one right sample. The inner loop
    // finishes the buffer it is in, so frame can pass this total by less than one buffer.
    const long long total_frames = 195LL * 44100;
    long long frame = 0;
    int peak = 0, late_peak = 0;
    double energy = 0;
    while (frame < total_frames) {
        // Sizes are in bytes both ways: the buffer of 32768 samples is offered as 65536 bytes, and
        // got is halved to give samples. Getting nothing before 195 s are reached is a failure.
        int got = music_decode(buf.data(), static_cast<int>(buf.size() * 2));
        ASSERT_GT(got, 0);
        int samples = got / 2;
        for (int i = 0; i + 1 < samples; i += 2, ++frame) {
            // Takes the louder of the two channels. Working in int lets the magnitude of -32768 be
            // held as 32768.
            int v = std::max(std::abs(static_cast<int>(buf[i])), std::abs(static_cast<int>(buf[i + 1])));
            peak = std::max(peak, v);
            if (frame >= 190LL * 44100)
                late_peak = std::max(late_peak, v);
            energy += static_cast<double>(buf[i]) * buf[i];
        }
    }
    music_stop();
    // Full scale is 32768, so the two limits below accept a peak from 16423 to 29204. A silent
    // stream gives minus infinity and fails the lower one.
    double peak_db = 20 * std::log10(peak / 32768.0);
    EXPECT_LT(peak_db, -1.0);
    EXPECT_GT(peak_db, -6.0);
    EXPECT_LE(late_peak, 2);  // silence (dither-free) after 190 s
    // The factor is 10 and not 20 because energy sums squares. Only the left channel is summed, so
    // dividing by frames gives its mean square; -22 dB corresponds to an RMS of about 2600.
    double rms_db = 10 * std::log10(energy / static_cast<double>(total_frames) / (32768.0 * 32768.0));
    EXPECT_GT(rms_db, -22.0);  // a full piece, not a near-silent one
}

TEST_F(ContentTest, ScenesAndTheirObjectsAreThere)
{
    SCOPED_TRACE(source_);
    for (const char* name : scene_files) {
        SCOPED_TRACE(name);
        MemFile* f = data_load(name);
        ASSERT_NE(f, nullptr);
        char magic[4] = {};
        ASSERT_EQ(mem_read(magic, 4, 1, f), 1u);
        EXPECT_EQ(std::string(magic, 4), "KRS0");
        // Skip entity count and the two colours, then each named object must load.
        mem_seek(f, 4 + 4 + 24, 0);
        std::uint32_t objects = 0;
        ASSERT_EQ(mem_read(&objects, 4, 1, f), 1u);
        EXPECT_GE(objects, 1u);  // the show reads the last object's placement
        // Object names are relative to the scene's folder: korridor/korridor.krs gives the prefix
        // "korridor/".
        std::string dir = fs::path(name).parent_path().string() + "/";
        for (std::uint32_t i = 0; i < objects; ++i) {
            std::int32_t id;
            // An object entry is a 4-byte id followed by its name. The id is read only to move
            // past it.
            ASSERT_EQ(mem_read(&id, 4, 1, f), 1u);
            ASSERT_LT(f->pos, f->size);
            char* obj = mem_read_string(f);
            ASSERT_NE(obj, nullptr);
            MemFile* o = data_load((dir + obj).c_str());
            // EXPECT rather than ASSERT, so the loop goes on and one run reports all missing
            // objects of the scene.
            EXPECT_NE(o, nullptr) << obj;
            if (o) {
                char om[4] = {};
                EXPECT_EQ(mem_read(om, 4, 1, o), 1u);
                EXPECT_EQ(std::string(om, 4), "KRO0");
                mem_close(o);
            }
            // The caller owns the string from mem_read_string and releases it with free.
            std::free(obj);
        }
        // The camera count follows directly after the last object entry, so it is only found if
        // the loop above consumed the entries exactly.
        std::uint32_t cameras = 0;
        ASSERT_EQ(mem_read(&cameras, 4, 1, f), 1u);
        EXPECT_GE(cameras, 2u);  // the timeline switches between cameras 0 and 1
        mem_close(f);
    }
}

TEST_F(ContentTest, ClipHasFramesWithinTheFile)
{
    SCOPED_TRACE(source_);
    MemFile* f = data_load("test.kpg");
    ASSERT_NE(f, nullptr);
    char magic[8] = {};
    ASSERT_EQ(mem_read(magic, 8, 1, f), 1u);
    EXPECT_EQ(std::string(magic, 8), "TURBOMPG");
    // All four start at zero, so a field that is not filled in fails the greater-than-zero checks
    // below.
    std::int32_t w = 0, h = 0, count = 0;
    float fps = 0;
    mem_read(&w, 4, 1, f);
    mem_read(&h, 4, 1, f);
    mem_read(&count, 4, 1, f);
    mem_read(&fps, 4, 1, f);
    EXPECT_GT(w, 0);
    EXPECT_GT(h, 0);
    EXPECT_GT(count, 0);
    EXPECT_GT(fps, 0.0f);
    for (int i = 0; i < count; ++i) {
        std::uint32_t len = 0;
        ASSERT_EQ(mem_read(&len, 4, 1, f), 1u) << "frame " << i;
        ASSERT_LE(len, 1048576u);
        // The sum is made in 64 bits so that a large length cannot wrap round and appear to fit.
        ASSERT_LE(static_cast<std::uint64_t>(f->pos) + len, f->size) << "frame " << i;
        // Each frame starts with MPEG-4 start codes.
        EXPECT_EQ(f->bytes[f->pos], 0);
        EXPECT_EQ(f->bytes[f->pos + 1], 0);
        EXPECT_EQ(f->bytes[f->pos + 2], 1);
        // Moves on relative to the current position; looking at f->bytes above did not advance it.
        // The header takes 24 bytes, so the first frame's data starts at 28, and with a length of
        // 100 the next length is at 128.
        mem_seek(f, len, 1);
    }
    // The frames must fill the file to its last byte, so trailing data or a count that is too low
    // fails here.
    EXPECT_EQ(f->pos, f->size);
    mem_close(f);
}

#endif  // SKUMRING_SHOW_ARCHIVE
