// The run-time routines of word arithmetic: the 8051 multiplies and divides
// bytes only, so a product, quotient or remainder with a wider operand, and a
// bit test at a bit number known only at run time, call a small routine. Each
// is laid at most once, behind the main body's end loop, and only when the
// program called it; the calls before it are forward LCALLs, patched when it
// is laid, so one pass still suffices.
//
// The routines take x in the pair (A low, B high) and y in DPTR, and work in
// A, B, DPTR, the flags and, for the division, R5-R7 of the current bank.
// Temporaries in those registers are kept on the stack around the call.
#include <algorithm>
#include <array>

#include "emitter/emitter.h"
#include "treecomp/treecomp_internal.h"

namespace {
constexpr uint8_t OpAddDirect = FamilyAdd | FormDirect;  // ADD A,direct
constexpr uint8_t OpMovADirect = FamilyMovA | FormDirect;  // MOV A,direct
constexpr uint8_t OpSubbDirect = FamilySubb | FormDirect;  // SUBB A,direct
constexpr uint8_t FamilyXch = 0xC0;                      // XCH A,operand
constexpr uint8_t OpRrA = 0x03;                          // RR A
constexpr unsigned ReturnAddress = 2;

// The end of both products: xl from the stack times yl, the cross products'
// low byte (in DPH) added to its high byte.
void LayLowProductAndReturn() {
  Code2(OpPop, SfrAcc);
  Code3(OpMovDirDir, SfrDpl, SfrB);
  Code1(OpMulAB);                // xl * yl
  Code2(OpXchA, SfrB);
  Code2(OpAddDirect, SfrDph);
  Code2(OpXchA, SfrB);
  Code1(OpRet);
}

// x * y, low 16 bits: xl*yl + 256 * (xh*yl + xl*yh). xl waits on the stack.
void LayMulWord() {
  Code2(OpXchA, SfrB);           // A = xh, B = xl
  Code2(OpPush, SfrB);
  Code3(OpMovDirDir, SfrDpl, SfrB);
  Code1(OpMulAB);                // xh * yl
  Code2(OpXchA, SfrDph);         // A = yh, DPH = its low byte
  Code2(OpPop, SfrB);
  Code2(OpPush, SfrB);
  Code1(OpMulAB);                // yh * xl
  Code2(OpAddDirect, SfrDph);
  Code2(FamilyMovToA | FormDirect, SfrDph);  // DPH = the cross sum
  LayLowProductAndReturn();
}

// x * y for a y of one byte (in DPL): the cross product with yh drops out.
void LayMulWordByte() {
  Code2(OpXchA, SfrB);           // A = xh, B = xl
  Code2(OpPush, SfrB);
  Code3(OpMovDirDir, SfrDpl, SfrB);
  Code1(OpMulAB);                // xh * yl
  Code2(FamilyMovToA | FormDirect, SfrDph);
  LayLowProductAndReturn();
}

// One step of a division by a byte d (in DPL): the remainder in A (below d)
// and the quotient's bits in R6 shift left by one, taking R6's top bit; when
// the remainder reaches d, d is taken off and a quotient bit set.
void LayByteDivisorSteps() {
  Label step = NewLabel();
  Label subtract = NewLabel();
  Label compared = NewLabel();
  Label next = NewLabel();
  Code3(OpMovDirectImm, SfrB, 8);
  CodeLabel(step);
  CodeOp(FamilyXch, LocR6, 0);
  Code2(OpAddDirect, SfrAcc);    // the next dividend bit into the carry
  CodeOp(FamilyXch, LocR6, 0);
  Code1(OpRlcA);                 // its ninth bit into the carry
  CodeJumpLabel(subtract, OpJc);
  CodeJumpLabel(compared, OpCjneADirect, SfrDpl);  // the carry: below d
  CodeLabel(compared);
  CodeJumpLabel(next, OpJc);
  CodeLabel(subtract);
  Code1(OpClrC);
  Code2(OpSubbDirect, SfrDpl);
  CodeOp(FamilyInc, LocR6, 0);
  CodeLabel(next);
  CodeJumpLabel(step, OpDjnzDirect, SfrB);
}

// A divisor of 256 or more: the quotient fits a byte, so eight steps over
// xl finish what xh (already below the divisor) began. The remainder lies
// in R7 (high) and A (low), the quotient's bits in R6, a difference in R5.
void LayWordDivisorSteps() {
  Label step = NewLabel();
  Label above = NewLabel();
  Label keep = NewLabel();
  Label next = NewLabel();
  CodeLoadAcc(LocR7, 0);         // the remainder starts as xh
  CodeLoadImm(LocR7, 0);
  Code3(OpMovDirectImm, SfrB, 8);
  CodeLabel(step);
  CodeOp(FamilyXch, LocR6, 0);
  Code2(OpAddDirect, SfrAcc);
  CodeOp(FamilyXch, LocR6, 0);
  Code1(OpRlcA);
  CodeOp(FamilyXch, LocR7, 0);
  Code1(OpRlcA);                 // bit 16 of the remainder into the carry
  CodeOp(FamilyXch, LocR7, 0);
  CodeJumpLabel(above, OpJc);
  Code1(OpClrC);
  Code2(OpSubbDirect, SfrDpl);
  CodeStoreAcc(LocR5);
  CodeLoadAcc(LocR7, 0);
  Code2(OpSubbDirect, SfrDph);
  CodeJumpLabel(keep, OpJc);     // below the divisor
  CodeStoreAcc(LocR7);
  CodeLoadAcc(LocR5, 0);
  CodeOp(FamilyInc, LocR6, 0);
  CodeJumpLabel(next, OpSjmp);
  CodeLabel(keep);
  CodeLoadAcc(LocR5, 0);
  Code2(OpAddDirect, SfrDpl);    // the low byte as it was
  CodeJumpLabel(next, OpSjmp);
  // Seventeen bits are at least the divisor and below twice it.
  CodeLabel(above);
  Code1(OpClrC);
  Code2(OpSubbDirect, SfrDpl);
  CodeOp(FamilyXch, LocR7, 0);
  Code2(OpSubbDirect, SfrDph);
  CodeOp(FamilyXch, LocR7, 0);
  CodeOp(FamilyInc, LocR6, 0);
  CodeLabel(next);
  CodeJumpLabel(step, OpDjnzDirect, SfrB);
  Code2(FamilyMovToA | FormDirect, SfrDpl);
  CodeMoveByte(SfrDph, LocR7);
  CodeLoadAcc(LocR6, 0);
  Code3(OpMovDirectImm, SfrB, 0);
  Code1(OpRet);
}

// x DIV y into the pair, x MOD y into DPTR; a zero divisor gives 0xFFFF
// for both, as the constant folder has it.
void LayDivWord() {
  Label wordDivisor = NewLabel();
  Label byZero = NewLabel();
  Label wordDividend = NewLabel();
  CodeStoreAcc(LocR6);           // xl
  CodeMoveByte(LocR7, SfrB);     // xh
  Code2(OpMovADirect, SfrDph);
  CodeJumpLabel(wordDivisor, OpJnz);
  CodeOp(FamilyOrl, SfrDpl, 0);
  CodeJumpLabel(byZero, OpJz);
  CodeLoadAcc(LocR7, 0);
  CodeJumpLabel(wordDividend, OpJnz);
  // Both bytes: the processor divides them itself.
  CodeLoadAcc(LocR6, 0);
  Code3(OpMovDirDir, SfrDpl, SfrB);
  Code1(OpDivAB);
  Code3(OpMovDirDir, SfrB, SfrDpl);
  Code3(OpMovDirectImm, SfrB, 0);
  Code1(OpRet);
  // xh DIV y is the quotient's high byte; its remainder goes on with xl.
  CodeLabel(wordDividend);
  Code3(OpMovDirDir, SfrDpl, SfrB);
  Code1(OpDivAB);
  CodeStoreAcc(LocR7);
  Code2(OpMovADirect, SfrB);
  LayByteDivisorSteps();
  Code2(FamilyMovToA | FormDirect, SfrDpl);
  CodeLoadAcc(LocR6, 0);
  CodeMoveByte(SfrB, LocR7);
  Code1(OpRet);
  CodeLabel(wordDivisor);
  LayWordDivisorSteps();
  CodeLabel(byZero);
  Code2(OpMovAImm, 0xFF);
  Code2(FamilyMovToA | FormDirect, SfrB);
  Code2(FamilyMovToA | FormDirect, SfrDpl);
  Code2(FamilyMovToA | FormDirect, SfrDph);
  Code1(OpRet);
}

// Bit y of x into the carry: bits 0-7 lie in xl, 8-15 in xh, which turns
// right y MOD 8 times and once more into the carry. A bit number of 16 or
// more finds nothing.
void LayBitWord() {
  Label none = NewLabel();
  Label low = NewLabel();
  Label rotate = NewLabel();
  Label count = NewLabel();
  Code2(OpXchA, SfrDph);         // A = yh, DPH = xl
  CodeJumpLabel(none, OpJnz);
  Code2(OpMovADirect, SfrDpl);
  Code2(OpAddImm, 0xF0);         // the carry: 16 or more; bit 3: 8 or more
  CodeJumpLabel(none, OpJc);
  CodeJumpLabel(low, OpJnb, LocAcc + 3);
  Code3(OpMovDirDir, SfrB, SfrDph);
  CodeLabel(low);
  Code2(FamilyAnl | FormImmediate, 0x07);
  Code1(OpIncA);                 // DJNZ counts one more than it turns
  Code2(OpXchA, SfrDph);
  CodeJumpLabel(count, OpSjmp);
  CodeLabel(rotate);
  Code1(OpRrA);
  CodeLabel(count);
  CodeJumpLabel(rotate, OpDjnzDirect, SfrDph);
  Code1(OpRrcA);
  Code1(OpRet);
  CodeLabel(none);
  Code1(OpClrC);
  Code1(OpRet);
}

struct RoutineForm {
  WordRoutine routine;
  const char* name;
  void (*lay)();
  unsigned registers;  // bit n: uses Rn
  unsigned pushes;     // bytes it pushes itself
};
constexpr RoutineForm RoutineForms[] = {
    {WordRoutine::Mul, "_mul16", LayMulWord, 0, 1},
    {WordRoutine::MulByte, "_mul16x8", LayMulWordByte, 0, 1},
    {WordRoutine::Div, "_divmod16", LayDivWord, 0xE0, 0},
    {WordRoutine::Bit, "_bit16", LayBitWord, 0, 0},
};
constexpr size_t Routines = sizeof RoutineForms / sizeof RoutineForms[0];
static_assert(static_cast<size_t>(WordRoutine::Bit) + 1 == Routines, "one row per routine, in order");

// Which routines the program called, their entries, and the most stack a
// call took since the statements last asked.
struct RoutineState {
  std::array<bool, Routines> called{};
  std::array<Label, Routines> entries{};
  unsigned stackBytes = 0;
};
RoutineState state;

// Rn as a Location.
Location Register(unsigned n) { return LocR0 + n; }

// The registers the routine works in that hold temporaries of the caller.
unsigned LiveRegisters(const RoutineForm& form, Location free) {
  unsigned live = 0;
  for (unsigned n = 2; n <= 7; ++n)
    if ((form.registers & (1u << n)) != 0 && Register(n) < free) live |= 1u << n;
  return live;
}

// A register goes onto the stack through A, which keeps its value.
void CodeKeepRegister(unsigned n, uint8_t stackOp) {
  CodeOp(FamilyXch, Register(n), 0);
  Code2(stackOp, SfrAcc);
  CodeOp(FamilyXch, Register(n), 0);
}
}  // namespace

void CallWordRoutine(WordRoutine routine, Location free) {
  const size_t index = static_cast<size_t>(routine);
  const RoutineForm& form = RoutineForms[index];
  if (!state.called[index]) {
    state.called[index] = true;
    state.entries[index] = NamedLabel(form.name);
  }
  const unsigned live = LiveRegisters(form, free);
  unsigned kept = 0;
  for (unsigned n = 2; n <= 7; ++n) {
    if ((live & (1u << n)) == 0) continue;
    CodeKeepRegister(n, OpPush);
    ++kept;
  }
  CodeJumpLabel(state.entries[index], OpLcall);
  for (unsigned n = 8; n-- > 2;)
    if ((live & (1u << n)) != 0) CodeKeepRegister(n, OpPop);
  state.stackBytes = std::max(state.stackBytes, kept + ReturnAddress + form.pushes);
}

void LayWordRoutines() {
  for (size_t i = 0; i < Routines; ++i) {
    if (!state.called[i]) continue;
    CodeLabel(state.entries[i]);
    RoutineForms[i].lay();
  }
}

unsigned TakeRoutineStackBytes() {
  const unsigned bytes = state.stackBytes;
  state.stackBytes = 0;
  return bytes;
}

void ResetWordRoutines() {
  for (Label& entry : state.entries) DropLabel(entry);
  state = RoutineState{};
}
