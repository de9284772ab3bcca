// The player's keys and mouse buttons by name (as mpv's input.conf spells
// them: SPACE, LEFT, PGUP, F11, Alt+ENTER, m, 9, ".", MBTN_RIGHT, WHEEL_UP, …)
// and what each one does: the default bindings, which input.conf can change
// or add to.
#pragma once

#include <string>

#include "player/command.h"

// A key or button: a virtual key of the platform (letters and digits are
// their upper-case codes), with kInputAlt added while Alt is held, or one of
// the pointer's inputs below.
using PlayerInput = int;
constexpr PlayerInput kInputAlt = 0x1000;
constexpr PlayerInput kInputPointer = 0x2000;
constexpr PlayerInput kInputLeftDouble = kInputPointer + 1;  // a double click
constexpr PlayerInput kInputRight = kInputPointer + 2;       // a right click
constexpr PlayerInput kInputWheelUp = kInputPointer + 3;
constexpr PlayerInput kInputWheelDown = kInputPointer + 4;

// The input a name stands for; false for a name nobody knows (or Escape,
// which always ends the show and cannot be bound: `error` says which).
bool keys_input_from_name(const std::string& name, PlayerInput* input, std::string* error);
// The name of an input ("SPACE", "Alt+ENTER"), "" for none.
std::string keys_input_name(PlayerInput input);

// What an input does now: null for nothing.
const Command* keys_binding(PlayerInput input);
// Binds an input to a command (input.conf), in place of what it did.
void keys_bind(PlayerInput input, const Command& command);
// Back to the default bindings.
void keys_reset();

// The default bindings, for --help: one line a binding, "  SPACE, p   toggle-pause".
std::string keys_help();
