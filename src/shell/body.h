// Inside the body: the configuration and hooks of the run in progress (the
// display and fatal_error read them).
#pragma once

#include "shell/shell.h"

const ShellConfig& shell_body_config();
const ShellHooks& shell_body_hooks();
