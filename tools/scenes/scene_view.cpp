// Renders the show's scenes headless to PNG pictures, the way the show's
// timeline plays them, to look at them while building.
//
//   scene_view STAGE_DIR OUT_DIR                   every shot of the show and a contact sheet
//   scene_view STAGE_DIR SCENE TIME CAMERA OUT.png one scene at a scene time through a camera
//
// STAGE_DIR holds the files as the show loads them ("korridor/korridor.krs" …).
// Pictures the scenes borrow from the show's picture set ("refmap2.jpg",
// "fysikkfjall/refmap.jpg", "circle_particle.jpg") get stand-ins when missing;
// the clip "test.kpg" is shown on the screen of skjerm_rom when present.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "device/d3d9.h"
#include "device/device_ext.h"
#include "effects/metaballs/metaballs.h"
#include "effects/particles/particles.h"
#include "image/texture_cache.h"
#include "math/math.h"
#include "math/random.h"
#include "platform/command_line.h"
#include "scene/scene.h"
#include "scenes/build.h"
#include "scenes/scenes.h"
#include "show/frame.h"
#include "video/video.h"

namespace fs = std::filesystem;

namespace {

constexpr int W = 640, H = 480;

// Null until setup creates it; every drawing and read-back function below uses this one device.
IDirect3DDevice9* device = nullptr;
Particle cloud3[5000];
// Sized for the largest use, the 640 balls of bare_paa_lissom; korridor uses only the first five.
// draw must run animate_balls on them before draw_metaballs reads them.
Metaball balls[640];
MetaballField field;
VideoClip* clip = nullptr;

// One picture of the contact sheet. The time is on the show's clock, and draw turns it into scene
// time with a different formula for each section.
struct Shot {
    const char* label;
    const char* scene;  // directory name
    float t;            // show time
};

// One or two frames of every section of the show that draws a scene.
const Shot shots[] = {
    {"inni_abstrakt 16.0 s", "inni_abstrakt", 16.0f},
    {"inni_abstrakt 25.0 s", "inni_abstrakt", 25.0f},
    {"startblob 36.0 s", "startblob", 36.0f},
    {"startblob 52.0 s", "startblob", 52.0f},
    {"startblob 66.0 s", "startblob", 66.0f},
    {"korridor 74.0 s", "korridor", 74.0f},
    {"korridor 76.0 s", "korridor", 76.0f},
    {"korridor 96.0 s", "korridor", 96.0f},
    {"skjerm_rom 116.0 s", "skjerm_rom", 116.0f},
    {"skjerm_rom 128.0 s", "skjerm_rom", 128.0f},
    {"bare_paa_lissom 150.0 s", "bare_paa_lissom", 150.0f},
    {"bare_paa_lissom 164.0 s", "bare_paa_lissom", 164.0f},
    {"korridor back 172.0 s", "korridor", 172.0f},
    {"korridor back 174.5 s", "korridor", 174.5f},
    {"fysikkfjall 184.0 s", "fysikkfjall", 184.0f},
    {"fysikkfjall 188.0 s", "fysikkfjall", 188.0f},
};

// Switches between camera 0 and 1 every four beats. At 74 s draw has beat 166, and 166 / 4 = 41 is
// odd, so camera 1; at 76 s beat 171 gives 42 and camera 0. The two early korridor shots thus show
// both cameras.
int camera_toggle(int beat) { return (beat / 4) % 2; }

// Builds the surface from the first n balls and draws it over the scene already rendered, so it
// must run between BeginScene and EndScene. n may not exceed the 640 entries of balls.
void draw_metaballs(int n, const float* world, const char* reflection)
{
    D3DMATRIX m;
    std::memcpy(&m, world, sizeof m);
    device->SetTransform(D3DTS_WORLD, &m);
    metaballs_field(field, balls, n);
    metaballs_update(field, balls, n, 0.9f);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    texture_bind(device, 0, texture_load(device, reflection, 0));
    // The texture coordinates come from the view-space reflection vector, so the picture slides
    // over the surface like a mirror image as the blob turns.
    device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
    // At stage 0 the current colour is the diffuse colour, so the reflection is added on top of it
    // instead of darkening it.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
    metaballs_draw(device);
}

// The name is only the directory part, "korridor" for "korridor/korridor.krs", to match the scene
// names in shots and on the command line.
struct Loaded {
    std::string name;
    Scene* scene;
};
std::vector<Loaded> loaded;

// Returns null for a name that was not loaded; draw then leaves a cleared frame.
Scene* scene_named(const std::string& name)
{
    for (auto& l : loaded)
        if (l.name == name)
            return l.scene;
    return nullptr;
}

// The metaballs hang on the scene's last object, so a scene that carries them must add its anchor
// after all other objects and can't be empty.
const float* last_world(Scene* s) { return s->objects[s->object_count - 1]->world; }

// Draws one frame of the show at time t for the section of `scene`, or the
// scene alone at scene time `scene_time` when `direct`.
void draw(const std::string& name, float t, bool direct, float scene_time, int camera)
{
    Scene* s = scene_named(name);
    render_defaults(device);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    device->BeginScene();
    // The beat runs at 2.25 per second of show time and drives the camera changes and the time
    // jumps of startblob.
    int beat = static_cast<int>(t * 2.25f);
    if (!s) {
        // Ends the scene on this path too, since each BeginScene needs its EndScene before the
        // frame is presented.
        device->EndScene();
        return;
    }
    if (name == "inni_abstrakt") {
        scene_animate(s, direct ? scene_time : t - 14.367f);
        scene_render(device, s, direct ? camera : 0, 1);
    } else if (name == "startblob") {
        // j is 0 or 2 and changes every second beat, which makes the scene time jump back and
        // forth. At 36 s the beat is 81, 82 & 2 is 2, and the scene time is (36 - 14.637 + 2) *
        // 0.74948, about 17.51.
        int j = (beat + 1) & 2;
        scene_animate(s, direct ? scene_time : (t - 14.367f - 0.27f + static_cast<float>(j)) * 0.74948f);
        s->cameras[0].fog_enable = 1;
        s->cameras[0].fog_start = 100.0f;
        s->cameras[0].fog_end = 700.0f;
        scene_render(device, s, direct ? camera : 0, 1);
        sprites_draw(device, cloud3, 5000, texture_load(device, "circle_particle.jpg", 0));
    } else if (name == "korridor") {
        // Early in the show the corridor runs forward, later backward from 180. Show time 74 gives
        // 4.53 * 0.65 = 2.94, and 172 gives 180 - 1.2 * 0.8 = 179.04; both lie inside the scene's
        // range of 0 to 190.
        float st = t < 150.0f ? (t - 69.47f) * 0.65f : 180.0f - (t - 170.8f) * 0.8f;
        animate_balls(balls, 5, t);
        scene_animate(s, direct ? scene_time : st);
        scene_render(device, s, direct ? camera : camera_toggle(beat), 1);
        float S[16], R[16], M[16];
        // The factor 120 undoes the division by 120 in korridor's anchor track, which puts the
        // blob's centre back where the cameras look.
        mat_scale(M, 120, 120, 120);
        mat_multiply(M, M, last_world(s));
        // The spin follows show time, not scene time. view passes t = 0 for a single picture, so
        // all three angles are zero there.
        mat_rotate_euler(R, t, -t, std::sin(t) + 0.5f * t);
        mat_multiply(M, M, R);
        (void)S;
        draw_metaballs(5, M, "refmap2.jpg");
    } else if (name == "skjerm_rom") {
        // Advances the clip before the scene is rendered, so that its texture already holds the
        // frame for this time.
        if (clip)
            video_update(clip, direct ? scene_time : t);
        scene_animate(s, direct ? scene_time : t);
        scene_render(device, s, direct ? camera : camera_toggle(beat), 1);
    } else if (name == "bare_paa_lissom") {
        scene_animate(s, direct ? scene_time : t - 143.04f);
        scene_render(device, s, direct ? camera : 0, 1);
        animate_balls(balls, 640, t / 2);
        float M[16];
        mat_scale(M, 120, 120, 120);
        mat_multiply(M, M, last_world(s));
        draw_metaballs(640, M, "fysikkfjall/refmap.jpg");
    } else if (name == "fysikkfjall") {
        scene_animate(s, direct ? scene_time : (t - 183.4f) * 0.6f + 2.2f);
        scene_render(device, s, direct ? camera : 0, 1);
    }
    device->EndScene();
}

// Reads the back buffer before Present, because the discard swap effect leaves its contents
// undefined afterwards. Call it once after each draw.
std::vector<std::uint32_t> grab()
{
    std::vector<std::uint32_t> px(W * H);
    device_read_back_buffer(device, px.data());
    device->Present(nullptr, nullptr, nullptr, nullptr);
    return px;
}

// Unpacks X8R8G8B8 pixels to floats from 0 to 1 and ignores the top byte: 0x00FF8000 becomes 1.0,
// 0.502, 0.
Picture to_picture(const std::vector<std::uint32_t>& px, int w, int h)
{
    Picture p = picture_new(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint32_t c = px[static_cast<std::size_t>(y) * w + x];
            float* o = p.at(x, y);
            o[0] = static_cast<float>((c >> 16) & 255) / 255.0f;
            o[1] = static_cast<float>((c >> 8) & 255) / 255.0f;
            o[2] = static_cast<float>(c & 255) / 255.0f;
        }
    return p;
}

// Writes text into the picture in white with a dark shadow.
void label(Picture& p, int x, int y, const char* text)
{
    static FT_Library lib = nullptr;
    static FT_Face face = nullptr;
    // The font is opened on the first call and kept for the later ones. Without it the labels are
    // left out and the sheet is still written.
    if (!lib) {
        FT_Init_FreeType(&lib);
        if (FT_New_Face(lib, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 0, &face))
            face = nullptr;
        if (face)
            FT_Set_Pixel_Sizes(face, 0, 15);
    }
    if (!face)
        return;
    // The black pass goes first, one pixel right and down, so the white pass covers all but its
    // edge.
    for (int pass = 0; pass < 2; ++pass) {
        int pen = x + (pass == 0 ? 1 : 0), base = y + (pass == 0 ? 1 : 0);
        for (const char* c = text; *c; ++c) {
            if (FT_Load_Char(face, static_cast<unsigned char>(*c), FT_LOAD_RENDER))
                continue;
            FT_Bitmap& b = face->glyph->bitmap;
            for (unsigned r = 0; r < b.rows; ++r)
                for (unsigned q = 0; q < b.width; ++q) {
                    // x and y give the start of the baseline. bitmap_top counts upward from it
                    // while picture rows count downward, hence the subtraction.
                    int px = pen + face->glyph->bitmap_left + static_cast<int>(q);
                    int py = base - face->glyph->bitmap_top + static_cast<int>(r);
                    if (px < 0 || py < 0 || px >= p.w || py >= p.h)
                        continue;
                    float a = b.buffer[r * b.pitch + q] / 255.0f;
                    float* o = p.at(px, py);
                    for (int k = 0; k < 3; ++k)
                        o[k] = o[k] * (1 - a) + (pass == 0 ? 0.0f : 1.0f) * a;
                }
            // FreeType gives the advance in 1/64 pixel; the shift leaves whole pixels.
            pen += static_cast<int>(face->glyph->advance.x >> 6);
        }
    }
}

void stand_ins(const fs::path& stage)
{
    auto missing = [&](const char* n) { return !fs::exists(stage / n); };
    if (missing("refmap2.jpg") || missing("fysikkfjall/refmap.jpg")) {
        Picture p = picture_new(128, 128);
        // A bright upper half fading from 0.9 to 0.4, then a sharp step down to 0.1 fading to 0 as
        // a dark ground.
        picture_fill(p, [](float, float v, float* c) {
            float s = v < 0.5f ? 0.9f - v : 0.2f * (1 - v);
            c[0] = s * 0.9f, c[1] = s * 0.95f, c[2] = s;
        });
        if (missing("refmap2.jpg"))
            picture_write_jpeg((stage / "refmap2.jpg").string(), p);
        if (missing("fysikkfjall/refmap.jpg"))
            picture_write_jpeg((stage / "fysikkfjall/refmap.jpg").string(), p);
    }
    if (missing("circle_particle.jpg")) {
        Picture p = picture_new(64, 64);
        picture_fill(p, [](float u, float v, float* c) {
            // The distance is scaled to reach 1 at the middle of each side, so the corners clamp
            // to black. Squaring softens the spot: halfway out it is 0.25.
            float d = std::sqrt((u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f)) * 2;
            c[0] = c[1] = c[2] = clamp_unit(1 - d) * clamp_unit(1 - d);
        });
        picture_write_jpeg((stage / "circle_particle.jpg").string(), p);
    }
}

// Prepares files, device, effects, clip and scenes in that order and stops at the first failure.
// It changes the working directory, so callers must make their paths absolute first.
bool setup(const fs::path& stage)
{
    stand_ins(stage);
    // The process id keeps the links of runs going on at the same time apart.
    fs::path work = fs::temp_directory_path() / ("scene_view_" + std::to_string(getpid()));
    fs::create_directories(work);
    // Creating the link fails if the name is taken. Removing a symbolic link leaves the folder it
    // points to untouched.
    fs::remove(work / "data");
    fs::create_directory_symlink(fs::absolute(stage), work / "data");
    if (chdir(work.c_str()) != 0)
        return false;

    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = W, pp.BackBufferHeight = H, pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    // draw clears depth along with colour, which needs a depth buffer.
    pp.EnableAutoDepthStencil = TRUE, pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.Windowed = TRUE, pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d || d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                                  &device) != D3D_OK)
        return false;
    if (!sprites_init(device) || !metaballs_init(device))
        return false;
    RandomSequence random;
    cloud_seed(cloud3, 5000, 0, 0, 0, 800, random);
    video_init();
    clip = video_open(device, "test.kpg");
    // Puts the clip's texture under the name of the screen picture before the scenes load below.
    if (clip)
        texture_register(device, "skjerm_rom/skjerm_tom.jpg", clip->texture);
    for (const auto& n : scenes_names()) {
        Scene* s = scene_load(device, n.c_str());
        if (!s) {
            std::fprintf(stderr, "scene_view: %s does not load\n", n.c_str());
            return false;
        }
        loaded.push_back({n.substr(0, n.find('/')), s});
    }
    return true;
}

// Returns the exit code: 0 when everything is written, 1 when setup or writing fails, 2 for bad
// arguments.
int view(const fs::path& stage, const std::vector<std::string>& args)
{
    if (args.size() == 4) {
        const std::string& name = args[0];
        float time = 0;
        int camera = 0;
        bool known = false;
        // Checked before setup, so a mistyped name is reported without creating a device.
        for (const auto& n : scenes_names())
            known |= n.substr(0, n.find('/')) == name;
        if (!known) {
            std::fprintf(stderr, "scene_view: unknown scene %s\nRun 'scene_view --help' for more information.\n",
                         name.c_str());
            return 2;
        }
        try {
            time = std::stof(args[1]);
            camera = std::stoi(args[2]);
        } catch (const std::exception&) {
            std::fprintf(stderr,
                         "scene_view: bad TIME or CAMERA: %s %s\nRun 'scene_view --help' for more "
                         "information.\n",
                         args[1].c_str(), args[2].c_str());
            return 2;
        }
        fs::path out = fs::absolute(args[3]);
        if (!setup(stage))
            return 1;
        draw(name, 0.0f, true, time, camera);
        if (!picture_write_png(out.string(), to_picture(grab(), W, H))) {
            std::fprintf(stderr, "scene_view: %s: cannot write\n", out.c_str());
            return 1;
        }
        return 0;
    }
    fs::path out = fs::absolute(args[0]);
    fs::create_directories(out);
    if (!setup(stage))
        return 1;
    const int cols = 4, cw = W / 2, ch = H / 2;
    const int n = static_cast<int>(sizeof shots / sizeof shots[0]);
    // Rounds up so a part-filled last row gets space: 16 shots give (16 + 3) / 4 = 4 rows.
    const int rows = (n + cols - 1) / cols;
    Picture sheet = picture_new(cols * cw, rows * ch);
    for (int i = 0; i < n; ++i) {
        draw(shots[i].scene, shots[i].t, false, 0, 0);
        Picture p = to_picture(grab(), W, H);
        char file[64];
        // The number keeps the files in show order and keeps two shots of one scene from
        // overwriting each other.
        std::snprintf(file, sizeof file, "%02d_%s.png", i, shots[i].scene);
        if (!picture_write_png((out / file).string(), p)) {
            std::fprintf(stderr, "scene_view: %s: cannot write\n", (out / file).c_str());
            return 1;
        }
        int ox = (i % cols) * cw, oy = (i / cols) * ch;
        // Halves the picture by averaging blocks of 2×2 pixels. The last block reads column 2 *
        // 319 + 1 = 639, just inside the picture.
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x)
                for (int k = 0; k < 3; ++k)
                    sheet.at(ox + x, oy + y)[k] = 0.25f * (p.at(2 * x, 2 * y)[k] + p.at(2 * x + 1, 2 * y)[k] +
                                                           p.at(2 * x, 2 * y + 1)[k] + p.at(2 * x + 1, 2 * y + 1)[k]);
        label(sheet, ox + 6, oy + 18, shots[i].label);
    }
    if (!picture_write_png((out / "scenes.png").string(), sheet)) {
        std::fprintf(stderr, "scene_view: %s: cannot write\n", (out / "scenes.png").c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app("", "scene_view");
    command_line_describe(app,
                          "usage: scene_view STAGE_DIR OUT_DIR\n"
                          "       scene_view STAGE_DIR SCENE TIME CAMERA OUT.png",
                          "Renders the show's scenes headless: every shot of the show and a contact sheet into\n"
                          "OUT_DIR, or one scene at a scene time through one of its cameras.");
    std::string stage;
    std::vector<std::string> args;
    app.add_option("STAGE_DIR", stage, "the content stage (skumring_content --stage)")->required();
    app.add_option("ARGS", args, "OUT_DIR, or SCENE TIME CAMERA OUT.png")->required();
    int code = command_line_parse(app, argc, argv);
    // A negative code means the parser wants the program to go on; other codes end it here.
    if (code >= 0)
        return code;
    if (args.size() != 1 && args.size() != 4) {
        std::fprintf(stderr, "scene_view: give OUT_DIR, or SCENE TIME CAMERA OUT.png\n"
                             "Run 'scene_view --help' for more information.\n");
        return 2;
    }
    // With an error code, a path that can't be examined counts as no folder instead of throwing.
    std::error_code ec;
    if (!fs::is_directory(stage, ec)) {
        std::fprintf(stderr, "scene_view: %s: not a folder\n", stage.c_str());
        return 1;
    }
    // File system calls in view and setup throw on failure; this turns that into a message and
    // exit code 1.
    try {
        return view(fs::absolute(stage), args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scene_view: %s\n", e.what());
        return 1;
    }
}
