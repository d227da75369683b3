#include <gtest/gtest.h>

#include <string>

#include "declarations/declarations.h"
#include "driver/driver.h"
#include "output/output.h"
#include "source/source.h"
#include "test_support.h"

namespace {
class Reset : public CompilerTest {};

// What one compile in this process printed: HEX text, full listing, messages.
struct Outcome {
  std::string hex, listing, errors;
  unsigned errorCount = 0;
  bool operator==(const Outcome&) const = default;
};

Outcome Compile(const std::string& path) {
  ResetCompiler();
  ListingFlags() = ListSource | ListCode | ListSymbols | ListTokens;
  HexFile = tmpfile();
  ListingFile = tmpfile();
  testing::internal::CaptureStderr();
  if (PushSourceFile(path.c_str())) ParseProgram();
  WriteCode();
  HexFinish(0);
  Outcome outcome;
  outcome.errors = testing::internal::GetCapturedStderr();
  outcome.errorCount = ErrorCount;
  outcome.hex = StreamContents(HexFile);
  outcome.listing = StreamContents(ListingFile);
  fclose(HexFile);
  fclose(ListingFile);
  return outcome;
}

// A program that leaves state behind in every subsystem it passes: an
// interrupt routine with a register bank, a FOR counter, labels, strings,
// a table, an assertion and an open conditional on the way.
constexpr const char* Program = R"(PROGRAM again;
CONST Greeting = "hi";
VAR n : BYTE;
VAR w : WORD;
TABLE t : ARRAY 3 OF BYTE = [1, 2, 3];
INTERRUPT 2 [2];
BEGIN
  INCR(n)
END;
PROCEDURE add (k : BYTE; VAR sum : WORD);
BEGIN
  sum := sum + k
END;
BEGIN
  w := 0;
  FOR n := 1 TO 3 DO add(t[n - 1], w);
.ifdef again
  IF w = 6 THEN w := Greeting[0]
.endif
END.
)";

TEST_F(Reset, OneCompileAfterAnotherGivesTheSameResult) {
  TempDir dir;
  const std::string path = dir.Write("again.pas", Program);
  const Outcome first = Compile(path);
  EXPECT_EQ(first.errorCount, 0u) << first.errors;
  EXPECT_NE(first.hex.find(":00000001ff"), std::string::npos);
  EXPECT_EQ(Compile(path), first);
}

// -M lists what this compile read, not what an earlier one did.
TEST_F(Reset, TheFilesReadAreThoseOfThisCompile) {
  TempDir dir;
  Compile(dir.Write("first.pas", "PROGRAM first;\nBEGIN END.\n"));
  const std::string second = dir.Write("second.pas", "PROGRAM second;\nBEGIN END.\n");
  Compile(second);
  ASSERT_EQ(SourceFilesRead(), 1u);
  EXPECT_EQ(SourceFileRead(0), second);
}

TEST_F(Reset, AFailedCompileLeavesNothingForTheNext) {
  TempDir dir;
  const std::string good = dir.Write("again.pas", Program);
  const std::string bad =
      dir.Write("bad.pas",
                "PROGRAM bad ([0x100..0x7FF] [0x8000..0xFFFF] [0x20..0x7F]);\nVAR x : BYTE;\nINTERRUPT 1 [3];\nBEGIN\nEND;\n"
                "BEGIN\n  y := 1;\n  FOR x := 1 TO 2 DO x := 0\nEND.\n");
  const Outcome fresh = Compile(good);
  EXPECT_GT(Compile(bad).errorCount, 0u);
  EXPECT_EQ(Compile(good), fresh);
}
}  // namespace
