// The command line: options into the option table, one source file name.
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <getopt.h>
#include <unistd.h>

#include "driver/driver.h"
#include "source/source.h"
#include "symbols/symbols.h"

#ifndef EMBER_VERSION
#define EMBER_VERSION "unknown"
#endif


namespace {
constexpr const char* OptionString = "H:L:welcstVj:OI:D:M:hmgG:";
const option LongOptions[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
constexpr const char* VersionLine = "Ember " EMBER_VERSION ", Compiler fuer die 8051-Familie";

[[noreturn]] void Usage(const char* program) {
  fprintf(stderr, Msg::Usage, program);
  exit(1);
}

// Asked for, the usage text is the answer, not a complaint.
[[noreturn]] void Help(const char* program) {
  printf(Msg::Usage, program);
  exit(0);
}

[[noreturn]] void ShowVersion() {
  fprintf(stderr, Msg::Version, VersionLine);
  exit(0);
}

bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool IsNameChar(char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '?' || c == '_';
}

// An identifier of the source that is no keyword.
bool IsName(const std::string& text) {
  if (text.empty() || text.size() > MaxNameLength || !IsNameStart(text[0])) return false;
  for (char c : text)
    if (!IsNameChar(c)) return false;
  return KeywordCode(text.c_str()) == TokenIdentifier;
}

// The value of one digit in the base, or -1.
int DigitIn(char c, int base) {
  int value = c >= '0' && c <= '9' ? c - '0' : -1;
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value < base ? value : -1;
}

// A whole number in the source's notations; unlike the scanner it refuses
// what does not fit into 16 bits rather than keep the low bits silently.
bool ParseNumber(const char* text, uint16_t& value) {
  int base = 10;
  if (text[0] == '$') base = 16, text += 1;
  else if (text[0] == '%') base = 2, text += 1;
  else if (text[0] == '0' && text[1] == 'x') base = 16, text += 2;
  else if (text[0] == '0' && text[1] == 'b') base = 2, text += 2;
  if (*text == '\0') return false;
  unsigned long number = 0;
  for (; *text != '\0'; ++text) {
    const int digit = DigitIn(*text, base);
    if (digit < 0) return false;
    number = number * base + digit;
    if (number > 0xFFFF) return false;
  }
  value = static_cast<uint16_t>(number);
  return true;
}

// A later -D of the same name replaces the earlier value.
void AddDefinition(const char* text, CommandLine& line) {
  Definition definition;
  if (!ParseDefinition(text, definition)) {
    fprintf(stderr, Msg::BadDefinition, text);
    exit(1);
  }
  for (Definition& earlier : line.definitions) {
    if (strcasecmp(earlier.name.c_str(), definition.name.c_str()) == 0) {
      earlier.value = definition.value;
      return;
    }
  }
  line.definitions.push_back(definition);
}

// Applies one option letter; -V ends the run at once.
void TakeOption(int letter, const char* argument, CommandLine& line) {
  switch (letter) {
    case 'I': line.includeFolders.push_back(argument); break;
    case 'D': AddDefinition(argument, line); break;
    case 'M': line.dependencyName = argument; break;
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
    case 'O': OptionSlot('O') |= 1; break;
    case 'G': line.debugName = argument; [[fallthrough]];
    case 'g': OptionSlot('g') |= 1; break;
  }
}
}  // namespace

bool ParseDefinition(const char* text, Definition& definition) {
  const char* equals = strchr(text, '=');
  definition.name.assign(text, equals ? equals - text : strlen(text));
  definition.value = 1;
  if (!IsName(definition.name)) return false;
  return equals == nullptr || ParseNumber(equals + 1, definition.value);
}

void DeclareDefinitions(const std::vector<Definition>& definitions) {
  for (const Definition& definition : definitions) {
    Symbol* constant = DefineSymbol(ClassConst, definition.name.c_str());
    constant->type = TypeWord;
    constant->space = SpaceNone;
    constant->address = definition.value;
    constant->isUsed = true;
  }
}

CommandLine ReadCommandLine(int argc, char** argv) {
  CommandLine line;
  const char* program = argc > 0 ? argv[0] : "ember";
  int letter;
  while ((letter = getopt_long(argc, argv, OptionString, LongOptions, nullptr)) != -1) {
    // getopt has already said what was wrong with the option.
    if (letter == '?' || letter == ':') Usage(program);
    if (letter == 'h') Help(program);
    TakeOption(letter, optarg, line);
  }
  if (argc - optind != 1) Usage(program);
  line.sourceName = argv[optind];
  return line;
}
