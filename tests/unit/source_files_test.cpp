/*
 * Exercises the stack of open source files: PushSourceFile opens a file on top, ReadSourceLine
 * reads from the innermost one, and IncludeDepth, SourceFileName and SourceLineNumber describe the
 * current state. The end of a file arrives as one empty string and closes it, so the next read
 * goes on in the including file; a read with nothing open gives nullptr instead. All of this state
 * is global, so a test must drain what it pushed before it checks for depth 0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "source/source.h"
#include "test_support.h"

class SourceFiles : public CompilerTest {};

namespace {
// Reads until the innermost file at entry has ended; returns each line
// prefixed with its position as "name:line:".
std::vector<std::string> ReadAll() {
  std::vector<std::string> lines;
  // At least one file must be open here: with a depth of 0 the loop condition would stay true
  // after everything has been read.
  const int depth = IncludeDepth();
  while (IncludeDepth() >= depth) {
    // The name is copied before the read and the number taken after it, because the read moves the
    // number on to the line it returns.
    std::string position = SourceFileName();
    const char* line = ReadSourceLine();
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so a plain name stays whole.
    position = position.substr(position.rfind('/') + 1) + ":" + std::to_string(SourceLineNumber()) + ":";
    // The read that ends the entry file returns "" and lowers the depth, so that empty line is not
    // recorded.
    if (line != nullptr && IncludeDepth() >= depth) lines.push_back(position + line);
  }
  return lines;
}

TEST_F(SourceFiles, LinesKeepTheirBreaksAndCarriageReturns) {
  TempDir dir;
  ASSERT_TRUE(PushSourceFile(dir.Write("a.pas", "one\r\ntwo\nlast").c_str()));
  EXPECT_EQ(ReadAll(), (std::vector<std::string>{"a.pas:1:one\r\n", "a.pas:2:two\n",
                                                     "a.pas:3:last"}));
  EXPECT_EQ(IncludeDepth(), 0);
}

TEST_F(SourceFiles, EveryEndGivesOneEmptyLine) {
  TempDir dir;
  ASSERT_TRUE(PushSourceFile(dir.Write("a.pas", "x\n").c_str()));
  ASSERT_TRUE(PushSourceFile(dir.Write("empty.pas", "").c_str()));
  EXPECT_STREQ(ReadSourceLine(), "");  // the empty included file ends at once
  EXPECT_EQ(IncludeDepth(), 1);
  EXPECT_STREQ(ReadSourceLine(), "x\n");
  EXPECT_STREQ(ReadSourceLine(), "");
  EXPECT_EQ(IncludeDepth(), 0);
}

// The pieces of a long line keep its number, so later lines keep theirs;
// the split is warned about where it lies.
TEST_F(SourceFiles, LongLinesArriveInPiecesOfOneLine) {
  TempDir dir;
  const std::string longLine(5000, 'a');
  ASSERT_TRUE(PushSourceFile(dir.Write("a.pas", longLine + "\nb\n").c_str()));
  testing::internal::CaptureStderr();
  // The 5000 characters split into 4095 and 905; the line break comes with the second piece.
  EXPECT_EQ(std::string(ReadSourceLine()), std::string(4095, 'a'));
  EXPECT_EQ(SourceLineNumber(), 1u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            dir.Path("a.pas") + ":1:4095: Warnung: Die Zeile ist laenger als 4095 Zeichen; sie wird hier geteilt, "
                                "und der Rest gilt als eigene Zeile.\n\n");
  EXPECT_EQ(std::string(ReadSourceLine()), std::string(905, 'a') + "\n");
  EXPECT_EQ(SourceLineNumber(), 1u);
  EXPECT_STREQ(ReadSourceLine(), "b\n");
  EXPECT_EQ(SourceLineNumber(), 2u);
  EXPECT_STREQ(ReadSourceLine(), "");
}

// Text of many lines of every length, some over-long, some with NUL bytes
// or CR LF, so that lines and pieces straddle the reader's blocks.
std::string ManyLines(unsigned seed, size_t size) {
  std::string text;
  // Unsigned arithmetic wraps, so a seed gives the same text on every run. The last line is
  // finished whole, so the text may exceed size.
  for (unsigned n = seed; text.size() < size; n = n * 1103515245u + 12345u) {
    // Over-long candidates have 4000 to 8999 characters, so some still fit in one piece and others
    // need up to three. Seed 1 starts with one: 1 >> 8 is 0, which gives length 4000.
    const unsigned length = (n >> 8) % 97 == 0 ? 4000 + (n >> 4) % 5000 : (n >> 8) % 300;
    std::string line(length, 'a');
    // The literal has 14 characters, so % 14 never reaches its terminating NUL.
    for (size_t i = 0; i < length; ++i) line[i] = "abc xyz{};:=<!"[((n >> 3) ^ i) % 14];
    if ((n >> 16) % 13 == 0 && length > 2) line[length / 2] = '\0';
    text += line + ((n >> 12) % 5 == 0 ? "\r\n" : "\n");
  }
  return text;
}

// The lines a reader of at most 4095 bytes at a time must give, NUL bytes
// replaced by the substitute character, each with its line number in the
// file (the pieces of a long line share one).
std::vector<std::string> ExpectedLines(const std::string& name, std::string text) {
  // Lines are handed over as C strings, where a NUL byte would cut off the rest.
  std::replace(text.begin(), text.end(), '\0', '\x1a');
  std::vector<std::string> lines;
  unsigned number = 1;
  for (size_t at = 0; at < text.size();) {
    const size_t lineBreak = text.find('\n', at);
    // The line break counts towards the 4095 bytes: 4095 characters and a break give one full
    // piece, then a piece holding only "\n".
    const size_t end = std::min(lineBreak == std::string::npos ? text.size() : lineBreak + 1, at + 4095);
    lines.push_back(name + ":" + std::to_string(number) + ":" + text.substr(at, end - at));
    if (text[end - 1] == '\n') ++number;
    at = end;
  }
  return lines;
}

TEST_F(SourceFiles, LinesComeWholeAcrossTheReadersBlocksAndInclusions) {
  TempDir dir;
  const std::string outer = ManyLines(1, 120000);
  const std::string inner = ManyLines(2, 70000);
  ASSERT_TRUE(PushSourceFile(dir.Write("outer.pas", outer).c_str()));
  const std::vector<std::string> outerLines = ExpectedLines("outer.pas", outer);
  std::vector<std::string> got;
  // Leaves outer.pas unfinished, so that its place has to survive the reading of inner.pas.
  for (int i = 0; i < 100; ++i) {
    const std::string line = ReadSourceLine();
    got.push_back("outer.pas:" + std::to_string(SourceLineNumber()) + ":" + line);
  }
  ASSERT_TRUE(PushSourceFile(dir.Write("inner.pas", inner).c_str()));
  // Entered at depth 2, this stops when inner.pas ends; the next call resumes outer.pas at its
  // 101st piece.
  EXPECT_EQ(ReadAll(), ExpectedLines("inner.pas", inner));
  const std::vector<std::string> rest = ReadAll();
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_EQ(got, outerLines);
  EXPECT_EQ(IncludeDepth(), 0);
}

TEST_F(SourceFiles, IncludedFilesAreRelativeToTheIncludingFile) {
  TempDir dir;
  dir.Write("dir/sub/b.pas", "b1\n");
  dir.Write("dir/sub/c.pas", "c1\n");
  ASSERT_TRUE(PushSourceFile(dir.Write("dir/a.pas", "a1\na2\n").c_str()));
  EXPECT_STREQ(ReadSourceLine(), "a1\n");
  ASSERT_TRUE(PushSourceFile("sub/b.pas"));
  EXPECT_EQ(SourceFileName(), dir.Path("dir/sub/b.pas"));
  // Resolved against the folder of b.pas, the innermost file; dir/c.pas does not exist.
  ASSERT_TRUE(PushSourceFile("c.pas"));
  EXPECT_EQ(SourceFileName(), dir.Path("dir/sub/c.pas"));
  EXPECT_STREQ(ReadSourceLine(), "c1\n");
  EXPECT_EQ(SourceLineNumber(), 1u);
  EXPECT_STREQ(ReadSourceLine(), "");
  EXPECT_STREQ(ReadSourceLine(), "b1\n");
  EXPECT_STREQ(ReadSourceLine(), "");
  // The including file goes on behind the line that included the others.
  EXPECT_STREQ(ReadSourceLine(), "a2\n");
  // Each open file keeps its own number, so a.pas continues at 2 whatever the included files
  // counted.
  EXPECT_EQ(SourceLineNumber(), 2u);
  EXPECT_STREQ(ReadSourceLine(), "");
  EXPECT_EQ(IncludeDepth(), 0);
}

TEST_F(SourceFiles, AbsoluteAndPlainNamesAreUsedUnchanged) {
  TempDir dir;
  const std::string absolute = dir.Write("x/inc.pas", "i\n");
  ASSERT_TRUE(PushSourceFile(dir.Write("y/main.pas", "m\n").c_str()));
  ASSERT_TRUE(PushSourceFile(absolute.c_str()));
  EXPECT_EQ(SourceFileName(), absolute);
  // The first call drains inc.pas, the second main.pas.
  ReadAll();
  ReadAll();
  ASSERT_EQ(IncludeDepth(), 0);

  // A main file named without a directory includes by the plain name.
  const std::string here = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(dir.Path("y").c_str()), 0);
  dir.Write("y/inc.pas", "j\n");
  ASSERT_TRUE(PushSourceFile("main.pas"));
  ASSERT_TRUE(PushSourceFile("inc.pas"));
  EXPECT_STREQ(SourceFileName(), "inc.pas");
  ReadAll();
  ReadAll();
  // The working directory belongs to the whole process, so it is restored before dir removes the
  // folder.
  ASSERT_EQ(chdir(here.c_str()), 0);
}

TEST_F(SourceFiles, TheFifthNestedFileIsRefused) {
  TempDir dir;
  // Empty, so that in the closing loop one read ends one file. Pushing the same name repeatedly is
  // allowed up to the limit.
  const std::string name = dir.Write("a.pas", "");
  for (int i = 0; i < MaxIncludeLevel; ++i) ASSERT_TRUE(PushSourceFile(name.c_str()));
  const unsigned errors = ErrorCount;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(PushSourceFile(name.c_str()));
  const std::string message = testing::internal::GetCapturedStderr();
  EXPECT_EQ(message, name + ":0:0: Fehler: Die interne Grenze \"MaxIncludeLevel\" wurde erreicht.\n\n");
  EXPECT_EQ(ErrorCount, errors + 1);
  while (IncludeDepth() > 0) ReadSourceLine();
}

TEST_F(SourceFiles, UnopenableFileAndReadAfterTheEndAreReported) {
  testing::internal::CaptureStderr();
  // With no file open, messages carry "-" and 0:0 as their position.
  EXPECT_FALSE(PushSourceFile("/nonexistent/x.pas"));
  EXPECT_EQ(ReadSourceLine(), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "-:0:0: Fehler: Fehler beim Oeffnen von \"/nonexistent/x.pas\": No such file or directory\n\n"
            "-:0:0: Fehler: Unerwartetes Ende der Datei\n\n");
  // The capture has ended, so only the refusal is checked here, not a message.
  EXPECT_FALSE(PushSourceFile(nullptr));
  EXPECT_FALSE(PushSourceFile(""));
}

TEST_F(SourceFiles, ListingEchoesLinesAsRead) {
  TempDir dir;
  ListingFile = tmpfile();
  ListingFlags() = ListSource;
  ASSERT_TRUE(PushSourceFile(dir.Write("a.pas", "one\r\nlast").c_str()));
  ReadAll();
  // The echo keeps the full path and the line's own break; the read that ends the file adds
  // nothing.
  EXPECT_EQ(StreamContents(ListingFile),
            "; " + dir.Path("a.pas") + ":1: one\r\n; " + dir.Path("a.pas") + ":2: last");
  fclose(ListingFile);
  // The pointer is global and must not go on naming the closed stream.
  ListingFile = nullptr;
  ListingFlags() = 0;
  ResetListingSection();
}
}  // namespace
