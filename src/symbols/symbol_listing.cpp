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

namespace {
// The memory space letters of the debug records, indexed by MemorySpace;
// internal memory above 0x7F is reached indirectly ("G").
constexpr char SpaceLetters[] = {'E', 'C', 'F', 'E', 'I', 'G'};

// The 8051 bit address of a named bit, or -1 where its byte has none.
int BitAddress(const Symbol& bit) {
  const unsigned byte = BitByte(bit);
  if (byte >= 0x20 && byte <= 0x2F) return static_cast<int>((byte - 0x20) * 8 + BitNumber(bit));
  if (byte >= 0x80 && byte % 8 == 0) return static_cast<int>(byte + BitNumber(bit));
  return -1;
}

// A record's kind and the symbol's name as the records spell it: the
// program's own "G$name$0$0", a routine's "Lroutine$name$1$1".
void BeginRecord(char kind, const char* routine, const char* name) {
  if (routine == nullptr)
    fprintf(DebugFile, "%c:G$%s$0$0", kind, name);
  else
    fprintf(DebugFile, "%c:L%s$%s$1$1", kind, routine, name);
}

void WriteSymbolRecords(const char* routine, const char* name, unsigned size, const char* type,
                        char space, unsigned address) {
  BeginRecord('S', routine, name);
  fprintf(DebugFile, "({%u}%s),%c,0,0\n", size, type, space);
  BeginRecord('L', routine, name);
  fprintf(DebugFile, ":%X\n", address);
}

// A VAR parameter's cell in internal memory holds its variable's address:
// a pointer into internal memory (one byte, "DD"), external memory ("DX")
// or code ("DC"), to an element or an array of them.
void WriteReferenceRecord(const Symbol& symbol, const char* routine, const char* element) {
  const bool internal = symbol.space == SpaceData || symbol.space == SpaceIdata;
  const char* pointer = internal ? "DD" : symbol.space == SpaceCode ? "DC" : "DX";
  char type[32];
  if (symbol.count == 0)
    snprintf(type, sizeof type, "%s,%s", pointer, element);
  else
    snprintf(type, sizeof type, "%s,DA%ud,%s", pointer, static_cast<unsigned>(symbol.count), element);
  WriteSymbolRecords(routine, symbol.name, internal ? 1 : 2, type, 'E', symbol.address);
}

// How a value is shown, where it is not a number: Ember's own record "D:",
// after the symbol's "S:" and "L:" (other tools skip a record they do not
// know). An enumeration's value names are the constants 0, 1, 2, ... that
// follow its variables in the scope.
void WriteShownAs(const Symbol& symbol, const char* routine) {
  if (symbol.shownAs == ShownAsNumber) return;
  BeginRecord('D', routine, symbol.name);
  if (symbol.shownAs == ShownAsCharacter) {
    fputs(":char\n", DebugFile);
    return;
  }
  fputs(":enum", DebugFile);
  unsigned i = 1;
  const Symbol* next = SymbolAfter(&symbol, i);
  while (next != nullptr && next->symbolClass == ClassVar && next->shownAs == ShownAsEnumeration)
    next = SymbolAfter(&symbol, ++i);
  for (unsigned value = 0; next != nullptr && next->symbolClass == ClassConst && next->address == value;
       next = SymbolAfter(&symbol, ++i), ++value)
    fprintf(DebugFile, ",%s", next->name);
  fputc('\n', DebugFile);
}

void WriteDebugRecord(const Symbol& symbol, const char* routine) {
  if (symbol.name == nullptr) return;
  if (symbol.symbolClass == ClassBit) {
    const int address = BitAddress(symbol);
    if (address >= 0) WriteSymbolRecords(routine, symbol.name, 1, "SX:U", 'J', static_cast<unsigned>(address));
    return;
  }
  if (symbol.symbolClass != ClassVar) return;
  const bool word = symbol.type == TypeWord || symbol.type == TypeString;
  const char* element = word ? "SI:U" : "SC:U";
  if (symbol.isReference) return WriteReferenceRecord(symbol, routine, element);
  char space = symbol.space < sizeof SpaceLetters ? SpaceLetters[symbol.space] : 'E';
  if (space == 'E' && symbol.address > 0x7F) space = 'G';
  if (symbol.count == 0) {
    WriteSymbolRecords(routine, symbol.name, word ? 2 : 1, element, space, symbol.address);
    WriteShownAs(symbol, routine);
    return;
  }
  char type[24];
  snprintf(type, sizeof type, "DA%ud,%s", static_cast<unsigned>(symbol.count), element);
  WriteSymbolRecords(routine, symbol.name, symbol.count * (word ? 2u : 1u), type, space, symbol.address);
  WriteShownAs(symbol, routine);
}
}  // namespace

void WriteScopeDebugRecords(const Symbol* owner, const char* routine) {
  if (DebugFile == nullptr || owner == nullptr) return;
  for (unsigned i = 1; const Symbol* symbol = SymbolAfter(owner, i); ++i) WriteDebugRecord(*symbol, routine);
}
