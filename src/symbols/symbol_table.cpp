// The symbol table: one fixed array used as a stack of nested scopes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "driver/driver.h"
#include "symbols/symbols.h"

namespace {
Symbol table[MaxSymbols];
// Entries below the top are in use, in order of definition.
unsigned top = 0;
// The top as it was before the last scope was closed.
unsigned listingEnd = 0;

// Handed out when the table is full, so callers can fill it without a check.
Symbol scratch;
char scratchName[80];

constexpr unsigned NotInTable = MaxSymbols;

// Only the letters A-Z fold, so "[" and "{" stay different.
char FoldCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameName(const char* a, const char* b) {
  while (*a != '\0' && FoldCase(*a) == FoldCase(*b)) ++a, ++b;
  return FoldCase(*a) == FoldCase(*b);
}

bool IsVisible(const Symbol& entry) {
  return entry.symbolClass == ClassVar || entry.symbolClass == ClassBit ||
         entry.symbolClass == ClassConst;
}

// std::less orders any two pointers, also one that is not into the table.
unsigned IndexOf(const Symbol* entry) {
  const std::less<const Symbol*> before;
  if (entry == nullptr || before(entry, table) || !before(entry, table + top)) return NotInTable;
  return static_cast<unsigned>(entry - table);
}

Symbol* FindVisible(const char* name) {
  for (unsigned i = top; i-- > 0;) {
    if (IsVisible(table[i]) && SameName(table[i].name, name)) return &table[i];
  }
  return nullptr;
}

// The walk ends at the owner of the current scope; hidden parameters of
// closed procedures never clash.
bool IsDefinedInCurrentScope(const char* name) {
  for (unsigned i = top; i-- > 0;) {
    if (table[i].symbolClass == ClassScope) return false;
    if (table[i].symbolClass != ClassParam && SameName(table[i].name, name)) return true;
  }
  return false;
}

char* CopyName(const char* name) {
  char* copy = strdup(name);
  if (copy == nullptr) {
    perror("DefineSymbol");
    exit(1);
  }
  return copy;
}

Symbol FreshEntry(SymbolClass symbolClass, const char* name) {
  return Symbol{name, symbolClass, SpaceData, TypeNone, false, false, false, 0, 0};
}

Symbol* ScratchEntry(SymbolClass symbolClass, const char* name) {
  snprintf(scratchName, sizeof scratchName, "%s", name);
  scratch = FreshEntry(symbolClass, scratchName);
  return &scratch;
}

void FreeNames(unsigned from, unsigned end) {
  for (unsigned i = from; i < end; ++i) {
    free(const_cast<char*>(table[i].name));
    table[i].name = nullptr;
  }
}
}  // namespace

Symbol* DefineSymbol(SymbolClass symbolClass, const char* name) {
  if (name == nullptr) name = "";
  if (IsDefinedInCurrentScope(name)) FatalError(Msg::DuplicateName, name);
  if (top >= MaxSymbols) {
    Error(Msg::InternalLimit, "MaxSymbols");
    return ScratchEntry(symbolClass, name);
  }
  table[top] = FreshEntry(symbolClass, CopyName(name));
  return &table[top++];
}

Symbol* LookupSymbol(const char* name) {
  Symbol* entry = name == nullptr ? nullptr : FindVisible(name);
  if (entry == nullptr) {
    Error(Msg::UndefinedName, name);
    return nullptr;
  }
  entry->isUsed = true;
  return entry;
}

bool IsSymbolDefined(const char* name) { return name != nullptr && FindVisible(name) != nullptr; }

void CloseScope(Symbol* owner, unsigned n) {
  if (owner == nullptr) return;
  owner->symbolClass = ClassConst;
  const unsigned index = IndexOf(owner);
  if (index == NotInTable) return;
  // A count beyond the entries present would raise the top over stale slots.
  const unsigned kept = std::min(n, top - index - 1);
  for (unsigned i = 1; i <= kept; ++i) table[index + i].symbolClass = ClassParam;
  listingEnd = top;
  top = index + 1 + kept;
  if (ListingWanted(ListSymbols)) {
    WriteScopeListing(*owner, std::span<const Symbol>(table + index + 1, listingEnd - index - 1));
  }
  FreeNames(top, listingEnd);
}

Symbol* SymbolAfter(const Symbol* entry, unsigned i) {
  const unsigned index = IndexOf(entry);
  if (index == NotInTable || i >= top - index) return nullptr;
  return &table[index + i];
}

void ResetSymbolTable() {
  FreeNames(0, top);
  top = 0;
  listingEnd = 0;
}
