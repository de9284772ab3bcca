// The settings files, kept as people keep them for mpv, in
// $XDG_CONFIG_HOME/skumring (~/.config/skumring without it):
//   skumring.conf  options, one a line: option=value, or a flag alone, with
//                  the command line's names without "--" (resolution=native,
//                  msaa=4, loop, screenshots=~/Pictures); the command line
//                  goes over them
//   input.conf     keys, one a line: KEY COMMAND (RIGHT seek +10), by the
//                  names and commands of keys.h and command.h
// Blank lines and lines starting with # are left out. A bad line is named
// with its file and line number and left out whole; nothing of either file
// can stop the show.
#pragma once

#include <string>
#include <string_view>
#include <vector>

constexpr std::size_t kSettingsLineLimit = 4096;      // bytes a line, without its end
constexpr std::size_t kSettingsFileLimit = 1u << 20;  // bytes a file

// The folder of both files: $XDG_CONFIG_HOME/skumring for an absolute
// XDG_CONFIG_HOME, else $HOME/.config/skumring; "" without either.
std::string settings_folder();

// A file's lines, numbered from 1, or why none are taken ("" and no lines
// for a file that is not there).
struct SettingsFile {
    std::string path;
    std::vector<std::string> lines;
    std::string problem;  // "path: not a text file (line 3 holds a NUL byte)", …
};
// Reads a regular file of at most kSettingsFileLimit bytes: a folder, a
// device or a pipe is not read (nor waited on), a file with a NUL byte is
// not text.
SettingsFile settings_read(const std::string& path);
// The same from bytes in memory (`path` names them in messages).
SettingsFile settings_split(const std::string& path, std::string_view bytes);

// One line of skumring.conf: nothing (blank, a comment), or an option with
// or without a value. A value may be quoted ("~/My Pictures"); ~ at its
// start is for the path options to expand.
struct SettingsOption {
    bool empty = true;
    std::string name;
    bool has_value = false;
    std::string value;
};
// "" with the line read, or what is wrong with it ("unknown option" is for
// the caller, who knows the options).
std::string settings_option_line(std::string_view line, SettingsOption* option);

// One line of input.conf: nothing, or a key name and the command's words (a
// # after a space starts a comment).
struct SettingsBinding {
    bool empty = true;
    std::string key;
    std::string command;
};
std::string settings_binding_line(std::string_view line, SettingsBinding* binding);

// A value's ~ or ~/ at its start as the home folder ($HOME); the value as it
// is without HOME or without a ~ of that form (~user is not expanded).
std::string settings_expand_home(const std::string& value);
