// The statement parser: a statement is recognised by its first token and
// compiled as soon as it has been read.
#include "driver/driver.h"
#include "statements/statements.h"

namespace {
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
}  // namespace

TokenCode ParseStatementSeq(bool returnAllowed, Label* breakLabel, Label* continueLabel) {
  for (;;) {
    ParseStatement(returnAllowed, breakLabel, continueLabel);
    if (PeekToken() != TokenSemicolon) return PeekToken();
    AcceptToken();
  }
}

void ParseStatement(bool returnAllowed, Label* breakLabel, Label* continueLabel) {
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
    default:
      FatalError(Msg::StatementExpected);
  }
}
