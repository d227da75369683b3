// The node pool: expression trees built bottom-up on a fixed stack of nodes
// that empties itself once every node built has been taken.
#include <utility>

#include "diagnostics/diagnostics.h"
#include "expressions/expressions.h"

namespace {
// The pool and what it knows of the nodes built on it; reset by assigning a
// fresh one.
struct NodePoolState {
  Node pool[MaxNodes] = {};
  int top = 0;  // next free slot since the pool last emptied
  Node* last = nullptr;
  // The nodes built but not yet taken, oldest first. A node is only ever
  // taken as the newest untaken one, so they form a stack, and a taken child
  // is found without scanning down past the trees built above it.
  Node* untaken[MaxNodes] = {};
  int untakenCount = 0;
  // The nodes built over children, in build order: all the simplifier has to
  // walk, as a constant is complete when built.
  Node* operations[MaxNodes] = {};
  int operationCount = 0;
  // Handed out by LastNode() after a refused NewNode, so that a caller
  // setting its value never writes into a node that some tree holds.
  Node scratch = {};
  // Set by the first refused NewNode; until the pool empties again, further
  // refusals stay silent and the next root taken releases the whole pool.
  bool overflowed = false;
};
NodePoolState state;

// The newest slot below top that no parent or caller has taken; marks it.
Node* TakeNewestUnused() {
  if (state.untakenCount == 0) FatalError(Msg::InternalError, "getLastUnused");
  Node* node = state.untaken[--state.untakenCount];
  node->used = 1;
  return node;
}

// Counts the slot at top as filled and untaken.
void FillSlot() {
  state.untaken[state.untakenCount++] = &state.pool[state.top];
  state.last = &state.pool[state.top];
  ++state.top;
}

bool HasRight(NodeKind kind) { return kind >= NodeVoid; }
bool HasLeft(NodeKind kind) {
  return (kind >= NodeMemRead && kind <= NodeMemDec) || kind >= NodeMemWrite;
}

// The width asked for by in: 0 the larger, 255 the smaller of the children's.
unsigned OperationWidth(const Node& node, unsigned in) {
  const unsigned leftOut = node.left != nullptr ? node.left->out : 0;
  const unsigned rightOut = node.right != nullptr ? node.right->out : 0;
  if (in == 0) return leftOut > rightOut ? leftOut : rightOut;
  if (in != 255) return in;
  if (node.right == nullptr) return leftOut;
  if (node.left == nullptr) return rightOut;
  return leftOut < rightOut ? leftOut : rightOut;
}

// The pool is full: report it once, and give the caller a node of no tree.
void RefuseNode() {
  if (!state.overflowed) Error(Msg::InternalLimit, "MaxNodes");
  state.overflowed = true;
  state.scratch = Node{NodeConst, 0, 0, 0, 1, -2, 0, nullptr, nullptr};
  state.last = &state.scratch;
}

// The next free slot, after emptying the pool once every node built has
// been taken; null when the pool is full, which is then reported.
Node* FreeSlot() {
  if (state.untakenCount == 0) {
    state.top = state.operationCount = 0;
    state.overflowed = false;
  }
  if (state.top == MaxNodes) {
    RefuseNode();
    return nullptr;
  }
  return &state.pool[state.top];
}
}  // namespace

// The i-th newest untaken node, or null when there are fewer.
Node* Untaken(int i) { return state.untakenCount > i ? state.untaken[state.untakenCount - 1 - i] : nullptr; }

// Whether the children named are the newest untaken nodes, in either order:
// a tree is built bottom-up, so a node's children are always these.
bool AreNewestUntaken(const Node* left, const Node* right) {
  if (left == nullptr || right == nullptr) return (left != nullptr ? left : right) == Untaken(0);
  return (left == Untaken(1) && right == Untaken(0)) || (left == Untaken(0) && right == Untaken(1));
}

// One node over the children given, which leave the untaken stack.
Node* Build(NodeKind kind, unsigned in, unsigned out, Node* left, Node* right) {
  Node* slot = FreeSlot();
  if (slot == nullptr) return &state.scratch;
  EMBER_ASSERT(state.overflowed || AreNewestUntaken(left, right));
  Node& node = *slot;
  node = Node{kind, 0, 0, 0, 0, 0, 0, left, right};
  for (const Node* child : {left, right})
    if (child != nullptr) TakeNewestUnused();
  node.in = static_cast<uint8_t>(OperationWidth(node, in));
  node.out = static_cast<uint8_t>(out != 0 ? out : node.in);
  state.operations[state.operationCount++] = &node;
  FillSlot();
  return &node;
}

// The node's space, for memory nodes.
Node* InSpace(Node* node, MemorySpace space) {
  node->value = static_cast<uint16_t>(space);
  return node;
}

void NewNode(NodeKind kind, unsigned in, unsigned out, bool swap) {
  Node* right = HasRight(kind) ? Untaken(0) : nullptr;
  Node* left = HasLeft(kind) ? Untaken(right != nullptr ? 1 : 0) : nullptr;
  // A missing child is reported as the taking of a node that is not there.
  if ((HasRight(kind) && right == nullptr) || (HasLeft(kind) && left == nullptr)) {
    if (FreeSlot() == nullptr) return;
    for (const bool needed : {HasRight(kind), HasLeft(kind)})
      if (needed) TakeNewestUnused();
  }
  if (swap) std::swap(left, right);
  Build(kind, in, out, left, right);
}

Node* Operation(NodeKind kind, unsigned in, unsigned out, Node* left, Node* right) {
  return Build(kind, in, out, left, right);
}

Node* Prefix(NodeKind kind, unsigned in, unsigned out, Node* operand) {
  return Build(kind, in, out, nullptr, operand);
}

Node* MemRead(MemorySpace space, unsigned size, Node* address) {
  return InSpace(Build(NodeMemRead, AddressWidth(space), size, address, nullptr), space);
}

Node* MemWrite(MemorySpace space, unsigned size, Node* address, Node* value) {
  return InSpace(Build(NodeMemWrite, AddressWidth(space), size, address, value), space);
}

Node* CellOperation(NodeKind kind, MemorySpace space, unsigned width, Node* address, Node* bit) {
  return InSpace(Build(kind, AddressWidth(space), width, address, bit), space);
}

Node* LastNode() { return state.last != nullptr ? state.last : &state.scratch; }

Node* getLastUnused() {
  Node* root = TakeNewestUnused();
  // After an overflow the tree is incomplete anyway: release every node, so
  // the next statement starts on an empty pool instead of failing as well.
  if (state.overflowed) state.untakenCount = 0;
  return root;
}

bool NodePoolOverflowed() { return state.overflowed; }

bool NodePoolSettled() { return state.untakenCount == 0; }

// A constant has no children, so it is built without looking for them:
// every statement has several. It is labelled as the simplifier labels a
// constant, which then passes it by.
Node* Constant(uint16_t value) {
  Node* slot = FreeSlot();
  if (slot == nullptr) {
    state.scratch.value = value;
    return &state.scratch;
  }
  const uint8_t width = value > 255 ? 2 : value != 0 ? 1 : 0;
  *slot = Node{NodeConst, width, 0, value, 0, -2, 0, nullptr, nullptr};
  FillSlot();
  return slot;
}

void ConstNode(uint16_t value) { Constant(value); }

void MemReadNode(MemorySpace space, unsigned size) {
  NewNode(NodeMemRead, AddressWidth(space), size, false);
  LastNode()->value = static_cast<uint16_t>(space);
}

void MemWriteNode(MemorySpace space, unsigned size) {
  NewNode(NodeMemWrite, AddressWidth(space), size, false);
  LastNode()->value = static_cast<uint16_t>(space);
}

void ResetNodePool() { state = NodePoolState{}; }

std::span<Node> FilledNodes() { return std::span<Node>(state.pool, static_cast<size_t>(state.top)); }

std::span<Node* const> OperationNodes() {
  return std::span<Node* const>(state.operations, static_cast<size_t>(state.operationCount));
}
