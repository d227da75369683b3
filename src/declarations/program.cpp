// The top of the parser: the program header, blocks, procedures and
// interrupt routines with their scopes and their jump vectors.
#include <cstdio>

#include "declarations/declarations.h"
#include "diagnostics/diagnostics.h"
#include "emitter/emitter.h"
#include "expressions/expressions.h"
#include "output/output.h"
#include "source/source.h"
#include "statements/statements.h"
#include "treecomp/treecomp.h"

namespace {
// What the program parser remembers across routines; reset by assigning a
// fresh one.
struct ProgramState {
  // The interrupt numbers that have a routine, one bit each.
  uint32_t interruptMask = 0;
  // Routines nest by recursion; NestingLevel counts their depth.
  int nesting = 0;
};
ProgramState state;

// Interrupt numbers 1-20 map to the vectors 8n - 5; in each group of eight
// only the first six exist.
constexpr unsigned MaxInterrupt = 20;
constexpr unsigned InterruptsPerGroup = 6;
constexpr unsigned MaxRegisterBank = 3;

// A jump at a fixed address: PC goes there for the jump and comes back.
void CodeVector(uint16_t address, uint16_t entry) {
  const uint16_t old = SetPC(address);
  CodeJumpAddr(entry);
  SetPC(old);
}

// A range as read, and whether its bounds were read without an error.
struct ReadRange {
  MemoryRange range;
  bool read;
};

// "[" lower ".." upper "]", bounds stored as read.
ReadRange ParseRange() {
  const unsigned errorsBefore = ErrorCount;
  ExpectToken(TokenLBracket);
  MemoryRange range;
  range.low = ConstExpression();
  ExpectToken(TokenRange);
  range.high = ConstExpression();
  ExpectToken(TokenRBracket);
  return ReadRange{range, ErrorCount == errorsBefore};
}

// The reset vector's jump takes the first bytes of its 32 KB half.
constexpr uint16_t ResetVectorSize = 3;
constexpr uint16_t InternalEnd = 0xFF;

// A range that cannot exist would give silently wrong code; it is refused,
// and the default range stays in its place. A bound that was refused itself
// (not constant, an undefined name) has been reported already.
MemoryRange CheckedRange(const ReadRange& read, MemoryRange fallback, const char* name, bool valid) {
  if (!read.read) return fallback;
  if (valid && read.range.low <= read.range.high) return read.range;
  Error(Msg::InvalidValue, name);
  return fallback;
}

// "(" code-range external-range internal-range ")". Code must leave the
// reset vector free: a label at its address would read as not placed. An
// internal address above 0xFF would be cut to its low byte.
void ParseHeaderRanges() {
  ExpectToken(TokenLParen);
  const ReadRange codeRead = ParseRange();
  const MemoryRange code = CheckedRange(codeRead, DefaultCodeRange, "code range",
                                        (codeRead.range.low & 0x7FFF) >= ResetVectorSize);
  const MemoryRange external = CheckedRange(ParseRange(), DefaultExternalRange, "external range", true);
  const ReadRange internalRead = ParseRange();
  const MemoryRange internal = CheckedRange(internalRead, DefaultInternalRange, "internal range",
                                            internalRead.range.high <= InternalEnd);
  ExpectToken(TokenRParen);
  SetMemoryRanges(code, external, internal);
  ResetAllocation();
}

// [ VAR ] names [ placement ] ":" [ ( TABLE | ARRAY ) constant OF ] type-name;
// every name of a list is a parameter of its own. Returns their number.
uint16_t ParseParameter() {
  const bool byReference = PeekToken() == TokenVar;
  if (byReference) AcceptToken();
  const std::vector<Symbol*> names = ParseNameList(ClassVar);
  Symbol* q = names.front();
  if (names.size() == 1) ParsePlacement(q);
  ExpectToken(TokenColon);
  const TokenCode form = PeekToken();
  if (form == TokenTableKeyword || form == TokenArray) {
    AcceptToken();
    q->space = form == TokenTableKeyword ? SpaceCode : SpaceXdata;
    q->count = ConstExpression();
    ExpectToken(TokenOf);
  }
  ParseTypeName(q);
  q->isReference = byReference;
  AllocateStorage(q);
  for (size_t i = 1; i < names.size(); ++i) ShareDeclaration(names[i], *q);
  return static_cast<uint16_t>(names.size());
}

// "(" parameter { ";" parameter } ")"; returns their number.
uint16_t ParseParameters(Symbol* procedure) {
  uint16_t count = 0;
  AcceptToken();  // "("
  for (;;) {
    count = static_cast<uint16_t>(count + ParseParameter());
    procedure->count = count;
    if (PeekToken() == TokenRParen) break;
    ExpectToken(TokenSemicolon);
  }
  AcceptToken();  // ")"
  return count;
}

// Parameters that could not enter a full table are not behind the procedure;
// a call must not look for them there.
void KeepOnlyStoredParameters(Symbol* procedure) {
  while (procedure->count > 0 && SymbolAfter(procedure, procedure->count) == nullptr)
    --procedure->count;
}

// Numbers 1-6, 9-14 and 17-20, with the vector below the code, each once.
bool IsValidInterrupt(uint16_t number, uint16_t vector) {
  const uint16_t index = static_cast<uint16_t>(number - 1);
  if (index > MaxInterrupt - 1 || index % 8 >= InterruptsPerGroup) return false;
  if (static_cast<uint16_t>(vector + 2) >= CodeRange().low) return false;
  return (state.interruptMask & (1u << index)) == 0;
}

// "@" address, or an interrupt number whose vector is checked and recorded.
uint16_t ParseInterruptVector() {
  if (PeekToken() == TokenAt) {
    AcceptToken();
    return ConstExpression();
  }
  const uint16_t number = ConstExpression();
  const uint16_t vector = static_cast<uint16_t>(8 * number - 5);
  if (!IsValidInterrupt(number, vector)) Error(Msg::InvalidValue, "interrupt vector");
  state.interruptMask |= 1u << ((number - 1u) % 32);
  return vector;
}

// "[" bank "]": bank 0 saves nothing; banks 1-3 are selected on entry.
// An invalid bank is reported and the routine saves as without one.
void ParseRegisterBank(BlockKind& kind, unsigned& bank) {
  if (PeekToken() != TokenLBracket) return;
  AcceptToken();
  const uint16_t value = ConstExpression();
  if (value > MaxRegisterBank) Error(Msg::InvalidValue, "register bank");
  else if (value == 0) kind = BlockInterruptBare;
  else bank = value;
  ExpectToken(TokenRBracket);
}
}  // namespace

uint32_t InterruptMask() { return state.interruptMask; }

uint16_t VectorBase() { return CodeRange().low & 0x8000; }

void ParseProgram() {
  ExpectToken(TokenProgram);
  ExpectToken(TokenIdentifier);
  Symbol* program = DefineSymbol(ClassScope, TokenText());
  program->type = TypeNone;
  DebugModule(program->name);
  if (PeekToken() == TokenLParen) ParseHeaderRanges();
  ExpectToken(TokenSemicolon);
  const uint16_t entry = ParseBlock(BlockProgram, program);
  DebugRoutine("main", entry, false, 0, 0);
  LayWordRoutines();
  CheckStackRoom();
  ExpectToken(TokenPeriod);
  CodeVector(VectorBase(), entry);
  program->isUsed = true;
  WriteScopeDebugRecords(program, nullptr);
  CloseScope(program, 0);
}

uint16_t ParseBlock(BlockKind kind, Symbol* owner, unsigned registerBank) {
  const NestingLevel level(state.nesting);
  ParseDeclarations();
  const uint16_t entry = GetPC();
  BeginRoutineCode();
  owner->address = entry;
  owner->space = SpaceCode;
  BeginRoutineStack(owner->name, kind);
  if (PeekToken() == TokenBegin) {
    const OpenBlock open(TokenBegin, TokenEnd);
    AcceptToken();
    CodeBlockEntry(kind, registerBank);
    MarkBodyStart();
    Label exit;
    if (DebugRecordsWanted()) exit = NewLabel();
    ParseStatementSeq(RoutineBody(kind, DebugRecordsWanted() ? &exit : nullptr));
    if (DebugRecordsWanted()) CodeLabel(exit);
    CodeBlockExit(kind);
    ExpectToken(TokenEnd);
  } else {
    // A misspelt keyword reads as a name where the declarations end.
    if (PeekToken() == TokenIdentifier) AddNote(CurrentPlace(), Msg::NotADeclaration, TokenText());
    CodeEmptyBlockExit(kind);
    ExpectToken(TokenEnd);
  }
  // A routine's code goes out when it ends; no island can be pending in it.
  // Its stack use follows: -O may call repeated code of its own.
  EndRoutineCode();
  SettleRegisterBank();
  EndRoutineStack(entry);
  EMBER_ASSERT(!IslandWindowOpen() || ErrorCount > 0);
  WriteCode();
  return entry;
}

void ParseDeclarations() {
  for (;;) {
    switch (PeekToken()) {
      case TokenTableKeyword:
        ParseTableDecl();
        break;
      case TokenVar:
        ParseVarDecl();
        break;
      case TokenConst:
        ParseConstDecl();
        break;
      case TokenProcedure:
        ParseProcedure();
        break;
      case TokenInterrupt:
        ParseInterrupt();
        break;
      default:
        return;
    }
  }
}

void ParseProcedure() {
  ExpectToken(TokenProcedure);
  ExpectToken(TokenIdentifier);
  Symbol* p = DefineSymbol(ClassScope, TokenText());
  p->type = TypeProc;
  uint16_t vector = 0;
  if (PeekToken() == TokenLBracket) {
    AcceptToken();
    vector = ConstExpression();
    ExpectToken(TokenRBracket);
  }
  const uint16_t parameters = PeekToken() == TokenLParen ? ParseParameters(p) : 0;
  ExpectToken(TokenSemicolon);
  const uint16_t entry = ParseBlock(BlockProcedure, p);
  DebugRoutine(p->name, entry, false, 0, 0);
  ExpectToken(TokenSemicolon);
  // A procedure vector is an absolute address, not offset by the vector base.
  if (vector != 0) {
    CodeVector(vector, entry);
    p->isUsed = true;
  }
  p->count = parameters;
  WriteScopeDebugRecords(p, p->name);
  CloseScope(p, parameters);
  KeepOnlyStoredParameters(p);
}

void ParseInterrupt() {
  ExpectToken(TokenInterrupt);
  const uint16_t vector = ParseInterruptVector();
  BlockKind kind = BlockInterrupt;
  unsigned bank = 0;
  ParseRegisterBank(kind, bank);
  char name[24];
  snprintf(name, sizeof name, "<interrupt:%04x>", vector);
  Symbol* routine = DefineSymbol(ClassScope, name);
  ExpectToken(TokenSemicolon);
  const uint16_t entry = ParseBlock(kind, routine, bank);
  // Its debug name says which vector it serves: a debugger's names hold
  // no "<" or ":".
  // Numbered as SDCC's tools count (vector 8n+3 is number n).
  const unsigned number = vector >= 3 && (vector - 3u) % 8u == 0 ? (vector - 3u) / 8u : 0u;
  char debugName[24];
  snprintf(debugName, sizeof debugName, "interrupt_%04x", vector);
  DebugRoutine(debugName, entry, true, number, bank);
  ExpectToken(TokenSemicolon);
  CodeVector(VectorBase() | vector, entry);
  routine->isUsed = true;
  WriteScopeDebugRecords(routine, debugName);
  CloseScope(routine, 0);
}

void ResetDeclarations() {
  state = ProgramState{};
  ResetStorage();
}
