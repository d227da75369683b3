// Statement trees: stores and in-place operations built on the node pool as
// the statement parser builds them, compiled by CompileTree.
//
// Internal variables at constant addresses: bytes x 0x30, y 0x31, word u
// 0x40; an external cell at 0x8000.
#include <gtest/gtest.h>

#include "treecomp/treecomp_internal.h"
#include "treecomp_test_support.h"

// Checks the exact 8051 machine code that CompileTree emits for statement nodes: stores,
// increments, decrements, shifts and bit operations. A case builds its tree in postfix order, the
// target address first, then the value or bit number, and last the Store or InPlace node that
// consumes them. CheckAll feeds such rows to CheckTree, which gets CompileTree as the function to
// run. The expected bytes depend on the memory space, on the operand size and on whether the
// address is constant. The last test calls the address helpers directly instead of compiling whole
// statements.
class StatementTree : public CompilerTest {};

namespace {
using namespace build;

// X, Y and U push a read of the variable's value. A target is written as its bare address instead,
// so x := y starts with K(0x30) and not with X().
void X() { Data(0x30); }
void Y() { Data(0x31); }
// Words lie low byte first: u has its low byte at 0x40 and its high byte at 0x41, so u := 0x123
// writes 0x23 and then 0x01.
void U() { Data(0x40, 2); }
// The address x + base of an element of an internal byte array.
void AtX(uint16_t base) {
  // The index must be on the pool before Element adds the base to it. Used as a target this gives
  // E5 30 24 90 F8: load x, add 0x90, move the sum to R0.
  X();
  Element(SpaceData, base);
}
void AtY(uint16_t base) {
  Y();
  Element(SpaceData, base);
}

void CheckAll(std::initializer_list<TreeCase> cases) {
  for (const TreeCase& c : cases) CheckTree(c, CompileTree);
}

// Direct addressing reaches internal RAM only up to 0x7F; from 0x80 on the same instructions hit
// the registers. A byte at 0x90 therefore goes through R0, and so does a word at 0x7F, because its
// high byte lies at 0x80. In a[x] := c[y] the target address stays in R0 while R1 reads the
// source. Register 0xE0 is A itself, so loading A already completes that store.
TEST_F(StatementTree, StoresIntoInternalMemory) {
  CheckAll({
      {"x := 5", [] { K(0x30); K(5); Store(SpaceData, 1); }, "75 30 05"},
      {"u := 0x123", [] { K(0x40); K(0x123); Store(SpaceData, 2); }, "75 40 23 75 41 01"},
      {"x := y", [] { K(0x30); Y(); Store(SpaceData, 1); }, "85 31 30"},
      {"x := 0x1234 keeps the low byte", [] { K(0x30); K(0x1234); Store(SpaceData, 1); }, "75 30 34"},
      {"a[x] := y", [] { AtX(0x90); Y(); Store(SpaceData, 1); }, "E5 30 24 90 F8 A6 31"},
      {"a[x] := c[y]", [] { AtX(0x90); AtY(0xA0); Read(SpaceData); Store(SpaceData, 1); },
       "E5 30 24 90 F8 E5 31 24 A0 F9 E7 F6"},
      {"byte at 0x90 := x", [] { K(0x90); X(); Store(SpaceData, 1); }, "78 90 A6 30"},
      {"word at 0x7E := u is direct", [] { K(0x7E); U(); Store(SpaceData, 2); }, "85 40 7E 85 41 7F"},
      {"word at 0x7F := u goes through R0", [] { K(0x7F); U(); Store(SpaceData, 2); },
       "78 7F A6 40 08 A6 41"},
      {"word at 0x7F := 0x123", [] { K(0x7F); K(0x123); Store(SpaceData, 2); }, "78 7F 76 23 08 76 01"},
      {"byte at 0x7F := x is direct", [] { K(0x7F); X(); Store(SpaceData, 1); }, "85 30 7F"},
      {"the CASE selector into A", [] { K(0xE0); X(); Store(SpaceReg, 1); }, "E5 30"},
      {"an SFR := 0", [] { K(0x90); K(0); Store(SpaceReg, 1); }, "75 90 00"},
  });
}

// Source and target share the one DPTR, so an external or TABLE value is fetched before the target
// address is loaded. It can wait in A if setting DPTR leaves A alone, as for a constant or the
// pointer u. The address x + 0x900 is added up in A, so there the value waits in R2. In the word
// sum only moves and INC DPTR stand between ADD (2A) and ADDC (3B), which keeps the carry of the
// low bytes alive.
TEST_F(StatementTree, StoresIntoExternalMemory) {
  CheckAll({
      {"byte := 7", [] { K(0x8000); K(7); Store(SpaceXdata, 1); }, "90 80 00 74 07 F0"},
      {"word := u", [] { K(0x8000); U(); Store(SpaceXdata, 2); }, "90 80 00 E5 40 F0 A3 E5 41 F0"},
      {"word := 0x123", [] { K(0x8000); K(0x123); Store(SpaceXdata, 2); }, "90 80 00 74 23 F0 A3 74 01 F0"},
      {"byte := external byte, parked in A", [] { K(0x8000); Xdata(0x8001); Store(SpaceXdata, 1); },
       "90 80 01 E0 90 80 00 F0"},
      {"byte at the pointer u := external byte, parked in A",
       [] { U(); Xdata(0x8001); Store(SpaceXdata, 1); }, "90 80 01 E0 85 40 82 85 41 83 F0"},
      {"byte at x + 0x900 := y", [] { X(); Element(SpaceXdata, 0x900); Y(); Store(SpaceXdata, 1); },
       "E5 30 24 00 F5 82 E4 34 09 F5 83 E5 31 F0"},
      {"byte at x + 0x900 := external byte, parked in R2",
       [] { X(); Element(SpaceXdata, 0x900); Xdata(0x8000); Store(SpaceXdata, 1); },
       "90 80 00 E0 FA E5 30 24 00 F5 82 E4 34 09 F5 83 EA F0"},
      {"word := external word + TABLE word, parked in R2 and R3",
       [] { K(0x900); Xdata(0x8000, 2); Table(0x200, 2); Add(); Store(SpaceXdata, 2); },
       "90 02 00 E4 93 FA A3 E4 93 FB 90 80 00 E0 2A FA A3 E0 3B FB 90 09 00 EA F0 A3 EB F0"},
      {"word := TABLE byte, widened", [] { K(0x8000); Table(0x200); Store(SpaceXdata, 2); },
       "90 02 00 E4 93 FA 90 80 00 EA F0 A3 E4 F0"},
      {"byte := c[y] through R1", [] { K(0x8000); AtY(0xA0); Read(SpaceData); Store(SpaceXdata, 1); },
       "90 80 00 E5 31 24 A0 F9 E7 F0"},
  });
}

// A word's high byte changes only when the low byte wraps. INCR tests for 0 afterwards: 0x00FF
// gives low byte 0, so the high byte becomes 1. DECR tests for 0xFF: 0x0100 gives low byte 0xFF,
// so the high byte drops to 0. The 8051 has INC DPTR but no decrement for it, hence one byte for
// INCR at DPL and the long form for DECR.
TEST_F(StatementTree, IncrementAndDecrement) {
  CheckAll({
      {"INCR(x)", [] { K(0x30); InPlace(NodeMemInc, SpaceData, 1); }, "05 30"},
      {"DECR(x)", [] { K(0x30); InPlace(NodeMemDec, SpaceData, 1); }, "15 30"},
      {"INCR(u)", [] { K(0x40); InPlace(NodeMemInc, SpaceData, 2); }, "05 40 E5 40 70 02 05 41"},
      {"DECR(u)", [] { K(0x40); InPlace(NodeMemDec, SpaceData, 2); }, "15 40 E5 40 B4 FF 02 15 41"},
      {"INCR external byte", [] { K(0x8000); InPlace(NodeMemInc, SpaceXdata, 1); }, "90 80 00 E0 04 F0"},
      {"INCR external word", [] { K(0x8000); InPlace(NodeMemInc, SpaceXdata, 2); },
       "90 80 00 E0 04 F0 70 04 A3 E0 04 F0"},
      {"DECR external word", [] { K(0x8000); InPlace(NodeMemDec, SpaceXdata, 2); },
       "90 80 00 E0 14 F0 B4 FF 04 A3 E0 14 F0"},
      {"INCR byte at 0x90", [] { K(0x90); InPlace(NodeMemInc, SpaceData, 1); }, "78 90 06"},
      {"INCR word at 0x90", [] { K(0x90); InPlace(NodeMemInc, SpaceData, 2); }, "78 90 06 E6 70 02 08 06"},
      {"DECR word at 0x90", [] { K(0x90); InPlace(NodeMemDec, SpaceData, 2); }, "78 90 16 E6 B4 FF 02 08 16"},
      {"INCR word at 0x7F goes through R0", [] { K(0x7F); InPlace(NodeMemInc, SpaceData, 2); },
       "78 7F 06 E6 70 02 08 06"},
      {"INCR byte at 0x7F is direct", [] { K(0x7F); InPlace(NodeMemInc, SpaceData, 1); }, "05 7F"},
      {"INCR word at DPL is INC DPTR", [] { K(0x82); InPlace(NodeMemInc, SpaceReg, 2); }, "A3"},
      {"DECR word at DPL", [] { K(0x82); InPlace(NodeMemDec, SpaceReg, 2); }, "15 82 E5 82 B4 FF 02 15 83"},
      {"INCR byte at DPL", [] { K(0x82); InPlace(NodeMemInc, SpaceReg, 1); }, "05 82"},
      {"INCR of A", [] { K(0xE0); InPlace(NodeMemInc, SpaceReg, 1); }, "04"},
      {"DECR of A", [] { K(0xE0); InPlace(NodeMemDec, SpaceReg, 1); }, "14"},
      {"INCR(a[x])", [] { AtX(0x90); InPlace(NodeMemInc, SpaceData, 1); }, "E5 30 24 90 F8 06"},
  });
}

// C3 clears the carry first so that a 0 is shifted in; the carry then takes the bit from one byte
// to the next, which fixes the byte order. Stepping DPTR back must not disturb it, and CJNE would.
// INC DPL followed by DJNZ DPL tests DPL for 0 without touching the carry: at 0x8001 it goes 1, 2,
// 1 and skips DEC DPH, then DEC DPL leaves 0x8000.
TEST_F(StatementTree, Shifts) {
  CheckAll({
      {"SHL(x)", [] { K(0x30); InPlace(NodeMemShl, SpaceData, 1); }, "C3 E5 30 33 F5 30"},
      {"SHR(x)", [] { K(0x30); InPlace(NodeMemShr, SpaceData, 1); }, "C3 E5 30 13 F5 30"},
      {"SHL(u) from the low byte", [] { K(0x40); InPlace(NodeMemShl, SpaceData, 2); },
       "C3 E5 40 33 F5 40 E5 41 33 F5 41"},
      {"SHR(u) from the high byte", [] { K(0x40); InPlace(NodeMemShr, SpaceData, 2); },
       "C3 E5 41 13 F5 41 E5 40 13 F5 40"},
      {"SHR external word steps DPTR back", [] { K(0x8000); InPlace(NodeMemShr, SpaceXdata, 2); },
       "90 80 00 C3 A3 E0 13 F0 05 82 D5 82 02 15 83 15 82 E0 13 F0"},
      {"SHR word at 0x7F", [] { K(0x7F); InPlace(NodeMemShr, SpaceData, 2); },
       "78 7F C3 08 E6 13 F6 18 E6 13 F6"},
      {"SHL of A", [] { K(0xE0); InPlace(NodeMemShl, SpaceReg, 1); }, "C3 33"},
  });
}

// Bytes with bit addresses take the two-byte bit instructions, and bit 7 of PSW, the carry, has
// one-byte forms. Other directly addressed bytes use a mask: for bit 2, ORL and XRL take 04 and
// ANL takes its complement FB. Bytes reached through R0 or DPTR are loaded into A, changed there
// by a bit instruction and written back.
TEST_F(StatementTree, BitOperations) {
  CheckAll({
      {"SET bit 3 of 0x20", [] { K(0x20); K(3); InPlace(NodeMemBitSet, SpaceData, 1); }, "D2 03"},
      {"CPL bit 2 of 0x2F", [] { K(0x2F); K(2); InPlace(NodeMemBitCpl, SpaceData, 1); }, "B2 7A"},
      {"SET bit 1 of the SFR 0x90", [] { K(0x90); K(1); InPlace(NodeMemBitSet, SpaceReg, 1); }, "D2 91"},
      {"CLR bit 7 of PSW is CLR C", [] { K(0xD0); K(7); InPlace(NodeMemBitClr, SpaceReg, 1); }, "C3"},
      {"SET bit 7 of PSW is SETB C", [] { K(0xD0); K(7); InPlace(NodeMemBitSet, SpaceReg, 1); }, "D3"},
      {"CPL bit 7 of PSW is CPL C", [] { K(0xD0); K(7); InPlace(NodeMemBitCpl, SpaceReg, 1); }, "B3"},
      {"SET bit 4 of A", [] { K(0xE0); K(4); InPlace(NodeMemBitSet, SpaceReg, 1); }, "D2 E4"},
      {"SET bit 2 of x", [] { K(0x30); K(2); InPlace(NodeMemBitSet, SpaceData, 1); }, "43 30 04"},
      {"CLR bit 2 of x", [] { K(0x30); K(2); InPlace(NodeMemBitClr, SpaceData, 1); }, "53 30 FB"},
      {"CPL bit 2 of x", [] { K(0x30); K(2); InPlace(NodeMemBitCpl, SpaceData, 1); }, "63 30 04"},
      {"SET bit 0 of the SFR 0x99", [] { K(0x99); K(0); InPlace(NodeMemBitSet, SpaceReg, 1); }, "43 99 01"},
      {"SET bit 5 of the external byte", [] { K(0x8000); K(5); InPlace(NodeMemBitSet, SpaceXdata, 1); },
       "90 80 00 E0 D2 E5 F0"},
      {"CLR bit 0 of the byte at 0x90", [] { K(0x90); K(0); InPlace(NodeMemBitClr, SpaceData, 1); },
       "78 90 E6 C2 E0 F6"},
      {"a folded bit number", [] { K(0x20); K(1); K(2); Add(); InPlace(NodeMemBitSet, SpaceData, 1); },
       "D2 03"},
  });
}

// An address computed for an in-place operation keeps its temporaries clear
// of R1, which the address itself may need as a read pointer: here the
// table byte at 0x300 waits in R3 while R1 reads c[y].
TEST_F(StatementTree, AddressTemporariesStayClearOfR1) {
  CheckAll({
      {"INCR of the byte at (c[y] + TABLE) - TABLE",
       [] {
         // The subtrahend from 0x200 is fetched first into R2, then the byte from 0x300 into R3,
         // and c[y] comes last, straight into A. C3 before SUBB (9A) drops the carry left by the
         // addition, which would otherwise be subtracted too.
         AtY(0xA0); Read(SpaceData); Table(0x300); Add();
         Table(0x200); Sub(); InPlace(NodeMemInc, SpaceData, 1);
       },
       "90 02 00 E4 93 FA 90 03 00 E4 93 FB E5 31 24 A0 F9 E7 2B C3 9A F8 06"},
  });
}

// These rows expect no code at all, only the error text in the fourth field. The number follows
// the operation rather than the cause: SET reports 16 both for bit number 8 and for a TABLE
// target. Registers can be addressed only directly, so their address must be constant and the last
// byte must not pass 0xFF; a word at 0xFF would end at 0x100.
TEST_F(StatementTree, InternalErrors) {
  CheckAll({
      {"a bit number of 8", [] { K(0x30); K(8); InPlace(NodeMemBitSet, SpaceData, 1); },
       "", "CompileTree(16)"},
      {"a bit number that is not constant", [] { K(0x30); Y(); InPlace(NodeMemBitClr, SpaceData, 1); },
       "", "CompileTree(17)"},
      {"a bad bit number emits no address code",
       [] { AtX(0x90); K(9); InPlace(NodeMemBitCpl, SpaceData, 1); }, "", "CompileTree(18)"},
      {"a store into a TABLE", [] { K(0x200); K(5); Store(SpaceCode, 1); }, "", "CompileTree(15)"},
      {"a store without memory space", [] { K(0x20); K(5); Store(SpaceNone, 1); }, "", "CompileTree(15)"},
      {"a store into an SFR at a computed address", [] { X(); K(5); Store(SpaceReg, 1); },
       "", "CompileTree(15)"},
      {"a store into an SFR above 0xFF", [] { K(0x104); K(5); Store(SpaceReg, 1); }, "", "CompileTree(15)"},
      {"a word store into the SFR 0xFF", [] { K(0xFF); K(5); Store(SpaceReg, 2); }, "", "CompileTree(15)"},
      {"SHL of a TABLE", [] { K(0x200); InPlace(NodeMemShl, SpaceCode, 1); }, "", "CompileTree(4)"},
      {"SHR without memory space", [] { K(0x20); InPlace(NodeMemShr, SpaceNone, 1); }, "", "CompileTree(5)"},
      {"INCR of a TABLE", [] { K(0x200); InPlace(NodeMemInc, SpaceCode, 1); }, "", "CompileTree(6)"},
      {"DECR of an SFR at a computed address", [] { X(); InPlace(NodeMemDec, SpaceReg, 1); },
       "", "CompileTree(7)"},
      {"SET in a TABLE", [] { K(0x200); K(1); InPlace(NodeMemBitSet, SpaceCode, 1); }, "", "CompileTree(16)"},
      {"a read is no statement", [] { X(); }, "", "CompileTree(3)"},
      {"a sum is no statement", [] { X(); Y(); Add(); }, "", "CompileTree(19)"},
  });
}

TEST_F(StatementTree, MemAddressAndBitAddress) {
  struct AddressCase {
    const char* what;
    void (*build)();
    bool reached;
    // A directly addressed byte is its own location, such as 0x7F or 0xA8. LocAtR0 and LocXdata
    // mean that the emitted bytes have put the address into R0 or DPTR.
    Location loc;
    const char* bytes;
  };
  // The operation in each tree supplies only address, space and size; its own code must not appear
  // in the bytes. The two rows at 0x7F differ in size alone, and that decides between direct
  // access and R0.
  const AddressCase cases[] = {
      {"internal byte at 0x7F", [] { K(0x7F); InPlace(NodeMemInc, SpaceData, 1); },
       true, 0x7F, ""},
      {"internal word at 0x7F", [] { K(0x7F); InPlace(NodeMemInc, SpaceData, 2); },
       true, LocAtR0, "78 7F"},
      {"external", [] { K(0x8000); InPlace(NodeMemInc, SpaceXdata, 1); },
       true, LocXdata, "90 80 00"},
      {"SFR", [] { K(0xA8); InPlace(NodeMemInc, SpaceReg, 1); },
       true, 0xA8, ""},
      {"code memory", [] { K(0x200); InPlace(NodeMemInc, SpaceCode, 1); },
       false, LocNone, ""},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts with a fresh pool, so the node passed on below comes from this row's tree.
    ResetNodePool();
    Location loc = LocNone;
    bool reached = false;
    const Emitted emitted = EmitOf([&] {
      c.build();
      reached = CompileMemAddress(getLastUnused(), loc);
    });
    EXPECT_EQ(reached, c.reached);
    EXPECT_EQ(loc, c.loc);
    EXPECT_EQ(emitted.bytes, c.bytes);
  }
  // From 0x20 to 0x2F the bit address is (address - 0x20) * 8 + bit: 0x2F with bit 7 gives 15 * 8
  // + 7 = 0x7F.
  EXPECT_EQ(BitAddress(0x20, 0), 0x00);
  EXPECT_EQ(BitAddress(0x2F, 7), 0x7F);
  // From 0x80 on, only addresses divisible by 8 have bit addresses, and the bit number is simply
  // added: 0x80 with bit 3 gives 0x83.
  EXPECT_EQ(BitAddress(0x80, 3), 0x83);
  EXPECT_EQ(BitAddress(0xF8, 7), 0xFF);
  // -1 means there is no bit address: 0x30 lies outside the bit area, 0x81 is not divisible by 8,
  // and LocAtR0 is not a direct address.
  EXPECT_EQ(BitAddress(0x30, 0), -1);
  EXPECT_EQ(BitAddress(0x81, 0), -1);
  EXPECT_EQ(BitAddress(LocAtR0, 0), -1);
}
}  // namespace
