// Conditions and loop counters: a condition's tree becomes conditional jumps,
// never a truth value that is tested afterwards. AND and OR of truth values
// become jump chains, NOT flips the sense, comparisons end in a carry or
// accumulator test, and a bit the 8051 can address is tested with JB or JNB.
// The counter of a counted loop is decremented and tested in one DJNZ.
#include <algorithm>

#include "emitter/emitter.h"
#include "treecomp/treecomp_internal.h"

namespace {

// A target further back than this, or any target ahead once the code is past
// it, is reached by an unconditional jump that the inverted test skips.
constexpr int NearDistance = 95;



// ---------------------------------------------------------------------------
// A value tested as a whole
// ---------------------------------------------------------------------------

// Any value other than 0 is true; a word is true when either byte is.
void CodeValueTest(const Node* node, bool sense, Label& label) {
  Location loc = CompileCondOperand(node, LocR2, LocR2);
  CodeLoadAcc(loc, Low(node));
  if (node->out > 1) {
    NextByte(loc);
    CodeOp(FamilyOrl, loc, High(node));
  }
  CodeCondJumpLabel(label, sense, OpJnz, OpJz);
}

// ---------------------------------------------------------------------------
// Bits
// ---------------------------------------------------------------------------

// Jumps on bit n (0-7) of the byte at loc, reached in place.
void CodeJumpOnBit(Location loc, unsigned n, bool whenSet, Label& label) {
  const int address = BitAddress(loc, n);
  if (address == BitCarry) return CodeCondJumpLabel(label, whenSet, OpJc, OpJnc);
  if (address >= 0) return CodeCondJumpLabel(label, whenSet, OpJb, OpJnb, static_cast<uint8_t>(address));
  // Through A, whose own bits are bit-addressable at 0xE0.
  CodeLoadAcc(loc, 0);
  CodeCondJumpLabel(label, whenSet, OpJb, OpJnb, static_cast<uint8_t>(LocAcc + n));
}

// A word value or bit number: a constant bit of a word read in place is
// tested in its byte; any other goes through the carry. A bit past the
// value's width is never set.
void CodeWordBitTest(const Node* node, bool whenSet, Label& label) {
  const Node* value = node->left;
  const Node* bit = node->right;
  if (IsConst(bit) && BitPastValue(node)) {
    if (!whenSet) CodeJumpLabel(label, 0, 0);
    return;
  }
  Location loc;
  if (IsConst(bit) && value->kind == NodeMemRead && CompileMemAddress(value, loc)) {
    if (bit->value < 8) return CodeJumpOnBit(loc, bit->value, whenSet, label);
    NextByte(loc);
    return CodeJumpOnBit(loc, bit->value - 8u, whenSet, label);
  }
  CodeBitToCarry(node, LocR2);
  CodeCondJumpLabel(label, whenSet, OpJc, OpJnc);
}

// A constant bit number 0-7 of a byte read from memory that can be reached
// in place; anything else is computed as a value, which reports it.
void CodeBitTest(const Node* node, bool sense, Label& label) {
  const Node* byte = node->left;
  const Node* bit = node->right;
  const bool whenSet = node->kind == NodeBitIs1 ? sense : !sense;
  if (IsWordBitTest(node)) return CodeWordBitTest(node, whenSet, label);
  Location loc;
  if (bit->kind != NodeConst || bit->value > 7 || byte->kind != NodeMemRead ||
      !CompileMemAddress(byte, loc))
    return CodeValueTest(node, sense, label);
  CodeJumpOnBit(loc, bit->value, whenSet, label);
}

// ---------------------------------------------------------------------------
// Comparisons and jump chains
// ---------------------------------------------------------------------------

// A comparison leaves A zero on equality, or the carry set when less; the
// jump taken when the comparison holds, and its inverse.
struct ComparisonJump {
  uint32_t kind;
  void (*compare)(const Node* node, Location free);
  uint8_t holds;
  uint8_t fails;
};
constexpr ComparisonJump ComparisonJumps[] = {
    {NodeEq, CodeCompareEqual, OpJz, OpJnz},
    {NodeNe, CodeCompareEqual, OpJnz, OpJz},
    {NodeLt, CodeCompareLess, OpJc, OpJnc},
    {NodeGe, CodeCompareLess, OpJnc, OpJc},
};

// 0xFF or 0x00 and nothing else.
bool IsTruthValue(const Node* node) {
  switch (node->kind) {
    case NodeEq:
    case NodeNe:
    case NodeLt:
    case NodeGe:
    case NodeLogNot:
    case NodeBitIs0:
    case NodeBitIs1:
      return true;
    case NodeAnd:
    case NodeOr:
      return IsTruthValue(node->left) && IsTruthValue(node->right);
    default:
      return false;
  }
}

// With an operand that must be computed, OR becomes two tests: a bitwise OR
// is zero exactly when both operands are. AND does so only when one operand
// is a truth value, which makes the AND a byte wide: of two other values,
// say a value and a computed mask, only the bitwise AND tells.
bool IsJumpChain(const Node* node) {
  if (node->right == nullptr || node->right->reg < 0) return false;
  if (node->kind == NodeOr) return true;
  return IsTruthValue(node->left) || IsTruthValue(node->right);
}

// OR is decided by the first true operand, AND by the first false one.
void CodeJumpChain(const Node* node, bool sense, Label& label) {
  const bool decisive = node->kind == NodeOr;
  if (sense == decisive) {
    CompileCondJump(node->left, sense, label);
    CompileCondJump(node->right, sense, label);
    return;
  }
  Label decided = NewLabel();
  CompileCondJump(node->left, decisive, decided);
  CompileCondJump(node->right, sense, label);
  CodeLabel(decided);
}

// ---------------------------------------------------------------------------
// The loop counter
// ---------------------------------------------------------------------------

// DJNZ reaches 128 bytes back; over a longer body it jumps to a jump that
// reaches, which the fall-through skips.
void CodeCountDown(Label& label, Location counter) {
  const uint16_t end = static_cast<uint16_t>(GetPC() + InstrLength(OpDjnzDirect));
  if (label.Address() == 0 || RelativeReaches(end, label.Address()))
    return CodeJumpLabel(label, OpDjnzDirect, static_cast<uint8_t>(counter));
  Label again = NewLabel();
  Label done = NewLabel();
  CodeJumpLabel(again, OpDjnzDirect, static_cast<uint8_t>(counter));
  CodeJumpLabel(done, OpSjmp, 0);
  CodeLabel(again);
  CodeJumpLabel(label, 0, 0);
  CodeLabel(done);
}
}  // namespace

void CompileCondJump(const Node* node, bool sense, Label& label) {
  switch (node->kind) {
    case NodeLogNot:
      return CompileCondJump(node->right, !sense, label);
    case NodeAnd:
    case NodeOr:
      if (IsJumpChain(node)) return CodeJumpChain(node, sense, label);
      break;
    case NodeBitIs0:
    case NodeBitIs1:
      return CodeBitTest(node, sense, label);
    default:
      break;
  }
  for (const ComparisonJump& row : ComparisonJumps) {
    if (row.kind != node->kind) continue;
    row.compare(node, LocR2);
    return CodeCondJumpLabel(label, sense, row.holds, row.fails);
  }
  CodeValueTest(node, sense, label);
}

Location CompileCondOperand(const Node* node, Location free, Location target) {
  // The whole value: a byte sum is tested with its carry into the high byte.
  return PrepareOperand(node, std::max(node->in, node->out), free, target, true);
}

void CompileCond(Label& label, bool sense) {
  FlushShiftRun();
  const Node* root = TakeTree();
  if (root == nullptr) return;
  const int16_t back = static_cast<int16_t>(GetPC() - label.Address());
  if (JumpPolicy() != 1 && back > NearDistance) {
    Label skip = NewLabel();
    CompileCondJump(root, !sense, skip);
    CodeJumpLabel(label, 0, 0);
    CodeLabel(skip);
  } else {
    CompileCondJump(root, sense, label);
  }
}

void CompileCondNonZero(Label& label) {
  FlushShiftRun();
  const Node* root = TakeTree();
  if (root == nullptr) return;
  Location loc;
  // Checked before any address code goes out.
  if (root->kind != NodeMemDec || root->out > 1 || !CompileMemAddress(root, loc))
    return ReportInternalError("CompileCondNonZero");
  if (IsDirectLoc(loc)) return CodeCountDown(label, loc);
  CodeLoadAcc(loc, 0);
  Code1(OpDecA);
  CodeStoreAcc(loc);
  CodeCondJumpLabel(label, true, OpJnz, OpJz);
}
