#include "content/pack.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;

std::vector<std::string> pack_list(const std::string& stage, const std::vector<std::string>& first) {
    std::vector<std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(stage))
        if (e.is_regular_file()) all.push_back(fs::relative(e.path(), stage).generic_string());
    std::sort(all.begin(), all.end());
    std::set<std::string> present(all.begin(), all.end()), taken;
    std::vector<std::string> out;
    for (const auto& n : first)
        if (present.count(n) && !taken.count(n)) {
            out.push_back(n);
            taken.insert(n);
        }
    for (const auto& n : all)
        if (!taken.count(n)) out.push_back(n);
    return out;
}

bool pack_archive(const std::string& stage, const std::vector<std::string>& names, const std::string& archive) {
    (void)stage;
    (void)names;
    std::fprintf(stderr, "content: no archive writer in this build; %s not written (the show reads the staged files from data/)\n",
                 archive.c_str());
    return false;
}
