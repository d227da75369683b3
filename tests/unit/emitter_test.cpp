// The emitter: bytes that reach the HEX file, lines of the code listing,
// jump forms, labels with their forward jumps, and the errors on the way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "emitter/emitter.h"
#include "output/output.h"
#include "test_support.h"

// Most tests go through Run, which resets the compiler itself, so one test can make several
// independent runs.
class Emitter : public CompilerTest {};

namespace {
// What one run of emitter calls left behind.
struct Outcome {
  std::string listing;
  std::vector<std::string> records;  // data records as "aaaa:bytes", in file order
  std::string errors;                // the standard error stream
  unsigned errorCount = 0;
  uint16_t pc = 0;
};

// Reads the data records of a HEX text, checking every checksum and the end record.
std::vector<std::string> DataRecords(const std::string& hex) {
  std::vector<std::string> records;
  size_t at = 0;
  while (at < hex.size()) {
    const size_t end = hex.find('\n', at);
    const std::string line = hex.substr(at, end - at);
    at = end + 1;
    EXPECT_EQ(line[0], ':');
    unsigned sum = 0;
    for (size_t i = 1; i + 1 < line.size(); i += 2)
      sum += strtoul(line.substr(i, 2).c_str(), nullptr, 16);
    EXPECT_EQ(sum & 0xFF, 0u) << "checksum of " << line;
    if (line.substr(7, 2) == "01") {
      EXPECT_EQ(line, ":00000001ff");
      // at already points behind this line, so it equals the size of the text when nothing follows
      // the end record.
      EXPECT_EQ(at, hex.size()) << "end record is not last";
      continue;
    }
    records.push_back(line.substr(3, 4) + ":" + line.substr(9, line.size() - 11));
  }
  return records;
}

// Runs steps on a fresh emitter with -c and the given -j, and collects the HEX
// records, the listing and the messages.
Outcome Run(void (*steps)(), int jumpPolicy = 0) {
  // The reset comes before the flags, the option and the streams are set, so that it cannot undo
  // them.
  ResetCompiler();
  ListingFlags() = ListCode;
  OptionSlot('j') = jumpPolicy;
  HexFile = tmpfile();
  ListingFile = tmpfile();
  testing::internal::CaptureStderr();
  steps();
  // A forward jump of limited reach keeps a window open in which an island may still be needed.
  // Once the steps have placed their labels, no such window may remain.
  EXPECT_FALSE(IslandWindowOpen()) << "a window stayed open";
  // Code and listing lines wait in a list until this call, so it must come before the streams are
  // read; the capture is still running, so messages given here count too.
  WriteCode();
  Outcome outcome;
  outcome.errors = testing::internal::GetCapturedStderr();
  outcome.errorCount = ErrorCount;
  outcome.pc = GetPC();
  // Must come before the HEX stream is read back: DataRecords sees the complete text, with its end
  // record.
  HexFinish(0);
  outcome.records = DataRecords(StreamContents(HexFile));
  outcome.listing = StreamContents(ListingFile);
  fclose(HexFile);
  fclose(ListingFile);
  HexFile = nullptr;
  ListingFile = nullptr;
  return outcome;
}

// An internal error names the function that reported it. The position is "-:0:0" because no source
// file is open in these tests.
const std::string JumpError = "-:0:0: Fehler: Interner Fehler \"CodeJumpAddr\"\n\n";
const std::string LabelError = "-:0:0: Fehler: Interner Fehler \"CodeLabel\"\n\n";
const std::string CallError = "-:0:0: Fehler: Interner Fehler \"CodeCallAddr\"\n\n";

// One table row: steps to run and everything expected of them.
struct Case {
  const char* what;
  int jumpPolicy;
  void (*steps)();
  const char* listing;
  std::vector<std::string> records;
  std::string errors;
  uint16_t pc;
};

void Check(const Case& c) {
  SCOPED_TRACE(c.what);
  const Outcome outcome = ::Run(c.steps, c.jumpPolicy);
  EXPECT_EQ(outcome.listing, c.listing);
  EXPECT_EQ(outcome.records, c.records);
  EXPECT_EQ(outcome.errors, c.errors);
  // The count follows from the text, so a row can describe no error or exactly one. A "PC=...
  // TARGET=..." line in front of an internal error belongs to the text but is not counted.
  EXPECT_EQ(outcome.errorCount, c.errors.empty() ? 0u : 1u);
  EXPECT_EQ(outcome.pc, c.pc);
}

// A label placed at address, with the code address left there.
Label LabelAt(uint16_t address) {
  SetPC(address);
  Label label = NewLabel();
  CodeLabel(label);
  return label;
}

TEST_F(Emitter, InstructionsAreListedAndSent) {
  Check({"one, two and three bytes", 0,
         [] {
           Code1(0xE4);
           Code2(0x74, 0x05);
           Code3(0x90, 0x12, 0x34);
         },
         "0040' e4      \t\tCLR\tA\n"
         "0041' 74 05   \t\tMOV\tA,#0x05\n"
         "0043' 90 12 34\t\tMOV\tDPTR,#0x1234\n",
         {"0040:e47405901234"}, "", 0x0046});
}

// The code list keeps a routine's code, bytes and lines, until it is
// written; the listing's other text written meanwhile keeps its place
// among the code lines.
TEST_F(Emitter, CodeWaitsInTheListUntilWritten) {
  for (const int32_t flags : {ListCode, 0}) {
    SCOPED_TRACE(flags);
    ResetCompiler();
    ListingFlags() = flags;
    HexFile = tmpfile();
    // Kept apart from ListingFile so that the test can check after WriteCode that the global names
    // this same stream again.
    FILE* listing = tmpfile();
    ListingFile = listing;
    Code1(0xE4);
    ListingSection("line");
    fputs("; source\n", ListingFile);
    Label label = NewLabel();
    CodeJumpLabel(label, OpLjmp);
    CodeLabel(label);
    // A byte sent now goes out before the code: the code has not gone yet.
    HexByte(0x1000, 0xAA);
    WriteCode();
    EXPECT_EQ(ListingFile, listing);
    HexFinish(0);
    // The LJMP's gap sends no bytes itself; its patch 02 00 44 does. As the patch starts at
    // 0x0041, right behind the e4, both end up in one record.
    EXPECT_EQ(DataRecords(StreamContents(HexFile)),
              (std::vector<std::string>{"1000:aa", "0040:e4020044"}));
    if (flags != 0) {
      EXPECT_EQ(StreamContents(listing),
                "0040' e4      \t\tCLR\tA\n"
                "\n; source\n"
                "\n0041' .. .. ..\t\tLJMP\tL0001\n"
                "0044'         \tL0001:\n"
                "0041' 02 00 44\t\tFIXUP\n");
    }
    fclose(HexFile);
    fclose(listing);
    HexFile = nullptr;
    ListingFile = nullptr;
  }
}

// The length check does not hold the bytes back: they are listed and sent, and PC moves on by the
// number passed, as from 0x0040 to 0x0041 for Code1(0x74). The listing shows the operand missing
// there as 0x00.
TEST_F(Emitter, WrongLengthIsReportedAfterTheBytes) {
  const Case cases[] = {
      {"2-byte opcode through Code1", 0, [] { Code1(0x74); }, "0040' 74      \t\tMOV\tA,#0x00\n",
       {"0040:74"}, "-:0:0: Fehler: CodeSize1\n\n", 0x0041},
      {"1-byte opcode through Code2", 0, [] { Code2(0x00, 0x11); }, "0040' 00 11   \t\tNOP\t\n",
       {"0040:0011"}, "-:0:0: Fehler: CodeSize2\n\n", 0x0042},
      {"2-byte opcode through Code3", 0, [] { Code3(0x74, 0x01, 0x02); },
       "0040' 74 01 02\t\tMOV\tA,#0x01\n", {"0040:740102"}, "-:0:0: Fehler: CodeSize3\n\n",
       0x0043},
  };
  for (const Case& c : cases) Check(c);
}

TEST_F(Emitter, DataBytesAndWords) {
  Check({"word low byte first, then a byte", 0,
         [] {
           // Data words go low byte first, 34 12, unlike the operand of MOV DPTR, which the
           // processor wants high byte first.
           CodeWord(0x1234);
           CodeByte(0xAB);
         },
         "0040' 34 12   \t\tWORD\t0x1234\n"
         "0042' ab      \t\tBYTE\t0xab\n",
         {"0040:3412ab"}, "", 0x0043});
}

TEST_F(Emitter, ConstantDataGrowsDownwardBelowConstTop) {
  // Static, because the lambda must stay free of captures to convert to a function pointer, and
  // the addresses are checked after the run.
  static uint16_t addresses[4];
  Check({"empty, two characters, counted with terminator, inner NUL", 0,
         [] {
           // A length of 0 means up to and including the terminator, so "" takes one byte and "ab"
           // three; a given length is taken as it is, inner NUL included. From 0x2000 the tops are
           // 0x1FFF, 0x1FFD, 0x1FFA and 0x1FF7. Each block is still written upward, and PC stays
           // at 0x0040.
           addresses[0] = CodeConstData("", 0);
           addresses[1] = CodeConstData("hi", 2);
           addresses[2] = CodeConstData("ab", 0);
           addresses[3] = CodeConstData("x\0y", 3);
         },
         "1fff' 00      \t\tBYTE\t0x00\n"
         "1ffd' 68      \t\tBYTE\t0x68\n"
         "1ffe' 69      \t\tBYTE\t0x69\n"
         "1ffa' 61      \t\tBYTE\t0x61\n"
         "1ffb' 62      \t\tBYTE\t0x62\n"
         "1ffc' 00      \t\tBYTE\t0x00\n"
         "1ff7' 78      \t\tBYTE\t0x78\n"
         "1ff8' 00      \t\tBYTE\t0x00\n"
         "1ff9' 79      \t\tBYTE\t0x79\n",
         {"1fff:00", "1ffd:6869", "1ffa:616200", "1ff7:780079"}, "", 0x0040});
  EXPECT_EQ(addresses[0], 0x1FFF);
  EXPECT_EQ(addresses[1], 0x1FFD);
  EXPECT_EQ(addresses[2], 0x1FFA);
  EXPECT_EQ(addresses[3], 0x1FF7);
  EXPECT_EQ(GetConstTop(), 0x1FF7);
}

TEST_F(Emitter, WithoutCodeListingOnlyTheBytesGo) {
  Check({"-l without -c", 0,
         [] {
           // Replaces the ListCode that Run has set, so the code lines vanish while the records
           // stay the same.
           ListingFlags() = ListSource;
           Code2(0x74, 0x05);
           CodeConstData("a", 1);
         },
         "", {"0040:7405", "1fff:61"}, "", 0x0042});
}

TEST_F(Emitter, CodeSectionFollowsAnotherWithAnEmptyLine) {
  Check({"source line, then code", 0,
         [] {
           ListingSection("line");
           fputs("x := 0;\n", ListingFile);
           Code1(0xE4);
         },
         "x := 0;\n\n0040' e4      \t\tCLR\tA\n", {"0040:e4"}, "", 0x0041});
}

// Writing over a byte already sent gives the same message as code memory that is used up.
const std::string CodeFull = "-:0:0: Fehler: Die Resource \"code memory\" ist aufgebraucht.\n\n";

// A placed table byte at address, with PC back where it was.
void PlacedByteAt(uint16_t address) {
  const uint16_t previous = BeginPlacedData(address);
  CodeByte(0xAA);
  EndPlacedData(previous);
}

// Each row lists and sends its bytes even when they collide. Three bytes from 0x0040 hit the
// placed one at 0x0042, and two from 0x007F hit the one at 0x0080. Three from 0x007E end at
// 0x0080, just short of 0x0081, and raise nothing. Two collisions in one run still give a single
// message.
TEST_F(Emitter, CodeOverAByteAlreadySentIsReportedOnce) {
  const Case cases[] = {
      {"last byte on a placed one", 0,
       [] {
         PlacedByteAt(0x42);
         Code3(0x90, 0x12, 0x34);
       },
       "0042' aa      \t\tBYTE\t0xaa\n0040' 90 12 34\t\tMOV\tDPTR,#0x1234\n",
       {"0042:aa", "0040:901234"}, CodeFull, 0x0043},
      {"an instruction across 0x80 onto a placed byte", 0,
       [] {
         PlacedByteAt(0x80);
         SetPC(0x7F);
         Code2(0x74, 0x05);
       },
       "0080' aa      \t\tBYTE\t0xaa\n007f' 74 05   \t\tMOV\tA,#0x05\n",
       {"0080:aa", "007f:7405"}, CodeFull, 0x0081},
      {"twice over the same bytes", 0,
       [] {
         SetPC(0xBF);
         Code2(0x74, 0x05);
         SetPC(0xBF);
         Code2(0x74, 0x06);
         SetPC(0xBF);
         Code1(0xE4);
       },
       "00bf' 74 05   \t\tMOV\tA,#0x05\n00bf' 74 06   \t\tMOV\tA,#0x06\n"
       "00bf' e4      \t\tCLR\tA\n",
       {"00bf:7405", "00bf:7406", "00bf:e4"}, CodeFull, 0x00C0},
      {"across 0x80 onto fresh bytes", 0,
       [] {
         PlacedByteAt(0x81);
         SetPC(0x7E);
         Code3(0x90, 0x12, 0x34);
       },
       "0081' aa      \t\tBYTE\t0xaa\n007e' 90 12 34\t\tMOV\tDPTR,#0x1234\n",
       {"0081:aa", "007e:901234"}, "", 0x0081},
  };
  for (const Case& c : cases) Check(c);
}

TEST_F(Emitter, SetPCReturnsThePreviousAddress) {
  ResetEmitter();
  EXPECT_EQ(SetPC(0x1234), 0x0040);
  EXPECT_EQ(GetPC(), 0x1234);
  EXPECT_EQ(SetConstTop(0x8000), 0x2000);
  EXPECT_EQ(GetConstTop(), 0x8000);
  ResetEmitter();
  EXPECT_EQ(GetPC(), 0x0040);
  EXPECT_EQ(GetConstTop(), 0x2000);
  // Made before the run on purpose: the reset inside Run must start the numbering again, so the
  // labels made there are L0001 and L0002. No jump waits for this one, so it may stay unplaced.
  Label before = NewLabel();
  // The :: is needed because inside a test body a plain Run would find the member of
  // testing::Test.
  const Outcome outcome = ::Run([] {
    Label first = NewLabel();
    CodeLabel(first);
    Label second = NewLabel();
    CodeLabel(second);
  });
  EXPECT_EQ(outcome.listing, "0040'         \tL0001:\n0040'         \tL0002:\n");
}

TEST_F(Emitter, JumpToAKnownAddress) {
  // A relative jump counts from the address behind itself: SJMP at 0x0040 reaches 0x0042 + 0x7F =
  // 0x00C1. CJNE, a byte longer, reaches 0x00C2, so 0x00C3 is too far. It then jumps to an LJMP at
  // 0x0045, and when it is not taken the SJMP at 0x0043 leads past that LJMP to 0x0048.
  const Case cases[] = {
      {"reachable: SJMP", 0, [] { CodeJumpAddr(0x00C1); }, "0040' 80 7f   \t\tSJMP\t0x00c1\n",
       {"0040:807f"}, "", 0x0042},
      {"last byte of a page reaches into the next page", 0,
       [] {
         // AJMP keeps the upper five bits of the address behind it. That is 0x0800 here, in the
         // same 2K page as 0x0C00. Bits 8-10 of the target, 4, go into the top of the opcode: 0x80
         // + 0x01 = 0x81.
         SetPC(0x07FE);
         CodeJumpAddr(0x0C00);
       },
       "07fe' 81 00   \t\tAJMP\t0x0c00\n", {"07fe:8100"}, "", 0x0800},
      {"one byte earlier it is another page: LJMP", 0,
       [] {
         // A two-byte jump from here would end at 0x07FF, still in the lower page, so the target
         // needs a full address.
         SetPC(0x07FD);
         CodeJumpAddr(0x0C00);
       },
       "07fd' 02 0c 00\t\tLJMP\t0x0c00\n", {"07fd:020c00"}, "", 0x0800},
      {"JB with its bit", 0, [] { CodeJumpAddr(0x0050, 0x20, 0x5A); },
       "0040' 20 5a 0d\t\tJB \t[0x2b].2,0x0050\n", {"0040:205a0d"}, "", 0x0043},
      {"DJNZ R2 back to itself", 0, [] { CodeJumpAddr(0x0040, 0xDA); },
       "0040' da fe   \t\tDJNZ\tR2,0x0040\n", {"0040:dafe"}, "", 0x0042},
      {"AJMP out of its page becomes LJMP", 0,
       [] {
         SetPC(0x07FD);
         CodeJumpAddr(0x0C00, 0x01);
       },
       "07fd' 02 0c 00\t\tLJMP\t0x0c00\n", {"07fd:020c00"}, "", 0x0800},
      {"CJNE out of reach skips an SJMP onto an LJMP", 0,
       [] { CodeJumpAddr(0x00C3, 0xB4, 0x07); },
       "0040' b4 07 02\t\tCJNE\tA,#0x07,0x0045\n"
       "0043' 80 03   \t\tSJMP\t0x0048\n"
       "0045' 02 00 c3\t\tLJMP\t0x00c3\n",
       {"0040:b4070280030200c3"}, "", 0x0048},
      {"opcode that is no jump form", 0, [] { CodeJumpAddr(0x0050, 0x21); }, "", {},
       "PC=0040 TARGET=0050\n" + JumpError, 0x0040},
  };
  for (const Case& c : cases) Check(c);
}

// Calls follow the page rule of AJMP: at 0x0100 the target 0x0500 is in the page, and its bits
// 8-10, 5, make the opcode 0xA0 + 0x11 = 0xB1. An ACALL asked for by opcode is not widened as an
// AJMP is: it is an internal error, nothing is sent and PC stays.
TEST_F(Emitter, CallsToKnownAddresses) {
  const Case cases[] = {
      {"in page: ACALL", 0,
       [] {
         SetPC(0x0100);
         CodeCallAddr(0x0500);
       },
       "0100' b1 00   \t\tACALL\t0x0500\n", {"0100:b100"}, "", 0x0102},
      {"next address in another page: LCALL", 0,
       [] {
         SetPC(0x07FD);
         CodeCallAddr(0x0800);
       },
       "07fd' 12 08 00\t\tLCALL\t0x0800\n", {"07fd:120800"}, "", 0x0800},
      {"ACALL forced out of its page", 0,
       [] {
         SetPC(0x07FD);
         CodeCallAddr(0x0800, 0x11);
       },
       "", {}, CallError, 0x07FD},
      {"opcode that is no call", 0, [] { CodeCallAddr(0x0800, 0x02); }, "", {}, CallError,
       0x0040},
  };
  for (const Case& c : cases) Check(c);
}

// The distance to a placed label is known, so -j has no say. From 0x0164 the offset is 0x0100 -
// 0x0166 = -0x66, or 0x9A. From 0x0900 neither the relative reach nor the page includes 0x0700,
// and LJMP remains.
TEST_F(Emitter, BackwardJumpTakesTheShortestFormWhateverJ) {
  const Case cases[] = {
      {"100 back is SJMP even with -j 2", 2,
       [] {
         Label label = LabelAt(0x0100);
         SetPC(0x0164);
         CodeJumpLabel(label);
       },
       "0100'         \tL0001:\n"
       "0164' 80 9a   \t\tSJMP\tL0001\n",
       {"0164:809a"}, "", 0x0166},
      {"300 back in the page is AJMP", 0,
       [] {
         Label label = LabelAt(0x0100);
         SetPC(0x022C);
         CodeJumpLabel(label);
       },
       "0100'         \tL0001:\n"
       "022c' 21 00   \t\tAJMP\tL0001\n",
       {"022c:2100"}, "", 0x022E},
      {"across a page is LJMP even with -j 1", 1,
       [] {
         Label label = LabelAt(0x0700);
         SetPC(0x0900);
         CodeJumpLabel(label);
       },
       "0700'         \tL0001:\n"
       "0900' 02 07 00\t\tLJMP\tL0001\n",
       {"0900:020700"}, "", 0x0903},
  };
  for (const Case& c : cases) Check(c);
}

// A forward jump at 0x0040, its label placed at 0x0060, a NOP behind it.
void ForwardJump() {
  Label label = NewLabel();
  CodeJumpLabel(label);
  SetPC(0x0060);
  CodeLabel(label);
  Code1(0x00);
}

// The form must be fixed before the distance is known, because it decides the size of the gap:
// three bytes for LJMP, two for SJMP and AJMP. The label at 0x0060 suits them all; for SJMP the
// patch holds 0x0060 - 0x0042 = 0x1E.
TEST_F(Emitter, ForwardJumpFormFollowsJ) {
  // Run one after the other, so -j must be read when the jump is laid down.
  const Case cases[] = {
      {"no -j: LJMP", 0, ForwardJump,
       "0040' .. .. ..\t\tLJMP\tL0001\n"
       "0060'         \tL0001:\n"
       "0040' 02 00 60\t\tFIXUP\n"
       "0060' 00      \t\tNOP\t\n",
       {"0040:020060", "0060:00"}, "", 0x0061},
      {"-j 1: SJMP", 1, ForwardJump,
       "0040' .. ..   \t\tSJMP\tL0001\n"
       "0060'         \tL0001:\n"
       "0040' 80 1e   \t\tFIXUP\n"
       "0060' 00      \t\tNOP\t\n",
       {"0040:801e", "0060:00"}, "", 0x0061},
      {"-j 2: AJMP", 2, ForwardJump,
       "0040' .. ..   \t\tAJMP\tL0001\n"
       "0060'         \tL0001:\n"
       "0040' 01 60   \t\tFIXUP\n"
       "0060' 00      \t\tNOP\t\n",
       {"0040:0160", "0060:00"}, "", 0x0061},
      {"-j 3: LJMP", 3, ForwardJump,
       "0040' .. .. ..\t\tLJMP\tL0001\n"
       "0060'         \tL0001:\n"
       "0040' 02 00 60\t\tFIXUP\n"
       "0060' 00      \t\tNOP\t\n",
       {"0040:020060", "0060:00"}, "", 0x0061},
  };
  for (const Case& c : cases) Check(c);
}

// Moving PC on purpose past a pending jump's reach leaves no room for an
// island: patching it is the internal error, and its gap stays.
TEST_F(Emitter, ForwardSjmpMadeUnreachableBySetPCIsAnInternalError) {
  Check({"label 200 bytes behind the jump", 1,
         [] {
           Label label = NewLabel();
           CodeJumpLabel(label);
           Code1(0x00);
           // The label lies 0x010A - 0x0042 = 200 bytes on, beyond the 127 of an SJMP. With no
           // code laid down on the way, no island could go in, and the two bytes at 0x0040 are
           // missing from the records.
           SetPC(0x010A);
           CodeLabel(label);
         },
         "0040' .. ..   \t\tSJMP\tL0001\n"
         "0042' 00      \t\tNOP\t\n"
         "010a'         \tL0001:\n",
         {"0042:00"}, "PC=0040 TARGET=010a\n" + LabelError, 0x010A});
}

// count NOPs from PC on.
void Nops(unsigned count) {
  for (unsigned i = 0; i < count; ++i) Code1(0x00);
}

// The listing of count NOPs from address on.
std::string NopLines(uint16_t address, unsigned count) {
  std::string lines;
  // With a four-digit address a line has 21 characters, so it fits with its terminator.
  char line[32];
  for (unsigned i = 0; i < count; ++i) {
    snprintf(line, sizeof line, "%04x' 00      \t\tNOP\t\n", address + i);
    lines += line;
  }
  return lines;
}

// The lines must stand in the listing as one unbroken block, so an extra line among them also
// fails the test.
bool Holds(const std::string& listing, const std::string& lines) {
  return listing.find(lines) != std::string::npos;
}

// The SJMP at 0x0040 reaches up to 0x00C1. A label there keeps the plain
// jump; one byte later an island must go in at 0x00BF, the last address
// from which its LJMP still lies in reach, and the NOPs of the window since
// then follow it.
TEST_F(Emitter, IslandGoesInOnlyWhenTheLabelCannotLandInReach) {
  const Outcome reached = ::Run(
      [] {
        Label label = NewLabel();
        CodeJumpLabel(label);
        // 127 NOPs from 0x0042 put the label at exactly 0x00C1.
        Nops(0xC1 - 0x42);
        CodeLabel(label);
      },
      1);
  EXPECT_EQ(reached.records.back(), "0040:807f");
  EXPECT_EQ(reached.records.size(), 9u);  // the NOPs, then the patch
  EXPECT_EQ(reached.pc, 0x00C1);
  const Outcome island = ::Run(
      [] {
        Label label = NewLabel();
        CodeJumpLabel(label);
        // One NOP more puts the label at 0x00C2, out of reach.
        Nops(0xC2 - 0x42);
        CodeLabel(label);
      },
      1);
  EXPECT_EQ(island.errors, "");
  // The island costs five bytes: an SJMP that leads the running code past it, and the LJMP that
  // the waiting jump lands on.
  EXPECT_EQ(island.pc, 0x00C2 + 5);
  // The first jump is patched to the slot at 0x00C1 and no longer waits for L0001; the LJMP there
  // does. The three NOPs that had been laid down from 0x00BF on reappear at 0x00C4, which moves
  // the label to 0x00C7.
  EXPECT_EQ(island.listing,
            "0040' .. ..   \t\tSJMP\tL0001\n" + NopLines(0x42, 0xBF - 0x42) +
                "00bf' .. ..   \t\tSJMP\tL0002\n"
                "00c1'         \tL0003:\n"
                "0040' 80 7f   \t\tFIXUP\n"
                "00c1' .. .. ..\t\tLJMP\tL0001\n"
                "00c4'         \tL0002:\n"
                "00bf' 80 03   \t\tFIXUP\n" +
                NopLines(0xC4, 3) +
                "00c7'         \tL0001:\n"
                "00c1' 02 00 c7\t\tFIXUP\n");
}

// Two labels: one island, a 2-byte slot each in the order of their
// deadlines, the first slot an SJMP on to its LJMP behind the last slot.
// An AJMP reaches to the end of its page: the island's slot is its last byte.
TEST_F(Emitter, OneIslandServesSeveralLabelsAndAPageEnd) {
  // JZ reaches 0x00C1 and JNZ 0x00C3. An LJMP in the first slot would push the second to 0x00C4,
  // too late for the JNZ, so the first slot is a two-byte SJMP to 0x00C6. The last slot can hold
  // its LJMP directly.
  const Outcome nested = ::Run(
      [] {
        Label outer = NewLabel();
        Label inner = NewLabel();
        CodeJumpLabel(outer, OpJz);
        CodeJumpLabel(inner, OpJnz);
        // The NOPs run from 0x0044 and would end at 0x010C; the ten bytes of the island make that
        // 0x0116, the address patched into both LJMPs.
        Nops(200);
        CodeLabel(inner);
        CodeLabel(outer);
      },
      0);
  EXPECT_EQ(nested.errors, "");
  EXPECT_TRUE(Holds(nested.listing,
                    NopLines(0xBE, 1) +
                        "00bf' .. ..   \t\tSJMP\tL0003\n"
                        "00c1'         \tL0004:\n"
                        "0040' 60 7f   \t\tFIXUP\n"
                        "00c1' .. ..   \t\tSJMP\tL0006\n"
                        "00c3'         \tL0005:\n"
                        "0042' 70 7f   \t\tFIXUP\n"
                        "00c3' .. .. ..\t\tLJMP\tL0002\n"
                        "00c6'         \tL0006:\n"
                        "00c1' 80 03   \t\tFIXUP\n"
                        "00c6' .. .. ..\t\tLJMP\tL0001\n"
                        "00c9'         \tL0003:\n"
                        "00bf' 80 08   \t\tFIXUP\n" +
                        NopLines(0xC9, 1)))
      << nested.listing;
  EXPECT_TRUE(Holds(nested.listing, "00c3' 02 01 16\t\tFIXUP\n0116'         \tL0001:\n"
                                    "00c6' 02 01 16\t\tFIXUP\n"));
  const Outcome page = ::Run(
      [] {
        // The page ends at 0x07FF. The leading SJMP takes 0x07FD and 0x07FE, which leaves the last
        // byte of the page for the start of the LJMP; its other two bytes may lie beyond, as the
        // AJMP needs to reach just the first.
        SetPC(0x07E0);
        Label label = NewLabel();
        CodeJumpLabel(label);
        Nops(0x30);
        CodeLabel(label);
      },
      2);
  EXPECT_EQ(page.errors, "");
  EXPECT_TRUE(Holds(page.listing,
                    "07fd' .. ..   \t\tSJMP\tL0002\n"
                    "07ff'         \tL0003:\n"
                    "07e0' e1 ff   \t\tFIXUP\n"
                    "07ff' .. .. ..\t\tLJMP\tL0001\n"
                    "0802'         \tL0002:\n"
                    "07fd' 80 03   \t\tFIXUP\n"))
      << page.listing;
}

// A label placed in the window whose handle is gone before the island is
// needed: its entry is placed again behind the island, and the jump to it
// follows.
TEST_F(Emitter, ALabelGoneBeforeTheIslandIsPlacedAgainBehindIt) {
  const Outcome outcome = ::Run(
      [] {
        Label outer = NewLabel();
        CodeJumpLabel(outer);  // SJMP, reaching up to 0x00C1
        // Brings PC to 0x00BF, the latest address at which the island can start.
        Nops(0xBF - 0x42);
        {
          Label inner = NewLabel();
          CodeJumpLabel(inner);  // held: 0x00BF-0x00C0
          CodeLabel(inner);      // held at 0x00C1
        }
        // This forces the island in at 0x00BF, so the held SJMP moves to 0x00C4 and its label to
        // 0x00C6. Both shift by five, and the offset stays 0. The NOP follows at 0x00C6, and the
        // outer label lands at 0x00C7.
        Code1(0x00);  // cannot lie before 0x00C2: the island goes in
        CodeLabel(outer);
      },
      1);
  EXPECT_EQ(outcome.errors, "");
  EXPECT_TRUE(Holds(outcome.listing,
                    "00bf' .. ..   \t\tSJMP\tL0003\n"
                    "00c1'         \tL0004:\n"
                    "0040' 80 7f   \t\tFIXUP\n"
                    "00c1' .. .. ..\t\tLJMP\tL0001\n"
                    "00c4'         \tL0003:\n"
                    "00bf' 80 03   \t\tFIXUP\n"
                    "00c4' .. ..   \t\tSJMP\tL0002\n"
                    "00c6'         \tL0002:\n"
                    "00c4' 80 00   \t\tFIXUP\n"
                    "00c6' 00      \t\tNOP\t\n"
                    "00c7'         \tL0001:\n"
                    "00c1' 02 00 c7\t\tFIXUP\n"))
      << outcome.listing;
}

// The patches run down in address, from 0x0046 to 0x0040, so no two of them join and each is a
// record of its own. The RET, although laid down after the label at 0x0049, starts another.
TEST_F(Emitter, ThreeFixupsArePatchedNewestFirst) {
  Check({"three LJMPs to one label", 0,
         [] {
           Label label = NewLabel();
           CodeJumpLabel(label);
           CodeJumpLabel(label);
           CodeJumpLabel(label);
           CodeLabel(label);
           Code1(0x22);
         },
         "0040' .. .. ..\t\tLJMP\tL0001\n"
         "0043' .. .. ..\t\tLJMP\tL0001\n"
         "0046' .. .. ..\t\tLJMP\tL0001\n"
         "0049'         \tL0001:\n"
         "0046' 02 00 49\t\tFIXUP\n"
         "0043' 02 00 49\t\tFIXUP\n"
         "0040' 02 00 49\t\tFIXUP\n"
         "0049' 22      \t\tRET\t\n",
         {"0046:020049", "0043:020049", "0040:020049", "0049:22"}, "", 0x004A});
}

// The opcode given first is used when sense is set, the second when it is clear. If a placed label
// is out of reach, the opposite one skips an unconditional jump. That skip is itself a forward
// jump to a new label, so its patch is sent after the bytes of the AJMP it passes over.
TEST_F(Emitter, ConditionalJumpInvertsWhenThePlacedLabelIsOutOfReach) {
  const Case cases[] = {
      {"JZ to a label 196 back: JNZ over AJMP", 0,
       [] {
         Label label = LabelAt(0x0040);
         SetPC(0x0100);
         CodeCondJumpLabel(label, true, 0x60, 0x70);
       },
       "0040'         \tL0001:\n"
       "0100' .. ..   \t\tJNZ\tL0002\n"
       "0102' 01 40   \t\tAJMP\tL0001\n"
       "0104'         \tL0002:\n"
       "0100' 70 02   \t\tFIXUP\n",
       {"0102:0140", "0100:7002"}, "", 0x0104},
      {"sense clear, 3-byte: JB over AJMP", 0,
       [] {
         // A clear sense asks for JNB, 0x30, and going over the AJMP turns it back into JB. The
         // AJMP at 0x0103 is two bytes long, hence the offset 02.
         Label label = LabelAt(0x0040);
         SetPC(0x0100);
         CodeCondJumpLabel(label, false, 0x20, 0x30, 0x5A);
       },
       "0040'         \tL0001:\n"
       "0100' .. .. ..\t\tJB \t[0x2b].2,L0002\n"
       "0103' 01 40   \t\tAJMP\tL0001\n"
       "0105'         \tL0002:\n"
       "0100' 20 5a 02\t\tFIXUP\n",
       {"0103:0140", "0100:205a02"}, "", 0x0105},
      {"129 back is out of reach", 0,
       [] {
         // Counted from 0x0102, behind the jump, this is 129 bytes, one more than an offset can
         // express.
         Label label = LabelAt(0x0081);
         SetPC(0x0100);
         CodeCondJumpLabel(label, true, 0x60, 0x70);
       },
       "0081'         \tL0001:\n"
       "0100' .. ..   \t\tJNZ\tL0002\n"
       "0102' 01 81   \t\tAJMP\tL0001\n"
       "0104'         \tL0002:\n"
       "0100' 70 02   \t\tFIXUP\n",
       {"0102:0181", "0100:7002"}, "", 0x0104},
      {"128 back is in reach", 0,
       [] {
         // 0x0102 - 0x0082 is 128, the furthest a relative jump goes back, written as 0x80.
         Label label = LabelAt(0x0082);
         SetPC(0x0100);
         CodeCondJumpLabel(label, true, 0x60, 0x70);
       },
       "0082'         \tL0001:\n"
       "0100' 60 80   \t\tJZ \tL0001\n",
       {"0100:6080"}, "", 0x0102},
      {"in reach with sense clear takes the inverse", 0,
       [] {
         Label label = LabelAt(0x0090);
         SetPC(0x0100);
         CodeCondJumpLabel(label, false, 0x60, 0x70);
       },
       "0090'         \tL0001:\n"
       "0100' 70 8e   \t\tJNZ\tL0001\n",
       {"0100:708e"}, "", 0x0102},
      {"unplaced label: the relative form at once", 0,
       [] {
         // Here no -j is given, yet the short form is used, whereas a plain forward jump would
         // become an LJMP. The offset is patched in as 0x0050 - 0x0043 = 0x0D.
         Label label = NewLabel();
         CodeCondJumpLabel(label, false, 0x20, 0x30, 0x5A);
         SetPC(0x0050);
         CodeLabel(label);
       },
       "0040' .. .. ..\t\tJNB\t[0x2b].2,L0001\n"
       "0050'         \tL0001:\n"
       "0040' 30 5a 0d\t\tFIXUP\n",
       {"0040:305a0d"}, "", 0x0050},
  };
  for (const Case& c : cases) Check(c);
}
}  // namespace

#ifdef EMBER_CHECKS
// In the checked build a label that leaves its frame unplaced while jumps
// wait for it breaks an invariant: their gaps would stay unfilled.
TEST_F(Emitter, AnUnplacedLabelWithWaitingJumpsBreaksAnInvariant) {
  // The label's life ends with the inner block, in a child process that is expected to die there.
  // The text is a pattern looked for in the child's stderr.
  EXPECT_DEATH(
      {
        Label unplaced = NewLabel();
        CodeJumpLabel(unplaced, OpLjmp);
      },
      "invariant broken: entry.fixups == nullptr");
}
#endif
