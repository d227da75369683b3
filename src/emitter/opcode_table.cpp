// The 8051 opcode table: mnemonic and operand form of every opcode, the one
// source of instruction lengths and of the listing's instruction text.
#include <array>

#include "emitter/emitter.h"

namespace {
using enum Operand;

// The operand forms, each with the instruction length that goes with it.
constexpr OperandForm NoOperands{1, {}};
constexpr OperandForm Acc{1, {A}};
constexpr OperandForm AccB{1, {AB}};
constexpr OperandForm Carry{1, {C}};
constexpr OperandForm Dptr{1, {DPTR}};
constexpr OperandForm Indirect{1, {AtRi}};
constexpr OperandForm Register{1, {Rn}};
constexpr OperandForm Direct{2, {Dir}};
constexpr OperandForm BitAddr{2, {Bit}};
constexpr OperandForm AccImm{2, {A, Imm}};
constexpr OperandForm AccDir{2, {A, Dir}};
constexpr OperandForm AccInd{1, {A, AtRi}};
constexpr OperandForm AccReg{1, {A, Rn}};
constexpr OperandForm AccXdata{1, {A, AtDPTR}};
constexpr OperandForm AccCodeDptr{1, {A, AtADPTR}};
constexpr OperandForm AccCodePc{1, {A, AtAPC}};
constexpr OperandForm JumpDptr{1, {AtADPTR}};
constexpr OperandForm XdataAcc{1, {AtDPTR, A}};
constexpr OperandForm IndAcc{1, {AtRi, A}};
constexpr OperandForm IndDir{2, {AtRi, Dir}};
constexpr OperandForm IndImm{2, {AtRi, Imm}};
constexpr OperandForm RegAcc{1, {Rn, A}};
constexpr OperandForm RegDir{2, {Rn, Dir}};
constexpr OperandForm RegImm{2, {Rn, Imm}};
constexpr OperandForm DirAcc{2, {Dir, A}};
constexpr OperandForm DirImm{3, {Dir, Imm2}};
constexpr OperandForm DirInd{2, {Dir, AtRi}};
constexpr OperandForm DirReg{2, {Dir, Rn}};
// The source address is encoded first, the destination is written first.
constexpr OperandForm DirDir{3, {Dir2, Dir}};
constexpr OperandForm CarryBit{2, {C, Bit}};
constexpr OperandForm CarryNotBit{2, {C, NotBit}};
constexpr OperandForm BitCarry{2, {Bit, C}};
constexpr OperandForm DptrImm{3, {DPTR, Imm16}};
constexpr OperandForm Relative{2, {Rel}};
constexpr OperandForm RegRel{2, {Rn, Rel}};
constexpr OperandForm BitRel{3, {Bit, Rel}};
constexpr OperandForm DirRel{3, {Dir, Rel}};
constexpr OperandForm AccImmRel{3, {A, Imm, Rel}};
constexpr OperandForm AccDirRel{3, {A, Dir, Rel}};
constexpr OperandForm IndImmRel{3, {AtRi, Imm, Rel}};
constexpr OperandForm RegImmRel{3, {Rn, Imm, Rel}};
constexpr OperandForm InPage{2, {Addr11}};
constexpr OperandForm Long{3, {Addr16}};
constexpr OperandForm Reserved{1, {OpcodeImm}};

// The opcode map by high nibble. Columns: low nibble 0 to 5 each on its own,
// then 6-7 (the @R0/@R1 pair) and 8-F (R0 to R7), which share one entry
// because the register number lives in the opcode's low bits.
// Two-letter mnemonics carry a blank so every mnemonic is three wide.
constexpr OpcodeInfo OpcodeMap[16][8] = {
    {{"NOP", NoOperands}, {"AJMP", InPage}, {"LJMP", Long}, {"RR ", Acc},
     {"INC", Acc}, {"INC", Direct}, {"INC", Indirect}, {"INC", Register}},
    {{"JBC", BitRel}, {"ACALL", InPage}, {"LCALL", Long}, {"RRC", Acc},
     {"DEC", Acc}, {"DEC", Direct}, {"DEC", Indirect}, {"DEC", Register}},
    {{"JB ", BitRel}, {"AJMP", InPage}, {"RET", NoOperands}, {"RL ", Acc},
     {"ADD", AccImm}, {"ADD", AccDir}, {"ADD", AccInd}, {"ADD", AccReg}},
    {{"JNB", BitRel}, {"ACALL", InPage}, {"RETI", NoOperands}, {"RLC", Acc},
     {"ADDC", AccImm}, {"ADDC", AccDir}, {"ADDC", AccInd}, {"ADDC", AccReg}},
    {{"JC ", Relative}, {"AJMP", InPage}, {"ORL", DirAcc}, {"ORL", DirImm},
     {"ORL", AccImm}, {"ORL", AccDir}, {"ORL", AccInd}, {"ORL", AccReg}},
    {{"JNC", Relative}, {"ACALL", InPage}, {"ANL", DirAcc}, {"ANL", DirImm},
     {"ANL", AccImm}, {"ANL", AccDir}, {"ANL", AccInd}, {"ANL", AccReg}},
    {{"JZ ", Relative}, {"AJMP", InPage}, {"XRL", DirAcc}, {"XRL", DirImm},
     {"XRL", AccImm}, {"XRL", AccDir}, {"XRL", AccInd}, {"XRL", AccReg}},
    {{"JNZ", Relative}, {"ACALL", InPage}, {"ORL", CarryBit}, {"JMP", JumpDptr},
     {"MOV", AccImm}, {"MOV", DirImm}, {"MOV", IndImm}, {"MOV", RegImm}},
    {{"SJMP", Relative}, {"AJMP", InPage}, {"ANL", CarryBit}, {"MOVC", AccCodePc},
     {"DIV", AccB}, {"MOV", DirDir}, {"MOV", DirInd}, {"MOV", DirReg}},
    {{"MOV", DptrImm}, {"ACALL", InPage}, {"MOV", BitCarry}, {"MOVC", AccCodeDptr},
     {"SUBB", AccImm}, {"SUBB", AccDir}, {"SUBB", AccInd}, {"SUBB", AccReg}},
    {{"ORL", CarryNotBit}, {"AJMP", InPage}, {"MOV", CarryBit}, {"INC", Dptr},
     {"MUL", AccB}, {"UNDEF", Reserved}, {"MOV", IndDir}, {"MOV", RegDir}},
    {{"ANL", CarryNotBit}, {"ACALL", InPage}, {"CPL", BitAddr}, {"CPL", Carry},
     {"CJNE", AccImmRel}, {"CJNE", AccDirRel}, {"CJNE", IndImmRel}, {"CJNE", RegImmRel}},
    {{"PUSH", Direct}, {"AJMP", InPage}, {"CLR", BitAddr}, {"CLR", Carry},
     {"SWAP", Acc}, {"XCH", AccDir}, {"XCH", AccInd}, {"XCH", AccReg}},
    {{"POP", Direct}, {"ACALL", InPage}, {"SETB", BitAddr}, {"SETB", Carry},
     {"DA ", Acc}, {"DJNZ", DirRel}, {"XCHD", AccInd}, {"DJNZ", RegRel}},
    {{"MOVX", AccXdata}, {"AJMP", InPage}, {"MOVX", AccInd}, {"MOVX", AccInd},
     {"CLR", Acc}, {"MOV", AccDir}, {"MOV", AccInd}, {"MOV", AccReg}},
    {{"MOVX", XdataAcc}, {"ACALL", InPage}, {"MOVX", IndAcc}, {"MOVX", IndAcc},
     {"CPL", Acc}, {"MOV", DirAcc}, {"MOV", IndAcc}, {"MOV", RegAcc}},
};

// The map column of a low nibble.
constexpr int MapColumn(unsigned lowNibble) {
  if (lowNibble < 6) return static_cast<int>(lowNibble);
  return lowNibble < 8 ? 6 : 7;
}
}  // namespace

const OpcodeInfo& OpcodeEntry(uint8_t opcode) {
  return OpcodeMap[opcode >> 4][MapColumn(opcode & 0x0F)];
}

namespace {
// The lengths of all 256 opcodes drawn from the map at compile time.
constexpr std::array<uint8_t, 256> BuildLengths() {
  std::array<uint8_t, 256> lengths{};
  for (unsigned opcode = 0; opcode < 256; ++opcode)
    lengths[opcode] = OpcodeMap[opcode >> 4][MapColumn(opcode & 0x0F)].form.length;
  return lengths;
}
}  // namespace

extern const std::array<uint8_t, 256> InstrLengths = BuildLengths();
