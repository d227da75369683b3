#include "run/run.h"
int RunDebugger(const RunOptions&, const DebugProgram&, const fs::path&) { return StatusTrouble; }
