/*
 * Hands the command line to player_main and returns its exit code.
 */
#include "shell/player.h"

int main(int argc, char** argv) { return player_main(argc, argv); }
