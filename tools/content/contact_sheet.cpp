// Contact sheet of the show's pictures: each picture at a quarter of its size
// on screen, over black and over a grey checker, with its name.
//
//   content_sheet STAGE_DIR OUT.png

#include <cstdio>
#include <filesystem>
#include <string>

#include "content/pictures.h"
#include "content/raster.h"
#include "platform/command_line.h"

namespace {

constexpr int tile_w = 160, tile_h = 120, gap = 8, label_h = 22, per_row = 4;
// A cell holds the same picture twice, side by side: 2 * 160 + 8 = 328 wide and 120 + 22 = 142
// high.
constexpr int cell_w = 2 * tile_w + gap, cell_h = tile_h + label_h;

// Sets opaque pixels directly in squares of 10 by 10. Nothing is clipped here, so the rectangle
// must lie inside the image.
void checker(Image& img, int ox, int oy, int w, int h)
{
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float v = ((x / 10) + (y / 10)) % 2 ? 0.42f : 0.58f;
            float* p = img.at(ox + x, oy + y);
            p[0] = p[1] = p[2] = v;
            p[3] = 1;
        }
}

int sheet_main(const std::string& stage, const std::string& out)
{
    auto names = pictures_names();
    // Rounds up so a part-filled last row still gets its space: 9 names give (9 + 3) / 4 = 3 rows.
    int rows = static_cast<int>((names.size() + per_row - 1) / per_row);
    // Columns are 328 + 16 = 344 apart and rows 142 + 8 = 150 apart, so three rows need a sheet of
    // 1384 by 458. The same steps place the cells in the loop below.
    int width = gap + per_row * (cell_w + 2 * gap), height = gap + rows * (cell_h + gap);
    Image sheet = image_new(width, height, {0.12f, 0.12f, 0.14f, 1});
    for (std::size_t i = 0; i < names.size(); ++i) {
        Image pic;
        std::string path = (std::filesystem::path(stage) / names[i]).string();
        if (!image_read(path, pic)) {
            std::fprintf(stderr, "content_sheet: %s: cannot read the picture\n", path.c_str());
            return 1;
        }
        // Pictures of 512 pixels or more are shown stretched to the screen, smaller
        // ones (textures and sprites) at a quarter of their size, doubled when tiny.
        int w = tile_w, h = tile_h;
        // Both sides must be below 512. One long side is enough to have the picture stretched to
        // the full tile, whatever its proportions.
        if (pic.w < 512 && pic.h < 512) {
            w = pic.w / 4;
            h = pic.h / 4;
            // Width alone decides the doubling, and height follows to keep the shape: 64 by 32
            // becomes 16 by 8, then 32 by 16, then 64 by 32.
            while (w < 48) {
                w *= 2;
                h *= 2;
            }
        }
        Image small = image_resample(pic, w, h);
        int cx = gap + static_cast<int>(i % per_row) * (cell_w + 2 * gap);
        int cy = gap + static_cast<int>(i / per_row) * (cell_h + gap);
        Image black = image_new(tile_w, tile_h, {0, 0, 0, 1});
        Image check = image_new(tile_w, tile_h);
        checker(check, 0, 0, tile_w, tile_h);
        image_over(black, small, (tile_w - w) / 2, (tile_h - h) / 2);
        image_over(check, small, (tile_w - w) / 2, (tile_h - h) / 2);
        image_over(sheet, black, cx, cy);
        image_over(sheet, check, cx + tile_w + gap, cy);
        // The mask is as large as the sheet so the text can use sheet coordinates. A new one for
        // each picture keeps earlier labels from being filled again.
        Mask label = mask_new(width, height);
        text_draw(label, Font::mono, 13, names[i] + "  " + std::to_string(pic.w) + "x" + std::to_string(pic.h), cx,
                  cy + tile_h + 16);
        image_fill_mask(sheet, label, {0.9f, 0.9f, 0.9f, 1});
    }
    if (!image_write_png(out, sheet, false)) {
        std::fprintf(stderr, "content_sheet: %s: cannot write\n", out.c_str());
        return 1;
    }
    text_shutdown();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app("", "content_sheet");
    command_line_describe(app, "usage: content_sheet STAGE_DIR OUT.png",
                          "Draws a contact sheet of the show's pictures from a content stage folder.");
    std::string stage, out;
    app.add_option("STAGE_DIR", stage, "the content stage (skumring_content --stage)")->required();
    app.add_option("OUT", out, "the PNG file to write")->required();
    int code = command_line_parse(app, argc, argv);
    // A negative code means carry on; zero or more is the exit status to return at once.
    if (code >= 0)
        return code;
    return sheet_main(stage, out);
}
