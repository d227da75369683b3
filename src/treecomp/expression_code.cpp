// Expression code: the value of a node left at a target Location, with the
// operand preparers that decide whether an operand can be used where it is
// or must be computed into a temporary or the accumulator first.
#include <algorithm>
#include <array>
#include <bit>

#include "diagnostics/diagnostics.h"
#include "emitter/emitter.h"
#include "source/source.h"
#include "treecomp/treecomp_internal.h"

namespace {
bool IsRead(const Node* node, MemorySpace space) { return node->kind == NodeMemRead && node->value == space; }

// The width an operation still has: folding or narrowing may leave every
// operand narrower than the node was built for, and an operand without a
// high byte has none to read, wherever it lies.
unsigned OperandWidth(const Node* node) {
  const unsigned left = node->left != nullptr ? node->left->out : 0;
  return std::min<unsigned>(node->in, std::max(left, unsigned{node->right->out}));
}

// The cell of a special function register read; after the report the code
// carries on with a byte of internal RAM, which aliases no other Location.
Location RegisterCell(const Node* read, const char* operation) {
  Location cell;
  if (DirectCell(read, cell)) return cell;
  ReportInternalError(operation);
  return read->left != nullptr ? read->left->value & 0x7F : 0;
}

// ---------------------------------------------------------------------------
// The temporaries R2-R7
// ---------------------------------------------------------------------------

// What the expression code remembers while it compiles a tree; reset by
// assigning a fresh one.
struct ExpressionCodeState {
  // Whether the tree being compiled has already run out of temporaries.
  bool outOfRegistersReported = false;
  // The address R0 holds while a byte store's value is computed, or null.
  const Node* storeAddress = nullptr;
};
ExpressionCodeState state;

// Two address trees that give the same address when computed one after
// the other: constants, internal RAM (no device answers a read of it) and
// arithmetic without a carry from before.
bool SameAddress(const Node* a, const Node* b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (a->kind != b->kind || a->in != b->in || a->out != b->out) return false;
  switch (a->kind) {
    case NodeConst:
      return a->value == b->value;
    case NodeMemRead:
      if (a->value != SpaceData || b->value != SpaceData) return false;
      break;
    case NodeShl1:
    case NodeAdd:
    case NodeSub:
    case NodeAnd:
    case NodeOr:
    case NodeXor:
      break;
    default:
      return false;
  }
  return SameAddress(a->left, b->left) && SameAddress(a->right, b->right);
}

// A byte read of the cell that R0 addresses for the store under way: the
// value reads it through R0 instead of computing its address again (-O).
bool ReadsStoredCell(const Node* read) {
  return state.storeAddress != nullptr && read->out <= 1 && SameAddress(read->left, state.storeAddress);
}

// A value of width bytes computed into the temporaries from target on must
// end at R7; beyond it the limit is reported once per tree.
bool TemporariesFit(Location target, unsigned width) {
  // Codes above R7 only arise from temporaries counted past it.
  if (target < LocR2 || target + width - 1 <= LocR7) return true;
  if (!state.outOfRegistersReported) Error(Msg::InternalLimit, "MaxRegisters");
  state.outOfRegistersReported = true;
  return false;
}

// ---------------------------------------------------------------------------
// Constants and memory reads
// ---------------------------------------------------------------------------

void CompileConst(const Node* node, unsigned size, Location target, Location) {
  // MOV DPTR,#data16 encodes the high byte first.
  if (target == LocDptr && size == 2) return Code3(OpMovDptrImm, High(node), Low(node));
  CodeLoadImm(target, Low(node));
  if (size <= 1) return;
  NextByte(target);
  CodeLoadImm(target, High(node));
}

constexpr uint8_t OpMovcADptr = 0x93;  // MOVC A,@A+DPTR
constexpr uint8_t OpAddDirect = FamilyAdd | FormDirect;

// How a table read's offset reaches A: not at all, as the index itself, or
// doubled, and so even.
enum class TableOffset : uint8_t { None, Index, Doubled };

// The byte offset i or 2i of a table read at base + offset, with i a byte,
// as MOVC reaches it: the offset in A, the base in DPTR, whose high byte
// takes the carry of the doubling. MOVC adds in 16 bits, but the simulator
// does not wrap past 0xFFFF: a base so high (a constant folded into it
// that took it below 0) stays with the sum in the code, which wraps.
TableOffset CodeTableOffset(const Node* address, Location free) {
  if (address->kind != NodeAdd || address->out < 2 || !IsConst(address->right)) return TableOffset::None;
  const Node* index = address->left;
  const bool doubled = index->kind == NodeShl1 && index->out > 1 && index->right->out <= 1;
  if (!doubled && index->out > 1) return TableOffset::None;
  if (uint32_t{address->right->value} + (doubled ? 0x1FEu : 0xFFu) > 0xFFFF) return TableOffset::None;
  CompileNode(doubled ? index->right : index, 1, LocAcc, free);
  if (doubled) Code2(OpAddDirect, LocAcc);
  // Loaded after the offset, so that the offset's code may use DPTR.
  Code3(OpMovDptrImm, High(address->right), Low(address->right));
  if (doubled) CodeTogether({{OpJnc, 0x02}, {OpIncDirect, SfrDph}});
  return doubled ? TableOffset::Doubled : TableOffset::Index;
}

constexpr uint8_t FamilyXch = 0xC0;  // XCH A,operand: 0xC5 direct, 0xC6-0xCF @Ri and Rn

// A word target whose high byte can hold the offset while the high byte
// is read: the pair, a word of internal RAM, or two of R0-R7.
bool HoldsTableOffset(Location target) {
  return target == LocAcc || target < 0x7F || (target >= LocR0 && target < LocR7);
}

// A word at an even offset, the high byte first: INC A reaches the odd
// byte without a carry, and the offset waits for the low byte in the
// target's high byte, which XCH then fills. Into registers the offset
// waits in the low one and goes back by MOV, one byte more, so that the
// optimiser sees the same read again where a loop's test made it.
void CodeTableWordByOffset(Location target) {
  const Location high = target == LocAcc ? LocB : target + 1;
  const bool byMov = IsRegisterLoc(target);
  if (high == LocB)
    Code2(FamilyMovToA | FormDirect, LocB);
  else
    CodeStoreAcc(byMov ? target : high);
  Code1(OpIncA);
  Code1(OpMovcADptr);
  if (byMov) {
    CodeStoreAcc(high);
    CodeLoadAcc(target, 0);
  } else {
    CodeOp(FamilyXch, high, 0);
  }
  Code1(OpMovcADptr);
  CodeStoreAcc(target);
}

// The shape CodeTableOffset leaves even: a word read at base + 2i.
bool IsEvenTableRead(const Node* read) {
  if (!IsRead(read, SpaceCode) || read->out <= 1) return false;
  const Node* address = read->left;
  if (address->kind != NodeAdd || address->out < 2 || !IsConst(address->right)) return false;
  const Node* index = address->left;
  return index->kind == NodeShl1 && index->out > 1 && index->right->out <= 1;
}

// A table read at a constant base plus a byte (or a doubled byte) as
// MOV DPTR,#base and MOVC A,@A+DPTR: the 16-bit sum costs no code (-O).
bool CodeTableRead(const Node* node, unsigned size, Location target, Location free) {
  const TableOffset offset = CodeTableOffset(node->left, free);
  if (offset == TableOffset::None) return false;
  if (node->out <= 1 || size <= 1) {
    Code1(OpMovcADptr);
    CodeMove(target, LocAcc, size, 1);
    return true;
  }
  if (offset == TableOffset::Doubled && HoldsTableOffset(target)) {
    CodeTableWordByOffset(target);
    return true;
  }
  // A word's high byte: the offset again, kept in B, from DPTR + 1.
  Code2(FamilyMovToA | FormDirect, LocB);
  Code1(OpMovcADptr);
  Code2(OpXchA, LocB);
  Code1(OpIncDptr);
  Code1(OpMovcADptr);
  Code2(OpXchA, LocB);
  CodeMove(target, LocAcc, size, 2);
  return true;
}

void CompileMemRead(const Node* node, unsigned size, Location target, Location free) {
  Location cell;
  switch (node->value) {
    case SpaceCode:
      if (OptimizeWanted() && CodeTableRead(node, size, target, free)) return;
      CompileNode(node->left, 2, LocDptr, free);
      return CodeMove(target, LocCode, size, node->out);
    case SpaceXdata:
      CompileNode(node->left, 2, LocDptr, free);
      return CodeMove(target, LocXdata, size, node->out);
    case SpaceData:
      if (DirectCell(node, cell)) return CodeMove(target, cell, size, node->out);
      if (ReadsStoredCell(node)) return CodeMove(target, LocAtR0, size, node->out);
      CompileNode(node->left, 1, LocR1, free);
      return CodeMove(target, LocAtR1, size, node->out);
    case SpaceReg:
      if (DirectCell(node, cell)) return CodeMove(target, cell, size, node->out);
      break;
    default:
      break;
  }
  ReportInternalError("CompileNode", node->kind);
}

// ---------------------------------------------------------------------------
// One-operand kinds
// ---------------------------------------------------------------------------

// A zero operand skips the load of 0xFF and complements 0 into 0xFF.
void CodeZeroToTrue(bool complement) {
  CodeTogether({{OpJz, 0x02}, {OpMovAImm, 0xFF}});
  if (complement) Code1(OpCplA);
}

void CompileLogNot(const Node* node, unsigned size, Location target, Location free) {
  const Node* operand = node->right;
  Location r = CompileRightOperand(node, free, LocAcc);
  CodeLoadAcc(r, Low(operand));
  if (operand->out > 1) {
    NextByte(r);
    CodeOp(FamilyOrl, r, High(operand));
  }
  CodeZeroToTrue(true);
  CodeMove(target, LocAcc, size, 1);
}

void CompileCpl(const Node* node, unsigned size, Location target, Location free) {
  const Node* operand = node->right;
  const bool intoPair = target == LocAcc;
  Location r = CompileRightOperand(node, free, LocAcc);
  CodeLoadAcc(r, Low(operand));
  Code1(OpCplA);
  CodeStoreAcc(target);
  if (size <= 1) return;
  NextByte(target);
  // The complement of the missing high byte.
  if (OperandWidth(node) <= 1) return CodeLoadImm(target, 0xFF);
  // The low result waits in B while A complements the high byte.
  if (intoPair && r != LocAcc) Code2(OpXchA, LocB);
  NextByte(r);
  CodeLoadAcc(r, High(operand));
  Code1(OpCplA);
  CodeStoreAcc(target);
}

void CompileShl1(const Node* node, unsigned size, Location target, Location free) {
  CompileNode(node->right, node->in, LocAcc, free);
  Code1(OpClrC);
  Code1(OpRlcA);
  CodeStoreAcc(target);
  if (size <= 1) return;
  if (node->out <= 1) {
    NextByte(target);
    return CodeLoadImm(target, 0);
  }
  Code2(OpXchA, LocB);
  if (node->in <= 1) Code1(OpClrA);
  // The carry out of the low byte enters the high byte.
  Code1(OpRlcA);
  NextByte(target);
  CodeStoreAcc(target);
}

// ---------------------------------------------------------------------------
// Arithmetic and logic
// ---------------------------------------------------------------------------

// pre and the opcode families of the low and high byte, by kind from NodeAdd.
struct ArithmeticForm {
  uint32_t kind;
  uint8_t pre;
  uint8_t lowFamily;
  uint8_t highFamily;
};
constexpr ArithmeticForm ArithmeticForms[] = {
    {NodeAdd, 0, FamilyAdd, FamilyAddc},
    {NodeSub, OpClrC, FamilySubb, FamilySubb},
    {NodeAddC, 0, FamilyAddc, FamilyAddc},  // with the carry left before
    {NodeSubB, 0, FamilySubb, FamilySubb},  // with the borrow left before
    {NodeAnd, 0, FamilyAnl, FamilyAnl},
    {NodeOr, 0, FamilyOrl, FamilyOrl},
    {NodeXor, 0, FamilyXrl, FamilyXrl},
};
static_assert(ArithmeticForms[NodeXor - NodeAdd].kind == NodeXor, "one row per kind from NodeAdd");

// What a byte operation with a constant right operand k becomes.
enum class Shortcut : uint8_t {
  Left,   // the left operand itself
  Fill,   // the byte in value, whatever the left operand is
  AccOp,  // left into A, the one-byte opcode in value, store
};
struct ByteShortcut {
  uint32_t kind;
  uint8_t k;
  Shortcut action;
  uint8_t value;
};
constexpr ByteShortcut ByteShortcuts[] = {
    {NodeAdd, 0x00, Shortcut::Left, 0},
    {NodeAdd, 0x01, Shortcut::AccOp, OpIncA},
    {NodeAdd, 0xFF, Shortcut::AccOp, OpDecA},
    {NodeSub, 0x00, Shortcut::Left, 0},
    {NodeSub, 0x01, Shortcut::AccOp, OpDecA},
    {NodeSub, 0xFF, Shortcut::AccOp, OpIncA},
    {NodeAnd, 0x00, Shortcut::Fill, 0x00},
    {NodeAnd, 0xFF, Shortcut::Left, 0},
    {NodeOr, 0x00, Shortcut::Left, 0},
    {NodeOr, 0xFF, Shortcut::Fill, 0xFF},
    {NodeXor, 0x00, Shortcut::Left, 0},
    {NodeXor, 0xFF, Shortcut::AccOp, OpCplA},
};

const ByteShortcut* FindByteShortcut(const Node* node) {
  if (!IsConst(node->right)) return nullptr;
  for (const ByteShortcut& row : ByteShortcuts)
    if (row.kind == node->kind && row.k == Low(node->right)) return &row;
  return nullptr;
}

// The byte forms that need no second operand; false when none applies.
bool CodeByteShortcut(const Node* node, Location target, Location free) {
  if (const ByteShortcut* row = FindByteShortcut(node)) {
    if (row->action == Shortcut::Left) {
      CompileNode(node->left, 1, target, free);
    } else if (row->action == Shortcut::Fill) {
      CodeLoadImm(target, row->value);
    } else {
      CompileNode(node->left, 1, LocAcc, free);
      Code1(row->value);
      CodeStoreAcc(target);
    }
    return true;
  }
  // 0 - x is the complement plus one, 0xFF - x the complement.
  if (node->kind != NodeSub || !IsConst(node->left)) return false;
  const uint8_t k = Low(node->left);
  if (k != 0 && k != 0xFF) return false;
  CompileNode(node->right, 1, LocAcc, free);
  Code1(OpCplA);
  if (k == 0) Code1(OpIncA);
  CodeStoreAcc(target);
  return true;
}

// x + c with c's low byte 0: the low byte is x's own and no carry enters
// the high byte, which takes c's high byte alone (-O). A word x is taken
// from its direct cell only.
bool CodeAddHighByte(const Node* node, unsigned size, Location target, Location free) {
  const Node* left = node->left;
  const Node* right = node->right;
  if (node->kind != NodeAdd || size <= 1 || node->out <= 1 || !IsConst(right) || Low(right) != 0 || IsConst(left))
    return false;
  Location cell;
  if (left->out <= 1) {
    const Location l = CompileLeftOperand(node, free, LocImmediate);
    CodeMoveByte(target, l);
    NextByte(target);
    CodeLoadImm(target, High(right));
    return true;
  }
  if (!IsRead(left, SpaceData) && !IsRead(left, SpaceReg)) return false;
  if (!DirectCell(left, cell)) return false;
  // Into the pair the high byte goes first, to B.
  if (target != LocAcc) CodeMoveByte(target, cell);
  CodeLoadAcc(cell + 1, 0);
  CodeOp(FamilyAdd, LocImmediate, High(right));
  if (target == LocAcc) {
    Code2(OpXchA, LocB);
    CodeLoadAcc(cell, 0);
    return true;
  }
  NextByte(target);
  CodeStoreAcc(target);
  return true;
}

// x + c into DPTR with x a byte and c's low byte 1: x and c's high byte
// are moved in as they are and INC DPTR adds the 1, its carry into DPH
// included; 7 bytes for 10 with a direct x, in as many cycles (-O). A
// second INC DPTR would be shorter still, but slower.
bool CodeAddStepDptr(const Node* node, unsigned size, Location target, Location free) {
  const Node* left = node->left;
  const Node* right = node->right;
  if (node->kind != NodeAdd || target != LocDptr || size <= 1 || node->in <= 1 || node->out <= 1 || !IsConst(right) ||
      Low(right) != 1 || IsConst(left) || left->out > 1)
    return false;
  CodeMoveByte(LocDptr, CompileLeftOperand(node, free, LocImmediate));
  CodeLoadImm(LocDptr + 1, High(right));
  Code1(OpIncDptr);
  return true;
}

}  // namespace

// The address CodeAddHighByte or CodeAddStepDptr loads into DPTR by moves:
// a byte variable of internal RAM plus a base whose low byte is 0 or 1.
bool DptrLoadKeepsAcc(const Node* address) {
  Location cell;
  const Node* x = address->left;
  return OptimizeWanted() && address->kind == NodeAdd && address->out > 1 && IsConst(address->right) &&
         Low(address->right) <= 1 && IsRead(x, SpaceData) && x->out <= 1 && DirectCell(x, cell);
}

namespace {
void CompileArithmetic(const Node* node, unsigned size, Location target, Location free) {
  // A word's remainder by 2^k, k <= 8, is its low byte masked: a byte,
  // widened with 0 (-O). It stays a word for what it meets.
  if (node->kind == NodeAnd && node->in == 1 && node->out > 1 && size > 1 && OptimizeWanted()) {
    CompileArithmetic(node, 1, LocAcc, free);
    return CodeMove(target, LocAcc, size, 1);
  }
  if (size <= 1 && CodeByteShortcut(node, target, free)) return;
  if (OptimizeWanted() && (CodeAddHighByte(node, size, target, free) || CodeAddStepDptr(node, size, target, free)))
    return;
  const ArithmeticForm& form = ArithmeticForms[node->kind - NodeAdd];
  CodeBinaryOp(node, size, target, free, form.pre, form.lowFamily, form.highFamily);
}

// ---------------------------------------------------------------------------
// Word operands of the run-time routines: x in the pair, y in DPTR
// ---------------------------------------------------------------------------

// The left operand, prepared after the right one, which sits at rightLoc and
// must survive; a computed one goes to the pair, width bytes wide.
Location PrepareLeftOperand(const Node* node, Location free, Location rightLoc, unsigned width) {
  const Node* operand = node->left;
  // Whatever the left operand computes goes above a right operand that waits
  // in the temporaries; a value of width 0 still fills one.
  const Location leftFree = rightLoc >= free ? free + std::max(1u, unsigned{node->right->out}) : free;
  if (IsConst(operand)) return LocImmediate;
  Location cell;
  if (IsRead(operand, SpaceXdata) && IsConst(operand->left)) {
    CompileNode(operand->left, 2, LocDptr, leftFree);
    return LocXdata;
  }
  if (IsRead(operand, SpaceData)) {
    if (DirectCell(operand, cell)) return cell;
    if (ReadsStoredCell(operand)) return LocAtR0;
    CompileNode(operand->left, 1, LocR1, leftFree);
    return LocAtR1;
  }
  if (IsRead(operand, SpaceReg)) return RegisterCell(operand, "CompileLeftOperand");
  CompileNode(operand, width, LocAcc, leftFree);
  return LocAcc;
}

// An operand's own width: a byte's high byte is 0, whatever a wider
// computation of it (a complement) left there.
unsigned OwnWidth(const Node* operand) { return std::max(1u, unsigned{operand->out}); }

// x widened into the pair A (low) and B (high).
void LoadPair(Location l, const Node* x) {
  if (l == LocImmediate) {
    CodeLoadAcc(l, Low(x));
    return Code3(OpMovDirectImm, LocB, High(x));
  }
  if (l != LocAcc) return CodeMove(LocAcc, l, 2, OwnWidth(x));
  if (x->out <= 1) Code3(OpMovDirectImm, LocB, 0);
}

// y into DPTR, or only into DPL when width is 1.
void LoadDptr(Location r, const Node* y, unsigned width) {
  if (r != LocImmediate) return CodeMove(LocDptr, r, width, OwnWidth(y));
  if (width > 1) return Code3(OpMovDptrImm, High(y), Low(y));
  Code3(OpMovDirectImm, SfrDpl, Low(y));
}

// Computes both operands at their own widths and loads them for a routine;
// y is taken as a byte when yWidth is 1.
void LoadRoutineOperands(const Node* node, Location free, unsigned yWidth) {
  const Node* x = node->left;
  const Node* y = node->right;
  const Location r = PrepareOperand(y, OwnWidth(y), free, free, !ReadsThroughR1(x));
  const Location l = PrepareLeftOperand(node, free, r, OwnWidth(x));
  LoadPair(l, x);
  LoadDptr(r, y, yWidth);
}

// A word product, quotient or remainder: the routine leaves the product or
// the quotient in the pair, the remainder in DPTR.
void CompileWordMulDiv(const Node* node, unsigned size, Location target, Location free) {
  if (node->kind == NodeMul && node->right->out <= 1) {
    LoadRoutineOperands(node, free, 1);
    CallWordRoutine(WordRoutine::MulByte, free);
  } else {
    LoadRoutineOperands(node, free, 2);
    CallWordRoutine(node->kind == NodeMul ? WordRoutine::Mul : WordRoutine::Div, free);
  }
  CodeMove(target, node->kind == NodeMod ? LocDptr : LocAcc, size, node->out);
}

// ---------------------------------------------------------------------------
// Products and quotients by powers of two (-O)
// ---------------------------------------------------------------------------

constexpr uint8_t OpRrA = 0x03;    // RR A
constexpr uint8_t OpRlA = 0x23;    // RL A
constexpr uint8_t OpSwapA = 0xC4;  // SWAP A

// k when the constant right operand is 2^k with k >= 1, else 0.
unsigned PowerOfTwo(const Node* node) {
  if (!IsConst(node->right)) return 0;
  const unsigned v = node->in <= 1 ? Low(node->right) : node->right->value;
  return v >= 2 && std::has_single_bit(v) ? static_cast<unsigned>(std::countr_zero(v)) : 0;
}

// The instructions that turn A left by n bits: RL, RR, or SWAP and the rest.
unsigned RotationLength(unsigned n) {
  n &= 7;
  return std::min({n, 8 - n, 1 + (n > 4 ? n - 4 : 4 - n)});
}

void CodeRotateAccLeft(unsigned n) {
  n &= 7;
  const unsigned viaSwap = 1 + (n > 4 ? n - 4 : 4 - n);
  if (std::min(n, 8 - n) > viaSwap) {
    Code1(OpSwapA);
    n = (n + 4) & 7;
  }
  for (unsigned i = 0; i < n && n <= 4; ++i) Code1(OpRlA);
  for (unsigned i = n; i < 8 && n > 4; ++i) Code1(OpRrA);
}

// A byte shifted by k in A: one bit through the carry, more as a turn of
// the byte and a mask of the bits that stay.
void CodeShiftAcc(unsigned k, bool left) {
  if (k == 1) {
    if (left) return Code2(OpAddDirect, LocAcc);
    Code1(OpClrC);
    return Code1(OpRrcA);
  }
  CodeRotateAccLeft(left ? k : 8 - k);
  Code2(FamilyAnl | FormImmediate, static_cast<uint8_t>(left ? 0xFF << k : 0xFF >> k));
}

unsigned ShiftAccLength(unsigned k, bool left) { return k == 1 ? 2 : RotationLength(left ? k : 8 - k) + 2; }

// The bytes of MOV B,#k and MUL AB or DIV AB.
constexpr unsigned ByteMulDivLength = 4;

// A byte times or divided by 2^k as a shift: the low bits a product keeps
// and the high bits a quotient keeps are those the shift keeps. Taken where
// it is no longer than MUL AB or DIV AB, and it is always faster.
bool CodeByteShiftByPower(const Node* node, unsigned size, Location target, Location free) {
  const unsigned k = PowerOfTwo(node);
  const bool left = node->kind == NodeMul;
  if (k == 0 || node->kind == NodeMod || (left && size > 1 && node->out > 1)) return false;
  if (ShiftAccLength(k, left) > ByteMulDivLength) return false;
  CompileNode(node->left, 1, LocAcc, free);
  CodeShiftAcc(k, left);
  CodeMove(target, LocAcc, size, 1);
  return true;
}

// One bit of the pair (A low, B high) shifted left or right through the carry.
void CodePairShift(bool left) {
  if (left) {
    Code2(OpAddDirect, LocAcc);
    Code2(OpXchA, LocB);
    Code1(OpRlcA);
    return Code2(OpXchA, LocB);
  }
  Code2(OpXchA, LocB);
  Code1(OpClrC);
  Code1(OpRrcA);
  Code2(OpXchA, LocB);
  Code1(OpRrcA);
}

// The low byte alone of a word shifted right by k < 8: the high byte only
// feeds its low k bits in through the carry, straight from its own bits
// where they are bit-addressable, else turned in B without CLR C, as its
// top bit never reaches A (-O).
void CodeLowByteShiftRight(const Node* node, unsigned k, Location target, Location free) {
  const Node* x = node->left;
  Location cell;
  if (IsRead(x, SpaceData) && x->out > 1 && DirectCell(x, cell) && BitAddress(cell + 1, 0) >= 0) {
    CodeLoadAcc(cell, 0);
    for (unsigned i = 0; i < k; ++i) {
      Code2(OpMovCBit, static_cast<uint8_t>(BitAddress(cell + 1, i)));
      Code1(OpRrcA);
    }
  } else {
    LoadPair(PrepareLeftOperand(node, free, LocImmediate, OwnWidth(x)), x);
    for (unsigned i = 0; i < k; ++i) {
      Code2(OpXchA, LocB);
      Code1(OpRrcA);
      Code2(OpXchA, LocB);
      Code1(OpRrcA);
    }
  }
  CodeMove(target, LocAcc, 1, 1);
}

// A word DIV 2^k or * 2^k shifted in the pair: the division routine costs
// a hundred cycles, and a shift by eight or more moves a byte across.
bool CodeWordShiftByPower(const Node* node, unsigned size, Location target, Location free) {
  const unsigned k = PowerOfTwo(node);
  const bool left = node->kind == NodeMul;
  // Past three bits a product's shifts outgrow the call of its routine.
  if (k == 0 || node->kind == NodeMod || (left && k > 3 && k < 8)) return false;
  if (k < 8 && !left && size <= 1) {
    CodeLowByteShiftRight(node, k, target, free);
    return true;
  }
  Location cell;
  // Past eight bits one byte of a word in its own cell is all there is to load.
  if (k >= 8 && IsRead(node->left, SpaceData) && node->left->out > 1 && DirectCell(node->left, cell)) {
    CodeLoadAcc(left ? cell : cell + 1, 0);
  } else {
    // At its own width, widened with zero as for the division routine: a
    // byte complement is no word of ones here.
    LoadPair(PrepareLeftOperand(node, free, LocImmediate, OwnWidth(node->left)), node->left);
    if (k >= 8 && !left) Code2(OpXchA, LocB);
  }
  if (k < 8) {
    for (unsigned i = 0; i < k; ++i) CodePairShift(left);
    CodeMove(target, LocAcc, size, 2);
    return true;
  }
  if (left) {
    if (k > 8) CodeShiftAcc(k - 8, true);
    if (size > 1) Code2(FamilyMovToA | FormDirect, LocB);
    Code1(OpClrA);
    CodeMove(target, LocAcc, size, 2);
    return true;
  }
  if (k > 8) CodeShiftAcc(k - 8, false);
  CodeMove(target, LocAcc, size, 1);
  return true;
}

// The unsigned 8 x 8 multiply and 8 / 8 divide of the processor; with a
// wider operand, the word routines.
void CompileMulDiv(const Node* node, unsigned size, Location target, Location free) {
  if (OptimizeWanted()) {
    if (node->in > 1 ? CodeWordShiftByPower(node, size, target, free) : CodeByteShiftByPower(node, size, target, free))
      return;
  }
  if (node->in > 1) return CompileWordMulDiv(node, size, target, free);
  const Location r = CompileRightOperand(node, free, free);
  const Location l = CompileLeftOperand(node, free, r);
  CodeLoadAcc(l, Low(node->left));
  if (r == LocImmediate)
    Code3(OpMovDirectImm, LocB, Low(node->right));
  else
    CodeMove(LocB, r, 1, 1);
  if (node->kind == NodeMul) {
    Code1(OpMulAB);
    return CodeMove(target, LocAcc, size, node->out);
  }
  Code1(OpDivAB);
  // The quotient is in A, the remainder in B.
  CodeMove(target, node->kind == NodeDiv ? LocAcc : LocB, size, 1);
}

// ---------------------------------------------------------------------------
// Comparisons as values: 0xFF or 0x00
// ---------------------------------------------------------------------------

void CompileEquality(const Node* node, unsigned size, Location target, Location free) {
  CodeCompareEqual(node, free);
  CodeZeroToTrue(node->kind == NodeEq);
  CodeMove(target, LocAcc, size, 1);
}

void CompileOrdering(const Node* node, unsigned size, Location target, Location free) {
  CodeCompareLess(node, free);
  if (node->kind == NodeGe) Code1(OpCplC);
  // A = 0 - C: 0xFF exactly when the carry is set.
  Code1(OpClrA);
  Code2(OpSubbImm, 0x00);
  CodeMove(target, LocAcc, size, 1);
}

// ---------------------------------------------------------------------------
// Bit tests as values: 0xFF or 0x00
// ---------------------------------------------------------------------------

// A = 0 - C, with the carry first turned into the tested value; the byte
// goes on to the target.
void CodeCarryToTruth(const Node* node, unsigned size, Location target) {
  if (node->kind == NodeBitIs0) Code1(OpCplC);
  Code1(OpClrA);
  Code2(OpSubbImm, 0x00);
  CodeMove(target, LocAcc, size, 1);
}

// Any bit number: the byte is shifted right n times, so bit n reaches bit 0
// and a number past 7 leaves 0; B counts the shifts.
void CompileVariableBit(const Node* node, unsigned size, Location target, Location free) {
  const Location r = CompileRightOperand(node, free, free);
  const Location l = CompileLeftOperand(node, free, r);
  if (l == LocAcc) CodeStoreAcc(LocB);
  CodeLoadAcc(r, Low(node->right));
  Code2(OpXchA, LocB);
  if (l != LocAcc) CodeLoadAcc(l, Low(node->left));
  // DJNZ runs the shift n times: B is stepped once more than it counts.
  Code2(OpIncDirect, LocB);
  // The SJMP goes to the DJNZ, which jumps back over it.
  CodeTogether({{OpSjmp, 0x02}, {OpClrC}, {OpRrcA}, {OpDjnzDirect, LocB, 0xFB}});
  Code1(OpRrcA);
  CodeCarryToTruth(node, size, target);
}

void CompileBitValue(const Node* node, unsigned size, Location target, Location free) {
  if (!IsConst(node->right) && !IsWordBitTest(node)) return CompileVariableBit(node, size, target, free);
  if (!IsConst(node->right) || !BitPastValue(node)) {
    CodeBitToCarry(node, free);
    return CodeCarryToTruth(node, size, target);
  }
  // The value has no such bit: it is never 1.
  Code2(OpMovAImm, node->kind == NodeBitIs0 ? 0xFF : 0x00);
  CodeMove(target, LocAcc, size, 1);
}

using NodeCompiler = void (*)(const Node* node, unsigned size, Location target, Location free);
struct NodeRule {
  uint32_t kind;
  NodeCompiler compile;
};
constexpr NodeRule NodeRules[] = {
    {NodeConst, CompileConst},
    {NodeMemRead, CompileMemRead},
    {NodeLogNot, CompileLogNot},
    {NodeCpl, CompileCpl},
    {NodeShl1, CompileShl1},
    {NodeAdd, CompileArithmetic},
    {NodeSub, CompileArithmetic},
    {NodeAddC, CompileArithmetic},
    {NodeSubB, CompileArithmetic},
    {NodeAnd, CompileArithmetic},
    {NodeOr, CompileArithmetic},
    {NodeXor, CompileArithmetic},
    {NodeMul, CompileMulDiv},
    {NodeDiv, CompileMulDiv},
    {NodeMod, CompileMulDiv},
    {NodeEq, CompileEquality},
    {NodeNe, CompileEquality},
    {NodeLt, CompileOrdering},
    {NodeGe, CompileOrdering},
    {NodeBitIs0, CompileBitValue},
    {NodeBitIs1, CompileBitValue},
};

// The rules by node kind: every operand of every tree is compiled through it.
constexpr std::array<uint8_t, NodeKinds> NodeRuleIndex = IndexRows<NodeKinds>(NodeRules, &NodeRule::kind);
static_assert(KeysAreDistinct(NodeRuleIndex, NodeRules, &NodeRule::kind), "a node kind has one compiling rule");
}  // namespace

// ---------------------------------------------------------------------------
// The interface
// ---------------------------------------------------------------------------

bool DirectCell(const Node* memory, Location& loc) {
  const Node* address = memory->left;
  if (!IsConst(address)) return false;
  // The high byte of a word lies at address + 1: it must be direct too.
  const unsigned last = address->value + (memory->out > 1 ? 1u : 0u);
  const unsigned bound = memory->value == SpaceData ? 0x7F : memory->value == SpaceReg ? 0xFF : 0;
  if (bound == 0 || last > bound) return false;
  loc = address->value;
  return true;
}

bool ReadsThroughR1(const Node* node) {
  if (node == nullptr) return false;
  if ((node->sfr & SfrReadsThroughR1) != 0) return true;
  Location cell;
  if (IsRead(node, SpaceData) && !DirectCell(node, cell)) return true;
  return ReadsThroughR1(node->left) || ReadsThroughR1(node->right);
}

void CompileNode(const Node* node, unsigned size, Location target, Location free) {
  if (node->kind < NodeKinds && NodeRuleIndex[node->kind] != 0)
    return NodeRules[NodeRuleIndex[node->kind] - 1].compile(node, size, target, free);
  ReportInternalError("CompileNode", node->kind);
}

Location PrepareOperand(const Node* operand, unsigned width, Location free, Location target,
                        bool r1Free) {
  if (IsConst(operand)) return LocImmediate;
  Location cell;
  if (IsRead(operand, SpaceData)) {
    if (DirectCell(operand, cell)) return cell;
    if (ReadsStoredCell(operand)) return LocAtR0;
    if (r1Free) {
      CompileNode(operand->left, 1, LocR1, free);
      return LocAtR1;
    }
  } else if (IsRead(operand, SpaceReg)) {
    return RegisterCell(operand, "CompileRightOperand");
  }
  // Past the limit the operand is left out: the run has failed already, and
  // what stands in for it needs no register.
  if (!TemporariesFit(target, width)) return LocImmediate;
  CompileNode(operand, width, target, free);
  return target;
}

Location CompileRightOperand(const Node* node, Location free, Location target) {
  // Left in @R1 only when the left operand will not load R1 itself.
  return PrepareOperand(node->right, node->in, free, target, !ReadsThroughR1(node->left));
}

Location CompileLeftOperand(const Node* node, Location free, Location rightLoc) {
  return PrepareLeftOperand(node, free, rightLoc, node->in);
}

namespace {
// A byte result whose right operand is a byte of internal RAM at a
// constant address past direct reach, while the left one needs R1 too:
// with the left operand computed into A first, MOV R1,#address and the
// operation on @R1 need no temporary, 2 bytes less (-O).
bool CodeRightAtConstAddress(const Node* node, unsigned size, Location target, Location free, uint8_t pre,
                             uint8_t lowFamily) {
  const Node* right = node->right;
  Location cell;
  if (size > 1 || !IsRead(right, SpaceData) || !IsConst(right->left) || DirectCell(right, cell) ||
      !ReadsThroughR1(node->left))
    return false;
  CompileNode(node->left, 1, LocAcc, free);
  if (pre != 0) Code1(pre);
  Location r = LocAtR0;
  if (!ReadsStoredCell(right)) {
    CodeLoadImm(LocR1, Low(right->left));
    r = LocAtR1;
  }
  CodeOp(lowFamily, r, 0);
  CodeStoreAcc(target);
  return true;
}
}  // namespace

void CodeBinaryOp(const Node* node, unsigned size, Location target, Location free, uint8_t pre,
                  uint8_t lowFamily, uint8_t highFamily) {
  if (OptimizeWanted() && CodeRightAtConstAddress(node, size, target, free, pre, lowFamily)) return;
  const Node* left = node->left;
  const Node* right = node->right;
  Location r = CompileRightOperand(node, free, free);
  Location l = CompileLeftOperand(node, free, r);
  // A word read through DPTR cannot be stepped once its low result has been
  // stored into DPL: such a result is formed in the accumulator pair first.
  const bool viaPair = target == LocDptr && l == LocXdata && size > 1 && node->out > 1 && left->out > 1;
  const Location dptrTarget = target;
  if (viaPair) target = LocAcc;
  if (pre != 0) Code1(pre);
  CodeLoadAcc(l, Low(left));
  CodeOp(lowFamily, r, Low(right));
  CodeStoreAcc(target);
  if (size <= 1) return;
  if (node->out <= 1) {
    NextByte(target);
    return CodeLoadImm(target, 0);
  }
  uint8_t family = highFamily;
  if (left->out <= 1) {
    if (target == LocAcc) Code2(OpXchA, LocB);
    // OR and XOR of a missing high byte give the right operand's high byte.
    if ((highFamily == FamilyOrl || highFamily == FamilyXrl) && right->out > 1)
      family = FamilyMovA;
    else
      Code1(OpClrA);
  } else {
    // With l in A, the load is XCH A,B: it fetches the high byte and parks
    // the low result in B at once.
    if (target == LocAcc && l != LocAcc) Code2(OpXchA, LocB);
    NextByte(l);
    CodeLoadAcc(l, High(left));
  }
  if (right->out <= 1) {
    CodeOp(family, LocImmediate, 0);
  } else {
    NextByte(r);
    if (family == FamilyMovA)
      CodeLoadAcc(r, High(right));
    else
      CodeOp(family, r, High(right));
  }
  NextByte(target);
  CodeStoreAcc(target);
  if (viaPair) CodeMove(dptrTarget, LocAcc, 2, 2);
}

void CodeCompareEqual(const Node* node, Location free) {
  const Node* left = node->left;
  const Node* right = node->right;
  Location r = CompileRightOperand(node, free, free);
  Location l = CompileLeftOperand(node, free, r);
  CodeLoadAcc(l, Low(left));
  // A word is 0 exactly when its two bytes ORed are (-O): no jump between.
  const bool wordAgainstZero = OptimizeWanted() && IsConst(right) && right->value == 0 && left->out > 1 &&
                               OperandWidth(node) > 1 &&
                               (IsDirectLoc(l) || IsRegisterLoc(l));
  if (wordAgainstZero) {
    NextByte(l);
    return CodeOp(FamilyOrl, l, 0);
  }
  CodeOp(FamilyXrl, r, Low(right));
  if (OperandWidth(node) <= 1) return;
  // Low bytes that differ leave A nonzero: the high bytes need no look.
  Label differ = NewLabel();
  CodeJumpLabel(differ, OpJnz, 0);
  if (left->out <= 1) {
    NextByte(r);
    CodeLoadAcc(r, High(right));
  } else {
    NextByte(l);
    CodeLoadAcc(l, High(left));
    if (right->out > 1) {
      NextByte(r);
      CodeOp(FamilyXrl, r, High(right));
    }
  }
  CodeLabel(differ);
}

void CodeCompareLess(const Node* node, Location free) {
  const Node* left = node->left;
  const Node* right = node->right;
  Location r = CompileRightOperand(node, free, free);
  Location l = CompileLeftOperand(node, free, r);
  Code1(OpClrC);
  CodeLoadAcc(l, Low(left));
  CodeOp(FamilySubb, r, Low(right));
  if (node->in <= 1) return;
  // The borrow out of the high byte is the result.
  if (left->out <= 1) {
    Code1(OpClrA);
  } else {
    NextByte(l);
    CodeLoadAcc(l, High(left));
  }
  if (right->out <= 1) return CodeOp(FamilySubb, LocImmediate, 0);
  NextByte(r);
  CodeOp(FamilySubb, r, High(right));
}

bool BitPastValue(const Node* node) {
  const unsigned bits = 8 * std::max(1u, unsigned{node->in});
  if (node->right->value < bits) return false;
  char text[48];
  snprintf(text, sizeof text, Msg::BitOfWidth, unsigned{node->right->value}, bits);
  Warning(Msg::BitPastValue, text);
  return true;
}

void CodeConstBitToCarry(const Node* value, unsigned n, Location free) {
  Location cell;
  int address;
  if (DirectCell(value, cell)) {
    cell += n / 8;
    address = BitAddress(cell, n % 8);
    if (address < 0) {
      CodeLoadAcc(cell, 0);
      address = static_cast<int>(LocAcc + n % 8);
    }
  } else if (n < 8) {
    CompileNode(value, 1, LocAcc, free);
    address = static_cast<int>(LocAcc + n);
  } else {
    // The pair: the high byte's bits are B's, bit-addressable at 0xF0.
    CompileNode(value, 2, LocAcc, free);
    address = static_cast<int>(LocB + n - 8);
  }
  Code2(OpMovCBit, static_cast<uint8_t>(address));
}

void CodeBitToCarry(const Node* node, Location free) {
  if (IsConst(node->right)) return CodeConstBitToCarry(node->left, node->right->value, free);
  LoadRoutineOperands(node, free, 2);
  CallWordRoutine(WordRoutine::Bit, free);
}

bool CodeEvenTableOffset(const Node* read, Location free) {
  return OptimizeWanted() && IsEvenTableRead(read) && CodeTableOffset(read->left, free) == TableOffset::Doubled;
}

void SetStoreAddress(const Node* address) { state.storeAddress = address; }

void ResetRegisterLimit() { state.outOfRegistersReported = false; }

const Node* TakeTree() {
  const Node* root = getLastUnused();
  if (NodePoolOverflowed()) return nullptr;
  SimplifyTree();
  ResetRegisterLimit();
  return root;
}

void ResetTreeCompiler() {
  state = ExpressionCodeState{};
  ResetWordRoutines();
  ResetShiftRun();
}
