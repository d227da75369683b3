// CASE: the selector's low byte goes into A once; each arm then tests its
// labels by adding constants to A and jumping on the zero or carry flag, so
// no comparison needs a second register. What has been added so far is
// known at compile time, so a single value costs at most one addition and a
// range two.
#include "diagnostics/diagnostics.h"
#include "statements/statements.h"
#include "treecomp/treecomp.h"

namespace {
// hi - lo of a range: it may span at most 255 values.
constexpr uint16_t MaxRangeSpan = 254;

// The jump of one label's test: on a match to the arm's body, or, as the
// last test of an arm under -j 1, on a mismatch straight to the next arm.
struct TestJump {
  uint8_t toBody;
  uint8_t toNext;
};
constexpr TestJump SingleJump = {OpJz, OpJnz};  // A = 0 on a match
constexpr TestJump RangeJump = {OpJnc, OpJc};   // the carry is set outside the range

// One arm's labels.
struct Arm {
  Label next;
  Label body;
};

// Where each value of the selector's low byte was first a label, so that a
// label whose arm can never run for it is warned about. Only the bits are
// cleared: a CASE is entered often, and a place is read only once set.
struct LabelsSeen {
  struct Place {
    uint16_t file, column;
    uint32_t line;
  } first[256];
  uint64_t seen[4] = {};
  bool Seen(unsigned value) const { return (seen[value / 64] >> (value % 64) & 1u) != 0; }
  void Mark(unsigned value, const SourcePlace& place) {
    seen[value / 64] |= uint64_t{1} << (value % 64);
    first[value] = Place{place.file, place.column, place.line};
  }
  SourcePlace First(unsigned value) const {
    return SourcePlace{first[value].file, first[value].column, first[value].line};
  }
};

// Warns once per label, at the first of its values already taken.
void CheckNewLabels(LabelsSeen& labels, const SourcePlace& place, uint16_t lo, unsigned count) {
  bool warned = false;
  for (unsigned i = 0; i < count; ++i) {
    const unsigned value = (lo + i) & 0xFF;
    if (!labels.Seen(value)) {
      labels.Mark(value, place);
    } else if (!warned) {
      warned = true;
      const SourcePlace first = labels.First(value);
      AddNote(first, Msg::FirstCaseLabel, FormatText("%u", value).c_str());
      WarningAt(place, Msg::DuplicateCaseLabel, FormatText(Msg::LabelInLine, value, first.line).c_str());
    }
  }
}

// The shortest way to add e to A.
void CodeAddToAcc(uint8_t e) {
  if (e == 0) return;
  if (e == 1) return Code1(OpIncA);
  if (e == 0xFF) return Code1(OpDecA);
  Code2(OpAddImm, e);
}

// lo [".." hi]: the number of values the label covers.
unsigned ParseLabelRange(uint16_t lo) {
  if (PeekToken() != TokenRange) return 1;
  AcceptToken();
  const uint16_t hi = ConstExpression();
  const uint16_t span = static_cast<uint16_t>(hi - lo);
  if (span <= MaxRangeSpan) return span + 1u;
  Error(Msg::CompilerRestriction, "case:range");
  return 1;
}

// One label's test; true when another label of the same arm follows. offset
// is what the CASE has added to A so far: A = selector + offset, modulo 256,
// wherever a test begins.
bool CompileCaseLabel(Arm& arm, uint8_t& offset, LabelsSeen& labels) {
  PeekToken();
  const SourcePlace place = CurrentPlace();
  const uint16_t lo = ConstExpression();
  const unsigned count = ParseLabelRange(lo);
  CheckNewLabels(labels, place, lo, count);
  // Brings A to selector - lo.
  const uint8_t e = static_cast<uint8_t>(0u - lo - offset);
  CodeAddToAcc(e);
  offset = static_cast<uint8_t>(offset + e);
  TestJump jump = SingleJump;
  if (count > 1) {
    // The carry now tells whether selector - lo >= count.
    offset = static_cast<uint8_t>(offset - count);
    Code2(OpAddImm, static_cast<uint8_t>(0u - count));
    jump = RangeJump;
  }
  const bool last = PeekToken() != TokenComma;
  if (last && JumpPolicy() == 1) {
    CodeJumpLabel(arm.next, jump.toNext, 0);
    return false;
  }
  CodeJumpLabel(arm.body, jump.toBody, 0);
  if (!last) {
    ExpectToken(TokenComma);
    return true;
  }
  CodeJumpLabel(arm.next, 0, 0);
  return false;
}

// labels ":" statement ";", then on to the end of the CASE.
void ParseArm(Label& endLabel, uint8_t& offset, LabelsSeen& labels, const StatementContext& context) {
  Arm arm{NewLabel(), NewLabel()};
  bool more;
  do more = CompileCaseLabel(arm, offset, labels);
  while (more);
  CodeLabel(arm.body);
  ExpectToken(TokenColon);
  ParseStatement(context);
  // Unlike Pascal, the last arm too ends with ";".
  if (PeekToken() == TokenEnd || PeekToken() == TokenElse) AddNote(PreviousTokenEnd(), Msg::CaseArmSemicolon);
  ExpectToken(TokenSemicolon);
  CodeJumpLabel(endLabel, 0, 0);
  CodeLabel(arm.next);
}

// The selector's low byte into A, as a store to the register ACC.
void CompileSelector() {
  Node* acc = Constant(SfrAcc);
  MemWrite(SpaceReg, 1, acc, ParseTypedExpression(TypeWord));
  CompileTree();
}
}  // namespace

void ParseCaseStatement(const StatementContext& context) {
  const OpenBlock open(TokenCase, TokenEnd);
  ExpectToken(TokenCase);
  CompileSelector();
  ExpectToken(TokenOf);
  Label endLabel = NewLabel();
  uint8_t offset = 0;
  LabelsSeen labels;
  do {
    ParseArm(endLabel, offset, labels, context);
  } while (PeekToken() != TokenEnd && PeekToken() != TokenElse);
  if (PeekToken() == TokenElse) {
    AcceptToken();
    ParseStatementSeq(context);
  }
  CodeLabel(endLabel);
  ExpectToken(TokenEnd);
}
