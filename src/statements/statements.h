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
// When an interrupt routine has selected bank n, the main body's entry
// moves the stack pointer to 8 * (n + 1) - 1, above the banks in use.
void CodeBlockEntry(unsigned registerBank = 0);

// Forgets the banks in use, for a fresh compile and tests.
void ResetBlockCode();

// FOR counters are numbered from 1 again.
void ResetLoops();

// Both of the above and no open statement: a fresh run.
void ResetStatements();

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

// ---------------------------------------------------------------------------
// IF, the loops and CASE: each is parsed from its keyword, which is pending.
// The loops give the statements inside them their own BREAK/EXIT and
// CONTINUE targets; IF and CASE pass the context through.
// ---------------------------------------------------------------------------

// IF condition THEN statement [ELSE statement]
void ParseIfStatement(bool returnAllowed, Label* breakLabel, Label* continueLabel);
// WHILE condition DO statement: tested before every round.
void ParseWhileLoop(bool returnAllowed, Label* breakLabel, Label* continueLabel);
// REPEAT sequence UNTIL condition: tested after every round.
void ParseRepeatLoop(bool returnAllowed, Label* breakLabel, Label* continueLabel);
// LOOP sequence END: left by BREAK, EXIT or RETURN only.
void ParseEndlessLoop(bool returnAllowed, Label* breakLabel, Label* continueLabel);
// FOR variable := start TO end DO statement: a hidden byte counts the
// rounds, end - start + 1 modulo 256 (0 runs 256 times).
void ParseForLoop(bool returnAllowed, Label* breakLabel, Label* continueLabel);
// CASE selector OF arms [ELSE sequence] END, on the selector's low byte.
void ParseCaseStatement(bool returnAllowed, Label* breakLabel, Label* continueLabel);

// ---------------------------------------------------------------------------
// Simple statements: each is parsed from its first token, which is pending
// ---------------------------------------------------------------------------

// name := expression, name^ := expression (a WORD name points into external
// memory), or a procedure call that stores its arguments into the
// parameters' cells before the ACALL/LCALL.
void ParseAssignmentOrCall();

// INCR, DECR, SHL or SHR "(" variable ")": the cell changed in place.
void ParseInPlaceStatement();

// SET, CLR or CPL "(" bit ")" or "(" variable "," bit number ")".
void ParseBitStatement();

// INLINE "(" opcode [ "," operand ... ] { "," opcode ... } ")": whole
// instructions, each opcode followed by as many bytes as it needs.
void ParseInline();

// Skips what is left of a statement after an undefined name has been
// reported: up to the next ";", END, ELSE, UNTIL or the end of input.
void SkipStatement();
