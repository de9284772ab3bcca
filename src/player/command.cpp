// The player's commands in words: reading and writing them.
#include "player/command.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Turns a line of text into a Command and a Command back into text. command_parse checks the raw
// bytes, splits them with words_of, rewrites some mpv spellings into the player's own words, and
// only then looks at the first word: in kPlainCommands for commands without an argument, then
// among those that take a number, which number_of reads. command_text goes the other way over the
// same table. No state is kept between calls.
constexpr double kLargestSeek = 100000.0;  // seconds: far past either end, clamped when run

struct CommandName {
    const char* word;
    CommandKind kind;
};

// Commands without an argument.
constexpr CommandName kPlainCommands[] = {
    {"pause", CommandKind::pause},
    {"play", CommandKind::play},
    {"toggle-pause", CommandKind::toggle_pause},
    {"mute", CommandKind::mute},
    {"full-screen", CommandKind::full_screen},
    {"overlay", CommandKind::overlay},
    {"screenshot", CommandKind::screenshot},
    {"quit", CommandKind::quit},
};

// Splits at runs of blanks and tabs, so "  seek   +5 " gives "seek" and "+5", and a text of blanks
// alone gives an empty list, which command_parse reports as no command.
std::vector<std::string> words_of(const std::string& text)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t')
            ++i;
        if (i > start)
            words.push_back(text.substr(start, i - start));
    }
    return words;
}

// A number as people write one: "5", "+5", "-2.5"; finite and within `limit`.
bool number_of(const std::string& word, double limit, double* value, bool* signed_)
{
    if (word.empty() || word.size() > 32)
        return false;
    // strtod also takes exponents, hexadecimal, "inf" and "nan"; letting through only digits,
    // signs and the point shuts those out before it runs.
    for (char c : word)
        if (!(c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')))
            return false;
    char* end = nullptr;
    const double v = std::strtod(word.c_str(), &end);
    // The whole word must be consumed: "5-3" stops at the minus and "-" is not read at all, so
    // both fail. Only success writes the two results.
    if (!end || *end != '\0' || !std::isfinite(v) || std::fabs(v) > limit)
        return false;
    *value = v;
    *signed_ = word[0] == '+' || word[0] == '-';
    return true;
}

// The sign carries meaning: with it, 5 becomes "+5", which command_parse reads for volume as a
// change; without it, "5" is a level to set.
std::string number_text(double value, bool sign)
{
    char text[48];
    std::snprintf(text, sizeof text, sign ? "%+g" : "%g", value);
    return text;
}

}  // namespace

// Writes *command only on success and *error only on failure; the other keeps what the caller had
// in it.
bool command_parse(const std::string& text, Command* command, std::string* error)
{
    if (text.size() > kCommandTextLimit) {
        *error = "a command is at most " + std::to_string(kCommandTextLimit) + " characters";
        return false;
    }
    // Unsigned, so that UTF-8 bytes above 0x7F do not turn negative where char is signed and count
    // as control characters.
    for (unsigned char c : text)
        if (c < 0x20 && c != '\t') {
            *error = "a command is text";
            return false;
        }
    std::vector<std::string> words = words_of(text);
    if (words.empty()) {
        *error = "no command";
        return false;
    }
    // The same commands as mpv spells them, for lines copied from its input.conf.
    if (words.size() == 2 && words[0] == "cycle") {
        if (words[1] == "pause")
            words = {"toggle-pause"};
        else if (words[1] == "mute")
            words = {"mute"};
        else if (words[1] == "fullscreen")
            words = {"full-screen"};
    } else if (words.size() == 3 && words[0] == "add" && (words[1] == "volume" || words[1] == "chapter")) {
        // An unsigned amount gets a plus, since "add volume 5" is a change of 5 and plain "volume
        // 5" would set the level.
        words = {words[1] == "volume" ? "volume" : "section", words[2][0] == '-' ? words[2] : "+" + words[2]};
    } else if (words.size() == 1 && words[0] == "frame-back-step") {
        words = {"frame-step", "-1"};
    }
    const std::string& name = words[0];
    for (const CommandName& plain : kPlainCommands) {
        if (name != plain.word)
            continue;
        if (words.size() != 1) {
            *error = name + " takes no argument";
            return false;
        }
        *command = Command{plain.kind, 0.0};
        return true;
    }
    double value = 0;
    bool sign = false;
    if (name == "seek" || name == "seek-to") {
        if (words.size() != 2 || !number_of(words[1], kLargestSeek, &value, &sign)) {
            *error = name + " needs a number of seconds";
            return false;
        }
        if (name == "seek-to" && value < 0) {
            *error = "seek-to needs a show time of 0 or more";
            return false;
        }
        *command = Command{name == "seek" ? CommandKind::seek : CommandKind::seek_to, value};
        return true;
    }
    if (name == "section" || name == "frame-step") {
        // frame-step alone means one forward; section has no such default and must be given its
        // direction.
        if (words.size() == 1 && name == "frame-step") {
            value = 1;
        } else if (words.size() != 2 || !number_of(words[1], 1.0, &value, &sign) || !(value == 1.0 || value == -1.0)) {
            *error = name + " needs +1 or -1";
            return false;
        }
        *command = Command{name == "section" ? CommandKind::section : CommandKind::frame_step, value};
        return true;
    }
    if (name == "volume") {
        // A written sign picks the kind: "volume +10" is relative, "volume 10" absolute.
        if (words.size() != 2 || !number_of(words[1], 100.0, &value, &sign) || (!sign && value < 0)) {
            *error = "volume needs a percentage: +N or -N to change it, N from 0 to 100 to set it";
            return false;
        }
        *command = Command{sign ? CommandKind::volume : CommandKind::volume_to, value};
        return true;
    }
    *error = "unknown command " + name;
    return false;
}

std::string command_text(const Command& command)
{
    switch (command.kind) {
    case CommandKind::seek: return "seek " + number_text(command.value, true);
    case CommandKind::seek_to: return "seek-to " + number_text(command.value, false);
    case CommandKind::section: return "section " + number_text(command.value, true);
    case CommandKind::frame_step: return "frame-step " + number_text(command.value, true);
    case CommandKind::volume: return "volume " + number_text(command.value, true);
    case CommandKind::volume_to: return "volume " + number_text(command.value, false);
    default: break;
    }
    for (const CommandName& plain : kPlainCommands)
        if (plain.kind == command.kind)
            return plain.word;
    return "";
}

std::string command_time_text(double seconds)
{
    // Written as a negated test so that NaN, for which "greater than" is false, becomes 0 along
    // with negative times.
    if (!(seconds > 0))
        seconds = 0;
    // Truncated, not rounded: 83.9 gives 83 and so "1:23". Minutes are not carried into hours, so
    // 3725 gives "62:05".
    const auto whole = static_cast<long long>(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}
