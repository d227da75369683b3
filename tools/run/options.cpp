// The command line of ember-run: its own options, and those it hands on to
// ember.
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <strings.h>

#include "run/run.h"

#ifndef EMBER_VERSION
#define EMBER_VERSION "unknown"
#endif

namespace {
// Numbering starts at 256, above every character code, so these values cannot collide with the
// short letters in the switch of TakeOption.
enum LongOnly { OptionCycles = 256, OptionTarget, OptionProfile, OptionDebug };

constexpr const char* ShortOptions = "wej:I:D:p:i:chV";
// An option with a short form returns that letter, so both spellings reach the same case; the row
// of nulls ends the table for getopt_long.
const option LongOptions[] = {
    {"print", required_argument, nullptr, 'p'},
    {"input", required_argument, nullptr, 'i'},
    {"count-cycles", no_argument, nullptr, 'c'},
    {"cycles", required_argument, nullptr, OptionCycles},
    {"target", required_argument, nullptr, OptionTarget},
    {"profile", no_argument, nullptr, OptionProfile},
    {"debug", no_argument, nullptr, OptionDebug},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// Must not return: the cases in TakeOption that call it have no break.
[[noreturn]] void Usage(FILE* stream, const char* program, int status) {
  fprintf(stream, RunMsg::Usage, program);
  exit(status);
}

[[noreturn]] void InvalidValue(const char* option, const char* value) {
  fprintf(stderr, RunMsg::InvalidValue, option, value);
  exit(StatusTrouble);
}

// A cycle count: decimal digits only, at least 1.
unsigned long long ReadCycles(const char* text) {
  char* end = nullptr;
  const unsigned long long cycles = strtoull(text, &end, 10);
  // strtoull skips leading blanks and accepts a sign, turning "-1" into a huge number, so the
  // first character must be a digit. "12x" fails because end stops at the x, and an overflow
  // yields ULLONG_MAX, which is above MostCycles.
  if (text[0] < '0' || text[0] > '9' || *end != '\0' || cycles == 0 || cycles > MostCycles)
    InvalidValue("--cycles", text);
  return cycles;
}

std::string ReadTarget(const char* text) {
  const std::string target = text;
  if (target != "8051" && target != "8052") InvalidValue("--target", text);
  return target;
}

bool EndsWithHex(const std::string& name) {
  // The name needs at least one character before the suffix: "a.HEX" passes, ".hex" alone does
  // not.
  return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".hex") == 0;
}

// Applies one option; the compiler's options go on to ember in their order.
void TakeOption(int letter, const char* argument, const char* program, RunOptions& options) {
  switch (letter) {
    case 'w': options.emberArgs.push_back("-w"); break;
    case 'e': options.emberArgs.push_back("-e"); break;
    case 'j':
    case 'I':
    case 'D':
      // Letter and value become two separate arguments, so "-j4" and "-j 4" both go on as "-j",
      // "4".
      options.emberArgs.push_back(std::string("-") + static_cast<char>(letter));
      options.emberArgs.push_back(argument);
      break;
    case 'p': options.prints.push_back(argument); break;
    // A repeated -i replaces the earlier file, whereas each -p adds a name.
    case 'i': options.input = argument; break;
    case 'c': options.countCycles = true; break;
    case OptionCycles: options.cycles = ReadCycles(argument); break;
    case OptionTarget: options.target = ReadTarget(argument); break;
    case OptionProfile: options.profile = true; break;
    case OptionDebug: options.debug = true; break;
    case 'h': Usage(stdout, program, StatusHeld);
    case 'V':
      fprintf(stdout, RunMsg::Version, EMBER_VERSION);
      exit(StatusHeld);
    default: Usage(stderr, program, StatusTrouble);  // getopt has said what was wrong
  }
}
}  // namespace

RunOptions ReadRunOptions(int argc, char** argv) {
  RunOptions options;
  // Set before the loop so that --cycles can override it.
  options.cycles = DefaultCycles;
  const char* program = "ember-run";
  int letter;
  while ((letter = getopt_long(argc, argv, ShortOptions, LongOptions, nullptr)) != -1)
    TakeOption(letter, optarg, program, options);
  // optind now indexes the first operand: "ember-run -c a.pas" gives 3 - 2 = 1. This check also
  // guarantees that argv[optind] below exists.
  if (argc - optind != 1) Usage(stderr, program, StatusTrouble);
  // Tested after the loop, so the order of the two options does not matter.
  if (options.profile && options.debug) {
    fputs(RunMsg::ProfileOrDebug, stderr);
    exit(StatusTrouble);
  }
  options.program = argv[optind];
  options.isHex = EndsWithHex(options.program);
  return options;
}
