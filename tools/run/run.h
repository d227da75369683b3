// ember-run: compiles a program with the ember beside it, runs it in the
// 8051 simulator s51 up to its exit loop, shows its serial output as it
// comes, prints variables, and checks the expectations written in its
// source.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "s51/s51.h"

// Exit statuses: everything held; an expectation failed; the run itself
// could not be done (usage, compiler, simulator, cycle limit).
constexpr int StatusHeld = 0;
constexpr int StatusFailed = 1;
constexpr int StatusTrouble = 2;

// ---------------------------------------------------------------------------
// The command line
// ---------------------------------------------------------------------------

struct RunOptions {
  std::string program;                  // prog.pas, or a HEX file
  bool isHex = false;
  std::vector<std::string> emberArgs;   // options handed on to ember
  std::vector<std::string> prints;      // -p NAME, in order
  std::optional<std::string> input;     // -i FILE; "-" is standard input
  bool countCycles = false;             // -c: print the machine cycles of the run
  unsigned long long cycles = 0;
  std::string target = "8052";
  bool profile = false;                 // --profile: cycles per routine and line after the run
  bool debug = false;                   // --debug: the source-level debugger
};

// Machine cycles a program may take when --cycles is not given: some five
// seconds of 8051 time, a second or two for s51 on the host.
constexpr unsigned long long DefaultCycles = 5000000;
// The longest limit, and the most cycles an expectation may name.
constexpr unsigned long long MostCycles = 1000000000000ULL;

// Reads the command line; --help and --version end the run here, and a
// usage error ends it with StatusTrouble.
RunOptions ReadRunOptions(int argc, char** argv);

// ---------------------------------------------------------------------------
// Names: the symbol tables of ember's listing (-s)
// ---------------------------------------------------------------------------

// One line of a symbol table, as the listing shows it.
struct ListedSymbol {
  std::string kind;   // "var", "param", "const", ...
  std::string type;   // "byte", "word", "string", "proc", "bit+", "bit-"
  std::string space;  // "data", "reg", "xdata", "code"
  unsigned address = 0;
  int bit = -1;       // 0-7 for a named bit
  bool isReference = false;  // a VAR parameter: it holds an address
  std::string name;
  unsigned count = 0;  // elements of an array or table
};

// A scope's table: its owner (program or routine) and the names it listed.
struct ScopeTable {
  ListedSymbol owner;
  std::vector<ListedSymbol> entries;
};

// Every table of the listing, the program's last.
std::vector<ScopeTable> ReadSymbolTables(const fs::path& listing);

// One value to read after the run: a byte, a word or a bit.
struct ValuePlace {
  std::string label;   // the name as printed: count, buf[3]
  MemoryRange range;   // its bytes in s51's memory
  int bit = -1;        // a named bit: its number
  bool inverted = false;
  // Shown also as a character (declared CHAR), or by the name of its
  // enumeration value.
  bool character = false;
  const std::vector<std::string>* valueNames = nullptr;
};

// The places a name stands for (every element of a whole array), or an
// error message. NAME, ROUTINE.NAME, each with an optional [INDEX].
std::vector<ValuePlace> ResolveName(const std::vector<ScopeTable>& tables, const std::string& text,
                                    std::string& error);

// The value of a place from the dumps in s51's output; false when s51
// printed nothing for it.
bool ReadValue(const std::string& output, const ValuePlace& place, unsigned& value);
// "count = 3 (0x03)", "total = 256 (0x0100)", "ready = 1", "key = 65 (0x41)
// 'A'", "state = running (1)".
std::string FormatValue(const ValuePlace& place, unsigned value);

// ---------------------------------------------------------------------------
// Debug records: the CDB file ember -g writes beside the HEX file
// ---------------------------------------------------------------------------

struct DebugRoutine {
  std::string name;        // main for the program's body
  unsigned entry = 0, exit = 0;  // its first instruction, its one RET or RETI
  bool isr = false;
  int interrupt = 0, bank = 0;
  bool hasEntry = false, hasExit = false;
};

// A statement's first address and the line of its first token.
struct DebugLine {
  unsigned address = 0;
  std::string file;
  unsigned line = 0;
  size_t order = 0;  // the record's place in the file: the last of a line wins
};

struct DebugSymbol {
  std::string routine;  // empty for a global
  std::string name;
  unsigned size = 1;         // bytes in all
  unsigned count = 0;        // elements of an array, 0 for a scalar
  unsigned elementSize = 1;  // 1 or 2
  bool bit = false;
  char space = 'E';          // E, G internal, F external, C code, I SFR, J bit
  unsigned address = 0;
  bool placed = false, declared = false;
  // From the "D:" record: shown as a character, or by these names.
  bool character = false;
  std::vector<std::string> valueNames = {};
};

struct DebugInfo {
  std::string module;
  std::vector<DebugRoutine> routines;
  std::vector<DebugLine> lines;  // by address
  std::vector<DebugSymbol> symbols;
};

// False when the file cannot be read; records it does not know are skipped.
bool ReadDebugInfo(const fs::path& path, DebugInfo& info);
// The routine whose code holds the instruction at pc, or none.
const DebugRoutine* RoutineAt(const DebugInfo& info, unsigned pc);
// The statement the instruction at pc belongs to, or none.
const DebugLine* LineAt(const DebugInfo& info, unsigned pc);
// Where the code of a source line begins, or none.
const DebugLine* LineNumbered(const DebugInfo& info, unsigned line);

// The 8051's opcodes: bytes and machine cycles of an instruction.
unsigned InstructionLength(unsigned opcode);
unsigned InstructionCycles(unsigned opcode);
// The address an ACALL or LCALL at this address calls, or none.
std::optional<unsigned> CallTarget(const std::map<unsigned, unsigned>& image, unsigned at);

// What the profile and the debugger know of the program.
struct DebugProgram {
  DebugInfo info;
  std::map<unsigned, unsigned> image;
  std::set<unsigned> exits;
  fs::path sourceFolder;  // where the files the line records name lie
};

// The statistic commands of a profile, and the profile printed from what
// s51 answered; false after a message.
std::string ProfileCommands(const DebugProgram& program);
bool PrintProfile(const DebugProgram& program, const std::string& output, unsigned long long cycles);

// The debugger's session on the work folder's prog.hex: commands from
// standard input until quit or its end. Returns the exit status.
int RunDebugger(const RunOptions& options, const DebugProgram& program, const fs::path& work);

// ---------------------------------------------------------------------------
// Expectations: comment lines { expect NAME = VALUE } in the source
// ---------------------------------------------------------------------------

// Names that stand for the run itself, not for a variable: everything the
// program sent, and the machine cycles from reset to its end loop.
inline constexpr const char* SerialName = "serial";
inline constexpr const char* CyclesName = "cycles";

struct Expectation {
  unsigned line = 0;
  std::string name;                   // as written, serial or cycles
  std::string relation = "=";         // =, <>, <, <=, >, >=
  std::string written;                // the value as written, for the messages
  std::optional<std::string> serial;  // the text, for serial
  unsigned long long value = 0;       // the number, otherwise
  std::vector<ValuePlace> places;     // resolved: one place for a variable
};

// Reads the expectations of the source file; a line that starts like one
// but cannot be read is an error, reported as "file:line: ..." into errors.
std::vector<Expectation> ReadExpectations(const std::string& source, std::string& errors);
// True when the number after the run stands in the expectation's relation
// to its value.
bool Holds(const Expectation& e, unsigned long long actual);

// A number in one of the language's notations: 12, 0x0C, 0b1100, $0C,
// %1100, 'A'. False when the whole text is not one number up to highest.
bool ParseNumber(const std::string& text, unsigned long long& value, unsigned long long highest);
// The same up to 0xFFFF.
bool ParseNumber(const std::string& text, unsigned& value);
// The value in the notation of a number as written: 0xBE28 -> 0x0000,
// $3e8 -> $3e7, %0011 -> %0010, 007 -> 012, 'A' -> 'B'; a value that is no
// printable character in hex of naturalDigits digits.
std::string InNotationOf(const std::string& written, unsigned long long value, int naturalDigits);
// A string literal with the language's escapes; the quotes included.
bool ParseStringLiteral(const std::string& text, std::string& bytes);
// The bytes as a string literal of the language, as one would write them.
std::string StringLiteral(const std::string& bytes);

// ---------------------------------------------------------------------------
// Names the user sees: never those of the work folder
// ---------------------------------------------------------------------------

// The folder where work folders are made: $TMPDIR, or /tmp.
std::string TemporaryFolder();
// A line of ember's output as the user sees it (without its line break);
// false when it is not shown at all.
bool CompilerLineForUser(const std::string& line, const fs::path& work, std::string& shown);
// Passes ember's output from the pipe to standard error, line by line, as
// CompilerLineForUser shows it, until the pipe closes.
void RelayCompilerOutput(int pipe, const fs::path& work);
// Text of s51 with the program named as the user gave it.
std::string SimulatorTextForUser(const std::string& text, const RunOptions& options);

// ---------------------------------------------------------------------------
// The run
// ---------------------------------------------------------------------------

// Runs the whole command: compile, simulate, print, check. Returns the
// exit status.
int RunProgram(const RunOptions& options, const char* self);

// ---------------------------------------------------------------------------
// The message catalogue of ember-run
// ---------------------------------------------------------------------------
namespace RunMsg {
inline constexpr const char* Usage =
    "Usage:\n\n%s [-we] [-j n] [-I dir] [-D name[=value]] [-p name]... [-i file] [-c]\n"
    "\t[--cycles n] [--target 8051|8052] [--profile|--debug] prog.pas|prog.hex\n\n\n"
    "\t-w, -e, -j n, -I dir, -D name\tgo to ember as they are\n\n"
    "\t-p name\t\tprint a variable after the run (also buf[3], proc.name)\n"
    "\t-i file\t\tfeed the file to the serial receiver (- is standard input)\n"
    "\t-c\t\tprint the machine cycles from reset to the program's end\n"
    "\t--cycles n\tstop a program that runs longer than n machine cycles\n"
    "\t--target t\tsimulate an 8051 or an 8052 (the default)\n"
    "\t--profile\tprint the cycles by routine and source line after the run\n"
    "\t--debug\t\tdebug at the source level, commands from standard input\n\n"
    "\t-h, --help\twrite this text and terminate\n"
    "\t-V, --version\twrite version and terminate\n\n";
inline constexpr const char* Version = "\nember-run %s, Simulatorlauf fuer die 8051-Familie\n\n";

inline constexpr const char* NoSimulator =
    "ember-run: Der Simulator \"s51\" wurde nicht gefunden; er gehoert zum Paket sdcc-ucsim "
    "(apt-get install sdcc-ucsim).\n";
inline constexpr const char* NoCompiler = "ember-run: Der Compiler \"%s\" wurde nicht gefunden.\n";
inline constexpr const char* NotCompiled = "ember-run: \"%s\" wurde nicht uebersetzt.\n";
inline constexpr const char* OpenFailed = "ember-run: Fehler beim Oeffnen von \"%s\": %s\n";
inline constexpr const char* OutputFailed =
    "ember-run: Fehler beim Schreiben der Standardausgabe: %s\n";
inline constexpr const char* NoWorkFolder = "ember-run: Kein Arbeitsordner: %s\n";
inline constexpr const char* WorkFolderFailed =
    "ember-run: Fehler beim Schreiben im Ordner fuer temporaere Dateien \"%s\": %s\n";
inline constexpr const char* NoExitLoop =
    "ember-run: \"%s\" enthaelt keine Endschleife (43 87 03 80 fb); das Programm endet nie.\n";
inline constexpr const char* SimulatorFailed =
    "ember-run: Der Simulator konnte nicht gestartet werden (Status %d); seine Ausgabe endet:\n%s";
inline constexpr const char* SimulatorHung =
    "ember-run: Der Simulator hat nach %u s nicht geendet und wurde abgebrochen.\n";
inline constexpr const char* CycleLimit =
    "ember-run: Das Programm hat sein Ende nicht innerhalb von %llu Maschinenzyklen erreicht "
    "(--cycles); es stand bei 0x%04x.\n";
inline constexpr const char* SimulatorStopped = "ember-run: Der Simulator hielt bei 0x%04x an: %s\n";
inline constexpr const char* InvalidValue = "ember-run: Ungueltiger Wert fuer \"%s\": %s\n";
inline constexpr const char* NameError = "ember-run: %s\n";
inline constexpr const char* NoNamesInHex =
    "ember-run: Eine HEX-Datei kennt keine Namen; \"%s\" braucht das Quellprogramm.\n";
inline constexpr const char* CyclesMissing =
    "ember-run: Der Simulator zeigte keine Zahl der Maschinenzyklen (Befehl state).\n";
inline constexpr const char* ValueMissing =
    "ember-run: Der Simulator zeigte keinen Wert fuer \"%s\" (%s 0x%x); diese Adresse hat der "
    "Prozessor nicht.\n";

// Texts of name errors, completed with the name.
inline constexpr const char* UndefinedName = "Name \"%s\" ist nicht definiert.";
inline constexpr const char* AmbiguousName =
    "Name \"%s\" gibt es in mehreren Routinen; ROUTINE.NAME waehlt einen.";
inline constexpr const char* NotVariable = "\"%s\" ist keine Variable.";
inline constexpr const char* NotArray = "\"%s\" ist kein Feld.";
inline constexpr const char* Reference =
    "\"%s\" ist ein VAR-Parameter; er haelt nur die Adresse des Arguments.";
inline constexpr const char* IndexOutside = "Index von \"%s\" liegt ausserhalb des Feldes.";
inline constexpr const char* WholeArray = "\"%s\" ist ein Feld; eine Erwartung nennt ein Element.";
inline constexpr const char* BadName = "\"%s\" ist kein Name einer Variablen.";

// Expectations: the form, and a failed one (in the form users grep for).
inline constexpr const char* BadExpectation =
    "%s:%u: Fehler: Erwartung nicht lesbar; ihre Form ist { expect NAME = ZAHL } "
    "(auch <>, <, <=, >, >=) oder { expect serial = \"TEXT\" }\n";
inline constexpr const char* ExpectationError = "%s:%u: Fehler: %s\n";
inline constexpr const char* ExpectationFailed = "%s:%u: expected %s %s %s, got %s\n";
// --profile and --debug.
inline constexpr const char* NoDebugRecords =
    "ember-run: Die Debug-Informationen \"%s\" fehlen; ember -g schreibt sie neben die HEX-Datei.\n";
inline constexpr const char* ProfileOrDebug =
    "ember-run: --profile und --debug schliessen einander aus.\n";
inline constexpr const char* ProfileMissing =
    "ember-run: Der Simulator zeigte keine Zugriffe auf den Code (Befehl statistic).\n";
inline constexpr const char* ProfileHeader =
    "\nprofile: %llu machine cycles; \"with callees\" counts each call at its callee's "
    "average cost\n\n";
inline constexpr const char* ProfileRoutineHeader = "%-24s %8s %10s %7s %13s %7s\n";
inline constexpr const char* ProfileRoutine = "%-24s %8s %10llu %7s %13lld %7s\n";
inline constexpr const char* ProfileUncounted = "%-24s %8s %10lld\n";
inline constexpr const char* ProfileLineHeader = "\n%-24s %8s %10s %7s\n";
inline constexpr const char* ProfileLine = "%-24s %8s %10llu %7s\n";
// The debugger's answers (standard output) and complaints (standard error).
inline constexpr const char* DebugPrompt = "(ember-run) ";
inline constexpr const char* DebugAtLine = "%s at %s:%u\n";
inline constexpr const char* DebugAtAddress = "%s at 0x%04x\n";
inline constexpr const char* DebugSource = "%u\t%s\n";
inline constexpr const char* DebugBreakpointSet = "Breakpoint %u at 0x%04x: %s:%u (%s)\n";
inline constexpr const char* DebugBreakpointHit = "Breakpoint %u, ";
inline constexpr const char* DebugProgramEnded = "The program has ended after %llu machine cycles.\n";
inline constexpr const char* DebugFrame = "#%u  %s at %s:%u%s\n";
inline constexpr const char* DebugFrameInterrupt = " (interrupt)";
inline constexpr const char* DebugNotStarted = "ember-run: Das Programm laeuft noch nicht; run startet es.\n";
inline constexpr const char* DebugEnded = "ember-run: Das Programm ist zu Ende; run startet es neu.\n";
inline constexpr const char* DebugFinishMain =
    "ember-run: Der Hauptteil wurde nicht aufgerufen; finish verlaesst nur Prozeduren und Interruptroutinen.\n";
inline constexpr const char* DebugCycleLimit =
    "ember-run: Nach %llu Maschinenzyklen (--cycles) ohne Halt angehalten bei 0x%04x.\n";
inline constexpr const char* DebugSimulatorGone = "ember-run: Der Simulator antwortet nicht mehr.\n";
inline constexpr const char* DebugUsage =
    "ember-run: Falscher Aufruf von \"%s\"; die Befehle: break ZEILE|ROUTINE, run, continue, step, "
    "next, finish, print NAME, set NAME = WERT, where, cycles, quit.\n";
inline constexpr const char* DebugUnknownCommand =
    "ember-run: Unbekannter Befehl \"%s\"; die Befehle: break ZEILE|ROUTINE, run, continue, step, "
    "next, finish, print NAME, set NAME = WERT, where, cycles, quit.\n";
inline constexpr const char* DebugNoCode = "ember-run: Zeile %s enthaelt keinen Code.\n";
inline constexpr const char* DebugNoPlace = "ember-run: \"%s\" ist weder eine Zeile noch eine Routine.\n";
inline constexpr const char* DebugUnknownName = "ember-run: Name \"%s\" ist nicht definiert.\n";
inline constexpr const char* DebugBadIndex = "ember-run: Index von \"%s\" ist ungueltig oder liegt ausserhalb des Feldes.\n";
inline constexpr const char* DebugWholeArray = "ember-run: \"%s\" ist ein Feld; set nennt ein Element.\n";
inline constexpr const char* DebugReadOnly = "ember-run: \"%s\" liegt im Codespeicher und kann nicht gesetzt werden.\n";
inline constexpr const char* DebugTooLarge = "ember-run: Der Wert passt nicht in \"%s\".\n";
inline constexpr const char* DebugNoValue = "ember-run: Der Simulator zeigte keinen Wert fuer \"%s\".\n";
// The machine cycles of -c, behind the -p values.
inline constexpr const char* CyclesCounted = "cycles = %llu\n";
}  // namespace RunMsg
