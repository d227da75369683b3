/*
 * Checks the comparison of produced code with a reference. AssertRef collects an optional start
 * address and then the expected bytes; HexByte and HexBytes check output against them by address.
 * When the last expected byte is met, a success line appears and comparing stops, while a misuse
 * or mismatch prints its message and exits with code 1.
 */
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "emitter/emitter.h"
#include "output/output.h"
#include "test_support.h"

namespace {
// Every failure exits, so each failing sequence runs in a death test; the
// passing ones leave no reference behind.
class ReferenceAssertion : public CompilerTest {};

// Passes the values on singly and in order, since their size decides their role: of 0x200, 0x74,
// 0x01 the first is the address, the others the bytes at 0x200 and 0x201.
void Expect(std::initializer_list<int> values) {
  for (int value : values) AssertRef(static_cast<uint16_t>(value));
}

TEST_F(ReferenceAssertion, AddressThenBytesHoldWhenProduced) {
  Expect({0x200, 0x74, 0x01});
  EXPECT_EQ(GetPC(), 0x200);
  testing::internal::CaptureStdout();
  HexByte(0x200, 0x74);
  HexByte(0x201, 0x01);
  HexByte(0x202, 0x99);  // comparing has stopped
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "*** Assertion holds :-) ***\n");
}

TEST_F(ReferenceAssertion, BytesMaySpanLinesAndArriveInAnyOrder) {
  // Without an address in the reference, the bytes belong to the current code address: 02 12 34 at
  // 0x300 to 0x302.
  SetPC(0x300);
  Expect({0x02});
  Expect({0x12, 0x34});
  testing::internal::CaptureStdout();
  HexByte(0x301, 0x12);  // a forward jump's gap is filled later
  HexByte(0x302, 0x34);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  testing::internal::CaptureStdout();
  HexByte(0x300, 0x02);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "*** Assertion holds :-) ***\n");
}

TEST_F(ReferenceAssertion, RunsOfBytesAreComparedAsWell) {
  const uint8_t instruction[] = {0x90, 0x12, 0x34};
  Expect({0x400, 0x74, 0x01, 0x90, 0x12, 0x34});
  testing::internal::CaptureStdout();
  HexBytes(0x400, instruction, 0);  // nothing yet
  HexByte(0x400, 0x74);
  HexByte(0x401, 0x01);
  HexBytes(0x402, instruction, 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "*** Assertion holds :-) ***\n");
  // The outer parentheses keep the commas inside from splitting the macro's arguments. The third
  // byte of the run differs, so the address named is 0x500 + 2.
  EXPECT_EXIT((Expect({0x500, 0x90, 0x12, 0x35}), HexBytes(0x500, instruction, 3)),
              testing::ExitedWithCode(1), "^AssertByte: Adresse 502 erwartet 35 gefunden 34.\n$");
  // Here the run starts one byte into the reference, so its third byte is at 0x501 + 2 = 0x503.
  EXPECT_EXIT((Expect({0x500, 0x74, 0x90, 0x12, 0x35}), HexByte(0x500, 0x74),
               HexBytes(0x501, instruction, 3)),
              testing::ExitedWithCode(1), "^AssertByte: Adresse 503 erwartet 35 gefunden 34.\n$");
}

TEST_F(ReferenceAssertion, HundredHexIsAnAddress) {
  // The smallest value that does not fit a byte; taken as a byte, it would not move the code
  // address.
  Expect({0x100});
  EXPECT_EQ(GetPC(), 0x100);
}

TEST_F(ReferenceAssertion, MisuseAndMismatchEndTheRun) {
  // One byte is met and one still waits, so a further one is refused.
  EXPECT_EXIT((Expect({0x10, 0x11}), HexByte(0x40, 0x10), Expect({0x12})),
              testing::ExitedWithCode(1),
              "^AssertRef: f\xC3\xBCllt waerend noch nicht ganz verbraucht.\n$");
  // The message literal is split because "be" would otherwise be read as part of the hex escape.
  EXPECT_EXIT(for (int i = 0; i < 257; ++i) Expect({0}), testing::ExitedWithCode(1),
              "^AssertRef: Buffer\xC3\xBC" "berlauf.\n$");
  EXPECT_EXIT(Expect({0x10, 0x200}), testing::ExitedWithCode(1),
              "^AssertRef: Assertadresse f\xC3\xBCr nicht leeren Puffer.\n$");
  // Two bytes from 0x1234 cover 1234 to 1235, so the addresses just above and just below are both
  // outside.
  EXPECT_EXIT((Expect({0x1234, 1, 2}), HexByte(0x1236, 0)), testing::ExitedWithCode(1),
              "^AssertByte: Adresse 1236 ausserhalb des Referenzbereiches 1234..1235.\n$");
  EXPECT_EXIT((Expect({0x1234, 1, 2}), HexByte(0x1233, 0)), testing::ExitedWithCode(1),
              "^AssertByte: Adresse 1233 ausserhalb des Referenzbereiches 1234..1235.\n$");
  // The byte at 0x1235 is still awaited, so comparing goes on and the second write to 0x1234 is
  // noticed.
  EXPECT_EXIT((Expect({0x1234, 1, 2}), HexByte(0x1234, 1), HexByte(0x1234, 1)),
              testing::ExitedWithCode(1), "^AssertByte: Adresse 1234 mehrfach beschrieben.\n$");
  EXPECT_EXIT((Expect({0x1234, 1, 2}), HexByte(0x1235, 0x0a)), testing::ExitedWithCode(1),
              "^AssertByte: Adresse 1235 erwartet 02 gefunden 0a.\n$");
}
}  // namespace
