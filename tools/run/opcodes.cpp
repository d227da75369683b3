// Length and machine cycles of every 8051 opcode: the profile weighs the
// executions s51 counts with them, and the debugger finds calls by them.
#include "run/run.h"

namespace {
// One row of sixteen per high nibble, as the data sheets print the table.
constexpr const char* Lengths =
    "1231121111111111" "3231121111111111" "3211221111111111" "3211221111111111"
    "2223221111111111" "2223221111111111" "2223221111111111" "2221232222222222"
    "2221132222222222" "3221221111111111" "2221112222222222" "2221333333333333"
    "2221121111111111" "2221131122222222" "1211121111111111" "1211121111111111";
constexpr const char* Cycles =
    "1221111111111111" "2221111111111111" "2221111111111111" "2221111111111111"
    "2212111111111111" "2212111111111111" "2212111111111111" "2222121111111111"
    "2222422222222222" "2222111111111111" "2212412222222222" "2211222222222222"
    "2211111111111111" "2211121122222222" "2222111111111111" "2222111111111111";
}  // namespace

unsigned InstructionLength(unsigned opcode) { return static_cast<unsigned>(Lengths[opcode & 0xFF] - '0'); }

unsigned InstructionCycles(unsigned opcode) { return static_cast<unsigned>(Cycles[opcode & 0xFF] - '0'); }

// LCALL addr16, or ACALL within the 2 KB page of the next instruction.
std::optional<unsigned> CallTarget(const std::map<unsigned, unsigned>& image, unsigned at) {
  auto byte = [&](unsigned a) { const auto i = image.find(a); return i == image.end() ? 0u : i->second; };
  const unsigned op = byte(at);
  if (op == 0x12) return byte(at + 1) << 8 | byte(at + 2);
  if ((op & 0x1F) == 0x11) return ((at + 2) & 0xF800) | (op >> 5) << 8 | byte(at + 1);
  return std::nullopt;
}
