// The statement parser: a statement is recognised by its first token and
// compiled as soon as it has been read.
#include "driver/driver.h"
#include "statements/statements.h"

namespace {
constexpr uint8_t Ie = 0xA8;  // the interrupt enable register
constexpr uint8_t Ea = 0xAF;  // its bit 7, which enables all interrupts

// Statements nest by recursion; NestingLevel counts their depth.
int nesting = 0;

// BEGIN sequence END passes its context through, so BREAK and CONTINUE
// inside it still reach the enclosing loop.
void ParseCompound(bool returnAllowed, Label* breakLabel, Label* continueLabel) {
  ExpectToken(TokenBegin);
  ParseStatementSeq(returnAllowed, breakLabel, continueLabel);
  ExpectToken(TokenEnd);
}

// RETURN lays down the routine's exit where it stands; inside LOCK it would
// leave interrupts disabled, so there it starts no statement.
void ParseReturn(bool returnAllowed) {
  if (!returnAllowed) FatalError(Msg::StatementExpected);
  ExpectToken(TokenReturn);
  CodeBlockExit();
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
  Code2(OpPush, Ie);
  Code2(OpClrBit, Ea);
  ParseStatementSeq(false, nullptr, nullptr);
  Code2(OpPop, Ie);
  ExpectToken(TokenEnd);
}
}  // namespace

TokenCode ParseStatementSeq(bool returnAllowed, Label* breakLabel, Label* continueLabel) {
  for (;;) {
    ParseStatement(returnAllowed, breakLabel, continueLabel);
    if (PeekToken() != TokenSemicolon) return PeekToken();
    AcceptToken();
  }
}

void ParseStatement(bool returnAllowed, Label* breakLabel, Label* continueLabel) {
  const NestingLevel level(nesting);
  switch (PeekToken()) {
    // The empty statement: the token belongs to whoever encloses it.
    case TokenEnd:
    case TokenElse:
    case TokenUntil:
    case TokenSemicolon:
      return;
    case TokenBegin:
      return ParseCompound(returnAllowed, breakLabel, continueLabel);
    case TokenReturn:
      return ParseReturn(returnAllowed);
    case TokenIf:
      return ParseIfStatement(returnAllowed, breakLabel, continueLabel);
    case TokenWhile:
      return ParseWhileLoop(returnAllowed, breakLabel, continueLabel);
    case TokenRepeat:
      return ParseRepeatLoop(returnAllowed, breakLabel, continueLabel);
    case TokenLoop:
      return ParseEndlessLoop(returnAllowed, breakLabel, continueLabel);
    case TokenFor:
      return ParseForLoop(returnAllowed, breakLabel, continueLabel);
    case TokenCase:
      return ParseCaseStatement(returnAllowed, breakLabel, continueLabel);
    case TokenIdentifier:
      return ParseAssignmentOrCall();
    case TokenBreak:
    case TokenExit:
      return ParseBreak(breakLabel);
    case TokenContinue:
      return ParseContinue(continueLabel);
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
}
