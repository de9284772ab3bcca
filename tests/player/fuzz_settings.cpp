// libFuzzer target: any bytes as a settings file. The bytes are split into
// lines and each read as a skumring.conf and an input.conf line, where what
// is read must be what the line holds; then they are written as both files
// of a private settings folder and read by the player's own parse, which
// must take only values within the options' limits and say each bad line in
// one line of its own. Nothing may crash, hang or grow without bound.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "player/player.h"
#include "player/settings.h"

namespace {

std::filesystem::path private_dir;

void remove_private_dir()
{
    std::error_code error;
    std::filesystem::remove_all(private_dir, error);
}

void check(bool holds)
{
    if (!holds)
        std::abort();
}

bool plain(const std::string& text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
            return false;
    return true;
}

void check_lines(const SettingsFile& file)
{
    for (const std::string& line : file.lines) {
        check(line.find('\n') == std::string::npos);
        SettingsOption option;
        const std::string problem = settings_option_line(line, &option);
        if (problem.empty() && !option.empty) {
            check(!option.name.empty() && option.name.size() <= 64 && option.name[0] != '-');
            for (char c : option.name)
                check((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
            check(option.has_value == (line.find('=') != std::string::npos));
            check(plain(option.value) && line.find(option.value) != std::string::npos);
        }
        if (!problem.empty())
            check(option.empty && plain(problem) && problem.size() < 200);
        SettingsBinding binding;
        const std::string why = settings_binding_line(line, &binding);
        if (why.empty() && !binding.empty) {
            check(!binding.key.empty() && binding.key.find_first_of(" \t") == std::string::npos);
            check(!binding.command.empty() && binding.command.front() != ' ' && binding.command.back() != ' ');
            check(line.find(binding.key) != std::string::npos && line.find(binding.command) != std::string::npos);
        }
        if (!why.empty())
            check(binding.empty && plain(why.substr(0, why.find(": write"))));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "sk_fuzz_settings_XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        std::abort();
    private_dir = pattern;
    std::atexit(remove_private_dir);
    std::filesystem::create_directories(private_dir / "skumring");
    setenv("XDG_CONFIG_HOME", private_dir.c_str(), 1);
    setenv("HOME", private_dir.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const SettingsFile file = settings_split("settings", bytes);
    check(file.problem.empty() == (bytes.find('\0') == std::string::npos));
    check_lines(file);

    for (const char* name : {"skumring.conf", "input.conf"})
        std::ofstream(private_dir / "skumring" / name, std::ios::binary) << bytes;
    const char* argv[] = {"skumring"};
    const PlayerCommand command = player_parse(1, argv);
    check(command.exit_code == -1 && command.err.empty() && command.out.empty());
    const PlayerOptions& o = command.options;
    check(o.render.samples >= 1 && o.render.samples <= 16 && (o.render.samples & (o.render.samples - 1)) == 0);
    check(o.render.anisotropy >= 1 && o.render.anisotropy <= 16);
    check(o.render.size != RenderSize::fixed || (o.render.width % 8 == 0 && o.render.width * 3 == o.render.height * 4 &&
                                                 o.render.width >= 160 && o.render.width <= 7680));
    check(std::isfinite(o.from) && o.from >= 0 && o.from < 193);
    check(o.to < 0 || (o.to > o.from && o.to <= 193));
    // A window's size is fitted to the screen (0) or within the limits.
    check((o.window_width == 0 && o.window_height == 0) ||
          (o.window_width >= 160 && o.window_width <= 16384 && o.window_height >= 120 && o.window_height <= 16384));
    check(o.volume >= 0 && o.volume <= 100 && o.screen >= 0);
    check(o.audio.empty() || o.audio == "server" || o.audio == "sdl" || o.audio == "virtual" || o.audio == "none");
    // Every note is one line of its own, naming its file.
    for (std::size_t at = 0; at < command.notes.size();) {
        const std::size_t end = command.notes.find('\n', at);
        check(end != std::string::npos);
        const std::string line = command.notes.substr(at, end - at);
        check(line.rfind("skumring: " + private_dir.string() + "/skumring/", 0) == 0);
        at = end + 1;
    }
    check(command.bindings.size() <= file.lines.size());
    return 0;
}
