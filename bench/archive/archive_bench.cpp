// Unpack throughput of a RAR 2.0 archive of the show's size (mixed data), next to
// unar on the same archive, plus the writer's packing speed.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive/rar_writer.h"
#include "data/archive/archive.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Times reading an archive back entry by entry. Without an argument, main packs a set of synthetic
// files in memory, writes the archive to a temporary directory and extracts the entries by name,
// then runs unar on the same archive if the shell finds it. With a path argument, bench_real times
// that archive instead and nothing is generated. The generators draw from one shared random
// sequence, so the order of their calls decides the bytes. Extraction figures keep the fastest
// round, the one least disturbed by other load.
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// 44.1 kHz stereo 16-bit: tones plus noise, like decoded music.
Bytes pcm(std::size_t n, std::mt19937& rng)
{
    Bytes b(n);
    // Each step writes one stereo frame, low byte first, with a 220 Hz tone in one channel and 330
    // Hz in the other. The peak is 6000 + 3000 + 1024 = 10024, so samples fit 16 bits without
    // clipping. Up to three bytes left over at the end stay zero.
    for (std::size_t i = 0; i + 3 < n; i += 4) {
        double t = static_cast<double>(i / 4) / 44100.0;
        for (int c = 0; c < 2; ++c) {
            int v = static_cast<int>(6000 * std::sin(t * (220 + 110 * c) * 6.2832) + 3000 * std::sin(t * 1375.0)) +
                    static_cast<int>(rng() % 2048) - 1024;
            b[i + 2 * c] = static_cast<std::uint8_t>(v);
            b[i + 2 * c + 1] = static_cast<std::uint8_t>(v >> 8);
        }
    }
    return b;
}

// An uncompressed 24-bit picture: gradients, shapes and grain.
Bytes picture(int w, int h, std::mt19937& rng)
{
    Bytes b(static_cast<std::size_t>(w) * h * 3);
    std::size_t k = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // For 640x480 the disc is centred on (320, 160) with a radius of 120; comparing
            // squares avoids a root.
            bool disc = (x - w / 2) * (x - w / 2) + (y - h / 3) * (y - h / 3) < (h / 4) * (h / 4);
            int grain = static_cast<int>(rng() % 8);
            b[k++] = static_cast<std::uint8_t>(disc ? 220 + grain : (x * 255 / w + grain));
            b[k++] = static_cast<std::uint8_t>(disc ? 180 : (y * 255 / h + grain));
            b[k++] = static_cast<std::uint8_t>((x ^ y) & 0x3F);
        }
    return b;
}

// Already compressed data (like JPEG or Ogg files): random bytes.
Bytes noise(std::size_t n, std::mt19937& rng)
{
    Bytes b(n);
    for (auto& x : b)
        x = static_cast<std::uint8_t>(rng());
    return b;
}

Bytes text(std::size_t n, std::mt19937& rng)
{
    static const char* words[] = {"KRS0 ",         "camera ", "light ",  "0.250000 ", "material ",
                                  "texture.png\n", "-1.5 ",   "object ", "key ",      "spline ",
                                  "fog ",          "{\n",     "}\n"};
    Bytes b;
    // Whole words are appended until n is reached or passed; the resize below then cuts the
    // surplus, so the result has exactly n bytes.
    while (b.size() < n) {
        // The modulus must equal the number of words in the table.
        const char* w = words[rng() % 13];
        while (*w)
            b.push_back(static_cast<std::uint8_t>(*w++));
    }
    b.resize(n);
    return b;
}

// Every entry of a real archive (the show's data.dat), one by one in archive
// order as the show asks for them: each request walks the headers up to its
// entry, so the header reads count as much as the unpacking.
int bench_real(const char* path)
{
    std::vector<std::string> names;
    bool solid = false;
    // The lambda captures nothing, so it converts to a plain function pointer; the name list
    // reaches it through the context argument.
    auto visit = [](const ArchiveEntry& e, void* context) {
        if (!e.directory)
            static_cast<std::vector<std::string>*>(context)->push_back(e.name);
    };
    if (!archive_list(path, visit, &names, &solid)) {
        std::fprintf(stderr, "archive_bench: %s: %s\n", path, archive_error());
        return 1;
    }
    double best = 1e9;
    std::size_t total = 0;
    for (int round = 0; round < 5; ++round) {
        // Reset per round, so that the printed size is that of one pass and not of five.
        total = 0;
        double t0 = now();
        for (const std::string& name : names) {
            unsigned char* bytes = nullptr;
            std::uint32_t size = 0;
            if (!archive_extract(path, name.c_str(), &bytes, &size)) {
                std::fprintf(stderr, "archive_bench: %s: %s\n", name.c_str(), archive_error());
                return 1;
            }
            total += size;
            // The extracted buffer belongs to the caller; freeing it is part of the measured time.
            std::free(bytes);
        }
        best = std::min(best, now() - t0);
    }
    std::printf("%s: %zu entries, %.1f MB, every entry by name: %.1f ms (best of 5)\n", path, names.size(),
                static_cast<double>(total) / (1024.0 * 1024.0), best * 1000.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1)
        return bench_real(argv[1]);
    // The fixed seed gives the same data on every run, so figures from different runs can be
    // compared.
    std::mt19937 rng(7);
    std::vector<RarWriterFile> files;
    files.push_back({"music.pcm", pcm(8u << 20, rng)});
    for (int i = 0; i < 12; ++i)
        files.push_back({"pictures/pic" + std::to_string(i) + ".bmp", picture(640, 480, rng)});
    for (int i = 0; i < 6; ++i)
        files.push_back({"images/img" + std::to_string(i) + ".jpg", noise(300000, rng)});
    for (int i = 0; i < 6; ++i)
        files.push_back({"scenes/scene" + std::to_string(i) + ".krs", text(400000, rng)});
    std::size_t total = 0;
    for (auto& f : files)
        total += f.bytes.size();
    // Both directions are rated by unpacked size: 8,388,608 + 12 x 921,600 + 6 x 300,000 + 6 x
    // 400,000 = 23,647,808 bytes, about 22.6 MB.
    const double mb = static_cast<double>(total) / (1024.0 * 1024.0);

    double t0 = now();
    Bytes archive = rar_writer_build(files, {});
    double t_pack = now() - t0;
    std::printf("data: %zu files, %.1f MB; archive %.1f MB (ratio %.2f)\n", files.size(), mb,
                static_cast<double>(archive.size()) / (1024.0 * 1024.0),
                static_cast<double>(archive.size()) / static_cast<double>(total));
    std::printf("writer: packed in %.2f s = %.1f MB/s\n", t_pack, mb / t_pack);

    // The process id keeps two runs at the same time out of each other's directory.
    fs::path dir = fs::temp_directory_path() / ("skumring_archive_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path path = dir / "data.dat";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(archive.data(), 1, archive.size(), f);
        std::fclose(f);
    }

    // Ours: every entry, as the show loads them (archive opened anew per entry).
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        t0 = now();
        for (auto& f : files) {
            unsigned char* bytes = nullptr;
            std::uint32_t size = 0;
            // Entries are unpacked to memory here, while the unar figure below also includes
            // starting the process and writing the files.
            if (!archive_extract(path.c_str(), f.name.c_str(), &bytes, &size)) {
                std::printf("extract %s failed: %s\n", f.name.c_str(), archive_error());
                return 1;
            }
            std::free(bytes);
        }
        best = std::min(best, now() - t0);
    }
    std::printf("skumring reader: %.3f s = %.1f MB/s (best of 3)\n", best, mb / best);

    if (std::system("command -v unar >/dev/null 2>&1") == 0) {
        double unar_best = 1e9;
        for (int round = 0; round < 3; ++round) {
            fs::path out = dir / "out";
            // Cleared before the clock starts, so each round writes into an empty place and the
            // deletion is not timed.
            fs::remove_all(out);
            std::string command = "unar -q -f -D -o '" + out.string() + "' '" + path.string() + "' >/dev/null 2>&1";
            t0 = now();
            int rc = std::system(command.c_str());
            double t = now() - t0;
            if (rc != 0) {
                std::printf("unar failed (%d)\n", rc);
                // A failure ends the rounds, but the best time of earlier ones is still printed;
                // if the first fails, unar_best stays at 1e9 and no figure appears.
                break;
            }
            unar_best = std::min(unar_best, t);
        }
        if (unar_best < 1e9)
            std::printf("unar (to disk): %.3f s = %.1f MB/s (best of 3)\n", unar_best, mb / unar_best);
    } else {
        std::printf("unar: not installed\n");
    }
    fs::remove_all(dir);
    return 0;
}
