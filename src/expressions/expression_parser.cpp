// The expression parser: recursive descent over the operator levels, type
// checks, variable addresses, and constant expressions. It builds trees on
// the node pool, leaves first, and generates no code.
#include <array>
#include <cstdint>

#include "diagnostics/diagnostics.h"
#include "expressions/expressions.h"
#include "source/source.h"

namespace {
// Levels 1-5 of binary operators, loosest first; 6 is the factor.
constexpr int RelationLevel = 3;
constexpr int FactorLevel = 6;

// What the parser remembers across expressions; reset by assigning a fresh one.
struct ExpressionParserState {
  // Parentheses, prefixes and indexes nest by recursion; NestingLevel counts
  // their depth.
  int nesting = 0;
  // The procedure last read as an operand and where, for the note when its
  // type is refused; null when none was.
  const char* procedureOperand = nullptr;
  SourcePlace procedurePlace;
};
ExpressionParserState state;

struct BinaryOperator {
  TokenCode token;
  int level;
  NodeKind kind;
  unsigned in;  // 0 the larger, 255 the smaller child width
  unsigned out;
  bool swap;    // > and <= are < and >= with exchanged operands
};

constexpr BinaryOperator BinaryOperators[] = {
    {TokenOr, 1, NodeOr, 0, 0, false},
    {TokenXor, 1, NodeXor, 0, 0, false},
    {TokenAnd, 2, NodeAnd, 255, 0, false},
    {TokenEqual, 3, NodeEq, 0, 1, false},
    {TokenNotEqual, 3, NodeNe, 0, 1, false},
    {TokenLess, 3, NodeLt, 0, 1, false},
    {TokenGreaterEqual, 3, NodeGe, 0, 1, false},
    {TokenGreater, 3, NodeLt, 0, 1, true},
    {TokenLessEqual, 3, NodeGe, 0, 1, true},
    {TokenIn, 3, NodeBitIs1, 1, 1, true},  // n IN v: v becomes the value, n the bit
    {TokenPlus, 4, NodeAdd, 0, 2, false},
    {TokenPlusCarry, 4, NodeAddC, 0, 2, false},
    {TokenMinus, 4, NodeSub, 0, 2, false},
    {TokenMinusCarry, 4, NodeSubB, 0, 2, false},
    {TokenStar, 5, NodeMul, 2, 0, false},
    {TokenDiv, 5, NodeDiv, 2, 0, false},
    {TokenMod, 5, NodeMod, 2, 0, false},
};

// Every factor asks each level for its operator: the rows by token code,
// row number + 1, built from the table above at compile time.
constexpr int TokenCodes = TokenTilde + 1;

constexpr std::array<uint8_t, TokenCodes> OperatorIndex =
    IndexRows<TokenCodes>(BinaryOperators, &BinaryOperator::token);
static_assert(KeysAreDistinct(OperatorIndex, BinaryOperators, &BinaryOperator::token),
              "a token names one binary operator");

// The binary operator a token names, or null.
const BinaryOperator* FindOperator(TokenCode token) {
  if (token < 0 || token >= TokenCodes || OperatorIndex[token] == 0) return nullptr;
  return &BinaryOperators[OperatorIndex[token] - 1];
}

// The language has one numeric type; a BYTE is a numeric value.
SymbolType ValueType(SymbolType type) { return type == TypeByte ? TypeWord : type; }

bool AcceptIf(TokenCode code) {
  if (PeekToken() != code) return false;
  AcceptToken();
  return true;
}

// "[" expression "]": the index's root. With the array it indexes, a
// constant index is checked against the array's length.
Node* ParseIndex(const Symbol* array = nullptr) {
  // A warning about the index stands at its "[".
  const SourcePlace place = CurrentPlace();
  AcceptToken();
  Node* index = ParseTypedExpression(TypeWord);
  if (array != nullptr) CheckConstantIndex(index, *array, place);
  ExpectToken(TokenRBracket);
  return index;
}

// After .: HI is the byte at address + 1, LO the byte at the address itself.
// Returns the address of the byte selected.
Node* ParseByteSelector(Node* address, unsigned addressWidth) {
  AcceptToken();
  if (!AcceptIf(TokenHi)) {
    ExpectToken(TokenLo);
    return address;
  }
  return Operation(NodeAdd, addressWidth, 0, address, Constant(1));
}

// An undefined name, already reported, is read as a byte array at internal
// address 0: an index or .LO/.HI behind it is consumed as usual, so parsing
// goes on without a second message. Returns the address built.
Node* ParseUndefinedDesignator() {
  Node* index = PeekToken() == TokenLBracket ? ParseIndex() : nullptr;
  Node* address = Constant(0);
  if (PeekToken() == TokenPeriod) address = ParseByteSelector(address, 1);
  return index != nullptr ? Operation(NodeAdd, 1, 0, index, address) : address;
}

// The value of an undefined name: 0, whatever index follows it (x AND 0
// folds to the constant 0).
SymbolType UndefinedOperand() {
  Node* address = ParseUndefinedDesignator();
  if (address->kind != NodeConst) Operation(NodeAnd, 255, 0, address, Constant(0));
  return TypeWord;
}

// A named bit: its byte, then its bit number; the test is for the bit's
// active value (0 for a bit declared with "!").
void BitOperand(const Symbol& bit) {
  Node* byte = MemRead(bit.space, 1, Constant(BitByte(bit)));
  Operation(IsInvertedBit(bit) ? NodeBitIs0 : NodeBitIs1, 1, 0, byte, Constant(BitNumber(bit)));
}

SymbolType SymbolOperand(Symbol& symbol) {
  switch (symbol.symbolClass) {
    case ClassConst:
      Constant(symbol.address);
      if (symbol.type == TypeProc) {
        state.procedureOperand = symbol.name;
        state.procedurePlace = CurrentPlace();
      }
      return ValueType(symbol.type);
    case ClassVar: {
      const unsigned width = GetAddress(&symbol);
      MemRead(symbol.space, width, LastNode());
      return ValueType(symbol.type);
    }
    case ClassBit:
      BitOperand(symbol);
      return TypeWord;
    default:
      Error(Msg::VarOrConstExpected);
      Constant(0);
      return TypeWord;
  }
}

// s[i] is the i-th byte of a string in code memory.
SymbolType StringElement(Node* string) {
  Node* index = ParseIndex();
  MemRead(SpaceCode, 1, Operation(NodeAdd, 2, 0, string, index));
  return TypeWord;
}

SymbolType NameOperand() {
  ExpectToken(TokenIdentifier);
  Symbol* symbol = LookupSymbol(TokenText());
  const SymbolType type = symbol != nullptr ? SymbolOperand(*symbol) : UndefinedOperand();
  if (type == TypeString && PeekToken() == TokenLBracket) return StringElement(LastNode());
  return type;
}

// ADDR "(" identifier ")": the address tree itself is the value.
SymbolType AddressOperand() {
  AcceptToken();
  ExpectToken(TokenLParen);
  ExpectToken(TokenIdentifier);
  GetAddress(LookupSymbol(TokenText()));
  ExpectToken(TokenRParen);
  return TypeWord;
}

// Where an operand is missing, a Pascal habit is the likely cause.
void NoteNoOperand() {
  if (PeekToken() == TokenMinus) AddNote(CurrentPlace(), Msg::NoUnaryMinus);
  else if (PeekToken() == TokenLBracket && PreviousToken() == TokenArray) AddNote(CurrentPlace(), Msg::ArrayLength);
  else NoteUnexpected();
}

SymbolType ParseOperand() {
  switch (PeekToken()) {
    case TokenNumber:
      AcceptToken();
      Constant(TokenValue());
      return TypeWord;
    case TokenString:
      AcceptToken();
      Constant(StoreStringLiteral(TokenText()));
      return TypeString;
    case TokenIdentifier:
      return NameOperand();
    case TokenAddr:
      return AddressOperand();
    case TokenLParen: {
      AcceptToken();
      const SymbolType type = ParseExpression();
      ExpectToken(TokenRParen);
      return type;
    }
    default:
      NoteNoOperand();
      FatalError(Msg::OperandExpected);
  }
}

// An operand and at most one postfix: x^ reads external, x@ code memory.
SymbolType ParsePrimary() {
  const SymbolType type = ParseOperand();
  if (type != TypeWord) return type;
  // Asked once: every operand passes here.
  const TokenCode postfix = PeekToken();
  if (postfix != TokenCaret && postfix != TokenAt) return type;
  AcceptToken();
  MemRead(postfix == TokenCaret ? SpaceXdata : SpaceCode, 1, LastNode());
  return type;
}

SymbolType ParseFactor() {
  const NestingLevel level(state.nesting);
  NodeKind prefix;
  const TokenCode token = PeekToken();
  if (token == TokenNot) {
    prefix = NodeLogNot;
  } else if (token == TokenTilde) {
    prefix = NodeCpl;
  } else {
    return ParsePrimary();
  }
  AcceptToken();
  CheckType(ParseFactor(), TypeWord);
  Prefix(prefix, 0, 0, LastNode());
  return TypeWord;
}

SymbolType ParseLevel(int level);

// n IN v tests bit n at v's width: bits 8-15 of a word lie in its high byte.
void TestAtValueWidth(Node* test) {
  if (test->left != nullptr && test->left->out > 1) test->in = test->left->out;
}

// The operators of minLevel and tighter: left-associative, except that a
// relation holds at most one comparison. Comparisons want both operands of
// one type, all other operators numeric ones. Called with the first factor
// parsed (of type left); the right operand of each operator takes the
// tighter levels itself, so one loop serves all levels and an operand
// followed by no operator costs one look at the next token.
SymbolType ContinueLevel(int minLevel, SymbolType left) {
  int maxLevel = FactorLevel - 1;
  Node* leftNode = LastNode();
  for (;;) {
    const BinaryOperator* op = FindOperator(PeekToken());
    if (op == nullptr || op->level < minLevel || op->level > maxLevel) return left;
    const bool relation = op->level == RelationLevel;
    if (!relation) CheckType(left, TypeWord);
    AcceptToken();
    const SymbolType right = ParseLevel(op->level + 1);
    CheckType(right, relation ? left : TypeWord);
    Node* rightNode = LastNode();
    leftNode = op->swap ? Operation(op->kind, op->in, op->out, rightNode, leftNode)
                        : Operation(op->kind, op->in, op->out, leftNode, rightNode);
    if (op->token == TokenIn) TestAtValueWidth(leftNode);
    left = TypeWord;
    // A tighter operator would have gone to the right operand; a second
    // comparison is not allowed.
    maxLevel = relation ? RelationLevel - 1 : op->level;
  }
}

SymbolType ParseLevel(int level) {
  const SymbolType first = ParseFactor();
  return level == FactorLevel ? first : ContinueLevel(level, first);
}

// The variable's own address; a VAR parameter's cell holds the argument's
// address.
Node* VariableBase(const Symbol& variable) {
  Node* address = Constant(variable.address);
  if (!variable.isReference) return address;
  return MemRead(SpaceData, AddressWidth(variable.space), address);
}

// An indexed element: kept apart from the plain variables, which are most
// and need none of this. Returns the element width.
unsigned IndexedAddress(const Symbol& array) {
  const unsigned addressWidth = AddressWidth(array.space);
  unsigned elementWidth = TypeWidth(array.type);
  Node* index = ParseIndex(&array);
  // Word elements: the index doubled at its own width, delivered address-wide.
  if (elementWidth == 2) index = Prefix(NodeShl1, 0, addressWidth, index);
  Node* base = VariableBase(array);
  if (array.type == TypeWord && PeekToken() == TokenPeriod) {
    base = ParseByteSelector(base, addressWidth);
    elementWidth = 1;
  }
  Operation(NodeAdd, addressWidth, 0, index, base);
  return elementWidth;
}

// Puts a root over the expression just parsed, so the expression itself is a
// child and folds, and reads the folded constant.
uint16_t FoldedConstant() {
  Prefix(NodeVoid, 2, 0, LastNode());
  Node* root = getLastUnused();
  SimplifyTree();
  // Another root means the pool overflowed: that has been reported already.
  if (root->kind != NodeVoid) return 0;
  if (root->right != nullptr && root->right->kind == NodeConst) return root->right->value;
  Error(Msg::ConstantExpected);
  return 0;
}
}  // namespace

SymbolType ParseExpression() { return ParseLevel(1); }

Node* ParseTypedExpression(SymbolType type) {
  CheckType(ParseExpression(), type);
  return LastNode();
}

void CheckType(SymbolType actual, SymbolType expected) {
  if (ValueType(actual) == ValueType(expected)) return;
  if (actual == TypeProc && state.procedureOperand != nullptr)
    AddNote(state.procedurePlace, Msg::ProcedureNoValue, state.procedureOperand);
  state.procedureOperand = nullptr;
  Error(Msg::ExpressionTypeExpected, expected == TypeString ? "string" : "numeric");
}

uint16_t ConstExpression() {
  ParseTypedExpression(TypeWord);
  return FoldedConstant();
}

uint16_t ConstValue(SymbolType& type) {
  type = ParseExpression();
  return FoldedConstant();
}

unsigned GetAddress(Symbol* symbol) {
  if (symbol == nullptr) {
    ParseUndefinedDesignator();
    return 1;
  }
  if (symbol->symbolClass != ClassVar) FatalError(Msg::VariableExpected);
  const bool indexed = symbol->count != 0 && PeekToken() == TokenLBracket;
  if (symbol->type != TypeByte && symbol->type != TypeWord && symbol->type != TypeString)
    Error(Msg::InternalError, "GetAddress:elementsize");
  if (indexed) return IndexedAddress(*symbol);
  Node* base = VariableBase(*symbol);
  // A whole array has no byte selector.
  if (symbol->type == TypeWord && symbol->count == 0 && PeekToken() == TokenPeriod) {
    ParseByteSelector(base, AddressWidth(symbol->space));
    return 1;
  }
  return TypeWidth(symbol->type);
}

void ResetExpressions() {
  state = ExpressionParserState{};
  ResetNodePool();
  ResetSimplifier();
}
