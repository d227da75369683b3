// The tree compiler's primitives called directly: the instruction bytes for
// every kind of Location, the stepping of Locations through a word, and the
// internal errors for Locations a primitive cannot address.
#include <gtest/gtest.h>

#include "treecomp/treecomp_internal.h"
#include "treecomp_test_support.h"

class Locations : public CompilerTest {};

namespace {
struct PrimitiveCase {
  const char* what;
  // A plain function pointer, so the lambdas in the tables cannot capture anything.
  void (*steps)();
  // The expected code as hex text, empty when the call should emit nothing. It is checked even
  // when an error is expected.
  const char* bytes;
  // The name the internal error should carry; the empty default means no error may be reported.
  const char* error = "";
};

void Check(const PrimitiveCase& c) {
  SCOPED_TRACE(c.what);
  const Emitted emitted = EmitOf(c.steps);
  EXPECT_EQ(emitted.bytes, c.bytes);
  // An empty name has to become an empty text here, or the check would expect a message built
  // around no name.
  const std::string error = *c.error != '\0' ? InternalErrorText(c.error) : "";
  EXPECT_EQ(emitted.errors, error);
  // The count also catches a primitive that reports an error where none is due, or more than one.
  EXPECT_EQ(emitted.errorCount, error.empty() ? 0u : 1u);
}

TEST_F(Locations, LoadAccumulator) {
  // Reading B is an exchange, so the old A survives in B. Code memory needs E4 (CLR A) first
  // because 93 reads at A + DPTR. Registers are E8 plus their number, which ends at EF for R7; the
  // Location after that must be refused instead of running into the next opcode, F0.
  const PrimitiveCase cases[] = {
      {"A itself", [] { CodeLoadAcc(LocAcc, 0); }, ""},
      {"B by exchange", [] { CodeLoadAcc(LocB, 0); }, "C5 F0"},
      {"direct", [] { CodeLoadAcc(0x30, 0); }, "E5 30"},
      {"immediate 0 is CLR A", [] { CodeLoadAcc(LocImmediate, 0); }, "E4"},
      {"immediate 5", [] { CodeLoadAcc(LocImmediate, 5); }, "74 05"},
      {"code memory", [] { CodeLoadAcc(LocCode, 0); }, "E4 93"},
      {"external at DPTR", [] { CodeLoadAcc(LocXdata, 0); }, "E0"},
      {"external at R0", [] { CodeLoadAcc(LocXdataR0, 0); }, "E2"},
      {"external at R1", [] { CodeLoadAcc(LocXdataR1, 0); }, "E3"},
      {"@R0", [] { CodeLoadAcc(LocAtR0, 0); }, "E6"},
      {"@R1", [] { CodeLoadAcc(LocAtR1, 0); }, "E7"},
      {"R0", [] { CodeLoadAcc(LocR0, 0); }, "E8"},
      {"R7", [] { CodeLoadAcc(LocR7, 0); }, "EF"},
      {"no Location", [] { CodeLoadAcc(LocNone, 0); }, "", "CodeLoadAcc"},
      {"a temporary beyond R7", [] { CodeLoadAcc(LocR7 + 1, 0); }, "", "CodeLoadAcc"},
  };
  for (const PrimitiveCase& c : cases) Check(c);
}

TEST_F(Locations, StoreAccumulator) {
  // Each plain store is the matching load opcode plus 0x10: E5 becomes F5, and EF for R7 becomes
  // FF. Storing to B is the same exchange as loading from it, so A holds the old B afterwards.
  // Code memory and immediates can be read but not written, hence the errors.
  const PrimitiveCase cases[] = {
      {"A itself", [] { CodeStoreAcc(LocAcc); }, ""},
      {"B by exchange", [] { CodeStoreAcc(LocB); }, "C5 F0"},
      {"direct", [] { CodeStoreAcc(0x30); }, "F5 30"},
      {"external at DPTR", [] { CodeStoreAcc(LocXdata); }, "F0"},
      {"external at R0", [] { CodeStoreAcc(LocXdataR0); }, "F2"},
      {"external at R1", [] { CodeStoreAcc(LocXdataR1); }, "F3"},
      {"@R0", [] { CodeStoreAcc(LocAtR0); }, "F6"},
      {"@R1", [] { CodeStoreAcc(LocAtR1); }, "F7"},
      {"R0", [] { CodeStoreAcc(LocR0); }, "F8"},
      {"R7", [] { CodeStoreAcc(LocR7); }, "FF"},
      {"code memory", [] { CodeStoreAcc(LocCode); }, "", "CodeStoreAcc"},
      {"an immediate", [] { CodeStoreAcc(LocImmediate); }, "", "CodeStoreAcc"},
      {"no Location", [] { CodeStoreAcc(LocNone); }, "", "CodeStoreAcc"},
      {"a temporary beyond R7", [] { CodeStoreAcc(LocR7 + 1); }, "", "CodeStoreAcc"},
  };
  for (const PrimitiveCase& c : cases) Check(c);
}

TEST_F(Locations, AccumulatorOperations) {
  // The first argument is the opcode's high half, and the Location supplies the low half: 4 for an
  // immediate, 5 for direct, 6 or 7 for @R0 or @R1, 8 and up for registers. So 0x20 with R2 gives
  // 2A. ORL and XRL with 0 can be dropped, but ADDC and SUBB with 0 must stay, since they still
  // bring the carry into A.
  const PrimitiveCase cases[] = {
      {"ORL #0 changes nothing", [] { CodeOp(0x40, LocImmediate, 0); }, ""},
      {"XRL #0 changes nothing", [] { CodeOp(0x60, LocImmediate, 0); }, ""},
      {"ANL #0FFh is emitted", [] { CodeOp(0x50, LocImmediate, 0xFF); }, "54 FF"},
      {"SUBB #0 passes the borrow", [] { CodeOp(0x90, LocImmediate, 0); }, "94 00"},
      {"ADDC #0 passes the carry", [] { CodeOp(0x30, LocImmediate, 0); }, "34 00"},
      {"ORL #1", [] { CodeOp(0x40, LocImmediate, 1); }, "44 01"},
      {"ADD direct", [] { CodeOp(0x20, 0x31, 0); }, "25 31"},
      {"INC direct", [] { CodeOp(0x00, 0x30, 0); }, "05 30"},
      {"ADD A,@R1", [] { CodeOp(0x20, LocAtR1, 0); }, "27"},
      {"ADD A,R2", [] { CodeOp(0x20, LocR2, 0); }, "2A"},
      {"DEC R7", [] { CodeOp(0x10, LocR7, 0); }, "1F"},
      {"MOV A,@R0", [] { CodeOp(0xE0, LocAtR0, 0); }, "E6"},
      {"external memory", [] { CodeOp(0x20, LocXdata, 0); }, "", "CodeOp"},
      {"code memory", [] { CodeOp(0x20, LocCode, 0); }, "", "CodeOp"},
      {"a temporary beyond R7", [] { CodeOp(0x20, LocR7 + 1, 0); }, "", "CodeOp"},
  };
  for (const PrimitiveCase& c : cases) Check(c);
}

TEST_F(Locations, LoadImmediate) {
  // Direct addresses, registers and @R0 take the value without touching A. External memory has no
  // such form, so the value passes through A, which is overwritten. In the last case the load is
  // already emitted when the store is refused, so both code and an error are expected.
  const PrimitiveCase cases[] = {
      {"direct 0 keeps the three-byte form", [] { CodeLoadImm(0x30, 0); }, "75 30 00"},
      {"B is direct", [] { CodeLoadImm(LocB, 0); }, "75 F0 00"},
      {"A 0 is CLR A", [] { CodeLoadImm(LocAcc, 0); }, "E4"},
      {"A 9", [] { CodeLoadImm(LocAcc, 9); }, "74 09"},
      {"R3", [] { CodeLoadImm(LocR3, 7); }, "7B 07"},
      {"@R0", [] { CodeLoadImm(LocAtR0, 1); }, "76 01"},
      {"external through A", [] { CodeLoadImm(LocXdata, 0); }, "E4 F0"},
      {"code memory after loading A", [] { CodeLoadImm(LocCode, 3); }, "74 03", "CodeStoreAcc"},
  };
  for (const PrimitiveCase& c : cases) Check(c);
}

TEST_F(Locations, MoveByte) {
  // The destination is the first argument, yet opcode 85 holds the source first: a move from 0x30
  // to 0x40 is 85 30 40. B takes part as direct address F0. The 8051 has no move between two
  // indirect operands, so @R1 to @R0 goes through A and destroys it.
  const PrimitiveCase cases[] = {
      {"to itself", [] { CodeMoveByte(0x30, 0x30); }, ""},
      {"direct to direct names the source first", [] { CodeMoveByte(0x40, 0x30); }, "85 30 40"},
      {"@R1 to B", [] { CodeMoveByte(LocB, LocAtR1); }, "87 F0"},
      {"R2 to direct", [] { CodeMoveByte(0x30, LocR2); }, "8A 30"},
      {"direct to R2", [] { CodeMoveByte(LocR2, 0x30); }, "AA 30"},
      {"B to @R0", [] { CodeMoveByte(LocAtR0, LocB); }, "A6 F0"},
      {"@R1 to @R0 through A", [] { CodeMoveByte(LocAtR0, LocAtR1); }, "E7 F6"},
      {"into A loads", [] { CodeMoveByte(LocAcc, LocR5); }, "ED"},
      {"from A stores", [] { CodeMoveByte(LocXdata, LocAcc); }, "F0"},
      {"B and A exchange", [] { CodeMoveByte(LocAcc, LocB); }, "C5 F0"},
      {"code memory to R2", [] { CodeMoveByte(LocR2, LocCode); }, "E4 93 FA"},
  };
  for (const PrimitiveCase& c : cases) Check(c);
}

// The two sizes are the destination's, then the source's. A word goes low byte first, a missing
// high byte becomes 0 and a surplus one is dropped. In the A and B pair, A holds the low byte.
TEST_F(Locations, MoveValue) {
  // While a pointer is loaded over DPTR, DPTR must still address its high byte. So the low byte
  // waits in B (E0 C5 F0), A3 steps on, the high byte goes to DPH (E0 F5 83), and only then does
  // 85 F0 82 fill DPL. For a word into the pair, the exchanges park the low byte in B while A
  // reads the high one, then swap them back.
  const PrimitiveCase cases[] = {
      {"external pointer replaces DPTR", [] { CodeMove(LocDptr, LocXdata, 2, 2); },
       "E0 C5 F0 A3 E0 F5 83 85 F0 82"},
      {"code pointer replaces DPTR", [] { CodeMove(LocDptr, LocCode, 2, 2); },
       "E4 93 C5 F0 A3 E4 93 F5 83 85 F0 82"},
      {"external byte widened into DPTR", [] { CodeMove(LocDptr, LocXdata, 2, 1); }, "E0 F5 82 75 83 00"},
      {"external word into the pair", [] { CodeMove(LocAcc, LocXdata, 2, 2); }, "E0 A3 C5 F0 E0 C5 F0"},
      {"code word into the pair", [] { CodeMove(LocAcc, LocCode, 2, 2); }, "E4 93 A3 C5 F0 E4 93 C5 F0"},
      {"direct word into the pair", [] { CodeMove(LocAcc, 0x40, 2, 2); }, "E5 40 85 41 F0"},
      {"@R1 word into the pair", [] { CodeMove(LocAcc, LocAtR1, 2, 2); }, "E7 09 87 F0"},
      {"A widened into direct", [] { CodeMove(0x30, LocAcc, 2, 1); }, "F5 30 75 31 00"},
      {"A widened in place", [] { CodeMove(LocAcc, LocAcc, 2, 1); }, "75 F0 00"},
      {"the pair in place", [] { CodeMove(LocAcc, LocAcc, 2, 2); }, ""},
      {"the pair to @R0", [] { CodeMove(LocAtR0, LocAcc, 2, 2); }, "F6 08 A6 F0"},
      {"the pair to external", [] { CodeMove(LocXdata, LocAcc, 2, 2); }, "F0 A3 C5 F0 F0"},
      {"direct word to registers", [] { CodeMove(LocR2, 0x40, 2, 2); }, "AA 40 AB 41"},
      {"registers to external", [] { CodeMove(LocXdata, LocR2, 2, 2); }, "EA F0 A3 EB F0"},
      {"register byte widened to external", [] { CodeMove(LocXdata, LocR2, 2, 1); }, "EA F0 A3 E4 F0"},
      {"word cut to its low byte", [] { CodeMove(0x30, 0x40, 1, 2); }, "85 40 30"},
      {"size 0 counts as 1", [] { CodeMove(0x30, 0x40, 0, 0); }, "85 40 30"},
  };
  for (const PrimitiveCase& c : cases) Check(c);
}

// One step of a Location through a word: the new Location and the code.
struct StepCase {
  const char* what;
  // NextByte or PrevByte; it changes the Location in place through the reference.
  void (*step)(Location&);
  Location from;
  Location to;
  // Code is expected only where the Location stands for memory behind a pointer, because that
  // pointer has to move at run time.
  const char* bytes;
};

TEST_F(Locations, StepsThroughAWord) {
  // Stepping DPTR back has no single instruction. INC DPL then DJNZ DPL leaves DPL as it was but
  // tests it for 0, and DEC DPH is jumped over unless it is 0. From 0x1200, DPH drops to 0x11 and
  // the last DEC makes DPL 0xFF, giving 0x11FF; from 0x1205 only DPL changes, to 0x04. A is not
  // touched.
  const StepCase cases[] = {
      {"A to B", NextByte, LocAcc, LocB, ""},
      {"immediate stays", NextByte, LocImmediate, LocImmediate, ""},
      {"direct", NextByte, 0x40, 0x41, ""},
      {"DPL to DPH", NextByte, LocDptr, LocDptr + 1, ""},
      {"code memory steps DPTR", NextByte, LocCode, LocCode, "A3"},
      {"external memory steps DPTR", NextByte, LocXdata, LocXdata, "A3"},
      {"external at R0", NextByte, LocXdataR0, LocXdataR0, "08"},
      {"@R0", NextByte, LocAtR0, LocAtR0, "08"},
      {"@R1", NextByte, LocAtR1, LocAtR1, "09"},
      {"R2 to R3", NextByte, LocR2, LocR3, ""},
      {"R7 to beyond the registers", NextByte, LocR7, LocR7 + 1, ""},
      {"B back to A", PrevByte, LocB, LocAcc, ""},
      {"immediate stays back", PrevByte, LocImmediate, LocImmediate, ""},
      {"direct back", PrevByte, 0x41, 0x40, ""},
      {"external memory steps DPTR back", PrevByte, LocXdata, LocXdata, "05 82 D5 82 02 15 83 15 82"},
      {"@R0 back", PrevByte, LocAtR0, LocAtR0, "18"},
      {"external at R1 back", PrevByte, LocXdataR1, LocXdataR1, "19"},
      {"R3 back to R2", PrevByte, LocR3, LocR2, ""},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy, because the step writes to it and the table is const.
    Location loc = c.from;
    const Emitted emitted = EmitOf([&] { c.step(loc); });
    EXPECT_EQ(loc, c.to);
    EXPECT_EQ(emitted.bytes, c.bytes);
    // Holds for R7 too: stepping past the registers is silent, and the error comes only when the
    // result is used.
    EXPECT_EQ(emitted.errorCount, 0u);
  }
}

// A word's high byte in a register beyond R7 is rejected by every use.
TEST_F(Locations, TemporaryBeyondR7IsRejectedAfterTheStep) {
  Location loc = LocR7;
  // The first store gives FF (MOV R7,A). The step then moves the shared loc past R7, so the second
  // store adds no code, only the error.
  const Emitted emitted = EmitOf([&] {
    CodeStoreAcc(loc);
    NextByte(loc);
    CodeStoreAcc(loc);
  });
  EXPECT_EQ(emitted.bytes, "FF");
  EXPECT_EQ(emitted.errors, InternalErrorText("CodeStoreAcc"));
}

TEST_F(Locations, InternalErrorsNameTheOperationAndKind) {
  // A number passed as second argument appears in parentheses after the name, and both messages
  // are kept in the order reported.
  const Emitted emitted = EmitOf([] {
    ReportInternalError("CodeOp");
    ReportInternalError("CompileNode", 30);
  });
  EXPECT_EQ(emitted.errors, InternalErrorText("CodeOp") + InternalErrorText("CompileNode(30)"));
  EXPECT_EQ(emitted.errorCount, 2u);
}
}  // namespace
