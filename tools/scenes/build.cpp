/*
 * Turns code-described geometry, pictures and motion into the files of a scene. Surfaces, textures
 * and motion arrive as callbacks: meshes are sampled on a grid into a KroObject, pictures per
 * pixel into floats that are then encoded as PNG or JPEG, and tracks at fixed time steps into
 * keys. A SceneFiles ties the results together: its methods write meshes, materials and textures
 * to disk at once, while entities gather in its scene under ids from one shared counter. Tracks
 * refer to those ids, so an entity is added before it is animated, and finish comes last because
 * it writes the scene as it then stands.
 */
#include "scenes/build.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include <jpeglib.h>
#include <png.h>

// --- vectors -------------------------------------------------------------------------

float length(V3 a) { return std::sqrt(dot(a, a)); }

// A zero vector has no direction and comes back as +Z, so callers get a unit vector even from
// coincident points or collapsed triangles.
V3 normalised(V3 a)
{
    float l = length(a);
    return l > 0.0f ? a * (1.0f / l) : V3{0, 0, 1};
}

V3 lerp(V3 a, V3 b, float u) { return a + (b - a) * u; }

// The axes must be orthonormal. Each branch first takes the square root for a component that is
// then at least 0.5 in size, so the division by it stays well conditioned. The identity axes give
// trace 3, w = sqrt(4) * 0.5 = 1 and zeros for the rest. A half turn about Z has diagonal (-1, -1,
// 1) and trace -1, so the last branch runs and gives z = 1, w = 0.
Quat quat_from_axes(V3 x_axis, V3 y_axis, V3 z_axis)
{
    // Matrix element m[r*4+c]: row r is the r-th axis.
    float m0 = x_axis.x, m1 = x_axis.y, m2 = x_axis.z;
    float m4 = y_axis.x, m5 = y_axis.y, m6 = y_axis.z;
    float m8 = z_axis.x, m9 = z_axis.y, m10 = z_axis.z;
    float trace = m0 + m5 + m10;
    Quat q;
    if (trace > 0.0f) {
        q.w = std::sqrt(1.0f + trace) * 0.5f;
        // This is 1 / (4w): the differences of opposite off-diagonal elements equal 4w times x, y
        // and z. The other branches use the same relation with their own leading component, where
        // sums of the off-diagonals give the remaining products.
        float k = 0.25f / q.w;
        q.x = (m6 - m9) * k;
        q.y = (m8 - m2) * k;
        q.z = (m1 - m4) * k;
    } else if (m0 >= m5 && m0 >= m10) {
        q.x = std::sqrt(1.0f + m0 - m5 - m10) * 0.5f;
        float k = 0.25f / q.x;
        q.w = (m6 - m9) * k;
        q.y = (m1 + m4) * k;
        q.z = (m2 + m8) * k;
    } else if (m5 >= m10) {
        q.y = std::sqrt(1.0f + m5 - m0 - m10) * 0.5f;
        float k = 0.25f / q.y;
        q.w = (m8 - m2) * k;
        q.x = (m1 + m4) * k;
        q.z = (m6 + m9) * k;
    } else {
        q.z = std::sqrt(1.0f + m10 - m0 - m5) * 0.5f;
        float k = 0.25f / q.z;
        q.w = (m1 - m4) * k;
        q.x = (m2 + m8) * k;
        q.y = (m6 + m9) * k;
    }
    // Removes the rounding error left by axes that are only nearly orthonormal.
    float l = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    return {q.x / l, q.y / l, q.z / l, q.w / l};
}

// Builds the camera's three stored axes and converts them. Looking along -Y with no roll gives
// right = +X, back = +Y and up = +Z, which is the identity. If eye and target coincide, normalised
// supplies +Z and the camera looks straight up.
Quat camera_look(V3 eye, V3 target, float roll)
{
    V3 f = normalised(target - eye);
    V3 back = f * -1.0f;  // the stored +Y axis
    V3 up0{0, 0, 1};
    // Near the vertical, the cross product with +Z shrinks towards zero and the right axis would
    // be lost, so +Y serves as the up hint there. A path that crosses this limit can make the view
    // jump around its axis.
    if (std::fabs(f.z) > 0.999f)
        up0 = {0, 1, 0};
    V3 r = normalised(cross(back, up0));
    V3 u = cross(r, back);
    float c = std::cos(roll), s = std::sin(roll);
    // Roll turns right and up within the plane across the view, so the axes stay orthonormal and
    // the view direction is unchanged. A quarter turn makes the new right the old up.
    V3 r2 = r * c + u * s;
    V3 u2 = u * c - r * s;
    return quat_from_axes(r2, back, u2);
}

// The angle is in radians. The axis may have any length, and a zero axis turns about Z through the
// fallback in normalised.
Quat quat_axis(V3 axis, float angle)
{
    V3 a = normalised(axis);
    float s = std::sin(angle * 0.5f);
    return {a.x * s, a.y * s, a.z * s, std::cos(angle * 0.5f)};
}

Quat quat_mul(Quat a, Quat b)
{
    // Matrix of the result = matrix(a) · matrix(b) in row-vector order (a first).
    // In Hamilton terms that is b ⊗ a for the engine's (D3DX) matrix layout.
    Quat r;
    r.w = b.w * a.w - b.x * a.x - b.y * a.y - b.z * a.z;
    r.x = b.w * a.x + b.x * a.w + b.y * a.z - b.z * a.y;
    r.y = b.w * a.y - b.x * a.z + b.y * a.w + b.z * a.x;
    r.z = b.w * a.z + b.x * a.y - b.y * a.x + b.z * a.w;
    return r;
}

// --- tracks ---------------------------------------------------------------------------

namespace {

// Counts both ends, with a shorter last interval when the step doesn't divide the range: 0 to 1 by
// 0.3 gives 5 samples, at 0, 0.3, 0.6, 0.9 and 1. The small subtraction keeps a quotient that
// rounds to just above a whole number from adding a second key at t1. The step must be positive.
int sample_count(float t0, float t1, float step) { return static_cast<int>(std::ceil((t1 - t0) / step - 1e-4f)) + 1; }

// Multiplying by the index, instead of adding the step repeatedly, keeps rounding error from
// building up over a long track.
float sample_time(float t0, float t1, float step, int i)
{
    float t = t0 + step * static_cast<float>(i);
    return t > t1 ? t1 : t;
}

}  // namespace

void track_pose(KrsScene& scene, std::int32_t id, float t0, float t1, float step,
                const std::function<Pose(float)>& pose)
{
    KrsTrack& tr = krs_track(scene, id, KRS_POSITION_ROTATION);
    // Holds the previous key's rotation after any sign change, so a flip carries on through the
    // keys that follow it.
    Quat prev{};
    int n = sample_count(t0, t1, step);
    for (int i = 0; i < n; ++i) {
        float t = sample_time(t0, t1, step, i);
        Pose p = pose(t);
        Quat q = p.rotation;
        // Keep neighbouring keys on the same hemisphere (the track takes the short arc anyway).
        if (i > 0 && q.x * prev.x + q.y * prev.y + q.z * prev.z + q.w * prev.w < 0.0f)
            q = {-q.x, -q.y, -q.z, -q.w};
        prev = q;
        // Ten floats per key: position, quaternion, then three zeros.
        krs_key(tr, t, {p.position.x, p.position.y, p.position.z, q.x, q.y, q.z, q.w, 0.0f, 0.0f, 0.0f});
    }
}

void track_position(KrsScene& scene, std::int32_t id, float t0, float t1, float step,
                    const std::function<V3(float)>& position)
{
    KrsTrack& tr = krs_track(scene, id, KRS_POSITION);
    int n = sample_count(t0, t1, step);
    for (int i = 0; i < n; ++i) {
        float t = sample_time(t0, t1, step, i);
        V3 p = position(t);
        krs_key(tr, t, {p.x, p.y, p.z});
    }
}

// Keys a position that holds still and then jumps, without a key per sample. Before each change it
// adds a key with the old value at the preceding sample, so the move is confined to one step. With
// step 1, a value of 0 up to time 2 and 5 from time 3 gives keys at 0, 2 and 3, plus the end key.
void track_position_steps(KrsScene& scene, std::int32_t id, float t0, float t1, float step,
                          const std::function<V3(float)>& position)
{
    KrsTrack& tr = krs_track(scene, id, KRS_POSITION);
    int n = sample_count(t0, t1, step);
    V3 last = position(t0);
    float last_t = t0;
    krs_key(tr, t0, {last.x, last.y, last.z});
    for (int i = 1; i < n; ++i) {
        float t = sample_time(t0, t1, step, i);
        V3 p = position(t);
        // The comparison is exact, so the callback must return identical floats while it holds
        // still; tiny drift produces a key at each sample.
        if (p.x != last.x || p.y != last.y || p.z != last.z) {
            // Skipped when the preceding sample already has a key, as when the position changes
            // twice in a row; otherwise two keys would share one time.
            if (tr.keys.back().time < last_t)
                krs_key(tr, last_t, {last.x, last.y, last.z});
            krs_key(tr, t, {p.x, p.y, p.z});
            last = p;
        }
        last_t = t;
    }
    // Holds the final position to the end of the range when the last change came earlier.
    if (tr.keys.back().time < t1)
        krs_key(tr, t1, {last.x, last.y, last.z});
}

// --- meshes ---------------------------------------------------------------------------

namespace {

std::uint16_t add_vertex(KroObject& o, V3 p, V3 n, float u, float v)
{
    // Triangle indices are 16 bits wide, so larger meshes have to be split over several objects. A
    // surface of 48 by 8 cells already takes 49 * 9 = 441 vertices.
    if (o.vertices.size() >= 65535)
        std::fprintf(stderr, "scenes: object has too many vertices\n");
    float pp[3] = {p.x, p.y, p.z}, nn[3] = {n.x, n.y, n.z};
    return kro_vertex(o, pp, nn, u, v);
}

}  // namespace

// Samples p over the unit square and joins the points into two triangles per cell. The front faces
// along the cross product of the u and v directions, and flip turns both winding and normals
// round. Both nu and nv must be at least 1, since they are divisors. Closed shapes keep separate
// vertices at u = 0 and u = 1, so texture coordinates can run on to the repeat count, but normals
// aren't averaged across that seam.
void mesh_surface(KroObject& object, const std::string& material, int nu, int nv,
                  const std::function<V3(float, float)>& p, float u_repeat, float v_repeat, bool flip)
{
    const int w = nu + 1, h = nv + 1;
    std::vector<V3> pos(static_cast<std::size_t>(w) * h), nor(pos.size());
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            pos[j * w + i] = p(static_cast<float>(i) / nu, static_cast<float>(j) / nv);
    auto face = [&](int a, int b, int c) {
        // The cross product is left unnormalised: its length is twice the triangle's area, so
        // large triangles weigh more in the smoothed vertex normal and zero-area ones add nothing.
        V3 n = cross(pos[b] - pos[a], pos[c] - pos[a]);
        nor[a] = nor[a] + n;
        nor[b] = nor[b] + n;
        nor[c] = nor[c] + n;
    };
    std::vector<int> tris;
    for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nu; ++i) {
            // Corners go round the cell: a at (i, j), b one step along u, c diagonally opposite, d
            // one step along v. Both triangles share the diagonal from a to c.
            int a = j * w + i, b = a + 1, c = a + w + 1, d = a + w;
            int q[6] = {a, b, c, a, c, d};
            if (flip) {
                q[1] = c;
                q[2] = b;
                q[4] = d;
                q[5] = c;
            }
            for (int k = 0; k < 6; k += 3) {
                face(q[k], q[k + 1], q[k + 2]);
                tris.insert(tris.end(), {q[k], q[k + 1], q[k + 2]});
            }
        }
    // Taken before any vertex is added, since the grid indices in tris start at 0 while the object
    // may already hold other meshes.
    auto base = static_cast<std::uint16_t>(object.vertices.size());
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            V3 n = nor[j * w + i];
            // Happens where a grid row collapses to a point. In a disc whose first row is its
            // centre, the last vertex of that row belongs only to a triangle with two equal
            // corners.
            if (length(n) == 0.0f)
                n = {0, 0, 1};
            add_vertex(object, pos[j * w + i], normalised(n), u_repeat * i / nu, v_repeat * j / nv);
        }
    for (std::size_t k = 0; k < tris.size(); k += 3)
        kro_triangle(object, material, static_cast<std::uint16_t>(base + tris[k]),
                     static_cast<std::uint16_t>(base + tris[k + 1]), static_cast<std::uint16_t>(base + tris[k + 2]));
}

// The fourth corner is implied as p1 + p3 - p0, so the panel is always a parallelogram. With p1
// along +X and p3 along +Y from p0, the front faces +Z. More cells add vertices without changing
// the shape.
void mesh_panel(KroObject& object, const std::string& material, V3 p0, V3 p1, V3 p3, int n, int m, float u_repeat,
                float v_repeat)
{
    V3 du = p1 - p0, dv = p3 - p0;
    mesh_surface(
        object, material, n, m, [&](float u, float v) { return p0 + du * u + dv * v; }, u_repeat, v_repeat);
}

void mesh_box(KroObject& object, const std::string& material, V3 low, V3 high, int n, float uv)
{
    V3 c = (low + high) * 0.5f, e = (high - low) * 0.5f;
    mesh_obox(object, material, c, {e.x, 0, 0}, {0, e.y, 0}, {0, 0, e.z}, uv);
    (void)n;
}

// The axes are half-edges measured from the centre c, not full edges. Each of the six faces is its
// own panel with four vertices, 24 in all, so normals aren't shared and the edges stay sharp.
void mesh_obox(KroObject& object, const std::string& material, V3 c, V3 ax, V3 ay, V3 az, float uv)
{
    // Each face: corner p0, edge to p1 and edge to p3 chosen so that the front faces outward.
    const V3 axes[3] = {ax, ay, az};
    for (int k = 0; k < 3; ++k) {
        V3 a = axes[k], b = axes[(k + 1) % 3], d = axes[(k + 2) % 3];
        for (int s = -1; s <= 1; s += 2) {
            V3 centre = c + a * static_cast<float>(s);
            V3 e1 = b, e2 = d;
            // Swapping the edges reverses their cross product and so the side the panel faces.
            // Testing the sign, not assuming it, also covers left-handed axis triples.
            if (dot(cross(e1, e2), a * static_cast<float>(s)) < 0)
                std::swap(e1, e2);
            V3 p0 = centre - e1 - e2;
            // Texture density follows size: one repeat per 100 units, times uv. A half-edge of 25
            // is an edge of 50, so uv = 2 gives one repeat.
            float ul = length(e1) * 2 / 100.0f * uv, vl = length(e2) * 2 / 100.0f * uv;
            mesh_panel(object, material, p0, p0 + e1 * 2, p0 + e2 * 2, 1, 1, ul, vl);
        }
    }
}

// The ring lies in the plane of e1 and e2, which should be perpendicular unit vectors because they
// also scale the ring. Here u runs round the ring and v round the tube. With major 118 and minor
// 3.5, the radius goes from 121.5 at v = 0 to 114.5 at v = 0.5.
void mesh_torus(KroObject& object, const std::string& material, V3 centre, V3 e1, V3 e2, float major, float minor,
                int nu, int nv, float u_repeat, float v_repeat)
{
    V3 e3 = normalised(cross(e1, e2));
    mesh_surface(
        object, material, nu, nv,
        [&](float u, float v) {
            float a = 6.2831853f * u, b = 6.2831853f * v;
            V3 radial = e1 * std::cos(a) + e2 * std::sin(a);
            return centre + radial * (major + minor * std::cos(b)) + e3 * (minor * std::sin(b));
        },
        u_repeat, v_repeat, false);
    // Check the side: the outward normal at u = 0, v = 0 is +e1.
    (void)0;
}

// A sphere whose radius is multiplied by bump for each direction, so a bump of 1 everywhere gives
// a plain sphere. The bump is sampled only at grid points, and normals come from the displaced
// surface.
void mesh_blob(KroObject& object, const std::string& material, V3 centre, float radius, int nu, int nv,
               const std::function<float(V3)>& bump, float u_repeat, float v_repeat)
{
    mesh_surface(
        object, material, nu, nv,
        [&](float u, float v) {
            float a = 6.2831853f * u, b = 3.14159265f * (v - 0.5f);
            V3 d{std::cos(b) * std::cos(a), std::cos(b) * std::sin(a), std::sin(b)};
            // At the poles the cosine of the rounded angle isn't exactly zero, so the points of
            // the row would differ slightly and bump would see a different direction for each.
            // Fixed directions make the whole row meet in one point.
            if (v <= 0.0f)
                d = {0, 0, -1};
            if (v >= 1.0f)
                d = {0, 0, 1};
            return centre + d * (radius * bump(d));
        },
        u_repeat, v_repeat, false);
}

// Uses three vertices of its own with one shared normal, so the triangle is flat shaded even
// beside others. It faces along (b - a) × (c - a); swapping two corners turns it round.
void mesh_triangle(KroObject& object, const std::string& material, V3 a, V3 b, V3 c)
{
    V3 n = normalised(cross(b - a, c - a));
    std::uint16_t i0 = add_vertex(object, a, n, 0, 0);
    std::uint16_t i1 = add_vertex(object, b, n, 1, 0);
    std::uint16_t i2 = add_vertex(object, c, n, 0.5f, 1);
    kro_triangle(object, material, i0, i1, i2);
}

// Has a placement but no mesh, for an entity that only marks a position.
KroObject bare_object(V3 position)
{
    KroObject o;
    o.position[0] = position.x;
    o.position[1] = position.y;
    o.position[2] = position.z;
    return o;
}

// --- textures -------------------------------------------------------------------------

Picture picture_new(int w, int h)
{
    Picture p;
    p.w = w;
    p.h = h;
    p.rgb.assign(static_cast<std::size_t>(w) * h * 3, 0.0f);
    return p;
}

// The coordinates start at 0 and stop one pixel short of 1: a width of 256 ends at 255/256. A
// pattern with period 1 therefore tiles without a doubled column or row. The callback writes three
// floats through its pointer; they may leave 0 to 1, as encoding clamps them.
void picture_fill(Picture& p, const std::function<void(float, float, float*)>& f)
{
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x)
            f(static_cast<float>(x) / p.w, static_cast<float>(y) / p.h, p.at(x, y));
}

namespace {

std::vector<unsigned char> to_bytes(const Picture& p)
{
    std::vector<unsigned char> out(p.rgb.size());
    for (std::size_t i = 0; i < p.rgb.size(); ++i) {
        float v = p.rgb[i];
        v = v < 0 ? 0 : (v > 1 ? 1 : v);
        // Adding 0.5 rounds to nearest instead of truncating: 0.5 becomes 127.5 + 0.5 = 128.
        out[i] = static_cast<unsigned char>(v * 255.0f + 0.5f);
    }
    return out;
}

FILE* open_for_writing(const std::string& path)
{
    // The error code only keeps create_directories from throwing; if the directory is missing
    // afterwards, fopen fails and the caller sees null.
    std::error_code ec;
    std::filesystem::path fp(path);
    if (fp.has_parent_path())
        std::filesystem::create_directories(fp.parent_path(), ec);
    return std::fopen(path.c_str(), "wb");
}

}  // namespace

bool picture_write_png(const std::string& path, const Picture& p)
{
    std::vector<unsigned char> bytes = to_bytes(p);
    FILE* f = open_for_writing(path);
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports errors by jumping back to this setjmp, so a failure in any later png call
    // ends up in this cleanup branch. The pixel buffer and file are set up before it, and must
    // stay so, for them to be valid after the jump.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(p.w), static_cast<png_uint_32>(p.h), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < p.h; ++y)
        png_write_row(png, &bytes[static_cast<std::size_t>(y) * p.w * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered data may reach the disk only on closing, so the result of fclose decides success.
    return std::fclose(f) == 0;
}

bool picture_write_jpeg(const std::string& path, const Picture& p, int quality)
{
    std::vector<unsigned char> bytes = to_bytes(p);
    FILE* f = open_for_writing(path);
    if (!f)
        return false;
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // The error handler must be in place before jpeg_create_compress, which may already report
    // through it.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = static_cast<JDIMENSION>(p.w);
    c.image_height = static_cast<JDIMENSION>(p.h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // Reads in_color_space, so that must be set first, and resets the quantisation tables, so the
    // quality has to come after it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    // jpeg_write_scanlines advances next_scanline itself, which is what ends the loop.
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = &bytes[static_cast<std::size_t>(c.next_scanline) * p.w * 3];
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return std::fclose(f) == 0;
}

// Mixes the bits by shifts and odd multipliers, with unsigned wraparound. Each step is reversible,
// so different inputs never collide, and 0 maps to 0. Changing a constant changes the noise and
// the textures made from it.
std::uint32_t hash32(std::uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

namespace {

float lattice2(int x, int y, std::uint32_t seed)
{
    // Hashing y before combining it with x keeps (x, y) and (y, x) from giving the same value. As
    // y and seed are added, a seed one higher gives the same lattice moved by one row.
    std::uint32_t h =
        hash32(static_cast<std::uint32_t>(x) * 0x9e3779b1U ^ hash32(static_cast<std::uint32_t>(y) + seed));
    // A float holds 24-bit integers exactly, so the low 24 bits divided by 2^24 - 1 cover 0 to 1
    // with both ends included.
    return static_cast<float>(h & 0xffffff) / 16777215.0f;
}

float lattice3(int x, int y, int z, std::uint32_t seed)
{
    std::uint32_t h =
        hash32(static_cast<std::uint32_t>(x) * 0x9e3779b1U ^
               hash32(static_cast<std::uint32_t>(y) * 0x85ebca6bU ^ hash32(static_cast<std::uint32_t>(z) + seed)));
    return static_cast<float>(h & 0xffffff) / 16777215.0f;
}

// The slope is zero at both ends, so neighbouring noise cells meet without a visible crease.
float fade(float t) { return t * t * (3.0f - 2.0f * t); }

// The remainder of a negative number is negative or zero in C++, hence the added period: -1 with
// period 16 gives 15. The period must be positive.
int wrap(int i, int period) { return ((i % period) + period) % period; }

}  // namespace

// Blends the random values at the four surrounding lattice points, giving 0 to 1. Lattice indices
// wrap, so the noise repeats after period units: with period 16, x = 15.5 blends columns 15 and 0.
float noise2(float x, float y, int period, std::uint32_t seed)
{
    float fx = std::floor(x), fy = std::floor(y);
    int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    float u = fade(x - fx), v = fade(y - fy);
    int x0 = wrap(ix, period), x1 = wrap(ix + 1, period), y0 = wrap(iy, period), y1 = wrap(iy + 1, period);
    float a = lattice2(x0, y0, seed), b = lattice2(x1, y0, seed), c = lattice2(x0, y1, seed),
          d = lattice2(x1, y1, seed);
    return mixf(mixf(a, b, u), mixf(c, d, u), v);
}

// The period doubles along with the coordinates, so each octave tiles over the same area as the
// first. Dividing by the summed weights, 0.5 + 0.25 + 0.125 = 0.875 for three octaves, keeps the
// result in 0 to 1. At least one octave is needed, or the sum and the divisor are both 0.
float fbm2(float x, float y, int period, int octaves, std::uint32_t seed)
{
    float sum = 0, amp = 0.5f, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        sum += amp * noise2(x, y, period, seed + static_cast<std::uint32_t>(o) * 101U);
        norm += amp;
        x *= 2;
        y *= 2;
        period *= 2;
        amp *= 0.5f;
    }
    return sum / norm;
}

// Takes no period and doesn't wrap, so it suits points on a surface in space and not tiling
// textures. The corner array is indexed z, y, x.
float noise3(V3 p, std::uint32_t seed)
{
    float fx = std::floor(p.x), fy = std::floor(p.y), fz = std::floor(p.z);
    int ix = static_cast<int>(fx), iy = static_cast<int>(fy), iz = static_cast<int>(fz);
    float u = fade(p.x - fx), v = fade(p.y - fy), w = fade(p.z - fz);
    float c[2][2][2];
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i)
                c[k][j][i] = lattice3(ix + i, iy + j, iz + k, seed);
    float a0 = mixf(mixf(c[0][0][0], c[0][0][1], u), mixf(c[0][1][0], c[0][1][1], u), v);
    float a1 = mixf(mixf(c[1][0][0], c[1][0][1], u), mixf(c[1][1][0], c[1][1][1], u), v);
    return mixf(a0, a1, w);
}

float fbm3(V3 p, int octaves, std::uint32_t seed)
{
    float sum = 0, amp = 0.5f, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        sum += amp * noise3(p, seed + static_cast<std::uint32_t>(o) * 131U);
        norm += amp;
        // With a factor of exactly 2, each lattice point of one octave would also be one of the
        // next. The slight excess moves them apart with distance from the origin.
        p = p * 2.03f;
        amp *= 0.5f;
    }
    return sum / norm;
}

float smoothstep(float e0, float e1, float x)
{
    float t = clamp_unit((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

float clamp_unit(float x) { return x < 0 ? 0 : (x > 1 ? 1 : x); }

float mixf(float a, float b, float u) { return a + (b - a) * u; }

// --- materials ------------------------------------------------------------------------

KrmMaterial material_plain(float r, float g, float b, float ambient)
{
    KrmMaterial m;
    m.diffuse[0] = r;
    m.diffuse[1] = g;
    m.diffuse[2] = b;
    // The ambient argument is a fraction of the diffuse colour, so the hue stays the same in
    // shade.
    m.ambient[0] = r * ambient;
    m.ambient[1] = g * ambient;
    m.ambient[2] = b * ambient;
    m.specular_level = 0.0f;
    return m;
}

// --- scene files ----------------------------------------------------------------------

SceneFiles scene_files(const std::string& stage, const std::string& name)
{
    SceneFiles f;
    f.dir = stage;
    // Makes "out" and "out/" equivalent, while an empty stage stays empty so that the path remains
    // relative instead of starting at the root.
    if (!f.dir.empty() && f.dir.back() != '/')
        f.dir += '/';
    f.dir += name + "/";
    return f;
}

// The mesh is written at once, so later changes to o don't reach the file. The scene stores the
// name without dir, because it is relative to the scene file's directory. An id is handed out even
// when writing fails; the failure shows up in finish.
std::int32_t SceneFiles::object(const std::string& file, const KroObject& o)
{
    if (!kro_write(dir + file, o))
        ok = false;
    std::int32_t id = next_id++;
    scene.objects.push_back({id, file});
    return id;
}

std::int32_t SceneFiles::camera(const KrsCamera& c)
{
    KrsCamera cc = c;
    // Replaces whatever id the caller's camera carried. Sharing one counter with objects and
    // lights keeps a track's target unambiguous.
    cc.id = next_id++;
    scene.cameras.push_back(cc);
    return cc.id;
}

std::int32_t SceneFiles::light(V3 p)
{
    KrsLight l;
    l.id = next_id++;
    l.position[0] = p.x;
    l.position[1] = p.y;
    l.position[2] = p.z;
    scene.lights.push_back(l);
    return l.id;
}

void SceneFiles::material(const std::string& file, const KrmMaterial& m)
{
    if (!krm_write(dir + file, m))
        ok = false;
}

void SceneFiles::png(const std::string& file, const Picture& p)
{
    if (!picture_write_png(dir + file, p))
        ok = false;
}

void SceneFiles::jpeg(const std::string& file, const Picture& p, int quality)
{
    if (!picture_write_jpeg(dir + file, p, quality))
        ok = false;
}

// Call it after all entities and tracks are in place. A failed write of any earlier mesh, material
// or texture has already cleared ok, and nothing here sets it back, so the result covers the whole
// set of files.
bool SceneFiles::finish(const std::string& scene_file)
{
    if (!krs_write(dir + scene_file, scene))
        ok = false;
    return ok;
}

// The near plane is fixed at 2, so far_plane has to lie beyond that. The id is left at its default
// until SceneFiles::camera assigns one.
KrsCamera camera_at(V3 eye, V3 target, float fov, float far_plane)
{
    KrsCamera c;
    Quat q = camera_look(eye, target);
    c.position[0] = eye.x;
    c.position[1] = eye.y;
    c.position[2] = eye.z;
    c.rotation[0] = q.x;
    c.rotation[1] = q.y;
    c.rotation[2] = q.z;
    c.rotation[3] = q.w;
    c.fov = fov;
    c.near_plane = 2.0f;
    c.far_plane = far_plane;
    return c;
}
