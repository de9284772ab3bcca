// Writes seed inputs for the loader fuzzers: scene_fuzz_seeds <directory>
// makes <directory>/corpus_scene_krm, _kro and _krs with a few valid files each.
#include <cstdio>
#include <string>

#include "platform/command_line.h"
#include "scene_writers/scene_writers.h"

int main(int argc, char** argv)
{
    CLI::App app("", "scene_fuzz_seeds");
    command_line_describe(app, "usage: scene_fuzz_seeds DIR",
                          "Writes seed inputs for the scene loader fuzzers: DIR/corpus_scene_krm, _kro and _krs.");
    std::string dir;
    app.add_option("DIR", dir, "the folder to write into (tests/scene for the committed seeds)")->required();
    int code = command_line_parse(app, argc, argv);
    // A result of 0 or more is the exit status to stop with; a negative one means carry on.
    if (code >= 0)
        return code;
    // Combined with &= below, which still calls every writer after one has failed.
    bool ok = true;

    // plain keeps the defaults, while full sets both flags and fills all three map names.
    KrmMaterial plain, full;
    full.two_sided = 1;
    full.additive = 1;
    full.colour_map = "t.png";
    full.reflection_map = "r.png";
    full.add_map = "a.png";
    ok &= krm_write(dir + "/corpus_scene_krm/plain", plain);
    ok &= krm_write(dir + "/corpus_scene_krm/full", full);

    // bare has no vertices, so its file ends right after the vertex count.
    KroObject bare, quad, box;
    const float p0[3] = {0, 0, 0}, p1[3] = {0, 1, 0}, p2[3] = {1, 1, 0}, p3[3] = {1, 0, 0};
    kro_quad(quad, "m.krm", p0, p1, p2, p3);
    // Another material name starts a second group over the same corners, giving 8 vertices and 4
    // triangles.
    kro_quad(quad, "", p0, p1, p2, p3);
    const float low[3] = {-1, -1, -1}, high[3] = {1, 1, 1};
    kro_box(box, "g.krm", low, high);
    // No frame data is supplied, so kro_bytes writes zeros for the box's 24 vertices: 72 floats.
    box.frame_count = 1;
    ok &= kro_write(dir + "/corpus_scene_kro/bare", bare);
    ok &= kro_write(dir + "/corpus_scene_kro/quad", quad);
    ok &= kro_write(dir + "/corpus_scene_kro/box", box);

    // Objects, cameras and lights share one id space; the tracks below refer to these ids.
    KrsScene s;
    s.objects = {{1, "q.kro"}, {2, "a.kro"}};
    KrsCamera c;
    c.id = 3;
    c.fog_enable = 1;
    s.cameras = {c};
    s.lights = {{4, {1, 2, 3}, {0, 0, 0, 1}, {1, 1, 1}}};
    // krs_key returns its track, which lets two keys be chained, here at times 0 and 2.
    krs_key(krs_key(krs_track(s, 1, 4), 0, {0, 0, 0, 0, 0, 0, 1}), 2, {1, 1, 1, 0, 0, 1, 0});
    krs_key(krs_key(krs_track(s, 3, 5), 0, {30}), 2, {60});
    krs_key(krs_track(s, 4, 0), 1, {5, 5, 5});
    // A key without values: krs_bytes writes zeros for however many floats the target and property
    // call for.
    krs_key(krs_track(s, 2, 2), 1, {});
    ok &= krs_write(dir + "/corpus_scene_krs/scene", s);
    KrsScene empty;
    ok &= krs_write(dir + "/corpus_scene_krs/empty", empty);
    if (!ok)
        std::fprintf(stderr, "scene_fuzz_seeds: %s: the seeds could not all be written\n", dir.c_str());
    return ok ? 0 : 1;
}
