// Storage allocation: where variables land in the 8051 memory spaces, and
// when a space runs out.
#include <gtest/gtest.h>

#include <string>

#include "declarations/declarations.h"
#include "driver/driver.h"
#include "emitter/emitter.h"
#include "source/source.h"
#include "test_support.h"

namespace {
const std::string InternalFull =
    "-:0:0: Fehler: Die Resource \"internal memory\" ist aufgebraucht.\n\n";
const std::string ExternalFull =
    "-:0:0: Fehler: Die Resource \"external memory\" ist aufgebraucht.\n\n";

class Storage : public CompilerTest {
 protected:

  // Declares and allocates one variable; the messages it caused land in errors.
  Symbol Allocate(SymbolType type, MemorySpace space = SpaceData, uint16_t count = 0) {
    Symbol s{"v", ClassVar, space, type, false, false, false, 0, 0, ShownAsNumber};
    s.count = count;
    return Run(s);
  }
  Symbol Placed(uint16_t address, SymbolType type, MemorySpace space = SpaceData,
                uint16_t count = 0) {
    Symbol s{"v", ClassVar, space, type, true, false, false, address, count, ShownAsNumber};
    return Run(s);
  }
  Symbol Parameter(bool byReference, SymbolType type, MemorySpace space, uint16_t count = 0) {
    Symbol s{"q", ClassVar, space, type, false, false, byReference, 0, count, ShownAsNumber};
    return Run(s);
  }
  Symbol Run(Symbol s) {
    testing::internal::CaptureStderr();
    AllocateStorage(&s);
    errors += testing::internal::GetCapturedStderr();
    return s;
  }
  std::string errors;
};

TEST_F(Storage, ScalarsFollowEachOtherFrom0x20) {
  const Symbol a = Allocate(TypeByte), b = Allocate(TypeWord), c = Allocate(TypeByte);
  EXPECT_EQ(a.address, 0x20);
  EXPECT_EQ(b.address, 0x21);
  EXPECT_EQ(c.address, 0x23);
  EXPECT_EQ(a.space, SpaceData);
  EXPECT_EQ(b.space, SpaceData);
  EXPECT_EQ(InternalNext(), 0x24);
  // A string holds a code address; a missing type counts as two bytes too.
  EXPECT_EQ(Allocate(TypeString).address, 0x24);
  EXPECT_EQ(Allocate(TypeNone).address, 0x26);
  EXPECT_EQ(InternalNext(), 0x28);
  EXPECT_EQ(errors, "");
}

TEST_F(Storage, TheLastScalarByteIs0x7E) {
  EXPECT_EQ(Allocate(TypeByte, SpaceData, 94).address, 0x20);  // 0x20..0x7D
  EXPECT_EQ(Allocate(TypeByte).address, 0x7E);
  EXPECT_EQ(errors, "");
  const Symbol beyond = Allocate(TypeByte);
  EXPECT_EQ(beyond.address, 0x7F);
  EXPECT_EQ(errors, InternalFull);
  EXPECT_EQ(ErrorCount, 1u);
  // The pointer stays moved, so the next one reports as well.
  EXPECT_EQ(Allocate(TypeByte).address, 0x80);
  EXPECT_EQ(errors, InternalFull + InternalFull);
}

TEST_F(Storage, InternalArraysComeDownFromTheTop) {
  const Symbol buf = Allocate(TypeByte, SpaceIdata, 16);
  EXPECT_EQ(buf.address, 0xB0);
  EXPECT_EQ(buf.space, SpaceData);
  const Symbol w = Allocate(TypeWord, SpaceIdata, 8);
  EXPECT_EQ(w.address, 0xA0);
  EXPECT_EQ(InternalTop(), 0xA0);
  EXPECT_EQ(InternalNext(), 0x20);
  EXPECT_EQ(errors, "");
}

TEST_F(Storage, ScalarsAndArraysMustNotMeet) {
  EXPECT_EQ(Allocate(TypeByte, SpaceIdata, 0x60).address, 0x60);
  EXPECT_EQ(Allocate(TypeByte, SpaceData, 0x3F).address, 0x20);  // ends at 0x5F
  EXPECT_EQ(Allocate(TypeByte).address, 0x5F);                    // ends at 0x60: fits
  EXPECT_EQ(errors, "");
  EXPECT_EQ(Allocate(TypeByte).address, 0x60);
  EXPECT_EQ(errors, InternalFull);
}

TEST_F(Storage, AnArrayBelowTheScalarsIsReported) {
  Allocate(TypeByte, SpaceData, 0x10);  // scalars up to 0x2F
  EXPECT_EQ(Allocate(TypeByte, SpaceIdata, 0x90).address, 0x30);  // reaches 0x30 exactly
  EXPECT_EQ(errors, "");
  EXPECT_EQ(Allocate(TypeByte, SpaceIdata, 1).address, 0x2F);
  EXPECT_EQ(errors, InternalFull);
}

TEST_F(Storage, AHugeArrayDoesNotWrapThePointers) {
  // 0x8000 words are 0x10000 bytes: a 16-bit size would be 0 and pass.
  Allocate(TypeWord, SpaceData, 0x8000);
  EXPECT_EQ(errors, InternalFull);
  Allocate(TypeWord, SpaceIdata, 0x8000);
  Allocate(TypeByte, SpaceIdata, 1);
  EXPECT_EQ(errors, InternalFull + InternalFull + InternalFull);
}

TEST_F(Storage, InternAndExternArrays) {
  const Symbol intern = Allocate(TypeByte, SpaceData, 16);
  EXPECT_EQ(intern.address, 0x20);
  EXPECT_EQ(InternalNext(), 0x30);
  EXPECT_EQ(InternalTop(), 0xC0);
  const Symbol external = Allocate(TypeByte, SpaceXdata, 16);
  EXPECT_EQ(external.address, 0x8000);
  EXPECT_EQ(external.space, SpaceXdata);
  EXPECT_EQ(Allocate(TypeWord, SpaceXdata).address, 0x8010);
  EXPECT_EQ(ExternalNext(), 0x8012);
  EXPECT_EQ(errors, "");
}

// An explicit address takes no room from any space.
TEST_F(Storage, ExplicitAddresses) {
  struct Row {
    uint16_t address;
    MemorySpace space;
    uint16_t count;
    MemorySpace expected;
  };
  const Row rows[] = {
      {0x90, SpaceData, 0, SpaceReg},       // a register
      {0x30, SpaceData, 0, SpaceData},      // internal RAM
      {0x7F, SpaceData, 0, SpaceData},      // the last directly addressed byte
      {0x80, SpaceData, 0, SpaceReg},
      {0x30, SpaceIdata, 4, SpaceData},     // an array
      {0x90, SpaceIdata, 4, SpaceData},     // arrays never become registers
      {0xFF, SpaceData, 0, SpaceReg},       // the last register
      {0x8000, SpaceXdata, 0, SpaceXdata},  // with EXTERN
      {0x1000, SpaceCode, 0, SpaceCode},    // laid over a table stays in code
      {0x90, SpaceReg, 0, SpaceReg},        // laid over a register
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address);
    const Symbol s = Placed(row.address, TypeByte, row.space, row.count);
    EXPECT_EQ(s.space, row.expected);
    EXPECT_EQ(s.address, row.address);
  }
  EXPECT_EQ(InternalNext(), 0x20);
  EXPECT_EQ(InternalTop(), 0xC0);
  EXPECT_EQ(ExternalNext(), 0x8000);
  EXPECT_EQ(errors, "");
}

// Internal memory and the registers end at 0xFF: a variable whose last byte
// lies beyond is refused once, and moved to 0 so that its uses compile.
TEST_F(Storage, ExplicitAddressesPastInternalMemoryAreRefused) {
  struct Row {
    uint16_t address;
    SymbolType type;
    MemorySpace space;
    uint16_t count;
    const char* last;
  };
  const Row rows[] = {
      {0x100, TypeByte, SpaceData, 0, "0x0100"},    // a register past 0xFF
      {0xFF, TypeWord, SpaceData, 0, "0x0100"},     // its high byte
      {0xF0, TypeByte, SpaceIdata, 17, "0x0100"},   // an array's last element
      {0x8000, TypeByte, SpaceData, 0, "0x8000"},   // without EXTERN
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address);
    errors.clear();
    const Symbol s = Placed(row.address, row.type, row.space, row.count);
    EXPECT_EQ(s.address, 0);
    EXPECT_EQ(errors, std::string("-:0:0: Fehler: Die Variable \"v\" reicht bis ") + row.last +
                          ", ueber das Ende des internen Speichers (0xFF) hinaus.\n\n");
  }
}

TEST_F(Storage, ParameterSizes) {
  EXPECT_EQ(Parameter(true, TypeWord, SpaceData).address, 0x20);        // VAR v : WORD
  EXPECT_EQ(Parameter(true, TypeByte, SpaceCode, 10).address, 0x21);    // VAR t : TABLE 10
  EXPECT_EQ(Parameter(true, TypeWord, SpaceXdata, 4).address, 0x23);    // VAR a : ARRAY 4
  EXPECT_EQ(InternalNext(), 0x25);
  EXPECT_EQ(Parameter(false, TypeByte, SpaceXdata, 4).address, 0x8000);  // a : ARRAY 4
  EXPECT_EQ(ExternalNext(), 0x8004);
  const Symbol table = Parameter(false, TypeByte, SpaceCode, 10);  // t : TABLE 10 OF BYTE
  EXPECT_EQ(table.address, 0);
  EXPECT_EQ(table.space, SpaceCode);
  EXPECT_EQ(InternalNext(), 0x25);
  EXPECT_EQ(ExternalNext(), 0x8004);
  EXPECT_EQ(errors, "");
}

TEST_F(Storage, ExternalMemoryUsedUpExactly) {
  EXPECT_EQ(Allocate(TypeByte, SpaceXdata, 0x7FFF).address, 0x8000);
  EXPECT_EQ(Allocate(TypeByte, SpaceXdata).address, 0xFFFF);
  EXPECT_EQ(errors, "");
  EXPECT_EQ(ExternalNext(), 0);
  // Behind the range both the start and the last byte lie outside it.
  const Symbol next = Allocate(TypeByte, SpaceXdata);
  EXPECT_EQ(next.address, 0);
  EXPECT_EQ(errors, ExternalFull + ExternalFull);
  EXPECT_EQ(ErrorCount, 2u);
}

TEST_F(Storage, AVariableRunningOverTheEndReportsOnce) {
  Allocate(TypeByte, SpaceXdata, 0x7FFF);
  EXPECT_EQ(Allocate(TypeWord, SpaceXdata).address, 0xFFFF);
  EXPECT_EQ(errors, ExternalFull);
}

TEST_F(Storage, TheHeaderRangesRestartEveryPointer) {
  SetMemoryRanges({0x100, 0x7FFF}, {0x0000, 0x7FFF}, {0x30, 0xFF});
  ResetAllocation();
  EXPECT_EQ(GetPC(), 0x100);
  EXPECT_EQ(GetConstTop(), 0x8000);
  EXPECT_EQ(Allocate(TypeByte, SpaceXdata).address, 0x0000);
  EXPECT_EQ(Allocate(TypeByte).address, 0x30);
  EXPECT_EQ(Allocate(TypeByte, SpaceIdata, 1).address, 0xFF);
  EXPECT_EQ(CodeRange().low, 0x100);
  EXPECT_EQ(errors, "");
}

TEST_F(Storage, CodeUpToTheTopPutsConstantDataBelow0x10000) {
  SetMemoryRanges({0x8100, 0xFFFF}, {0, 0x7FFF}, {0x20, 0xFF});
  ResetAllocation();
  EXPECT_EQ(GetPC(), 0x8100);
  EXPECT_EQ(GetConstTop(), 0x0000);
}
}  // namespace
