// The browser probe: a small program on the page of the show that checks, in
// the browser, what the show will stand on there: the page's start overlay
// (a message box that waits for OK), WebGL 2 with GLSL ES 3.00 shaders, Web
// Audio at 44.1 kHz through SDL2, a thread, the content archive fetched by
// the page, and the libraries built for the page (Ogg Vorbis, PNG, JPEG and
// the clip's MPEG-4 decoder). It reports what it finds to the page
// (Module.skumringPage.report) and draws the clip's first frame with a moving
// bar until Escape.
#include <GLES3/gl3.h>
#include <SDL.h>
#include <emscripten.h>
#include <jpeglib.h>
#include <png.h>
#include <vorbis/vorbisfile.h>

#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "data/data.h"
#include "video/decoder/decoder.h"

namespace {

// --- the page ---------------------------------------------------------------------

// The JavaScript inside these macros is not C++: the formatter keeps off it.
// clang-format off
// Shows the page's overlay with the text and an OK button; returns once it
// is answered (OK, a click or Enter): the message box of the page.
EM_ASYNC_JS(void, page_message_box, (const char* text, const char* caption), {
    await Module.skumringPage.messageBox(UTF8ToString(text), UTF8ToString(caption));
});

// Hands control to the browser until it draws the next frame.
EM_ASYNC_JS(void, page_next_frame, (), {
    await new Promise(resolve => requestAnimationFrame(() => resolve()));
});

// Returns without waiting, unlike the two calls above. UTF8ToString copies the text into a
// JavaScript string, so the caller's buffer may go away right after the call.
EM_JS(void, page_report, (const char* key, const char* value), {
    Module.skumringPage.report(UTF8ToString(key), UTF8ToString(value));
});
// clang-format on

void report(const char* key, const std::string& value) { page_report(key, value.c_str()); }

// The attribute lets the compiler check the arguments against the pattern, as it does for printf.
// Counting starts at 1: pattern first, values from the second on.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...)
{
    // Longer text is cut to 511 characters and still ends in a zero.
    char text[512];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

// --- content ---------------------------------------------------------------------

struct Music {
    std::vector<std::int16_t> samples;  // interleaved stereo
    std::size_t at = 0;                 // next sample the audio output plays
};
// Filled by decode_music before the audio device is opened; from then on only audio_callback reads
// the samples and moves `at`. Keep that order, as nothing locks the two against each other.
Music music;

// Decodes the first seconds of the show's music into `music.samples`.
std::string decode_music(const char* name, double seconds)
{
    MemFile* file = data_load(name);
    if (!file)
        return "error: not in the archive";
    // These callbacks let vorbisfile read from the archive's file in memory. Once the stream is
    // open it owns `file`, and ov_clear closes it through close_func.
    ov_callbacks callbacks;
    callbacks.read_func = mem_read;
    callbacks.seek_func = [](void* source, ogg_int64_t offset, int origin) {
        return mem_seek(source, static_cast<std::int64_t>(offset), origin);
    };
    callbacks.close_func = mem_close;
    callbacks.tell_func = mem_tell;
    OggVorbis_File stream;
    // A failed open leaves the file with the caller, so it is closed here by hand.
    if (ov_open_callbacks(file, &stream, nullptr, 0, callbacks) < 0) {
        mem_close(file);
        return "error: not an Ogg Vorbis stream";
    }
    vorbis_info* info = ov_info(&stream, -1);
    // Rate, channels and length are copied out now because ov_clear below frees what `info` points
    // to.
    long rate = info->rate;
    int channels = info->channels;
    double length = ov_time_total(&stream, -1);
    // Counted in single samples, two to a stereo frame: 8 s at 44100 Hz make 352800 frames, so
    // 705600 samples.
    std::size_t wanted = static_cast<std::size_t>(seconds * static_cast<double>(rate)) * 2;
    music.samples.resize(wanted);
    std::size_t have = 0;
    int section = 0;
    // ov_read hands out only a small piece at a time, hence the loop. It takes and returns bytes,
    // while `have` and `wanted` count 16-bit samples: 4096 bytes move `have` on by 2048. The
    // arguments 0, 2, 1 ask for little-endian, 16-bit, signed samples, which is what the audio
    // device is opened with.
    while (have < wanted) {
        long got = ov_read(&stream, reinterpret_cast<char*>(music.samples.data() + have),
                           static_cast<int>((wanted - have) * 2), 0, 2, 1, &section);
        // Zero is the end of the stream and a negative value an error; both end the loop and keep
        // what was decoded so far.
        if (got <= 0)
            break;
        have += static_cast<std::size_t>(got) / 2;
    }
    // Drops the unfilled tail, which would otherwise play as silence each time the callback loops.
    music.samples.resize(have);
    ov_clear(&stream);
    if (rate != 44100 || channels != 2)
        return format("error: %ld Hz, %d channels", rate, channels);
    return format("ok: %ld Hz, %d channels, %.1f s long, %.1f s decoded", rate, channels, length,
                  static_cast<double>(have) / 2.0 / static_cast<double>(rate));
}

std::string decode_png(const char* name)
{
    MemFile* file = data_load(name);
    if (!file)
        return "error: not in the archive";
    png_image image;
    // libpng's simplified interface expects a cleared structure with only the version set before
    // reading begins.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    std::string result = "error: not a PNG picture";
    if (png_image_begin_read_from_memory(&image, file->bytes, file->size)) {
        // The format is chosen between the two read calls: PNG_IMAGE_SIZE depends on it, and the
        // second call converts the picture to it, four bytes a pixel.
        image.format = PNG_FORMAT_RGBA;
        std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
        if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
            result = format("ok: %ux%u", image.width, image.height);
        else
            result = std::string("error: ") + image.message;
    }
    png_image_free(&image);
    mem_close(file);
    return result;
}

// The manager must stay the first member: libjpeg knows only its address, and error_exit casts
// that back to JpegError to reach the jump buffer.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

std::string decode_jpeg(const char* name)
{
    MemFile* file = data_load(name);
    if (!file)
        return "error: not in the archive";
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    // Set after jpeg_std_error, which fills in every handler. The default error_exit would end the
    // whole program; this one jumps back to the setjmp below.
    error.manager.error_exit = [](j_common_ptr common) {
        std::longjmp(reinterpret_cast<JpegError*>(common->err)->jump, 1);
    };
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        mem_close(file);
        return "error: not a JPEG picture";
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file->bytes, file->size);
    jpeg_read_header(&info, TRUE);
    // jpeg_read_header sets the default colour space and jpeg_start_decompress fixes the output
    // size, so the choice belongs between them. RGB gives the three bytes a pixel that `row` is
    // sized for.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    std::vector<unsigned char> row(static_cast<std::size_t>(info.output_width) * 3);
    // Every line overwrites the same row, as only the decoding is being tested. All lines have to
    // be read, because jpeg_finish_decompress reports an error if some are left.
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
    }
    std::string result = format("ok: %ux%u", info.output_width, info.output_height);
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    mem_close(file);
    return result;
}

// Stays empty when decode_clip gives up before it sets the size; probe tests `pixels` for that
// before it uploads the texture.
struct Frame {
    std::int32_t width = 0, height = 0;
    std::vector<unsigned char> pixels;  // B, G, R, X; bottom row first
};

// Decodes the clip's first frame with the show's decoder.
std::string decode_clip(const char* name, Frame& frame)
{
    MemFile* file = data_load(name);
    if (!file)
        return "error: not in the archive";
    // Read straight from the file, so order and sizes of the fields are the file format: 28 bytes
    // without padding. The first frame's data, first_length bytes, follows directly.
    struct Header {
        char magic[8];
        std::int32_t width, height, frames;
        float fps;
        std::int32_t first_length;
    } header;
    // The magic is compared only after a full header was read. first_length is known to be
    // positive before the cast to unsigned, then held against what is left: with 1000 bytes in the
    // file and 28 read, at most 972 pass.
    if (mem_read(&header, sizeof header, 1, file) != 1 || std::memcmp(header.magic, "TURBOMPG", 8) != 0 ||
        header.width <= 0 || header.height <= 0 || header.width > DECODER_MAX_SIDE ||
        header.height > DECODER_MAX_SIDE || header.first_length <= 0 ||
        static_cast<std::uint32_t>(header.first_length) > file->size - file->pos) {
        mem_close(file);
        return "error: not a clip";
    }
    DecoderParams params = {};
    params.width = header.width;
    params.height = header.height;
    params.output_format = DECODER_FORMAT_X8R8G8B8;
    std::uint32_t sizes[6] = {};
    // Same order as the entries of `sizes`: block i is allocated with sizes[i] bytes.
    void** blocks[6] = {&params.reference_frames, &params.forward_frames, &params.display_frame, &params.state,
                        &params.tables,           &params.stream};
    const std::int32_t handle = 1;
    std::string result;
    // The first call only asks how much memory the decoder needs, so a failure here leaves no
    // blocks to free.
    if (video_decoder(handle, DECODER_MEMORY_NEEDS, &params, sizes) != 0) {
        result = "error: decoder sizes";
    } else {
        for (int i = 0; i < 6; ++i)
            *blocks[i] = std::calloc(1, sizes[i] ? sizes[i] : 1);
        frame.width = header.width;
        frame.height = header.height;
        frame.pixels.assign(static_cast<std::size_t>(header.width) * static_cast<std::size_t>(header.height) * 4, 0);
        FrameRequest request = {};
        request.pixels = frame.pixels.data();
        // Points into the loaded file, which therefore stays open until decoding is over.
        request.bytes = file->bytes + file->pos;
        request.length = header.first_length;
        request.render = 1;
        // Start, output format, decode: each step runs only if the one before returned 0, and the
        // first other status is the one reported.
        int status = video_decoder(handle, DECODER_START, &params, nullptr);
        if (status == 0)
            status = video_decoder(handle, DECODER_OUTPUT_FORMAT, &params, nullptr);
        if (status == 0)
            status = video_decoder(handle, DECODER_DECODE, &request, nullptr);
        result = status == 0 ? format("ok: %dx%d, %d frames at %.0f per second", header.width, header.height,
                                      header.frames, static_cast<double>(header.fps))
                             : format("error: decoder status %d", status);
        // Release comes before the blocks are freed, because params still points to them, and it
        // runs after a failed step too.
        video_decoder(handle, DECODER_RELEASE, &params, nullptr);
        for (void** block : blocks)
            std::free(*block);
    }
    mem_close(file);
    return result;
}

// --- sound -------------------------------------------------------------------------

void audio_callback(void*, Uint8* stream, int length)
{
    // SDL gives the length in bytes. A period of 2048 stereo frames is 8192 bytes, so 4096 samples
    // to fill.
    auto* out = reinterpret_cast<std::int16_t*>(stream);
    std::size_t count = static_cast<std::size_t>(length) / 2;
    for (std::size_t i = 0; i < count; ++i) {
        // With no music the output is silence; the test also keeps the modulo below from dividing
        // by zero.
        if (music.samples.empty()) {
            out[i] = 0;
            continue;
        }
        out[i] = music.samples[music.at];
        music.at = (music.at + 1) % music.samples.size();
    }
}

// --- drawing -------------------------------------------------------------------------

GLuint compile(GLenum kind, const char* source, std::string& log)
{
    // The shader is returned even when it fails to compile. Messages of both shaders gather in
    // `log`, so an empty log after two calls means that neither reported a failure.
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char text[1024] = {};
        glGetShaderInfoLog(shader, sizeof text, nullptr, text);
        log += text;
    }
    return shader;
}

// A full-screen triangle showing the clip frame; the texture holds the
// decoder's B, G, R, X bytes as R, G, B, A (WebGL 2 has no BGRA upload), so
// the shader swaps them back. Row 0 of the texture is the picture's bottom row.
const char* const vertex_source = R"(#version 300 es
out vec2 uv;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    uv = p;
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";
// The bar covers 0.03 on either side of its centre and crosses the picture in 4 s: at time 2 the
// centre is at 0.5 and uv.x from 0.47 to 0.53 is orange.
const char* const fragment_source = R"(#version 300 es
precision mediump float;
in vec2 uv;
uniform sampler2D picture;
uniform float time;
out vec4 colour;
void main() {
    vec3 texel = texture(picture, uv).bgr;
    float bar = step(abs(uv.x - fract(time * 0.25)), 0.03);
    colour = vec4(mix(texel, vec3(1.0, 0.6, 0.1), bar), 1.0);
}
)";

}  // namespace

// Runs the checks in order and returns the exit status. Failed decoding, shaders or sound are only
// reported and the run goes on; without SDL or a WebGL context it stops with 1.
int probe()
{
    report("stage", "started");
    // Comes before any sound is opened: browsers hold audio back until the user has clicked or
    // pressed a key on the page.
    page_message_box("checking d3dcaps is for lamers", "jub in da house");
    report("stage", "confirmed");

    Frame frame;
    report("music", decode_music("ziruzovararorod.ogg", 8.0));
    report("png", decode_png("metaballs.png"));
    report("jpeg", decode_jpeg("circle_particle.jpg"));
    report("clip", decode_clip("test.kpg", frame));

    std::atomic<int> from_thread{0};
    std::thread worker([&from_thread] { from_thread = 42; });
    // The join makes sure the thread has finished before its value is read.
    worker.join();
    report("thread", from_thread == 42 ? "ok" : "error: the thread did not run");

    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO) != 0) {
        report("error", format("SDL_Init: %s", SDL_GetError()));
        return 1;
    }
    // SDL reads these attributes when it makes the window and the context, so they are set first.
    // ES 3.0 is what Emscripten maps to WebGL 2.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_Window* window = SDL_CreateWindow("probe", 0, 0, 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    // Without a window the context stays null too, so the one test below covers both failures.
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context) {
        report("error", format("no WebGL 2 context: %s", SDL_GetError()));
        return 1;
    }
    report("gl", format("%s | %s | %s", reinterpret_cast<const char*>(glGetString(GL_VERSION)),
                        reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION)),
                        reinterpret_cast<const char*>(glGetString(GL_RENDERER))));

    std::string log;
    GLuint program = glCreateProgram();
    glAttachShader(program, compile(GL_VERTEX_SHADER, vertex_source, log));
    glAttachShader(program, compile(GL_FRAGMENT_SHADER, fragment_source, log));
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    report("shaders", linked && log.empty() ? "ok" : "error: " + log);
    glUseProgram(program);
    GLuint vertex_array = 0;
    glGenVertexArrays(1, &vertex_array);
    glBindVertexArray(vertex_array);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The texture has a single level. The default minifying filter expects mipmaps, and without
    // them the texture would be incomplete and read as black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Without a decoded frame the texture stays without an image and reads as black, so the bar
    // still shows that drawing works.
    if (!frame.pixels.empty())
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, frame.width, frame.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     frame.pixels.data());
    glUniform1i(glGetUniformLocation(program, "picture"), 0);
    GLint time_uniform = glGetUniformLocation(program, "time");

    SDL_AudioSpec want = {};
    want.freq = 44100;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = 2048;
    want.callback = audio_callback;
    SDL_AudioSpec have = {};
    // The last argument allows no changes, so SDL converts if the hardware differs and the
    // callback can count on 16-bit stereo at 44100 Hz.
    SDL_AudioDeviceID audio = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (audio) {
        // A device opens paused; the callback starts to run with this call.
        SDL_PauseAudioDevice(audio, 0);
        report("audio", format("ok: %d Hz, %d channels, %d frames a period", have.freq, have.channels, have.samples));
    } else {
        report("audio", format("error: %s", SDL_GetError()));
    }
    report("stage", "running");

    Uint64 start = SDL_GetPerformanceCounter();
    Uint64 second_start = start;
    int frames_in_second = 0;
    bool running = true;
    while (running) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT ||
                (event.type == SDL_KEYDOWN && event.key.keysym.scancode == SDL_SCANCODE_ESCAPE))
                running = false;
        }
        Uint64 now = SDL_GetPerformanceCounter();
        double t = static_cast<double>(now - start) / static_cast<double>(SDL_GetPerformanceFrequency());
        int width = 0, height = 0;
        // Asked for in every frame, so the viewport follows a canvas that changes size.
        SDL_GL_GetDrawableSize(window, &width, &height);
        glViewport(0, 0, width, height);
        glClearColor(0.f, 0.f, 0.f, 1.f);
        glClear(GL_COLOR_BUFFER_BIT);
        glUniform1f(time_uniform, static_cast<float>(t));
        // No vertex buffer is bound: the shader works out the corners from gl_VertexID 0, 1 and 2
        // as (-1,-1), (3,-1) and (-1,3), a triangle that covers the whole screen.
        glDrawArrays(GL_TRIANGLES, 0, 3);
        SDL_GL_SwapWindow(window);
        // The browser can show the picture and deliver events only while it has control. Without
        // this wait the loop would freeze the page.
        page_next_frame();
        ++frames_in_second;
        double since = static_cast<double>(now - second_start) / static_cast<double>(SDL_GetPerformanceFrequency());
        if (since >= 1.0) {
            // Divided by the time that really passed, as a count rarely ends on a full second: 61
            // frames in 1.02 s are 59.8.
            report("fps", format("%.1f", frames_in_second / since));
            frames_in_second = 0;
            second_start = now;
        }
    }

    // Taken down in reverse order: the device closes first so that the callback stops, then the
    // context goes before its window.
    if (audio)
        SDL_CloseAudioDevice(audio);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    report("stage", "ended");
    return 0;
}

// A program that has waited for the browser (ASYNCIFY) ends with exit(): the
// value main returns after such a wait goes nowhere, and the page learns of
// the end only through exit().
int main() { std::exit(probe()); }
