// IF and the loops: each statement makes its labels, lets the tree compiler
// lay down the test of its condition, compiles the statements inside it and
// places its labels. Every test jumps when its condition is false.
#include <cstdio>

#include "declarations/declarations.h"
#include "diagnostics/diagnostics.h"
#include "statements/statements.h"
#include "treecomp/treecomp.h"

namespace {
// What the loops remember across statements; reset by assigning a fresh one.
struct LoopState {
  // Numbers the hidden counters of all FOR statements of a run, from 1.
  unsigned forCounter = 0;
};
LoopState state;

// Carries a FOR on after a name that is no variable was reported, so that
// one mistake gives one message.
const Symbol standIn = {"?", ClassVar, SpaceData, TypeByte, false, false, false, 0, 0, ShownAsNumber};

// A condition: any value other than 0 is true.
void ParseCondition(Label& falseLabel) {
  ParseTypedExpression(TypeByte);
  CompileCond(falseLabel, false);
}

// ---------------------------------------------------------------------------
// FOR
// ---------------------------------------------------------------------------

// The loop variable: a plain variable; anything else is reported.
const Symbol& LoopVariable(const Symbol* v) {
  if (v == nullptr) return standIn;  // the undefined name is already reported
  if (v->symbolClass != ClassVar || v->isReference) Error(Msg::VariableExpected);
  if (v->symbolClass != ClassVar) return standIn;
  if (v->type != TypeWord && v->type != TypeByte) Error(Msg::ExpressionTypeExpected, "numeric");
  return *v;
}

// The width against which constant bounds are checked; the stand-in of a
// name already reported gets no further messages.
unsigned LoopWidth(const Symbol& v) { return &v != &standIn ? TypeWidth(v.type) : 2; }

// One byte of internal memory per FOR statement, never shared, holds the
// rounds still to run.
Symbol& NewLoopCounter() {
  char name[12];  // "<for:%u>" cut to 11 characters
  snprintf(name, sizeof name, "<for:%u>", ++state.forCounter);
  Symbol* counter = DefineSymbol(ClassVar, name);
  counter->type = TypeByte;
  counter->space = SpaceData;
  // A variable placed at an explicit address may lie over the counter.
  const bool overlaid = InternalNext() >= 0 && InternalByteInUse(static_cast<unsigned>(InternalNext()));
  AllocateStorage(counter);
  if (!overlaid) NoteLoopCounter(counter->address);
  return *counter;
}

// The counter is a byte and the body runs at least once, so constant bounds
// that ask for no round or for more than 256 run another number of rounds.
void CheckRounds(uint16_t start, uint16_t end) {
  const long asked = static_cast<long>(end) - static_cast<long>(start) + 1;
  if (asked >= 1 && asked <= 256) return;
  const unsigned count = static_cast<unsigned>(asked) & 0xFF;
  char rounds[8];
  snprintf(rounds, sizeof rounds, "%u", count == 0 ? 256 : count);
  Warning(Msg::ForRounds, rounds);
}

// counter := end - start + 1 in one byte: with a constant start as
// end - (start - 1), otherwise as (end + 1) - variable once the variable
// holds start.
void CompileRounds(const Symbol& v, const Symbol& counter, bool constantStart, uint16_t start) {
  const unsigned width = TypeWidth(v.type);
  Node* cell = Constant(counter.address);
  ExpectToken(TokenTo);
  Node* end = ParseStoredValue(TypeWord, LoopWidth(v));
  if (constantStart && end->kind == NodeConst) CheckRounds(start, end->value);
  Node* rounds;
  if (constantStart) {
    rounds = Operation(NodeSub, 1, 0, end, Constant(static_cast<uint16_t>(start - 1)));
  } else {
    Node* past = Operation(NodeAdd, width, 0, end, Constant(1));
    rounds = Operation(NodeSub, 1, 0, past, MemRead(v.space, width, Constant(v.address)));
  }
  MemWrite(SpaceData, 1, cell, rounds);
  CompileTree();
}

// The variable steps in its own width; the node takes its address in the
// width of its memory space, as INCR does, so an external address keeps its
// high byte.
void CompileLoopStep(const Symbol& v) {
  CellOperation(NodeMemInc, v.space, TypeWidth(v.type), Constant(v.address));
  CompileTree();
}

void CompileCountDown(Symbol& counter, Label& top) {
  const unsigned width = GetAddress(&counter);
  CellOperation(NodeMemDec, SpaceData, width, LastNode());
  CompileCondNonZero(top);
}
}  // namespace

void ParseIfStatement(const StatementContext& context) {
  ExpectToken(TokenIf);
  Label elseLabel = NewLabel();
  ParseCondition(elseLabel);
  ExpectToken(TokenThen);
  ParseStatement(context);
  if (PeekToken() != TokenElse) return CodeLabel(elseLabel);
  AcceptToken();
  Label endLabel = NewLabel();
  CodeJumpLabel(endLabel, 0, 0);
  CodeLabel(elseLabel);
  ParseStatement(context);
  CodeLabel(endLabel);
}

void ParseWhileLoop(const StatementContext& context) {
  ExpectToken(TokenWhile);
  Label topLabel = NewLabel();
  Label exitLabel = NewLabel();
  CodeLabel(topLabel);
  ParseCondition(exitLabel);
  ExpectToken(TokenDo);
  ParseStatement(LoopBody(context, &exitLabel, &topLabel));
  CodeJumpLabel(topLabel, 0, 0);
  CodeLabel(exitLabel);
}

// CONTINUE goes back to the top, not to the test.
void ParseRepeatLoop(const StatementContext& context) {
  const OpenBlock open(TokenRepeat, TokenUntil);
  ExpectToken(TokenRepeat);
  Label topLabel = NewLabel();
  Label exitLabel = NewLabel();
  CodeLabel(topLabel);
  ParseStatementSeq(LoopBody(context, &exitLabel, &topLabel));
  ExpectToken(TokenUntil);
  // The top lies behind: a jump back always takes a form that reaches.
  ParseCondition(topLabel);
  CodeLabel(exitLabel);
}

// Left only by BREAK, EXIT or RETURN.
void ParseEndlessLoop(const StatementContext& context) {
  const OpenBlock open(TokenLoop, TokenEnd);
  ExpectToken(TokenLoop);
  Label topLabel = NewLabel();
  Label exitLabel = NewLabel();
  CodeLabel(topLabel);
  ParseStatementSeq(LoopBody(context, &exitLabel, &topLabel));
  CodeJumpLabel(topLabel, 0, 0);
  CodeLabel(exitLabel);
  ExpectToken(TokenEnd);
}

// variable := start; counter := end - start + 1; top: body; next: variable
// := variable + 1; DJNZ counter, top. The test is at the end, so the body
// runs at least once, and the end is evaluated once, before the body.
void ParseForLoop(const StatementContext& context) {
  ExpectToken(TokenFor);
  Label topLabel = NewLabel();
  Label nextLabel = NewLabel();
  Label exitLabel = NewLabel();
  ExpectToken(TokenIdentifier);
  const Symbol& v = LoopVariable(LookupSymbol(TokenText()));
  Node* cell = Constant(v.address);
  ExpectToken(TokenAssign);
  Node* start = ParseStoredValue(TypeWord, LoopWidth(v));
  const bool constantStart = start->kind == NodeConst;
  const uint16_t startValue = start->value;
  MemWrite(v.space, TypeWidth(v.type), cell, start);
  CompileTree();
  Symbol& counter = NewLoopCounter();
  CompileRounds(v, counter, constantStart, startValue);
  ExpectToken(TokenDo);
  CodeLabel(topLabel);
  ParseStatement(LoopBody(context, &exitLabel, &nextLabel));
  CodeLabel(nextLabel);
  CompileLoopStep(v);
  CompileCountDown(counter, topLabel);
  CodeLabel(exitLabel);
}

void ResetLoops() { state = LoopState{}; }
