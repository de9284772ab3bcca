/*
 * Passes the command line to record_main, whose result becomes the exit status.
 */
#include "record/record.h"

int main(int argc, char** argv) { return record_main(argc, argv); }
