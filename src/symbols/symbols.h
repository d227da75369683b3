// Symbol table: the names of the program with their classes, types, memory
// spaces and addresses, the nesting of routine scopes, and the symbol section
// of the listing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

// Names and keywords ignore case, for the letters A-Z only: both compare
// through this one folding.
constexpr char FoldCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// ---------------------------------------------------------------------------
// Entries
// ---------------------------------------------------------------------------

// Where an entry lives; the numbers also appear in memory nodes.
enum MemorySpace : uint32_t {
  SpaceNone = 0,   // numeric constants
  SpaceCode = 1,   // TABLE data, string constants, routines
  SpaceXdata = 2,  // external data memory
  SpaceData = 3,   // internal data memory
  SpaceReg = 4,    // special function registers, explicit addresses only
  SpaceIdata = 5,  // an internal array not placed yet
};

enum SymbolClass : uint32_t {
  ClassParam = 0,  // parameter of a closed procedure, invisible to lookup
  ClassScope,      // owner of an open scope, invisible to lookup
  ClassVar,        // variables, tables, parameters of an open procedure
  ClassBit,        // named bits of a byte variable
  ClassConst,      // constants, enumeration values, owners of closed scopes
};

enum SymbolType : uint32_t {
  TypeNone = 0,
  TypeByte,    // BYTE, CHAR
  TypeWord,    // WORD, INTEGER, enumeration values
  TypeString,  // STRING
  TypeProc,    // procedures
  TypeBit,     // named bits
};

// One name. For a named bit, address holds the byte address in bits 0-7, the
// bit number in bits 8-10, and bit 15 when the bit was declared negated.
struct Symbol {
  const char* name;  // owned by the table
  SymbolClass symbolClass;
  MemorySpace space;
  SymbolType type;
  bool isAbsolute;   // an explicit address was given
  bool isUsed;       // found by LookupSymbol or placed at a fixed vector
  bool isReference;  // a VAR parameter
  uint16_t address;  // address, value, ordinal or code address by class
  uint16_t count;    // elements of an array or table, parameters of a procedure
  // How a debugger shows the value: a number, a character (declared CHAR),
  // or the name of an enumeration value (its names follow the variable).
  uint8_t shownAs;
};

constexpr uint8_t ShownAsNumber = 0;
constexpr uint8_t ShownAsCharacter = 1;
constexpr uint8_t ShownAsEnumeration = 2;

// A named bit keeps in its address the low byte of its byte's address, its
// bit number in bits 8-10, and in bit 15 whether it was declared with "!"
// (active when clear).
constexpr uint16_t InvertedBitFlag = 0x8000;
constexpr uint16_t NamedBitAddress(uint16_t byteAddress, unsigned bit, bool inverted) {
  return static_cast<uint16_t>((byteAddress & 0xFF) + 0x100 * (bit & 7) + (inverted ? InvertedBitFlag : 0));
}
constexpr uint16_t BitByte(const Symbol& bit) { return bit.address & 0xFF; }
constexpr unsigned BitNumber(const Symbol& bit) { return (bit.address >> 8) & 7; }
constexpr bool IsInvertedBit(const Symbol& bit) { return (bit.address & InvertedBitFlag) != 0; }

// Bytes of a value of the type: only BYTE is one byte wide.
constexpr unsigned TypeWidth(SymbolType type) { return type == TypeByte ? 1 : 2; }

// Bytes of an address in the space: only internal data has one-byte addresses.
constexpr unsigned AddressWidth(MemorySpace space) { return space == SpaceData ? 1 : 2; }

constexpr unsigned MaxSymbols = 1000;

// ---------------------------------------------------------------------------
// Symbol table
// ---------------------------------------------------------------------------

// Appends an entry of the class with a copy of the name; the caller fills the
// other fields. A name already defined in the current scope is fatal. When
// the table is full it reports the limit and returns a scratch entry that is
// not in the table, so the caller can still fill it in.
Symbol* DefineSymbol(SymbolClass symbolClass, const char* name);

// The newest visible entry of that name, marked used; reports an undefined
// name and returns null.
Symbol* LookupSymbol(const char* name);

// Whether a visible entry (variable, bit or constant) has the name; no side
// effects. Null gives false.
bool IsSymbolDefined(const char* name);

// The debug records (-g) of the variables, parameters, tables and named
// bits of the scope that the owner opened: "S:" and "L:" lines into
// DebugFile, under the routine's name, or as the program's own (G$) when
// routine is null. Called before the scope closes.
void WriteScopeDebugRecords(const Symbol* owner, const char* routine);

// Ends the owner's scope: the owner becomes a constant, the n entries behind
// it its hidden parameters, every later entry is removed. Writes the scope's
// symbol listing under -s.
void CloseScope(Symbol* owner, unsigned n);

// The entry i places behind the given one (1 is the next), or null when that
// lies beyond the table's top or the entry is not in the table. A closed
// procedure's parameters are SymbolAfter(procedure, 1 .. procedure->count).
Symbol* SymbolAfter(const Symbol* entry, unsigned i);

// Empties the table and frees its names, for a fresh start.
void ResetSymbolTable();

// ---------------------------------------------------------------------------
// Symbol listing
// ---------------------------------------------------------------------------

// One line of the symbol listing, begun with the prefix.
void PrintSymbol(const Symbol& symbol, FILE* stream, const char* prefix);

// The table of one closed scope: the owner, then the entries it held
// (locals already removed included). Called by CloseScope.
void WriteScopeListing(const Symbol& owner, std::span<const Symbol> entries);
