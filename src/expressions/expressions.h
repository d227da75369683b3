// Expressions: the node pool that holds expression trees, the expression
// parser with its types and variable addresses, and the simplification and
// constant folding of trees.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "symbols/symbols.h"

// ---------------------------------------------------------------------------
// Expression nodes and node pool
// ---------------------------------------------------------------------------

// The numbers matter: the rules go by ranges. Kinds 3-7 have only a left
// child, 9-14 only a right one, 15 and above both; 0, 2, 8, 12 and 14 are
// never built.
enum NodeKind : uint32_t {
  NodeConst = 1,     // 16-bit constant in value
  NodeMemRead = 3,   // read out bytes at the left address in space value
  NodeMemShl,        // shift the cell left by one in place
  NodeMemShr,        // shift the cell right by one in place
  NodeMemInc,        // increment the cell in place
  NodeMemDec = 7,    // decrement the cell in place
  NodeVoid = 9,      // a root that only holds an expression; never compiled
  NodeLogNot,        // 0xFF if the operand is 0, else 0
  NodeCpl = 11,      // bitwise complement
  NodeShl1 = 13,     // operand times 2 (index of a word array)
  NodeMemWrite = 15, // write the right value to the left address
  NodeMemBitSet,     // set bit right of the byte cell left
  NodeMemBitClr,     // clear it
  NodeMemBitCpl,     // complement it
  NodeAdd = 19,
  NodeSub,
  NodeAddC,          // sum with the carry left by the code before it
  NodeSubB,          // difference with the borrow left before it
  NodeAnd,
  NodeOr,
  NodeXor,
  NodeMul,
  NodeDiv,
  NodeMod,
  NodeBitIs0,        // 0xFF if bit right of the byte left is 0
  NodeBitIs1,        // 0xFF if it is 1
  NodeEq,
  NodeNe,
  NodeLt,            // unsigned left < right
  NodeGe = 34,       // unsigned left >= right
};

// One more than the highest kind: the size of tables indexed by kind.
constexpr uint32_t NodeKinds = NodeGe + 1;

// A table's rows by a small key, built at compile time, so that a look-up
// costs one index: entry k holds the number + 1 of the row whose key is k,
// 0 when no row has it.
template <size_t Keys, typename Row, size_t Rows, typename Key>
constexpr std::array<uint8_t, Keys> IndexRows(const Row (&rows)[Rows], Key Row::*key) {
  std::array<uint8_t, Keys> index{};
  for (size_t row = 0; row < Rows; ++row) index[static_cast<size_t>(rows[row].*key)] = static_cast<uint8_t>(row + 1);
  return index;
}

// False when two rows share a key: the index then finds only the last.
template <size_t Keys, typename Row, size_t Rows, typename Key>
constexpr bool KeysAreDistinct(const std::array<uint8_t, Keys>& index, const Row (&rows)[Rows], Key Row::*key) {
  for (size_t row = 0; row < Rows; ++row)
    if (index[static_cast<size_t>(rows[row].*key)] != row + 1) return false;
  return true;
}

// One node of an expression tree. Widths are in bytes.
struct Node {
  uint32_t kind;    // the NodeKind
  uint8_t out;      // width delivered: 1 or 2; 0 only for the constant zero
  uint8_t in;       // width of the operation; for memory nodes of the address
  uint16_t value;   // NodeConst: the constant; memory nodes: the MemorySpace
  uint8_t used;     // 1 once taken as a child or as a root
  int8_t reg;       // set by SimplifyTree (by ConstNode for a constant it
                    // builds): -2 constant, -1 directly readable,
                    // otherwise bytes of temporary storage needed
  uint8_t sfr;      // set by SimplifyTree (0 from ConstNode): the Sfr... bits below
  Node* left;
  Node* right;
};

// The bits of a node's sfr: what evaluating its subtree involves.
constexpr uint8_t SfrComputes = 0x01;         // an operator, or a read through DPTR
constexpr uint8_t SfrReadsThroughR1 = 0x10;   // internal memory at a computed address
constexpr uint8_t SfrReadsThroughDptr = 0x20; // code or external memory

// A constant node's low and high byte, and whether a node is one.
inline uint8_t Low(const Node* node) { return static_cast<uint8_t>(node->value & 0xFF); }
inline uint8_t High(const Node* node) { return static_cast<uint8_t>(node->value >> 8); }
inline bool IsConst(const Node* node) { return node != nullptr && node->kind == NodeConst; }
// Whether a bit test needs more than the byte forms: a value or a bit
// number wider than a byte. With a bit number known only at run time it
// calls a word routine.
inline bool IsWordBitTest(const Node* node) { return node->in > 1 || node->right->out > 1; }

constexpr int MaxNodes = 100;

// Tree builders. Each builds one node over the children it is given and
// returns it. The children must be the newest untaken nodes of the pool, as a
// tree is built bottom-up; the checked build holds every builder to that, so
// that two children named the wrong way round cannot build another tree.
// in 0 asks for the larger of the children's out, 255 for the smaller; out 0
// for out = in. When the pool is full they build nothing and report
// "MaxNodes" (once, until the pool empties again); they then return a
// scratch node that belongs to no tree, as LastNode() does.
Node* Constant(uint16_t value);
// An operator over two values.
Node* Operation(NodeKind kind, unsigned in, unsigned out, Node* left, Node* right);
// An operator over one value, its right child: NOT, ~, the doubled index,
// and the root over a constant expression.
Node* Prefix(NodeKind kind, unsigned in, unsigned out, Node* operand);
// A read of size bytes at the address.
Node* MemRead(MemorySpace space, unsigned size, Node* address);
// A write of size bytes of the value at the address.
Node* MemWrite(MemorySpace space, unsigned size, Node* address, Node* value);
// A cell of width bytes changed in place (SHL, SHR, INCR, DECR), or one bit
// of a byte cell (SET, CLR, CPL; bit is then the bit number).
Node* CellOperation(NodeKind kind, MemorySpace space, unsigned width, Node* address,
                    Node* bit = nullptr);

// The same in push order, for tests that build trees by hand: the children
// are taken from the newest untaken nodes (right first, then left), and swap
// exchanges them.
void NewNode(NodeKind kind, unsigned in, unsigned out, bool swap);

// The node built last (or the scratch node after a refused NewNode).
Node* LastNode();

// Takes the newest untaken node as a tree's root and marks it used. After a
// refused NewNode it also releases every other node, so the next tree starts
// on an empty pool.
Node* getLastUnused();

// True from a refused node until the pool empties again: the tree taken last
// is incomplete, its error has been reported, and it must not be compiled.
bool NodePoolOverflowed();
// Whether every node built has been taken, as at the end of every statement.
bool NodePoolSettled();

// Push-order forms of Constant, MemRead and MemWrite, for tests: the read's
// address is the newest untaken node; the write's address, then its value.
void ConstNode(uint16_t value);
void MemReadNode(MemorySpace space, unsigned size);
void MemWriteNode(MemorySpace space, unsigned size);

// Empties the pool, for a fresh compile and for tests.
void ResetNodePool();

// An empty pool and no open parentheses: a fresh run.
void ResetExpressions();

// The slots filled since the pool last emptied, in the order built, so
// children come before their parents; whatever tree each belongs to.
std::span<Node> FilledNodes();

// Of those, the nodes built over children (not by ConstNode), in the same
// order. A constant built by ConstNode is labelled when built.
std::span<Node* const> OperationNodes();

// ---------------------------------------------------------------------------
// Tree simplification and constant folding
// ---------------------------------------------------------------------------

// Narrows widths, folds constants, orders commutative operands and labels
// every node of the pool with reg and sfr. Run after taking the root.
void SimplifyTree();

// The node to put in the parent's place: the node itself (perhaps turned
// into a constant or another comparison), one of its children, or null.
Node* FoldNode(Node* node);

// The full 16-bit value of a tree made of constants only, folded as
// SimplifyTree folds it but before any width is narrowed (so 200 + 100 is
// 300, not the byte 44); false when the tree reads anything at run time.
// Reports nothing and leaves the tree as it is.
bool ConstantTreeValue(const Node* node, uint16_t& value);

// Back to the state at start (no fold of copies under way), for a fresh run.
void ResetSimplifier();

// ---------------------------------------------------------------------------
// Values cut to a byte
// ---------------------------------------------------------------------------

// Parses an expression of the type, to be stored into a cell of width
// bytes, and returns its root. A numeric constant that does not fit a byte
// cell is warned about; the values 0xFF80-0xFFFF count as -128..-1 (0 - 1
// is how -1 is written) and fit in two's complement.
Node* ParseStoredValue(SymbolType type, unsigned width);

// Warns when a constant index reaches past the last element of the array
// or table.
void CheckConstantIndex(const Node* index, const Symbol& array, const SourcePlace& place);

// ---------------------------------------------------------------------------
// Expression parser
// ---------------------------------------------------------------------------

// Parses one expression onto the pool; its root is LastNode(). Returns its
// type: TypeWord for every numeric value, TypeString, or a constant's type.
SymbolType ParseExpression();

// Parses an expression that must have the type (TypeByte counts as
// TypeWord); returns its root.
Node* ParseTypedExpression(SymbolType type);

// Reports "Ausdruck vom Typ %s erwartet", named after expected, when the
// two types differ.
void CheckType(SymbolType actual, SymbolType expected);

// A numeric expression that must fold to a constant; 0 after an error.
uint16_t ConstExpression();

// An expression of any type that must fold to a constant; its type is
// returned through the argument.
uint16_t ConstValue(SymbolType& type);

// Parses what may follow a variable's name (index, .LO, .HI) and builds the
// tree of its address; returns the element width, 1 or 2. The caller adds
// the memory node. A null symbol (an undefined name, already reported)
// gives the constant address 0 and width 1.
unsigned GetAddress(Symbol* symbol);

// Decodes the escapes of a string literal's token text and places its bytes
// in code memory; returns their address.
uint16_t StoreStringLiteral(const char* tokenText);
