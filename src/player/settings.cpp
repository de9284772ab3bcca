// The settings files: where they are, their lines, and a line's parts.
#include "player/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Longest option name taken, in bytes; a name of exactly this length still passes.
constexpr std::size_t kOptionNameLimit = 64;

bool is_space(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// Length of the UTF-8 sequence starting at text[at], 0 when it is none.
std::size_t utf8_length(std::string_view text, std::size_t at)
{
    // Through unsigned char: where char is signed, bytes from 0x80 up would be negative and pass
    // for ASCII below.
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t n = 0;
    unsigned smallest = 0;
    unsigned code = 0;
    if (lead < 0x80)
        return 1;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they are no lead bytes here.
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
        code = lead & 0x1Fu;
        smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        code = lead & 0x0Fu;
        smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        code = lead & 0x07u;
        smallest = 0x10000;
    } else {
        // A continuation byte (0x80 to 0xBF) without a lead before it ends here, as do 0xF5 and
        // up.
        return 0;
    }
    // A sequence cut off by the end of the line is no text; the check also keeps the loop below
    // inside the view.
    if (at + n > text.size())
        return 0;
    for (std::size_t i = 1; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[at + i]);
        if ((c & 0xC0u) != 0x80u)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and then
        // 0x20AC.
        code = (code << 6) | (c & 0x3Fu);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    // `smallest` turns away overlong forms: E0 80 80 has the right shape but gives 0, under 0x800.
    // F4 90 80 80 gives 0x110000 and fails at the upper end.
    return code >= smallest && code <= 0x10FFFF && !surrogate ? n : 0;
}

// What makes a line no line of text, "" for a good one.
std::string text_problem(std::string_view line)
{
    if (line.size() > kSettingsLineLimit)
        return "the line is longer than " + std::to_string(kSettingsLineLimit) + " bytes";
    for (std::size_t at = 0; at < line.size();) {
        const auto c = static_cast<unsigned char>(line[at]);
        // Looked at before utf8_length, which takes any byte under 0x80 as good. A tab passes, as
        // it parts words like a space.
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return "not text (a control byte at column " + std::to_string(at + 1) + ")";
        const std::size_t n = utf8_length(line, at);
        if (n == 0)
            return "not text (no UTF-8 at column " + std::to_string(at + 1) + ")";
        at += n;
    }
    return "";
}

// The words of a settings line: false for a line with nothing on it (blank, a
// comment) or one that is no text, which `problem` then names.
bool words_of(std::string_view* line, std::string* problem)
{
    *problem = text_problem(*line);
    *line = trimmed(*line);
    // The text check saw the line as it came, so a comment with bad bytes in it is reported too.
    return problem->empty() && !line->empty() && line->front() != '#';
}

bool option_name_character(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

bool option_name(std::string_view name)
{
    return !name.empty() && name.size() <= kOptionNameLimit && name.front() != '-' &&
           std::all_of(name.begin(), name.end(), option_name_character);
}

}  // namespace

std::string settings_folder()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return std::string(config) + "/skumring";
    const char* home = std::getenv("HOME");
    if (home && *home)
        return std::string(home) + "/.config/skumring";
    return "";
}

SettingsFile settings_split(const std::string& path, std::string_view bytes)
{
    SettingsFile file;
    file.path = path;
    if (const std::size_t nul = bytes.find('\0'); nul != std::string_view::npos) {
        const auto line = 1 + std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(nul), '\n');
        file.problem = path + ":" + std::to_string(line) + ": not a text file (a NUL byte); nothing of it is taken";
        return file;
    }
    // A newline ends a line and does not start one: "a\nb\n" gives two lines. "a\n\nb" gives
    // three, the empty one kept so that lines[i] is always line i + 1 of the file.
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        // The CR of a CRLF ending goes here; left on, text_problem would refuse the line for a
        // control byte.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        file.lines.emplace_back(line);
        // The last line may lack its newline. Without this break end + 1 would wrap round to 0 and
        // the loop would not end.
        if (end == std::string_view::npos)
            break;
        bytes.remove_prefix(end + 1);
    }
    return file;
}

SettingsFile settings_read(const std::string& path)
{
    SettingsFile file;
    file.path = path;
    // Not blocking: a pipe or a device in the file's place is not waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // ENOTDIR, a plain file where the path needs a folder, counts as an absent file just as
        // ENOENT does.
        if (errno != ENOENT && errno != ENOTDIR)
            file.problem = path + ": cannot read it: " + std::strerror(errno);
        return file;
    }
    struct stat st {};
    std::string bytes;
    // Asked of the open descriptor and not of the path, so the answer is about the very file read
    // below.
    if (::fstat(fd, &st) != 0) {
        file.problem = path + ": cannot read it: " + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        file.problem = path + ": not a file; it is not read";
    } else {
        // Up to one byte more than a file may have, to tell one that is larger.
        bytes.resize(kSettingsFileLimit + 1);
        std::size_t have = 0;
        // read may give fewer bytes than asked for, so it is repeated until the end of the file or
        // a full buffer; a call broken off by a signal (EINTR) is simply made again.
        while (have < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                file.problem = path + ": cannot read it: " + std::strerror(errno);
                break;
            }
            if (n == 0)
                break;
            have += static_cast<std::size_t>(n);
        }
        bytes.resize(have);
        if (file.problem.empty() && have > kSettingsFileLimit)
            file.problem = path + ": larger than " + std::to_string(kSettingsFileLimit >> 20) + " MiB; it is not read";
    }
    ::close(fd);
    if (!file.problem.empty())
        return file;
    return settings_split(path, bytes);
}

std::string settings_option_line(std::string_view line, SettingsOption* option)
{
    *option = SettingsOption{};
    if (std::string problem; !words_of(&line, &problem))
        return problem;
    const std::size_t equals = line.find('=');
    // Without an = the position is npos and substr takes the whole line, so a flag alone is all
    // name.
    const std::string_view name = trimmed(line.substr(0, equals));
    // Caught ahead of the general check, which refuses a leading - without saying why: "--loop"
    // gets the hint to write loop.
    if (name.size() > 2 && name.substr(0, 2) == "--" && option_name(name.substr(2)))
        return "write the option without --: " + std::string(name.substr(2));
    if (!option_name(name))
        return "not an option: write option=value, or the option alone";
    option->empty = false;
    option->name = name;
    if (equals != std::string_view::npos) {
        std::string_view value = trimmed(line.substr(equals + 1));
        // Quotes go only as a pair around the whole value, and only one pair; what is inside keeps
        // its spaces. The size check stops a single quote mark from counting as both ends.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // Tells "option=", whose value is empty, from "option" alone.
        option->has_value = true;
        option->value = value;
    }
    return "";
}

std::string settings_binding_line(std::string_view line, SettingsBinding* binding)
{
    *binding = SettingsBinding{};
    if (std::string problem; !words_of(&line, &problem))
        return problem;
    std::size_t gap = 0;
    while (gap < line.size() && !is_space(line[gap]))
        ++gap;
    // The space in front stays on for now, so that a # right after it is seen as a comment: "F1 #
    // help" is left with no command and is reported.
    std::string_view command = line.substr(gap);
    for (std::size_t at = 0; at < command.size(); ++at)
        if (command[at] == '#' && at > 0 && is_space(command[at - 1])) {
            command = command.substr(0, at);
            break;
        }
    command = trimmed(command);
    if (command.empty())
        return "no command for the key " + std::string(line.substr(0, gap)) + ": write KEY COMMAND";
    binding->empty = false;
    binding->key = line.substr(0, gap);
    binding->command = command;
    return "";
}

std::string settings_expand_home(const std::string& value)
{
    const char* home = std::getenv("HOME");
    if (!home || !*home || value.empty() || value[0] != '~' || (value.size() > 1 && value[1] != '/'))
        return value;
    // Only the ~ is cut and the slash stays: with HOME=/home/u, ~/Pictures becomes
    // /home/u/Pictures and ~ alone /home/u.
    return home + value.substr(1);
}
