/*
 * Pins the text of the compiler's messages, the empty lines between listing sections, and what
 * happens to output files when a run ends. Tests capture a standard stream around a call and
 * compare its whole text, so wording, position and trailing newlines are fixed. The error count,
 * options, streams and file names are globals shared with the compiler; a test that sets
 * HexFileName or ListingFile puts it back to null. Calls that end the process run in a child
 * through EXPECT_EXIT.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "driver/driver.h"
#include "source/source.h"
#include "test_support.h"

namespace {
class Diagnostics : public CompilerTest {};

TEST_F(Diagnostics, ErrorShowsThePositionAndCounts) {
  TempDir dir;
  ASSERT_TRUE(PushSourceFile(dir.Write("prog.pas", "line one\nline two\n").c_str()));
  // A message shows the number of the line read last, so two reads give the 2 in ":2:0:".
  ReadSourceLine();
  ReadSourceLine();
  testing::internal::CaptureStderr();
  Error(Msg::UndefinedName, "x");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            dir.Path("prog.pas") + ":2:0: Fehler: Name \"x\" ist nicht definiert.\n\n");
  EXPECT_EQ(ErrorCount, 1u);
  while (IncludeDepth() > 0) ReadSourceLine();
}

TEST_F(Diagnostics, WarningIsNotCountedWithoutW) {
  testing::internal::CaptureStderr();
  Warning(Msg::ConditionAlways, "true");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "-:0:0: Warnung: Bedingung wird immer zu \"true\" ausgewertet.\n\n");
  EXPECT_EQ(ErrorCount, 0u);
}

TEST_F(Diagnostics, WarningUnderWIsAnError) {
  OptionSlot('w') = 1;
  testing::internal::CaptureStderr();
  Warning(Msg::ConstantOverflow);
  // The umlaut is spelled as its two UTF-8 bytes. The literal is split behind \x9C because a hex
  // escape would take the following b as another digit.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "-:0:0: Fehler: \xC3\x9c" "berlauf beim Berechnen eines konstanten Ausdrucks\n\n");
  EXPECT_EQ(ErrorCount, 1u);
}

TEST_F(Diagnostics, WarningUnderWAndEEndsTheRun) {
  OptionSlot('w') = 1;
  OptionSlot('e') = 1;
  // The expected text is a regular expression matched on the child's stderr, hence the escaped
  // asterisks; ^ and $ leave no room for other output.
  EXPECT_EXIT(Warning(Msg::ConditionAlways, "false"), testing::ExitedWithCode(1),
              "^-:0:0: Fehler: Bedingung wird immer zu \"false\" ausgewertet.\n\n"
              "\\*\\*\\* Bearbeitung abgebrochen\n$");
}

TEST_F(Diagnostics, FatalErrorAlwaysEndsTheRun) {
  EXPECT_EXIT(FatalError(Msg::StatementExpected), testing::ExitedWithCode(1),
              "^-:0:0: Fehler: Befehl erwartet\n\n\\*\\*\\* Bearbeitung abgebrochen\n$");
}

TEST_F(Diagnostics, AbsentArgumentShowsAsQuestionMark) {
  testing::internal::CaptureStderr();
  Error(Msg::InternalError);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "-:0:0: Fehler: Interner Fehler \"?\"\n\n");
}

TEST_F(Diagnostics, MessageInterruptsAListingOnTheStandardOutput) {
  ListingFile = stdout;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ListingSection("line");
  fputs("a\n", ListingFile);
  Error(Msg::UnexpectedEnd);
  ListingSection("token");
  fputs("b\n", ListingFile);
  ListingFile = nullptr;
  // Fetched just to end the capture; the message text is not compared.
  testing::internal::GetCapturedStderr();
  // The message's empty line replaces the section break.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "a\n\nb\n");
}

// A break comes when the name differs from the previous section's: the second "line" gets none,
// and neither does the first section of the listing.
TEST_F(Diagnostics, SectionsAreSeparatedByOneEmptyLine) {
  ListingFile = tmpfile();
  for (const char* section : {"line", "line", "token", "line", "code"}) {
    ListingSection(section);
    fprintf(ListingFile, "%s\n", section);
  }
  EXPECT_EQ(StreamContents(ListingFile), "line\nline\n\ntoken\n\nline\n\ncode\n");
  fclose(ListingFile);
  ListingFile = nullptr;
}

// With two errors counted, a regular file would go; the FIFO must stay, and the line about
// deletion must not appear.
TEST_F(Diagnostics, ExitSummaryNeverRemovesAnythingButARegularFile) {
  TempDir dir;
  const std::string fifo = dir.Path("out.hex");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  HexFileName = fifo.c_str();
  ErrorCount = 2;
  testing::internal::CaptureStderr();
  ExitSummary();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "*** Es wurde(n) 2 Fehler gefunden.\n\n");
  struct stat status;
  EXPECT_EQ(stat(fifo.c_str(), &status), 0);
  HexFileName = nullptr;
}

// Files in a folder, so a temporary file left behind would show.
std::vector<std::string> FilesIn(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path("")))
    names.push_back(entry.path().filename().string());
  // directory_iterator gives no fixed order, so the names are sorted to be comparable.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(Diagnostics, ExitSummaryRemovesTheHexFileAfterErrors) {
  TempDir dir;
  // An older HEX file of the same name must not outlive a failed run either.
  const std::string hex = dir.Write("out.hex", ":00000001ff\n");
  HexFile = OpenOutput(OutputHex, hex.c_str());
  HexFileName = hex.c_str();
  fputs(":0100400000bf\n", HexFile);
  ErrorCount = 1;
  testing::internal::CaptureStderr();
  ExitSummary();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "*** Es wurde(n) 1 Fehler gefunden.\n*** Deshalb wurde die Datei \"" + hex +
                "\" geloescht.\n");
  // An empty folder shows that the older file and the uncommitted new output are both gone.
  EXPECT_EQ(FilesIn(dir), std::vector<std::string>{});
  HexFileName = nullptr;
  ResetOutputFiles();
}

// ErrorCount stays 0, so no count is printed, yet the output that was opened and never committed
// is still removed and reported.
TEST_F(Diagnostics, ExitSummaryRemovesTheHexFileOfAnUncountedFailure) {
  TempDir dir;
  const std::string hex = dir.Path("out.hex");
  HexFile = OpenOutput(OutputHex, hex.c_str());
  HexFileName = hex.c_str();
  testing::internal::CaptureStderr();
  ExitSummary();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "*** Deshalb wurde die Datei \"" + hex + "\" geloescht.\n");
  EXPECT_EQ(FilesIn(dir), std::vector<std::string>{});
  HexFileName = nullptr;
  ResetOutputFiles();
}

TEST_F(Diagnostics, AnOutputReplacesItsOlderFileOnlyWhenCommitted) {
  TempDir dir;
  const std::string hex = dir.Write("out.hex", "old\n");
  chmod(hex.c_str(), 0640);
  FILE* stream = OpenOutput(OutputHex, hex.c_str());
  fputs("new\n", stream);
  // Flushed so that the new text has left the buffer: the old contents read next prove that it
  // went to another file.
  fflush(stream);
  EXPECT_EQ(ReadWholeFile(hex), "old\n");
  EXPECT_EQ(FilesIn(dir).size(), 2u);
  fclose(stream);
  ASSERT_TRUE(CommitOutput(OutputHex));
  EXPECT_EQ(ReadWholeFile(hex), "new\n");
  EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"out.hex"});
  struct stat status;
  ASSERT_EQ(stat(hex.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  ResetOutputFiles();
}

}  // namespace
