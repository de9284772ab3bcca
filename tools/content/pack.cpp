#include "content/pack.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "archive/rar_writer.h"

namespace fs = std::filesystem;

std::vector<std::string> pack_list(const std::string& stage, const std::vector<std::string>& first)
{
    std::vector<std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(stage))
        if (e.is_regular_file())
            all.push_back(fs::relative(e.path(), stage).generic_string());
    std::sort(all.begin(), all.end());
    std::set<std::string> present(all.begin(), all.end()), taken;
    std::vector<std::string> out;
    for (const auto& n : first)
        if (present.count(n) && !taken.count(n)) {
            out.push_back(n);
            taken.insert(n);
        }
    for (const auto& n : all)
        if (!taken.count(n))
            out.push_back(n);
    return out;
}

bool pack_archive(const std::string& stage, const std::vector<std::string>& names, const std::string& archive)
{
    std::vector<RarWriterFile> files;
    for (const auto& n : names) {
        RarWriterFile f;
        f.name = n;
        std::FILE* in = std::fopen((fs::path(stage) / n).string().c_str(), "rb");
        if (!in) {
            std::fprintf(stderr, "content: cannot read %s\n", n.c_str());
            return false;
        }
        std::uint8_t buf[65536];
        std::size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, in)) > 0)
            f.bytes.insert(f.bytes.end(), buf, buf + got);
        std::fclose(in);
        files.push_back(std::move(f));
    }
    // Compressed, not solid: the show's reader walks the headers and unpacks only the wanted entry.
    // Pictures, music and the clip are compressed already and would shrink by a percent or two:
    // they are stored, so loading them is a copy.
    RarWriterOptions options;
    options.store_below_percent = 5;
    auto bytes = rar_writer_build(files, options);
    fs::create_directories(fs::path(archive).parent_path());
    std::string tmp = archive + ".tmp";
    std::FILE* out = std::fopen(tmp.c_str(), "wb");
    if (!out) {
        std::fprintf(stderr, "content: cannot write %s\n", tmp.c_str());
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    ok = std::fclose(out) == 0 && ok;
    if (ok)
        fs::rename(tmp, archive);
    return ok;
}
