// Statement trees: a value stored into a memory cell, or a cell shifted,
// stepped or changed in one bit in place. The value is computed straight
// into the cell wherever the cell can be addressed while it is computed.
#include <algorithm>

#include "diagnostics/diagnostics.h"
#include "emitter/emitter.h"
#include "treecomp/treecomp_internal.h"

namespace {

void ReportTreeError(const Node* root) { ReportInternalError("CompileTree", root->kind); }

constexpr uint8_t OpMovcADptr = 0x93;  // MOVC A,@A+DPTR

// The bytes a parked value takes: at least one, also for a value of width 0.
// A complement is the one value whose word is not its byte widened with
// zero (the missing high byte complements to 0xFF), so it is parked at the
// width of the store, as a store into internal memory computes it.
unsigned ParkedWidth(const Node* root, const Node* value) {
  if (value->kind == NodeCpl) return root->out;
  return std::max(1u, unsigned{value->out});
}

// A store to external memory whose value needs DPTR itself: the value is
// computed first and parked, in A when the cell is a byte and DPTR can then
// be loaded without A (a constant or a directly read pointer), otherwise in
// R2 (and R3).
void CompileExternalStoreOfDptrValue(const Node* root) {
  const Node* address = root->left;
  const Node* value = root->right;
  const unsigned width = ParkedWidth(root, value);
  if ((address->reg < 0 || DptrLoadKeepsAcc(address)) && root->out <= 1) {
    CompileNode(value, width, LocAcc, LocR2);
    CompileNode(address, root->in, LocDptr, LocR2);
    return CodeMove(LocXdata, LocAcc, root->out, width);
  }
  CompileNode(value, width, LocR2, LocR2);
  CompileNode(address, root->in, LocDptr, LocR2 + width);
  CodeMove(LocXdata, LocR2, root->out, width);
}

// ANL, ORL and XRL of a direct cell, with A or with a constant, by kind.
struct LogicInPlaceForm {
  uint32_t kind;
  uint8_t withAcc;    // op direct,A
  uint8_t withImm;    // op direct,#data
  uint8_t unchanged;  // the constant that leaves the byte as it is
};
constexpr LogicInPlaceForm LogicInPlaceForms[] = {
    {NodeAnd, 0x52, 0x53, 0xFF},
    {NodeOr, 0x42, 0x43, 0x00},
    {NodeXor, 0x62, 0x63, 0x00},
};

// A read of the whole stored cell (or more, of which the store keeps its
// width) of internal RAM.
bool ReadsCell(const Node* node, Location cell, unsigned width) {
  Location loc;
  return node->kind == NodeMemRead && node->value == SpaceData && node->out >= width && DirectCell(node, loc) &&
         loc == cell;
}

void CodeLogicByteImm(const LogicInPlaceForm& form, Location cell, uint8_t k) {
  if (k != form.unchanged) Code3(form.withImm, static_cast<uint8_t>(cell), k);
}

// Where the other operand y of a word in-place logic operation is read
// byte by byte: a constant, a direct word whose high byte is not the
// cell's low byte (changed by then), or else the pair, computed whole.
Location WordLogicOperand(const Node* y, Location cell) {
  Location loc;
  if (IsConst(y)) return LocImmediate;
  if ((y->kind == NodeMemRead && (y->value == SpaceData || y->value == SpaceReg)) && DirectCell(y, loc) &&
      loc + 1 != cell)
    return loc;
  CompileNode(y, 2, LocAcc, LocR2);
  return LocAcc;
}

// y a word of a table: each byte goes into the cell as MOVC reads it, the
// high one first, while the even offset waits in B.
bool CodeLogicWithTableWord(const LogicInPlaceForm& form, Location cell, const Node* y) {
  if (!CodeEvenTableOffset(y, LocR2)) return false;
  Code2(FamilyMovToA | FormDirect, LocB);
  Code1(OpIncA);
  Code1(OpMovcADptr);
  Code2(form.withAcc, static_cast<uint8_t>(cell + 1));
  CodeLoadAcc(LocB, 0);
  Code1(OpMovcADptr);
  Code2(form.withAcc, static_cast<uint8_t>(cell));
  return true;
}

// The step of x +- 1 on a byte x (+1 or -1, as x + 0xFF is), or 0.
int ByteStep(const Node* node) {
  if ((node->kind != NodeAdd && node->kind != NodeSub) || node->in > 1 || node->out > 1 || !IsConst(node->right))
    return 0;
  const uint8_t k = Low(node->right);
  const int step = k == 1 ? 1 : k == 0xFF ? -1 : 0;
  return node->kind == NodeAdd ? step : -step;
}

// x := (x +- 1) AND/OR/XOR k on a byte of internal RAM: INC or DEC, then
// ANL, ORL or XRL with the constant, all in the cell; like INC A, neither
// touches the carry (-O).
bool CodeStepThenLogic(const Node* root, const LogicInPlaceForm& form, Location cell) {
  const Node* value = root->right;
  if (root->out > 1 || value->in > 1 || !IsConst(value->right)) return false;
  const int step = ByteStep(value->left);
  if (step == 0 || !ReadsCell(value->left->left, cell, 1)) return false;
  Code2(step > 0 ? OpIncDirect : OpDecDirect, static_cast<uint8_t>(cell));
  CodeLogicByteImm(form, cell, Low(value->right));
  return true;
}

// x := x AND/OR/XOR y into a cell of internal RAM: ANL, ORL or XRL change
// the cell where it lies, with y in A or as a constant, and x is never
// loaded nor stored again (-O). Ports are left out: ORL P1 would read the
// latch, not the pins.
bool CodeLogicInPlace(const Node* root, Location cell) {
  const Node* value = root->right;
  // A byte result stored into a word leaves the high byte 0.
  const unsigned width = value->out <= 1 ? 1 : root->out;
  const LogicInPlaceForm* form = nullptr;
  for (const LogicInPlaceForm& row : LogicInPlaceForms)
    if (row.kind == value->kind) form = &row;
  if (form == nullptr || root->value != SpaceData || (width > 1 && value->in < 2)) return false;
  const Node* y = ReadsCell(value->left, cell, width)    ? value->right
                  : ReadsCell(value->right, cell, width) ? value->left
                                                         : nullptr;
  if (y == nullptr) return CodeStepThenLogic(root, *form, cell);
  // A byte y widened to a word has the high byte 0.
  const bool yWord = width > 1 && y->out > 1;
  if (yWord && CodeLogicWithTableWord(*form, cell, y)) return true;
  Location l = yWord ? WordLogicOperand(y, cell) : PrepareOperand(y, 1, LocR2, LocAcc, true);
  if (l == LocImmediate) {
    CodeLogicByteImm(*form, cell, Low(y));
  } else {
    CodeLoadAcc(l, 0);
    Code2(form->withAcc, static_cast<uint8_t>(cell));
  }
  if (width < root->out) CodeLoadImm(cell + 1, 0);
  if (width <= 1) return true;
  if (!yWord || l == LocImmediate) {
    CodeLogicByteImm(*form, cell + 1, yWord ? High(y) : 0);
    return true;
  }
  NextByte(l);
  CodeLoadAcc(l, 0);
  Code2(form->withAcc, static_cast<uint8_t>(cell + 1));
  return true;
}

void CompileStore(const Node* root) {
  const Node* address = root->left;
  const Node* value = root->right;
  Location cell;
  if (root->value == SpaceXdata) {
    if ((value->sfr & SfrReadsThroughDptr) != 0) return CompileExternalStoreOfDptrValue(root);
    CompileNode(address, root->in, LocDptr, LocR2);
    return CompileNode(value, root->out, LocXdata, LocR2);
  }
  if (root->value != SpaceData && root->value != SpaceReg) return ReportTreeError(root);
  if (DirectCell(root, cell)) {
    if (OptimizeWanted() && CodeLogicInPlace(root, cell)) return;
    return CompileNode(value, root->out, cell, LocR2);
  }
  // An SFR exists only at a direct address.
  if (root->value == SpaceReg) return ReportTreeError(root);
  CompileNode(address, 1, LocR0, LocR2);
  // A byte value may read the cell it replaces: R0 already points at it (-O).
  if (OptimizeWanted() && root->out <= 1) SetStoreAddress(address);
  CompileNode(value, root->out, LocAtR0, LocR2);
  SetStoreAddress(nullptr);
}

// ---------------------------------------------------------------------------
// Shifts by one bit through the carry
// ---------------------------------------------------------------------------

void CodeRotateByte(Location loc, uint8_t rotate) {
  CodeLoadAcc(loc, 0);
  Code1(rotate);
  CodeStoreAcc(loc);
}

void CodeShiftLeft(Location loc, unsigned width) {
  Code1(OpClrC);
  CodeRotateByte(loc, OpRlcA);
  if (width <= 1) return;
  NextByte(loc);
  CodeRotateByte(loc, OpRlcA);
}

// A word shifts right from its high byte down.
void CodeShiftRight(Location loc, unsigned width) {
  Code1(OpClrC);
  if (width > 1) {
    NextByte(loc);
    CodeRotateByte(loc, OpRrcA);
    PrevByte(loc);
  }
  CodeRotateByte(loc, OpRrcA);
}

void CompileShiftLeft(const Node* root) {
  Location loc;
  if (!CompileMemAddress(root, loc)) return ReportTreeError(root);
  CodeShiftLeft(loc, root->out);
}

void CompileShiftRight(const Node* root) {
  Location loc;
  if (!CompileMemAddress(root, loc)) return ReportTreeError(root);
  CodeShiftRight(loc, root->out);
}

// ---------------------------------------------------------------------------
// Runs of one shift of one cell (-O)
// ---------------------------------------------------------------------------

// The same shift of the same cell of internal RAM in statements that follow
// one another, held back and counted until another statement comes.
struct ShiftRun {
  uint32_t kind = 0;
  Location cell = 0;
  unsigned width = 0;
  unsigned count = 0;
};
ShiftRun run;

constexpr uint8_t OpAddDirect = FamilyAdd | FormDirect;
constexpr uint8_t OpXchDirect = 0xC5;
constexpr uint8_t OpSwapA = 0xC4;
constexpr uint8_t OpAnlImm = FamilyAnl | FormImmediate;
constexpr uint8_t OpOrlDirectA = 0x42;  // ORL direct,A
constexpr uint8_t OpXrlDirectA = 0x62;  // XRL direct,A

// The nibble a shift by four keeps within its byte; the other nibble
// crosses to the neighbouring byte of a word.
uint8_t NibbleKept(bool left) { return left ? 0xF0 : 0x0F; }

// A in place of four shifts, after SWAP: the nibble that stays, and, when
// no shift follows, the carry the fourth shift leaves (bit 4 before SHL,
// bit 3 before SHR, both turned to the edge of A by the SWAP).
void CodeNibbleOfSwap(bool left, bool last) {
  if (last) Code2(OpMovCBit, static_cast<uint8_t>(LocAcc + (left ? 0 : 7)));
  Code2(OpAnlImm, NibbleKept(left));
}

// Four shifts of a word cell by nibbles: SWAP turns each byte by four,
// XRL clears the nibble that leaves it and ORL sets it in the other byte;
// half the bytes and cycles of four shifts through the carry (-O).
void CodeWordShiftFour(const ShiftRun& shifts, bool last) {
  const bool left = shifts.kind == NodeMemShl;
  const Location first = left ? shifts.cell : shifts.cell + 1;
  const Location other = left ? shifts.cell + 1 : shifts.cell;
  CodeLoadAcc(first, 0);
  Code1(OpSwapA);
  CodeStoreAcc(first);
  Code2(OpAnlImm, static_cast<uint8_t>(~NibbleKept(left)));
  Code2(OpXrlDirectA, static_cast<uint8_t>(first));
  Code2(OpXchDirect, static_cast<uint8_t>(other));
  Code1(OpSwapA);
  CodeNibbleOfSwap(left, last);
  Code2(OpOrlDirectA, static_cast<uint8_t>(other));
}

// n shifts of a cell with one byte kept in A between them: each shift
// leaves the carry and the cell as the shifts one by one leave them, the
// other byte of a word is turned in place by XCH. Each four go at once,
// a byte's by SWAP in A, a word's by nibbles before the rest.
void CodeShiftRun(const ShiftRun& shifts) {
  const bool left = shifts.kind == NodeMemShl;
  const bool word = shifts.width > 1;
  unsigned count = shifts.count;
  for (; word && count >= 4; count -= 4) CodeWordShiftFour(shifts, count == 4);
  if (count == 0) return;
  // SHL keeps the low byte in A, SHR the high one.
  const Location kept = left || !word ? shifts.cell : shifts.cell + 1;
  const Location other = left ? shifts.cell + 1 : shifts.cell;
  CodeLoadAcc(kept, 0);
  for (; count >= 4; count -= 4) {
    Code1(OpSwapA);
    CodeNibbleOfSwap(left, count == 4);
  }
  for (unsigned i = 0; i < count; ++i) {
    if (left) {
      Code2(OpAddDirect, LocAcc);
    } else {
      Code1(OpClrC);
      Code1(OpRrcA);
    }
    if (!word) continue;
    Code2(OpXchDirect, static_cast<uint8_t>(other));
    Code1(left ? OpRlcA : OpRrcA);
    Code2(OpXchDirect, static_cast<uint8_t>(other));
  }
  CodeStoreAcc(kept);
}

// Joins an in-place shift of a directly addressed cell of internal RAM to
// the run; false for any other tree. A port or other register is read anew
// at each shift, and so is left out.
bool JoinShiftRun(const Node* root) {
  Location cell;
  if (!OptimizeWanted() || (root->kind != NodeMemShl && root->kind != NodeMemShr) || root->value != SpaceData ||
      !DirectCell(root, cell))
    return false;
  if (run.count != 0 && (run.kind != root->kind || run.cell != cell || run.width != root->out)) FlushShiftRun();
  run = ShiftRun{root->kind, cell, root->out, run.count + 1};
  return true;
}

// ---------------------------------------------------------------------------
// Increment and decrement by one
// ---------------------------------------------------------------------------

struct StepForm {
  uint8_t family;     // INC or DEC of a direct, @R0 or Rn operand
  uint8_t accOpcode;  // INC A or DEC A
  // Jumps over the high byte unless the low byte wrapped: JNZ after an
  // increment, CJNE A,#0FFh after a decrement.
  uint8_t skipOpcode;
  uint8_t skipOperand;
  bool dptrWord;  // INC DPTR steps a word at DPL at once; there is no DEC DPTR
};
constexpr StepForm Increment = {FamilyInc, OpIncA, OpJnz, 0x00, true};
constexpr StepForm Decrement = {FamilyDec, OpDecA, OpCjneAImm, 0xFF, false};

void CodeStepByte(Location loc, const StepForm& form, bool inPlace) {
  if (inPlace) return CodeOp(form.family, loc, 0);
  CodeLoadAcc(loc, 0);
  Code1(form.accOpcode);
  CodeStoreAcc(loc);
}

void CompileCellStep(const Node* root, const StepForm& form) {
  Location loc;
  if (!CompileMemAddress(root, loc)) return ReportTreeError(root);
  const bool word = root->out > 1;
  if (form.dptrWord && word && loc == LocDptr) return Code1(OpIncDptr);
  if (!word && loc == LocAcc) return Code1(form.accOpcode);
  // External memory is stepped in A, which then already holds the low byte.
  const bool inPlace = IsDirectLoc(loc) || IsRegisterLoc(loc);
  CodeStepByte(loc, form, inPlace);
  if (!word) return;
  Label skip = NewLabel();
  if (inPlace) CodeLoadAcc(loc, 0);
  CodeJumpLabel(skip, form.skipOpcode, form.skipOperand);
  NextByte(loc);
  CodeStepByte(loc, form, inPlace);
  CodeLabel(skip);
}

void CompileIncrement(const Node* root) { CompileCellStep(root, Increment); }
void CompileDecrement(const Node* root) { CompileCellStep(root, Decrement); }

// ---------------------------------------------------------------------------
// One bit set, cleared or complemented
// ---------------------------------------------------------------------------

struct BitForm {
  uint32_t kind;
  uint8_t carryOpcode;   // SETB C, CLR C, CPL C
  uint8_t bitOpcode;     // SETB bit, CLR bit, CPL bit
  uint8_t directOpcode;  // ORL, ANL, XRL direct,#mask
  bool clearMask;        // ANL takes the complement of the bit's mask
};
constexpr BitForm BitForms[] = {
    {NodeMemBitSet, OpSetbC, OpSetbBit, OpOrlDirectImm, false},
    {NodeMemBitClr, OpClrC, OpClrBit, OpAnlDirectImm, true},
    {NodeMemBitCpl, OpCplC, OpCplBit, OpXrlDirectImm, false},
};
static_assert(BitForms[NodeMemBitCpl - NodeMemBitSet].kind == NodeMemBitCpl,
              "one row per kind from NodeMemBitSet");

void CompileBitOperation(const Node* root) {
  const BitForm& form = BitForms[root->kind - NodeMemBitSet];
  const Node* bit = root->right;
  // The bit number is checked first, so that a bad one emits nothing.
  if (bit == nullptr || bit->kind != NodeConst || bit->value > 7) return ReportTreeError(root);
  Location loc;
  if (!CompileMemAddress(root, loc)) return ReportTreeError(root);
  const unsigned n = bit->value;
  const int address = BitAddress(loc, n);
  if (address == BitCarry) return Code1(form.carryOpcode);
  if (address >= 0) return Code2(form.bitOpcode, static_cast<uint8_t>(address));
  if (IsDirectLoc(loc)) {
    const uint8_t mask = static_cast<uint8_t>(1u << n);
    return Code3(form.directOpcode, static_cast<uint8_t>(loc),
                 form.clearMask ? static_cast<uint8_t>(~mask) : mask);
  }
  // Through A, whose own bits are bit-addressable at 0xE0.
  CodeLoadAcc(loc, 0);
  Code2(form.bitOpcode, static_cast<uint8_t>(LocAcc + n));
  CodeStoreAcc(loc);
}

using TreeCompiler = void (*)(const Node* root);
struct TreeRule {
  uint32_t kind;
  TreeCompiler compile;
};
constexpr TreeRule TreeRules[] = {
    {NodeMemWrite, CompileStore},
    {NodeMemShl, CompileShiftLeft},
    {NodeMemShr, CompileShiftRight},
    {NodeMemInc, CompileIncrement},
    {NodeMemDec, CompileDecrement},
    {NodeMemBitSet, CompileBitOperation},
    {NodeMemBitClr, CompileBitOperation},
    {NodeMemBitCpl, CompileBitOperation},
};
}  // namespace

bool CompileMemAddress(const Node* node, Location& loc) {
  if (DirectCell(node, loc)) return true;
  // The temporaries of an address start at R2, clear of R1, which the
  // address may need as a read pointer while they are live.
  if (node->value == SpaceXdata) {
    CompileNode(node->left, 2, LocDptr, LocR2);
    loc = LocXdata;
    return true;
  }
  if (node->value != SpaceData) return false;
  CompileNode(node->left, 1, LocR0, LocR2);
  loc = LocAtR0;
  return true;
}

int BitAddress(Location loc, unsigned n) {
  if (!IsDirectLoc(loc)) return -1;
  // Internal RAM 0x20-0x2F holds bit addresses 0x00-0x7F.
  if ((loc & 0xF0) == 0x20) return static_cast<int>((loc - 0x20) * 8 + n);
  // An SFR at a multiple of 8 holds bit addresses loc to loc + 7.
  if ((loc & 0x87) == 0x80) return static_cast<int>(loc + n);
  return -1;
}

namespace {
// Out of line: the flush is called before nearly every statement, and
// mostly nothing is held, which the test alone tells.
[[gnu::noinline]] void EmitShiftRun() {
  const ShiftRun shifts = run;
  run = ShiftRun{};
  // One shift alone keeps its own code.
  if (shifts.count > 1) return CodeShiftRun(shifts);
  if (shifts.kind == NodeMemShl) return CodeShiftLeft(shifts.cell, shifts.width);
  CodeShiftRight(shifts.cell, shifts.width);
}
}  // namespace

void FlushShiftRun() {
  if (run.count != 0) EmitShiftRun();
}

void ResetShiftRun() { run = ShiftRun{}; }

void CompileTree() {
  const Node* root = TakeTree();
  if (root == nullptr) return;
  if (JoinShiftRun(root)) return;
  FlushShiftRun();
  for (const TreeRule& rule : TreeRules)
    if (rule.kind == root->kind) return rule.compile(root);
  ReportTreeError(root);
}
