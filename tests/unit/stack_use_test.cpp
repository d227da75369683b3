// The stack analysis on routines reported directly, as the block parser
// reports them: figures, chains and the room, without a source program.
#include <gtest/gtest.h>

#include "declarations/declarations.h"
#include "statements/statements.h"
#include "test_support.h"

namespace {
class StackUseTest : public CompilerTest {
 protected:

  // One routine at the entry; its body runs the steps.
  template <typename Steps>
  static void Routine(const char* name, BlockKind kind, uint16_t entry, Steps steps) {
    BeginRoutineStack(name, kind);
    MarkBodyStart();
    steps();
    EndRoutineStack(entry);
  }
};

TEST_F(StackUseTest, CallsLockAndTwoNestedInterrupts) {
  Routine("leaf", BlockProcedure, 0x100, [] {});
  Routine("mid", BlockProcedure, 0x110, [] {
    CountCall(0x100);
    CountPush(1);  // LOCK leaf END: one byte more, no interrupt on top
    CountCall(0x100);
    CountPush(-1);
  });
  Routine("<interrupt:0003>", BlockInterrupt, 0x120, [] { CountCall(0x100); });
  Routine("<interrupt:000b>", BlockInterruptBare, 0x130, [] {});
  Routine("main", BlockProgram, 0x140, [] { CountCall(0x110); });
  const StackUse use = ProgramStackUse();
  // Under the LOCK: mid 2 + 1 + leaf 2 = 5 alone. Where interrupts come:
  // mid 2 + leaf 2 = 4, then 2 + 5 + 2 = 9 and the bare 2 on top of it.
  EXPECT_EQ(use.bytes, 4u + 9u + 2u);
  EXPECT_EQ(use.chain, "main -> mid -> leaf + <interrupt:0003> -> leaf + <interrupt:000b>");
  EXPECT_EQ(use.start, 0x08u);
  EXPECT_EQ(use.room, 0x100u - 0x08u);  // nothing declared: up to 0xFF
  EXPECT_FALSE(use.inlineCode);
}

TEST_F(StackUseTest, WithoutInterruptsTheDeepestLockCounts) {
  Routine("leaf", BlockProcedure, 0x100, [] {});
  Routine("main", BlockProgram, 0x140, [] {
    CountPush(1);
    CountCall(0x100);
    CountPush(-1);
    NoteInlineCode();
  });
  const StackUse use = ProgramStackUse();
  EXPECT_EQ(use.bytes, 3u);
  EXPECT_EQ(use.chain, "main -> leaf");
  EXPECT_TRUE(use.inlineCode);
}

TEST_F(StackUseTest, AnUnknownEntryCountsItsReturnAddress) {
  Routine("main", BlockProgram, 0x140, [] { CountCall(0x1234); });
  EXPECT_EQ(ProgramStackUse().bytes, 2u);
  EXPECT_EQ(ProgramStackUse().chain, "main");
}

TEST_F(StackUseTest, TheRoomEndsAtTheFirstVariableAndTheSuggestionLiesAboveTheScalars) {
  Symbol keep{"keep", ClassVar, SpaceData, TypeWord, false, false, false, 0, 0, ShownAsNumber};
  AllocateStorage(&keep);  // 0x20 and 0x21
  Routine("main", BlockProgram, 0x140, [] {});
  StackUse use = ProgramStackUse();
  EXPECT_EQ(use.room, 0x20u - 0x08u);
  EXPECT_EQ(use.suggestedSP, 0x21);
  EXPECT_TRUE(InternalByteInUse(0x21));
  EXPECT_FALSE(InternalByteInUse(0x22));
}
}  // namespace
