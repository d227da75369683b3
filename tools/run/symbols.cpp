// Names of the program: read from the symbol tables of ember's listing, and
// turned into the places in s51's memories where their values lie.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <strings.h>

#include "run/run.h"

namespace {
// The columns of a symbol line: a tab, the used mark, then the fields.
constexpr size_t KindAt = 2, TypeAt = 8, SpaceAt = 15, ValueAt = 22, BitSeparatorAt = 26,
                 BitAt = 27, NameAt = 29;

// Takes one fixed-width column and drops the padding, so that "var  " compares equal to "var". The
// line must reach column `at`, since substr throws beyond the end; ParseSymbolLine checks the
// length first.
std::string Field(const std::string& line, size_t at, size_t width) {
  std::string text = line.substr(at, width);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// A tab followed by nothing but c, more than ten characters in all; one other character, even a
// trailing blank, makes it an ordinary line.
bool IsTableRule(const std::string& line, char c) {
  return line.size() > 10 && line[0] == '\t' && line.find_first_not_of(c, 1) == std::string::npos;
}

// "\t-var   byte   data   0020   count[4]": false for any other line.
bool ParseSymbolLine(const std::string& line, ListedSymbol& symbol) {
  // This length check is what makes every fixed column below safe to index.
  if (line.size() <= NameAt || line[0] != '\t' || line[NameAt - 1] != ' ') return false;
  symbol.kind = Field(line, KindAt, 5);
  symbol.type = Field(line, TypeAt, 6);
  symbol.space = Field(line, SpaceAt, 5);
  if (!ParseHex(line.substr(ValueAt, 4), symbol.address)) return false;
  // "0020.3" gives address 0x20 and bit 3; without the dot, -1 marks a symbol that is no single
  // bit.
  symbol.bit = line[BitSeparatorAt] == '.' ? line[BitAt] - '0' : -1;
  symbol.isReference = symbol.bit < 0 && line[BitAt] == '^';
  const std::string rest = line.substr(NameAt);
  const size_t bracket = rest.find('[');
  // Without a bracket, npos keeps the whole rest as the name, and the count of 0 tells Places that
  // this is no array.
  symbol.name = rest.substr(0, bracket);
  // A count of five digits has lost its closing bracket in the listing.
  symbol.count = bracket == std::string::npos
                     ? 0
                     : static_cast<unsigned>(strtoul(rest.c_str() + bracket + 1, nullptr, 10));
  return !symbol.name.empty();
}

// Routine and variable names both match without regard to case.
bool SameName(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool IsVariable(const ListedSymbol& s) { return s.kind == "var" || s.kind == "param"; }

// NAME, ROUTINE.NAME, each with an optional [INDEX].
struct NameReference {
  // An empty routine means that the name was given without one.
  std::string routine, name;
  // Kept apart from 0, because NAME[0] is one element while a bare NAME can be a whole array.
  std::optional<unsigned> index;
};

bool IsNameText(const std::string& text) {
  if (text.empty() || !isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (unsigned char c : text)
    if (!isalnum(c) && c != '?' && c != '_') return false;
  return true;
}

// Cuts the index off first, then splits at the first dot: "main.buf[2]" gives index 2, routine
// "main" and name "buf". A second dot stays in the name, where IsNameText refuses it.
bool ParseReference(const std::string& text, NameReference& reference) {
  std::string path = text;
  const size_t open = text.find('[');
  if (open != std::string::npos) {
    // With a closing bracket at the end, the length computed below cannot wrap below zero:
    // "buf[2]" has 6 characters and its bracket at 3, which leaves 1.
    if (text.back() != ']') return false;
    unsigned index = 0;
    if (!ParseNumber(text.substr(open + 1, text.size() - open - 2), index)) return false;
    reference.index = index;
    path = text.substr(0, open);
  }
  const size_t dot = path.find('.');
  if (dot != std::string::npos) {
    reference.routine = path.substr(0, dot);
    // Refuses ".NAME" too, whose empty routine would otherwise pass for a name without one.
    if (!IsNameText(reference.routine)) return false;
  }
  reference.name = dot == std::string::npos ? path : path.substr(dot + 1);
  return IsNameText(reference.name);
}

// The pointer leads into the table itself, so it holds only while the tables stay unchanged.
const ListedSymbol* FindIn(const ScopeTable& table, const std::string& name) {
  for (const ListedSymbol& s : table.entries)
    if (SameName(s.name, name)) return &s;
  return nullptr;
}

// The format must take exactly one string; a text beyond 255 characters is cut.
std::string Message(const char* format, const std::string& name) {
  char text[256];
  snprintf(text, sizeof text, format, name.c_str());
  return text;
}

// The program's own names first; a routine's local only when no two
// routines have one of that name at different places.
const ListedSymbol* FindSymbol(const std::vector<ScopeTable>& tables, const NameReference& ref,
                               std::string& error) {
  // A table of the right routine that lacks the name does not end the search, as a later one may
  // have the same owner.
  if (!ref.routine.empty()) {
    for (const ScopeTable& table : tables)
      if (SameName(table.owner.name, ref.routine))
        if (const ListedSymbol* s = FindIn(table, ref.name)) return s;
    error = Message(RunMsg::UndefinedName, ref.routine + "." + ref.name);
    return nullptr;
  }
  // The last table counts as the program's own. A parameter in it is left to the loop below, where
  // it competes with the variables of the other tables.
  if (!tables.empty())
    if (const ListedSymbol* s = FindIn(tables.back(), ref.name); s != nullptr && s->kind != "param")
      return s;
  const ListedSymbol* found = nullptr;
  for (const ScopeTable& table : tables) {
    const ListedSymbol* s = FindIn(table, ref.name);
    if (s == nullptr || !IsVariable(*s)) continue;
    if (found != nullptr && (found->address != s->address || found->space != s->space)) {
      error = Message(RunMsg::AmbiguousName, ref.name);
      return nullptr;
    }
    found = s;
  }
  if (found == nullptr) error = Message(RunMsg::UndefinedName, ref.name);
  return found;
}

// s51's name of the memory a listed space lies in.
std::string S51Space(const std::string& space) {
  if (space == "reg") return "sfr";
  if (space == "xdata") return "xram";
  if (space == "code") return "rom";
  return "iram";
}

// Elements lie one after another, one byte each for "byte" and two for any other type: index 3 of
// a word array at 0x20 starts at 0x26. The mask wraps a start past the end of the memory, which
// needs a highest address with all its low bits set.
ValuePlace ElementPlace(const ListedSymbol& s, const std::string& label, unsigned index) {
  const unsigned width = s.type == "byte" ? 1 : 2;
  const unsigned mask = HighestAddress(S51Space(s.space));
  return ValuePlace{label, MemoryRange{S51Space(s.space), (s.address + index * width) & mask, width},
                    -1, false};
}

std::vector<ValuePlace> Places(const ListedSymbol& s, const NameReference& ref,
                               const std::string& text, std::string& error) {
  if (!IsVariable(s) || s.isReference) {
    error = Message(s.isReference ? RunMsg::Reference : RunMsg::NotVariable, text);
    return {};
  }
  // A bit is read as the whole byte that holds it; ReadValue picks the bit out, and turns it over
  // for "bit-".
  if (s.bit >= 0)
    return {ValuePlace{text, MemoryRange{S51Space(s.space), s.address & 0xFF, 1}, s.bit,
                       s.type == "bit-"}};
  if (ref.index && s.count == 0) error = Message(RunMsg::NotArray, text);
  if (ref.index && s.count != 0 && *ref.index >= s.count) error = Message(RunMsg::IndexOutside, text);
  // This tests the caller's string, so it must come in empty or a good name yields no places.
  if (!error.empty()) return {};
  if (ref.index) return {ElementPlace(s, text, *ref.index)};
  // A bare array name gives one place for each element, labelled "buf[0]", "buf[1]" and so on.
  if (s.count == 0) return {ElementPlace(s, text, 0)};
  std::vector<ValuePlace> elements;
  for (unsigned i = 0; i < s.count; ++i)
    elements.push_back(ElementPlace(s, text + "[" + std::to_string(i) + "]", i));
  return elements;
}
}  // namespace

// Each rule of '=' opens or closes a table. The first symbol line inside names the owner and the
// later ones are its entries. Tables keep the order of the listing, which FindSymbol relies on; a
// listing that cannot be opened gives none.
std::vector<ScopeTable> ReadSymbolTables(const fs::path& listing) {
  std::vector<ScopeTable> tables;
  std::ifstream in(listing);
  bool inTable = false, wantOwner = false;
  for (std::string line; std::getline(in, line);) {
    ListedSymbol symbol;
    if (IsTableRule(line, '=')) {
      inTable = !inTable;
      wantOwner = inTable;
      if (inTable) tables.emplace_back();
    } else if (inTable && ParseSymbolLine(line, symbol)) {
      if (wantOwner) tables.back().owner = symbol;
      else tables.back().entries.push_back(symbol);
      // Reached only for a parsed symbol, so heading lines before the owner do not use up its
      // turn.
      wantOwner = false;
    }
  }
  return tables;
}

// On failure the result is empty and error holds the message; error must be empty on entry.
std::vector<ValuePlace> ResolveName(const std::vector<ScopeTable>& tables, const std::string& text,
                                    std::string& error) {
  NameReference reference;
  if (!ParseReference(text, reference)) {
    error = Message(RunMsg::BadName, text);
    return {};
  }
  const ListedSymbol* symbol = FindSymbol(tables, reference, error);
  return symbol == nullptr ? std::vector<ValuePlace>{} : Places(*symbol, reference, text, error);
}

bool ReadValue(const std::string& output, const ValuePlace& place, unsigned& value) {
  const std::vector<unsigned> bytes = DumpedBytes(output, place.range);
  // An incomplete dump leaves value untouched, and the caller reports it as missing.
  if (bytes.size() != place.range.count) return false;
  // Bytes 0x34 and 0x12 make 0x1234.
  value = bytes[0] | (bytes.size() > 1 ? bytes[1] << 8 : 0);  // the low byte comes first
  if (place.bit >= 0) value = ((value >> place.bit) & 1) ^ (place.inverted ? 1 : 0);
  return true;
}

std::string FormatValue(const ValuePlace& place, unsigned value) {
  char text[64];
  // A value beyond the list of names falls through to the plain number.
  if (place.valueNames != nullptr && value < place.valueNames->size())
    return place.label + " = " + (*place.valueNames)[value] + " (" + std::to_string(value) + ")";
  if (place.bit >= 0) snprintf(text, sizeof text, " = %u", value);
  else snprintf(text, sizeof text, " = %u (0x%0*x)", value, static_cast<int>(place.range.count * 2), value);
  std::string shown = place.label + text;
  // Only printable ASCII is shown as a character: a byte of 65 reads " = 65 (0x41) 'A'".
  if (place.character && value >= 0x20 && value < 0x7F) shown += std::string(" '") + static_cast<char>(value) + "'";
  return shown;
}
