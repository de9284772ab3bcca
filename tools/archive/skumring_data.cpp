// skumring-data: lists, extracts and packs the RAR archives that hold the show's data.
//   skumring-data list ARCHIVE
//   skumring-data extract ARCHIVE NAME
//   skumring-data pack ARCHIVE DIR [--store] [--solid]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/rar_writer.h"
#include "data/archive/archive.h"

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: skumring-data list ARCHIVE\n"
                 "       skumring-data extract ARCHIVE NAME\n"
                 "       skumring-data pack ARCHIVE DIR [--store] [--solid]\n");
    return 2;
}

const char* method_name(std::uint8_t method)
{
    switch (method) {
    case 0x30: return "store";
    case 0x31: return "fastest";
    case 0x32: return "fast";
    case 0x33: return "normal";
    case 0x34: return "good";
    case 0x35: return "best";
    default: return "?";
    }
}

void print_entry(const ArchiveEntry& e, void*)
{
    std::printf("%-40s %10llu %10llu  v%-3u %-7s %-5s %-9s %08X%s%s\n", e.name,
                static_cast<unsigned long long>(e.unpacked_size), static_cast<unsigned long long>(e.packed_size),
                e.unpack_version, method_name(e.method), e.solid ? "solid" : "-",
                e.encrypted ? "encrypted" : "-", e.crc, e.directory ? " dir" : "",
                e.header_ok ? "" : " (header CRC mismatch)");
}

int list(const char* archive)
{
    std::printf("%-40s %10s %10s  %-4s %-7s %-5s %-9s %s\n", "name", "size", "packed", "ver", "method", "solid",
                "encrypted", "crc");
    bool solid = false;
    bool ok = archive_list(archive, print_entry, nullptr, &solid);
    if (!ok) {
        std::fprintf(stderr, "skumring-data: %s\n", archive_error());
        return 1;
    }
    std::printf("archive: %s\n", solid ? "solid" : "not solid");
    return 0;
}

int extract(const char* archive, const char* name)
{
    unsigned char* bytes = nullptr;
    std::uint32_t size = 0;
    if (!archive_extract(archive, "", name, &bytes, &size)) {
        std::fprintf(stderr, "skumring-data: %s\n", archive_error());
        return 1;
    }
    bool ok = std::fwrite(bytes, 1, size, stdout) == size && std::fflush(stdout) == 0;
    std::free(bytes);
    if (!ok) {
        std::fprintf(stderr, "skumring-data: write error\n");
        return 1;
    }
    return 0;
}

int pack(const char* archive, const char* dir, const RarWriterOptions& options)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<RarWriterFile> files;
    fs::recursive_directory_iterator it(dir, ec), end;
    if (ec) {
        std::fprintf(stderr, "skumring-data: cannot read %s\n", dir);
        return 1;
    }
    for (; it != end; it.increment(ec)) {
        if (ec) {
            std::fprintf(stderr, "skumring-data: cannot read %s\n", dir);
            return 1;
        }
        if (!it->is_regular_file())
            continue;
        RarWriterFile f;
        f.name = fs::relative(it->path(), dir).generic_string();
        std::ifstream in(it->path(), std::ios::binary);
        f.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) {
            std::fprintf(stderr, "skumring-data: cannot read %s\n", it->path().c_str());
            return 1;
        }
        if (f.bytes.size() > kArchiveMaxEntrySize) {
            std::fprintf(stderr, "skumring-data: %s is too large\n", it->path().c_str());
            return 1;
        }
        files.push_back(std::move(f));
    }
    // A fixed order keeps the archive identical from build to build.
    std::sort(files.begin(), files.end(), [](const RarWriterFile& a, const RarWriterFile& b) { return a.name < b.name; });
    std::vector<std::uint8_t> bytes = rar_writer_build(files, options);
    std::string temp = std::string(archive) + ".tmp";
    std::FILE* out = std::fopen(temp.c_str(), "wb");
    if (!out) {
        std::fprintf(stderr, "skumring-data: cannot write %s\n", archive);
        return 1;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    ok = std::fclose(out) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), archive) != 0) {
        std::remove(temp.c_str());
        std::fprintf(stderr, "skumring-data: cannot write %s\n", archive);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    std::string command = argv[1];
    if (command == "list" && argc == 3)
        return list(argv[2]);
    if (command == "extract" && argc == 4)
        return extract(argv[2], argv[3]);
    if (command == "pack" && argc >= 4) {
        RarWriterOptions options;
        for (int i = 4; i < argc; ++i) {
            if (std::strcmp(argv[i], "--store") == 0)
                options.store = true;
            else if (std::strcmp(argv[i], "--solid") == 0)
                options.solid = true;
            else
                return usage();
        }
        return pack(argv[2], argv[3], options);
    }
    return usage();
}
