// Statements: the statement parser, the control flow each statement lays
// down around its expression trees, and the entry and exit code of routines.
#pragma once

#include <string>

#include "emitter/emitter.h"
#include "expressions/expressions.h"
#include "source/source.h"

// ---------------------------------------------------------------------------
// Block entry and exit code
// ---------------------------------------------------------------------------

// What kind of routine's body is being compiled.
enum BlockKind : uint8_t {
  BlockProgram,
  BlockProcedure,
  BlockInterrupt,      // saves PSW, ACC, DPL, DPH and B
  BlockInterruptBare,  // saves nothing (register bank 0)
};

// The entry sequence of a block of the kind. An interrupt routine that
// saves registers then selects register bank 1-3 when one is given, so it
// cannot overwrite the R0-R7 of the code it interrupted.
// When an interrupt routine has selected bank n, the main body's entry
// moves the stack pointer to 8 * (n + 1) - 1, above the banks in use.
void CodeBlockEntry(BlockKind kind, unsigned registerBank = 0);

// SP as the main body leaves it after its entry: 7, the reset value, or
// just above the highest register bank that an interrupt routine selects.
uint8_t MainStackPointer();

// The register banks in use as a bit set: bank 0, and every bank an
// interrupt routine selects.
unsigned RegisterBanksInUse();
// Once a routine's code is laid: a bank its code turned out not to need
// (-O) is in use no more.
void SettleRegisterBank();

// Forgets the banks in use, for a fresh compile and tests.
void ResetBlockCode();

// FOR counters are numbered from 1 again.
void ResetLoops();

// The above, the stack analysis below and no open statement: a fresh run.
void ResetStatements();

// The exit sequence of a block of the kind: after a body and at RETURN.
void CodeBlockExit(BlockKind kind);

// The exit of a block without a statement part: nothing was saved.
void CodeEmptyBlockExit(BlockKind kind);

// ---------------------------------------------------------------------------
// Stack use. Names are declared before use and no routine can call itself,
// so when a routine's body ends, every routine it calls is complete and its
// worst case known: the one pass finds the program's deepest stack.
// ---------------------------------------------------------------------------

// The block parser reports every routine: when its declarations are done,
// with its name and BlockKind; after its entry code, when it has a body (so
// the main body's first statement is known); and after its exit, with its
// entry address.
void BeginRoutineStack(const char* name, BlockKind kind);
void MarkBodyStart();
void EndRoutineStack(uint16_t entry);

// A call pushes its return address; the routine called then needs its own
// worst case on top of it.
void CountCall(uint16_t entry);

// LOCK pushes IE (bytes 1) and pops it after its statements (bytes -1).
void CountPush(int bytes);

// INLINE code may push or call anything; it is not analysed, only noted.
void NoteInlineCode();

// Before a store: SP := constant as the first code of the main body tells
// where the stack begins, instead of MainStackPointer.
void NoteStackPointerWrite(const Symbol& target, const Node* value);

// The program's stack, known once the main body is done.
struct StackUse {
  unsigned bytes = 0;      // the worst case: main body and two interrupts
  std::string chain;       // the calls that reach it, "p -> a + <interrupt:000b>"
  unsigned start = 0;      // the stack's first byte, SP + 1
  unsigned room = 0;       // free bytes from start to the first byte in use
  int suggestedSP = -1;    // an SP with room for the worst case, or -1
  bool inlineCode = false; // the program holds INLINE code
};
StackUse ProgramStackUse();

// Warns when the worst case reaches past the room: with its chain, the
// bytes needed, the room and an SP that leaves enough.
void CheckStackRoom();

// Forgets every routine, for a fresh compile and tests.
void ResetStackUse();

// ---------------------------------------------------------------------------
// Statement parser
// ---------------------------------------------------------------------------

// What the statements of a sequence may do besides going on: whether RETURN
// may stand here, and the targets of BREAK/EXIT and CONTINUE (null outside a
// loop). IF, CASE and BEGIN ... END pass it on; a loop gives its body its own
// targets; LOCK allows none of them, and says so when one is tried.
struct StatementContext {
  bool returnAllowed = false;
  Label* breakLabel = nullptr;
  Label* continueLabel = nullptr;
  BlockKind block = BlockProgram;  // what RETURN leaves
  bool locked = false;             // inside LOCK ... END
  // Under -g the routine leaves through one exit, which RETURN jumps to:
  // a debugger follows a call to its routine's one RET.
  Label* routineExit = nullptr;
};

// The context of a routine's body: RETURN allowed, no loop around it.
constexpr StatementContext RoutineBody(BlockKind kind, Label* exit = nullptr) {
  return {true, nullptr, nullptr, kind, false, exit};
}

// The context of a loop's body: its own targets for BREAK and CONTINUE.
constexpr StatementContext LoopBody(const StatementContext& outer, Label* exit, Label* next) {
  return {outer.returnAllowed, exit, next, outer.block, outer.locked, outer.routineExit};
}

// statement { ";" statement }; returns the token after the sequence, not
// consumed.
TokenCode ParseStatementSeq(const StatementContext& context);

// Parses and compiles one statement; a token that starts none is fatal.
void ParseStatement(const StatementContext& context);

// ---------------------------------------------------------------------------
// IF, the loops and CASE: each is parsed from its keyword, which is pending.
// The loops give the statements inside them their own BREAK/EXIT and
// CONTINUE targets; IF and CASE pass the context through.
// ---------------------------------------------------------------------------

// IF condition THEN statement [ELSE statement]
void ParseIfStatement(const StatementContext& context);
// WHILE condition DO statement: tested before every round.
void ParseWhileLoop(const StatementContext& context);
// REPEAT sequence UNTIL condition: tested after every round.
void ParseRepeatLoop(const StatementContext& context);
// LOOP sequence END: left by BREAK, EXIT or RETURN only.
void ParseEndlessLoop(const StatementContext& context);
// FOR variable := start TO end DO statement: a hidden byte counts the
// rounds, end - start + 1 modulo 256 (0 runs 256 times).
void ParseForLoop(const StatementContext& context);
// CASE selector OF arms [ELSE sequence] END, on the selector's low byte.
void ParseCaseStatement(const StatementContext& context);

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
