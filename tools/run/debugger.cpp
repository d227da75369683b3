// ember-run --debug: a source-level debugger on s51. The records of ember
// -g give lines, routines and variables; s51 runs between two stops on
// breakpoints it is given in one batch, so every stop costs one exchange
// with the simulator, whatever the number of instructions on the way.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <unistd.h>

#include "run/run.h"

namespace {
// s51 answers this expression with its decimal value: the end of an answer.
constexpr const char* Marker = "0x7e3a91c5\n";
constexpr const char* MarkerAnswer = "2117767621";
constexpr unsigned TicksPerCycle = 12;
constexpr unsigned MostFrames = 16;
constexpr unsigned char PushOpcode = 0xC0, PopOpcode = 0xD0;

// s51 as a child on two pipes: commands in, answers out.
class Simulator {
 public:
  bool Start(const fs::path& work, const std::string& target) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
    ChildSpec spec;
    spec.work = work;
    spec.argv = {"s51", "-t", target, "-b"};
    spec.input = in[0];
    spec.out = "/dev/fd/" + std::to_string(out[1]);
    fflush(nullptr);
    child_ = StartChild(spec);
    close(in[0]);
    close(out[1]);
    commands_ = fdopen(in[1], "w");
    answers_ = fdopen(out[0], "r");
    return child_ >= 0 && commands_ != nullptr && answers_ != nullptr;
  }
  // Sends the commands and returns all s51 printed for them; false when
  // s51 has gone.
  bool Ask(const std::string& commands, std::string& answer) {
    answer.assign(1, '\n');  // ReadValue looks for a dump command on a line of its own
    if (fputs(commands.c_str(), commands_) < 0 || fputs(Marker, commands_) < 0 || fflush(commands_) != 0)
      return false;
    char line[4096];
    while (fgets(line, sizeof line, answers_) != nullptr) {
      if (strncmp(line, MarkerAnswer, strlen(MarkerAnswer)) == 0) return true;
      answer += line;
    }
    return false;
  }
  int Quit() {
    if (commands_ != nullptr) {
      fputs("quit\n", commands_);
      fclose(commands_);
    }
    if (answers_ != nullptr) fclose(answers_);
    commands_ = nullptr;
    answers_ = nullptr;
    return child_ >= 0 ? WaitChild(child_) : 127;
  }

 private:
  pid_t child_ = -1;
  FILE* commands_ = nullptr;
  FILE* answers_ = nullptr;
};

struct Breakpoint {
  unsigned number = 0, address = 0;
};

struct Debugger {
  const RunOptions& options;
  const DebugProgram& program;
  Simulator s51;
  std::vector<Breakpoint> breakpoints;
  unsigned nextNumber = 1;
  bool started = false, ended = false, lost = false;
  unsigned pc = 0;
  unsigned long long cycles = 0;
  std::map<std::string, std::vector<std::string>> sources;
};

const DebugInfo& Info(const Debugger& d) { return d.program.info; }

unsigned Byte(const Debugger& d, unsigned at) {
  const auto i = d.program.image.find(at);
  return i == d.program.image.end() ? 0 : i->second;
}

void Complain(const char* format, const std::string& text = "") { fprintf(stderr, format, text.c_str()); }

// s51 echoes a command when it reads it, not beside its answer: the dump's
// lines are found by their first address, and put behind the command for
// the readers of batch output.
std::string DumpAnswer(const std::string& answer, const MemoryRange& range) {
  const std::string command = DumpCommand(range);
  const int digits = HighestAddress(range.space) > 0xFF ? 4 : 2;
  const size_t at = answer.find("\n0x" + Hex(range.first, digits) + " ");
  return at == std::string::npos ? "" : "\n" + command + answer.substr(at);
}

// One exchange with s51; a simulator that has gone ends the session.
bool Ask(Debugger& d, const std::string& commands, std::string& answer) {
  if (d.s51.Ask(commands, answer)) return true;
  fputs(RunMsg::DebugSimulatorGone, stderr);
  d.lost = true;
  return false;
}

// The text of a source line; none when the file is not at hand.
const std::string* SourceLine(Debugger& d, const DebugLine& line) {
  auto known = d.sources.find(line.file);
  if (known == d.sources.end()) {
    std::vector<std::string> text;
    // ember names the file as it was given: from here, or beside the program.
    std::ifstream in(line.file);
    if (!in) in.open(d.program.sourceFolder / fs::path(line.file).filename());
    for (std::string l; std::getline(in, l);) text.push_back(l);
    known = d.sources.emplace(line.file, text).first;
  }
  return line.line >= 1 && line.line <= known->second.size() ? &known->second[line.line - 1] : nullptr;
}

std::string RoutineName(const DebugRoutine* r) { return r != nullptr ? r->name : "?"; }

// "TF0_INT at timer_ticks.pas:32" and the source line below it.
void ShowPlace(Debugger& d, unsigned at) {
  const DebugLine* line = LineAt(Info(d), at);
  const std::string routine = RoutineName(RoutineAt(Info(d), at));
  if (line == nullptr) {
    printf(RunMsg::DebugAtAddress, routine.c_str(), at);
    return;
  }
  printf(RunMsg::DebugAtLine, routine.c_str(), line->file.c_str(), line->line);
  if (const std::string* text = SourceLine(d, *line)) printf(RunMsg::DebugSource, line->line, text->c_str());
}

// Runs s51 until it reaches one of the stops (the exit loops and the
// breakpoints always stop it), then reads where and when it stopped.
bool Resume(Debugger& d, std::set<unsigned> stops, const std::string& before = "") {
  if (!d.started || d.ended) {
    fputs(d.ended ? RunMsg::DebugEnded : RunMsg::DebugNotStarted, stderr);
    return false;
  }
  stops.insert(d.program.exits.begin(), d.program.exits.end());
  for (const Breakpoint& b : d.breakpoints) stops.insert(b.address);
  std::string commands = before + "delete\n";
  for (unsigned at : stops) commands += "break 0x" + Hex(at, 4) + "\n";
  commands += "step " + std::to_string(d.options.cycles) + "\nstate\n";
  std::string answer;
  if (!Ask(d, commands, answer)) return false;
  const std::optional<StopPlace> stop = StopLine(answer);
  if (const auto clocks = ClocksSinceReset(answer)) d.cycles = *clocks / TicksPerCycle;
  if (!stop) {
    fprintf(stderr, RunMsg::SimulatorFailed, 0, Tail(answer, 10).c_str());
    return false;
  }
  d.pc = stop->pc;
  if (StoppedByStepLimit(*stop)) fprintf(stderr, RunMsg::DebugCycleLimit, d.options.cycles, d.pc);
  return true;
}

// What a stop looks like to the user: the end, a breakpoint, a place.
void ReportStop(Debugger& d) {
  if (d.program.exits.count(d.pc) != 0) {
    d.ended = true;
    printf(RunMsg::DebugProgramEnded, d.cycles);
    return;
  }
  for (const Breakpoint& b : d.breakpoints)
    if (b.address == d.pc) printf(RunMsg::DebugBreakpointHit, b.number);
  ShowPlace(d, d.pc);
}

std::set<unsigned> LinesOf(const Debugger& d, const DebugRoutine* routine) {
  std::set<unsigned> stops;
  for (const DebugLine& l : Info(d).lines)
    if (routine == nullptr || RoutineAt(Info(d), l.address) == routine) stops.insert(l.address);
  return stops;
}

// Out of a routine's RET or RETI into the code that called it.
bool LeaveRoutine(Debugger& d, const DebugRoutine* routine) {
  if (routine == nullptr || d.pc != routine->exit || routine->name == "main") return true;
  std::string answer;
  if (!Ask(d, "step 1\nstate\n", answer)) return false;
  if (const auto stop = StopLine(answer)) d.pc = stop->pc;
  if (const auto clocks = ClocksSinceReset(answer)) d.cycles = *clocks / TicksPerCycle;
  return true;
}

// A second run starts from reset; RAM keeps what it holds, as on the chip.
void CommandRun(Debugger& d) {
  const char* reset = d.started ? "reset\n" : "";
  d.started = true;
  d.ended = false;
  if (Resume(d, {}, reset)) ReportStop(d);
}

void CommandContinue(Debugger& d) {
  if (Resume(d, {})) ReportStop(d);
}

void CommandStep(Debugger& d) {
  if (Resume(d, LinesOf(d, nullptr))) ReportStop(d);
}

// The next line of this routine, over calls; at its end into the caller.
void CommandNext(Debugger& d) {
  const DebugRoutine* routine = RoutineAt(Info(d), d.pc);
  std::set<unsigned> stops = LinesOf(d, routine);
  if (routine != nullptr) stops.insert(routine->exit);
  if (Resume(d, stops) && (RoutineAt(Info(d), d.pc) != routine || LeaveRoutine(d, routine))) ReportStop(d);
}

void CommandFinish(Debugger& d) {
  const DebugRoutine* routine = RoutineAt(Info(d), d.pc);
  if (d.started && !d.ended && (routine == nullptr || routine->name == "main")) {
    fputs(RunMsg::DebugFinishMain, stderr);
    return;
  }
  if (Resume(d, {routine != nullptr ? routine->exit : d.pc}) && LeaveRoutine(d, routine)) ReportStop(d);
}

// A routine stops after its prologue, at its first statement.
std::optional<unsigned> BreakAddress(const Debugger& d, const std::string& where) {
  unsigned line = 0;
  if (where.find_first_not_of("0123456789") == std::string::npos && sscanf(where.c_str(), "%u", &line) == 1) {
    const DebugLine* l = LineNumbered(Info(d), line);
    if (l == nullptr) Complain(RunMsg::DebugNoCode, where);
    return l != nullptr ? std::optional<unsigned>(l->address) : std::nullopt;
  }
  for (const DebugRoutine& r : Info(d).routines)
    if (strcasecmp(r.name.c_str(), where.c_str()) == 0) {
      const std::set<unsigned> lines = LinesOf(d, &r);
      return lines.empty() ? r.entry : *lines.begin();
    }
  Complain(RunMsg::DebugNoPlace, where);
  return std::nullopt;
}

void CommandBreak(Debugger& d, const std::vector<std::string>& words) {
  if (words.size() != 2) {
    Complain(RunMsg::DebugUsage, words[0]);
    return;
  }
  const std::optional<unsigned> at = BreakAddress(d, words[1]);
  if (!at) return;
  d.breakpoints.push_back(Breakpoint{d.nextNumber++, *at});
  const DebugLine* line = LineAt(Info(d), *at);
  printf(RunMsg::DebugBreakpointSet, d.breakpoints.back().number, *at, line ? line->file.c_str() : "?",
         line ? line->line : 0, RoutineName(RoutineAt(Info(d), *at)).c_str());
}

// The memory of s51 a variable lies in, and where.
MemoryRange RangeOf(const DebugSymbol& s, unsigned element) {
  if (s.bit) {
    const unsigned byte = s.address < 0x80 ? 0x20 + s.address / 8 : s.address & 0xF8;
    return MemoryRange{s.address < 0x80 ? "iram" : "sfr", byte, 1};
  }
  const unsigned first = s.address + element * s.elementSize;
  const char* space = s.space == 'F' ? "xram" : s.space == 'C' ? "rom" : (s.space == 'I' || (s.space == 'E' && first >= 0x80)) ? "sfr" : "iram";
  return MemoryRange{space, first, s.elementSize};
}

// NAME or ROUTINE.NAME: the current routine's own first, then the globals,
// then a local that only one routine has.
const DebugSymbol* FindSymbol(const Debugger& d, const std::string& text) {
  const size_t dot = text.find('.');
  const std::string routine = dot == std::string::npos ? RoutineName(RoutineAt(Info(d), d.pc)) : text.substr(0, dot);
  const std::string name = dot == std::string::npos ? text : text.substr(dot + 1);
  const DebugSymbol* found = nullptr;
  int rank = 0;
  for (const DebugSymbol& s : Info(d).symbols) {
    if (strcasecmp(s.name.c_str(), name.c_str()) != 0) continue;
    const int r = strcasecmp(s.routine.c_str(), routine.c_str()) == 0 ? 3 : s.routine.empty() && dot == std::string::npos ? 2 : dot == std::string::npos ? 1 : 0;
    if (r > rank) found = &s, rank = r;
  }
  return found;
}

// name, name[index] -> the places to read, or none after the message.
std::vector<ValuePlace> Places(const Debugger& d, const std::string& text) {
  const size_t open = text.find('[');
  const std::string name = text.substr(0, open);
  const DebugSymbol* s = FindSymbol(d, name);
  if (s == nullptr) {
    Complain(RunMsg::DebugUnknownName, name);
    return {};
  }
  unsigned first = 0, count = s->count == 0 ? 1 : s->count;
  if (open != std::string::npos) {
    const size_t close = text.find(']', open);
    unsigned index = 0;
    if (s->count == 0 || close != text.size() - 1 || !ParseNumber(text.substr(open + 1, close - open - 1), index) ||
        index >= s->count) {
      Complain(RunMsg::DebugBadIndex, text);
      return {};
    }
    first = index;
    count = 1;
  }
  std::vector<ValuePlace> places;
  for (unsigned i = first; i < first + count; ++i) {
    const std::string label = s->count == 0 ? name : name + "[" + std::to_string(i) + "]";
    ValuePlace place{label, RangeOf(*s, i), s->bit ? static_cast<int>(s->address & 7) : -1, false};
    place.character = s->character;
    if (!s->valueNames.empty()) place.valueNames = &s->valueNames;
    places.push_back(place);
  }
  return places;
}

void CommandPrint(Debugger& d, const std::vector<std::string>& words) {
  if (words.size() != 2) {
    Complain(RunMsg::DebugUsage, words[0]);
    return;
  }
  for (const ValuePlace& place : Places(d, words[1])) {
    std::string answer;
    unsigned value = 0;
    if (!Ask(d, DumpCommand(place.range) + "\n", answer)) return;
    if (!ReadValue(DumpAnswer(answer, place.range), place, value)) Complain(RunMsg::DebugNoValue, place.label);
    else printf("%s\n", FormatValue(place, value).c_str());
  }
}

// A value given by the name of an enumeration value.
bool ValueNamed(const ValuePlace& place, const std::string& text, unsigned& value) {
  if (place.valueNames == nullptr) return false;
  const auto found = std::find(place.valueNames->begin(), place.valueNames->end(), text);
  if (found == place.valueNames->end()) return false;
  value = static_cast<unsigned>(found - place.valueNames->begin());
  return true;
}

// set NAME = VALUE: a byte, a word (low byte first) or a bit in its byte;
// an enumeration's value may be given by its name.
void CommandSet(Debugger& d, const std::vector<std::string>& words) {
  unsigned value = 0;
  if (words.size() != 4 || words[2] != "=") {
    Complain(RunMsg::DebugUsage, words[0]);
    return;
  }
  const std::vector<ValuePlace> places = Places(d, words[1]);
  if (places.size() != 1) {
    if (!places.empty()) Complain(RunMsg::DebugWholeArray, words[1]);
    return;
  }
  const ValuePlace& place = places[0];
  if (!ParseNumber(words[3], value) && !ValueNamed(place, words[3], value)) {
    Complain(RunMsg::DebugUsage, words[0]);
    return;
  }
  const unsigned highest = place.bit >= 0 ? 1 : place.range.count == 2 ? 0xFFFF : 0xFF;
  if (place.range.space == "rom" || value > highest) {
    Complain(place.range.space == "rom" ? RunMsg::DebugReadOnly : RunMsg::DebugTooLarge, words[1]);
    return;
  }
  std::string answer;
  unsigned bytes = value;
  if (place.bit >= 0) {
    MemoryRange byte = place.range;
    ValuePlace whole{place.label, byte, -1, false};
    unsigned old = 0;
    if (!Ask(d, DumpCommand(byte) + "\n", answer) || !ReadValue(DumpAnswer(answer, byte), whole, old)) return;
    bytes = (old & ~(1u << place.bit)) | value << place.bit;
  }
  char command[80];
  snprintf(command, sizeof command, "set memory %s 0x%04x %u", place.range.space.c_str(), place.range.first, bytes & 0xFF);
  if (place.range.count == 2) snprintf(command + strlen(command), sizeof command - strlen(command), " %u", bytes >> 8);
  if (Ask(d, std::string(command) + "\n", answer)) printf("%s\n", FormatValue(place, value).c_str());
}

// Pushes an interrupt routine has made at pc: its prologue's PUSHes up to
// pc, less the POPs before its RETI that pc has passed.
unsigned PushesAt(const Debugger& d, const DebugRoutine& r, unsigned pc) {
  unsigned pushed = 0;
  for (unsigned at = r.entry; at < pc && Byte(d, at) == PushOpcode; at += 2) ++pushed;
  for (unsigned at = r.exit; at >= r.entry + 2 && Byte(d, at - 2) == PopOpcode; at -= 2)
    if (at - 2 < pc) --pushed;
  return pushed;
}

// The return address on the stack below top that leads back out of the
// routine; for a procedure it follows a call of the routine's entry.
std::optional<unsigned> ReturnAddress(const Debugger& d, const DebugRoutine& r, unsigned pc,
                                      const std::vector<unsigned>& iram, unsigned& top) {
  auto at = [&](unsigned slot) { return iram[slot] << 8 | iram[slot - 1]; };
  if (r.isr) {
    const unsigned slot = top - PushesAt(d, r, pc);
    if (slot < 1 || slot >= iram.size()) return std::nullopt;
    top = slot - 2;
    return at(slot);
  }
  for (unsigned slot = top; slot >= 1 && slot < iram.size(); --slot) {
    const unsigned back = at(slot);
    for (unsigned length : {3u, 2u})
      if (back >= length && InstructionLength(Byte(d, back - length)) == length &&
          CallTarget(d.program.image, back - length) == r.entry) {
        top = slot - 2;
        return back;
      }
  }
  return std::nullopt;
}

void CommandWhere(Debugger& d) {
  if (!d.started) {
    fputs(RunMsg::DebugNotStarted, stderr);
    return;
  }
  std::string memory, pointer;
  const MemoryRange stack{"iram", 0, 256}, sp{"sfr", 0x81, 1};
  if (!Ask(d, DumpCommand(stack) + "\n", memory) || !Ask(d, DumpCommand(sp) + "\n", pointer)) return;
  const std::vector<unsigned> iram = DumpedBytes(DumpAnswer(memory, stack), stack);
  const std::vector<unsigned> top = DumpedBytes(DumpAnswer(pointer, sp), sp);
  if (iram.size() != 256 || top.size() != 1) return;
  unsigned pc = d.pc, slot = top[0], called = 0;
  for (unsigned frame = 0; frame < MostFrames; ++frame) {
    const DebugRoutine* r = RoutineAt(Info(d), pc);
    // A caller stands on its call, which ends before the return address.
    const DebugLine* line = LineAt(Info(d), pc - called);
    printf(RunMsg::DebugFrame, frame, RoutineName(r).c_str(), line ? line->file.c_str() : "?", line ? line->line : 0,
           r != nullptr && r->isr ? RunMsg::DebugFrameInterrupt : "");
    const std::optional<unsigned> back = r == nullptr || r->name == "main" ? std::nullopt : ReturnAddress(d, *r, pc, iram, slot);
    if (!back) return;
    called = r->isr ? 0 : 1;
    pc = *back;
  }
}

void CommandCycles(Debugger& d) {
  if (!d.started) fputs(RunMsg::DebugNotStarted, stderr);
  else printf(RunMsg::CyclesCounted, d.cycles);
}

// One command line; false when the session ends.
bool Command(Debugger& d, const std::string& line) {
  const std::vector<std::string> w = Words(line);
  if (w.empty() || w[0][0] == '#') return true;
  const std::string& c = w[0];
  const bool bare = w.size() == 1;
  if (c == "quit" || c == "q") return false;
  if (c == "break" || c == "b") CommandBreak(d, w);
  else if (c == "print" || c == "p") CommandPrint(d, w);
  else if (c == "set") CommandSet(d, w);
  else if (!bare) Complain(RunMsg::DebugUsage, c);
  else if (c == "run" || c == "r") CommandRun(d);
  else if (c == "continue" || c == "c") CommandContinue(d);
  else if (c == "step" || c == "s") CommandStep(d);
  else if (c == "next" || c == "n") CommandNext(d);
  else if (c == "finish") CommandFinish(d);
  else if (c == "where" || c == "bt") CommandWhere(d);
  else if (c == "cycles") CommandCycles(d);
  else Complain(RunMsg::DebugUnknownCommand, c);
  fflush(stdout);
  return !d.lost;
}
}  // namespace

int RunDebugger(const RunOptions& options, const DebugProgram& program, const fs::path& work) {
  Debugger d{options, program, {}, {}, 1, false, false, false, 0, 0, {}};
  std::string answer;
  if (!d.s51.Start(work, options.target) || !d.s51.Ask("set option analyzer false\nfile \"prog.hex\"\n", answer)) {
    fputs(RunMsg::DebugSimulatorGone, stderr);
    d.s51.Quit();
    return StatusTrouble;
  }
  const bool terminal = isatty(0) != 0;
  std::string line;
  for (;;) {
    if (terminal) fputs(RunMsg::DebugPrompt, stdout), fflush(stdout);
    if (!std::getline(std::cin, line) || !Command(d, line)) break;
  }
  d.s51.Quit();
  return d.lost ? StatusTrouble : StatusHeld;
}
