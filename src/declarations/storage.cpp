// Storage allocation: every variable gets a fixed address, handed out once in
// declaration order and never given back.
#include <bitset>
#include <cstdio>

#include "declarations/declarations.h"
#include "diagnostics/diagnostics.h"
#include "emitter/emitter.h"

namespace {
constexpr unsigned InternalBytes = 0x100;

// The ranges, the next addresses to hand out and what has been handed out;
// reset by assigning a fresh one.
struct StorageState {
  MemoryRange externalRange = DefaultExternalRange;
  MemoryRange internalRange = DefaultInternalRange;
  // Kept wider than 16 bits, so a huge array cannot wrap a pointer back into
  // the range and hide the exhaustion from the variables after it.
  int internalNext = DefaultInternalRange.low;
  int internalTop = DefaultInternalRange.high + 1;
  // External addresses wrap past 0xFFFF to 0, which then lies outside the range.
  uint16_t externalNext = DefaultExternalRange.low;
  // What the memory report and the stack analysis need to know: every
  // internal byte a variable occupies, the external bytes and the TABLE
  // bytes handed out.
  std::bitset<InternalBytes> internalInUse;
  unsigned long externalUsed = 0;
  unsigned long tableBytes = 0;
};
StorageState state;

// Arrays placed at an explicit address may reach past internal RAM; only
// the bytes that exist are marked.
void MarkInternal(long address, long size) {
  for (long a = address; a < address + size && a < static_cast<long>(InternalBytes); ++a)
    state.internalInUse.set(static_cast<size_t>(a));
}

bool Within(long address, MemoryRange range) { return address >= range.low && address <= range.high; }

void ReportInternalExhausted() { Error(Msg::ResourceExhausted, "internal memory"); }
void ReportExternalExhausted() { Error(Msg::ResourceExhausted, "external memory"); }

// A VAR parameter holds an address: one byte for internal data, two for a
// table or an external array. Everything else takes its elements' bytes.
long SizeOf(const Symbol& s) {
  if (s.isReference) return s.count != 0 ? 2 : 1;
  return static_cast<long>(TypeWidth(s.type)) * (s.count != 0 ? s.count : 1);
}

// An explicit address takes no room. A plain internal variable above the
// direct range is a special function register; an alias keeps the space of
// what it lies over (code and external memory stay what they are).
void PlaceAbsolute(Symbol& s) {
  if (s.space == SpaceIdata) {
    s.space = SpaceData;
    return;
  }
  if (s.space == SpaceData && s.count == 0 && s.address > DirectLimit) s.space = SpaceReg;
}

// Internal memory and the registers end at 0xFF: a variable reaching past it
// is refused where it is declared. It then lies at 0, so that its uses, and
// a list of its bits, compile without errors of their own.
void RefuseBeyondInternal(Symbol& s, long size) {
  const long last = static_cast<long>(s.address) + size - 1;
  if ((s.space != SpaceData && s.space != SpaceReg) || last < static_cast<long>(InternalBytes)) return;
  char end[24];
  snprintf(end, sizeof end, "0x%04lX", last);
  Error(Msg::BeyondInternal, s.name, end);
  s.address = 0;
}

// Internal arrays grow down from the top of the internal range.
void PlaceInternalArray(Symbol& s, long size) {
  const long top = state.internalTop - size;
  if (top < state.internalNext) ReportInternalExhausted();
  state.internalTop = static_cast<int>(top);
  s.address = static_cast<uint16_t>(top);
  s.space = SpaceData;
}

// Scalars grow up from the bottom; the end is the address after the last byte.
void PlaceInternalScalar(Symbol& s, long size) {
  const long end = state.internalNext + size;
  s.address = static_cast<uint16_t>(state.internalNext);
  state.internalNext = static_cast<int>(end);
  if (end > DirectLimit || end > state.internalTop) ReportInternalExhausted();
}

// Start and last byte are checked separately, so a variable behind a used-up
// range reports twice.
void PlaceExternal(Symbol& s, long size) {
  if (!Within(state.externalNext, state.externalRange)) ReportExternalExhausted();
  const long last = state.externalNext + size - 1;
  if (size > 0 && !Within(last, state.externalRange)) ReportExternalExhausted();
  s.address = state.externalNext;
  state.externalNext = static_cast<uint16_t>(state.externalNext + size);
}
}  // namespace

void SetMemoryRanges(MemoryRange code, MemoryRange external, MemoryRange internal) {
  SetCodeRange(code);
  state.externalRange = external;
  state.internalRange = internal;
}

void ResetAllocation() {
  // Constant data grows down from the top: an upper bound of 0xFFFF wraps to 0.
  SetConstTop(static_cast<uint16_t>(CodeRange().high + 1));
  state.internalNext = state.internalRange.low;
  SetPC(CodeRange().low);
  state.externalNext = state.externalRange.low;
  state.internalTop = state.internalRange.high + 1;
}

void AllocateStorage(Symbol* symbol) {
  Symbol& s = *symbol;
  const long size = SizeOf(s);
  if (s.isAbsolute) {
    PlaceAbsolute(s);
    RefuseBeyondInternal(s, size);
    if (s.space == SpaceData) MarkInternal(s.address, size);
  } else if (s.space == SpaceIdata) {
    PlaceInternalArray(s, size);
    MarkInternal(s.address, size);
  } else if (s.isReference || s.space == SpaceData) {
    PlaceInternalScalar(s, size);
    MarkInternal(s.address, size);
  } else if (s.space == SpaceXdata) {
    PlaceExternal(s, size);
    state.externalUsed += static_cast<unsigned long>(size);
  }
}

unsigned InternalRamEnd() { return state.internalRange.high > DirectLimit ? 0xFF : DirectLimit; }

bool InternalByteInUse(unsigned address) { return address < InternalBytes && state.internalInUse.test(address); }

MemoryRange ExternalRange() { return state.externalRange; }
MemoryRange InternalRange() { return state.internalRange; }
unsigned long ExternalBytesUsed() { return state.externalUsed; }

void CountTableBytes(unsigned long bytes) { state.tableBytes += bytes; }
unsigned long TableBytes() { return state.tableBytes; }

int InternalNext() { return state.internalNext; }
int InternalTop() { return state.internalTop; }
uint16_t ExternalNext() { return state.externalNext; }

void ResetStorage() {
  state = StorageState{};
  // The emitter's code range and addresses follow the default ranges too.
  SetCodeRange(DefaultCodeRange);
  ResetAllocation();
}
