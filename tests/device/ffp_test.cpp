// The fixed-function key and the GLSL generated from it, without a GL context.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "device/ffp.h"
#include "device/state.h"

using gldev::StateSet;
using gldev::ffp::Key;

namespace {

constexpr DWORD FVF_XYZ_DIF_TEX = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;
constexpr DWORD FVF_XYZ_NRM_TEX = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;
constexpr DWORD FVF_RHW_TEX = D3DFVF_XYZRHW | D3DFVF_TEX1;

// An exact match on the text, so even a change of spacing in the generated source makes the
// expectations fail.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

DWORD fbits(float f)
{
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

// Holds one StateSet that the tests edit. key(), vs() and fs() work from its present contents at
// each call, so a test changes st and simply asks again, while a Key kept in a variable stays as
// it was.
class FfpKey : public ::testing::Test {
protected:
    StateSet st{};
    gldev::Texture texture;  // stands for any texture: the key only asks whether a stage has one

    void SetUp() override
    {
        // The defaults come first, as they would overwrite the two settings below.
        gldev::state_defaults(st, 640, 480, true);
        st.fvf = FVF_XYZ_DIF_TEX;
        st.rs[D3DRS_LIGHTING] = FALSE;
    }
    Key key() const { return gldev::ffp::key_of(st); }
    // No dialect is passed; the default one gives the desktop header, version 330 core.
    std::string vs() const { return gldev::ffp::vertex_source(key()); }
    std::string fs() const { return gldev::ffp::fragment_source(key()); }
};

TEST_F(FfpKey, BothProgramsStartWithTheSameGlslHeader)
{
    const std::string v = vs(), f = fs();
    EXPECT_EQ(v.rfind("#version 330 core\n", 0), 0u) << v;
    EXPECT_EQ(f.rfind("#version 330 core\n", 0), 0u) << f;
    EXPECT_TRUE(has(f, "out vec4 o_colour;"));
}

TEST_F(FfpKey, VertexFormatGivesTheAttributes)
{
    const Key k = key();
    EXPECT_FALSE(k.has_normal);
    EXPECT_TRUE(k.has_diffuse);
    EXPECT_FALSE(k.has_specular);
    EXPECT_FALSE(k.rhw);
    EXPECT_EQ(k.tex_count, 1u);
    const std::string v = vs();
    EXPECT_TRUE(has(v, "layout(location = 0) in vec3 a_pos;"));
    // Locations are fixed for each attribute and do not close up: without a normal the diffuse
    // colour is still at 2 and the first coordinate set at 5.
    EXPECT_TRUE(has(v, "layout(location = 2) in vec4 a_diffuse;"));
    EXPECT_TRUE(has(v, "layout(location = 5) in vec4 a_tex0;"));
    EXPECT_FALSE(has(v, "a_normal"));

    // A pre-transformed position brings its own fourth component, so a_pos grows from vec3 to vec4
    // and no matrix is applied to it on the way to gl_Position.
    st.fvf = FVF_RHW_TEX;
    EXPECT_TRUE(key().rhw);
    EXPECT_TRUE(has(vs(), "layout(location = 0) in vec4 a_pos;"));
    EXPECT_TRUE(has(vs(), "gl_Position = pos;"));
}

// Whether a stage reads its texture is decided once, in the key, and the
// sources follow it.
TEST_F(FfpKey, AStageSamplesOnlyWhenAnOperationReadsItsTexture)
{
    struct Case {
        const char* what;
        bool texture;
        DWORD colour_op, arg1, arg2, alpha_op, aarg1;
        bool samples;
        const char* rgb;  // the stage's colour line
    };
    // Naming the texture is not the same as reading it. In the third case COLORARG2 is the
    // texture, but SELECTARG1 takes only the diffuse colour, so nothing is sampled. In the fifth
    // no argument names it, yet the operation blends by its alpha: arg1 * a + arg2 * (1 - a),
    // written as mix(arg2, arg1, a).
    const Case cases[] = {
        {"modulate texture and diffuse", true, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1,
         D3DTA_DIFFUSE, true, "vec3 rgb = t0.rgb * diffuse.rgb;"},
        {"no texture: CURRENT passes on", false, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1,
         D3DTA_TEXTURE, false, "vec3 rgb = cur.rgb;"},
        {"select the argument that is not the texture", true, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_TEXTURE,
         D3DTOP_SELECTARG1, D3DTA_DIFFUSE, false, "vec3 rgb = diffuse.rgb;"},
        {"only the alpha reads the texture", true, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_CURRENT, D3DTOP_SELECTARG1,
         D3DTA_TEXTURE, true, "vec3 rgb = diffuse.rgb;"},
        {"blend by the texture's alpha", true, D3DTOP_BLENDTEXTUREALPHA, D3DTA_DIFFUSE, D3DTA_TFACTOR,
         D3DTOP_SELECTARG1, D3DTA_DIFFUSE, true, "vec3 rgb = mix(u_tfactor.rgb, diffuse.rgb, t0.a);"},
        {"no texture to blend by", false, D3DTOP_BLENDTEXTUREALPHA, D3DTA_DIFFUSE, D3DTA_TFACTOR, D3DTOP_SELECTARG1,
         D3DTA_DIFFUSE, false, "vec3 rgb = cur.rgb;"},
    };
    // Every case sets the same texture slot and five stage states, so nothing carries over from
    // the one before. ALPHAARG2 can stay unset, since each alpha operation here is SELECTARG1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        st.tex[0] = c.texture ? &texture : nullptr;
        st.tss[0][D3DTSS_COLOROP] = c.colour_op;
        st.tss[0][D3DTSS_COLORARG1] = c.arg1;
        st.tss[0][D3DTSS_COLORARG2] = c.arg2;
        st.tss[0][D3DTSS_ALPHAOP] = c.alpha_op;
        st.tss[0][D3DTSS_ALPHAARG1] = c.aarg1;
        const Key k = key();
        ASSERT_EQ(k.stage_count, 1u);
        EXPECT_EQ(bool(k.stages[0].samples), c.samples);
        const std::string v = vs(), f = fs();
        // The sampling call, the sampler's declaration and the coordinate output must appear or
        // vanish together; a call without its declaration would not compile.
        EXPECT_EQ(has(f, "texture(u_tex0"), c.samples) << f;
        EXPECT_EQ(has(f, "uniform sampler2D u_tex0;"), c.samples) << f;
        EXPECT_EQ(has(v, "out vec4 v_tc0;"), c.samples) << v;
        EXPECT_TRUE(has(f, c.rgb)) << f;
    }
    // Members are destroyed in reverse order, the texture before st, so the slot is cleared while
    // the texture still exists.
    st.tex[0] = nullptr;
}

TEST_F(FfpKey, TheCascadeEndsAtTheFirstDisabledStage)
{
    st.tex[0] = st.tex[1] = st.tex[2] = &texture;
    st.tss[1][D3DTSS_COLOROP] = D3DTOP_ADD;
    // Only a disabled colour operation ends the cascade. Stage 1 has just its alpha disabled and
    // still counts, which makes two stages; stage 2 is the end.
    st.tss[1][D3DTSS_ALPHAOP] = D3DTOP_DISABLE;
    st.tss[2][D3DTSS_COLOROP] = D3DTOP_DISABLE;
    st.tss[3][D3DTSS_COLOROP] = D3DTOP_MODULATE;  // after the end: not part of the key
    Key k = key();
    EXPECT_EQ(k.stage_count, 2u);
    EXPECT_EQ(k.stages[1].alpha_op, static_cast<std::uint32_t>(D3DTOP_DISABLE));
    EXPECT_TRUE(has(fs(), "vec3 rgb = clamp(t1.rgb + cur.rgb, 0.0, 1.0);"));
    EXPECT_FALSE(has(fs(), "t3"));
    // A different operation beyond the end must give an equal key, or identical programs would be
    // built under several keys.
    st.tss[3][D3DTSS_COLOROP] = D3DTOP_SUBTRACT;
    EXPECT_EQ(key(), k);
    st.tex[0] = st.tex[1] = st.tex[2] = nullptr;
}

// States that only feed uniforms leave the key (and so the program) alone;
// states that change the code change it.
TEST_F(FfpKey, OnlyStatesThatChangeTheCodeChangeTheKey)
{
    // Without a texture, an operation that reads one collapses to passing CURRENT on, and the
    // stage changes below might then not show in the key.
    st.tex[0] = &texture;
    const Key base = key();
    const gldev::ffp::KeyHash hash;
    st.rs[D3DRS_TEXTUREFACTOR] = 0x80402010;
    st.rs[D3DRS_FOGCOLOR] = 0x00FF0000;
    st.rs[D3DRS_ALPHAREF] = 0x40;
    st.rs[D3DRS_SRCBLEND] = D3DBLEND_SRCALPHA;
    st.rs[D3DRS_ZENABLE] = FALSE;
    st.light[0].Diffuse = {0.5f, 0.5f, 0.5f, 1};
    // Direct3D multiplies row vectors, so row 3 holds the translation: this moves the world by 7
    // along x.
    st.xf[gldev::XF_WORLD].m[3][0] = 7;
    EXPECT_EQ(key(), base);
    // Equal keys must hash alike, or a hashed lookup would miss a program it already holds.
    EXPECT_EQ(hash(key()), hash(base));

    struct Change {
        const char* what;
        void (*apply)(StateSet&);
    };
    // The alpha test needs its comparison set as well as its switch, because with D3DCMP_ALWAYS
    // the key leaves the test out.
    const Change changes[] = {
        {"alpha test", [](StateSet& s) { s.rs[D3DRS_ALPHATESTENABLE] = TRUE, s.rs[D3DRS_ALPHAFUNC] = D3DCMP_GREATER; }},
        {"fog", [](StateSet& s) { s.rs[D3DRS_FOGENABLE] = TRUE, s.rs[D3DRS_FOGTABLEMODE] = D3DFOG_LINEAR; }},
        {"flat shading", [](StateSet& s) { s.rs[D3DRS_SHADEMODE] = D3DSHADE_FLAT; }},
        {"specular", [](StateSet& s) { s.rs[D3DRS_SPECULARENABLE] = TRUE; }},
        {"vertex format", [](StateSet& s) { s.fvf = D3DFVF_XYZ | D3DFVF_DIFFUSE; }},
        {"colour operation", [](StateSet& s) { s.tss[0][D3DTSS_COLOROP] = D3DTOP_ADD; }},
        {"coordinate set", [](StateSet& s) { s.tss[0][D3DTSS_TEXCOORDINDEX] = 1; }},
        {"texture transform", [](StateSet& s) { s.tss[0][D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_COUNT2; }},
        {"second stage", [](StateSet& s) { s.tss[1][D3DTSS_COLOROP] = D3DTOP_MODULATE; }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        // Each change is undone before the next, so it is compared with base alone; otherwise the
        // first one would make all later ones pass.
        StateSet saved = st;
        c.apply(st);
        EXPECT_NE(key(), base);
        st = saved;
    }
    st.tex[0] = nullptr;
}

TEST_F(FfpKey, LightingNeedsANormalAndNamesEachLightsKind)
{
    st.rs[D3DRS_LIGHTING] = TRUE;
    EXPECT_FALSE(key().lighting) << "no normal in the vertex";
    st.fvf = FVF_XYZ_NRM_TEX;
    st.light[0].Type = D3DLIGHT_POINT;
    // Light 1 stays off, so the key packs the enabled lights: light 2 becomes entry 1. The shader
    // indexes its uniforms by this packed position, so whatever fills them must use the same
    // order.
    st.light[2].Type = D3DLIGHT_SPOT;
    st.light_on[0] = st.light_on[2] = TRUE;
    const Key k = key();
    EXPECT_TRUE(k.lighting);
    EXPECT_EQ(k.light_count, 2u);
    EXPECT_EQ(k.light_type(0), D3DLIGHT_POINT);
    EXPECT_EQ(k.light_type(1), D3DLIGHT_SPOT);
    EXPECT_EQ(k.diffuse_source, static_cast<std::uint32_t>(gldev::ffp::FROM_MATERIAL)) << "no vertex colour";
    const std::string v = vs();
    // The array is declared with room for 8 lights although only two are in use.
    EXPECT_TRUE(has(v, "uniform vec3 u_lpos[8];"));
    EXPECT_TRUE(has(v, "vec3 D = u_lpos[0] - P;"));
    EXPECT_TRUE(has(v, "float rho = dot(-L, u_ldir[1]);")) << "the second enabled light is the spot";
    EXPECT_FALSE(has(v, "u_ldir[2]"));
    EXPECT_TRUE(has(v, "vec4 Cd = u_mdif;"));

    // The same render states now pick the vertex colour: the material was only the fallback while
    // the vertex had none.
    st.fvf = FVF_XYZ_NRM_TEX | D3DFVF_DIFFUSE;
    EXPECT_EQ(key().diffuse_source, static_cast<std::uint32_t>(gldev::ffp::FROM_DIFFUSE));
    EXPECT_TRUE(has(vs(), "vec4 Cd = a_diffuse;"));
}

TEST_F(FfpKey, FogAlphaTestAndShadingInTheFragmentProgram)
{
    st.rs[D3DRS_FOGENABLE] = TRUE;
    st.rs[D3DRS_FOGTABLEMODE] = D3DFOG_LINEAR;
    st.rs[D3DRS_FOGSTART] = fbits(1.f);
    // An affine projection (fourth column 0, 0, 0, 1; the default) keeps table fog on the device depth.
    Key k = key();
    EXPECT_EQ(k.fog_mode, static_cast<std::uint32_t>(D3DFOG_LINEAR));
    EXPECT_FALSE(k.fog_on_w);
    EXPECT_TRUE(has(fs(), "float fd = gl_FragCoord.z;"));
    // A perspective projection puts it on the eye depth.
    st.xf[gldev::XF_PROJ].m[2][3] = 1;
    // With these two entries, clip w = z * 1 + 1 * 0, the eye depth. gl_FragCoord.w holds 1 / w,
    // so at depth 5 it is 0.2 and the shader's 1.0 / gl_FragCoord.w gives 5 again.
    st.xf[gldev::XF_PROJ].m[3][3] = 0;
    EXPECT_TRUE(key().fog_on_w);
    EXPECT_TRUE(has(fs(), "float fd = 1.0 / gl_FragCoord.w;"));
    // f is the share of the colour that stays: 1 leaves it untouched, 0 gives pure fog.
    EXPECT_TRUE(has(fs(), "cur.rgb = mix(u_fogcolour, cur.rgb, f);"));

    st.rs[D3DRS_ALPHATESTENABLE] = TRUE;
    st.rs[D3DRS_ALPHAFUNC] = D3DCMP_GREATEREQUAL;
    // The state names the comparison that passes, so the shader discards on its negation; an alpha
    // equal to the reference is kept.
    EXPECT_TRUE(has(fs(), "if (!(ta >= u_alpharef)) discard;"));
    // This comparison rejects nothing, so the key drops the test although it is still enabled, and
    // no discard is generated.
    st.rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    EXPECT_FALSE(key().alpha_test);
    EXPECT_FALSE(has(fs(), "discard"));

    st.rs[D3DRS_SHADEMODE] = D3DSHADE_FLAT;
    EXPECT_TRUE(has(vs(), "flat out vec4 v_diffuse;"));
    EXPECT_TRUE(has(fs(), "flat in vec4 v_diffuse;"));
}

TEST_F(FfpKey, GeneratedAndTransformedCoordinates)
{
    st.fvf = FVF_XYZ_NRM_TEX;
    st.tex[0] = &texture;
    st.tss[0][D3DTSS_TEXCOORDINDEX] = D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR;
    st.tss[0][D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_COUNT2;
    Key k = key();
    EXPECT_EQ(k.stages[0].coord_source, static_cast<std::uint32_t>(gldev::ffp::COORD_REFLECTION));
    // The count comes from the transform flags and is independent of the source: the reflection
    // vector still enters the matrix whole, with 1.0 as its fourth component.
    EXPECT_EQ(k.stages[0].transform_count, 2u);
    std::string v = vs();
    EXPECT_TRUE(has(v, "vec3 R = I - 2.0 * dot(N, I) * N;"));
    EXPECT_TRUE(has(v, "vec3 N = u_nmat * a_normal;")) << "reflection needs the normal even without lighting";
    EXPECT_TRUE(has(v, "v_tc0 = u_texmat[0] * vec4(R, 1.0);"));

    st.tss[0][D3DTSS_TEXCOORDINDEX] = 0;
    st.tss[0][D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_COUNT3 | D3DTTFF_PROJECTED;
    k = key();
    EXPECT_EQ(k.stages[0].coord_size, 2u);
    EXPECT_TRUE(k.stages[0].projected);
    // Two coordinates are filled up with 1 and 0, so the matrix's third row acts as the
    // translation of a 2D coordinate.
    EXPECT_TRUE(has(vs(), "v_tc0 = u_texmat[0] * vec4(a_tex0.xy, 1.0, 0.0);"));
    // With three components the projection divides by the third: (2, 4, 2) samples at (1, 2).
    EXPECT_TRUE(has(fs(), "texture(u_tex0, (v_tc0.xy / v_tc0.z))"));
    st.tex[0] = nullptr;
}

}  // namespace
