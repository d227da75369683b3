// Driving the 8051 simulator s51 (Debian package sdcc-ucsim) in batch mode:
// child processes with a time limit, the code image of a HEX file and its
// exit loops, the command script of a run, and the reading of what s51
// printed. The simulator tests and ember-run share it.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Processes
// ---------------------------------------------------------------------------

// What a child process gets: its folder, its words, where its standard
// streams go (-1: /dev/null for input; output to the file out), descriptors
// handed on under a number of their own, and the host seconds it may take.
struct ChildSpec {
  fs::path work;
  std::vector<std::string> argv;
  fs::path out;        // standard output and error, truncated; empty: inherited
  int input = -1;      // descriptor for standard input, -1 for /dev/null
  std::vector<std::pair<int, int>> handOn;  // (number in the child, descriptor here)
  unsigned seconds = 0;  // killed after this long; 0: no limit
};

// Starts the child; -1 when fork fails. The child ends with 127 when its
// program cannot be started.
pid_t StartChild(const ChildSpec& spec);
// Waits for it: its exit status, 128 + the signal when it was killed.
int WaitChild(pid_t child);
// Both at once, with standard output and error into the file out.
int Run(const fs::path& work, const std::vector<std::string>& argv, const fs::path& out,
        unsigned seconds);

// The full path of a program found on PATH, or "" when there is none.
std::string FindOnPath(const std::string& name);

std::string ReadFile(const fs::path& path);

// ---------------------------------------------------------------------------
// The program's code
// ---------------------------------------------------------------------------

// The code image of an Intel HEX file: address -> byte; later records win.
std::map<unsigned, unsigned> ReadHexImage(const fs::path& path);

// Every place where the program's exit loop stands: ORL PCON,#3 followed by
// the SJMP back to it, bytes 43 87 03 80 FB (the end of the body and every
// RETURN in it).
std::set<unsigned> FindExitLoops(const std::map<unsigned, unsigned>& image);

// ---------------------------------------------------------------------------
// A run and what s51 printed
// ---------------------------------------------------------------------------

// A range of one of s51's memories: iram, xram, rom or sfr.
struct MemoryRange {
  std::string space;
  unsigned first = 0;
  unsigned count = 1;
};

// The command script of one run: load the HEX file, stop on every exit loop,
// step at most so many instructions, show the state (with the clocks since
// reset), dump the ranges, quit. With feedSerial
// the UART takes its input byte by byte, each when the program has taken
// the one before.
struct S51Script {
  std::string hexName = "prog.hex";
  std::set<unsigned> exits;
  long steps = 0;
  bool feedSerial = false;
  std::vector<MemoryRange> dumps;
};
std::string S51Commands(const S51Script& script);

// The highest address of a memory space: 0xFF or 0xFFFF.
unsigned HighestAddress(const std::string& space);
std::string DumpCommand(const MemoryRange& range);
// The bytes s51 printed for the dump of the range; fewer when it printed
// fewer.
std::vector<unsigned> DumpedBytes(const std::string& output, const MemoryRange& range);

// Where and why s51 stopped: the line "Stop at 0xADDR: (N) reason".
struct StopPlace {
  unsigned pc = 0;
  std::string reason;
};
std::optional<StopPlace> StopLine(const std::string& output);
// True when the stop came from the end of the step count.
bool StoppedByStepLimit(const StopPlace& stop);
// The oscillator periods since reset, as s51's state command shows them
// ("Total time since last reset= ... (N clks)"); none when it did not.
std::optional<unsigned long long> ClocksSinceReset(const std::string& output);

// ---------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------

std::vector<std::string> Words(const std::string& line);
// Reads a hexadecimal number of up to 6 digits with an optional "0x".
bool ParseHex(std::string text, unsigned& value);
std::string Hex(unsigned value, int digits);
// Shows control characters in quotes, so that a difference in them shows.
std::string Visible(const std::string& text);
// The last lines of a long output, enough to see what went wrong.
std::string Tail(const std::string& text, size_t lines);
