// The statement parser: a statement is recognised by its first token and
// compiled as soon as it has been read.
#include "diagnostics/diagnostics.h"
#include "output/output.h"
#include "source/source.h"
#include "statements/statements.h"
#include "treecomp/treecomp.h"

namespace {

// What the parser remembers across statements; reset by assigning a fresh one.
struct StatementParserState {
  // Statements nest by recursion; NestingLevel counts their depth.
  int nesting = 0;
  // Set for a statement that stands directly in a sequence: only there
  // may a run of shifts held back under -O go on into the next statement.
  bool inSequence = false;
};
StatementParserState state;

void ParseStatementOfKind(const StatementContext& context);

// BEGIN sequence END passes its context through, so BREAK and CONTINUE
// inside it still reach the enclosing loop.
void ParseCompound(const StatementContext& context) {
  const OpenBlock open(TokenBegin, TokenEnd);
  ExpectToken(TokenBegin);
  ParseStatementSeq(context);
  ExpectToken(TokenEnd);
}

// A statement that may not stand here starts none. Inside LOCK a jump out
// would pass by the restore of IE and leave interrupts disabled: the note
// says so.
[[noreturn]] void RefuseStatement(const StatementContext& context) {
  const TokenCode token = PeekToken();
  // RETURN is refused only inside LOCK.
  if (context.locked) AddNote(CurrentPlace(), Msg::LeavesLock, ExpectedTokenText(token));
  else AddNote(CurrentPlace(), Msg::BreakOutsideLoop, ExpectedTokenText(token));
  FatalError(Msg::StatementExpected);
}

// Under -g a statement's code begins with a mark of its first token's line;
// an empty statement and BEGIN have no code of their own.
void MarkStatement(const StatementContext& context) {
  switch (PeekToken()) {
    case TokenEnd:
    case TokenElse:
    case TokenUntil:
    case TokenSemicolon:
    case TokenBegin:
      return;
    default:
      CodeLineMark(CurrentPlace(), context.block == BlockProgram ? 0 : 1);
  }
}

// RETURN lays down the routine's exit where it stands.
void ParseReturn(const StatementContext& context) {
  if (!context.returnAllowed) RefuseStatement(context);
  ExpectToken(TokenReturn);
  if (context.routineExit != nullptr) return CodeJumpLabel(*context.routineExit, 0, 0);
  CodeBlockExit(context.block);
}

// BREAK and EXIT leave the innermost loop; outside a loop, and inside LOCK,
// there is nothing they may jump to.
void ParseBreak(const StatementContext& context) {
  if (context.breakLabel == nullptr) RefuseStatement(context);
  AcceptToken();
  CodeJumpLabel(*context.breakLabel, 0, 0);
}

void ParseContinue(const StatementContext& context) {
  if (context.continueLabel == nullptr) RefuseStatement(context);
  ExpectToken(TokenContinue);
  CodeJumpLabel(*context.continueLabel, 0, 0);
}

// The statements run with interrupts disabled and IE restored after them.
// No RETURN, BREAK or CONTINUE may leave the block past the restore; loops
// inside it bring their own targets.
void ParseLock() {
  const OpenBlock open(TokenLock, TokenEnd);
  ExpectToken(TokenLock);
  Code2(OpPush, SfrIe);
  CountPush(1);
  Code2(OpClrBit, BitEa);
  StatementContext locked;
  locked.locked = true;
  ParseStatementSeq(locked);
  Code2(OpPop, SfrIe);
  CountPush(-1);
  ExpectToken(TokenEnd);
}
}  // namespace

TokenCode ParseStatementSeq(const StatementContext& context) {
  for (;;) {
    state.inSequence = true;
    ParseStatement(context);
    if (PeekToken() != TokenSemicolon) {
      FlushShiftRun();
      return PeekToken();
    }
    AcceptToken();
    if (PeekToken() != TokenShl && PeekToken() != TokenShr) FlushShiftRun();
  }
}

void ParseStatement(const StatementContext& context) {
  const bool inSequence = state.inSequence;
  state.inSequence = false;
  const NestingLevel level(state.nesting);
  if (DebugRecordsWanted()) MarkStatement(context);
  ParseStatementOfKind(context);
  // A statement inside another one is followed by that one's own code.
  if (!inSequence) FlushShiftRun();
  // Every tree a statement builds is compiled before the next one begins.
  EMBER_ASSERT(NodePoolSettled() || ErrorCount > 0);
}

namespace {
void ParseStatementOfKind(const StatementContext& context) {
  switch (PeekToken()) {
    // The empty statement: the token belongs to whoever encloses it.
    case TokenEnd:
    case TokenElse:
    case TokenUntil:
    case TokenSemicolon:
      return;
    case TokenBegin:
      return ParseCompound(context);
    case TokenReturn:
      return ParseReturn(context);
    case TokenIf:
      return ParseIfStatement(context);
    case TokenWhile:
      return ParseWhileLoop(context);
    case TokenRepeat:
      return ParseRepeatLoop(context);
    case TokenLoop:
      return ParseEndlessLoop(context);
    case TokenFor:
      return ParseForLoop(context);
    case TokenCase:
      return ParseCaseStatement(context);
    case TokenIdentifier:
      return ParseAssignmentOrCall();
    case TokenBreak:
    case TokenExit:
      return ParseBreak(context);
    case TokenContinue:
      return ParseContinue(context);
    case TokenLock:
      return ParseLock();
    case TokenInline:
      return ParseInline();
    case TokenIncr:
    case TokenDecr:
    case TokenShl:
    case TokenShr:
      return ParseInPlaceStatement();
    case TokenSet:
    case TokenClr:
    case TokenCpl:
      return ParseBitStatement();
    default:
      NoteUnexpected();
      FatalError(Msg::StatementExpected);
  }
}
}  // namespace

void ResetStatements() {
  state = StatementParserState{};
  ResetBlockCode();
  ResetLoops();
  ResetStackUse();
}
