// The listing text of one 8051 instruction, read from the opcode table.
#include <cstdio>

#include "emitter/emitter.h"

namespace {
// The fields of one instruction being written out.
struct Instr {
  uint16_t address;
  uint8_t opcode;
  uint8_t byte1;
  uint8_t byte2;
  uint8_t length;
};

// Long enough for the longest form, "CJNE\t@R1,#0xff,L65535". The text
// handed out, valid until the next call: nothing is kept in it from call
// to call, so it needs no state struct and no reset.
char text[64];

// Moves past what snprintf wrote at position at; never past the buffer.
size_t Advance(size_t at, int written) {
  if (written < 0) return at;
  const size_t end = at + static_cast<size_t>(written);
  return end < sizeof text ? end : sizeof text - 1;
}

// Appends to text at position at; returns the new end.
size_t Append(size_t at, const char* format, unsigned a = 0, unsigned b = 0) {
  return Advance(at, snprintf(text + at, sizeof text - at, format, a, b));
}

size_t AppendName(size_t at, const char* name) {
  return Advance(at, snprintf(text + at, sizeof text - at, "%s", name));
}

// Bit addresses below 0x80 lie in the bit area 0x20-0x2F, the others in SFRs.
unsigned BitByte(uint8_t bit) { return bit >= 0x80 ? bit & 0xF8u : 0x20u + (bit >> 3); }

size_t AppendBit(size_t at, uint8_t bit) {
  return Append(at, "[0x%02x].%u", BitByte(bit), bit & 7u);
}

// A jump target shows as the focus label's number where it is that label.
size_t AppendCodeAddress(size_t at, uint16_t target, const ListFocus* focus) {
  if (focus != nullptr && (focus->address == target || focus->address == 0)) {
    if (focus->name != nullptr) return AppendName(at, focus->name);
    return Append(at, "L%04u", focus->number);
  }
  return Append(at, "0x%04x", target);
}

// The displacement is the last byte; it counts from the following instruction.
uint16_t RelativeTarget(const Instr& in) {
  const uint8_t displacement = in.length == 3 ? in.byte2 : in.byte1;
  return static_cast<uint16_t>(in.address + in.length + static_cast<int8_t>(displacement));
}

// The page of an in-page jump is that of the address after the instruction.
uint16_t InPageTarget(const Instr& in) {
  const unsigned page = (in.address + 2u) & 0xF800u;
  return static_cast<uint16_t>(page | ((in.opcode & 0xE0u) << 3) | in.byte1);
}

size_t AppendOperand(size_t at, Operand operand, const Instr& in, const ListFocus* focus) {
  switch (operand) {
    case Operand::None: return at;
    case Operand::A: return Append(at, "A");
    case Operand::AB: return Append(at, "AB");
    case Operand::C: return Append(at, "C");
    case Operand::DPTR: return Append(at, "DPTR");
    case Operand::Rn: return Append(at, "R%u", in.opcode & 7u);
    case Operand::AtRi: return Append(at, "@R%u", in.opcode & 1u);
    case Operand::AtDPTR: return Append(at, "@DPTR");
    case Operand::AtADPTR: return Append(at, "@A+DPTR");
    case Operand::AtAPC: return Append(at, "@A+PC");
    case Operand::Imm: return Append(at, "#0x%02x", in.byte1);
    case Operand::Imm2: return Append(at, "#0x%02x", in.byte2);
    case Operand::Imm16: return Append(at, "#0x%02x%02x", in.byte1, in.byte2);
    case Operand::Dir: return Append(at, "[0x%02x]", in.byte1);
    case Operand::Dir2: return Append(at, "[0x%02x]", in.byte2);
    case Operand::Bit: return AppendBit(at, in.byte1);
    // The complement sign is U+00AC in UTF-8.
    case Operand::NotBit: return AppendBit(Append(at, "\xC2\xAC"), in.byte1);
    case Operand::Rel: return AppendCodeAddress(at, RelativeTarget(in), focus);
    case Operand::Addr11: return AppendCodeAddress(at, InPageTarget(in), focus);
    case Operand::Addr16:
      return AppendCodeAddress(at, static_cast<uint16_t>(in.byte1 << 8 | in.byte2), focus);
    case Operand::OpcodeImm: return Append(at, "#0x%02x", in.opcode);
  }
  return at;
}
}  // namespace

const char* InstrText(uint16_t address, uint8_t opcode, uint8_t byte1, uint8_t byte2,
                      const ListFocus* focus) {
  if (focus != nullptr && focus->patching) return "FIXUP";
  const OpcodeInfo& entry = OpcodeEntry(opcode);
  const Instr in{address, opcode, byte1, byte2, entry.form.length};
  size_t at = static_cast<size_t>(snprintf(text, sizeof text, "%s\t", entry.mnemonic));
  for (int i = 0; i < 3 && entry.form.operands[i] != Operand::None; ++i) {
    if (i > 0) at = Append(at, ",");
    at = AppendOperand(at, entry.form.operands[i], in, focus);
  }
  return text;
}
