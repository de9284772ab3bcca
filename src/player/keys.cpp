// Key names and the bindings.
#include "player/keys.h"

#include <algorithm>
#include <map>
#include <vector>

#include "platform/win32.h"

namespace {

// Translates between key names and input codes, and keeps the table of what each input does. The
// table is filled from kDefaults on first use, each line going through command_parse and
// keys_input_from_name. keys_binding and keys_bind both see to that before touching the table, so
// a binding made early lands on top of the defaults instead of being wiped by them. keys_help
// reads kDefaults directly and so shows the defaults, not later changes.
struct NamedInput {
    const char* name;
    PlayerInput input;
};

// Searched in both directions, by name and by code. Letters, digits and F1 to F12 are missing
// because both functions compute them.
constexpr NamedInput kNamedInputs[] = {
    {"SPACE", VK_SPACE},
    {"ENTER", VK_RETURN},
    {"TAB", VK_TAB},
    {"LEFT", VK_LEFT},
    {"RIGHT", VK_RIGHT},
    {"UP", VK_UP},
    {"DOWN", VK_DOWN},
    {"PGUP", VK_PRIOR},
    {"PGDWN", VK_NEXT},
    {"HOME", VK_HOME},
    {"END", VK_END},
    {".", VK_OEM_PERIOD},
    {",", VK_OEM_COMMA},
    {"MBTN_LEFT_DBL", kInputLeftDouble},
    {"MBTN_RIGHT", kInputRight},
    {"WHEEL_UP", kInputWheelUp},
    {"WHEEL_DOWN", kInputWheelDown},
};

// The default bindings, in the order --help lists them; inputs of one line
// share its command.
struct DefaultLine {
    const char* inputs;  // names, separated by spaces
    const char* command;
    const char* what;
};

// Were an input named on two lines, the later one would win, since load_defaults assigns in this
// order.
constexpr DefaultLine kDefaults[] = {
    {"q", "quit", "quit (Escape, which cannot be rebound, ends the show too)"},
    {"SPACE p MBTN_RIGHT", "toggle-pause", "pause and go on"},
    {"LEFT WHEEL_DOWN", "seek -5", "5 seconds back"},
    {"RIGHT WHEEL_UP", "seek +5", "5 seconds forward"},
    {"DOWN", "seek -60", "a minute back"},
    {"UP", "seek +60", "a minute forward"},
    {"PGUP", "section -1", "previous section (this one's start when more than 2 s into it)"},
    {"PGDWN", "section +1", "next section"},
    {"HOME", "seek-to 0", "start again"},
    {",", "frame-step -1", "one frame back, paused"},
    {".", "frame-step +1", "one frame forward, paused"},
    {"f F11 Alt+ENTER MBTN_LEFT_DBL", "full-screen", "full screen or window"},
    {"m", "mute", "sound off and on"},
    {"9", "volume -10", "quieter"},
    {"0", "volume +10", "louder"},
    {"TAB i", "overlay", "overlay: show time, cue, section, frames per second, frame times"},
    {"s F12", "screenshot", "screenshot of the picture shown (see below)"},
};

std::map<PlayerInput, Command>& bindings()
{
    // Built on the first call, so the table can be used whatever order the program's static
    // objects are set up in.
    static std::map<PlayerInput, Command> table;
    return table;
}

bool defaults_loaded = false;

std::vector<std::string> split(const char* text)
{
    std::vector<std::string> words;
    std::string word;
    for (const char* p = text;; ++p) {
        // The terminating zero counts as a separator, so the last word is stored before the loop
        // ends. Repeated spaces give no empty words.
        if (*p == ' ' || *p == '\0') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
            if (*p == '\0')
                break;
        } else {
            word += *p;
        }
    }
    return words;
}

void load_defaults()
{
    // Bindings made with keys_bind go too, which is what makes this serve keys_reset.
    bindings().clear();
    for (const DefaultLine& line : kDefaults) {
        Command command;
        std::string error;
        if (!command_parse(line.command, &command, &error))
            continue;
        for (const std::string& name : split(line.inputs)) {
            PlayerInput input = 0;
            if (keys_input_from_name(name, &input, &error))
                bindings()[input] = command;
        }
    }
    defaults_loaded = true;
}

}  // namespace

bool keys_input_from_name(const std::string& name, PlayerInput* input, std::string* error)
{
    std::string key = name;
    PlayerInput alt = 0;
    // The length test leaves a bare "Alt+" whole, to be refused as an unknown key instead of
    // becoming an empty name.
    if (key.size() > 4 && key.compare(0, 4, "Alt+") == 0) {
        alt = kInputAlt;
        key = key.substr(4);
    }
    // Tested with the prefix already off, so "Alt+ESC" is refused as well.
    if (key == "ESC") {
        *error = "ESC cannot be bound: Escape always ends the show";
        return false;
    }
    if (key.size() == 1) {
        const char c = key[0];
        // Both cases of a letter give the same input: "m" and "M" are both 77, the code of 'M'.
        if (c >= 'a' && c <= 'z') {
            *input = alt + (c - 'a' + 'A');
            return true;
        }
        if (c >= 'A' && c <= 'Z') {
            *input = alt + c;
            return true;
        }
        if (c >= '0' && c <= '9') {
            *input = alt + c;
            return true;
        }
    }
    if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F') {
        int n = 0;
        // "F11" counts 1, then 11. A character that is not a digit sets -100, and digits after it
        // keep the number negative ("Fx5" gives -995), so the range test below refuses it.
        for (std::size_t i = 1; i < key.size(); ++i)
            n = key[i] >= '0' && key[i] <= '9' ? n * 10 + (key[i] - '0') : -100;
        if (n >= 1 && n <= 12) {
            *input = alt + VK_F1 + (n - 1);
            return true;
        }
    }
    // "." and "," come through here too, as the single-character tests above do not take them. Alt
    // is not accepted with pointer inputs, so "Alt+WHEEL_UP" is unknown.
    for (const NamedInput& named : kNamedInputs)
        if (key == named.name && !(alt && named.input >= kInputPointer)) {
            *input = alt + named.input;
            return true;
        }
    *error = "unknown key " + name;
    return false;
}

std::string keys_input_name(PlayerInput input)
{
    std::string prefix;
    // The pointer's codes do not contain the Alt bit, so they pass unchanged. With it removed, the
    // ranges below see the plain code.
    if (input & kInputAlt) {
        prefix = "Alt+";
        input -= kInputAlt;
    }
    if (input >= 'A' && input <= 'Z')
        return prefix + static_cast<char>(input - 'A' + 'a');
    if (input >= '0' && input <= '9')
        return prefix + static_cast<char>(input);
    if (input >= VK_F1 && input < VK_F1 + 12)
        return prefix + "F" + std::to_string(input - VK_F1 + 1);
    for (const NamedInput& named : kNamedInputs)
        if (named.input == input)
            return prefix + named.name;
    return "";
}

const Command* keys_binding(PlayerInput input)
{
    if (!defaults_loaded)
        load_defaults();
    // find, unlike [], adds no empty entry for an unbound input. The pointer returned leads into
    // the table: a map keeps its entries in place when others are added, but keys_reset ends it.
    auto it = bindings().find(input);
    return it == bindings().end() ? nullptr : &it->second;
}

void keys_bind(PlayerInput input, const Command& command)
{
    if (!defaults_loaded)
        load_defaults();
    bindings()[input] = command;
}

void keys_reset() { load_defaults(); }

std::string keys_help()
{
    std::string text;
    for (const DefaultLine& line : kDefaults) {
        std::string names;
        for (const std::string& name : split(line.inputs))
            names += (names.empty() ? "" : ", ") + name;
        std::string row = "  " + names;
        // Pads to column 36, and always by at least one space so that long names do not touch the
        // command. "  SPACE, p, MBTN_RIGHT" has 22 characters and gets 14 spaces; the command is
        // padded to column 52 the same way.
        row.resize(std::max<std::size_t>(row.size() + 1, 36), ' ');
        row += line.command;
        row.resize(std::max<std::size_t>(row.size() + 1, 52), ' ');
        text += row + line.what + "\n";
    }
    return text;
}
