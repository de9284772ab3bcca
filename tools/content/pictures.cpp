#include "content/pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "content/raster.h"

namespace {

// ---- styles ----

struct Style {
    Colour fill_top, fill_bottom;
    Colour outline;
    float outline_r;
    Colour glow;
    float glow_r, glow_gain;
    Colour shadow;
    float shadow_dx, shadow_dy, shadow_blur;
};

const Style dusk{{1.0f, 1.0f, 1.0f, 1},
                 {1.0f, 0.72f, 0.55f, 1},
                 {0.14f, 0.03f, 0.22f, 1},
                 4.5f,
                 {1.0f, 0.25f, 0.6f, 0.85f},
                 16,
                 1.3f,
                 {0, 0, 0, 0.55f},
                 5,
                 7,
                 6};
const Style ice{{1.0f, 1.0f, 1.0f, 1},
                {0.55f, 0.9f, 1.0f, 1},
                {0.02f, 0.07f, 0.2f, 1},
                4.0f,
                {0.2f, 0.7f, 1.0f, 0.9f},
                14,
                1.3f,
                {0, 0, 0, 0.5f},
                4,
                6,
                6};
const Style fire{{1.0f, 0.97f, 0.6f, 1},
                 {1.0f, 0.28f, 0.05f, 1},
                 {0.12f, 0.0f, 0.0f, 1},
                 5.0f,
                 {1.0f, 0.45f, 0.05f, 0.9f},
                 18,
                 1.4f,
                 {0, 0, 0, 0.6f},
                 6,
                 8,
                 7};
const Style acid{{0.85f, 1.0f, 0.8f, 1},
                 {0.35f, 1.0f, 0.35f, 1},
                 {0.0f, 0.1f, 0.02f, 1},
                 4.0f,
                 {0.2f, 1.0f, 0.3f, 0.8f},
                 14,
                 1.2f,
                 {0, 0, 0, 0.5f},
                 4,
                 6,
                 6};
const Style plain{{1, 1, 1, 1},
                  {0.88f, 0.88f, 0.95f, 1},
                  {0.05f, 0.05f, 0.1f, 1},
                  4.0f,
                  {0.3f, 0.3f, 0.5f, 0.6f},
                  12,
                  1.0f,
                  {0, 0, 0, 0.6f},
                  5,
                  7,
                  6};

// Paints a text mask with shadow, glow, outline and gradient fill. y0..y1 is the
// span of the fill gradient.
void paint(Image& img, const Mask& m, const Style& s, float y0, float y1)
{
    Mask grown = s.outline_r > 0 ? mask_grow(m, s.outline_r) : m;
    if (s.shadow.a > 0) {
        Mask sh =
            mask_blur(mask_shift(grown, static_cast<int>(s.shadow_dx), static_cast<int>(s.shadow_dy)), s.shadow_blur);
        image_fill_mask(img, sh, s.shadow);
    }
    if (s.glow.a > 0) {
        Mask g = mask_blur(mask_grow(m, s.outline_r + 1.5f), s.glow_r);
        mask_scale(g, s.glow_gain);
        image_fill_mask(img, g, s.glow);
    }
    if (s.outline_r > 0)
        image_fill_mask(img, grown, s.outline);
    image_fill_mask_vgrad(img, m, s.fill_top, s.fill_bottom, y0, y1);
}

// Words of a line placed at their final positions; only the first `shown` are drawn.
struct Word {
    std::string text;
    float x;  // pen position
};
std::vector<Word> layout_line(Font f, float size, const std::vector<std::string>& words, float cx, float gap)
{
    float space = text_width(f, size, " ") * gap;
    float total = 0;
    for (std::size_t i = 0; i < words.size(); ++i)
        total += text_width(f, size, words[i]) + (i ? space : 0);
    float x = cx - total / 2;
    std::vector<Word> out;
    for (const auto& w : words) {
        out.push_back({w, x});
        x += text_width(f, size, w) + space;
    }
    return out;
}

Image canvas() { return image_new(640, 480); }

// Screen-sized transparent picture of one or more lines in a style.
struct Line {
    std::string text;
    Font font;
    float size;
    float cx, baseline;
    float tracking = 0;
};
Image words_picture(const std::vector<Line>& lines, const Style& s, float max_w = 580)
{
    Image img = canvas();
    Mask m = mask_new(640, 480);
    float y0 = 1e9f, y1 = -1e9f;
    for (const Line& l : lines) {
        float size = text_fit(l.font, l.size, l.text, max_w, l.tracking);
        float w = text_width(l.font, size, l.text, l.tracking);
        TextBox b = text_draw(m, l.font, size, l.text, l.cx - w / 2, l.baseline, l.tracking);
        y0 = std::min(y0, b.y0);
        y1 = std::max(y1, b.y1);
    }
    paint(img, m, s, y0, y1);
    return img;
}

std::uint32_t hash(std::uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352d;
    x ^= x >> 15;
    x *= 0x846ca68b;
    x ^= x >> 16;
    return x;
}
float rnd(std::uint32_t& s)
{
    s = hash(s + 0x9e3779b9u);
    return (s & 0xFFFFFF) / 16777216.0f;
}

// The pictures are drawn in design units (640 x 480 for a full-screen one) at
// the raster's scale; loops over pixels work in design coordinates through
// these. K: pixels per design unit.
int K() { return raster_scale(); }
float Kf() { return static_cast<float>(raster_scale()); }
// The design coordinate of pixel i: its centre less half a unit, so at scale 1
// it is i itself.
float design(int i) { return (static_cast<float>(i) + 0.5f) / Kf() - 0.5f; }

// ---- the opening: "jub is back again" over a dusk horizon ----

Image dusk_background()
{
    Image img = canvas();
    const float horizon = 318;
    image_vgradient(img, {{0.0f, {0.02f, 0.01f, 0.08f, 1}},
                          {0.35f, {0.12f, 0.03f, 0.25f, 1}},
                          {0.6f, {0.55f, 0.12f, 0.38f, 1}},
                          {horizon / 480.0f, {0.95f, 0.45f, 0.3f, 1}},
                          {horizon / 480.0f + 0.002f, {0.10f, 0.02f, 0.14f, 1}},
                          {1.0f, {0.01f, 0.0f, 0.03f, 1}}});
    // Stars in the upper sky.
    std::uint32_t seed = 7;
    Mask stars = mask_new(640, 480);
    for (int i = 0; i < 140; ++i) {
        float x = rnd(seed) * 640, y = rnd(seed) * 200, r = 0.5f + rnd(seed) * 1.1f;
        mask_circle(stars, x, y, r, 1.0f);
    }
    Mask star_glow = mask_blur(stars, 3);
    image_add_mask(img, star_glow, {0.8f, 0.7f, 1.0f, 1}, 0.5f);
    image_add_mask(img, stars, {1, 0.95f, 0.9f, 1}, 0.8f);
    // A striped sun sitting on the horizon.
    Mask sun = mask_new(640, 480);
    mask_circle(sun, 320, horizon, 150, 1.5f);
    for (int py = 0; py < sun.h; ++py)
        for (int px = 0; px < sun.w; ++px) {
            const float y = design(py);
            if (y >= horizon)
                sun.at(px, py) = 0;
            float d = horizon - y;  // stripes thicken towards the horizon
            if (d < 90) {
                float band = std::fmod(d, 18.0f);
                float cut = 9.0f * (1.0f - d / 90.0f) + 1.0f;
                if (band < cut)
                    sun.at(px, py) *= 0.0f;
            }
        }
    Mask sun_glow = mask_blur(mask_grow(sun, 6), 30);
    mask_scale(sun_glow, 0.9f);
    image_fill_mask(img, sun_glow, {1.0f, 0.35f, 0.45f, 0.6f});
    image_fill_mask_vgrad(img, sun, {1.0f, 0.93f, 0.45f, 1}, {1.0f, 0.25f, 0.45f, 1}, horizon - 150, horizon);
    // Perspective grid on the floor.
    Mask grid = mask_new(640, 480);
    for (int i = 1; i < 14; ++i) {
        float z = static_cast<float>(i);
        float y = horizon + 150.0f / (z * 0.55f) - 20.0f;
        if (y > horizon && y < 480)
            mask_rect(grid, 0, y - 0.6f, 640, y + 0.6f, 0.9f);
    }
    for (int i = -16; i <= 16; ++i) {
        // One row of pixels at a time: the lines slant in steps of a pixel.
        for (int row = (static_cast<int>(horizon) + 1) * K(); row < 480 * K(); ++row) {
            const float y = static_cast<float>(row) / Kf();
            float t = (y - horizon) / (480 - horizon);
            float x = 320 + i * 40.0f * (0.05f + t * 2.5f);
            float w = 0.6f + t;
            mask_rect(grid, x - w, y, x + w, y + 1.0f / Kf(), 0.9f);
        }
    }
    Mask grid_glow = mask_blur(grid, 3);
    for (int py = 0; py < grid.h; ++py)
        for (int px = 0; px < grid.w; ++px) {
            const float y = design(py);
            float fade =
                y <= horizon ? 0.0f : std::min(1.0f, (y - horizon) / 40.0f) * (1.0f - 0.55f * (y - horizon) / 162.0f);
            grid.at(px, py) *= fade;
            grid_glow.at(px, py) *= fade;
        }
    image_add_mask(img, grid_glow, {0.9f, 0.2f, 0.8f, 1}, 0.45f);
    image_add_mask(img, grid, {0.95f, 0.35f, 0.9f, 1}, 0.55f);
    return img;
}

Image jub_is_back_again(int shown)
{
    Image img = dusk_background();
    Mask big = mask_new(640, 480), small = mask_new(640, 480);
    if (shown >= 1)
        text_draw_centred(big, Font::sans_bold, 190, "jub", 320, 205, -4);
    auto words = layout_line(Font::sans_bold, 60, {"is", "back", "again"}, 320, 1.0f);
    for (int i = 0; i + 1 < shown && i < 3; ++i)
        text_draw(small, Font::sans_bold, 60, words[i].text, words[i].x, 288);
    Mask all = big;
    mask_max(all, small);
    paint(img, all, dusk, 60, 300);
    return img;
}

Image at_the_moot(int variant)
{
    Image img = image_new(640, 480, {0, 0, 0, 1});
    Mask m = mask_new(640, 480);
    auto words = layout_line(Font::sans_bold, 64, {"at", "the", "moot"}, 320, 1.1f);
    int shown = std::min(variant + 1, 3);
    for (int i = 0; i < shown; ++i)
        text_draw(m, Font::sans_bold, 64, words[i].text, words[i].x, 428, 2);
    Mask glow = mask_blur(mask_grow(m, 2), 14);
    image_add_mask(img, glow, {0.1f, 0.45f, 1.0f, 1}, 1.3f);
    image_add_mask(img, mask_blur(m, 2), {0.3f, 0.8f, 1.0f, 1}, 0.6f);
    image_add_mask(img, m, {0.85f, 1.0f, 1.0f, 1}, 1.0f);
    if (variant == 3) {
        // A lens streak through the phrase and two rules.
        Mask streak = mask_new(640, 480);
        for (int py = 0; py < streak.h; ++py)
            for (int px = 0; px < streak.w; ++px) {
                float dy = (design(py) - 407.0f) / 2.2f, dx = (design(px) - 320.0f) / 300.0f;
                streak.at(px, py) = std::exp(-dy * dy) * std::max(0.0f, 1.0f - dx * dx);
            }
        image_add_mask(img, streak, {0.5f, 0.8f, 1.0f, 1}, 0.7f);
        Mask rules = mask_new(640, 480);
        mask_rect(rules, 150, 350, 490, 352);
        mask_rect(rules, 150, 446, 490, 448);
        image_add_mask(img, mask_blur(rules, 4), {0.2f, 0.5f, 1.0f, 1}, 1.5f);
        image_add_mask(img, rules, {0.6f, 0.9f, 1.0f, 1}, 0.8f);
    }
    return img;
}

// ---- screen-size word pictures ----

Image back_once_again(int shown)
{
    std::vector<Line> lines;
    const char* words[3] = {"back", "once", "again"};
    const float cx[3] = {215, 330, 420}, base[3] = {165, 290, 415};
    for (int i = 0; i < shown; ++i)
        lines.push_back({words[i], Font::sans_oblique_bold, 128, cx[i], base[i], -2});
    return words_picture(lines, plain);
}

Image j_u_b_in_your_face(int shown)
{
    Image img = canvas();
    Mask m = mask_new(640, 480);
    auto letters = layout_line(Font::sans_bold, 250, {"j", "u", "b"}, 320, 0.45f);
    for (int i = 0; i < std::min(shown, 3); ++i)
        text_draw(m, Font::sans_bold, 250, letters[i].text, letters[i].x, 295);
    if (shown >= 4)
        text_draw_centred(m, Font::sans_bold, 64, "in your face", 320, 410, 3);
    paint(img, m, fire, 90, 420);
    return img;
}

Image ziruz_ovararorod(int stage)
{
    Image img = canvas();
    Mask m = mask_new(640, 480);
    text_draw_centred(m, Font::sans_bold, 150, "ziruz", 320, 205, -2);
    const std::string second = "ovararorod";
    const std::size_t shown[4] = {0, 3, 5, 10};
    float size = text_fit(Font::sans_bold, 96, second, 590);
    float x = 320 - text_width(Font::sans_bold, size, second) / 2;
    if (shown[stage] > 0)
        text_draw(m, Font::sans_bold, size, second.substr(0, shown[stage]), x, 330);
    paint(img, m, ice, 90, 340);
    return img;
}

Image were_back()
{
    Image img = canvas();
    Mask m = mask_new(640, 480), cap = mask_new(640, 480);
    float size = text_fit(Font::sans_bold, 130, "we're back", 590);
    text_draw_centred(m, Font::sans_bold, size, "we're back", 320, 280, -2);
    text_draw_centred(cap, Font::sans, 26, "s k u m r i n g", 320, 330, 4);
    paint(img, m, dusk, 180, 290);
    Style cap_style = dusk;
    cap_style.outline_r = 2.5f;
    cap_style.glow_r = 8;
    paint(img, cap, cap_style, 305, 335);
    return img;
}

Image credit(const std::string& role, const std::string& name)
{
    Image img = canvas();
    Mask label = mask_new(640, 480), nm = mask_new(640, 480), bar = mask_new(640, 480);
    text_draw(label, Font::sans, 30, role, 52, 352, 5);
    float size = text_fit(Font::sans_bold, 92, name, 540);
    text_draw(nm, Font::sans_bold, size, name, 48, 438, -1);
    mask_rect(bar, 52, 368, 300, 372);
    // A dark lower-third plate behind the credit, so that it reads over the
    // bright bursts even at part opacity.
    Mask plate = mask_new(640, 480);
    float name_w = text_width(Font::sans_bold, size, name, -1);
    mask_rect(plate, 0, 318, std::max(330.0f, 48 + name_w + 40), 462);
    plate = mask_blur(plate, 14);
    image_fill_mask(img, plate, {0.03f, 0.0f, 0.06f, 0.62f});
    Style ls = dusk;
    ls.fill_top = ls.fill_bottom = {1.0f, 0.6f, 0.8f, 1};
    ls.outline_r = 2.5f;
    ls.glow_r = 8;
    paint(img, label, ls, 320, 360);
    paint(img, bar, ls, 360, 380);
    paint(img, nm, dusk, 370, 440);
    return img;
}

Image mad_props(const std::vector<std::string>& names)
{
    Image img = canvas();
    Mask head = mask_new(640, 480), m = mask_new(640, 480);
    text_draw(head, Font::sans, 32, "mad props to", 60, 92, 4);
    float y = 190;
    for (const auto& n : names) {
        float size = text_fit(Font::sans_bold, 70, n, 540);
        text_draw(m, Font::sans_bold, size, n, 56, y, -1);
        y += 95;
    }
    Style hs = fire;
    hs.fill_top = hs.fill_bottom = {1.0f, 0.75f, 0.3f, 1};
    hs.outline_r = 2.5f;
    hs.glow_r = 8;
    paint(img, head, hs, 60, 95);
    Style ns = plain;
    ns.glow = {1.0f, 0.5f, 0.1f, 0.7f};
    paint(img, m, ns, 130, 390);
    return img;
}

Image not_eph(int stage)
{
    const char* texts[4] = {"not_", "not e_", "not ep_", "not eph"};
    Image img = canvas();
    Mask m = mask_new(640, 480);
    float size = 120;
    float x = 320 - text_width(Font::mono_bold, size, "not eph") / 2;
    text_draw(m, Font::mono_bold, size, texts[stage], x, 285);
    paint(img, m, acid, 190, 290);
    return img;
}

Image piss(int k)
{
    Image img = canvas();
    Mask m = mask_new(640, 480);
    // Hot white-to-orange letters in a thin dark-red outline and a strong
    // orange glow: they must read over the green code listing and the swarms.
    Style s = fire;
    s.fill_top = {1, 1, 0.92f, 1};
    s.fill_bottom = {1.0f, 0.62f, 0.12f, 1};
    s.outline = {0.3f, 0.0f, 0.02f, 1};
    s.outline_r = 3.5f;
    s.glow = {1.0f, 0.3f, 0.05f, 1.0f};
    s.glow_r = 16;
    s.glow_gain = 1.8f;
    s.shadow = {0, 0, 0, 0.35f};
    if (k <= 3 || k == 8) {
        auto l1 = layout_line(Font::sans_bold, 120, {"piss", "the"}, 320, 1.0f);
        auto l2 = layout_line(Font::sans_bold, 120, {"fuck", "off"}, 320, 1.0f);
        int shown = k == 8 ? 4 : k + 1;
        for (int i = 0; i < shown; ++i) {
            const Word& w = i < 2 ? l1[i] : l2[i - 2];
            text_draw(m, Font::sans_bold, 120, w.text, w.x, i < 2 ? 235.0f : 375.0f);
        }
        if (k == 8) {  // sliced and shifted like a broken signal
            Mask g = mask_new(640, 480);
            for (int py = 0; py < g.h; ++py) {
                int band = std::max(0, static_cast<int>(std::floor(design(py)))) / 14;
                int dx = static_cast<int>((hash(static_cast<std::uint32_t>(band) * 31u + 5u) % 61u)) - 30;
                if (band % 3 == 1)
                    dx = 0;
                for (int px = 0; px < g.w; ++px) {
                    int sx = px - dx * K();
                    if (sx >= 0 && sx < g.w)
                        g.at(px, py) = m.at(sx, py);
                }
            }
            m = g;
        }
        paint(img, m, s, 130, 380);
    } else if (k <= 7) {
        const char* words[4] = {"PISS", "THE", "FUCK", "OFF"};
        float size = text_fit(Font::sans_condensed_bold, 270, words[k - 4], 600);
        text_draw_centred(m, Font::sans_condensed_bold, size, words[k - 4], 320, 340);
        paint(img, m, s, 140, 340);
    } else if (k == 9) {
        // Inverted: dark letters cut out of a red band.
        Mask band = mask_new(640, 480);
        mask_rect(band, 0, 150, 640, 330);
        float size = text_fit(Font::sans_condensed_bold, 150, "piss the fuck off", 600);
        TextBox b = text_draw_centred(m, Font::sans_condensed_bold, size, "piss the fuck off", 320, 290);
        m = mask_shift(m, 0, static_cast<int>(std::lround(240 - (b.y0 + b.y1) / 2)));
        Mask cut = mask_minus(band, m);
        image_fill_mask(img, mask_blur(mask_grow(band, 4), 10), {0, 0, 0, 0.6f});
        image_fill_mask(img, cut, {0.85f, 0.05f, 0.08f, 1});
        image_fill_mask(img, m, {0.05f, 0.0f, 0.0f, 0.85f});
    } else {
        // The last word picture fades out over the swarms: big, on two lines.
        text_draw_centred(m, Font::sans_bold, 112, "piss the", 320, 225, -1);
        text_draw_centred(m, Font::sans_bold, 112, "fuck off.", 320, 350, -1);
        s.shadow.a = 0;
        paint(img, m, s, 140, 355);
    }
    return img;
}

Image hardcore()
{
    Image img = canvas();
    Mask stripes = mask_new(640, 480), band = mask_new(640, 480);
    mask_rect(band, 0, 170, 640, 320);
    for (int py = 0; py < stripes.h; ++py) {
        const float centre = (static_cast<float>(py) + 0.5f) / Kf();
        if (!(centre > 170 && centre < 320))
            continue;
        for (int px = 0; px < stripes.w; ++px) {
            float d = std::fmod(design(px) + design(py) + 1000.0f, 60.0f);
            stripes.at(px, py) = (d < 30 ? 1.0f : 0.0f);
        }
    }
    image_fill_mask(img, mask_blur(mask_grow(band, 2), 12), {0, 0, 0, 0.7f});
    image_fill_mask(img, band, {0.06f, 0.04f, 0.02f, 1});
    image_fill_mask(img, stripes, {0.95f, 0.75f, 0.05f, 0.55f});
    Mask edge = mask_new(640, 480);
    mask_rect(edge, 0, 170, 640, 176);
    mask_rect(edge, 0, 314, 640, 320);
    image_fill_mask(img, edge, {0.95f, 0.8f, 0.1f, 1});
    Mask m = mask_new(640, 480);
    float size = text_fit(Font::sans_condensed_bold, 170, "HARDCORE", 600, 4);
    text_draw_centred(m, Font::sans_condensed_bold, size, "HARDCORE", 320, 305, 4);
    Style s = fire;
    s.fill_top = {1, 1, 1, 1};
    s.fill_bottom = {1, 0.2f, 0.1f, 1};
    s.outline = {0, 0, 0, 1};
    s.outline_r = 6;
    paint(img, m, s, 180, 310);
    return img;
}

Image eatyrcode()
{
    Image img = canvas();
    image_vgradient(img,
                    {{0, {0.01f, 0.03f, 0.06f, 1}}, {0.5f, {0.02f, 0.06f, 0.08f, 1}}, {1, {0.0f, 0.01f, 0.02f, 1}}});
    // A listing of code in the background.
    static const char* listing[] = {
        "for (int i = 0; i < 5000; ++i) {",
        "    p[i].x += (tx - p[i].x) * dt * 30;",
        "    p[i].y += (ty - p[i].y) * dt * 30;",
        "}",
        "float field(vec3 q) {",
        "    float s = 0;",
        "    for (ball& b : balls)",
        "        s += b.r2 / dot(q - b.c, q - b.c);",
        "    return s - 0.9f;",
        "}",
        "while (!escape) {",
        "    t = music_time() + 0.05f;",
        "    beat = (int)(t * 2.25f);",
        "    cue_advance(t);",
        "    timeline(t, beat);",
        "    present();",
        "}",
        "mov ax, 13h",
        "int 10h",
        "xor di, di",
        "rep stosb",
        "eat(code); sleep(0); repeat();",
    };
    Mask code = mask_new(640, 480);
    float y = 26;
    int i = 0;
    while (y < 490) {
        text_draw(code, Font::mono, 15, listing[i % 22], 18 + (i % 3) * 8.0f, y);
        y += 21;
        ++i;
    }
    image_fill_mask(img, code, {0.2f, 0.75f, 0.4f, 0.33f});
    // Vignette.
    Mask vig = mask_new(640, 480);
    for (int py = 0; py < vig.h; ++py)
        for (int px = 0; px < vig.w; ++px) {
            float dx = (design(px) - 320) / 320.0f, dy = (design(py) - 240) / 240.0f;
            vig.at(px, py) = std::min(1.0f, 0.8f * (dx * dx + dy * dy));
        }
    image_fill_mask(img, vig, {0, 0, 0, 0.75f});
    Mask t = mask_new(640, 480);
    text_draw_centred(t, Font::mono_bold, 84, "eat yr code", 320, 118, -2);
    Style s = acid;
    s.glow_r = 20;
    s.glow_gain = 1.6f;
    paint(img, t, s, 50, 120);
    Mask braces = mask_new(640, 480);
    text_draw_centred(braces, Font::mono_bold, 300, "{ }", 320, 400);
    image_fill_mask(img, mask_blur(braces, 3), {0.2f, 1.0f, 0.5f, 0.08f});
    return img;
}

Image metaballs_title()
{
    Image img = canvas();
    Mask m = mask_new(640, 480);
    float size = text_fit(Font::sans_bold, 130, "metaballs", 590, -2);
    TextBox b = text_draw_centred(m, Font::sans_bold, size, "metaballs", 320, 270, -2);
    // Chrome: a bright sky above a dark horizon line inside the letters.
    float mid = b.y0 + (b.y1 - b.y0) * 0.55f;
    Mask lower = m;
    for (int py = 0; py < lower.h; ++py)
        for (int px = 0; px < lower.w; ++px)
            if (design(py) < mid)
                lower.at(px, py) = 0;
    Style s = ice;
    s.fill_top = {1, 1, 1, 1};
    s.fill_bottom = {0.55f, 0.75f, 1.0f, 1};
    paint(img, m, s, b.y0, mid);
    image_fill_mask_vgrad(img, lower, {0.05f, 0.1f, 0.35f, 1}, {0.8f, 0.9f, 1.0f, 1}, mid, b.y1);
    return img;
}

// ---- plain and texture pictures ----

Image plain_colour(Colour c) { return image_new(64, 64, c); }

// The soft round sprite, also the wall pattern of the tunnel: a bright disc
// with a glowing rim and a hot centre, filling most of the tile and fading to
// black just inside the tile's border (so sprites show no square edges and
// the tunnel shows bright discs and rings with thin dark seams between them).
Image circle_particle()
{
    Image img = image_new(128, 128, {0, 0, 0, 1});
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) {
            float dx = (design(x) + 0.5f - 64) / 64, dy = (design(y) + 0.5f - 64) / 64;
            float r = std::sqrt(dx * dx + dy * dy);
            float edge = std::clamp((0.99f - r) / 0.09f, 0.0f, 1.0f);  // soft edge from r 0.9 to 0.99
            edge = edge * edge * (3 - 2 * edge);
            float body = 0.34f + 0.12f * (1.0f - r);
            float rim = std::exp(-std::pow((r - 0.83f) / 0.06f, 2.0f));
            float ring = std::exp(-std::pow((r - 0.5f) / 0.045f, 2.0f));
            float core = std::exp(-r * r * 18.0f);
            float v = (body + 0.65f * rim + 0.35f * ring + 0.55f * core) * edge;
            float* p = img.at(x, y);
            // warm white inside, a violet tint on the rim
            p[0] = std::min(1.0f, v * (1.0f - 0.1f * rim));
            p[1] = std::min(1.0f, v * (0.93f - 0.22f * rim));
            p[2] = std::min(1.0f, v * (0.86f + 0.14f * rim));
        }
    return img;
}

Image code_sprite(const std::string& glyphs, Colour c)
{
    Image img = image_new(128, 128, {0, 0, 0, 1});
    Mask m = mask_new(128, 128);
    float size = text_fit(Font::mono_bold, 84, glyphs, 112);
    text_draw_centred(m, Font::mono_bold, size, glyphs, 64, 64 + size * 0.36f);
    Mask glow = mask_blur(mask_grow(m, 1), 8);
    Mask vig = mask_new(128, 128);
    for (int y = 0; y < vig.h; ++y)
        for (int x = 0; x < vig.w; ++x) {
            float dx = (design(x) + 0.5f - 64) / 64, dy = (design(y) + 0.5f - 64) / 64;
            vig.at(x, y) = std::max(0.0f, 1.0f - (dx * dx + dy * dy));
        }
    for (std::size_t i = 0; i < m.a.size(); ++i) {
        glow.a[i] *= vig.a[i];
        m.a[i] *= std::min(1.0f, vig.a[i] * 3);
    }
    image_add_mask(img, glow, c, 1.2f);
    image_add_mask(img, m, {std::min(1.0f, c.r + 0.4f), std::min(1.0f, c.g + 0.4f), std::min(1.0f, c.b + 0.4f), 1}, 1);
    return img;
}

Image sky_map(bool sunset)
{
    Image img = image_new(256, 256);
    if (!sunset)
        image_vgradient(img, {{0, {0.10f, 0.22f, 0.55f, 1}},
                              {0.35f, {0.35f, 0.6f, 0.95f, 1}},
                              {0.49f, {0.95f, 0.95f, 1.0f, 1}},
                              {0.52f, {0.55f, 0.5f, 0.5f, 1}},
                              {0.7f, {0.18f, 0.14f, 0.16f, 1}},
                              {1, {0.04f, 0.03f, 0.05f, 1}}});
    else
        image_vgradient(img, {{0, {0.12f, 0.04f, 0.3f, 1}},
                              {0.3f, {0.55f, 0.15f, 0.45f, 1}},
                              {0.47f, {1.0f, 0.6f, 0.3f, 1}},
                              {0.5f, {1.0f, 0.9f, 0.7f, 1}},
                              {0.53f, {0.35f, 0.12f, 0.25f, 1}},
                              {1, {0.03f, 0.01f, 0.05f, 1}}});
    // Soft clouds in the sky half, tiling horizontally.
    for (int py = 0; py < 120 * K(); ++py)
        for (int px = 0; px < img.w; ++px) {
            const float x = design(px), y = std::max(0.0f, design(py));
            float n = fbm_tile(x / 32.0f, y / 16.0f, 8, 4, sunset ? 41u : 17u);
            float c = std::max(0.0f, n - 0.5f) * 2.2f * (y / 120.0f);
            float* p = img.at(px, py);
            for (int i = 0; i < 3; ++i)
                p[i] = p[i] + (1.0f - p[i]) * c * (sunset ? 0.6f : 0.8f);
        }
    if (sunset) {
        Mask sun = mask_new(256, 256);
        mask_circle(sun, 128, 122, 14, 1.5f);
        image_add_mask(img, mask_blur(sun, 18), {1.0f, 0.6f, 0.3f, 1}, 1.5f);
        image_add_mask(img, sun, {1, 1, 0.85f, 1}, 1);
    }
    for (float& v : img.px)
        v = std::min(v, 1.0f);
    return img;
}

Image overlaytest()
{
    Image img = image_new(64, 64, {0, 0, 0, 1});
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) {
            bool on = ((x / K() / 8) + (y / K() / 8)) % 2 == 0;
            float* p = img.at(x, y);
            p[0] = on ? 0.9f : 0.15f;
            p[1] = on ? 0.4f : 0.1f;
            p[2] = on ? 0.7f : 0.25f;
        }
    return img;
}

Image test_card()
{
    Image img = image_new(256, 256, {0.05f, 0.05f, 0.07f, 1});
    const Colour bars[7] = {{0.75f, 0.75f, 0.75f, 1}, {0.75f, 0.75f, 0, 1}, {0, 0.75f, 0.75f, 1}, {0, 0.75f, 0, 1},
                            {0.75f, 0, 0.75f, 1},     {0.75f, 0, 0, 1},     {0, 0, 0.75f, 1}};
    for (int i = 0; i < 7; ++i) {
        Mask b = mask_new(256, 256);
        mask_rect(b, i * 256.0f / 7, 0, (i + 1) * 256.0f / 7, 150);
        image_fill_mask(img, b, bars[i]);
    }
    Mask ramp = mask_new(256, 256);
    for (int y = 150 * K(); y < 175 * K(); ++y)
        for (int x = 0; x < ramp.w; ++x)
            ramp.at(x, y) = std::clamp(design(x) / 255.0f, 0.0f, 1.0f);
    image_fill_mask(img, ramp, {1, 1, 1, 1});
    Mask ring = mask_new(256, 256), inner = mask_new(256, 256);
    mask_circle(ring, 128, 100, 70, 1);
    mask_circle(inner, 128, 100, 66, 1);
    image_fill_mask(img, mask_minus(ring, inner), {1, 1, 1, 0.9f});
    Mask t = mask_new(256, 256);
    text_draw_centred(t, Font::sans_bold, 30, "no signal", 128, 222);
    image_fill_mask(img, mask_grow(t, 2), {0, 0, 0, 1});
    image_fill_mask(img, t, {1, 1, 1, 1});
    Mask s = mask_new(256, 256);
    text_draw_centred(s, Font::mono, 13, "skjerm_rom", 128, 244);
    image_fill_mask(img, s, {0.6f, 0.6f, 0.7f, 1});
    return img;
}

// Tiling overlay of thin wavy caustic lines (drawn additively at half strength).
Image dilldall()
{
    Image img = image_new(512, 512, {0, 0, 0, 1});
    const int n = img.w;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            float u = x / static_cast<float>(n), v = y / static_cast<float>(n);
            float w = fbm_tile(u * 4, v * 4, 4, 4, 3u);
            float f = w * 9.0f;
            float d = std::fabs(f - std::floor(f) - 0.5f);
            float line = std::exp(-d * d * 260.0f);
            float sparse = std::max(0.0f, fbm_tile(u * 3, v * 3, 3, 3, 11u) - 0.36f) * 4.0f;
            float a = line * std::min(1.0f, sparse);
            float hue = fbm_tile(u * 2, v * 2, 2, 2, 23u);
            float* p = img.at(x, y);
            p[0] = a * (0.35f + 0.5f * hue);
            p[1] = a * (0.25f + 0.3f * (1 - hue));
            p[2] = a * 0.95f;
        }
    return img;
}

// Tiling overlay of soft out-of-focus lights.
Image dilldall2()
{
    const int design_n = 512;
    Image img = image_new(design_n, design_n, {0, 0, 0, 1});
    const int n = img.w;  // the loops below are in pixels
    std::uint32_t seed = 99;
    for (int i = 0; i < 22; ++i) {
        float cx = rnd(seed) * design_n * Kf(), cy = rnd(seed) * design_n * Kf(), r = (10 + rnd(seed) * 38) * Kf();
        float hue = rnd(seed), bright = 0.2f + rnd(seed) * 0.4f;
        Colour c{1.0f, 0.45f + 0.4f * hue, 0.25f + 0.5f * (1 - hue), 1};
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                float ox = cx + dx * n, oy = cy + dy * n;
                if (ox + r < 0 || ox - r > n || oy + r < 0 || oy - r > n)
                    continue;
                for (int y = std::max(0, static_cast<int>(oy - r - 2)); y < std::min(n, static_cast<int>(oy + r + 2));
                     ++y)
                    for (int x = std::max(0, static_cast<int>(ox - r - 2));
                         x < std::min(n, static_cast<int>(ox + r + 2)); ++x) {
                        float d = std::hypot(x + 0.5f - ox, y + 0.5f - oy) / r;
                        if (d >= 1.05f)
                            continue;
                        float disc = std::min(1.0f, std::max(0.0f, (1.0f - d) * r / 1.5f));
                        float rim = 0.6f + 0.4f * d * d;
                        float a = disc * rim * bright;
                        float* p = img.at(x, y);
                        p[0] += c.r * a;
                        p[1] += c.g * a;
                        p[2] += c.b * a;
                    }
            }
    }
    for (float& v : img.px)
        v = std::min(v, 1.0f);
    return img;
}

// ---- the table ----

struct Entry {
    std::string name;
    std::function<Image()> make;
    int out_w, out_h;  // 0: as made
    bool alpha;        // PNG with alpha
};

std::vector<Entry> entries()
{
    std::vector<Entry> e;
    e.push_back({"white.png", [] { return plain_colour({1, 1, 1, 1}); }, 0, 0, false});
    e.push_back({"black.png", [] { return plain_colour({0, 0, 0, 1}); }, 0, 0, false});
    for (int i = 0; i < 4; ++i)
        e.push_back({"jub_is_back_again_" + std::to_string(i) + ".png", [i] { return jub_is_back_again(i + 1); }, 1024,
                     512, false});
    for (int i = 0; i < 4; ++i)
        e.push_back({"at_the_moot_" + std::to_string(i) + ".png", [i] { return at_the_moot(i); }, 1024, 512, false});
    for (int i = 0; i < 3; ++i)
        e.push_back(
            {"back_once_again_" + std::to_string(i) + ".png", [i] { return back_once_again(i + 1); }, 0, 0, true});
    for (int i = 0; i < 4; ++i)
        e.push_back({"j_u_b_in_your_face_" + std::to_string(i) + ".png", [i] { return j_u_b_in_your_face(i + 1); }, 0,
                     0, true});
    for (int i = 0; i < 4; ++i)
        e.push_back(
            {"ziruz_ovararorod_" + std::to_string(i) + ".png", [i] { return ziruz_ovararorod(i); }, 0, 0, true});
    e.push_back({"were_back.png", [] { return were_back(); }, 0, 0, true});
    const char* roles[4] = {"code", "music", "graphics", "3d & direction"};
    const char* names[4] = {"brattli", "nattmaskin", "glasur", "fjellugle"};
    for (int i = 0; i < 4; ++i) {
        std::string r = roles[i], n = names[i];
        e.push_back({"cred_" + std::to_string(i) + ".png", [r, n] { return credit(r, n); }, 0, 0, true});
    }
    const std::vector<std::vector<std::string>> groups = {{"lumenrask", "kvartz", "polarnatt"},
                                                          {"bitbakeriet", "sylteflesk", "nordvind"},
                                                          {"fraktalfabrikken", "trollkrem", "vaffelcrew"},
                                                          {"gammel ost", "pikselpatruljen", "and you"}};
    for (int i = 0; i < 4; ++i) {
        auto g = groups[static_cast<std::size_t>(i)];
        e.push_back({"mad_props_" + std::to_string(i) + ".png", [g] { return mad_props(g); }, 0, 0, true});
    }
    for (int i = 0; i < 4; ++i)
        e.push_back({"not_eph_" + std::to_string(i) + ".png", [i] { return not_eph(i); }, 0, 0, true});
    for (int i = 0; i <= 10; ++i)
        e.push_back({"piss_the_fuck_off_" + std::to_string(i) + ".png", [i] { return piss(i); }, 0, 0, true});
    e.push_back({"hardcore.png", [] { return hardcore(); }, 0, 0, true});
    e.push_back({"eatyrcode.png", [] { return eatyrcode(); }, 0, 0, true});
    e.push_back({"circle_particle.jpg", [] { return circle_particle(); }, 0, 0, false});
    e.push_back({"fysikkfjall/refmap.jpg", [] { return sky_map(false); }, 0, 0, false});
    e.push_back({"refmap2.jpg", [] { return sky_map(true); }, 0, 0, false});
    e.push_back({"code-0.jpg", [] { return code_sprite("{}", {0.1f, 1.0f, 0.35f, 1}); }, 0, 0, false});
    e.push_back({"code-1.jpg", [] { return code_sprite("01", {1.0f, 0.6f, 0.1f, 1}); }, 0, 0, false});
    e.push_back({"overlaytest.jpg", [] { return overlaytest(); }, 0, 0, false});
    e.push_back({"dilldall.png", [] { return dilldall(); }, 0, 0, false});
    e.push_back({"dilldall2.png", [] { return dilldall2(); }, 0, 0, false});
    e.push_back({"metaballs.png", [] { return metaballs_title(); }, 0, 0, true});
    e.push_back({"skjerm_rom/skjerm_tom.jpg", [] { return test_card(); }, 0, 0, false});
    return e;
}

}  // namespace

std::vector<std::string> pictures_names()
{
    std::vector<std::string> names;
    for (const auto& e : entries())
        names.push_back(e.name);
    return names;
}

bool pictures_generate(const std::string& dir, int scale)
{
    raster_set_scale(scale);
    for (const auto& e : entries()) {
        std::filesystem::path path = std::filesystem::path(dir) / e.name;
        std::filesystem::create_directories(path.parent_path());
        Image img = e.make();
        const int out_w = e.out_w * scale, out_h = e.out_h * scale;
        if (out_w > 0 && (out_w != img.w || out_h != img.h))
            img = image_resample(img, out_w, out_h);
        bool jpeg = path.extension() == ".jpg";
        bool ok = jpeg ? image_write_jpeg(path.string(), img) : image_write_png(path.string(), img, e.alpha);
        if (!ok) {
            std::fprintf(stderr, "content: cannot write %s\n", path.string().c_str());
            raster_set_scale(1);
            return false;
        }
    }
    text_shutdown();
    raster_set_scale(1);
    return true;
}
