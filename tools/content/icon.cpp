// The program's icon in the show's own look: the opening's dusk horizon (the
// striped sun sitting on the horizon, the glowing grid of the floor, stars in
// the upper sky, in the colours of pictures.cpp's dusk_background) on a
// rounded tile. "skumring" is dusk.
//
//   content_icon DIR
//
// writes the hicolor icon theme's folders below DIR:
//   DIR/48x48/apps/skumring.png, DIR/128x128/apps/skumring.png,
//   DIR/256x256/apps/skumring.png, DIR/scalable/apps/skumring.svg
// One design, in units of a 256-pixel square, drawn two ways: rasterised (four
// samples a pixel in each direction, then filtered down) and written as SVG
// shapes with the same coordinates, colours and blurs. Small sizes draw fewer
// sun stripes, grid lines and stars so that what is left stays readable.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "content/raster.h"
#include "platform/command_line.h"

namespace fs = std::filesystem;

namespace {

struct Point {
    float x, y;
};
struct Segment {
    Point a, b;
};
struct Star {
    float x, y, r;
};

// Everything in units of the 256 square.
struct Design {
    float tile0, tile1, corner;      // the rounded tile's square and corner radius
    float horizon;                   // y of the horizon
    std::vector<Stop> sky;           // colours from the tile's top (0) to the horizon (1)
    Colour floor_top, floor_bottom;  // the floor, horizon to the tile's bottom
    float sun_r;
    std::vector<std::pair<float, float>> sun_bands;  // y spans of the sun that are drawn (between the stripes)
    Colour sun_top, sun_bottom;
    float sun_glow_grow, sun_glow_sigma;
    Colour sun_glow;
    std::vector<Segment> grid;  // floor lines
    float grid_width, grid_fade;
    Colour grid_colour, grid_glow;
    float grid_glow_sigma;
    std::vector<Star> stars;
    Colour star_colour;
    float rim_width;
    Colour rim;
};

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

// The design for an icon of `size` pixels (the scalable one is 256).
Design icon_design(int size)
{
    const bool small = size < 96;
    Design d;
    d.tile0 = 12;
    d.tile1 = 244;
    d.corner = 44;
    d.horizon = d.tile0 + 0.62f * (d.tile1 - d.tile0);
    // The opening's sky: its stops at the same fractions of the height above the horizon.
    d.sky = {{0.0f, {0.02f, 0.01f, 0.08f, 1}},
             {0.528f, {0.12f, 0.03f, 0.25f, 1}},
             {0.906f, {0.55f, 0.12f, 0.38f, 1}},
             {1.0f, {0.95f, 0.45f, 0.3f, 1}}};
    d.floor_top = {0.10f, 0.02f, 0.14f, 1};
    d.floor_bottom = {0.01f, 0.0f, 0.03f, 1};

    // The sun, cut by stripes that thicken towards the horizon.
    d.sun_r = 82;
    d.sun_top = {1.0f, 0.93f, 0.45f, 1};
    d.sun_bottom = {1.0f, 0.25f, 0.45f, 1};
    const int stripes = small ? 3 : 5;
    const float striped = d.sun_r * (small ? 0.62f : 0.66f);  // height of the striped part
    const float period = striped / stripes;
    float top = d.horizon - d.sun_r;
    for (int i = 0; i < stripes; ++i) {
        const float band_bottom = d.horizon - striped + i * period;  // a stripe starts here
        const float t = (i + 1.0f) / stripes;                        // thicker near the horizon
        const float cut = period * (0.22f + 0.5f * t);
        d.sun_bands.push_back({top, band_bottom});
        top = band_bottom + cut;
    }
    d.sun_bands.push_back({top, d.horizon});
    d.sun_glow_grow = 4;
    d.sun_glow_sigma = 12;
    d.sun_glow = {1.0f, 0.35f, 0.45f, 0.55f};

    // The floor's grid: lines across at perspective depths, lines towards the vanishing point.
    const float floor_h = d.tile1 - d.horizon;
    const int depths = small ? 4 : 7;
    for (int z = 0; z < depths; ++z) {
        const float y = d.horizon + floor_h * 0.72f / (1.0f + z * 0.75f) - floor_h * 0.02f;
        d.grid.push_back({{d.tile0, y}, {d.tile1, y}});
    }
    const int rays = small ? 3 : 5;
    const float spread = small ? 52 : 34;  // spacing at the tile's bottom
    for (int i = -rays; i <= rays; ++i)
        d.grid.push_back({{128 + i * spread * 0.02f, d.horizon}, {128 + i * spread, d.tile1}});
    d.grid_width = small ? 3.2f : 1.8f;
    d.grid_fade = floor_h * 0.3f;
    d.grid_colour = {0.95f, 0.35f, 0.9f, 0.8f};
    d.grid_glow = {0.9f, 0.2f, 0.8f, 0.6f};
    d.grid_glow_sigma = small ? 4 : 3;

    std::uint32_t seed = 7;
    const int stars = small ? 5 : 16;
    for (int i = 0; i < stars; ++i) {
        Star s;
        s.x = d.tile0 + 18 + rnd(seed) * (d.tile1 - d.tile0 - 36);
        s.y = d.tile0 + 14 + rnd(seed) * (d.horizon - d.sun_r - d.tile0 - 20);
        s.r = (small ? 3.2f : 1.0f) + rnd(seed) * (small ? 1.0f : 1.2f);
        d.stars.push_back(s);
    }
    d.star_colour = {1.0f, 0.95f, 0.9f, 0.9f};
    d.rim_width = small ? 5 : 2.5f;
    d.rim = {1.0f, 0.55f, 0.85f, 0.45f};
    return d;
}

// ---- raster ----

float clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

Colour mix(Colour a, Colour b, float t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// Coverage of a rounded rectangle (antialiased by its distance field).
void mask_round_rect(Mask& m, float x0, float y0, float x1, float y1, float r)
{
    const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    const float hx = (x1 - x0) / 2 - r, hy = (y1 - y0) / 2 - r;
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x) {
            const float qx = std::fabs(x + 0.5f - cx) - hx, qy = std::fabs(y + 0.5f - cy) - hy;
            const float dist =
                std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - r;
            m.at(x, y) = std::max(m.at(x, y), clamp01(0.5f - dist));
        }
}

// Coverage of a line of width w with flat ends.
void mask_segment(Mask& m, Segment s, float w)
{
    const float dx = s.b.x - s.a.x, dy = s.b.y - s.a.y, len = std::hypot(dx, dy);
    const float ux = dx / len, uy = dy / len;
    const int x0 = std::max(0, static_cast<int>(std::min(s.a.x, s.b.x) - w - 1)),
              x1 = std::min(m.w - 1, static_cast<int>(std::max(s.a.x, s.b.x) + w + 1));
    const int y0 = std::max(0, static_cast<int>(std::min(s.a.y, s.b.y) - w - 1)),
              y1 = std::min(m.h - 1, static_cast<int>(std::max(s.a.y, s.b.y) + w + 1));
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const float px = x + 0.5f - s.a.x, py = y + 0.5f - s.a.y;
            const float along = px * ux + py * uy, across = std::fabs(px * uy - py * ux);
            const float a = clamp01(w / 2 - across + 0.5f) * clamp01(std::min(along, len - along) + 0.5f);
            m.at(x, y) = std::max(m.at(x, y), a);
        }
}

void fill_rows(Image& img, const Mask& m, const std::function<Colour(float)>& colour_at)
{
    for (int y = 0; y < img.h; ++y) {
        const Colour c = colour_at(y + 0.5f);
        for (int x = 0; x < img.w; ++x) {
            const float a = m.at(x, y) * c.a;
            if (a <= 0)
                continue;
            float* p = img.at(x, y);
            p[0] = c.r * a + p[0] * (1 - a);
            p[1] = c.g * a + p[1] * (1 - a);
            p[2] = c.b * a + p[2] * (1 - a);
            p[3] = a + p[3] * (1 - a);
        }
    }
}

Image icon_raster(const Design& d, int size)
{
    const int ss = 4;  // samples a pixel in each direction
    const int n = size * ss;
    const float k = static_cast<float>(n) / 256.0f;
    Image img = image_new(n, n);
    Mask tile = mask_new(n, n);
    mask_round_rect(tile, d.tile0 * k, d.tile0 * k, d.tile1 * k, d.tile1 * k, d.corner * k);

    // Sky and floor.
    Mask all = mask_new(n, n);
    mask_rect(all, 0, 0, static_cast<float>(n), static_cast<float>(n));
    fill_rows(img, all, [&](float y) {
        const float u = y / k;
        if (u >= d.horizon)
            return mix(d.floor_top, d.floor_bottom, clamp01((u - d.horizon) / (d.tile1 - d.horizon)));
        const float f = clamp01((u - d.tile0) / (d.horizon - d.tile0));
        for (std::size_t i = 1; i < d.sky.size(); ++i)
            if (f <= d.sky[i].pos)
                return mix(d.sky[i - 1].c, d.sky[i].c, (f - d.sky[i - 1].pos) / (d.sky[i].pos - d.sky[i - 1].pos));
        return d.sky.back().c;
    });

    Mask stars = mask_new(n, n);
    for (const Star& s : d.stars)
        mask_circle(stars, s.x * k, s.y * k, s.r * k, 1.0f);
    image_fill_mask(img, stars, d.star_colour);

    // The sun's glow (a grown, blurred disc), then the striped sun above the horizon.
    Mask disc = mask_new(n, n);
    mask_circle(disc, 128 * k, d.horizon * k, (d.sun_r + d.sun_glow_grow) * k, 1.0f);
    image_fill_mask(img, mask_blur(disc, d.sun_glow_sigma * 1.73f * k), d.sun_glow);
    Mask sun = mask_new(n, n), bands = mask_new(n, n);
    mask_circle(sun, 128 * k, d.horizon * k, d.sun_r * k, 1.0f);
    for (const auto& [y0, y1] : d.sun_bands)
        mask_rect(bands, 0, y0 * k, static_cast<float>(n), y1 * k);
    for (std::size_t i = 0; i < sun.a.size(); ++i)
        sun.a[i] *= bands.a[i];
    fill_rows(img, sun, [&](float y) {
        return mix(d.sun_top, d.sun_bottom, clamp01((y / k - (d.horizon - d.sun_r)) / d.sun_r));
    });

    // The grid: its glow and its lines, on the floor only, fading in from the horizon.
    Mask grid = mask_new(n, n);
    for (const Segment& s : d.grid)
        mask_segment(grid, {{s.a.x * k, s.a.y * k}, {s.b.x * k, s.b.y * k}}, d.grid_width * k);
    for (int y = 0; y < n; ++y) {
        const float fade = clamp01((y + 0.5f - d.horizon * k) / (d.grid_fade * k));
        for (int x = 0; x < n; ++x)
            grid.at(x, y) *= fade;
    }
    image_fill_mask(img, mask_blur(grid, d.grid_glow_sigma * 1.73f * k), d.grid_glow);
    image_fill_mask(img, grid, d.grid_colour);

    // The rim: a thin light edge inside the tile.
    Mask inner = mask_new(n, n);
    const float w = d.rim_width * k;
    mask_round_rect(inner, d.tile0 * k + w, d.tile0 * k + w, d.tile1 * k - w, d.tile1 * k - w, d.corner * k - w);
    image_fill_mask(img, mask_minus(tile, inner), d.rim);

    for (std::size_t i = 0; i < tile.a.size(); ++i)
        for (int c = 0; c < 4; ++c)
            img.px[i * 4 + c] *= tile.a[i];
    return image_resample(img, size, size);
}

// ---- SVG ----

std::string num(float v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    std::string s = text;
    while (s.back() == '0')
        s.pop_back();
    if (s.back() == '.')
        s.pop_back();
    return s == "-0" ? "0" : s;
}

std::string rgb(Colour c)
{
    char text[16];
    auto byte = [](float v) { return static_cast<int>(std::lround(clamp01(v) * 255)); };
    std::snprintf(text, sizeof text, "#%02x%02x%02x", byte(c.r), byte(c.g), byte(c.b));
    return text;
}

std::string stop(float offset, Colour c)
{
    return "<stop offset=\"" + num(offset) + "\" stop-color=\"" + rgb(c) + "\"/>";
}

std::string icon_svg(const Design& d)
{
    const std::string t0 = num(d.tile0), side = num(d.tile1 - d.tile0);
    std::string s;
    s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n";
    s += "<title>skumring</title>\n<defs>\n";
    s += "<clipPath id=\"tile\"><rect x=\"" + t0 + "\" y=\"" + t0 + "\" width=\"" + side + "\" height=\"" + side +
         "\" rx=\"" + num(d.corner) + "\"/></clipPath>\n";
    s += "<linearGradient id=\"sky\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"" + t0 + "\" x2=\"0\" y2=\"" +
         num(d.horizon) + "\">";
    for (const Stop& st : d.sky)
        s += stop(st.pos, st.c);
    s += "</linearGradient>\n";
    s += "<linearGradient id=\"floor\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"" + num(d.horizon) +
         "\" x2=\"0\" y2=\"" + num(d.tile1) + "\">" + stop(0, d.floor_top) + stop(1, d.floor_bottom) +
         "</linearGradient>\n";
    s += "<linearGradient id=\"sun\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"" + num(d.horizon - d.sun_r) +
         "\" x2=\"0\" y2=\"" + num(d.horizon) + "\">" + stop(0, d.sun_top) + stop(1, d.sun_bottom) +
         "</linearGradient>\n";
    s += "<clipPath id=\"bands\">";
    for (const auto& [y0, y1] : d.sun_bands)
        s += "<rect x=\"0\" y=\"" + num(y0) + "\" width=\"256\" height=\"" + num(y1 - y0) + "\"/>";
    s += "</clipPath>\n";
    s += "<linearGradient id=\"fade\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"" + num(d.horizon) +
         "\" x2=\"0\" y2=\"" + num(d.horizon + d.grid_fade) +
         "\"><stop offset=\"0\" stop-color=\"#000\"/><stop offset=\"1\" stop-color=\"#fff\"/></linearGradient>\n";
    s += "<mask id=\"floor-fade\" maskUnits=\"userSpaceOnUse\" x=\"0\" y=\"0\" width=\"256\" height=\"256\">"
         "<rect x=\"0\" y=\"" +
         num(d.horizon) + "\" width=\"256\" height=\"" + num(256 - d.horizon) + "\" fill=\"url(#fade)\"/></mask>\n";
    auto blur = [&](const char* id, float sigma) {
        s += std::string("<filter id=\"") + id +
             "\" filterUnits=\"userSpaceOnUse\" x=\"-64\" y=\"-64\" width=\"384\" height=\"384\">"
             "<feGaussianBlur stdDeviation=\"" +
             num(sigma) + "\"/></filter>\n";
    };
    blur("sun-glow", d.sun_glow_sigma);
    blur("grid-glow", d.grid_glow_sigma);
    s += "</defs>\n<g clip-path=\"url(#tile)\">\n";
    s += "<rect x=\"0\" y=\"0\" width=\"256\" height=\"" + num(d.horizon) + "\" fill=\"url(#sky)\"/>\n";
    s += "<rect x=\"0\" y=\"" + num(d.horizon) + "\" width=\"256\" height=\"" + num(256 - d.horizon) +
         "\" fill=\"url(#floor)\"/>\n";
    s += "<g fill=\"" + rgb(d.star_colour) + "\" fill-opacity=\"" + num(d.star_colour.a) + "\">";
    for (const Star& st : d.stars)
        s += "<circle cx=\"" + num(st.x) + "\" cy=\"" + num(st.y) + "\" r=\"" + num(st.r) + "\"/>";
    s += "</g>\n";
    s += "<circle cx=\"128\" cy=\"" + num(d.horizon) + "\" r=\"" + num(d.sun_r + d.sun_glow_grow) + "\" fill=\"" +
         rgb(d.sun_glow) + "\" fill-opacity=\"" + num(d.sun_glow.a) + "\" filter=\"url(#sun-glow)\"/>\n";
    s += "<circle cx=\"128\" cy=\"" + num(d.horizon) + "\" r=\"" + num(d.sun_r) +
         "\" fill=\"url(#sun)\" clip-path=\"url(#bands)\"/>\n";
    std::string lines;
    for (const Segment& g : d.grid)
        lines += "M" + num(g.a.x) + " " + num(g.a.y) + "L" + num(g.b.x) + " " + num(g.b.y);
    s += "<g mask=\"url(#floor-fade)\" fill=\"none\" stroke-width=\"" + num(d.grid_width) + "\">\n";
    s += "<path d=\"" + lines + "\" stroke=\"" + rgb(d.grid_glow) + "\" stroke-opacity=\"" + num(d.grid_glow.a) +
         "\" filter=\"url(#grid-glow)\"/>\n";
    s += "<path d=\"" + lines + "\" stroke=\"" + rgb(d.grid_colour) + "\" stroke-opacity=\"" + num(d.grid_colour.a) +
         "\"/>\n</g>\n";
    // The rim: a stroke on the tile's edge, of which the clip keeps the inner half.
    s += "<rect x=\"" + t0 + "\" y=\"" + t0 + "\" width=\"" + side + "\" height=\"" + side + "\" rx=\"" +
         num(d.corner) + "\" fill=\"none\" stroke=\"" + rgb(d.rim) + "\" stroke-opacity=\"" + num(d.rim.a) +
         "\" stroke-width=\"" + num(2 * d.rim_width) + "\"/>\n";
    s += "</g>\n</svg>\n";
    return s;
}

bool fail(const fs::path& path, const std::string& why)
{
    std::fprintf(stderr, "content_icon: %s: %s\n", path.c_str(), why.c_str());
    return false;
}

bool write_file(const fs::path& path, const std::string& bytes)
{
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        return fail(path.parent_path(), "cannot make the folder: " + ec.message());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return fail(path, std::string("cannot write: ") + std::strerror(errno));
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !ok)
        return fail(path, "cannot write");
    return true;
}

int icon_main(const std::string& dir)
{
    for (int size : {48, 128, 256}) {
        const fs::path path =
            fs::path(dir) / (std::to_string(size) + "x" + std::to_string(size)) / "apps" / "skumring.png";
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec) {
            fail(path.parent_path(), "cannot make the folder: " + ec.message());
            return 1;
        }
        if (!image_write_png(path.string(), icon_raster(icon_design(size), size), true)) {
            fail(path, "cannot write");
            return 1;
        }
    }
    return write_file(fs::path(dir) / "scalable" / "apps" / "skumring.svg", icon_svg(icon_design(256))) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app("", "content_icon");
    command_line_describe(app, "usage: content_icon DIR",
                          "Draws the program's icon (the opening's dusk horizon on a rounded tile) into DIR as the\n"
                          "hicolor theme's 48x48, 128x128 and 256x256 PNGs and the scalable SVG.");
    std::string dir;
    app.add_option("DIR", dir, "the folder to write 48x48/apps/skumring.png ... scalable/apps/skumring.svg into")
        ->required();
    int code = command_line_parse(app, argc, argv);
    if (code >= 0)
        return code;
    return icon_main(dir);
}
