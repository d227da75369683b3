// The debug records of -g, in the CDB format that SDCC's tools and ember-run
// read: one record a line, "M:" for the module, "F:" for a routine, "S:" for
// a symbol, "L:" for an address (of a routine's entry "G$", its exit "XG$",
// a symbol, a source line "C$"). The symbols' records are the symbol
// table's to write (symbols/).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "output/output.h"

namespace {
// The exit of the routine whose record comes next; reset by assigning a
// fresh one.
struct DebugRecordsState {
  uint16_t routineExit = 0;
  // The line of the last statement record in the routine: a line with
  // several statements keeps the record of its first, where a debugger
  // stops for the line.
  uint16_t lastFile = NoSourceFile;
  uint32_t lastLine = 0;
};
DebugRecordsState state;
}  // namespace

void DebugModule(const char* name) {
  if (DebugFile != nullptr) fprintf(DebugFile, "M:%s\n", name);
}

void DebugLine(const SourcePlace& place, unsigned level, uint16_t address) {
  if (DebugFile == nullptr) return;
  if (place.file == state.lastFile && place.line == state.lastLine) return;
  state.lastFile = place.file;
  state.lastLine = place.line;
  fprintf(DebugFile, "L:C$%s$%u$%u$%u:%X\n", PlaceFileName(place), place.line, level, level, address);
}

void DebugRoutineExit(uint16_t address) { state.routineExit = address; }

void DebugRoutine(const char* name, uint16_t entry, bool interrupt, unsigned number,
                  unsigned bank) {
  if (DebugFile == nullptr) return;
  state.lastFile = NoSourceFile;
  state.lastLine = 0;
  fprintf(DebugFile, "F:G$%s$0$0({2}DF,SV:S),C,0,0,%d,%u,%u\n", name, interrupt ? 1 : 0, number, bank);
  fprintf(DebugFile, "L:G$%s$0$0:%X\n", name, entry);
  fprintf(DebugFile, "L:XG$%s$0$0:%X\n", name, state.routineExit);
}

namespace {
// Reads count hexadecimal digits at text into value; false where one is
// none. (No scanf: its machinery would double what a compile touches.)
bool HexDigits(const char* text, unsigned count, unsigned& value) {
  value = 0;
  for (unsigned i = 0; i < count; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return true;
}

bool HexDigits(const char* text, unsigned count) {
  unsigned ignored;
  return HexDigits(text, count, ignored);
}
}  // namespace

void DebugListingLines(FILE* listing, const char* name) {
  if (DebugFile == nullptr || listing == nullptr) return;
  std::string module = name;
  module.erase(0, module.find_last_of('/') + 1);
  module.erase(std::min(module.find('.'), module.size()));
  char text[512];
  unsigned number = 0;
  bool wholeLine = true;
  while (fgets(text, sizeof text, listing) != nullptr) {
    // A line longer than the buffer comes in pieces: only its first counts.
    if (wholeLine) ++number;
    const bool starts = wholeLine;
    wholeLine = strchr(text, '\n') != nullptr;
    // A code line: its address, a quote, and its first byte (a gap shows
    // dots, a label no byte).
    unsigned address = 0;
    if (starts && HexDigits(text, 4, address) && text[4] == '\'' && text[5] == ' ' && HexDigits(text + 6, 2))
      fprintf(DebugFile, "L:A$%s$%u:%X\n", module.c_str(), number, address);
  }
}

void ResetDebugRecords() { state = DebugRecordsState{}; }
