// The recorder's movie file: a name checked before anything is loaded, the
// movie written into a temporary file beside it, and moved into place only
// when it is complete. A run that fails leaves neither file behind, also when
// the program ends through exit() or a crash.
#pragma once

#include <string>
#include <vector>

// The container libavformat writes for a movie name by its ending (".mp4",
// ".mkv", ".mov", any letter case); null for any other name.
const char* record_output_container(const std::string& path);

// True when both names lead to the same existing file (also through links).
bool record_same_file(const std::string& a, const std::string& b);

// The files the show may read: `content` (the archive or folder it loads
// from; every file below a folder), the data archive and folder in the working
// directory, beside the program and in the installed share folder, and the
// program itself.
std::vector<std::string> record_input_files(const std::string& content);

// Checks the name of a file to be written: false with the reason in `error`
// when it is one of `inputs`.
bool record_output_not_input(const std::string& path, const std::vector<std::string>& inputs, std::string* error);

// Creates the temporary file in the output's folder; its name in *temp.
// False with the reason (the system's) in `error`.
bool record_output_begin(const std::string& path, std::string* temp, std::string* error);
// Moves the temporary file into place. False with the reason in `error` (the
// temporary file is then removed).
bool record_output_finish(std::string* error);
// Removes the temporary file of an unfinished movie (nothing when none).
// Safe in a signal handler.
void record_output_discard();
