// Statements: the statement parser, the control flow each statement lays
// down around its expression trees, and the entry and exit code of routines.
#pragma once

#include "emitter/emitter.h"
#include "source/source.h"

// ---------------------------------------------------------------------------
// Block entry and exit code
// ---------------------------------------------------------------------------

// The values of BlockKind: what kind of routine's body is being compiled.
constexpr int BlockProgram = 0;
constexpr int BlockProcedure = 1;
constexpr int BlockInterrupt = 2;      // saves PSW, ACC, DPL, DPH and B
constexpr int BlockInterruptBare = 3;  // saves nothing (register bank 0)

// Set by the block parser after a block's declarations, before its body;
// read by the entry and exit code and by RETURN.
extern int BlockKind;

// The entry sequence of the current BlockKind. An interrupt routine that
// saves registers then selects register bank 1-3 when one is given, so it
// cannot overwrite the R0-R7 of the code it interrupted.
void CodeBlockEntry(unsigned registerBank = 0);

// The exit sequence of the current BlockKind: after a body and at RETURN.
void CodeBlockExit();

// The exit of a block without a statement part: nothing was saved.
void CodeEmptyBlockExit();

// ---------------------------------------------------------------------------
// Statement parser
// ---------------------------------------------------------------------------

// statement { ";" statement }; returns the token after the sequence, not
// consumed. The context passes to nested statements: whether RETURN may
// stand here, and the targets of BREAK/EXIT and CONTINUE (null outside a loop).
TokenCode ParseStatementSeq(bool returnAllowed, Label* breakLabel, Label* continueLabel);

// Parses and compiles one statement; a token that starts none is fatal.
void ParseStatement(bool returnAllowed, Label* breakLabel, Label* continueLabel);
