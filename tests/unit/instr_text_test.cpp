// The listing text of single instructions with no label in focus; the texts
// with labels in focus are checked through the emitter's listing lines.
#include <gtest/gtest.h>

#include <string>

#include "emitter/emitter.h"
#include "test_support.h"

class InstructionText : public CompilerTest {};

namespace {
struct TextCase {
  const char* what;
  // Address of the opcode itself. Relative targets count from the end of the instruction: CJNE at
  // 0x0200 is three bytes long, so offset 0xFD (-3) leads back to 0x0200.
  uint16_t address;
  uint8_t opcode;
  // Operand bytes in code order, 0 where the instruction is shorter. The order can differ from the
  // text: 85 11 22 prints [0x22] before [0x11].
  uint8_t byte1;
  uint8_t byte2;
  const char* text;
};

// Bit addresses below 0x80 map to byte 0x20 + bit/8, so 0x5A is bit 2 of 0x2b; from 0x80 up the
// byte is the address with its low three bits cleared. AJMP and ACALL keep the top five bits of
// the next address: 0x07FE + 2 is 0x0800, which with 0x34 gives 0x0834. The bytes C2 AC are the
// UTF-8 not sign.
const TextCase textCases[] = {
    {"no operands end after the tab", 0x0040, 0x00, 0, 0, "NOP\t"},
    {"two-letter mnemonic is padded", 0x0040, 0x03, 0, 0, "RR \tA"},
    {"bit below 0x80 lies in the bit area", 0x0040, 0xC2, 0x5A, 0, "CLR\t[0x2b].2"},
    {"SFR bit", 0x0040, 0xD2, 0xD7, 0, "SETB\t[0xd0].7"},
    {"first SFR bit", 0x0040, 0x92, 0x80, 0, "MOV\t[0x80].0,C"},
    {"complemented bit", 0x0040, 0xA0, 0x5A, 0, "ORL\tC,\xC2\xAC[0x2b].2"},
    {"complemented SFR bit", 0x0040, 0xB0, 0xE7, 0, "ANL\tC,\xC2\xAC[0xe0].7"},
    {"SJMP to itself", 0x0100, 0x80, 0xFE, 0, "SJMP\t0x0100"},
    {"relative target wraps past 0xFFFF", 0xFFFE, 0x80, 0x10, 0, "SJMP\t0x0010"},
    {"relative target wraps below 0x0000", 0x0002, 0x60, 0x80, 0, "JZ \t0xff84"},
    {"3-byte relative counts from the third byte", 0xFFF0, 0x20, 0x5A, 0x20,
     "JB \t[0x2b].2,0x0013"},
    {"AJMP takes the page of the next address", 0x07FE, 0x01, 0x34, 0, "AJMP\t0x0834"},
    {"ACALL with top address bits", 0x1000, 0xF1, 0xFF, 0, "ACALL\t0x17ff"},
    {"LJMP", 0x0040, 0x02, 0xAB, 0xCD, "LJMP\t0xabcd"},
    {"MOV direct,direct shows the destination first", 0x0040, 0x85, 0x11, 0x22,
     "MOV\t[0x22],[0x11]"},
    {"MOV direct,#imm takes the value from byte 2", 0x0040, 0x75, 0x81, 0x07,
     "MOV\t[0x81],#0x07"},
    {"16-bit immediate", 0x0040, 0x90, 0x12, 0x34, "MOV\tDPTR,#0x1234"},
    {"CJNE @Ri,#imm,rel", 0x0200, 0xB7, 0x05, 0xFD, "CJNE\t@R1,#0x05,0x0200"},
    {"CJNE A,direct,rel", 0x0200, 0xB5, 0xE0, 0x00, "CJNE\tA,[0xe0],0x0203"},
    {"DJNZ Rn,rel", 0x0300, 0xDF, 0xFE, 0, "DJNZ\tR7,0x0300"},
    {"DJNZ direct,rel", 0x0300, 0xD5, 0x30, 0x7F, "DJNZ\t[0x30],0x0382"},
    {"register operand from the opcode", 0x0040, 0xFB, 0, 0, "MOV\tR3,A"},
    {"indirect register from bit 0", 0x0040, 0xE3, 0, 0, "MOVX\tA,@R1"},
    {"MOV Rn,direct", 0x0040, 0xAE, 0x83, 0, "MOV\tR6,[0x83]"},
    {"MOV direct,@Ri", 0x0040, 0x86, 0x30, 0, "MOV\t[0x30],@R0"},
    {"external write", 0x0040, 0xF0, 0, 0, "MOVX\t@DPTR,A"},
    {"code read relative to PC", 0x0040, 0x83, 0, 0, "MOVC\tA,@A+PC"},
    {"indirect jump", 0x0040, 0x73, 0, 0, "JMP\t@A+DPTR"},
    {"multiply", 0x0040, 0xA4, 0, 0, "MUL\tAB"},
    {"reserved opcode", 0x0040, 0xA5, 0, 0, "UNDEF\t#0xa5"},
};

TEST_F(InstructionText, TableOfCases) {
  ResetEmitter();
  // Building a std::string makes the check compare characters, not pointers. The row's name is
  // printed on failure, and the loop goes on to the remaining rows.
  for (const TextCase& c : textCases)
    EXPECT_EQ(std::string(InstrText(c.address, c.opcode, c.byte1, c.byte2)), c.text) << c.what;
}
}  // namespace
