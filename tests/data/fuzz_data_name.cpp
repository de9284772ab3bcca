// libFuzzer target: any bytes as the name of a data file. A private directory holds an archive
// "data.dat" and a folder "data" with files of other contents. Whatever the name, the result
// must be the first archive entry whose name matches it (letters without case, '/', '\' and
// '_' alike, at most 511 characters) or, when none matches, nothing or one of the folder's
// files; never another entry's bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "archive/rar_writer.h"
#include "data/data.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<RarWriterFile> archived;
std::vector<Bytes> folder_contents;
std::filesystem::path private_dir;
int home_dir = -1;

Bytes tagged(const std::string& tag) { return Bytes(tag.begin(), tag.end()); }

// The comparison form of a name, worked out here on its own.
std::string folded(const std::string& name)
{
    std::string out;
    for (char c : name.substr(0, 511)) {
        if (c == '\0')
            break;
        if (c == '\\' || c == '/')
            c = '_';
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        out += c;
    }
    return out;
}

void remove_private_dir()
{
    std::error_code error;
    std::filesystem::remove_all(private_dir, error);
}

void put(const std::string& name, const Bytes& bytes)
{
    std::filesystem::path p = private_dir / "data" / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    folder_contents.push_back(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // In TMPDIR when set (a memory file system makes the runs faster).
    std::string pattern = (std::filesystem::temp_directory_path() / "sk_fuzz_data_XXXXXX").string();
    home_dir = open(".", O_RDONLY | O_DIRECTORY);
    if (home_dir < 0 || !mkdtemp(pattern.data()))
        std::abort();
    private_dir = pattern;
    std::atexit(remove_private_dir);

    archived = {
        {"skjerm_rom/skjerm_rom.krs", tagged("archive 1")},
        {"a/b.txt", tagged("archive 2")},
        {"a_b.txt", tagged("archive 3 (found second, never)")},
        {"ziruzovararorod.ogg", Bytes(3000, 7)},
        {"Mixed\\Case_Name.PNG", tagged("archive 5")},
        {"\xe5\xf8\xe6/\xc5.raw", tagged("archive 6")},
        {std::string(300, 'L'), tagged("archive 7, name cut at 259")},
        {"", tagged("archive 8, no name")},
    };
    Bytes archive = rar_writer_build(archived, {});
    std::ofstream(private_dir / "data.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
    put("only_here.txt", tagged("folder 1"));
    put("skjerm_rom/skjerm_rom.krs", tagged("folder 2 (the archive wins)"));
    put("sub/deeper/file.bin", tagged("folder 3"));
    put(std::string(240, 'f'), tagged("folder 4"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string name(reinterpret_cast<const char*>(data), size);
    name = name.substr(0, name.find('\0'));
    // Names come from the show's own files; ".." would reach past the private directory.
    if (name.find("..") != std::string::npos)
        return 0;
    if (chdir(private_dir.c_str()) != 0)
        std::abort();

    const Bytes* expected = nullptr;
    for (const RarWriterFile& f : archived) {
        if (folded(f.name.substr(0, 259)) == folded(name)) {
            expected = &f.bytes;
            break;
        }
    }
    MemFile* file = data_load(name.c_str());
    if (file) {
        Bytes got(file->bytes, file->bytes + file->size);
        if (file->pos != 0)
            std::abort();
        bool from_folder = false;
        for (const Bytes& b : folder_contents)
            from_folder |= got == b;
        // A folder's name may open as an empty file.
        if (expected ? got != *expected : !(from_folder || got.empty()))
            std::abort();
        mem_close(file);
    } else if (expected) {
        std::abort();
    }
    if (fchdir(home_dir) != 0)
        std::abort();
    return 0;
}
