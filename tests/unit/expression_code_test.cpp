// Expression code: trees built on the node pool as the parser builds them,
// stored by CompileTree into a byte or word, so every value reaches
// CompileNode simplified, as it does in a program.
//
// Variables in internal memory at constant addresses: bytes x 0x30, y 0x31,
// b 0x32, words u 0x40, v 0x42, w 0x44. "into b" stores into b, "into w"
// into w, "into the pair" into the word SFR at 0xE0, i.e. A (low) and B (high).
#include <gtest/gtest.h>

#include "treecomp/treecomp_internal.h"
#include "treecomp_test_support.h"

class ExpressionCode : public CompilerTest {};

namespace {
using namespace build;

void IntoB() { K(0x32); }
void IntoW() { K(0x44); }
void IntoPair() { K(0xE0); }
void StoreB() { Store(SpaceData, 1); }
void StoreW() { Store(SpaceData, 2); }
void StorePair() { Store(SpaceReg, 2); }
void X() { Data(0x30); }
void Y() { Data(0x31); }
void U() { Data(0x40, 2); }
void V() { Data(0x42, 2); }
// The byte of an internal array at x + base or y + base.
void ByteAtX(uint16_t base) {
  X();
  Element(SpaceData, base);
  Read(SpaceData);
}
void ByteAtY(uint16_t base) {
  Y();
  Element(SpaceData, base);
  Read(SpaceData);
}

void CheckAll(std::initializer_list<TreeCase> cases) {
  for (const TreeCase& c : cases) CheckTree(c, CompileTree);
}

TEST_F(ExpressionCode, ByteArithmeticShortcuts) {
  CheckAll({
      {"x + 1", [] { IntoB(); X(); K(1); Add(); StoreB(); }, "E5 30 04 F5 32"},
      {"x + 0xFF", [] { IntoB(); X(); K(0xFF); Add(); StoreB(); }, "E5 30 14 F5 32"},
      {"x - 1", [] { IntoB(); X(); K(1); Sub(); StoreB(); }, "E5 30 14 F5 32"},
      {"x - 0xFF", [] { IntoB(); X(); K(0xFF); Sub(); StoreB(); }, "E5 30 04 F5 32"},
      {"x + 0 folds to x", [] { IntoB(); X(); K(0); Add(); StoreB(); }, "85 30 32"},
      {"0 - x negates", [] { IntoB(); K(0); X(); Sub(); StoreB(); }, "E5 30 F4 04 F5 32"},
      {"0xFF - x complements", [] { IntoB(); K(0xFF); X(); Sub(); StoreB(); }, "E5 30 F4 F5 32"},
      {"x XOR 0xFF", [] { IntoB(); X(); K(0xFF); Xor(); StoreB(); }, "E5 30 F4 F5 32"},
      {"x + 2 has no shortcut", [] { IntoB(); X(); K(2); Add(); StoreB(); }, "E5 30 24 02 F5 32"},
      {"the low byte of 0x101 selects INC", [] { IntoB(); X(); K(0x101); Add(); StoreB(); },
       "E5 30 04 F5 32"},
  });
}

TEST_F(ExpressionCode, WordArithmeticAndLogic) {
  CheckAll({
      {"u + v into w", [] { IntoW(); U(); V(); Add(); StoreW(); }, "E5 40 25 42 F5 44 E5 41 35 43 F5 45"},
      {"u - v into w", [] { IntoW(); U(); V(); Sub(); StoreW(); }, "C3 E5 40 95 42 F5 44 E5 41 95 43 F5 45"},
      {"x + v into w", [] { IntoW(); X(); V(); Add(); StoreW(); }, "E5 30 25 42 F5 44 E4 35 43 F5 45"},
      {"u + x into w", [] { IntoW(); U(); X(); Add(); StoreW(); }, "E5 40 25 30 F5 44 E5 41 34 00 F5 45"},
      {"x OR 0x123 into w", [] { IntoW(); X(); K(0x123); Or(); StoreW(); }, "E5 30 44 23 F5 44 74 01 F5 45"},
      {"x XOR v into w", [] { IntoW(); X(); V(); Xor(); StoreW(); }, "E5 30 65 42 F5 44 E5 43 F5 45"},
      {"u AND v into w", [] { IntoW(); U(); V(); And(); StoreW(); }, "E5 40 55 42 F5 44 E5 41 55 43 F5 45"},
      {"x AND u is a byte, widened", [] { IntoW(); X(); U(); And(); StoreW(); },
       "E5 30 55 40 F5 44 75 45 00"},
      {"u !+ v keeps the carry", [] { IntoW(); U(); V(); AddC(); StoreW(); },
       "E5 40 35 42 F5 44 E5 41 35 43 F5 45"},
      {"x !- y keeps the borrow", [] { IntoB(); X(); Y(); SubB(); StoreB(); }, "E5 30 95 31 F5 32"},
      {"u + v into the pair", [] { IntoPair(); U(); V(); Add(); StorePair(); },
       "E5 40 25 42 C5 F0 E5 41 35 43 C5 F0"},
      {"x + v into the pair", [] { IntoPair(); X(); V(); Add(); StorePair(); },
       "E5 30 25 42 C5 F0 E4 35 43 C5 F0"},
      {"u + v cut to a byte", [] { IntoB(); U(); V(); Add(); StoreB(); }, "E5 40 25 42 F5 32"},
  });
}

TEST_F(ExpressionCode, ComparisonsAsValues) {
  CheckAll({
      {"x < y", [] { IntoB(); X(); Y(); Lt(); StoreB(); }, "C3 E5 30 95 31 E4 94 00 F5 32"},
      {"x >= y", [] { IntoB(); X(); Y(); Ge(); StoreB(); }, "C3 E5 30 95 31 B3 E4 94 00 F5 32"},
      {"x > y exchanges the operands", [] { IntoB(); X(); Y(); NewNode(NodeLt, 0, 1, true); StoreB(); },
       "C3 E5 31 95 30 E4 94 00 F5 32"},
      {"x = y", [] { IntoB(); X(); Y(); Eq(); StoreB(); }, "E5 30 65 31 60 02 74 FF F4 F5 32"},
      {"x <> y", [] { IntoB(); X(); Y(); Ne(); StoreB(); }, "E5 30 65 31 60 02 74 FF F5 32"},
      // A one-byte truth value stored into a word clears the high byte.
      {"x = y into w", [] { IntoW(); X(); Y(); Eq(); StoreW(); },
       "E5 30 65 31 60 02 74 FF F4 F5 44 75 45 00"},
      {"x < y into w", [] { IntoW(); X(); Y(); Lt(); StoreW(); },
       "C3 E5 30 95 31 E4 94 00 F5 44 75 45 00"},
      {"NOT x into w", [] { IntoW(); X(); Not(); StoreW(); }, "E5 30 60 02 74 FF F4 F5 44 75 45 00"},
      {"u = v, the JNZ lands on the JZ", [] { IntoB(); U(); V(); Eq(); StoreB(); },
       "E5 40 65 42 70 04 E5 41 65 43 60 02 74 FF F4 F5 32"},
      {"u = x", [] { IntoB(); U(); X(); Eq(); StoreB(); }, "E5 40 65 30 70 02 E5 41 60 02 74 FF F4 F5 32"},
      {"x = u", [] { IntoB(); X(); U(); Eq(); StoreB(); }, "E5 30 65 40 70 02 E5 41 60 02 74 FF F4 F5 32"},
      {"u < v", [] { IntoB(); U(); V(); Lt(); StoreB(); }, "C3 E5 40 95 42 E5 41 95 43 E4 94 00 F5 32"},
      {"x < u", [] { IntoB(); X(); U(); Lt(); StoreB(); }, "C3 E5 30 95 40 E4 95 41 E4 94 00 F5 32"},
      {"u >= 0x1234", [] { IntoB(); U(); K(0x1234); Ge(); StoreB(); },
       "C3 E5 40 94 34 E5 41 94 12 B3 E4 94 00 F5 32"},
  });
}

TEST_F(ExpressionCode, OneOperandKinds) {
  CheckAll({
      {"NOT x", [] { IntoB(); X(); Not(); StoreB(); }, "E5 30 60 02 74 FF F4 F5 32"},
      {"NOT u", [] { IntoB(); U(); Not(); StoreB(); }, "E5 40 45 41 60 02 74 FF F4 F5 32"},
      // The sum keeps its carry: NOT tests both bytes of the pair.
      {"NOT (x + y)", [] { IntoB(); X(); Y(); Add(); Not(); StoreB(); },
       "E5 30 25 31 C5 F0 E4 34 00 C5 F0 45 F0 60 02 74 FF F4 F5 32"},
      {"~x", [] { IntoB(); X(); Cpl(); StoreB(); }, "E5 30 F4 F5 32"},
      {"~5", [] { IntoB(); K(5); Cpl(); StoreB(); }, "74 05 F4 F5 32"},
      {"~u into the pair", [] { IntoPair(); U(); Cpl(); StorePair(); }, "E5 40 F4 C5 F0 E5 41 F4 C5 F0"},
      {"~u into w", [] { IntoW(); U(); Cpl(); StoreW(); }, "E5 40 F4 F5 44 E5 41 F4 F5 45"},
      {"~x into w complements the zero high byte", [] { IntoW(); X(); Cpl(); StoreW(); },
       "E5 30 F4 F5 44 75 45 FF"},
      {"~(u + v) into w", [] { IntoW(); U(); V(); Add(); Cpl(); StoreW(); },
       "E5 40 25 42 C5 F0 E5 41 35 43 C5 F0 F4 F5 44 C5 F0 F4 F5 45"},
      {"x doubled into w", [] { IntoW(); X(); Shl1(SpaceXdata); StoreW(); },
       "E5 30 C3 33 F5 44 C5 F0 E4 33 F5 45"},
      {"u doubled into w", [] { IntoW(); U(); Shl1(SpaceXdata); StoreW(); },
       "E5 40 85 41 F0 C3 33 F5 44 C5 F0 33 F5 45"},
      {"x doubled into the pair", [] { IntoPair(); X(); Shl1(SpaceXdata); StorePair(); },
       "E5 30 C3 33 C5 F0 E4 33 C5 F0"},
  });
}

TEST_F(ExpressionCode, MultiplicationAndDivision) {
  CheckAll({
      {"x * y into w", [] { IntoW(); X(); Y(); Mul(); StoreW(); }, "E5 30 85 31 F0 A4 F5 44 85 F0 45"},
      {"x * y into the pair", [] { IntoPair(); X(); Y(); Mul(); StorePair(); }, "E5 30 85 31 F0 A4"},
      {"x DIV 3", [] { IntoB(); X(); K(3); Div(); StoreB(); }, "E5 30 75 F0 03 84 F5 32"},
      {"x DIV 3 into w clears the high byte", [] { IntoW(); X(); K(3); Div(); StoreW(); },
       "E5 30 75 F0 03 84 F5 44 75 45 00"},
      {"x MOD y", [] { IntoB(); X(); Y(); Mod(); StoreB(); }, "E5 30 85 31 F0 84 85 F0 32"},
      {"x MOD y into A", [] { K(0xE0); X(); Y(); Mod(); Store(SpaceReg, 1); }, "E5 30 85 31 F0 84 C5 F0"},
      // A word operand: x into the pair, y into DPTR, then the routine,
      // whose entry is laid at the program's end (the call is still a gap).
      {"u DIV v calls the word routine", [] { IntoB(); U(); V(); Div(); StoreB(); },
       "E5 40 85 41 F0 85 42 82 85 43 83 .. .. .. F5 32"},
      {"u * 10 loads the byte multiplier into DPL only", [] { IntoW(); U(); K(10); Mul(); StoreW(); },
       "E5 40 85 41 F0 75 82 0A .. .. .. F5 44 85 F0 45"},
      {"u MOD x takes the remainder from DPTR", [] { IntoW(); U(); X(); Mod(); StoreW(); },
       "E5 40 85 41 F0 85 30 82 75 83 00 .. .. .. 85 82 44 85 83 45"},
      {"0x1234 DIV u loads the constant into the pair", [] { IntoW(); K(0x1234); U(); Div(); StoreW(); },
       "74 34 75 F0 12 85 40 82 85 41 83 .. .. .. F5 44 85 F0 45"},
  });
}

TEST_F(ExpressionCode, ConstantsAndMemoryReads) {
  CheckAll({
      {"0x123 into w", [] { IntoW(); K(0x123); StoreW(); }, "75 44 23 75 45 01"},
      {"0x123 into DPTR", [] { K(LocDptr); K(0x123); Store(SpaceReg, 2); }, "90 01 23"},
      {"0 into the pair", [] { IntoPair(); K(0); StorePair(); }, "E4 75 F0 00"},
      {"external byte at 0x8000", [] { IntoB(); Xdata(0x8000); StoreB(); }, "90 80 00 E0 F5 32"},
      {"external word into the pair", [] { IntoPair(); Xdata(0x8000, 2); StorePair(); },
       "90 80 00 E0 A3 C5 F0 E0 C5 F0"},
      {"TABLE byte widened into w", [] { IntoW(); Table(0x200); StoreW(); }, "90 02 00 E4 93 F5 44 75 45 00"},
      {"word at 0x7F goes through R1", [] { IntoW(); Data(0x7F, 2); StoreW(); }, "79 7F 87 44 09 87 45"},
      {"word at 0x7E is direct", [] { IntoW(); Data(0x7E, 2); StoreW(); }, "85 7E 44 85 7F 45"},
      {"byte at 0x7F is direct", [] { IntoB(); Data(0x7F); StoreB(); }, "85 7F 32"},
      {"byte at 0x90 goes through R1", [] { IntoB(); Data(0x90); StoreB(); }, "79 90 87 32"},
      {"SFR byte", [] { IntoB(); Var(SpaceReg, 0x90); StoreB(); }, "85 90 32"},
      {"internal byte at x + 0x90", [] { IntoB(); ByteAtX(0x90); StoreB(); },
       "E5 30 24 90 F9 87 32"},
      {"external byte at x + 0x8000",
       [] { IntoB(); X(); Element(SpaceXdata, 0x8000); Read(SpaceXdata); StoreB(); },
       "E5 30 24 00 F5 82 E4 34 80 F5 83 E0 F5 32"},
      {"external byte at the word pointer u", [] { IntoB(); U(); Read(SpaceXdata); StoreB(); },
       "85 40 82 85 41 83 E0 F5 32"},
      {"TABLE byte at a pointer in external memory",
       [] { IntoB(); Xdata(0x8000, 2); Read(SpaceCode); StoreB(); },
       "90 80 00 E0 C5 F0 A3 E0 F5 83 85 F0 82 E4 93 F5 32"},
      {"word array element u[x]",
       [] { IntoW(); X(); Shl1(SpaceData); Element(SpaceData, 0x40); Read(SpaceData, 2); StoreW(); },
       "E5 30 C3 33 24 40 F9 87 44 09 87 45"},
  });
}

TEST_F(ExpressionCode, OperandPreparation) {
  CheckAll({
      // A sum puts the directly readable x on the right.
      {"x + TABLE byte", [] { IntoB(); X(); Table(0x200); Add(); StoreB(); }, "90 02 00 E4 93 25 30 F5 32"},
      {"x - TABLE byte waits in R2", [] { IntoB(); X(); Table(0x200); Sub(); StoreB(); },
       "90 02 00 E4 93 FA C3 E5 30 9A F5 32"},
      {"(x - TABLE) + (y - TABLE): the left table byte goes to R3",
       [] { IntoB(); X(); Table(0x200); Sub(); Y(); Table(0x300); Sub(); Add(); StoreB(); },
       "90 03 00 E4 93 FA C3 E5 31 9A FA 90 02 00 E4 93 FB C3 E5 30 9B 2A F5 32"},
      {"x - c[y] reads the right byte at @R1",
       [] { IntoB(); X(); ByteAtY(0xA0); Sub(); StoreB(); },
       "E5 31 24 A0 F9 C3 E5 30 97 F5 32"},
      {"two bytes at computed addresses: the right one is copied to R2",
       [] { IntoB(); ByteAtX(0x90); ByteAtY(0xA0); Add(); StoreB(); },
       "E5 31 24 A0 F9 E7 FA E5 30 24 90 F9 E7 2A F5 32"},
      {"external word + TABLE word into w",
       [] { IntoW(); Xdata(0x8000, 2); Table(0x200, 2); Add(); StoreW(); },
       "90 02 00 E4 93 FA A3 E4 93 FB 90 80 00 E0 2A F5 44 A3 E0 3B F5 45"},
      {"external word + TABLE word into the pair",
       [] { IntoPair(); Xdata(0x8000, 2); Table(0x200, 2); Add(); StorePair(); },
       "90 02 00 E4 93 FA A3 E4 93 FB 90 80 00 E0 2A C5 F0 A3 E0 3B C5 F0"},
      {"x * TABLE byte", [] { IntoB(); X(); Table(0x200); Mul(); StoreB(); },
       "90 02 00 E4 93 85 30 F0 A4 F5 32"},
  });
}

// Sequences where the straightforward rules would read a wrong byte: each
// keeps a register that is still needed.
TEST_F(ExpressionCode, RegistersStillNeededAreKept) {
  CheckAll({
      // A VAR parameter p (its cell at 0x38 holds the address) loads R1 too:
      // c[y] must not wait at @R1 while p is read.
      {"p - c[y]",
       [] { IntoB(); Data(0x38); Read(SpaceData); ByteAtY(0xA0); Sub(); StoreB(); },
       "E5 31 24 A0 F9 E7 FA A9 38 C3 E7 9A F5 32"},
      // The word at 0x7F is read through R1 as well.
      {"word at 0x7F - c[y]",
       [] { IntoW(); Data(0x7F, 2); ByteAtY(0xA0); Sub(); StoreW(); },
       "E5 31 24 A0 F9 E7 FA 7B 00 79 7F C3 E7 9A F5 44 09 E7 94 00 F5 45"},
      {"word at 0x7F as left operand", [] { IntoW(); Data(0x7F, 2); V(); Add(); StoreW(); },
       "79 7F E7 25 42 F5 44 09 E7 35 43 F5 45"},
      {"word at 0x7F as right operand", [] { IntoW(); V(); Data(0x7F, 2); Sub(); StoreW(); },
       "79 7F C3 E5 42 97 F5 44 E5 43 09 97 F5 45"},
      // The address of the left operand c[x - TABLE] is computed while the
      // right table byte waits in R2: its own table byte goes to R3.
      {"c[x - TABLE] - TABLE",
       [] {
         IntoB(); X(); Table(0x300); Sub(); Element(SpaceData, 0xA0); Read(SpaceData);
         Table(0x200); Sub(); StoreB();
       },
       "90 02 00 E4 93 FA 90 03 00 E4 93 FB C3 E5 30 9B 24 A0 F9 C3 E7 9A F5 32"},
      // The index of t[xw], an external word at 0x8000, is read through DPTR:
      // the sum waits in A and B until its high byte has been read.
      {"TABLE byte at 0x200 + external word",
       [] { IntoB(); Xdata(0x8000, 2); Element(SpaceCode, 0x200); Read(SpaceCode); StoreB(); },
       "90 80 00 E0 24 00 C5 F0 A3 E0 34 02 C5 F0 F5 82 85 F0 83 E4 93 F5 32"},
      // A byte index needs no second read: the sum goes straight to DPTR.
      {"TABLE byte at 0x200 + external byte",
       [] { IntoB(); Xdata(0x8000); Element(SpaceCode, 0x200); Read(SpaceCode); StoreB(); },
       "90 80 00 E0 24 00 F5 82 E4 34 02 F5 83 E4 93 F5 32"},
  });
}

// A bit test as a value: the bit into the carry, then A = 0 - C; a byte
// that is not bit-addressable lends its bit through A; a bit number known at
// run time shifts the byte right that often, with B counting.
TEST_F(ExpressionCode, BitTestsAsValues) {
  CheckAll({
      {"a bit of P1", [] { IntoB(); Bit(SpaceReg, 0x90, 3); StoreB(); }, "A2 93 E4 94 00 F5 32"},
      {"an inverted bit of P1", [] { IntoB(); Bit(SpaceReg, 0x90, 3, true); StoreB(); },
       "A2 93 B3 E4 94 00 F5 32"},
      {"a bit of RAM 0x20, into a word", [] { IntoW(); Bit(SpaceData, 0x20, 7); StoreW(); },
       "A2 07 E4 94 00 F5 44 75 45 00"},
      {"a bit of x, through A", [] { IntoB(); Bit(SpaceData, 0x30, 5); StoreB(); },
       "E5 30 A2 E5 E4 94 00 F5 32"},
      {"bit 8 does not exist", [] { IntoB(); Bit(SpaceData, 0x30, 8); StoreB(); }, "74 00 F5 32", "",
       "Der Test auf Bit 8 eines Werts von 8 Bit ist immer falsch."},
      {"nor inverted bit 8", [] { IntoB(); Bit(SpaceData, 0x30, 8, true); StoreB(); }, "74 FF F5 32", "",
       "Der Test auf Bit 8 eines Werts von 8 Bit ist immer falsch."},
      {"bit 9 of u lies in its high byte", [] { IntoB(); K(9); U(); InWord(); StoreB(); },
       "E5 41 A2 E1 E4 94 00 F5 32"},
      {"bit 15 of a word at 0x26 is addressed directly", [] { IntoB(); K(15); Data(0x26, 2); InWord(); StoreB(); },
       "A2 3F E4 94 00 F5 32"},
      {"bit 12 of a sum is bit 4 of B", [] { IntoB(); K(12); U(); V(); Add(); InWord(); StoreB(); },
       "E5 40 25 42 C5 F0 E5 41 35 43 C5 F0 A2 F4 E4 94 00 F5 32"},
      {"bit 16 of u does not exist", [] { IntoB(); K(16); U(); InWord(); StoreB(); }, "74 00 F5 32", "",
       "Der Test auf Bit 16 eines Werts von 16 Bit ist immer falsch."},
      {"bit y of u calls the routine", [] { IntoB(); Y(); U(); InWord(); StoreB(); },
       "E5 40 85 41 F0 85 31 82 75 83 00 .. .. .. E4 94 00 F5 32"},
      {"bit y of x", [] { IntoB(); X(); Y(); NewNode(NodeBitIs1, 1, 0, false); StoreB(); },
       "E5 31 C5 F0 E5 30 05 F0 80 02 C3 13 D5 F0 FB 13 E4 94 00 F5 32"},
  });
}

TEST_F(ExpressionCode, InternalErrors) {
  CheckAll({
      {"a read without memory space", [] { IntoB(); Var(SpaceNone, 0x20); StoreB(); }, "", "CompileNode(3)"},
      {"an SFR above 0xFF", [] { IntoB(); Var(SpaceReg, 0x104); StoreB(); }, "", "CompileNode(3)"},
      {"a word SFR at 0xFF", [] { IntoW(); Var(SpaceReg, 0xFF, 2); StoreW(); }, "", "CompileNode(3)"},
      {"an SFR at a computed address, right", [] { IntoB(); X(); Y(); Read(SpaceReg); Sub(); StoreB(); },
       "C3 E5 30 95 03 F5 32", "CompileRightOperand"},
      {"an SFR above 0xFF, left", [] { IntoB(); Var(SpaceReg, 0x104); X(); Sub(); StoreB(); },
       "C3 E5 04 95 30 F5 32", "CompileLeftOperand"},
  });
}

// Trees compiled as built, without SimplifyTree: the operand order the
// parser gave and the byte shortcuts that folding otherwise removes first.
// Sums are built one byte wide, as narrowing into b would leave them.
void CompileIntoB() { CompileNode(getLastUnused(), 1, 0x32, LocR2); }
void AddByte() { NewNode(NodeAdd, 0, 1, false); }

TEST_F(ExpressionCode, TreesAsBuilt) {
  const TreeCase cases[] = {
      {"x + TABLE byte waits in R2", [] { X(); Table(0x200); AddByte(); },
       "90 02 00 E4 93 FA E5 30 2A F5 32"},
      {"(x + TABLE) + (y + TABLE)",
       [] { X(); Table(0x200); AddByte(); Y(); Table(0x300); AddByte(); AddByte(); },
       "90 03 00 E4 93 FA E5 31 2A FA 90 02 00 E4 93 FB E5 30 2B 2A F5 32"},
      {"x + 0", [] { X(); K(0); Add(); }, "85 30 32"},
      {"x - 0", [] { X(); K(0); Sub(); }, "85 30 32"},
      {"x AND 0", [] { X(); K(0); And(); }, "75 32 00"},
      {"x AND 0xFF", [] { X(); K(0xFF); And(); }, "85 30 32"},
      {"x OR 0", [] { X(); K(0); Or(); }, "85 30 32"},
      {"x OR 0xFF", [] { X(); K(0xFF); Or(); }, "75 32 FF"},
      {"x XOR 0", [] { X(); K(0); Xor(); }, "85 30 32"},
      {"a Write node is no value", [] { K(0x30); K(1); Store(SpaceData, 1); }, "", "CompileNode(15)"},
  };
  for (const TreeCase& c : cases) CheckTree(c, CompileIntoB);
}
}  // namespace
