// The fixed-function pipeline as GLSL: the key that holds every state which
// changes a program's code, made from the device state in one place
// (ffp::key_of), and the GLSL pair generated from it (ffp::vertex_source,
// ffp::fragment_source). Everything here is pure: no GL calls, so the
// generated code can be checked without a context.
//
// Adding a state that changes the code: a field in Key (or Stage), its value
// in key_of, its use in the sources, and, for a render state, its name in
// KEY_RENDER_STATES (a change of those makes the device remake the key).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "device/d3d9.h"

namespace gldev {

struct StateSet;

namespace ffp {

// Where a stage's texture coordinates come from (D3DTSS_TCI_* >> 16).
enum CoordSource : std::uint32_t {
    COORD_VERTEX = 0,
    COORD_NORMAL = 1,
    COORD_POSITION = 2,
    COORD_REFLECTION = 3,
    COORD_SPHERE = 4
};
// Where a lighting colour comes from.
enum ColourSource : std::uint32_t { FROM_MATERIAL = 0, FROM_DIFFUSE = 1, FROM_SPECULAR = 2 };

// One texture stage. Operations are the effective ones: an operation that
// would read a stage without a texture passes CURRENT on (stored as
// SELECTARG1 of CURRENT), so `samples` alone says whether the stage reads its
// texture.
struct Stage {
    std::uint32_t colour_op : 5;    // D3DTOP_*
    std::uint32_t colour_arg1 : 6;  // D3DTA_* with COMPLEMENT / ALPHAREPLICATE
    std::uint32_t colour_arg2 : 6;
    std::uint32_t alpha_op : 5;  // D3DTOP_DISABLE keeps the alpha so far
    std::uint32_t alpha_arg1 : 6;
    std::uint32_t samples : 1;  // the stage reads its texture
    std::uint32_t spare_a : 3;

    std::uint32_t alpha_arg2 : 6;
    std::uint32_t coord_index : 3;      // the vertex's coordinate set
    std::uint32_t coord_source : 3;     // CoordSource
    std::uint32_t coord_size : 3;       // floats in that coordinate set, 1 to 4
    std::uint32_t transform_count : 3;  // D3DTTFF_COUNT1..4; 0: no texture matrix
    std::uint32_t projected : 1;        // D3DTTFF_PROJECTED
    std::uint32_t spare_b : 13;

    bool operator==(const Stage&) const = default;
};

struct Key {
    // The vertex format.
    std::uint32_t has_normal : 1;
    std::uint32_t has_diffuse : 1;
    std::uint32_t has_specular : 1;
    std::uint32_t rhw : 1;        // pre-transformed positions
    std::uint32_t tex_count : 4;  // coordinate sets
    // Lighting (only with a normal).
    std::uint32_t lighting : 1;
    std::uint32_t local_viewer : 1;
    std::uint32_t normalize : 1;
    std::uint32_t diffuse_source : 2;  // ColourSource
    std::uint32_t ambient_source : 2;
    std::uint32_t specular_source : 2;
    std::uint32_t emissive_source : 2;
    // Per pixel.
    std::uint32_t specular : 1;    // D3DRS_SPECULARENABLE
    std::uint32_t flat : 1;        // D3DSHADE_FLAT
    std::uint32_t alpha_test : 1;  // on with a function other than ALWAYS
    std::uint32_t alpha_func : 4;  // D3DCMP_*
    std::uint32_t fog_mode : 2;    // D3DFOG_*; D3DFOG_NONE: no fog
    std::uint32_t fog_on_w : 1;    // fog distance is the eye depth (w), else the device depth
    std::uint32_t spare_0 : 3;

    std::uint32_t light_count : 4;   // enabled lights, packed to the front
    std::uint32_t light_types : 16;  // 2 bits per light: D3DLIGHTTYPE
    std::uint32_t stage_count : 4;   // stages before the first disabled one
    std::uint32_t spare_1 : 8;

    Stage stages[D3D_MAX_TEXTURE_STAGES];

    D3DLIGHTTYPE light_type(int i) const { return static_cast<D3DLIGHTTYPE>((light_types >> (2 * i)) & 3u); }
    bool operator==(const Key&) const = default;
};
// Every bit belongs to a field: keys compare and hash as plain words.
static_assert(std::has_unique_object_representations_v<Key>);
static_assert(sizeof(Stage) == 8 && sizeof(Key) == 8 + 8 * D3D_MAX_TEXTURE_STAGES);

struct KeyHash {
    std::size_t operator()(const Key& key) const;
};

// The render states key_of reads.
inline constexpr D3DRENDERSTATETYPE KEY_RENDER_STATES[] = {D3DRS_LIGHTING,
                                                           D3DRS_SPECULARENABLE,
                                                           D3DRS_FOGENABLE,
                                                           D3DRS_FOGTABLEMODE,
                                                           D3DRS_FOGVERTEXMODE,
                                                           D3DRS_LOCALVIEWER,
                                                           D3DRS_NORMALIZENORMALS,
                                                           D3DRS_COLORVERTEX,
                                                           D3DRS_DIFFUSEMATERIALSOURCE,
                                                           D3DRS_SPECULARMATERIALSOURCE,
                                                           D3DRS_AMBIENTMATERIALSOURCE,
                                                           D3DRS_EMISSIVEMATERIALSOURCE,
                                                           D3DRS_ALPHATESTENABLE,
                                                           D3DRS_ALPHAFUNC,
                                                           D3DRS_SHADEMODE};

// The key of a device state. Besides the render states above it reads the
// vertex format, the texture-stage states, whether each stage has a texture,
// the enabled lights and their kinds, and whether the projection is affine.
Key key_of(const StateSet& state);

// The GLSL dialect of the generated programs: GLSL 3.30 core for desktop
// OpenGL, GLSL ES 3.00 for WebGL 2 (whose vertex colours arrive in the
// bytes' order, B G R A, and are swapped back in the vertex program).
enum class Dialect { glsl_330, glsl_es_300 };
#if defined(__EMSCRIPTEN__)
inline constexpr Dialect DEVICE_DIALECT = Dialect::glsl_es_300;
#else
inline constexpr Dialect DEVICE_DIALECT = Dialect::glsl_330;
#endif

// The GLSL pair of a key. The vertex program reads attributes at fixed
// locations (0 position, 1 normal, 2 diffuse, 3 specular, 5 + n coordinate
// set n) and the fragment program writes o_colour; the uniforms are named
// u_* (see program.cpp).
std::string vertex_source(const Key& key, Dialect dialect = DEVICE_DIALECT);
std::string fragment_source(const Key& key, Dialect dialect = DEVICE_DIALECT);

}  // namespace ffp

}  // namespace gldev
