// Conditions and loop counters: condition trees built on the node pool as
// the statement parser builds them, compiled by CompileCond against a label,
// and counter decrements compiled by CompileCondNonZero.
//
// Internal variables at constant addresses: bytes x 0x30, y 0x31, words u
// 0x40 and v 0x42; an internal byte array a at 0x90; an external byte at
// 0x8000; a TABLE byte at 0x200.
#include <gtest/gtest.h>

#include <string>

#include "treecomp/treecomp_internal.h"
#include "treecomp_test_support.h"

class Condition : public CompilerTest {};
class LoopCounter : public CompilerTest {};

namespace {
using namespace build;

void X() { Data(0x30); }
void Y() { Data(0x31); }
void U() { Data(0x40, 2); }
void V() { Data(0x42, 2); }
// a[x] and a[y]: internal bytes read through computed addresses.
void AX() {
  X();
  Element(SpaceData, 0x90);
  Read(SpaceData);
}
void AY() {
  Y();
  Element(SpaceData, 0x90);
  Read(SpaceData);
}
void XIs(uint16_t k) {
  X();
  K(k);
  Eq();
}
void YIs(uint16_t k) {
  Y();
  K(k);
  Eq();
}
void And2() { NewNode(NodeAnd, 255, 0, false); }

// The bytes from address start on (none when nothing followed it): what
// lies below it is a gap.
std::string BytesFrom(const Emitted& emitted, unsigned start) {
  const size_t at = 3 * (start - StartPC);
  return at < emitted.bytes.size() ? emitted.bytes.substr(at) : "";
}

// ---------------------------------------------------------------------------
// A condition against a label placed right after it: rel shows which jumps
// lead there (00 for the last one); -j 1 keeps every jump near.
// ---------------------------------------------------------------------------

struct CondCase {
  const char* what;
  void (*build)();
  bool sense;
  const char* bytes;
  const char* error = "";
  const char* warning = "";  // the text of a warning the condition must give, if any
};

void CheckConds(std::initializer_list<CondCase> cases) {
  for (const CondCase& c : cases) {
    SCOPED_TRACE(c.what);
    ResetNodePool();
    const Emitted emitted = EmitOf([&] {
      OptionSlot('j') = 1;
      c.build();
      Label target = NewLabel();
      CompileCond(target, c.sense);
      CodeLabel(target);
    });
    EXPECT_EQ(emitted.bytes, c.bytes);
    const std::string error = *c.error != '\0' ? InternalErrorText(c.error) : "";
    const std::string warning = *c.warning != '\0' ? "-:0:0: Warnung: " + std::string(c.warning) + "\n\n" : "";
    EXPECT_EQ(emitted.errors, warning + error);
  }
}

TEST_F(Condition, ValuesAreTrueWhenNotZero) {
  CheckConds({
      {"x, jump when false", X, false, "E5 30 60 00"},
      {"x, jump when true", X, true, "E5 30 70 00"},
      {"u tests both bytes", U, false, "E5 40 45 41 60 00"},
      {"a word at 0x7F goes through R1", [] { Data(0x7F, 2); }, false, "79 7F E7 09 47 60 00"},
      {"a[x]", AX, false, "E5 30 24 90 F9 E7 60 00"},
      {"the constant 0x100", [] { K(0x100); }, false, "E4 44 01 60 00"},
      {"the external byte is widened, its low byte tested", [] { Xdata(0x8000); }, false,
       "90 80 00 E0 FA 7B 00 EA 60 00"},
      {"x + y is tested with its carry", [] { X(); Y(); Add(); }, false,
       "E5 30 25 31 FA E4 34 00 FB EA 4B 60 00"},
      {"x * y tests the whole product", [] { X(); Y(); Mul(); }, false,
       "E5 30 85 31 F0 A4 FA AB F0 EA 4B 60 00"},
      {"x AND 1 in one byte", [] { X(); K(1); And2(); }, false, "E5 30 54 01 FA EA 60 00"},
      {"an SFR at a computed address", [] { X(); Read(SpaceReg); }, false, "E5 03 60 00",
       "CompileRightOperand"},
  });
}

TEST_F(Condition, NotFlipsTheSense) {
  CheckConds({
      {"NOT x", [] { X(); Not(); }, false, "E5 30 70 00"},
      {"NOT NOT x", [] { X(); Not(); Not(); }, false, "E5 30 60 00"},
      {"NOT u", [] { U(); Not(); }, true, "E5 40 45 41 60 00"},
      {"NOT (x = 1)", [] { XIs(1); Not(); }, false, "E5 30 64 01 60 00"},
  });
}

TEST_F(Condition, ComparisonsEndInTheirFlag) {
  CheckConds({
      {"x = 5", [] { XIs(5); }, false, "E5 30 64 05 70 00"},
      {"x = 5, true", [] { XIs(5); }, true, "E5 30 64 05 60 00"},
      {"x <> y", [] { X(); Y(); Ne(); }, false, "E5 30 65 31 60 00"},
      {"x <> y, true", [] { X(); Y(); Ne(); }, true, "E5 30 65 31 70 00"},
      {"x < y", [] { X(); Y(); Lt(); }, false, "C3 E5 30 95 31 50 00"},
      {"x < y, true", [] { X(); Y(); Lt(); }, true, "C3 E5 30 95 31 40 00"},
      {"x >= y", [] { X(); Y(); Ge(); }, false, "C3 E5 30 95 31 40 00"},
      {"x >= y, true", [] { X(); Y(); Ge(); }, true, "C3 E5 30 95 31 50 00"},
      {"u = v", [] { U(); V(); Eq(); }, false, "E5 40 65 42 70 04 E5 41 65 43 70 00"},
  });
}

TEST_F(Condition, BitsAreTestedWhereTheyLie) {
  CheckConds({
      {"bit 3 of the SFR 0x90", [] { Bit(SpaceReg, 0x90, 3); }, false, "30 93 00"},
      {"bit 3 of the SFR 0x90, true", [] { Bit(SpaceReg, 0x90, 3); }, true, "20 93 00"},
      {"the same bit inverted", [] { Bit(SpaceReg, 0x90, 3, true); }, false, "20 93 00"},
      {"the same bit inverted, true", [] { Bit(SpaceReg, 0x90, 3, true); }, true, "30 93 00"},
      {"bit 5 of RAM 0x21", [] { Bit(SpaceData, 0x21, 5); }, false, "30 0D 00"},
      {"the carry", [] { Bit(SpaceReg, 0xD0, 7); }, false, "50 00"},
      {"the carry, true", [] { Bit(SpaceReg, 0xD0, 7); }, true, "40 00"},
      {"the carry inverted", [] { Bit(SpaceReg, 0xD0, 7, true); }, false, "40 00"},
      {"bit 2 of x through A", [] { Bit(SpaceData, 0x30, 2); }, false, "E5 30 30 E2 00"},
      {"bit 2 of a[x] through R0", [] { AX(); K(2); NewNode(NodeBitIs1, 1, 0, false); }, false,
       "E5 30 24 90 F8 E6 30 E2 00"},
      {"bit 5 of the external byte", [] { Bit(SpaceXdata, 0x8000, 5); }, false, "90 80 00 E0 30 E5 00"},
  });
}

// IN on a word: bits 8-15 lie in the high byte, tested where it lies; a
// computed word or bit number goes through the carry.
TEST_F(Condition, WordBitsAreTestedInTheirByte) {
  CheckConds({
      {"bit 15 of a word at 0x26", [] { K(15); Data(0x26, 2); InWord(); }, false, "30 3F 00"},
      {"bit 9 of u through A", [] { K(9); U(); InWord(); }, true, "E5 41 20 E1 00"},
      {"bit 3 of u in its low byte", [] { K(3); U(); InWord(); }, false, "E5 40 30 E3 00"},
      {"bit 14 of an external word", [] { K(14); Xdata(0x8000, 2); InWord(); }, false,
       "90 80 00 A3 E0 30 E6 00"},
      {"bit 10 of u + 1 through the carry", [] { K(10); U(); K(1); Add(); InWord(); }, false,
       "E5 40 24 01 C5 F0 E5 41 34 00 C5 F0 A2 F2 50 00"},
      {"bit 16 is never set", [] { K(16); U(); InWord(); }, true, "", "",
       "Der Test auf Bit 16 eines Werts von 16 Bit ist immer falsch."},
      {"bit 16 is always clear", [] { K(16); U(); InWord(); }, false, "80 00", "",
       "Der Test auf Bit 16 eines Werts von 16 Bit ist immer falsch."},
      {"bit x of u through the routine", [] { X(); U(); InWord(); }, true,
       "E5 40 85 41 F0 85 30 82 75 83 00 .. .. .. 40 00"},
  });
}

// Bits no JB can reach are computed as the value 0x00 or 0xFF and tested.
TEST_F(Condition, BitTestsThatDoNotQualifyAreTestedAsValues) {
  CheckConds({
      {"bit number 8", [] { Bit(SpaceData, 0x20, 8); }, false, "74 00 FA EA 60 00", "",
       "Der Test auf Bit 8 eines Werts von 8 Bit ist immer falsch."},
      {"a bit number that is not constant", [] { X(); Y(); NewNode(NodeBitIs1, 1, 0, false); }, false,
       "E5 31 C5 F0 E5 30 05 F0 80 02 C3 13 D5 F0 FB 13 E4 94 00 FA EA 60 00"},
      {"a bit of a TABLE byte", [] { Bit(SpaceCode, 0x200, 1, true); }, true,
       "90 02 00 E4 93 A2 E1 B3 E4 94 00 FA EA 70 00"},
  });
}

// ---------------------------------------------------------------------------
// Jump chains, against a label already placed at 0x40 just before them, so
// that a jump there (backward) and a jump to the chain's own label (forward)
// differ in their rel.
// ---------------------------------------------------------------------------

struct ChainCase {
  const char* what;
  void (*build)();
  bool sense;
  const char* bytes;
};

void CheckChains(std::initializer_list<ChainCase> cases) {
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.what);
    ResetNodePool();
    const Emitted emitted = EmitOf([&] {
      OptionSlot('j') = 1;
      Label target = NewLabel();
      CodeLabel(target);
      c.build();
      CompileCond(target, c.sense);
    });
    EXPECT_EQ(emitted.bytes, c.bytes);
    EXPECT_EQ(emitted.errors, "");
  }
}

TEST_F(Condition, AndAndOrOfTruthValuesAreJumpChains) {
  CheckChains({
      {"(x = 1) AND (y = 2), false: both jump", [] { XIs(1); YIs(2); And2(); }, false,
       "E5 30 64 01 70 FA E5 31 64 02 70 F4"},
      {"(x = 1) AND (y = 2), true: a false x skips the second test",
       [] { XIs(1); YIs(2); And2(); }, true, "E5 30 64 01 70 06 E5 31 64 02 60 F4"},
      {"(x = 1) OR (y = 2), true: both jump", [] { XIs(1); YIs(2); Or(); }, true,
       "E5 30 64 01 60 FA E5 31 64 02 60 F4"},
      {"(x = 1) OR (y = 2), false: a true x skips the second test", [] { XIs(1); YIs(2); Or(); },
       false, "E5 30 64 01 60 06 E5 31 64 02 70 F4"},
      {"NOT ((x = 1) AND (y = 2)), false", [] { XIs(1); YIs(2); And2(); Not(); }, false,
       "E5 30 64 01 70 06 E5 31 64 02 60 F4"},
      {"a[x] OR a[y]: an OR of any values", [] { AX(); AY(); Or(); }, false,
       "E5 30 24 90 F9 E7 70 08 E5 31 24 90 F9 E7 60 F0"},
      {"x OR a[y]: the direct x goes right, so the OR is a value", [] { X(); AY(); Or(); }, false,
       "E5 31 24 90 F9 E7 45 30 FA EA 60 F4"},
      {"(x = 1) AND a[y]: a truth value makes the AND a byte", [] { XIs(1); AY(); And2(); }, false,
       "E5 30 64 01 70 FA E5 31 24 90 F9 E7 60 F2"},
  });
}

// Of two values that are no truth values, only the bitwise AND tells: 1 AND 2
// is false although both are true.
TEST_F(Condition, AndOfTwoComputedValuesIsBitwise) {
  CheckChains({
      {"a[x] AND a[y]", [] { AX(); AY(); And2(); }, false,
       "E5 31 24 90 F9 E7 FA E5 30 24 90 F9 E7 5A FA EA 60 EE"},
      {"x AND a[y] (x goes right, as a direct operand)", [] { X(); AY(); And2(); }, false,
       "E5 31 24 90 F9 E7 55 30 FA EA 60 F4"},
  });
}

// ---------------------------------------------------------------------------
// Near and far forms
// ---------------------------------------------------------------------------

// Compiles x as a condition (jump when false) at pc, with the label placed
// at labelAt before (0: after the condition, as IF does).
struct FormCase {
  const char* what;
  int policy;
  unsigned pc;
  unsigned labelAt;
  const char* bytes;
};

TEST_F(Condition, FarTargetsAreReachedOverAnUnconditionalJump) {
  const FormCase cases[] = {
      {"ahead, -j 1: near", 1, 0x100, 0, "E5 30 60 00"},
      {"ahead, below 96, no -j: near", 0, 0x5D, 0, "E5 30 60 00"},
      {"ahead, at 96, no -j: JNZ over LJMP", 0, 0x60, 0, "E5 30 70 03 02 00 67"},
      {"ahead, no -j: JNZ over LJMP", 0, 0x100, 0, "E5 30 70 03 02 01 07"},
      {"ahead, -j 2: JNZ over AJMP", 2, 0x100, 0, "E5 30 70 02 21 06"},
      {"ahead, -j 3: JNZ over LJMP", 3, 0x100, 0, "E5 30 70 03 02 01 07"},
      {"20 back, no -j: near", 0, 0x154, 0x140, "E5 30 60 E8"},
      {"95 back, no -j: near", 0, 0x19F, 0x140, "E5 30 60 9D"},
      {"96 back, no -j: JNZ over SJMP", 0, 0x1A0, 0x140, "E5 30 70 02 80 9A"},
      {"100 back, no -j: JNZ over SJMP", 0, 0x1A4, 0x140, "E5 30 70 02 80 96"},
      {"200 back, no -j: JNZ over AJMP", 0, 0x208, 0x140, "E5 30 70 02 21 40"},
      {"200 back, -j 1: the emitter inverts the JZ", 1, 0x208, 0x140, "E5 30 70 02 21 40"},
      {"3000 back, -j 1: the emitter inverts over LJMP", 1, 0xD48, 0x140, "E5 30 70 03 02 01 40"},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.what);
    ResetNodePool();
    const Emitted emitted = EmitOf([&] {
      OptionSlot('j') = c.policy;
      Label target = NewLabel();
      if (c.labelAt != 0) {
        SetPC(static_cast<uint16_t>(c.labelAt));
        CodeLabel(target);
      }
      SetPC(static_cast<uint16_t>(c.pc));
      X();
      CompileCond(target, false);
      if (c.labelAt == 0) CodeLabel(target);
    });
    EXPECT_EQ(BytesFrom(emitted, c.pc), c.bytes);
    EXPECT_EQ(emitted.errors, "");
  }
}

// ---------------------------------------------------------------------------
// Loop counters
// ---------------------------------------------------------------------------

// Decrements the byte counter built by counter(), jumping back to a label
// placed at labelAt; the code starts at pc.
struct CounterCase {
  const char* what;
  void (*counter)();
  unsigned labelAt;
  unsigned pc;
  const char* bytes;
  const char* error = "";
};

void DecrementOf(MemorySpace space, uint16_t address, unsigned width = 1) {
  K(address);
  InPlace(NodeMemDec, space, width);
}

TEST_F(LoopCounter, DecrementAndJumpBackWhileNotZero) {
  const CounterCase cases[] = {
      {"a direct counter: DJNZ", [] { DecrementOf(SpaceData, 0x31); }, 0x40, 0x50, "D5 31 ED"},
      {"DJNZ at the end of its reach", [] { DecrementOf(SpaceData, 0x31); }, 0x40, 0xBD, "D5 31 80"},
      {"one byte further: DJNZ to a jump that reaches, skipped when zero",
       [] { DecrementOf(SpaceData, 0x31); }, 0x40, 0xBE, "D5 31 02 80 02 01 40"},
      {"across a page: the jump back is an LJMP", [] { DecrementOf(SpaceData, 0x31); }, 0x7C0, 0x900,
       "D5 31 02 80 03 02 07 C0"},
      {"a counter at 0x90 through R0", [] { DecrementOf(SpaceData, 0x90); }, 0x40, 0x50,
       "78 90 E6 14 F6 70 E9"},
      {"through R0, beyond reach: the JNZ turns into a JZ over a jump",
       [] { DecrementOf(SpaceData, 0x90); }, 0x40, 0x200, "78 90 E6 14 F6 60 02 01 40"},
      {"an external counter", [] { DecrementOf(SpaceXdata, 0x8000); }, 0x40, 0x50,
       "90 80 00 E0 14 F0 70 E8"},
      {"an SFR counter", [] { DecrementOf(SpaceReg, 0xF0); }, 0x40, 0x50, "D5 F0 ED"},
      {"a word counter", [] { DecrementOf(SpaceData, 0x40, 2); }, 0x40, 0x50, "", "CompileCondNonZero"},
      {"a word counter in R0 space emits no address code", [] { DecrementOf(SpaceData, 0x90, 2); }, 0x40,
       0x50, "", "CompileCondNonZero"},
      {"a counter in code memory", [] { DecrementOf(SpaceCode, 0x200); }, 0x40, 0x50, "",
       "CompileCondNonZero"},
      {"an increment is no counter", [] { K(0x31); InPlace(NodeMemInc, SpaceData, 1); }, 0x40, 0x50, "",
       "CompileCondNonZero"},
  };
  for (const CounterCase& c : cases) {
    SCOPED_TRACE(c.what);
    ResetNodePool();
    const Emitted emitted = EmitOf([&] {
      SetPC(static_cast<uint16_t>(c.labelAt));
      Label top = NewLabel();
      CodeLabel(top);
      SetPC(static_cast<uint16_t>(c.pc));
      c.counter();
      CompileCondNonZero(top);
    });
    EXPECT_EQ(BytesFrom(emitted, c.pc), c.bytes);
    const std::string error = *c.error != '\0' ? InternalErrorText(c.error) : "";
    EXPECT_EQ(emitted.errors, error);
  }
}
}  // namespace
