/*
 * Checks what the scanner receives from a source with dot commands: conditionals, includes, option
 * lines, .show and .assert. Most tests write a source into a temporary directory, pull it through
 * Read until no file is open, and compare the lines handed out. Others run Read for its effects
 * and look at option slots, messages, the listing or the code address.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "emitter/emitter.h"
#include "source/source.h"
#include "symbols/symbols.h"
#include "test_support.h"

namespace {
class Preprocessor : public CompilerTest {
 protected:

  // The lines the scanner would see from the source, up to its end, without
  // line breaks; the empty text of each file's end shows as "<end>".
  std::vector<std::string> Read(const std::string& source, const std::string& name = "main.pas") {
    EXPECT_TRUE(PushSourceFile(dir_.Write(name, source).c_str()));
    std::vector<std::string> lines;
    // The depth drops to 0 only once the outermost file's own end has been handed out, so that end
    // gets its mark too.
    while (IncludeDepth() > 0) {
      std::string line = ReadSourceLine();
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      // A blank source line would look the same as a file's end, so compared sources must hold
      // none.
      lines.push_back(line.empty() ? "<end>" : line);
    }
    return lines;
  }

  TempDir dir_;
};

using Lines = std::vector<std::string>;

TEST_F(Preprocessor, IfdefTestsVisibleNamesInEverySpelling) {
  DefineSymbol(ClassConst, "x");
  // Defined as "x" and asked for as "X", the name must be found regardless of case, of a blank
  // after the dot, of a tab or of a carriage return left on the line.
  for (const char* line : {".ifdef X", ".IFDEF x", ". ifdef X", ".ifdef\tX", ".ifdef X\r"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(Read(std::string(line) + "\nyes\n.else\nno\n.endif\nafter\n"),
              (Lines{"yes", "after", "<end>"}));
  }
  EXPECT_EQ(Read(".ifndef X\nno\n.else\nyes\n.endif\n"), (Lines{"yes", "<end>"}));
  EXPECT_EQ(Read(".ifdef Y\nno\n.endif\n.ifndef Y\nyes\n.endif\n"), (Lines{"yes", "<end>"}));
}

TEST_F(Preprocessor, OpenScopeOwnersCountAsNotDeclared) {
  // The name is in the symbol table here, but its class makes .ifdef treat it as unknown.
  DefineSymbol(ClassScope, "prog");
  EXPECT_EQ(Read(".ifdef prog\nno\n.endif\n"), (Lines{"<end>"}));
}

TEST_F(Preprocessor, AbsentNamesAreNotDeclared) {
  EXPECT_EQ(Read(".ifdef\nno\n.endif\n.ifndef\nyes\n.endif\n"), (Lines{"yes", "<end>"}));
}

TEST_F(Preprocessor, ElseWithoutConditionalSkipsToTheEnd) {
  // The lone .else skips b up to the first .endif; the second .endif has nothing to close and
  // passes silently between c and d.
  EXPECT_EQ(Read("a\n.else\nb\n.endif\nc\n.endif\nd\n"), (Lines{"a", "c", "d", "<end>"}));
  EXPECT_EQ(Read("a\n.else\nb\n"), (Lines{"a", "<end>"}));
}

TEST_F(Preprocessor, NestedConditionalsInsideASkippedBranchKeepSkipping) {
  DefineSymbol(ClassVar, "x");
  // The inner .ifdef x would hold by itself, yet a and b both stay hidden, and the inner .endif
  // must not end the outer skip, or c would show.
  EXPECT_EQ(Read(".ifdef nope\n.ifdef x\na\n.else\nb\n.endif\nc\n.endif\nd\n"),
            (Lines{"d", "<end>"}));
}

TEST_F(Preprocessor, EofEndsTheFileEvenWhileSkipping) {
  dir_.Write("inc.pas", "i1\n.ifdef nope\n.eof\n.endif\ni2\n");
  // The skip begun in inc.pas must not carry over: m2 is still read although i2 is not.
  EXPECT_EQ(Read("m1\n.fi inc.pas\nm2\n"), (Lines{"m1", "i1", "<end>", "m2", "<end>"}));
  EXPECT_EQ(Read("a\n.EOF\nb\n"), (Lines{"a", "<end>"}));
}

TEST_F(Preprocessor, AConditionalOpenAtTheEndOfAFileIsClosedThere) {
  dir_.Write("inc.pas", "i1\n.ifdef nope\ni2\n");
  EXPECT_EQ(Read(".fi inc.pas\nm\n"), (Lines{"i1", "<end>", "m", "<end>"}));
}

TEST_F(Preprocessor, SkippedCommandsHaveNoEffect) {
  // If skipped commands ran, .fi and .bogus could raise errors and .w+ would set its slot to 1.
  EXPECT_EQ(Read(".ifdef nope\n.show hidden\n.fi missing.pas\n.w+\n.bogus\n.endif\n"),
            (Lines{"<end>"}));
  EXPECT_EQ(OptionSlot('w'), 0);
  EXPECT_EQ(ErrorCount, 0u);
}

TEST_F(Preprocessor, ShowWritesTheRestOfTheLine) {
  testing::internal::CaptureStdout();
  Read(".show Hallo  Welt \r\n.SHOW\n. show\tx\n.show\n");
  // One separator after the command is dropped; inner and trailing blanks stay, while the carriage
  // return goes.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "*** Hallo  Welt \n*** \n*** x\n*** \n");
}

TEST_F(Preprocessor, OptionLinesWriteTheirSlots) {
  // Starts at 9 so that the 0 expected below can only come from .l-.
  OptionSlot('l') = 9;
  Read(".w+\n.E+\n.j=2\n.l-\n.c=-5\n.t+\n.t-\n");
  EXPECT_EQ(OptionSlot('w'), 1);
  EXPECT_EQ(OptionSlot('e'), 1);
  EXPECT_EQ(OptionSlot('j'), 2);
  EXPECT_EQ(OptionSlot('l'), 0);
  EXPECT_EQ(OptionSlot('c'), -5);
  EXPECT_EQ(OptionSlot('t'), 0);
}

TEST_F(Preprocessor, UnknownCommandsAreReported) {
  testing::internal::CaptureStderr();
  const std::string name = dir_.Path("main.pas");
  Read(".bogus x\n.\n.j=\n.j=x\n.1+\n.w*\n");
  std::string expected;
  int line = 1;
  // Each bad command stands on its own line, so the counter runs from 1 to 6. Only the first word
  // is quoted: "bogus", without its x.
  for (const char* command : {"bogus", "", "j=", "j=x", "1+", "w*"}) {
    expected += name + ":" + std::to_string(line++) + ":0: Fehler: Unbekanntes Praeprozessorkommando \"" +
                command + "\"\n\n";
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
  EXPECT_EQ(ErrorCount, 6u);
}

TEST_F(Preprocessor, WPlusTurnsLaterWarningsIntoErrors) {
  Read(".w+\n");
  testing::internal::CaptureStderr();
  // No file is open any more, hence the position "-:0:0".
  Warning(Msg::ConditionAlways, "true");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "-:0:0: Fehler: Bedingung wird immer zu \"true\" ausgewertet.\n\n");
  EXPECT_EQ(ErrorCount, 1u);
}

TEST_F(Preprocessor, LMinusStopsTheEchoFromTheNextLine) {
  ListingFile = tmpfile();
  ListingFlags() = ListSource;
  Read("a\n.l-\nb\n");
  // The .l- line is itself missing from the listing, so the switch acts before that line would be
  // echoed.
  EXPECT_EQ(StreamContents(ListingFile), "; " + dir_.Path("main.pas") + ":1: a\n");
  fclose(ListingFile);
  ListingFile = nullptr;
  ResetListingSection();
}

TEST_F(Preprocessor, FiIncludesRelativeToTheIncludingFileAndIgnoresAMissingName) {
  dir_.Write("sub/inc.pas", "i\n");
  // The bare .fi adds neither a line nor an end mark.
  EXPECT_EQ(Read("a\n.fi sub/inc.pas\r\n.fi\nb\n", "main.pas"),
            (Lines{"a", "i", "<end>", "b", "<end>"}));
}

TEST_F(Preprocessor, AssertSetsTheCodeAddressAndExpectsBytes) {
  // The digits are hexadecimal without a prefix: 1234 becomes the address, 12 and 34 the two bytes
  // that Code2 then has to produce.
  Read(".assert 1234 12 34\n");
  EXPECT_EQ(GetPC(), 0x1234);
  testing::internal::CaptureStdout();
  Code2(0x12, 0x34);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "*** Assertion holds :-) ***\n");
}
}  // namespace
