/*
 * Runs one compile as the whole process, with its result as exit status.
 */
#include "driver/driver.h"

// Returning also runs ExitSummary, which RunCompiler registered with atexit.
int main(int argc, char** argv) { return RunCompiler(argc, argv); }
