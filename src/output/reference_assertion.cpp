// The reference assertion: bytes the source expects, compared with the bytes
// that reach the HEX writer.
#include <cstdlib>

#include "diagnostics/diagnostics.h"
#include "emitter/emitter.h"
#include "output/output.h"

namespace {
constexpr int ReferenceSize = 256;
// An entry holds the expected byte, or this mark once the byte was produced.
constexpr int Produced = -1;

// The bytes the source expects and how far they have been produced; reset
// by assigning a fresh one.
struct ReferenceState {
  int reference[ReferenceSize] = {};
  int entriesInUse = 0;
  int entriesProduced = 0;
  uint16_t referenceBase = 0;
};
ReferenceState state;

[[noreturn]] void AssertFailed() { exit(1); }

[[noreturn]] void AssertFailed(const char* message) {
  fputs(message, stderr);
  AssertFailed();
}
}  // namespace

void AssertLineBegins() { SettleRoutineCode(); }

// A value above 0xFF sets the code address; smaller values are expected bytes
// from the current code address on.
void AssertRef(uint16_t value) {
  if (state.entriesProduced > 0) AssertFailed(Msg::AssertRefilled);
  if (state.entriesInUse == ReferenceSize) AssertFailed(Msg::AssertOverflow);
  if (value > 0xFF) {
    if (state.entriesInUse > 0) AssertFailed(Msg::AssertAddressPending);
    MovePCForRewrite(value);
    return;
  }
  if (state.entriesInUse == 0) {
    // The code laid so far goes out before the check begins, and the code
    // that follows goes out as it is laid.
    WriteCodeAsLaid(true);
    state.referenceBase = GetPC();
    HexCompareBytes(true);
  }
  state.reference[state.entriesInUse++] = value;
}

void AssertByte(uint16_t address, uint8_t value) {
  if (state.entriesInUse == 0) return;
  const unsigned index = static_cast<uint16_t>(address - state.referenceBase);
  if (index >= static_cast<unsigned>(state.entriesInUse)) {
    const int base = state.referenceBase;
    fprintf(stderr, Msg::AssertOutside, address, base, base + state.entriesInUse - 1);
    AssertFailed();
  }
  if (state.reference[index] == Produced) {
    fprintf(stderr, Msg::AssertTwice, address);
    AssertFailed();
  }
  if (state.reference[index] != value) {
    fprintf(stderr, Msg::AssertMismatch, address, state.reference[index], value);
    AssertFailed();
  }
  state.reference[index] = Produced;
  if (++state.entriesProduced < state.entriesInUse) return;
  fputs(Msg::AssertHolds, stdout);
  state.entriesInUse = state.entriesProduced = 0;
  HexCompareBytes(false);
  WriteCodeAsLaid(false);
}

void ResetReferenceAssertion() {
  state = ReferenceState{};
  HexCompareBytes(false);
}

void ResetOutput() {
  ResetHexWriter();
  ResetReferenceAssertion();
  ResetDebugRecords();
}
