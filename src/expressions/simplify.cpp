// Tree simplification: widths narrowed from the consumer down, constants
// folded, commutative operands ordered for the code generator, and every
// node labelled with its evaluation need (reg) and resources (sfr).
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "diagnostics/diagnostics.h"
#include "expressions/expressions.h"

namespace {
constexpr uint32_t AllBits = 0xFFFFFFFFu;  // a division by zero, beyond any word

// What the simplifier remembers between calls; reset by assigning a fresh one.
struct SimplifierState {
  // Set while ConstantTreeValue folds its copies: the statement's own
  // simplification reports what there is to report.
  bool quiet = false;
  // Set while the value a statement stores is folded: its own sum or
  // difference leaves the carry that a following !+ or !- takes.
  bool storedValue = false;
};
SimplifierState state;

bool IsMemoryUpdate(uint32_t kind) {
  return (kind >= NodeMemShl && kind <= NodeMemDec) || (kind >= NodeMemWrite && kind <= NodeMemBitCpl);
}

// Operations whose low bytes depend only on the low bytes of their operands.
// A bit test is none: bit 9 of a word lies in its high byte.
bool IsNarrowable(uint32_t kind) {
  return kind == NodeCpl || kind == NodeShl1 || (kind >= NodeAdd && kind <= NodeMul);
}

bool IsBitTest(uint32_t kind) { return kind == NodeBitIs0 || kind == NodeBitIs1; }

bool IsCommutative(uint32_t kind) {
  return kind == NodeAdd || kind == NodeAddC || (kind >= NodeAnd && kind <= NodeMul) || kind == NodeEq ||
         kind == NodeNe;
}

bool IsBinary(uint32_t kind) { return kind >= NodeAdd && kind <= NodeGe; }


// An absent child needs nothing and is never read directly.
int RegOf(const Node* node) { return node != nullptr ? node->reg : 0; }
unsigned SfrOf(const Node* node) { return node != nullptr ? node->sfr : 0; }

// A constant narrowed to a byte keeps only its low byte. Every constant is
// built with a value that fits its width, so this is the only place where it
// can stop fitting.
void LimitWidth(Node* child, unsigned limit) {
  if (child == nullptr || child->out <= limit) return;
  child->out = static_cast<uint8_t>(limit);
  if (child->kind == NodeConst && limit <= 1) child->value &= 0xFF;
}

// Widths flow from the consumer of a value down to its producers.
void NarrowNode(Node& node) {
  // A constant has no children to narrow, and constants are many.
  if (node.kind == NodeConst) return;
  unsigned leftLimit = node.in;
  unsigned rightLimit = node.in;
  if (IsMemoryUpdate(node.kind)) {
    rightLimit = node.out;
  } else if (IsNarrowable(node.kind)) {
    if (node.in > node.out) node.in = node.out;
    leftLimit = rightLimit = node.in;
  } else if (IsBitTest(node.kind)) {
    rightLimit = 2;  // bit 256 of any value is 0, not bit 0
  }
  LimitWidth(node.right, rightLimit);
  LimitWidth(node.left, leftLimit);
}

// A constant or directly readable operand goes right; of two computed ones,
// the one with the larger need goes right.
void OrderOperands(Node& node) {
  const int l = RegOf(node.left);
  const int r = RegOf(node.right);
  if ((l < r && l < 0) || (l > r && r >= 0)) std::swap(node.left, node.right);
}

// reg of a binary node: the bytes of the right result held while the left
// operand is evaluated.
int BinaryNeed(const Node& node) {
  const int r = RegOf(node.right);
  if (r < 0) return RegOf(node.left);
  return std::max(RegOf(node.left) + (node.right != nullptr ? node.right->out : 0), r);
}

// *, DIV and MOD of two bytes are the processor's MUL AB and DIV AB; with a
// wider operand they work on words. A byte quotient or remainder is a byte.
Node* SetProductWidth(Node* node) {
  if (node->kind != NodeMul && node->kind != NodeDiv && node->kind != NodeMod) return node;
  const bool word = node->left->out > 1 || node->right->out > 1;
  node->in = word ? 2 : 1;
  if (!word && node->kind != NodeMul) node->out = 1;
  return node;
}

// The word forms call a routine that works in DPTR: a store to external
// memory must not load DPTR with its address before the value is computed.
bool UsesWordRoutine(const Node& node) {
  if (node.kind >= NodeMul && node.kind <= NodeMod) return node.in > 1;
  return IsBitTest(node.kind) && !IsConst(node.right) && IsWordBitTest(&node);
}

// Sets reg and returns the node's own resource bits.
unsigned LabelNode(Node& node) {
  const int leftReg = RegOf(node.left);
  switch (node.kind) {
    case NodeConst:
      node.reg = -2;
      return 0;
    case NodeMemRead:
      if (node.value == SpaceCode || node.value == SpaceXdata) {
        node.reg = static_cast<int8_t>(std::max(0, leftReg));
        return SfrReadsThroughDptr | SfrComputes;
      }
      if (node.value == SpaceData || node.value == SpaceReg) {
        node.reg = static_cast<int8_t>(leftReg < 0 ? -1 : leftReg);
        return leftReg < 0 ? 0 : SfrReadsThroughR1;
      }
      node.reg = 0;
      return SfrComputes;
    case NodeLogNot:
    case NodeCpl:
    case NodeShl1:
      node.reg = static_cast<int8_t>(std::max(0, RegOf(node.right)));
      return SfrComputes;
    default:
      break;
  }
  if (!IsBinary(node.kind)) {
    node.reg = 0;
    return 0;
  }
  if (IsCommutative(node.kind)) OrderOperands(node);
  // Bounded far below 127 by MaxNodes; clamped all the same.
  node.reg = static_cast<int8_t>(std::min(BinaryNeed(node), 127));
  if (!(IsConst(node.left) && IsConst(node.right))) SetProductWidth(&node);
  // Folding may leave a byte where a word was built (c - 0): its bit 12 is 0.
  if (IsBitTest(node.kind) && node.left->out < node.in) node.in = std::max<uint8_t>(1, node.left->out);
  return UsesWordRoutine(node) ? SfrComputes | SfrReadsThroughDptr : SfrComputes;
}

bool HasFoldRules(uint32_t kind);

// Only a node with rules for its kind and a constant child can fold: the
// test is made here, as most children fail it (constants and reads of
// variables have no rules) and the call would cost more than the test.
Node* FoldChild(Node* child) {
  if (child == nullptr || !HasFoldRules(child->kind)) return child;
  return IsConst(child->left) || IsConst(child->right) ? FoldNode(child) : child;
}

void SimplifyNode(Node& node) {
  // A constant has no children: nothing to fold, order or collect.
  if (node.kind == NodeConst) {
    node.reg = -2;
    node.sfr = 0;
    return;
  }
  node.left = FoldChild(node.left);
  state.storedValue = node.kind == NodeMemWrite;
  node.right = FoldChild(node.right);
  state.storedValue = false;
  const unsigned own = LabelNode(node);
  if (own != 0 && node.reg < 0) node.reg = 0;
  node.sfr = static_cast<uint8_t>(own | SfrOf(node.left) | SfrOf(node.right));
}

// ---------------------------------------------------------------------------
// Folding rules
// ---------------------------------------------------------------------------

// Turns the node into a constant in place; its reg and sfr stay, so the
// parent orders and counts it like the computed value it was.
Node* FoldTo(Node* node, uint32_t result) {
  if (result > 0xFFFF && !state.quiet) Warning(Msg::ConstantOverflow);
  if (node->out <= 1) result &= 0xFF;
  node->kind = NodeConst;
  node->in = 0;
  node->value = static_cast<uint16_t>(result & 0xFFFF);
  node->out = result > 0xFF ? 2 : result != 0 ? 1 : 0;
  node->left = node->right = nullptr;
  return node;
}

uint32_t Truth(bool condition) { return condition ? 0xFF : 0; }

// x + c or x - c: the constant as an addend, modulo 2^16.
bool ConstAddend(const Node* node, uint32_t& addend) {
  if ((node->kind != NodeAdd && node->kind != NodeSub) || !IsConst(node->right)) return false;
  addend = node->kind == NodeAdd ? node->right->value : 0x10000u - node->right->value;
  return true;
}

// (x + a) + b is x + (a + b) when the inner sum's value is whole at the
// outer width (its carry kept or not needed), and x - c is x + (-c): one
// addition, its constant folded (-O). Not where the result is wider than
// the operation: its high byte is the outer carry or borrow itself.
Node* MergeAddends(Node* node) {
  uint32_t addend = 0;
  uint32_t inner = 0;
  // A result wider than the operation holds its own carry or borrow.
  if (!OptimizeWanted() || state.storedValue || node->out > node->in || !ConstAddend(node, addend))
    return node;
  Node* x = node->left;
  const bool merge = ConstAddend(x, inner) && x->out >= node->in;
  if (!merge && node->kind == NodeAdd) return node;
  if (merge) {
    addend += inner;
    node->left = x->left;
  }
  const uint32_t value = addend & (node->in <= 1 ? 0xFFu : 0xFFFFu);
  if (value == 0) return node->left;
  node->kind = NodeAdd;
  node->right->value = static_cast<uint16_t>(value);
  node->right->out = value > 0xFF ? 2 : 1;
  return node;
}

// x MOD 2^k keeps the low k bits: an AND, without a division (-O). Up to
// 2^8 the AND works on the low byte alone; the remainder keeps the width
// it has without -O, so that what it meets computes as it would there (a
// word DIV by a zero remainder gives 0xFFFF, a byte's DIV AB does not).
Node* ModAsMask(Node* node, uint32_t divisor) {
  SetProductWidth(node);
  node->kind = NodeAnd;
  node->right->value = static_cast<uint16_t>(divisor - 1);
  node->right->out = divisor - 1 > 0xFF ? 2 : 1;
  if (divisor <= 0x100) node->in = 1;
  return node;
}

// A comparison with a constant on the left: fixed at the type's end, and
// against 0 a test for (in)equality with 0.
Node* FoldLeftComparison(Node* node, uint32_t lv, NodeKind againstZero, const char* fixed) {
  if (lv == 0xFFFF || (lv == 0xFF && node->in <= 1)) {
    Warning(Msg::ConditionAlways, fixed);
    return FoldTo(node, Truth(againstZero == NodeEq));
  }
  if (lv != 0) return node;
  node->kind = againstZero;
  std::swap(node->left, node->right);
  return node;
}

using FoldRule = Node* (*)(Node* node, uint32_t lv, uint32_t rv);

// One row per foldable kind: what happens when both children are constant,
// when only the right one is, and when only the left one is. An empty rule
// leaves the node as it is.
struct FoldRow {
  NodeKind kind;
  FoldRule both;
  FoldRule rightConst;
  FoldRule leftConst;
};

constexpr FoldRow FoldTable[] = {
    {NodeLogNot, nullptr, [](Node* n, uint32_t, uint32_t rv) { return FoldTo(n, Truth(rv == 0)); }, nullptr},
    {NodeShl1, nullptr, [](Node* n, uint32_t, uint32_t rv) { return FoldTo(n, rv * 2); }, nullptr},
    {NodeAdd, [](Node* n, uint32_t lv, uint32_t rv) { return FoldTo(n, (lv + rv) & 0xFFFF); },
     [](Node* n, uint32_t, uint32_t rv) { return rv == 0 ? n->left : MergeAddends(n); }, nullptr},
    {NodeSub, [](Node* n, uint32_t lv, uint32_t rv) { return FoldTo(n, (lv - rv) & 0xFFFF); },
     [](Node* n, uint32_t, uint32_t rv) { return rv == 0 ? n->left : MergeAddends(n); }, nullptr},
    {NodeAnd, [](Node* n, uint32_t lv, uint32_t rv) { return FoldTo(n, lv & rv); },
     [](Node* n, uint32_t, uint32_t rv) {
       if (rv == 0) return n->right;
       if (rv == 0xFFFF || (rv == 0xFF && n->left->out <= 1)) return n->left;
       return n;
     },
     nullptr},
    {NodeOr, [](Node* n, uint32_t lv, uint32_t rv) { return FoldTo(n, lv | rv); },
     [](Node* n, uint32_t, uint32_t rv) {
       if (rv == 0) return n->left;
       if (rv == 0xFFFF || (rv == 0xFF && n->left->out <= 1)) return n->right;
       return n;
     },
     nullptr},
    {NodeXor, [](Node* n, uint32_t lv, uint32_t rv) { return FoldTo(n, lv ^ rv); },
     [](Node* n, uint32_t, uint32_t rv) { return rv == 0 ? n->left : n; }, nullptr},
    {NodeMul, [](Node* n, uint32_t lv, uint32_t rv) { return FoldTo(n, lv * rv); },
     [](Node* n, uint32_t, uint32_t rv) {
       if (rv == 0) return n->right;
       return rv == 1 ? n->left : SetProductWidth(n);
     },
     [](Node* n, uint32_t, uint32_t) { return SetProductWidth(n); }},
    {NodeDiv,
     [](Node* n, uint32_t lv, uint32_t rv) {
       if (lv == 0) return n->left;
       return FoldTo(n, rv == 0 ? AllBits : lv / rv);
     },
     [](Node* n, uint32_t, uint32_t rv) { return rv == 1 ? n->left : SetProductWidth(n); },
     [](Node* n, uint32_t lv, uint32_t) { return lv == 0 ? n->left : SetProductWidth(n); }},
    {NodeMod,
     [](Node* n, uint32_t lv, uint32_t rv) {
       if (lv == 0) return n->left;
       return FoldTo(n, rv == 0 ? AllBits : lv % rv);
     },
     [](Node* n, uint32_t, uint32_t rv) {
       if (rv == 1) return FoldTo(n, 0);
       return OptimizeWanted() && std::has_single_bit(rv) ? ModAsMask(n, rv) : SetProductWidth(n);
     },
     [](Node* n, uint32_t lv, uint32_t) { return lv == 0 ? n->left : SetProductWidth(n); }},
    {NodeEq, [](Node* n, uint32_t lv, uint32_t rv) { return FoldTo(n, Truth(lv == rv)); }, nullptr, nullptr},
    {NodeNe, [](Node* n, uint32_t lv, uint32_t rv) { return FoldTo(n, Truth(lv != rv)); }, nullptr, nullptr},
    {NodeLt, [](Node* n, uint32_t lv, uint32_t rv) { return FoldTo(n, Truth(lv < rv)); }, nullptr,
     [](Node* n, uint32_t lv, uint32_t) { return FoldLeftComparison(n, lv, NodeNe, "false"); }},
    {NodeGe, [](Node* n, uint32_t lv, uint32_t rv) { return FoldTo(n, Truth(lv >= rv)); }, nullptr,
     [](Node* n, uint32_t lv, uint32_t) { return FoldLeftComparison(n, lv, NodeEq, "true"); }},
};

// The rows by node kind: every node of every statement asks for its row.
constexpr std::array<uint8_t, NodeKinds> FoldIndex = IndexRows<NodeKinds>(FoldTable, &FoldRow::kind);
static_assert(KeysAreDistinct(FoldIndex, FoldTable, &FoldRow::kind), "a node kind has one folding row");

const FoldRow* FindFoldRow(uint32_t kind) {
  if (kind >= NodeKinds || FoldIndex[kind] == 0) return nullptr;
  return &FoldTable[FoldIndex[kind] - 1];
}

bool HasFoldRules(uint32_t kind) { return FindFoldRow(kind) != nullptr; }
}  // namespace

Node* FoldNode(Node* node) {
  if (node == nullptr) return nullptr;
  const bool leftConst = IsConst(node->left);
  const bool rightConst = IsConst(node->right);
  if (!leftConst && !rightConst) return node;
  const FoldRow* row = FindFoldRow(node->kind);
  if (row == nullptr) return node;
  const uint32_t lv = leftConst ? node->left->value : 0;
  const uint32_t rv = rightConst ? node->right->value : 0;
  const FoldRule rule = leftConst && rightConst ? row->both : rightConst ? row->rightConst : row->leftConst;
  return rule != nullptr ? rule(node, lv, rv) : node;
}

bool ConstantTreeValue(const Node* node, uint16_t& value) {
  if (node == nullptr) return false;
  if (node->kind == NodeConst) {
    value = node->value;
    return true;
  }
  // A kind without folding rules never becomes a constant (a read of
  // memory, mostly): no need to look at its children.
  if (FindFoldRow(node->kind) == nullptr) return false;
  // The children's full values, as constants of the width they need.
  Node children[2];
  Node copy = *node;
  Node** slots[2] = {&copy.left, &copy.right};
  for (int i = 0; i < 2; ++i) {
    if (*slots[i] == nullptr) continue;
    uint16_t childValue;
    if (!ConstantTreeValue(*slots[i], childValue)) return false;
    const uint8_t width = childValue > 0xFF ? 2 : childValue != 0 ? 1 : 0;
    children[i] = Node{NodeConst, width, 0, childValue, 1, -2, 0, nullptr, nullptr};
    *slots[i] = &children[i];
  }
  copy.in = copy.out = 2;
  state.quiet = true;
  const Node* folded = FoldNode(&copy);
  state.quiet = false;
  if (folded == nullptr || folded->kind != NodeConst) return false;
  value = folded->value;
  return true;
}

// Constants built as such need nothing: they are labelled when built and
// cut where a consumer narrows them. A node folded into a constant is still
// walked, should its tree be held across a later simplification.
void SimplifyTree() {
  const std::span<Node* const> nodes = OperationNodes();
  for (size_t i = nodes.size(); i-- > 0;) NarrowNode(*nodes[i]);
  for (Node* node : nodes) SimplifyNode(*node);
}

void ResetSimplifier() { state = SimplifierState{}; }
