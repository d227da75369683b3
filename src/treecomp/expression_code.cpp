// Expression code: the value of a node left at a target Location, with the
// operand preparers that decide whether an operand can be used where it is
// or must be computed into a temporary or the accumulator first.
#include <algorithm>
#include <array>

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
};
ExpressionCodeState state;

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

void CompileMemRead(const Node* node, unsigned size, Location target, Location free) {
  Location cell;
  switch (node->value) {
    case SpaceCode:
      CompileNode(node->left, 2, LocDptr, free);
      return CodeMove(target, LocCode, size, node->out);
    case SpaceXdata:
      CompileNode(node->left, 2, LocDptr, free);
      return CodeMove(target, LocXdata, size, node->out);
    case SpaceData:
      if (DirectCell(node, cell)) return CodeMove(target, cell, size, node->out);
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

void CompileArithmetic(const Node* node, unsigned size, Location target, Location free) {
  if (size <= 1 && CodeByteShortcut(node, target, free)) return;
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

// The unsigned 8 x 8 multiply and 8 / 8 divide of the processor; with a
// wider operand, the word routines.
void CompileMulDiv(const Node* node, unsigned size, Location target, Location free) {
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

void CodeBinaryOp(const Node* node, unsigned size, Location target, Location free, uint8_t pre,
                  uint8_t lowFamily, uint8_t highFamily) {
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
}
