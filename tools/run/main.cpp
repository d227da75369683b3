// ember-run: runs a program in the 8051 simulator with one command.
#include "run/run.h"

int main(int argc, char** argv) {
  const RunOptions options = ReadRunOptions(argc, argv);
  return RunProgram(options, argc > 0 ? argv[0] : "ember-run");
}
