// The player's commands in words (input.conf, the remote interfaces) and its
// keys by name, as tables.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"
#include "player/command.h"
#include "player/keys.h"

namespace {

// The text command_text gives need not be the words a command was read from, so a row holds both.
// That text is then parsed once more, which proves that it can stand in for the original.
TEST(PlayerCommands, WordsReadAsCommandsAndBack)
{
    struct Case {
        const char* text;
        CommandKind kind;
        // This is 0 for the commands that take no number. A bare frame-step reads as 1 and
        // frame-back-step as -1.
        double value;
        const char* words;  // command_text of the result
    };
    // A sign changes what a volume means but not what a seek means. "volume +10" is a change by 10
    // and "volume 70" sets the level, while "seek 2.5" and "seek +60" are both relative and are
    // written back with their sign. The mpv spellings come back in the player's own words.
    const Case cases[] = {
        {"seek -5", CommandKind::seek, -5, "seek -5"},
        {"seek +60", CommandKind::seek, 60, "seek +60"},
        {"seek 2.5", CommandKind::seek, 2.5, "seek +2.5"},
        {"  seek\t10 ", CommandKind::seek, 10, "seek +10"},
        {"seek-to 96.5", CommandKind::seek_to, 96.5, "seek-to 96.5"},
        {"section +1", CommandKind::section, 1, "section +1"},
        {"section -1", CommandKind::section, -1, "section -1"},
        {"frame-step", CommandKind::frame_step, 1, "frame-step +1"},
        {"frame-step -1", CommandKind::frame_step, -1, "frame-step -1"},
        {"toggle-pause", CommandKind::toggle_pause, 0, "toggle-pause"},
        {"pause", CommandKind::pause, 0, "pause"},
        {"play", CommandKind::play, 0, "play"},
        {"mute", CommandKind::mute, 0, "mute"},
        {"volume +10", CommandKind::volume, 10, "volume +10"},
        {"volume -10", CommandKind::volume, -10, "volume -10"},
        {"volume 70", CommandKind::volume_to, 70, "volume 70"},
        {"full-screen", CommandKind::full_screen, 0, "full-screen"},
        {"overlay", CommandKind::overlay, 0, "overlay"},
        {"screenshot", CommandKind::screenshot, 0, "screenshot"},
        {"quit", CommandKind::quit, 0, "quit"},
        // As mpv's input.conf spells them.
        {"cycle pause", CommandKind::toggle_pause, 0, "toggle-pause"},
        {"cycle fullscreen", CommandKind::full_screen, 0, "full-screen"},
        {"add volume 5", CommandKind::volume, 5, "volume +5"},
        {"add chapter -1", CommandKind::section, -1, "section -1"},
        {"frame-back-step", CommandKind::frame_step, -1, "frame-step -1"},
    };
    for (const Case& c : cases) {
        Command command;
        std::string error;
        // ASSERT ends the whole test at the first row that fails to parse, because the checks
        // below would read a command that was not filled in.
        ASSERT_TRUE(command_parse(c.text, &command, &error)) << c.text << ": " << error;
        EXPECT_EQ(command.kind, c.kind) << c.text;
        // Exact comparison of doubles works here because the fractions in the table, 2.5 and 96.5,
        // have exact binary forms.
        EXPECT_EQ(command.value, c.value) << c.text;
        EXPECT_EQ(command_text(command), c.words) << c.text;
        Command again;
        ASSERT_TRUE(command_parse(command_text(command), &again, &error)) << c.words;
        EXPECT_EQ(again.kind, command.kind);
        EXPECT_EQ(again.value, command.value);
    }
}

TEST(PlayerCommands, BadWordsAreRefusedWithTheReason)
{
    // The text is a std::string so that one row can be built at 300 characters, past the limit of
    // 256. Several rows sit just outside a range, such as volume 101. "nan" and "1e400" look like
    // numbers to a C parser, yet neither is a finite double.
    const std::pair<std::string, const char*> cases[] = {
        {"", "no command"},
        {"jump 5", "unknown command jump"},
        {"seek", "seek needs a number of seconds"},
        {"seek five", "seek needs a number of seconds"},
        {"seek 5 relative", "seek needs a number of seconds"},
        {"seek nan", "seek needs a number of seconds"},
        {"seek 1e400", "seek needs a number of seconds"},
        {"seek-to -3", "seek-to needs a show time of 0 or more"},
        {"section 2", "section needs +1 or -1"},
        {"frame-step 0", "frame-step needs +1 or -1"},
        {"volume 101", "volume needs a percentage"},
        {"volume +150", "volume needs a percentage"},
        {"pause now", "pause takes no argument"},
        {"seek\n5", "a command is text"},
        {std::string(300, 'a'), "a command is at most 256 characters"},
    };
    for (const auto& [text, reason] : cases) {
        Command command;
        std::string error;
        EXPECT_FALSE(command_parse(text, &command, &error)) << text;
        // rfind with position 0 matches at the start alone, so this asks whether the message
        // begins with the reason. The message may go on after it without failing the row.
        EXPECT_EQ(error.rfind(reason, 0), 0u) << text << ": " << error;
    }
}

TEST(PlayerCommands, TimesForPeople)
{
    EXPECT_EQ(command_time_text(0), "0:00");
    // Part seconds are cut off, not rounded: 83.9 is 60 + 23.9 and reads 1:23.
    EXPECT_EQ(command_time_text(83.9), "1:23");
    EXPECT_EQ(command_time_text(193), "3:13");
    // A time before the start reads as the start, without a minus sign.
    EXPECT_EQ(command_time_text(-1), "0:00");
}

TEST(PlayerKeys, NamesAndDefaultBindings)
{
    // The bindings are shared by the whole process and another test changes them, so the defaults
    // are put back before they are checked.
    keys_reset();
    struct Case {
        const char* name;
        PlayerInput input;
        const char* command;  // the default binding, null for none
    };
    // Letters are named in lower case, but their inputs are the virtual-key codes, which equal the
    // upper-case characters. Alt is added to the key's code, so Alt+ENTER and plain ENTER are
    // separate inputs: the first has a binding and the second has none.
    const Case cases[] = {
        {"SPACE", VK_SPACE, "toggle-pause"},
        {"p", 'P', "toggle-pause"},
        {"LEFT", VK_LEFT, "seek -5"},
        {"RIGHT", VK_RIGHT, "seek +5"},
        {"UP", VK_UP, "seek +60"},
        {"DOWN", VK_DOWN, "seek -60"},
        {"PGUP", VK_PRIOR, "section -1"},
        {"PGDWN", VK_NEXT, "section +1"},
        {"HOME", VK_HOME, "seek-to 0"},
        {".", VK_OEM_PERIOD, "frame-step +1"},
        {",", VK_OEM_COMMA, "frame-step -1"},
        {"9", '9', "volume -10"},
        {"0", '0', "volume +10"},
        {"m", 'M', "mute"},
        {"i", 'I', "overlay"},
        {"TAB", VK_TAB, "overlay"},
        {"s", 'S', "screenshot"},
        {"F12", VK_F12, "screenshot"},
        {"f", 'F', "full-screen"},
        {"F11", VK_F11, "full-screen"},
        {"Alt+ENTER", VK_RETURN + kInputAlt, "full-screen"},
        {"q", 'Q', "quit"},
        {"MBTN_LEFT_DBL", kInputLeftDouble, "full-screen"},
        {"MBTN_RIGHT", kInputRight, "toggle-pause"},
        {"WHEEL_UP", kInputWheelUp, "seek +5"},
        {"WHEEL_DOWN", kInputWheelDown, "seek -5"},
        {"ENTER", VK_RETURN, nullptr},
        {"x", 'X', nullptr},
        {"F1", VK_F1, nullptr},
    };
    for (const Case& c : cases) {
        PlayerInput input = 0;
        std::string error;
        ASSERT_TRUE(keys_input_from_name(c.name, &input, &error)) << c.name << ": " << error;
        EXPECT_EQ(input, c.input) << c.name;
        // The name must also come back from the input, in the same spelling as in the table.
        EXPECT_EQ(keys_input_name(input), c.name) << c.name;
        const Command* bound = keys_binding(input);
        if (c.command) {
            ASSERT_NE(bound, nullptr) << c.name;
            EXPECT_EQ(command_text(*bound), c.command) << c.name;
        } else {
            EXPECT_EQ(bound, nullptr) << c.name;
        }
    }
    // F0 and F13 lie just beyond the accepted F1 and F12. "Alt+" has no key after it, and WHEEL_UP
    // is a good name that is refused once Alt is put before it.
    for (const char* bad : {"ESC", "F13", "F0", "SHIFT", "", "Alt+", "Alt+WHEEL_UP", "ab"}) {
        PlayerInput input = 0;
        std::string error;
        EXPECT_FALSE(keys_input_from_name(bad, &input, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

TEST(PlayerKeys, BindingReplacesAndResetRestores)
{
    keys_reset();
    Command seek10;
    std::string error;
    ASSERT_TRUE(command_parse("seek +10", &seek10, &error));
    // RIGHT has a default binding and X has none, so the two calls cover replacing a binding and
    // adding one.
    keys_bind(VK_RIGHT, seek10);
    keys_bind('X', seek10);
    EXPECT_EQ(command_text(*keys_binding(VK_RIGHT)), "seek +10");
    EXPECT_EQ(command_text(*keys_binding('X')), "seek +10");
    EXPECT_EQ(command_text(*keys_binding(kInputWheelUp)), "seek +5");  // the other input of that line is untouched
    keys_reset();
    EXPECT_EQ(command_text(*keys_binding(VK_RIGHT)), "seek +5");
    // A reset also removes bindings that have no default, as well as restoring the replaced ones.
    EXPECT_EQ(keys_binding('X'), nullptr);
}

}  // namespace
