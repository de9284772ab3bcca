// The message box of our own: drawn into a pixel buffer with FreeType (the
// desktop's sans-serif font, found by fontconfig) and shown with an SDL
// renderer, at the screen's own pixels on a high-density screen.
#include "platform/message_box.h"

#include <SDL.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// Sizes in screen coordinates (times the scale in pixels).
constexpr int kFontSize = 15;
// The same margin goes around the text, between it and the button, and below the button.
constexpr int kPadding = 20;
// The limit is for the text alone, so wrapped text gives a window of at most 480 + 2 * 20 = 520.
// Only a single word longer than that can make it wider, as wrap never splits a word.
constexpr int kLineWidth = 480;  // longer lines are wrapped
constexpr int kMinWidth = 320;
constexpr int kButtonWidth = 96;
constexpr int kButtonHeight = 32;

// Colours are alpha, red, green, blue from the top byte down, the order of the ARGB8888 texture
// the canvas is copied to.
constexpr std::uint32_t kBackground = 0xFFF3F3F3;
constexpr std::uint32_t kInk = 0xFF202020;
constexpr std::uint32_t kButtonFace = 0xFFFDFDFD;
constexpr std::uint32_t kButtonHover = 0xFFE6EEF9;
constexpr std::uint32_t kButtonPressed = 0xFFCFDDF3;
constexpr std::uint32_t kButtonEdge = 0xFF8C8C8C;
constexpr std::uint32_t kFocus = 0xFF2A6FD6;  // the button Return presses

// Asks fontconfig for the best match to "sans-serif" and gives the path of its file. Every failure
// gives an empty string, which Font::open refuses, so the box then reports that it cannot be
// shown.
std::string sans_serif_file()
{
    std::string file;
    if (!FcInit())
        return file;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    if (!pattern)
        return file;
    // Both substitutions have to come before the match: they bring in the user's configuration and
    // fill in what the pattern leaves open.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
        FcChar8* path = nullptr;
        // The path points into the matched pattern, so it is copied into the string before that
        // pattern is destroyed.
        if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
            file = reinterpret_cast<const char*>(path);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return file;
}

// Turns UTF-8 into code points, reading the number of continuation bytes from the lead byte. For
// "é", the bytes C3 A9: one extra byte, C3 & 1F = 3, then (3 << 6) | 29 = E9 (all hexadecimal).
std::vector<char32_t> code_points(const std::string& text)
{
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        char32_t code = extra == 0 ? c : c & (0x3F >> extra);
        std::size_t j = i + 1;
        // A sequence cut off by the end of the text stops there and gives what was read so far.
        // Since j starts at i + 1, every round moves forward.
        for (; j < text.size() && j <= i + static_cast<std::size_t>(extra); ++j)
            code = (code << 6) | (static_cast<unsigned char>(text[j]) & 0x3F);
        out.push_back(code);
        i = j;
    }
    return out;
}

// Pixels lie row after row with no gap, so a row is width * 4 bytes when the texture is updated.
// Fills and blends clip to the canvas, so callers may pass rectangles and glyphs that reach over
// its edge.
struct Canvas {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;

    void fill(int x, int y, int w, int h, std::uint32_t colour)
    {
        for (int row = std::max(0, y); row < std::min(height, y + h); ++row)
            for (int col = std::max(0, x); col < std::min(width, x + w); ++col)
                pixels[static_cast<std::size_t>(row) * width + col] = colour;
    }
    // The four bars lie inside the rectangle, so a frame never grows past the area given. They
    // overlap in the corners, which does no harm with opaque colours.
    void frame(int x, int y, int w, int h, int thickness, std::uint32_t colour)
    {
        fill(x, y, w, thickness, colour);
        fill(x, y + h - thickness, w, thickness, colour);
        fill(x, y, thickness, h, colour);
        fill(x + w - thickness, y, thickness, h, colour);
    }
    // Ink over the pixel by coverage (0 to 255).
    void blend(int x, int y, std::uint32_t colour, unsigned coverage)
    {
        if (x < 0 || y < 0 || x >= width || y >= height || coverage == 0)
            return;
        std::uint32_t& p = pixels[static_cast<std::size_t>(y) * width + x];
        // The loop mixes the three colour bytes only; alpha is set to opaque here.
        std::uint32_t out = 0xFF000000;
        // Each channel is a weighted mean: ink 32 over background 243 at coverage 128 gives (32 *
        // 128 + 243 * 127) / 255 = 137.
        for (int shift = 0; shift < 24; shift += 8) {
            const unsigned under = (p >> shift) & 0xFF, over = (colour >> shift) & 0xFF;
            out |= ((over * coverage + under * (255 - coverage)) / 255) << shift;
        }
        p = out;
    }
};

// Owns a FreeType library and one face at one pixel size; it cannot be copied, as two owners would
// free the same handles. Measuring and drawing both load into the face's single glyph slot, so
// each load replaces the glyph before it. Everything but open and close needs a font that was
// opened.
struct Font {
    FT_Library library = nullptr;
    FT_Face face = nullptr;

    Font() = default;
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;
    ~Font() { close(); }

    // May be called again for another size, since the old face is closed first. When a later step
    // fails, what was already made stays in the members until the next close or the destructor
    // frees it.
    bool open(const std::string& file, int pixels)
    {
        close();
        return !file.empty() && FT_Init_FreeType(&library) == 0 && FT_New_Face(library, file.c_str(), 0, &face) == 0 &&
               FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels)) == 0;
    }
    // The face goes before the library, because ending the library also frees the faces made from
    // it. Clearing the pointers makes a second close do nothing.
    void close()
    {
        if (face)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
        face = nullptr;
        library = nullptr;
    }
    // FreeType gives these measures in 64ths of a pixel, so a height of 1152 is 18 pixels.
    int line_height() const { return static_cast<int>(face->size->metrics.height >> 6); }
    int ascender() const { return static_cast<int>(face->size->metrics.ascender >> 6); }
    // A glyph that fails to load counts as 0 wide; draw skips it without moving on, so measured
    // and drawn widths agree.
    int advance(char32_t code) const
    {
        return FT_Load_Char(face, code, FT_LOAD_DEFAULT) == 0 ? static_cast<int>(face->glyph->advance.x >> 6) : 0;
    }
    int width(const std::vector<char32_t>& text) const
    {
        int w = 0;
        for (char32_t c : text)
            w += advance(c);
        return w;
    }
    // The text with its first line's top at y.
    void draw(Canvas& canvas, int x, int y, const std::vector<char32_t>& text, std::uint32_t colour) const
    {
        // Glyphs are placed from the baseline. With y = 20 and an ascender of 14 it is at 34, and
        // a glyph whose bitmap_top is 11 has its first row at 23.
        const int baseline = y + ascender();
        for (char32_t c : text) {
            if (FT_Load_Char(face, c, FT_LOAD_RENDER) != 0)
                continue;
            const FT_Bitmap& b = face->glyph->bitmap;
            // Rows in the glyph's bitmap are pitch bytes apart, which may be more than its width.
            // Each byte is the coverage that blend expects.
            for (unsigned row = 0; row < b.rows; ++row)
                for (unsigned col = 0; col < b.width; ++col)
                    canvas.blend(x + face->glyph->bitmap_left + static_cast<int>(col),
                                 baseline - face->glyph->bitmap_top + static_cast<int>(row), colour,
                                 b.buffer[row * static_cast<unsigned>(b.pitch) + col]);
            x += static_cast<int>(face->glyph->advance.x >> 6);
        }
    }
};

// The text in lines no wider than `width` (at spaces; a newline always ends one).
std::vector<std::vector<char32_t>> wrap(const Font& font, const std::string& text, int width)
{
    // There is a line from the start, so place can use lines.back() at once, and an empty text
    // still gives one empty line.
    std::vector<std::vector<char32_t>> lines(1);
    std::vector<char32_t> word;
    // Adds the collected word to the last line, or starts a new one when the line with a space and
    // the word would be too wide: 450 + 4 + 40 = 494 does not fit in 480. An empty line takes any
    // word, so an overlong one stands alone and no blank line is put before it.
    auto place = [&] {
        std::vector<char32_t>& line = lines.back();
        std::vector<char32_t> longer = line;
        if (!longer.empty())
            longer.push_back(U' ');
        longer.insert(longer.end(), word.begin(), word.end());
        if (!line.empty() && font.width(longer) > width)
            lines.push_back(word);
        else
            line = longer;
        word.clear();
    };
    for (char32_t c : code_points(text)) {
        // A second space in a row places an empty word. That keeps the extra space inside a line,
        // but adds nothing at the start of one.
        if (c == U' ' || c == U'\n') {
            place();
            if (c == U'\n')
                lines.emplace_back();
        } else {
            word.push_back(c);
        }
    }
    // The last word has no space or newline after it to place it.
    place();
    return lines;
}

// The button's size is not stored, being fixed by kButtonWidth and kButtonHeight. Hit tests use
// these numbers directly; draw_box scales them to pixels.
struct Layout {
    int width, height;  // the window, screen coordinates
    int button_x, button_y;
};

// The title bar's buttons (close, and maybe minimise and maximise) on one
// side of the caption, which is set in its middle.
constexpr int kTitleBarButtons = 100;

// Needs the font at kFontSize and the lines already wrapped with it, so that one pixel of the font
// stands for one screen coordinate.
Layout layout_for(const Font& font, const std::vector<std::vector<char32_t>>& lines, const std::string& caption)
{
    int text_width = 0;
    for (const auto& line : lines)
        text_width = std::max(text_width, font.width(line));
    const int text_height = font.line_height() * static_cast<int>(lines.size());
    // Title bars set the caption larger and bolder than the text, in their middle.
    const int caption_width = font.width(code_points(caption)) * 3 / 2 + 2 * kTitleBarButtons;
    Layout l{};
    // The caption may widen the window only up to 520. With text 200 wide and a caption of 120,
    // the candidates are 320, 240 and 120 * 3 / 2 + 200 = 380, so the window is 380 wide and the
    // button starts at 142.
    l.width = std::max({kMinWidth, text_width + 2 * kPadding, std::min(caption_width, kLineWidth + 2 * kPadding)});
    l.height = kPadding + text_height + kPadding + kButtonHeight + kPadding;
    l.button_x = (l.width - kButtonWidth) / 2;
    l.button_y = l.height - kPadding - kButtonHeight;
    return l;
}

SDL_Window* kept_window = nullptr;  // an answered box's (platform_own_message_box_release)

// The right and bottom edges are outside: a button at 142 takes x from 142 to 237. SDL reports the
// mouse in window coordinates, so nothing is scaled here.
bool on_button(const Layout& l, int x, int y)
{
    return x >= l.button_x && x < l.button_x + kButtonWidth && y >= l.button_y && y < l.button_y + kButtonHeight;
}

// Paints the whole box anew each time, back to front. The font and lines must already be the ones
// made for this scale; only the layout's numbers are scaled here.
void draw_box(Canvas& canvas, const Font& font, const std::vector<std::vector<char32_t>>& lines, const Layout& l,
              float scale, bool hover, bool pressed)
{
    // Rounds to the nearest pixel: at scale 1.5, 15 becomes 23 and 1 becomes 2.
    auto px = [scale](int v) { return static_cast<int>(static_cast<float>(v) * scale + 0.5f); };
    canvas.fill(0, 0, canvas.width, canvas.height, kBackground);
    int y = px(kPadding);
    for (const auto& line : lines) {
        font.draw(canvas, px(kPadding), y, line, kInk);
        y += font.line_height();
    }
    const int bx = px(l.button_x), by = px(l.button_y), bw = px(kButtonWidth), bh = px(kButtonHeight);
    canvas.fill(bx, by, bw, bh, pressed ? kButtonPressed : hover ? kButtonHover : kButtonFace);
    // At least one pixel thick, so the edge does not vanish at a scale below one half.
    canvas.frame(bx, by, bw, bh, std::max(1, px(1)), kButtonEdge);
    canvas.frame(bx + px(2), by + px(2), bw - 2 * px(2), bh - 2 * px(2), std::max(1, px(1)), kFocus);
    const std::vector<char32_t> ok = code_points("OK");
    font.draw(canvas, bx + (bw - font.width(ok)) / 2, by + (bh - font.line_height()) / 2, ok, kInk);
}

}  // namespace

bool platform_own_message_box(const std::string& caption, const std::string& text, int screen)
{
    const std::string file = sans_serif_file();
    // Laid out in screen coordinates first; drawn again at the window's pixels.
    Font measure;
    if (!measure.open(file, kFontSize))
        return false;
    const Layout layout = layout_for(measure, wrap(measure, text, kLineWidth), caption);

    // The value carries the display's number and asks for centring; it serves for both x and y.
    const int at = static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(screen));
    SDL_Window* window = SDL_CreateWindow(caption.c_str(), at, at, layout.width, layout.height,
                                          SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_SHOWN);
    if (!window)
        return false;
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
    if (!renderer) {
        SDL_DestroyWindow(window);
        return false;
    }
    SDL_RaiseWindow(window);
    // Input and window events are compared with this id. Those of other windows that arrive while
    // the box waits are taken from the queue and dropped.
    const Uint32 id = SDL_GetWindowID(window);

    Font font;
    Canvas canvas;
    SDL_Texture* texture = nullptr;
    float scale = 1.0f;
    std::vector<std::vector<char32_t>> lines;
    // Starting dirty gets the first picture drawn before the loop waits for an event.
    bool hover = false, pressed = false, answered = false, closed = false, quit = false, dirty = true;
    while (!answered) {
        if (dirty) {
            int w = 0, h = 0;
            SDL_GetRendererOutputSize(renderer, &w, &h);
            // Font, lines, canvas and texture all depend on the size in pixels, so they are
            // rebuilt together, the first time and whenever that size changes, as on a move to a
            // screen of another density.
            if (w > 0 && h > 0 && (w != canvas.width || h != canvas.height || !texture)) {
                // A window 380 wide with an output of 760 pixels gives scale 2, a font of 30
                // pixels and lines of up to 960.
                scale = static_cast<float>(w) / static_cast<float>(layout.width);
                if (!font.open(file, static_cast<int>(static_cast<float>(kFontSize) * scale + 0.5f)))
                    break;
                lines = wrap(font, text, static_cast<int>(static_cast<float>(kLineWidth) * scale));
                canvas = Canvas{w, h, std::vector<std::uint32_t>(static_cast<std::size_t>(w) * h)};
                if (texture)
                    SDL_DestroyTexture(texture);
                texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
                if (!texture)
                    break;
            }
            draw_box(canvas, font, lines, layout, scale, hover, pressed);
            SDL_UpdateTexture(texture, nullptr, canvas.pixels.data(), canvas.width * 4);
            SDL_RenderClear(renderer);
            SDL_RenderCopy(renderer, texture, nullptr, nullptr);
            SDL_RenderPresent(renderer);
            platform_own_message_box_release();  // a box before this one
            dirty = false;
        }
        SDL_Event e;
        // The loop sleeps here between events; nothing is drawn unless one of them sets dirty.
        if (!SDL_WaitEvent(&e))
            break;
        switch (e.type) {
        case SDL_QUIT:
            quit = !closed;  // a quit asked for while the box waits (not the one its closing brings)
            answered = true;
            break;
        case SDL_WINDOWEVENT:
            if (e.window.windowID != id)
                break;
            if (e.window.event == SDL_WINDOWEVENT_CLOSE)
                answered = closed = true;
            // Any other event of this window may mean lost contents or a new size, so each one
            // leads to a redraw.
            dirty = true;
            break;
        case SDL_KEYDOWN:
            if (e.key.windowID == id && (e.key.keysym.sym == SDLK_RETURN || e.key.keysym.sym == SDLK_KP_ENTER ||
                                         e.key.keysym.sym == SDLK_SPACE || e.key.keysym.sym == SDLK_ESCAPE))
                answered = true;
            break;
        case SDL_MOUSEMOTION:
            // Redraws only when the pointer crosses the button's edge, not for every movement.
            if (e.motion.windowID == id && on_button(layout, e.motion.x, e.motion.y) != hover) {
                hover = !hover;
                dirty = true;
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (e.button.windowID != id || e.button.button != SDL_BUTTON_LEFT)
                break;
            // A click counts only when pressed and released on the button; dragging off it before
            // letting go cancels. This test reads the old value of pressed, so it must come before
            // the assignment below.
            if (e.type == SDL_MOUSEBUTTONUP && pressed && on_button(layout, e.button.x, e.button.y))
                answered = true;
            pressed = e.type == SDL_MOUSEBUTTONDOWN && on_button(layout, e.button.x, e.button.y);
            dirty = true;
            break;
        case SDL_FINGERUP:
            // A tap (where SDL does not turn it into a click as well).
            if (e.tfinger.windowID == id &&
                on_button(layout, static_cast<int>(e.tfinger.x * static_cast<float>(layout.width)),
                          static_cast<int>(e.tfinger.y * static_cast<float>(layout.height))))
                answered = true;
            break;
        default: break;
        }
    }
    // The texture goes before its renderer, which would otherwise free it and leave this pointer
    // dangling.
    if (texture)
        SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    // Kept until the next window shows a picture (this one has shown its own).
    platform_own_message_box_release();
    // The release just above also covers a loop that ended before its first picture, so at most
    // one window is ever kept.
    kept_window = window;
    // Closing the box, the last window, made SDL say the program should
    // quit: not so. A quit asked for while it waited stands.
    SDL_PumpEvents();
    // Events are pumped first so that a quit still on its way is in the queue when it is emptied.
    // The flush removes every quit, which is why a genuine one is remembered in `quit` and pushed
    // again afterwards.
    SDL_FlushEvent(SDL_QUIT);
    if (quit) {
        SDL_Event e{};
        e.type = SDL_QUIT;
        SDL_PushEvent(&e);
    }
    return answered;
}

void platform_own_message_box_release()
{
    // Clearing the pointer afterwards lets this be called after every redraw; only the first call
    // finds a window.
    if (kept_window)
        SDL_DestroyWindow(kept_window);
    kept_window = nullptr;
}

bool platform_own_message_box_kept() { return kept_window != nullptr; }
