#include "content/scenes.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

// Until the real scenes are built, every scene is the smallest file the loader
// accepts: one bare placement (an object without vertices, the anchor that the
// show reads from a scene's last object), two cameras looking down +z from
// behind the origin, no lights, no tracks.

namespace {

struct Bytes {
    std::vector<unsigned char> b;
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
    void f32(float f) {
        std::uint32_t v;
        static_assert(sizeof v == sizeof f);
        __builtin_memcpy(&v, &f, 4);
        u32(v);
    }
    void str(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
    }
    void magic(const char* m) { b.insert(b.end(), m, m + 4); }
};

bool write(const std::filesystem::path& p, const Bytes& bytes) {
    std::filesystem::create_directories(p.parent_path());
    FILE* f = std::fopen(p.string().c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.b.data(), 1, bytes.b.size(), f) == bytes.b.size();
    return std::fclose(f) == 0 && ok;
}

Bytes bare_object() {
    Bytes o;
    o.magic("KRO0");
    for (float v : {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f}) o.f32(v);
    o.u32(0);  // no vertices
    return o;
}

Bytes placeholder_scene() {
    Bytes s;
    s.magic("KRS0");
    s.u32(3);  // one object, two cameras
    for (float v : {0.02f, 0.02f, 0.04f}) s.f32(v);  // clear colour
    for (float v : {0.3f, 0.3f, 0.3f}) s.f32(v);     // ambient colour
    s.u32(1);
    s.u32(1);
    s.str("anchor.kro");
    s.u32(2);
    for (int c = 0; c < 2; ++c) {
        s.u32(static_cast<std::uint32_t>(2 + c));
        for (float v : {c ? 60.0f : 0.0f, 0.0f, -300.0f}) s.f32(v);  // position
        for (float v : {0.0f, 0.0f, 0.0f, 1.0f}) s.f32(v);          // rotation
        for (float v : {1.0f, 1.0f, 1.0f}) s.f32(v);                // scale
        s.f32(60.0f);                                                // field of view
        s.f32(1.0f);                                                 // near
        s.f32(2000.0f);                                              // far
        s.u32(0);                                                    // fog off
        for (float v : {0.0f, 0.0f, 0.0f}) s.f32(v);
        s.f32(100.0f);
        s.f32(700.0f);
    }
    s.u32(0);       // no lights
    s.f32(0.0f);    // time range
    s.f32(200.0f);
    s.u32(0);       // no tracks
    return s;
}

}  // namespace

std::vector<std::string> scenes_names() {
    return {"fysikkfjall/fysikkfjall.krs", "startblob/startblob.krs", "inni_abstrakt/inni_abstrakt.krs",
            "korridor/korridor.krs",       "skjerm_rom/skjerm_rom.krs", "bare_paa_lissom/bare_paa_lissom.krs"};
}

bool scenes_generate(const std::string& dir) {
    for (const auto& name : scenes_names()) {
        std::filesystem::path p = std::filesystem::path(dir) / name;
        if (!write(p, placeholder_scene())) return false;
        if (!write(p.parent_path() / "anchor.kro", bare_object())) return false;
    }
    return true;
}
