// The symbol table: one fixed array used as a stack of nested scopes, with
// a hash index over the names so that a lookup does not walk the table.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "diagnostics/diagnostics.h"
#include "symbols/symbols.h"

namespace {
constexpr unsigned NotInTable = MaxSymbols;

// Names are kept in one stack of characters: entries leave the table from
// the top down, and their names leave the stack the same way, with no
// allocation per name. There is room for every entry's name at the longest
// a token holds; a longer one that does not fit is allocated on its own.
constexpr size_t NameSpace = 80 * MaxSymbols;

// Every entry in use hangs in the chain of its bucket, newest first, so a
// walk down a chain meets the entries of one name in the order the stack
// would. Links hold index + 1; 0 ends a chain.
constexpr unsigned HashBuckets = 2048;
static_assert((HashBuckets & (HashBuckets - 1)) == 0 && HashBuckets >= 2 * MaxSymbols);

// The counters, the hash index and the entry handed out when the table is
// full; reset by assigning a fresh one once the names allocated on their
// own are freed.
struct SymbolTableState {
  // Entries below the top are in use, in order of definition.
  unsigned top = 0;
  // The top as it was before the last scope was closed.
  unsigned listingEnd = 0;
  // The used part of the stack of names.
  size_t namesTop = 0;
  // The number of open scopes, whose owners lie in openOwners.
  unsigned openCount = 0;
  uint16_t bucketHead[HashBuckets] = {};
  // Handed out when the table is full, so callers can fill it without a check.
  Symbol scratch = {};
  char scratchName[80] = {};
};
SymbolTableState state;

// The entries, their names and what is kept of each by index stay out of
// SymbolTableState: only what lies below the top counts (below namesTop for
// the names, below openCount for the owners), so they need no reset, and a
// fresh instance need not copy their 130 KB.
Symbol table[MaxSymbols];
char names[NameSpace];
uint16_t chainNext[MaxSymbols];
uint32_t nameHash[MaxSymbols];
// The owners of the open scopes, innermost last. An owner stays ClassScope
// from its definition until CloseScope, which removes it here.
uint16_t openOwners[MaxSymbols];
// Where each entry was defined, for the note on a second definition.
SourcePlace definedAt[MaxSymbols];

// Only the letters A-Z fold, so "[" and "{" stay different. A name is
// mostly written the same way each time: equal bytes need no folding.
bool SameName(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (*a != *b && FoldCase(*a) != FoldCase(*b)) return false;
    if (*a == '\0') return true;
  }
}

// FNV-1a over the name with bit 5 of every byte cleared: the spellings of
// one name meet, and the few other bytes that meet too ("[" and "{") are
// told apart by SameName.
uint32_t HashName(const char* name) {
  uint32_t hash = 2166136261u;
  for (; *name != '\0'; ++name) hash = (hash ^ (static_cast<unsigned char>(*name) & 0xDFu)) * 16777619u;
  return hash;
}

uint16_t& BucketOf(uint32_t hash) { return state.bucketHead[hash & (HashBuckets - 1)]; }

void LinkEntry(unsigned index, uint32_t hash) {
  nameHash[index] = hash;
  chainNext[index] = BucketOf(hash);
  BucketOf(hash) = static_cast<uint16_t>(index + 1);
}

// Entries leave from the top down, and each is then the newest of its chain.
void UnlinkDownTo(unsigned end, unsigned newTop) {
  for (unsigned i = end; i-- > newTop;) BucketOf(nameHash[i]) = chainNext[i];
}

// The first entry of the name's chain at or below the link, or NotInTable.
unsigned NextOfName(uint16_t link, uint32_t hash, const char* name) {
  for (; link != 0; link = chainNext[link - 1]) {
    const unsigned i = link - 1u;
    if (nameHash[i] == hash && SameName(table[i].name, name)) return i;
  }
  return NotInTable;
}

bool IsVisible(const Symbol& entry) {
  return entry.symbolClass == ClassVar || entry.symbolClass == ClassBit ||
         entry.symbolClass == ClassConst;
}

// std::less orders any two pointers, also one that is not into the table.
unsigned IndexOf(const Symbol* entry) {
  const std::less<const Symbol*> before;
  if (entry == nullptr || before(entry, table) || !before(entry, table + state.top)) return NotInTable;
  return static_cast<unsigned>(entry - table);
}

// One walk down the chain; the cheap tests come before the name's. Inlined
// into LookupSymbol, which runs for every name used, not called.
[[gnu::always_inline]] inline Symbol* FindVisible(const char* name) {
  const uint32_t hash = HashName(name);
  for (uint16_t link = BucketOf(hash); link != 0; link = chainNext[link - 1]) {
    Symbol& entry = table[link - 1];
    if (nameHash[link - 1] == hash && IsVisible(entry) && SameName(entry.name, name)) return &entry;
  }
  return nullptr;
}

// The innermost open scope's owner, or NotInTable at the outermost level.
unsigned CurrentOwner() {
  return state.openCount == 0 ? NotInTable : openOwners[state.openCount - 1];
}

// The entry of the name in the current scope, or NotInTable. Only the
// entries behind the current owner count; hidden parameters of closed
// procedures never clash.
unsigned DefinedInCurrentScope(const char* name, uint32_t hash) {
  const unsigned owner = CurrentOwner();
  for (unsigned i = NextOfName(BucketOf(hash), hash, name); i != NotInTable;
       i = NextOfName(chainNext[i], hash, name)) {
    if (owner != NotInTable && i <= owner) return NotInTable;
    if (table[i].symbolClass != ClassParam) return i;
  }
  return NotInTable;
}

// Owners that the last close removed or turned into constants leave.
void DropClosedOwners() {
  while (state.openCount > 0) {
    const unsigned owner = openOwners[state.openCount - 1];
    if (owner < state.top && table[owner].symbolClass == ClassScope) return;
    --state.openCount;
  }
}

bool InNameSpace(const char* name) {
  const std::less<const char*> before;
  return !before(name, names) && before(name, names + NameSpace);
}

char* CopyName(const char* name) {
  const size_t size = strlen(name) + 1;
  if (size <= NameSpace - state.namesTop) {
    char* copy = names + state.namesTop;
    memcpy(copy, name, size);
    state.namesTop += size;
    return copy;
  }
  char* copy = strdup(name);
  if (copy == nullptr) {
    perror("DefineSymbol");
    exit(1);
  }
  return copy;
}

Symbol FreshEntry(SymbolClass symbolClass, const char* name) {
  return Symbol{name, symbolClass, SpaceData, TypeNone, false, false, false, 0, 0, ShownAsNumber};
}

Symbol* ScratchEntry(SymbolClass symbolClass, const char* name) {
  snprintf(state.scratchName, sizeof state.scratchName, "%s", name);
  state.scratch = FreshEntry(symbolClass, state.scratchName);
  return &state.scratch;
}

// The stack of names drops back to the first of them that lies in it.
void FreeNames(unsigned from, unsigned end) {
  bool dropped = false;
  for (unsigned i = from; i < end; ++i) {
    const char* name = table[i].name;
    if (!InNameSpace(name)) {
      free(const_cast<char*>(name));
    } else if (!dropped) {
      state.namesTop = static_cast<size_t>(name - names);
      dropped = true;
    }
    table[i].name = nullptr;
  }
}
}  // namespace

Symbol* DefineSymbol(SymbolClass symbolClass, const char* name) {
  if (name == nullptr) name = "";
  const uint32_t hash = HashName(name);
  const unsigned first = DefinedInCurrentScope(name, hash);
  if (first != NotInTable) {
    AddNote(definedAt[first], Msg::FirstDefinedHere, table[first].name);
    FatalError(Msg::DuplicateName, name);
  }
  if (state.top >= MaxSymbols) {
    Error(Msg::InternalLimit, "MaxSymbols");
    return ScratchEntry(symbolClass, name);
  }
  definedAt[state.top] = CurrentPlace();
  table[state.top] = FreshEntry(symbolClass, CopyName(name));
  LinkEntry(state.top, hash);
  if (symbolClass == ClassScope) openOwners[state.openCount++] = static_cast<uint16_t>(state.top);
  return &table[state.top++];
}

// A routine's own name is not visible while its body is compiled: a call
// of itself reads as an undefined name, and the note says why.
void NoteOwnName(const char* name) {
  for (unsigned i = state.openCount; i-- > 0;) {
    const Symbol& owner = table[openOwners[i]];
    if (openOwners[i] < state.top && owner.type == TypeProc && SameName(owner.name, name)) {
      AddNote(CurrentPlace(), Msg::NoRecursion, owner.name);
      return;
    }
  }
}

Symbol* LookupSymbol(const char* name) {
  Symbol* entry = name == nullptr ? nullptr : FindVisible(name);
  if (entry == nullptr) {
    if (name != nullptr) NoteOwnName(name);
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
  const unsigned kept = std::min(n, state.top - index - 1);
  for (unsigned i = 1; i <= kept; ++i) table[index + i].symbolClass = ClassParam;
  state.listingEnd = state.top;
  state.top = index + 1 + kept;
  UnlinkDownTo(state.listingEnd, state.top);
  DropClosedOwners();
  if (ListingWanted(ListSymbols)) {
    WriteScopeListing(*owner, std::span<const Symbol>(table + index + 1, state.listingEnd - index - 1));
  }
  FreeNames(state.top, state.listingEnd);
}

Symbol* SymbolAfter(const Symbol* entry, unsigned i) {
  const unsigned index = IndexOf(entry);
  if (index == NotInTable || i >= state.top - index) return nullptr;
  return &table[index + i];
}

void ResetSymbolTable() {
  // Names allocated on their own would be lost with the entries that own them.
  FreeNames(0, state.top);
  state = SymbolTableState{};
}
