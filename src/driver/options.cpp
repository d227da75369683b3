// The command line: options into the option table, one source file name.
#include <cstdlib>
#include <unistd.h>

#include "driver/driver.h"

#ifndef EMBER_VERSION
#define EMBER_VERSION "unknown"
#endif

int32_t OptionTable[32] = {};

namespace {
constexpr const char* OptionString = "H:L:welcstVj:m";
constexpr const char* VersionLine = "Ember " EMBER_VERSION ", Compiler fuer die 8051-Familie";

[[noreturn]] void Usage(const char* program) {
  fprintf(stderr, Msg::Usage, program);
  exit(1);
}

[[noreturn]] void ShowVersion() {
  fprintf(stderr, Msg::Version, VersionLine);
  exit(0);
}

// Applies one option letter; -V ends the run at once.
void TakeOption(int letter, const char* argument, CommandLine& line) {
  switch (letter) {
    case 'H': line.hexName = argument; break;
    case 'L':
      line.listingName = argument;
      ListingFlags() |= ListSource;
      break;
    case 'V': ShowVersion();
    case 'l': ListingFlags() |= ListSource; break;
    case 'c': ListingFlags() |= ListCode; break;
    case 's': ListingFlags() |= ListSymbols; break;
    case 't': ListingFlags() |= ListTokens; break;
    case 'w':
    case 'e': OptionSlot(static_cast<char>(letter)) |= 1; break;
    case 'j': OptionSlot('j') = static_cast<int32_t>(strtol(argument, nullptr, 10)); break;
    case 'm': OptionSlot('m') |= 1; break;
  }
}
}  // namespace

CommandLine ReadCommandLine(int argc, char** argv) {
  CommandLine line;
  const char* program = argc > 0 ? argv[0] : "ember";
  int letter;
  while ((letter = getopt(argc, argv, OptionString)) != -1) {
    // getopt has already said what was wrong with the option.
    if (letter == '?' || letter == ':') Usage(program);
    TakeOption(letter, optarg, line);
  }
  if (argc - optind != 1) Usage(program);
  line.sourceName = argv[optind];
  return line;
}
