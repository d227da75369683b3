// Jumps and calls, labels and forward jumps: a jump to a label not yet placed
// leaves a gap of its length, filled when the label is placed.
#include "driver/driver.h"
#include "emitter/emitter.h"

// One pending jump: where its gap starts, and what goes there.
struct Fixup {
  Fixup* next;
  uint16_t address;
  uint8_t opcode;
  uint8_t operand;        // the middle byte of a 3-byte conditional jump, else 0
  const char* statement;  // what a relative jump names when it cannot reach
};

namespace {
// Patched fixups wait here for the next jump, so that forward jumps, one or
// more in nearly every statement, cost no allocation once the first few exist.
Fixup* spareFixups = nullptr;

Fixup* NewFixup(Fixup* next, uint16_t address, uint8_t opcode, uint8_t operand,
                const char* statement) {
  Fixup* fixup = spareFixups;
  if (fixup != nullptr)
    spareFixups = fixup->next;
  else
    fixup = new Fixup;
  *fixup = Fixup{next, address, opcode, operand, statement};
  return fixup;
}

void ReleaseFixup(Fixup* fixup) {
  fixup->next = spareFixups;
  spareFixups = fixup;
}

int labelCounter = 0;
const Label* focus = nullptr;

// How a jump opcode encodes its target.
enum class JumpKind { None, InPage, Long, Relative2, Relative3 };

struct JumpEncoding {
  uint8_t first;
  uint8_t last;
  JumpKind kind;
};

// The opcodes that may jump to an address, and how they reach it.
constexpr JumpEncoding JumpEncodings[] = {
    {0x01, 0x01, JumpKind::InPage},     // AJMP
    {0x02, 0x02, JumpKind::Long},       // LJMP
    {0x40, 0x40, JumpKind::Relative2},  // JC
    {0x50, 0x50, JumpKind::Relative2},  // JNC
    {0x60, 0x60, JumpKind::Relative2},  // JZ
    {0x70, 0x70, JumpKind::Relative2},  // JNZ
    {0x80, 0x80, JumpKind::Relative2},  // SJMP
    {0xD8, 0xDF, JumpKind::Relative2},  // DJNZ Rn
    {0x10, 0x10, JumpKind::Relative3},  // JBC bit
    {0x20, 0x20, JumpKind::Relative3},  // JB bit
    {0x30, 0x30, JumpKind::Relative3},  // JNB bit
    {0xB4, 0xBF, JumpKind::Relative3},  // CJNE
    {0xD5, 0xD5, JumpKind::Relative3},  // DJNZ direct
};

JumpKind JumpKindOf(uint8_t opcode) {
  for (const JumpEncoding& row : JumpEncodings)
    if (opcode >= row.first && opcode <= row.last) return row.kind;
  return JumpKind::None;
}

// In-page jumps and calls reach the 2 KiB page of the address after them.
bool SamePage(uint16_t next, uint16_t target) { return ((next ^ target) & 0xF800) == 0; }

// The shortest unconditional jump: SJMP before AJMP before LJMP.
uint8_t ShortestJump(uint16_t target) {
  const uint16_t next = static_cast<uint16_t>(GetPC() + 2);
  if (RelativeReaches(next, target)) return OpSjmp;
  return SamePage(next, target) ? OpAjmp : OpLjmp;
}

// The first byte of AJMP/ACALL carries target bits 10..8 in its top bits.
uint8_t InPageOpcode(uint8_t base, uint16_t target) {
  return static_cast<uint8_t>(((target >> 3) & 0xE0) | base);
}

// Lays the jump down when it reaches; false when it cannot.
bool EmitJump(uint16_t target, uint8_t opcode, uint8_t operand) {
  const uint16_t pc = GetPC();
  const uint8_t low = target & 0xFF;
  switch (JumpKindOf(opcode)) {
    case JumpKind::InPage:
      if (!SamePage(static_cast<uint16_t>(pc + 2), target)) return false;
      Code2(InPageOpcode(OpAjmp, target), low);
      return true;
    case JumpKind::Long:
      Code3(OpLjmp, target >> 8, low);
      return true;
    case JumpKind::Relative2:
      if (!RelativeReaches(static_cast<uint16_t>(pc + 2), target)) return false;
      Code2(opcode, static_cast<uint8_t>(target - pc - 2));
      return true;
    case JumpKind::Relative3:
      if (!RelativeReaches(static_cast<uint16_t>(pc + 3), target)) return false;
      Code3(opcode, operand, static_cast<uint8_t>(target - pc - 3));
      return true;
    case JumpKind::None: break;
  }
  return false;
}

// The form of a jump to a label not yet placed, by -j as it stands now.
uint8_t ForwardJump() {
  switch (JumpPolicy()) {
    case 1: return OpSjmp;
    case 2: return OpAjmp;
    default: return OpLjmp;
  }
}

bool IsRelative(uint8_t opcode) {
  const JumpKind kind = JumpKindOf(opcode);
  return kind == JumpKind::Relative2 || kind == JumpKind::Relative3;
}

// Reserves the gap of a jump to an unplaced label; its bytes come with the label.
void ReserveJump(Label& label, uint8_t opcode, uint8_t operand) {
  if (opcode == 0) opcode = ForwardJump();
  const uint16_t gap = GetPC();
  const char* statement = IsRelative(opcode) ? label.statement : nullptr;
  label.fixups = NewFixup(label.fixups, gap, opcode, operand, statement);
  const uint8_t length = InstrLength(opcode);
  // The gap is code already, though its bytes come later.
  for (uint8_t i = 0; i < length; ++i) CheckCodeByte(static_cast<uint16_t>(gap + i));
  SetPC(static_cast<uint16_t>(gap + length));
  if (FILE* out = CodeListing())
    fprintf(out, "%04x' .. .. %s\t\t%s\n", gap, length > 2 ? ".." : "  ",
            InstrText(GetPC(), opcode, operand, 0));
}

// The statement named by a pending jump that cannot reach the label, or
// null; only relative jumps name one.
const char* FailedStatement(const Label& label) {
  for (const Fixup* fixup = label.fixups; fixup != nullptr; fixup = fixup->next) {
    const uint16_t end = static_cast<uint16_t>(fixup->address + InstrLength(fixup->opcode));
    if (fixup->statement != nullptr && !RelativeReaches(end, label.address)) return fixup->statement;
  }
  return nullptr;
}

// Fills every gap waiting for the label, newest first; the record goes after
// the patch, so the listing still sees pending jumps and writes FIXUP. Once
// the statement has been named, a jump that cannot reach keeps its gap.
void PatchFixups(Label& label) {
  const char* failed = FailedStatement(label);
  if (failed != nullptr) Error(Msg::JumpTooFar, failed);
  while (label.fixups != nullptr) {
    Fixup* fixup = label.fixups;
    SetPC(fixup->address);
    if (failed != nullptr)
      EmitJump(label.address, fixup->opcode, fixup->operand);
    else
      CodeJumpAddr(label.address, fixup->opcode, fixup->operand);
    label.fixups = fixup->next;
    ReleaseFixup(fixup);
  }
}
}  // namespace

int JumpPolicy() { return OptionSlot('j'); }

const Label* ListLabel() { return focus; }

void ResetEmitter() {
  SetCodeRange(DefaultCodeRange);
  SetPC(StartPC);
  SetConstTop(StartConstTop);
  labelCounter = 0;
  focus = nullptr;
  ResetCodeCheck();
}

void CodeJumpAddr(uint16_t target, uint8_t opcode, uint8_t operand) {
  if (opcode == 0) opcode = ShortestJump(target);
  if (EmitJump(target, opcode, operand)) return;
  fprintf(stderr, Msg::JumpTrace, GetPC(), target);
  Error(Msg::InternalError, "CodeJumpAddr");
}

void CodeCallAddr(uint16_t target, uint8_t opcode) {
  const bool samePage = SamePage(static_cast<uint16_t>(GetPC() + 2), target);
  if (opcode == 0) opcode = samePage ? OpAcall : OpLcall;
  if (opcode == OpAcall && samePage) {
    Code2(InPageOpcode(OpAcall, target), target & 0xFF);
  } else if (opcode == OpLcall) {
    Code3(OpLcall, target >> 8, target & 0xFF);
  } else {
    Error(Msg::InternalError, "CodeCallAddr");
  }
}

Label NewLabel() {
  Label label;
  label.number = static_cast<uint16_t>(++labelCounter);
  return label;
}

bool RelativeReaches(uint16_t from, uint16_t target) {
  const int16_t distance = static_cast<int16_t>(target - from);
  return distance >= -128 && distance <= 127;
}

void CodeLabel(Label& label) {
  focus = &label;
  label.address = GetPC();
  if (FILE* out = CodeListing())
    fprintf(out, "%04x'         \tL%04u:\n", label.address, label.number);
  PatchFixups(label);
  SetPC(label.address);
  focus = nullptr;
}

void CodeJumpLabel(Label& label, uint8_t opcode, uint8_t operand) {
  focus = &label;
  if (label.address != 0)
    CodeJumpAddr(label.address, opcode, operand);
  else
    ReserveJump(label, opcode, operand);
  focus = nullptr;
}

void CodeCondJumpLabel(Label& label, bool sense, uint8_t opcode, uint8_t inverseOpcode,
                       uint8_t operand) {
  const uint8_t chosen = sense ? opcode : inverseOpcode;
  const uint16_t next = static_cast<uint16_t>(GetPC() + InstrLength(opcode));
  if (label.address == 0 || RelativeReaches(next, label.address)) {
    CodeJumpLabel(label, chosen, operand);
    return;
  }
  // Out of reach: the opposite condition skips an unconditional jump.
  Label skip = NewLabel();
  CodeJumpLabel(skip, sense ? inverseOpcode : opcode, operand);
  CodeJumpLabel(label, 0, 0);
  CodeLabel(skip);
}
