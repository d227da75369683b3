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

int reference[ReferenceSize];
int entriesInUse = 0;
int entriesProduced = 0;
uint16_t referenceBase = 0;

[[noreturn]] void AssertFailed() { exit(1); }

[[noreturn]] void AssertFailed(const char* message) {
  fputs(message, stderr);
  AssertFailed();
}
}  // namespace

// A value above 0xFF sets the code address; smaller values are expected bytes
// from the current code address on.
void AssertRef(uint16_t value) {
  if (entriesProduced > 0) AssertFailed(Msg::AssertRefilled);
  if (entriesInUse == ReferenceSize) AssertFailed(Msg::AssertOverflow);
  if (value > 0xFF) {
    if (entriesInUse > 0) AssertFailed(Msg::AssertAddressPending);
    MovePCForRewrite(value);
    return;
  }
  if (entriesInUse == 0) {
    referenceBase = GetPC();
    HexCompareBytes(true);
  }
  reference[entriesInUse++] = value;
}

void AssertByte(uint16_t address, uint8_t value) {
  if (entriesInUse == 0) return;
  const unsigned index = static_cast<uint16_t>(address - referenceBase);
  if (index >= static_cast<unsigned>(entriesInUse)) {
    fprintf(stderr, Msg::AssertOutside, address, referenceBase, referenceBase + entriesInUse - 1);
    AssertFailed();
  }
  if (reference[index] == Produced) {
    fprintf(stderr, Msg::AssertTwice, address);
    AssertFailed();
  }
  if (reference[index] != value) {
    fprintf(stderr, Msg::AssertMismatch, address, reference[index], value);
    AssertFailed();
  }
  reference[index] = Produced;
  if (++entriesProduced < entriesInUse) return;
  fputs(Msg::AssertHolds, stdout);
  entriesInUse = entriesProduced = 0;
  HexCompareBytes(false);
}

void ResetReferenceAssertion() {
  entriesInUse = 0;
  entriesProduced = 0;
  referenceBase = 0;
  HexCompareBytes(false);
}

void ResetOutput() {
  ResetHexWriter();
  ResetReferenceAssertion();
}
