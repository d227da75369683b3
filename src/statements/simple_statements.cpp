// The simple statements: assignment, procedure call, the in-place operations,
// the bit operations and INLINE. Each builds its tree on the node pool and
// hands it to the tree compiler at once.
#include "declarations/declarations.h"
#include "diagnostics/diagnostics.h"
#include "expressions/expressions.h"
#include "statements/statements.h"
#include "treecomp/treecomp.h"

namespace {
// Bit 15 of a named bit's address marks a bit declared with "!".

struct StatementNode {
  TokenCode token;
  NodeKind kind;
};

constexpr StatementNode InPlaceNodes[] = {
    {TokenIncr, NodeMemInc},
    {TokenDecr, NodeMemDec},
    {TokenShl, NodeMemShl},
    {TokenShr, NodeMemShr},
};

constexpr StatementNode BitNodes[] = {
    {TokenSet, NodeMemBitSet},
    {TokenClr, NodeMemBitClr},
    {TokenCpl, NodeMemBitCpl},
};

// The node kind of the pending keyword; the dispatch only calls with one of
// the table's tokens.
template <size_t N>
NodeKind StatementKindOf(const StatementNode (&table)[N]) {
  for (const StatementNode& row : table)
    if (row.token == PeekToken()) return row.kind;
  FatalError(Msg::StatementExpected);
}

// A named bit declared inverted is active when clear: setting it clears it.
NodeKind InvertedBitKind(NodeKind kind) {
  if (kind == NodeMemBitSet) return NodeMemBitClr;
  if (kind == NodeMemBitClr) return NodeMemBitSet;
  return kind;
}

// An identifier and its symbol; null after an undefined name was reported.
Symbol* ExpectName() {
  ExpectToken(TokenIdentifier);
  return LookupSymbol(TokenText());
}

// ---------------------------------------------------------------------------
// Procedure calls
// ---------------------------------------------------------------------------

// A parameter's cell is written in the space its procedure reads it from:
// internal RAM (never the SFRs above 0x7F), external memory for an ARRAY
// value parameter, else by direct address.
MemorySpace ParameterCellSpace(const Symbol& parameter) {
  if (parameter.isReference || parameter.space == SpaceData) return SpaceData;
  return parameter.space == SpaceXdata ? SpaceXdata : SpaceReg;
}

// A note on a VAR argument that does not match its parameter.
std::string ReferenceMismatch(const char* format, const Symbol& parameter, const char* wanted, const char* given) {
  return FormatText(format, parameter.name, wanted, given);
}

// A VAR argument: the address of a variable of the parameter's type and
// space. False when its name is undefined.
bool ParseReferenceArgument(const Symbol& parameter) {
  if (PeekToken() != TokenIdentifier) AddNote(CurrentPlace(), Msg::ReferenceNeedsVariable, parameter.name);
  Symbol* argument = ExpectName();
  if (argument == nullptr) return false;
  const SourcePlace place = CurrentPlace();
  Node* cell = Constant(parameter.address);
  GetAddress(argument);
  Node* address = LastNode();
  if (argument->type != parameter.type) {
    AddNote(place, "%s", ReferenceMismatch(Msg::ReferenceWidth, parameter, Msg::TypeWords[parameter.type],
                                           Msg::TypeWords[argument->type]).c_str());
    Error(Msg::ExpressionTypeExpected, parameter.type == TypeString ? "string" : "numeric");
  }
  if (argument->space != parameter.space) {
    AddNote(place, "%s", ReferenceMismatch(Msg::ReferenceSpace, parameter, Msg::SpaceWords[parameter.space],
                                           Msg::SpaceWords[argument->space]).c_str());
    Error(Msg::InvalidValue, "segment");
  }
  MemWrite(ParameterCellSpace(parameter), AddressWidth(parameter.space), cell, address);
  CompileTree();
  // Asked only now: the messages above stand where the argument's name
  // ends, and the listing shows the next token after the argument's code.
  if (PeekToken() != TokenComma && PeekToken() != TokenRParen)
    AddNote(place, Msg::ReferenceNeedsVariable, parameter.name);
  return true;
}

// A value argument: the expression, stored at the parameter's width.
void ParseValueArgument(const Symbol& parameter) {
  // A table parameter without VAR has no cell: its argument would have to
  // be written into code memory, and stored at its address 0 it would
  // overwrite R0 instead. The argument is read and dropped.
  if (parameter.space == SpaceCode) {
    PeekToken();  // the report points at the argument
    Error(Msg::CompilerRestriction, "table:value");
    ParseTypedExpression(parameter.type);
    getLastUnused();
    return;
  }
  Node* cell = Constant(parameter.address);
  Node* value = ParseStoredValue(parameter.type, TypeWidth(parameter.type));
  MemWrite(ParameterCellSpace(parameter), TypeWidth(parameter.type), cell, value);
  CompileTree();
}

// The arguments are stored in order, each into its parameter's own cell,
// then the procedure is called; one without parameters takes no "()".
void ParseCall(const Symbol& procedure) {
  for (unsigned i = 1; i <= procedure.count; ++i) {
    ExpectToken(i == 1 ? TokenLParen : TokenComma);
    // A closed procedure keeps its parameters right behind it, in order.
    const Symbol& parameter = *SymbolAfter(&procedure, i);
    if (!parameter.isReference) {
      ParseValueArgument(parameter);
    } else if (!ParseReferenceArgument(parameter)) {
      return SkipStatement();
    }
  }
  if (procedure.count > 0) ExpectToken(TokenRParen);
  CodeCallAddr(procedure.address, 0);
  CountCall(procedure.address);
}

// ---------------------------------------------------------------------------
// Assignment
// ---------------------------------------------------------------------------

void ParseAssignment(Symbol& target) {
  unsigned width = GetAddress(&target);
  Node* address = LastNode();
  MemorySpace space = target.space;
  // p^ := v writes the external byte whose address the word p holds.
  if (target.type == TypeWord && width == 2 && PeekToken() == TokenCaret) {
    AcceptToken();
    address = MemRead(space, 2, address);
    space = SpaceXdata;
    width = 1;
  }
  ExpectToken(TokenAssign);
  Node* value = ParseStoredValue(target.type, width);
  NoteStackPointerWrite(target, value);
  MemWrite(space, width, address, value);
  CompileTree();
}
}  // namespace

void ParseAssignmentOrCall() {
  Symbol* symbol = ExpectName();
  if (symbol == nullptr) return SkipStatement();
  if (symbol->type == TypeProc) return ParseCall(*symbol);
  ParseAssignment(*symbol);
}

void ParseInPlaceStatement() {
  const NodeKind kind = StatementKindOf(InPlaceNodes);
  AcceptToken();
  ExpectToken(TokenLParen);
  Symbol* cell = ExpectName();
  if (cell == nullptr) return SkipStatement();
  const unsigned width = GetAddress(cell);
  CellOperation(kind, cell->space, width, LastNode());
  CompileTree();
  ExpectToken(TokenRParen);
}

void ParseBitStatement() {
  NodeKind kind = StatementKindOf(BitNodes);
  AcceptToken();
  ExpectToken(TokenLParen);
  Symbol* cell = ExpectName();
  if (cell == nullptr) return SkipStatement();
  Node* address;
  Node* bit;
  if (cell->symbolClass == ClassBit) {
    // The byte that holds the bit, then the bit number.
    address = Constant(BitByte(*cell));
    bit = Constant(BitNumber(*cell));
    if (IsInvertedBit(*cell)) kind = InvertedBitKind(kind);
  } else {
    GetAddress(cell);
    address = LastNode();
    ExpectToken(TokenComma);
    bit = ParseTypedExpression(TypeWord);
  }
  ExpectToken(TokenRParen);
  CellOperation(kind, cell->space, 1, address, bit);
  CompileTree();
}

// INLINE bytes stay in one piece: they may hold relative jumps of their own.
void ParseInline() {
  ExpectToken(TokenInline);
  NoteInlineCode();
  OpenCodeUnit();
  TokenCode separator = TokenLParen;
  do {
    ExpectToken(separator);
    separator = TokenComma;
    const uint8_t opcode = ConstExpression() & 0xFF;
    const uint8_t length = InstrLength(opcode);
    if (length == 1) {
      Code1(opcode);
      continue;
    }
    ExpectToken(TokenComma);
    const uint8_t byte1 = ConstExpression() & 0xFF;
    if (length == 2) {
      Code2(opcode, byte1);
      continue;
    }
    ExpectToken(TokenComma);
    Code3(opcode, byte1, ConstExpression() & 0xFF);
  } while (PeekToken() == TokenComma);
  CloseCodeUnit();
  ExpectToken(TokenRParen);
}

void SkipStatement() {
  for (;;) {
    switch (PeekToken()) {
      case TokenSemicolon:
      case TokenEnd:
      case TokenElse:
      case TokenUntil:
      case TokenEof:
        return;
      default:
        AcceptToken();
    }
  }
}
