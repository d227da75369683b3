// The entry and exit code of each kind of routine, as listed and as sent.
#include <gtest/gtest.h>

#include <string>

#include "driver/driver.h"
#include "emitter/emitter.h"
#include "output/output.h"
#include "statements/statements.h"
#include "test_support.h"

// Checks the machine code emitted at the start and end of each block kind, both as listing text
// and as HEX records. Each check passes one sequence to Emit, which resets the compiler first and
// returns both outputs, so no bytes carry over from the check before. Entry, Exit and EmptyExit
// give the three sequences one signature, and the table test compares all three for each row.
class BlockCode : public CompilerTest {};

namespace {
// The listing and HEX text of one sequence, emitted at 0x0040.
struct Emitted {
  std::string listing;
  std::string hex;
};

// The temporary files must be read before fclose, which deletes them. The stream globals then
// become null so that they don't point to closed files.
Emitted Emit(BlockKind kind, void (*sequence)(BlockKind, unsigned), unsigned registerBank) {
  ResetCompiler();
  ListingFlags() = ListCode;
  HexFile = tmpfile();
  ListingFile = tmpfile();
  sequence(kind, registerBank);
  WriteCode();
  HexFinish(0);
  Emitted out{StreamContents(ListingFile), StreamContents(HexFile)};
  fclose(HexFile);
  fclose(ListingFile);
  HexFile = nullptr;
  ListingFile = nullptr;
  EXPECT_EQ(ErrorCount, 0u);
  return out;
}

void Entry(BlockKind kind, unsigned bank) { CodeBlockEntry(kind, bank); }
void Exit(BlockKind kind, unsigned) { CodeBlockExit(kind); }
void EmptyExit(BlockKind kind, unsigned) { CodeEmptyBlockExit(kind); }

// The SJMP offset fb is -5, counted from the next instruction: 0x0045 - 5 = 0x0040, back to the
// ORL.
const char* const ProgramExit =
    "0040' 43 87 03\t\tORL\t[0x87],#0x03\n"
    "0043' 80 fb   \t\tSJMP\t0x0040\n";
const char* const Pushes =
    "0040' c0 d0   \t\tPUSH\t[0xd0]\n"
    "0042' c0 e0   \t\tPUSH\t[0xe0]\n"
    "0044' c0 82   \t\tPUSH\t[0x82]\n"
    "0046' c0 83   \t\tPUSH\t[0x83]\n"
    "0048' c0 f0   \t\tPUSH\t[0xf0]\n";
// Reverses the order of Pushes, as the stack requires. PSW (0xd0) comes back last, and with it the
// interrupted code's register bank.
const char* const PopsAndReti =
    "0040' d0 f0   \t\tPOP\t[0xf0]\n"
    "0042' d0 83   \t\tPOP\t[0x83]\n"
    "0044' d0 82   \t\tPOP\t[0x82]\n"
    "0046' d0 e0   \t\tPOP\t[0xe0]\n"
    "0048' d0 d0   \t\tPOP\t[0xd0]\n"
    "004a' 32      \t\tRETI\t\n";
const char* const Ret = "0040' 22      \t\tRET\t\n";
const char* const Reti = "0040' 32      \t\tRETI\t\n";

struct Row {
  const char* what;
  BlockKind kind;
  unsigned bank;
  // An empty interrupt exits with a bare RETI: pops without matching pushes would consume the
  // return address.
  std::string entry, exit, emptyExit;
};

TEST_F(BlockCode, EntryAndExitOfEachKind) {
  const std::string pushes = Pushes;
  const Row rows[] = {
      {"program", BlockProgram, 0, "", ProgramExit, ProgramExit},
      {"procedure", BlockProcedure, 0, "", Ret, Ret},
      {"interrupt", BlockInterrupt, 0, pushes, PopsAndReti, Reti},
      {"interrupt bank 0", BlockInterruptBare, 0, "", Reti, Reti},
      {"interrupt bank 1", BlockInterrupt, 1, pushes + "004a' 75 d0 08\t\tMOV\t[0xd0],#0x08\n",
       PopsAndReti, Reti},
      {"interrupt bank 2", BlockInterrupt, 2, pushes + "004a' 75 d0 10\t\tMOV\t[0xd0],#0x10\n",
       PopsAndReti, Reti},
      {"interrupt bank 3", BlockInterrupt, 3, pushes + "004a' 75 d0 18\t\tMOV\t[0xd0],#0x18\n",
       PopsAndReti, Reti},
      // An invalid bank was reported by the parser and selects nothing.
      {"interrupt bank 4", BlockInterrupt, 4, pushes, PopsAndReti, Reti},
      // Only a routine that saves PSW may switch the bank.
      {"procedure with a bank", BlockProcedure, 1, "", Ret, Ret},
      {"no routine", static_cast<BlockKind>(4), 0, "", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(Emit(row.kind, Entry, row.bank).listing, row.entry);
    EXPECT_EQ(Emit(row.kind, Exit, row.bank).listing, row.exit);
    EXPECT_EQ(Emit(row.kind, EmptyExit, row.bank).listing, row.emptyExit);
  }
}

TEST_F(BlockCode, TheBytesReachTheHexFile) {
  EXPECT_EQ(Emit(BlockProgram, Exit, 0).hex, ":0500400043870380fb73\n:00000001ff\n");
  // 0d is 13 data bytes: five two-byte pushes and a three-byte MOV, whose 0x10 is bank 2 shifted
  // left by 3.
  EXPECT_EQ(Emit(BlockInterrupt, Entry, 2).hex,
            ":0d004000c0d0c0e0c082c083c0f075d010f9\n:00000001ff\n");
  EXPECT_EQ(Emit(BlockInterrupt, Exit, 2).hex, ":0b004000d0f0d083d082d0e0d0d032ce\n:00000001ff\n");
}
}  // namespace
