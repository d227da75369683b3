// Lines that begin with ".": conditional compilation, inclusion, messages,
// option changes, the early end of a file, and reference assertions.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "diagnostics/diagnostics.h"
#include "output/output.h"
#include "source/source.h"
#include "symbols/symbols.h"

namespace {
// What the preprocessor remembers from line to line; reset by assigning a
// fresh one.
struct PreprocessorState {
  // One bit per open conditional, the innermost in bit 0; a 1 skips its branch.
  uint32_t conditionStack = 0;
  // The line and command word of each open conditional, the innermost last:
  // one left open at the end of its file is named there.
  uint32_t openedLine[32] = {};
  const char* openedCommand[32] = {};
  unsigned depth = 0;
};
PreprocessorState state;

bool IsDelimiter(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Cuts the next word out of the line: skips delimiters, ends the word with a
// NUL, and leaves `rest` behind the one delimiter that ended it.
char* NextWord(char*& rest) {
  while (IsDelimiter(*rest)) ++rest;
  char* word = rest;
  while (*rest != '\0' && !IsDelimiter(*rest)) ++rest;
  if (*rest != '\0') *rest++ = '\0';
  return word;
}

// An absent name counts as not declared.
bool NameDeclared(char*& rest) {
  const char* name = NextWord(rest);
  return *name != '\0' && IsSymbolDefined(name);
}

// Beyond 32 levels the outermost is forgotten, as its bit is.
void OpenConditional(bool skip, const char* command) {
  state.conditionStack = (state.conditionStack << 1) | (skip ? 1u : 0u);
  if (state.depth == 32) {
    std::copy(state.openedLine + 1, state.openedLine + 32, state.openedLine);
    std::copy(state.openedCommand + 1, state.openedCommand + 32, state.openedCommand);
    --state.depth;
  }
  state.openedLine[state.depth] = SourceLineNumber();
  state.openedCommand[state.depth++] = command;
}

void CloseConditional() {
  state.conditionStack >>= 1;
  if (state.depth > 0) --state.depth;
}

// The conditional commands act even inside a skipped branch.
bool RunConditional(const char* command, char*& rest) {
  if (strcasecmp(command, "ifdef") == 0) OpenConditional(!NameDeclared(rest), "ifdef");
  else if (strcasecmp(command, "ifndef") == 0) OpenConditional(NameDeclared(rest), "ifndef");
  else if (strcasecmp(command, "else") == 0) state.conditionStack ^= 1u;
  else if (strcasecmp(command, "endif") == 0) CloseConditional();
  else return false;
  return true;
}

// The text of "show" runs up to the first carriage return or line feed.
void Show(char* rest) {
  rest[strcspn(rest, "\r\n")] = '\0';
  fprintf(stdout, Msg::Show, rest);
}

// A ";" ends the numbers: what follows is a comment, such as the
// instructions the bytes spell.
void Assert(char* rest) {
  AssertLineBegins();
  for (char* word = NextWord(rest); *word != '\0' && *word != ';'; word = NextWord(rest))
    AssertRef(static_cast<uint16_t>(strtol(word, nullptr, 16)));
}

// "x+", "x-" and "x=n" write the option slot of the letter x.
bool SetOption(const char* command) {
  if (!isalpha(static_cast<unsigned char>(command[0]))) return false;
  int32_t& slot = OptionSlot(command[0]);
  if (strcmp(command + 1, "+") == 0) slot = 1;
  else if (strcmp(command + 1, "-") == 0) slot = 0;
  else if (command[1] == '=' && command[2] != '\0') {
    char* end;
    const long value = strtol(command + 2, &end, 10);
    if (end == command + 2) return false;
    slot = static_cast<int32_t>(value);
  } else return false;
  return true;
}

void RunCommand(const char* command, char* rest) {
  if (strcasecmp(command, "show") == 0) Show(rest);
  else if (strcasecmp(command, "fi") == 0) PushSourceFile(NextWord(rest));
  else if (strcasecmp(command, "assert") == 0) Assert(rest);
  else if (!SetOption(command)) Error(Msg::UnknownCommand, command);
}
}  // namespace

bool PreprocessLine(char* line) {
  char* rest = line + 1;
  const char* command = NextWord(rest);
  if (strcasecmp(command, "eof") == 0) return true;
  if (RunConditional(command, rest)) return false;
  if (state.conditionStack == 0) RunCommand(command, rest);
  return false;
}

bool LinesSkipped() { return state.conditionStack != 0; }

bool SkippingConditional(unsigned& line, const char*& command) {
  for (unsigned level = 0; level < state.depth; ++level) {
    if ((state.conditionStack >> level & 1u) == 0) continue;
    const unsigned index = state.depth - 1 - level;
    line = state.openedLine[index];
    command = state.openedCommand[index];
    return true;
  }
  return false;
}

void ResetConditions() { state = PreprocessorState{}; }
