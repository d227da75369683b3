// The statement parser: a statement is recognised by its first token and
// compiled as soon as it has been read.
#include "driver/driver.h"
#include "statements/statements.h"

namespace {

// Statements nest by recursion; NestingLevel counts their depth.
int nesting = 0;

// BEGIN sequence END passes its context through, so BREAK and CONTINUE
// inside it still reach the enclosing loop.
void ParseCompound(const StatementContext& context) {
  ExpectToken(TokenBegin);
  ParseStatementSeq(context);
  ExpectToken(TokenEnd);
}

// RETURN lays down the routine's exit where it stands; inside LOCK it would
// leave interrupts disabled, so there it starts no statement.
void ParseReturn(const StatementContext& context) {
  if (!context.returnAllowed) FatalError(Msg::StatementExpected);
  ExpectToken(TokenReturn);
  CodeBlockExit(context.block);
}

// BREAK and EXIT leave the innermost loop; outside a loop, and inside LOCK,
// there is nothing they may jump to.
void ParseBreak(Label* breakLabel) {
  if (breakLabel == nullptr) FatalError(Msg::StatementExpected);
  AcceptToken();
  CodeJumpLabel(*breakLabel, 0, 0);
}

void ParseContinue(Label* continueLabel) {
  if (continueLabel == nullptr) FatalError(Msg::StatementExpected);
  ExpectToken(TokenContinue);
  CodeJumpLabel(*continueLabel, 0, 0);
}

// The statements run with interrupts disabled and IE restored after them.
// No RETURN, BREAK or CONTINUE may leave the block past the restore; loops
// inside it bring their own targets.
void ParseLock() {
  ExpectToken(TokenLock);
  Code2(OpPush, SfrIe);
  CountPush(1);
  Code2(OpClrBit, BitEa);
  ParseStatementSeq(StatementContext{});
  Code2(OpPop, SfrIe);
  CountPush(-1);
  ExpectToken(TokenEnd);
}
}  // namespace

TokenCode ParseStatementSeq(const StatementContext& context) {
  for (;;) {
    ParseStatement(context);
    if (PeekToken() != TokenSemicolon) return PeekToken();
    AcceptToken();
  }
}

void ParseStatement(const StatementContext& context) {
  const NestingLevel level(nesting);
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
      return ParseBreak(context.breakLabel);
    case TokenContinue:
      return ParseContinue(context.continueLabel);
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
      FatalError(Msg::StatementExpected);
  }
}

void ResetStatements() {
  nesting = 0;
  ResetBlockCode();
  ResetLoops();
  ResetStackUse();
}
