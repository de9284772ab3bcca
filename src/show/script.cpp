// The script of the show: which layers each frame draws, chosen by the cue index.
#include "show/script.h"

#include <cmath>
#include <cstdint>

#include "device/device_ext.h"
#include "effects/metaballs/metaballs.h"
#include "effects/particles/particles.h"
#include "image/grid.h"
#include "image/overlay.h"
#include "image/radial_blur.h"
#include "image/texture_cache.h"
#include "math/math.h"
#include "math/random.h"
#include "scene/scene.h"
#include "show/carried.h"
#include "show/content.h"
#include "show/cue.h"
#include "show/show.h"
#include "video/video.h"

namespace {

constexpr float kPi = 3.1415927f;

// The table counts from 0 while cue index 0 means "before the first cue", so cue index n begins at
// cue(n - 1). The inni_abstrakt layer, for example, starts at index 40 and measures its time from
// cue(39).
float cue(int k) { return cue_table[k]; }

// The world matrix of a scene's last object: the anchor the metaballs are drawn around.
const float* last_object_world(const Scene* scene)
{
    static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Without an object there is no anchor, and the identity leaves the caller's scaling as it is.
    if (!scene || scene->object_count == 0)
        return identity;
    return scene->objects[scene->object_count - 1]->world;
}

// --- the opening: pictures on the warp grid ---------------------------------------

void pulse_ripples(WarpPoint* grid, int n, float t, int k)
{
    // The content has one grid for all layers, and the opening can fill it twice in a frame, so
    // each filling has to start from a reset grid.
    grid_reset(grid, 0.0f, 0.0f);
    float s = 10.0f * t;
    // Odd cue indices give 1 and even ones 0, which zeroes the centres and amplitudes of all
    // ripples. The picture is therefore warped at index 5, unwarped at 6, warped again at 7, and
    // so on.
    auto g = static_cast<float>(k % 2);
    for (int n_i = 0; n_i < n; ++n_i) {
        auto i = static_cast<float>(n_i);
        float cx = 0.3f * g * std::sin(s - i + std::sin(i - s));
        float cy = 0.3f * g * std::cos(0.733f * i + 0.69f * s);
        float amplitude = 0.5f * g * std::sin(0.1f * i + s);
        grid_ripple(grid, cx, cy, 7.0f, amplitude);
    }
}

// Unlike pulse_ripples, the strength here grows with the square of the time since the cue and has
// no upper limit: 2 seconds after it the amplitude is 1, after 4 seconds it is 4. start_cue is a
// cue_table index, so 18 stands for the start of cue index 19.
void swell_ripples(WarpPoint* grid, int n, float t, int start_cue)
{
    grid_reset(grid, 0.0f, 0.0f);
    float a = (t - cue(start_cue)) * 0.5f;
    for (int n_i = 0; n_i < n; ++n_i) {
        auto i = static_cast<float>(n_i);
        float cx = 0.3f * std::sin(t - i + std::sin(i - t));
        float cy = 0.3f * std::cos(0.733f * i + 0.69f * t);
        grid_ripple(grid, cx, cy, 7.0f, a * a);
    }
}

void section_opening(IDirect3DDevice9* device, CarriedState&, const FrameClock& clock)
{
    const Content& c = content;
    int k = clock.cue_index;
    float t = clock.t;

    // Indices 1 to 4 step through the four pictures unwarped. The last of them then stays on the
    // grid to the end of the section, under whatever the second chain draws.
    if (k >= 1 && k <= 4) {
        draw_image(device, c.jub_is_back_again[k - 1], 0.0f, 0.0f, 1.0f, 0);
    } else if (k >= 5 && k <= 18) {
        pulse_ripples(c.grid, 7, t, k);
        grid_draw(device, c.grid, c.jub_is_back_again[3], 0);
    } else if (k >= 19 && k <= 39) {
        swell_ripples(c.grid, 7, t, 18);
        grid_draw(device, c.grid, c.jub_is_back_again[3], 0);
    }

    // This chain is separate from the one above because both play from index 21 on. It refills the
    // same grid, which is possible only because the first picture has already been drawn from it.
    if (k >= 21 && k <= 24) {
        draw_image(device, c.at_the_moot[k - 21], 0.0f, 0.0f, 1.0f, 1);
    } else if (k >= 25 && k <= 37) {
        pulse_ripples(c.grid, 10, t, k);
        grid_draw(device, c.grid, c.at_the_moot[3], 1);
    } else if (k >= 38 && k <= 39) {
        swell_ripples(c.grid, 10, t, 37);
        grid_draw(device, c.grid, c.at_the_moot[3], 1);
    }
}

// --- the middle: three scenes under pictures ------------------------------------------

void section_inni_abstrakt(IDirect3DDevice9* device, CarriedState&, const FrameClock& clock)
{
    const Content& c = content;
    int k = clock.cue_index;
    float t = clock.t;

    scene_animate(c.inni_abstrakt, t - cue(39));
    scene_render(device, c.inni_abstrakt, 0, 1);
    draw_image_window(device, c.white, t, cue(39), 1.0f);

    // Index 51 belongs to this layer but to none of the three picture ranges, so -1 there means
    // that no picture is drawn.
    int picture = -1;
    if (k >= 40 && k <= 42)
        picture = c.back_once_again[k - 40];
    else if (k >= 43 && k <= 46)
        picture = c.j_u_b_in_your_face[k - 43];
    else if (k >= 47 && k <= 50)
        picture = c.ziruz_ovararorod[k - 47];
    if (picture >= 0)
        draw_image(device, picture, 0.0f, 0.0f, 1.0f, 0);

    draw_wobble_pair(device, clock);
}

void section_startblob(IDirect3DDevice9* device, CarriedState&, const FrameClock& clock)
{
    const Content& c = content;
    int k = clock.cue_index;
    float t = clock.t;

    // The value is 2 for two beats and 0 for the next two: beats 1 and 2 give 2, beats 3 and 4
    // give 0. The scene time thus leaps ahead and falls back with the music while t runs on
    // evenly.
    auto jump = static_cast<float>((clock.beat + 1) & 2);
    scene_animate(c.startblob, (t - cue(39) - 0.27f + jump) * 0.74948f);
    if (c.startblob->camera_count > 0) {
        SceneCamera& camera = c.startblob->cameras[0];
        camera.fog_enable = 1;
        camera.fog_start = 100.0f;
        camera.fog_end = 700.0f;
    }

    // The blur weight b starts at 0.5 on the cue and falls as a square to 0 two seconds later. One
    // second in, s is 0.5, v is 0.25 and b is 0.125. Index 67 is odd but outside this range and
    // takes the plain path below.
    if (k % 2 == 1 && k >= 53 && k <= 65) {
        float s = (t - cue(k - 1)) * 0.5f;
        float v = s < 0.0f ? 0.5f : (s > 1.0f ? 0.0f : 0.5f - 0.5f * s);
        float b = 2.0f * v * v;
        // The detour through the screen texture is needed only while there is blur to draw. At
        // weight 0 the scene goes straight into the back buffer, which is still the target.
        if (b > 0.0f)
            device->SetRenderTarget(0, c.screen_surface);
        scene_render(device, c.startblob, 0, 1);
        sprites_draw(device, c.cloud3, kBlobParticles, c.code_0);
        if (b > 0.0f) {
            // The target must be switched back before radial_blur samples the texture, since
            // Direct3D 9 does not define reading a texture that is also being rendered to.
            device->SetRenderTarget(0, c.back_buffer);
            radial_blur(device, 0.0f, 0.0f, b, 0.0f, c.rendertexture, 0);
        }
        // Indices 53, 55, 57 and 59 pick pictures 0 to 3. Index 61 would give 4, one past the end
        // of cred, so the test against 61 guards the array.
        if (k < 61)
            draw_image(device, c.cred[(k - 53) / 2], 0.0f, 0.0f, 3.0f * b, 0);
    } else {
        scene_render(device, c.startblob, 0, 1);
        sprites_draw(device, c.cloud3, kBlobParticles, c.circle_particle);
        // Even indices from 54 on draw the scene a second time into the mini target and lay it
        // twice over the first. The weight falls from 0.8 to 0 in 1.8 seconds, the inverse of the
        // rate. Index 52 is even too but shows only the plain scene.
        if (k % 2 == 0 && k >= 54) {
            float w = fade_out(t, cue(k - 1), 0.5555556f);
            device->SetRenderTarget(0, c.mini_surface);
            scene_render(device, c.startblob, 0, 1);
            sprites_draw(device, c.cloud3, kBlobParticles, c.code_0);
            device->SetRenderTarget(0, c.back_buffer);
            // Point sampling keeps the enlarged pixels of the mini target as hard blocks. Linear
            // filtering is set again afterwards because the images drawn next in this frame expect
            // the default.
            device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
            draw_image(device, c.rendertexture2, 0.0f, 0.0f, 0.8f * w, 1);
            draw_image(device, c.rendertexture2, 0.0f, 0.0f, 0.8f * w, 1);
            device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        }
    }

    draw_image_window(device, c.were_back, t, cue(51), 2.0f);
    draw_image_window(device, c.white, t, cue(51), 1.0f);
}

// The korridor's carried state: the five balls placed for t, and the field
// faded and added to (it holds the trails of every korridor frame).
void korridor_advance(CarriedState& state, const FrameClock& clock)
{
    const Content& c = content;
    animate_balls(c.five_balls, kKorridorBalls, clock.t);
    // The factor applies per call and takes no account of dt, so the trails depend on how many
    // frames have run. A seek therefore has to step through every korridor frame and cannot jump
    // over them.
    metaballs_field_fade(state.field, c.five_balls, kKorridorBalls, 0.98f);
}

void section_korridor(IDirect3DDevice9* device, CarriedState& state, const FrameClock& clock)
{
    const Content& c = content;
    int k = clock.cue_index;
    float t = clock.t;

    // This has to come before the surface is drawn, which reads both the ball positions and the
    // field updated here.
    korridor_advance(state, clock);
    scene_animate(c.korridor, (t - cue(68)) * 0.65f);
    scene_render(device, c.korridor, camera_toggle(clock.beat), 1);

    float world[16], factor[16];
    // The output matrix is also the first operand in the multiplications below, so mat_multiply
    // must go on allowing that overlap.
    mat_scale(world, 120.0f, 120.0f, 120.0f);
    mat_multiply(world, world, last_object_world(c.korridor));
    mat_multiply(world, world, mat_rotate_euler(factor, t, -t, std::sin(t) + 0.5f * t));
    device->SetTransform(D3DTS_WORLD, as_d3d(world));
    draw_metaball_surface(device, state.field, c.five_balls, kKorridorBalls, c.refmap2);

    draw_image_window(device, c.white, t, cue(68), 1.0f);

    // Indices 69 and 78 show no picture. At 77 the last one fades out over 2.5 seconds, the
    // inverse of the rate 0.4.
    if (k >= 70 && k <= 73)
        draw_image(device, c.mad_props[k - 70], 0.0f, 0.0f, 1.0f, 0);
    else if (k >= 74 && k <= 76)
        draw_image(device, c.not_eph[k - 74], 0.0f, 0.0f, 1.0f, 0);
    else if (k == 77)
        draw_image(device, c.not_eph[3], 0.0f, 0.0f, fade_out(t, cue(76), 0.4f), 0);
}

// --- the late layer ------------------------------------------------------------------------

// The swarms' two clouds are drawn to the attractor from this frame time on.
constexpr float kSwarmsAttractFrom = 109.5f;

// The swarms' carried state: the attracted clouds, moved by the frame's dt.
void swarms_advance(CarriedState& state, const FrameClock& clock)
{
    // section_swarms repeats this strict comparison for its drawing, so the clouds appear on the
    // same frame on which they first move. Change both together. The differing dt factors keep the
    // two clouds from moving alike.
    if (clock.t > kSwarmsAttractFrom) {
        cloud_attract(state.cloud1, kSwarmParticles, clock.dt * 30.0f);
        cloud_attract(state.cloud2, kSwarmParticles, clock.dt * 28.0f);
    }
}

void section_swarms(IDirect3DDevice9* device, CarriedState& state, const FrameClock& clock)
{
    const Content& c = content;
    int k = clock.cue_index;
    float t = clock.t;

    // The picture rises during index 78, while the korridor is still drawn beneath it, and stays
    // at full weight from 79 on because fade_in holds at 1.
    draw_image(device, c.eatyrcode, 0.0f, 0.0f, fade_in(t, cue(77), cue(78)), 0);

    swarms_advance(state, clock);
    if (t > kSwarmsAttractFrom) {
        // Earlier draws of the frame may have left other render states behind, and the sprites are
        // to start from the defaults.
        c.defaults->Apply();
        sprites_draw(device, state.cloud1, kSwarmParticles, c.code_0);
        sprites_draw(device, state.cloud2, kSwarmParticles, c.code_1);
    }

    // Indices 80 to 89 show pictures 0 to 9. The eleventh fades out over two seconds at 90, and at
    // 91 the next picture does the same.
    if (k >= 80 && k <= 89)
        draw_image(device, c.piss_the_fuck_off[k - 80], 0.0f, 0.0f, 1.0f, 0);
    else if (k == 90)
        draw_image(device, c.piss_the_fuck_off[10], 0.0f, 0.0f, fade_out(t, cue(89), 0.5f), 0);
    else if (k == 91)
        draw_image(device, c.hardcore, 0.0f, 0.0f, fade_out(t, cue(90), 0.5f), 0);
}

void section_screen_room(IDirect3DDevice9* device, CarriedState&, const FrameClock& clock)
{
    const Content& c = content;
    int k = clock.cue_index;
    float t = clock.t;

    // Scene and clip both run on the show's own t, not on the time since the section's cue.
    scene_animate(c.skjerm_rom, t);
    video_update(c.clip, t);
    scene_render(device, c.skjerm_rom, camera_toggle(clock.beat), 1);
    draw_wobble_pair(device, clock);
    if (k >= 93 && k <= 96)
        draw_image(device, c.ziruz_ovararorod[k - 93], 0.0f, 0.0f, 1.0f, 0);
}

// The tunnel's carried state: its grid jitter takes two values of the random
// sequence for every grid point (the grid itself is cleared before each use).
void tunnel_advance(CarriedState& state, const FrameClock&)
{
    // With 81 × 61 = 4941 points this moves the sequence on by 9882 values. The number must equal
    // what grid_jitter takes, or a show reached by seeking would draw different jitter from one
    // played through.
    random_skip(state.random, 2 * static_cast<std::uint64_t>(kWarpGridPoints));
}

void section_tunnel(IDirect3DDevice9* device, CarriedState& state, const FrameClock& clock)
{
    const Content& c = content;
    int k = clock.cue_index;
    float t = clock.t;

    grid_clear(c.grid);
    float m[16], r[16];
    // The matrix is built up, not started afresh: the second mapping adds a half turn to the
    // first, and the third adds another half turn, about a different axis, to the second. All
    // three go into the grid cleared above.
    mat_translate(m, 1.5f * std::cos(t), 1.5f * std::sin(t), 10.0f * t);
    mat_multiply(m, m, mat_rotate_euler(r, 0.2f * std::sin(0.8111f * t), 0.2f * std::sin(1.2f * t), t));
    grid_tunnel_map(c.grid, m);
    mat_multiply(m, m, mat_rotate_euler(r, 0.0f, kPi, 0.0f));
    grid_tunnel_map(c.grid, m);
    mat_multiply(m, m, mat_rotate_euler(r, kPi, 0.0f, 0.0f));
    grid_tunnel_map(c.grid, m);
    // The section does not also call tunnel_advance, because the jitter itself moves the sequence
    // on and a second advance would count the frame twice.
    grid_jitter(c.grid, 0.1f * std::sin(t), state.random);  // tunnel_advance's draws of the random sequence
    grid_draw(device, c.grid, c.circle_particle, 0);

    if (k >= 98 && k <= 100)
        draw_image(device, c.j_u_b_in_your_face[k - 98], 0.0f, 0.0f, 1.0f, 0);
    else if (k == 101)
        draw_image(device, c.j_u_b_in_your_face[3], 0.0f, 0.0f, fade_out(t, cue(100), 1.0f / 3.0f), 0);
}

// --- the closing layers ------------------------------------------------------------------

void closing_metaballs(IDirect3DDevice9* device, CarriedState&, const FrameClock& clock)
{
    const Content& c = content;
    float t = clock.t;

    // The tunnel below goes black in 4 seconds while the finale comes up over it in 8. Two seconds
    // after the cue the black is at 0.5 and the finale at 0.25.
    draw_image(device, c.black, 0.0f, 0.0f, clamp01((t - cue(101)) / 4.0f), 0);

    device->SetRenderTarget(0, c.screen_surface);
    // Changing the colour target leaves the depth buffer bound in Direct3D 9, so depths from
    // earlier draws would otherwise hide parts of this scene.
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    // A state block does not hold the render target, so applying the defaults here leaves the
    // screen texture selected.
    c.defaults->Apply();

    scene_animate(c.bare_paa_lissom, t - cue(101));
    scene_render(device, c.bare_paa_lissom, 0, 1);
    animate_balls(c.many_balls, kFinaleBalls, t / 2.0f);

    float world[16];
    mat_scale(world, 120.0f, 120.0f, 120.0f);
    mat_multiply(world, world, last_object_world(c.bare_paa_lissom));
    device->SetTransform(D3DTS_WORLD, as_d3d(world));
    metaballs_field(*c.finale_field, c.many_balls, kFinaleBalls);  // a fresh field each frame: nothing carried
    draw_metaball_surface(device, *c.finale_field, c.many_balls, kFinaleBalls, c.refmap_fysikkfjall);

    // The finished finale is now a texture. The back buffer has to be the target again before that
    // texture is drawn, and it still holds the darkened tunnel.
    device->SetRenderTarget(0, c.back_buffer);
    draw_image(device, c.rendertexture, 0.0f, 0.0f, clamp01((t - cue(101)) / 8.0f), 1);
}

void closing_metaball_title(IDirect3DDevice9* device, CarriedState&, const FrameClock& clock)
{
    const Content& c = content;
    draw_image(device, c.metaballs, 0.0f, 0.0f, fade_out(clock.t, cue(102), 0.2f), 0);
    draw_image_window(device, c.white, clock.t, cue(102), 1.0f);
}

void closing_korridor_backwards(IDirect3DDevice9* device, CarriedState&, const FrameClock& clock)
{
    const Content& c = content;
    float t = clock.t;
    // Scene time counts down from 180 at 0.8 per second, so ten seconds after the cue it is 172.
    // The carried metaball field is not touched here, which is why the layer has no advance
    // function.
    scene_animate(c.korridor, 180.0f - (t - cue(103)) * 0.8f);
    scene_render(device, c.korridor, camera_toggle(clock.beat), 1);
    draw_image(device, c.black, 0.0f, 0.0f, fade_in(t, cue(103), cue(104)), 0);
}

void closing_fysikkfjall(IDirect3DDevice9* device, CarriedState&, const FrameClock& clock)
{
    const Content& c = content;
    float t = clock.t;
    // The scene starts 2.2 into its own time and runs at 0.6 speed: five seconds after the cue it
    // stands at 5.2.
    scene_animate(c.fysikkfjall, (t - cue(104)) * 0.6f + 2.2f);
    scene_render(device, c.fysikkfjall, 0, 1);
    draw_image(device, c.black, 0.0f, 0.0f, fade_in(t, cue(104), cue(105)), 0);
}

}  // namespace

// The script. The section layer (opening to korridor), the late layer (swarms
// to tunnel) and the closing layers; at cue index 78 the korridor's last frame
// shows under the swarms' first, at 102 and 103 the finale over the tunnel.
const ShowLayer show_script[] = {
    {"opening", 1, 39, section_opening, nullptr},
    {"inni_abstrakt", 40, 51, section_inni_abstrakt, nullptr},
    {"startblob", 52, 68, section_startblob, nullptr},
    {"korridor", 69, 78, section_korridor, korridor_advance},
    {"swarms", 78, 91, section_swarms, swarms_advance},
    // The clip decodes forward to the frame for t by itself on the next frame that shows it.
    {"screen room", 92, 96, section_screen_room, nullptr},
    {"tunnel", 97, 103, section_tunnel, tunnel_advance},
    // The finale's field is made anew on each of its frames.
    {"metaball finale", 102, 103, closing_metaballs, nullptr},
    {nullptr, 103, 103, closing_metaball_title, nullptr},
    {"korridor backwards", 104, 104, closing_korridor_backwards, nullptr},
    {"fysikkfjall", 105, 105, closing_fysikkfjall, nullptr},
};
// The count has to be taken here, where the array's size is known; the header declares the array
// without one. It is also a constant expression, which the array bound in Sections needs.
const int kShowLayerCount = static_cast<int>(sizeof show_script / sizeof show_script[0]);

namespace {

bool layer_plays(const ShowLayer& layer, int cue_index)
{
    // Both ends are inclusive, and drawing and advancing share this test, so they cannot disagree
    // about a cue index.
    return cue_index >= layer.first_cue && cue_index <= layer.last_cue;
}

// The sections, made once from the table.
struct Sections {
    // Room for a section from every layer plus the closing "end" entry.
    ShowSection list[kShowLayerCount + 1];
    int count = 0;
};

const Sections& sections()
{
    // Built on the first call and constant afterwards, so references to its entries stay valid for
    // the rest of the program.
    static const Sections made = [] {
        Sections s;
        int last_drawn = 0;
        for (const ShowLayer& layer : show_script) {
            // The highest last_cue of all rows is kept, whatever their order, and the "end"
            // section begins just after it: 105 is the highest, so it starts at 106.
            last_drawn = layer.last_cue > last_drawn ? layer.last_cue : last_drawn;
            if (!layer.section)
                continue;
            // The first section also holds cue index 0, before the first cue, when nothing is drawn.
            const int first = s.count == 0 ? 0 : layer.first_cue;
            s.list[s.count] = ShowSection{layer.section, first, 0};
            ++s.count;
        }
        s.list[s.count] = ShowSection{"end", last_drawn + 1, kCueCount};
        ++s.count;
        // Each section ends just before the next one opens, whatever its layer's own range. The
        // korridor layer draws through index 78, but its section stops at 77 because the swarms
        // open at 78. This relies on the named rows standing in order of rising first_cue.
        for (int i = 0; i + 1 < s.count; ++i)
            s.list[i].last_cue = s.list[i + 1].first_cue - 1;
        return s;
    }();
    return made;
}

}  // namespace

int show_section_count() { return sections().count; }

const ShowSection& show_section_at(int index)
{
    const Sections& s = sections();
    // An index outside the list is clamped, to the first section below 0 and to "end" above the
    // last.
    return s.list[index < 0 ? 0 : (index >= s.count ? s.count - 1 : index)];
}

int show_section_index(int cue_index)
{
    const Sections& s = sections();
    // The sections follow one another without gaps, so the first one whose end is not yet passed
    // is the right one. A cue index beyond the list counts as "end".
    for (int i = 0; i < s.count; ++i)
        if (cue_index <= s.list[i].last_cue)
            return i;
    return s.count - 1;
}

const ShowSection& show_section(int cue_index) { return show_section_at(show_section_index(cue_index)); }

void timeline_draw(IDirect3DDevice9* device, CarriedState& state, const FrameClock& clock)
{
    // Table order is also the stacking order, as later rows draw over earlier ones. Moving a row
    // changes the picture wherever ranges overlap.
    for (const ShowLayer& layer : show_script)
        if (layer_plays(layer, clock.cue_index))
            layer.draw(device, state, clock);
}

void timeline_advance(CarriedState& state, const FrameClock& clock)
{
    for (const ShowLayer& layer : show_script)
        if (layer.advance && layer_plays(layer, clock.cue_index))
            layer.advance(state, clock);
}

void draw_wobble_pair(IDirect3DDevice9* device, const FrameClock& clock)
{
    const Content& c = content;
    float t = clock.t;
    // The step changes on every second beat (beats 1 and 2 give 1, beats 3 and 4 give 2), so the
    // pictures jump with the music and drift slowly with t in between. The sines keep both offsets
    // within -1 to 1.
    auto h = static_cast<float>(half_beat(clock.beat));
    draw_image(device, c.dilldall, std::sin(0.07f * std::sin(t) + 0.8f * h), std::sin(0.03337f * t + 0.14f * h), 0.5f,
               1);
    draw_image(device, c.dilldall2, std::sin(0.1f * t + 0.07f * std::sin(0.1f * t) + 0.8f * h),
               std::sin(0.01337f * t + 0.14f * h), 0.5f, 1);
}

// The caller sets the world matrix first. metaballs_draw is handed only the device, so
// metaballs_update must prepare the surface just before it. The cull mode and stage 0 settings
// made here are not put back, and later draws need the defaults applied if they depend on them.
void draw_metaball_surface(IDirect3DDevice9* device, const MetaballField& field, const Metaball* balls, int n,
                           int reflection_texture)
{
    metaballs_update(field, balls, n, 0.9f);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    texture_bind(device, 0, reflection_texture);
    // Texture coordinates come from the reflection vector in camera space, so the picture slides
    // over the surface like a mirrored surrounding. In stage 0 the current colour is the lit
    // vertex colour, to which the texture is added.
    device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
    metaballs_draw(device);
}
