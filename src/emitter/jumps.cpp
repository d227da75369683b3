// Jumps and calls, labels and forward jumps: a jump to a label not yet placed
// leaves a gap of its length, filled when the label is placed.
#include "diagnostics/diagnostics.h"
#include "emitter/emitter_internal.h"

namespace {
// Patched fixups wait here for the next jump, so that forward jumps, one or
// more in nearly every statement, cost no allocation once the first few exist.
Fixup* spareFixups = nullptr;

// A new pending jump at the head of the label's list.
Fixup* NewFixup(Label& label, uint16_t address, uint8_t opcode, uint8_t operand,
                uint32_t deadline) {
  Fixup* fixup = spareFixups;
  if (fixup != nullptr)
    spareFixups = fixup->next;
  else
    fixup = new Fixup;
  *fixup = Fixup{label.fixups, &label, address, opcode, operand, deadline};
  label.fixups = fixup;
  return fixup;
}

// What the jumps remember; reset by assigning a fresh one. The spare
// fixups above stay out of it: they are storage, not state, and a reset
// that forgot them would leak them.
struct JumpsState {
  // The labels numbered so far in the run.
  int labelCounter = 0;
  // The label in focus while a jump to it is laid down or patched, or null.
  const Label* focus = nullptr;
};
JumpsState state;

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
    {0x12, 0x12, JumpKind::Long},       // LCALL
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

// The kind of every opcode, looked up once per jump rather than searched.
struct JumpKinds {
  JumpKind kind[256];
  constexpr JumpKinds() : kind() {
    for (const JumpEncoding& row : JumpEncodings)
      for (unsigned op = row.first; op <= row.last; ++op) kind[op] = row.kind;
  }
};
constexpr JumpKinds KindOfOpcode;

JumpKind JumpKindOf(uint8_t opcode) { return KindOfOpcode.kind[opcode]; }

// In-page jumps and calls reach the 2 KiB page of the address after them.
bool SamePage(uint32_t next, uint16_t target) { return ((next ^ target) & 0xF800) == 0; }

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

// Whether the jump reaches target when laid at pc.
bool Reaches(uint16_t pc, uint16_t target, uint8_t opcode) {
  const uint16_t next = static_cast<uint16_t>(pc + InstrLength(opcode));
  switch (JumpKindOf(opcode)) {
    case JumpKind::InPage: return SamePage(next, target);
    case JumpKind::Long: return true;
    case JumpKind::Relative2:
    case JumpKind::Relative3: return RelativeReaches(next, target);
    case JumpKind::None: break;
  }
  return false;
}

// Lays the jump down when it reaches; false when it cannot.
bool EmitJump(uint16_t target, uint8_t opcode, uint8_t operand) {
  const uint16_t pc = GetPC();
  if (!Reaches(pc, target, opcode)) return false;
  const uint8_t low = target & 0xFF;
  switch (JumpKindOf(opcode)) {
    case JumpKind::InPage: LayCode2(InPageOpcode(OpAjmp, target), low); break;
    case JumpKind::Long: LayCode3(opcode, target >> 8, low); break;
    case JumpKind::Relative2: LayCode2(opcode, static_cast<uint8_t>(target - pc - 2)); break;
    default: LayCode3(opcode, operand, static_cast<uint8_t>(target - pc - 3)); break;
  }
  return true;
}

// A conditional jump that cannot reach jumps over an SJMP onto a long jump;
// its first two instructions are the same whatever comes last.
void LayDetourStart(uint8_t opcode, uint8_t operand) {
  if (InstrLength(opcode) == 3)
    LayCode3(opcode, operand, 2);
  else
    LayCode2(opcode, 2);
  LayCode2(OpSjmp, 3);
}

// An unconditional short jump lengthens into LJMP; a conditional one takes
// the detour.
bool IsUnconditional(uint8_t opcode) {
  return opcode == OpSjmp || JumpKindOf(opcode) == JumpKind::InPage;
}

// How a jump to a known address is laid from PC: its opcode and length, and
// whether it takes the detour. Length 0: the opcode is no jump.
struct JumpPlan {
  uint8_t opcode;
  uint8_t length;
  bool detour;
};

JumpPlan PlanJump(uint16_t target, uint8_t opcode) {
  if (opcode == 0) opcode = ShortestJump(target);
  const JumpKind kind = JumpKindOf(opcode);
  if (kind == JumpKind::None) return {opcode, 0, false};
  if (Reaches(GetPC(), target, opcode)) return {opcode, InstrLength(opcode), false};
  if (IsUnconditional(opcode)) return {OpLjmp, 3, false};
  return {opcode, static_cast<uint8_t>(InstrLength(opcode) + 5), true};
}

// The plan for target, decided anew whenever an island moves PC first.
JumpPlan PlanWithRoom(const uint16_t& target, uint8_t opcode, Room& room) {
  JumpPlan plan = PlanJump(target, opcode);
  room = Room::Fits;
  while (plan.length != 0 && (room = MakeRoom(plan.length)) == Room::Moved)
    plan = PlanJump(target, opcode);
  return plan;
}

void LayPlannedJump(uint16_t target, const JumpPlan& plan, uint8_t operand) {
  if (plan.detour) {
    LayDetourStart(plan.opcode, operand);
    LayCode3(OpLjmp, target >> 8, target & 0xFF);
    return;
  }
  EmitJump(target, plan.opcode, operand);
}

// The form of a jump to a label not yet placed, by -j as it stands now.
uint8_t ForwardJump() {
  switch (JumpPolicy()) {
    case 1: return OpSjmp;
    case 2: return OpAjmp;
    default: return OpLjmp;
  }
}

// The listing line of a gap, whose bytes are not known yet.
[[gnu::noinline]] void ListGap(uint16_t gap, uint8_t length, uint8_t opcode, uint8_t operand) {
  fprintf(CodeListing(), "%04x' .. .. %s\t\t%s\n", gap, length > 2 ? ".." : "  ",
          InstrText(static_cast<uint16_t>(gap + length), opcode, operand, 0));
}

// Lays the gap of a jump to an unplaced label; its bytes come with the label.
void LayGap(Label& label, uint8_t opcode, uint8_t operand, Room room) {
  const uint8_t length = InstrLength(opcode);
  const uint16_t gap = SkipCode(length);
  const uint32_t deadline = IsShortForm(opcode) ? JumpDeadline(gap, opcode) : 0;
  Fixup* fixup = NewFixup(label, gap, opcode, operand, deadline);
  if (room == Room::Held) NoteFixupReserved(fixup);
  if (deadline != 0) WatchFixup(fixup);
  if (ListingWanted(ListCode)) ListGap(gap, length, opcode, operand);
}

// A short jump laid again behind an island, too late for another island of
// its own, takes the long form: LJMP, or the detour for a conditional jump.
void LayLongGap(Label& label, uint8_t opcode, uint8_t operand) {
  if (!IsUnconditional(opcode)) LayDetourStart(opcode, operand);
  LayGap(label, OpLjmp, 0, Room::Fits);
}

// Reserves the gap of a jump to an unplaced label, after the island check.
void ReserveJump(Label& label, uint8_t opcode, uint8_t operand) {
  if (opcode == 0) opcode = ForwardJump();
  const bool isShort = IsShortForm(opcode);
  Room room;
  do {
    const uint32_t deadline = isShort ? JumpDeadline(GetPC(), opcode) : 0;
    room = MakeRoom(InstrLength(opcode), isShort ? &label : nullptr, deadline);
  } while (room == Room::Moved);
  const HeldStep step(room, StepKind::JumpLabel, opcode, operand, 0, 0, &label);
  state.focus = &label;
  if (room == Room::Lengthen)
    LayLongGap(label, opcode, operand);
  else
    LayGap(label, opcode, operand, room);
  state.focus = nullptr;
}

// Fills every gap waiting for the label, newest first; the record goes after
// the patch, so the listing still sees pending jumps and writes FIXUP. Islands
// see to it that every jump reaches; one that does not is an internal error.
void PatchFixups(Label& label, bool held) {
  while (label.fixups != nullptr) {
    Fixup* fixup = label.fixups;
    MovePC(fixup->address);
    if (!EmitJump(label.address, fixup->opcode, fixup->operand)) {
      fprintf(stderr, Msg::JumpTrace, fixup->address, label.address);
      Error(Msg::InternalError, "CodeLabel");
    }
    label.fixups = fixup->next;
    if (fixup->deadline != 0) UnwatchFixup(fixup);
    if (held)
      KeepPatchedFixup(fixup);
    else
      ReleaseFixup(fixup);
  }
}
}  // namespace

void ReleaseFixup(Fixup* fixup) {
  fixup->next = spareFixups;
  spareFixups = fixup;
}

bool IsShortForm(uint8_t opcode) {
  const JumpKind kind = JumpKindOf(opcode);
  return kind == JumpKind::Relative2 || kind == JumpKind::Relative3 || kind == JumpKind::InPage;
}

uint32_t JumpDeadline(uint16_t address, uint8_t opcode) {
  const uint32_t next = address + static_cast<uint32_t>(InstrLength(opcode));
  if (JumpKindOf(opcode) == JumpKind::InPage) return next | 0x7FFu;
  return next + 127u;
}

void MoveShortFixups(Label& from, Label& to) {
  Fixup** link = &from.fixups;
  while (*link != nullptr) {
    Fixup* fixup = *link;
    if (fixup->deadline == 0) {
      link = &fixup->next;
      continue;
    }
    *link = fixup->next;
    fixup->next = to.fixups;
    fixup->label = &to;
    to.fixups = fixup;
  }
}

void DropLabel(Label& label) {
  while (label.fixups != nullptr) {
    Fixup* fixup = label.fixups;
    label.fixups = fixup->next;
    if (fixup->deadline != 0) UnwatchFixup(fixup);
    ReleaseFixup(fixup);
  }
}

int JumpPolicy() { return OptionSlot('j'); }

const Label* ListLabel() { return state.focus; }

void ResetEmitter() {
  ResetIslands();
  ResetCode();
  state = JumpsState{};
}

void CodeJumpAddr(uint16_t target, uint8_t opcode, uint8_t operand) {
  Room room;
  const JumpPlan plan = PlanWithRoom(target, opcode, room);
  if (plan.length == 0) {
    fprintf(stderr, Msg::JumpTrace, GetPC(), target);
    Error(Msg::InternalError, "CodeJumpAddr");
    return;
  }
  const HeldStep step(room, StepKind::JumpAddr, opcode, operand, 0, target);
  LayPlannedJump(target, plan, operand);
}

void CodeCallAddr(uint16_t target, uint8_t opcode) {
  for (;;) {
    const bool samePage = SamePage(GetPC() + 2u, target);
    const uint8_t chosen = opcode != 0 ? opcode : samePage ? OpAcall : OpLcall;
    if (chosen != OpLcall && !(chosen == OpAcall && samePage)) {
      Error(Msg::InternalError, "CodeCallAddr");
      return;
    }
    const Room room = MakeRoom(InstrLength(chosen));
    if (room == Room::Moved) continue;
    const HeldStep step(room, StepKind::CallAddr, opcode, 0, 0, target);
    if (chosen == OpAcall)
      LayCode2(InPageOpcode(OpAcall, target), target & 0xFF);
    else
      LayCode3(OpLcall, target >> 8, target & 0xFF);
    return;
  }
}

Label NewLabel() {
  Label label;
  label.number = static_cast<uint16_t>(++state.labelCounter);
  return label;
}

bool RelativeReaches(uint16_t from, uint16_t target) {
  const int16_t distance = static_cast<int16_t>(target - from);
  return distance >= -128 && distance <= 127;
}

namespace {
[[gnu::noinline]] void ListLabelLine(const Label& label) {
  if (label.name != nullptr)
    fprintf(CodeListing(), "%04x'         \t%s:\n", label.address, label.name);
  else
    fprintf(CodeListing(), "%04x'         \tL%04u:\n", label.address, label.number);
}

// Places the label at PC and fills the gaps waiting for it.
void PlaceLabel(Label& label, bool held) {
  state.focus = &label;
  label.address = GetPC();
  if (ListingWanted(ListCode))
    ListLabelLine(label);
  PatchFixups(label, held);
  MovePC(label.address);
  state.focus = nullptr;
}

// A label placed while code is held is recorded as a step; out of line, so
// that the common case does not pay for the record's frame.
[[gnu::noinline]] void PlaceHeldLabel(Label& label) {
  const HeldStep step(Room::Held, StepKind::Place, 0, 0, 0, 0, &label);
  PlaceLabel(label, true);
}
}  // namespace

void CodeLabel(Label& label) {
  if (RoomForLabel() == Room::Held)
    PlaceHeldLabel(label);
  else
    PlaceLabel(label, false);
  SettleIfInReach();
}

namespace {
// A jump back to a placed label; apart from the forward jumps, which most
// jumps are, so that those do not pay for its frame.
[[gnu::noinline]] void JumpToPlacedLabel(Label& label, uint8_t opcode, uint8_t operand) {
  Room room;
  const JumpPlan plan = PlanWithRoom(label.address, opcode, room);
  const HeldStep step(room, StepKind::JumpLabel, opcode, operand, 0, 0, &label);
  state.focus = &label;
  if (plan.length != 0) {
    LayPlannedJump(label.address, plan, operand);
  } else {
    fprintf(stderr, Msg::JumpTrace, GetPC(), label.address);
    Error(Msg::InternalError, "CodeJumpAddr");
  }
  state.focus = nullptr;
}
}  // namespace

void CodeJumpLabel(Label& label, uint8_t opcode, uint8_t operand) {
  if (label.address == 0) return ReserveJump(label, opcode, operand);
  JumpToPlacedLabel(label, opcode, operand);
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
