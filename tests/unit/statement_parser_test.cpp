// The statement parser's loop context: BREAK, EXIT and CONTINUE jump to the
// labels an enclosing loop hands down, through BEGIN, and never out of LOCK.
// The loops themselves are compiled elsewhere; here the labels are given.
#include <gtest/gtest.h>

#include "expression_test_support.h"
#include "statements/statements.h"
#include "treecomp_test_support.h"

namespace {
class StatementParserTest : public ExpressionTest {};

// A loop's continue label placed at 0x40, its break label after the body.
Emitted LoopBody() {
  return EmitOf([] {
    Label next = NewLabel();
    Label done = NewLabel();
    CodeLabel(next);
    EXPECT_EQ(ParseStatementSeq({true, &done, &next}), TokenEnd);
    CodeLabel(done);
  });
}

TEST_F(StatementParserTest, LoopStatementsJumpToTheLoopsLabels) {
  // CONTINUE goes back with SJMP; BREAK and EXIT go forward in the long form
  // that -j leaves by default, filled in when the break label is placed.
  Open("CONTINUE; BEGIN BREAK END; EXIT END");
  EXPECT_EQ(LoopBody().bytes, "80 FE 02 00 48 02 00 48");
}

// Under -j 1 the forward jump is a SJMP as well.
TEST_F(StatementParserTest, ForwardJumpsFollowTheJumpOption) {
  Open("BREAK; CONTINUE END");
  const Emitted emitted = EmitOf([] {
    OptionSlot('j') = 1;
    Label next = NewLabel();
    Label done = NewLabel();
    CodeLabel(next);
    ParseStatementSeq({true, &done, &next});
    CodeLabel(done);
  });
  EXPECT_EQ(emitted.bytes, "80 02 80 FC");
}

TEST_F(StatementParserTest, LockHidesTheLoopsLabels) {
  const char* const sources[] = {"LOCK BREAK END END", "LOCK EXIT END END",
                                 "LOCK BEGIN CONTINUE END END END", "LOCK LOCK RETURN END END END"};
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    Open(source);
    Label next = NewLabel();
    Label done = NewLabel();
    CodeLabel(next);
    EXPECT_EXIT(ParseStatementSeq({true, &done, &next}), testing::ExitedWithCode(1),
                "Befehl erwartet");
  }
}
}  // namespace
