// The symbol section of the listing: one table per closed scope.
#include <cstdio>

#include "diagnostics/diagnostics.h"
#include "symbols/symbols.h"

namespace {
constexpr const char* EdgeLine = "\t======================================================\n";
constexpr const char* RuleLine = "\t------------------------------------------------------\n";

// Indexed by SymbolClass; owners of open scopes show blanks.
constexpr const char* KindTexts[] = {"param", "     ", "var  ", "var  ", "const"};
// Indexed by SymbolType.
constexpr const char* TypeTexts[] = {"      ", "byte  ", "word  ", "string", "proc  ", "bit+  "};
// Indexed by MemorySpace; an unplaced internal array shows no space yet.
constexpr const char* SpaceTexts[] = {"     ", "code ", "xdata", "data ", "reg  ", "     "};


// A number outside the table shows as blanks of the column's width.
template <size_t N>
const char* Text(const char* const (&words)[N], unsigned index, const char* blank) {
  return index < N ? words[index] : blank;
}

const char* KindText(const Symbol& symbol) {
  return Text(KindTexts, symbol.symbolClass, KindTexts[ClassScope]);
}

const char* TypeText(const Symbol& symbol) {
  if (symbol.symbolClass == ClassBit && IsInvertedBit(symbol)) return "bit-  ";
  return Text(TypeTexts, symbol.type, TypeTexts[TypeNone]);
}

const char* SpaceText(const Symbol& symbol) {
  return Text(SpaceTexts, symbol.space, SpaceTexts[SpaceNone]);
}

// A bit shows only the byte that holds it; its number follows the ".".
unsigned ShownValue(const Symbol& symbol) {
  return symbol.symbolClass == ClassBit ? symbol.address & 0xFFu : symbol.address;
}

char BitOrReferenceMark(const Symbol& symbol) {
  if (symbol.symbolClass == ClassBit) return static_cast<char>('0' + BitNumber(symbol));
  return symbol.isReference ? '^' : ' ';
}
}  // namespace

void PrintSymbol(const Symbol& symbol, FILE* stream, const char* prefix) {
  char count[12] = "";
  if (symbol.count != 0) snprintf(count, sizeof count, "[%u]", static_cast<unsigned>(symbol.count));
  // Cut to six characters, so a count of 10000 loses its bracket.
  count[6] = '\0';
  fprintf(stream, "%s%c%s %s %s %c%04x%c%c %s%s\n", prefix, symbol.isUsed ? ' ' : '-',
          KindText(symbol), TypeText(symbol), SpaceText(symbol), symbol.isAbsolute ? '=' : ' ',
          ShownValue(symbol), symbol.symbolClass == ClassBit ? '.' : ' ',
          BitOrReferenceMark(symbol), symbol.name != nullptr ? symbol.name : "", count);
}

void WriteScopeListing(const Symbol& owner, std::span<const Symbol> entries) {
  ListingSection("symbols");
  fputs(EdgeLine, ListingFile);
  PrintSymbol(owner, ListingFile, "\t");
  if (!entries.empty()) fputs(RuleLine, ListingFile);
  for (const Symbol& entry : entries) PrintSymbol(entry, ListingFile, "\t");
  fputs(EdgeLine, ListingFile);
}
