/*
 * Checks the Intel HEX text the writer produces, comparing whole outputs so that record splits,
 * addresses and checksums are all pinned. HexOf feeds single bytes through HexByte, while
 * HexOfRuns feeds blocks through HexBytes. Both reset the writer, aim the global HexFile at a
 * temporary file, write, call HexFinish, and read the text back before the stream is closed.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "driver/driver.h"
#include "output/output.h"
#include "test_support.h"

class HexWriter : public CompilerTest {};

namespace {
// Runs the writer on (address, byte) pairs and returns the HEX text.
std::string HexOf(const std::vector<std::pair<int, int>>& bytes) {
  ResetHexWriter();
  HexFile = tmpfile();
  for (auto [address, value] : bytes)
    HexByte(static_cast<uint16_t>(address), static_cast<uint8_t>(value));
  // Has to come before the text is read. For an empty list it is the one writer call after the
  // reset, so the end record comes from here.
  HexFinish(0);
  std::string text = StreamContents(HexFile);
  fclose(HexFile);
  HexFile = nullptr;
  return text;
}

// Runs the writer on runs of bytes, each at its first address.
struct ByteRun {
  int address;
  std::vector<uint8_t> bytes;
};

std::string HexOfRuns(const std::vector<ByteRun>& runs) {
  // The cases run through here in one loop, so each must start from a reset writer and not from
  // the state the last one left.
  ResetHexWriter();
  HexFile = tmpfile();
  for (const ByteRun& run : runs)
    HexBytes(static_cast<uint16_t>(run.address), run.bytes.data(),
             static_cast<unsigned>(run.bytes.size()));
  HexFinish(0);
  std::string text = StreamContents(HexFile);
  fclose(HexFile);
  HexFile = nullptr;
  return text;
}

TEST_F(HexWriter, RunsGiveTheRecordsOfTheirBytes) {
  struct Case {
    const char* what;
    std::vector<ByteRun> runs;
    const char* hex;
  };
  // The last two digits of a record bring its byte sum to 0 modulo 256: 02+00+40+00+74+05 is 0xBB,
  // so the first record of the second case ends in 45.
  const Case cases[] = {
      {"runs that continue a record",
       {{0x40, {0xE4}}, {0x41, {0x74, 0x05}}, {0x43, {0x90, 0x12, 0x34}}},
       ":06004000e4740590123487\n:00000001ff\n"},
      {"a run elsewhere opens a record", {{0x40, {0x74, 0x05}}, {0x80, {0x02, 0x01, 0x00}}},
       ":02004000740545\n:030080000201007a\n:00000001ff\n"},
      {"a run that fills a record goes on in the next",
       {{0x40, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}}, {0x4E, {14, 15, 16}}},
       ":10004000000102030405060708090a0b0c0d0e0f38\n:01005000109f\n:00000001ff\n"},
      {"a run past 0xFFFF goes on at 0x0000", {{0xFFFE, {0x01}}, {0xFFFF, {0x02, 0x03}}},
       ":02fffe000102fe\n:0100000003fc\n:00000001ff\n"},
      {"a run that opens a record past 0xFFFF", {{0xFFFF, {0x02, 0x03}}},
       ":01ffff0002ff\n:0100000003fc\n:00000001ff\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(HexOfRuns(c.runs), c.hex);
  }
}

TEST_F(HexWriter, NoCodeGivesOnlyTheEndRecord) { EXPECT_EQ(HexOf({}), ":00000001ff\n"); }

TEST_F(HexWriter, SeventeenBytesGiveSixteenAndOne) {
  std::vector<std::pair<int, int>> bytes;
  for (int i = 0; i < 17; ++i) bytes.push_back({0x40 + i, i});
  EXPECT_EQ(HexOf(bytes),
            ":10004000000102030405060708090a0b0c0d0e0f38\n"
            ":01005000109f\n"
            ":00000001ff\n");
}

TEST_F(HexWriter, OneFreeAddressSplitsTheRecord) {
  EXPECT_EQ(HexOf({{0x0100, 0xAA}, {0x0102, 0xBB}}),
            ":01010000aa54\n:01010200bb41\n:00000001ff\n");
}

TEST_F(HexWriter, StringsLaidDownwardGiveOneRecordEach) {
  // "hi" at the top of the code range, then "abc" directly below it.
  EXPECT_EQ(HexOf({{0xFFFE, 'h'}, {0xFFFF, 'i'}, {0xFFFB, 'a'}, {0xFFFC, 'b'}, {0xFFFD, 'c'}}),
            ":02fffe00686930\n:03fffb00616263dd\n:00000001ff\n");
}

TEST_F(HexWriter, AddressZeroDoesNotContinueTheTopOfMemory) {
  EXPECT_EQ(HexOf({{0xFFFF, 0x01}, {0x0000, 0x02}}),
            ":01ffff000100\n:0100000002fd\n:00000001ff\n");
}

// Records keep the order of writing, so a loader that applies them in turn ends with 0x02 at
// address 0x0000.
TEST_F(HexWriter, ByteWrittenTwiceGivesTwoRecordsLaterLast) {
  EXPECT_EQ(HexOf({{0x0000, 0x80}, {0x0001, 0x3e}, {0x0000, 0x02}}),
            ":02000000803e40\n:0100000002fd\n:00000001ff\n");
}
}  // namespace
