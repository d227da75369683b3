// Jumps and calls, labels and forward jumps: a jump to a label not yet placed
// leaves a gap of its length, filled when the label is placed.
#include <deque>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "emitter/emitter_internal.h"

namespace {
// Patched fixups wait here for the next jump, so that forward jumps, one or
// more in nearly every statement, cost no allocation once the first few exist.
Fixup* spareFixups = nullptr;
// Every fixup record made, so that a reset gathers them all back, those of
// labels left with jumps waiting included.
std::deque<Fixup> fixupStore;

// The run the label table belongs to: handles of an earlier run name none
// of its entries. Out of the state, which a reset assigns afresh.
uint32_t currentRun = 1;

// The labels of the run and what the jumps remember; reset by assigning a
// fresh one. The spare fixups above stay out of it: they are storage, not
// state, and a reset that forgot them would leak them.
struct JumpsState {
  // Entry 0 stands for no label.
  std::vector<LabelEntry> labels = std::vector<LabelEntry>(1);
  // The first entry free for a new label (each names the next; 0 ends the
  // chain), and entries whose handles are gone while a line or item may
  // still name them.
  uint32_t firstSpare = 0;
  std::vector<uint32_t> released;
  // The labels numbered so far in the run.
  int labelCounter = 0;
};
// Never destroyed: labels at namespace scope elsewhere let go of their
// entries as the process ends, in an order no file controls.
JumpsState& state = *new JumpsState;

// A new pending jump at the head of the label's list.
Fixup* NewFixup(uint32_t label, uint16_t address, uint8_t opcode, uint8_t operand,
                uint32_t deadline) {
  Fixup* fixup = spareFixups;
  if (fixup != nullptr)
    spareFixups = fixup->next;
  else
    fixup = &fixupStore.emplace_back();
  LabelEntry& entry = Entry(label);
  *fixup = Fixup{entry.fixups, label, address, opcode, operand, deadline};
  entry.fixups = fixup;
  return fixup;
}

// An entry goes to the head of the free chain.
void Spare(uint32_t id) {
  state.labels[id].nextSpare = state.firstSpare;
  state.firstSpare = id;
}

uint32_t NewEntry(uint16_t number, const char* name) {
  uint32_t id = state.firstSpare;
  if (id != 0) {
    state.firstSpare = state.labels[id].nextSpare;
  } else {
    id = static_cast<uint32_t>(state.labels.size());
    state.labels.emplace_back();
  }
  LabelEntry& entry = state.labels[id];
  entry = LabelEntry{};
  entry.number = number;
  entry.name = name;
  return id;
}

// What a listing line of a jump to the label, or of its patch, shows of it;
// nothing without a code listing.
LineFocus FocusOn(uint32_t label) {
  if (!ListingWanted(ListCode)) return LineFocus{0, 0, false};
  const LabelEntry& entry = Entry(label);
  return LineFocus{label, entry.address, entry.address != 0 && entry.fixups != nullptr};
}

// An item goes into the list only inside a window or with a code listing;
// elsewhere its lines are all there is to it. PushItem asks the same, but
// a jump knows from its island check whether a window is open, and most
// jumps and labels thus skip the call (0.35 M instructions on the bench).
size_t KeepItem(const Item& item, const ItemText* text, bool windowOpen) {
  if (!windowOpen && !ListingWanted(ListCode)) return 0;
  return PushItem(item, text);
}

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
    {0x11, 0x11, JumpKind::InPage},     // ACALL (code of the routine's own under -O)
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

// The line of one instruction of a jump at address, listed with the label
// in focus if any.
Line JumpLine(uint16_t address, uint8_t opcode, uint8_t byte1, uint8_t byte2, const LineFocus* focus) {
  if (focus == nullptr)
    return Line{LineKind::Code, InstrLength(opcode), {opcode, byte1, byte2}, false, address, 0, 0};
  return Line{LineKind::Code, InstrLength(opcode), {opcode, byte1, byte2}, focus->patching, address,
              focus->label, focus->address};
}

void LayJumpCode(uint8_t opcode, uint8_t byte1, uint8_t byte2, const LineFocus* focus) {
  LayLine(JumpLine(0, opcode, byte1, byte2, focus));
}

// The line of a jump at address to target; false when it cannot reach.
bool JumpTo(uint16_t address, uint16_t target, uint8_t opcode, uint8_t operand,
            const LineFocus* focus, Line& line) {
  if (!Reaches(address, target, opcode)) return false;
  const uint8_t low = target & 0xFF;
  switch (JumpKindOf(opcode)) {
    case JumpKind::InPage:
      line = JumpLine(address, InPageOpcode(opcode & 0x1F, target), low, 0, focus);
      break;
    case JumpKind::Long: line = JumpLine(address, opcode, target >> 8, low, focus); break;
    case JumpKind::Relative2:
      line = JumpLine(address, opcode, static_cast<uint8_t>(target - address - 2), 0, focus);
      break;
    default:
      line = JumpLine(address, opcode, operand, static_cast<uint8_t>(target - address - 3), focus);
      break;
  }
  return true;
}

// Lays the jump down at PC when it reaches; false when it cannot.
bool EmitJump(uint16_t target, uint8_t opcode, uint8_t operand, const LineFocus* focus) {
  Line line;
  if (!JumpTo(GetPC(), target, opcode, operand, focus, line)) return false;
  LayLine(line);
  return true;
}

// A conditional jump that cannot reach jumps over an SJMP onto a long jump;
// its first two instructions are the same whatever comes last.
void LayDetourStart(uint8_t opcode, uint8_t operand, const LineFocus* focus) {
  if (InstrLength(opcode) == 3)
    LayJumpCode(opcode, operand, 2, focus);
  else
    LayJumpCode(opcode, 2, 0, focus);
  LayJumpCode(OpSjmp, 3, 0, focus);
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

// The target of a jump item: its address, or where its label lies now.
uint16_t TargetOf(const Item& item) {
  if (item.kind == ItemKind::JumpLabel) return Entry(item.target).address;
  return static_cast<uint16_t>(item.target);
}

// The plan for the item, decided anew whenever an island moves PC first
// (which may also move the label it jumps to).
JumpPlan PlanWithRoom(const Item& item, Room& room) {
  JumpPlan plan = PlanJump(TargetOf(item), item.opcode);
  room = Room::Fits;
  while (plan.length != 0 && (room = MakeRoom(plan.length)) == Room::Moved)
    plan = PlanJump(TargetOf(item), item.opcode);
  return plan;
}

void LayPlannedJump(uint16_t target, const JumpPlan& plan, uint8_t operand,
                    const LineFocus* focus) {
  if (plan.detour) {
    LayDetourStart(plan.opcode, operand, focus);
    LayJumpCode(OpLjmp, target >> 8, target & 0xFF, focus);
    return;
  }
  EmitJump(target, plan.opcode, operand, focus);
}

// The form of a jump to a label not yet placed, by -j as it stands now.
uint8_t ForwardJump() {
  switch (JumpPolicy()) {
    case 1: return OpSjmp;
    case 2: return OpAjmp;
    default: return OpLjmp;
  }
}

// Lays the gap of a jump to an unplaced label; its bytes come with the label.
void LayGap(uint32_t label, uint8_t opcode, uint8_t operand, const LineFocus& focus,
            bool windowOpen) {
  const uint8_t length = InstrLength(opcode);
  const uint16_t gap = SkipCode(length);
  // A draft's jumps need not reach: the optimizer chooses their forms anew.
  const uint32_t deadline = IsShortForm(opcode) && !Drafting() ? JumpDeadline(gap, opcode) : 0;
  Fixup* fixup = NewFixup(label, gap, opcode, operand, deadline);
  if (windowOpen) NoteFixupReserved(fixup);
  if (deadline != 0) WatchFixup(fixup);
  if (ListingWanted(ListCode)) LayMark(LineKind::Gap, gap, length, opcode, operand, focus);
}

// A short jump laid again behind an island, too late for another island of
// its own, takes the long form: LJMP, or the detour for a conditional jump.
void LayLongGap(uint32_t label, uint8_t opcode, uint8_t operand, const LineFocus& focus) {
  if (!IsUnconditional(opcode)) LayDetourStart(opcode, operand, &focus);
  LayGap(label, OpLjmp, 0, focus, false);
}

// Reserves the gap of a jump to an unplaced label, after the island check.
void ReserveJump(Item item, const ItemText* text) {
  const uint32_t label = item.target;
  if (item.opcode == 0) item.opcode = ForwardJump();
  const uint8_t opcode = item.opcode;
  const bool isShort = IsShortForm(opcode);
  Room room;
  do {
    const uint32_t deadline = isShort ? JumpDeadline(GetPC(), opcode) : 0;
    room = MakeRoom(InstrLength(opcode), isShort ? label : 0, deadline);
  } while (room == Room::Moved);
  // The island check says Held exactly while a window is open.
  const bool open = room == Room::Held;
  if (open) NoteLabelTouched(label);
  const size_t index = KeepItem(item, text, open);
  const LineFocus focus = FocusOn(label);
  if (room == Room::Lengthen)
    LayLongGap(label, opcode, item.byte1, focus);
  else
    LayGap(label, opcode, item.byte1, focus, open);
  if (ListingWanted(ListCode)) EndItemText(index, text);
}

// Fills every gap waiting for the label, newest first; the record goes after
// the patch, so the listing still sees pending jumps and writes FIXUP. Islands
// see to it that every jump reaches; one that does not is an internal error.
void PatchFixups(uint32_t label, bool open) {
  while (Entry(label).fixups != nullptr) {
    Fixup* fixup = Entry(label).fixups;
    const LineFocus focus = FocusOn(label);
    const uint16_t address = Entry(label).address;
    Line line;
    if (JumpTo(fixup->address, address, fixup->opcode, fixup->operand, &focus, line)) {
      LayLineAt(line);
    } else if (!Drafting()) {
      fprintf(stderr, Msg::JumpTrace, fixup->address, address);
      Error(Msg::InternalError, "CodeLabel");
    }
    Entry(label).fixups = fixup->next;
    if (fixup->deadline != 0) UnwatchFixup(fixup);
    if (open)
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

void MoveShortFixups(uint32_t from, uint32_t to) {
  Fixup** link = &Entry(from).fixups;
  while (*link != nullptr) {
    Fixup* fixup = *link;
    if (fixup->deadline == 0) {
      link = &fixup->next;
      continue;
    }
    *link = fixup->next;
    fixup->next = Entry(to).fixups;
    fixup->label = to;
    Entry(to).fixups = fixup;
  }
}

void DropLabel(Label& label) {
  const uint32_t id = LabelAccess::Id(label);
  if (id == 0) return;
  while (Entry(id).fixups != nullptr) {
    Fixup* fixup = Entry(id).fixups;
    Entry(id).fixups = fixup->next;
    if (fixup->deadline != 0) UnwatchFixup(fixup);
    ReleaseFixup(fixup);
  }
}

int JumpPolicy() { return OptionSlot('j'); }

void ResetEmitter() {
  ResetIslands();
  ResetCode();
  state = JumpsState{};
  ++currentRun;
  spareFixups = nullptr;
  for (Fixup& fixup : fixupStore) ReleaseFixup(&fixup);
}

LabelEntry& Entry(uint32_t id) { return state.labels[id]; }

uint32_t LabelAccess::Id(const Label& label) { return label.run_ == currentRun ? label.id_ : 0; }

void RecycleLabels() {
  size_t kept = 0;
  for (const uint32_t id : state.released) {
    if (state.labels[id].fixups == nullptr)
      Spare(id);
    else
      state.released[kept++] = id;
  }
  state.released.resize(kept);
}

void Label::Release() {
  if (id_ == 0 || run_ != currentRun) return;
  LabelEntry& entry = Entry(id_);
  // A label left unplaced with jumps waiting would leave their gaps
  // unfilled; only a run that failed already may do so.
  EMBER_ASSERT(entry.fixups == nullptr || entry.address != 0 || ErrorCount > 0);
  // Without a listing no line names the entry, and an item of an open
  // window names only labels the window has touched: one without pending
  // jumps may serve the next label at once.
  if (entry.fixups == nullptr && entry.touched < 0 && !ListingWanted(ListCode))
    Spare(id_);
  else
    state.released.push_back(id_);
  id_ = 0;
}

Label& Label::operator=(Label&& other) noexcept {
  if (this != &other) {
    Release();
    id_ = other.id_;
    run_ = other.run_;
    other.id_ = 0;
  }
  return *this;
}

uint16_t Label::Address() const { return Entry(LabelAccess::Id(*this)).address; }

namespace {
void LayJumpAddr(Item item, const ItemText* text) {
  Room room;
  const JumpPlan plan = PlanWithRoom(item, room);
  if (plan.length == 0) {
    fprintf(stderr, Msg::JumpTrace, GetPC(), item.target);
    Error(Msg::InternalError, "CodeJumpAddr");
    return;
  }
  const size_t index = KeepItem(item, text, room == Room::Held);
  LayPlannedJump(static_cast<uint16_t>(item.target), plan, item.byte1, nullptr);
  if (ListingWanted(ListCode)) EndItemText(index, text);
}

void LayCallAddr(Item item, const ItemText* text) {
  const uint16_t target = static_cast<uint16_t>(item.target);
  for (;;) {
    const bool samePage = SamePage(GetPC() + 2u, target);
    const uint8_t chosen = item.opcode != 0 ? item.opcode : samePage ? OpAcall : OpLcall;
    if (chosen != OpLcall && !(chosen == OpAcall && samePage)) {
      Error(Msg::InternalError, "CodeCallAddr");
      return;
    }
    const Room room = MakeRoom(InstrLength(chosen));
    if (room == Room::Moved) continue;
    const size_t index = KeepItem(item, text, room == Room::Held);
    if (chosen == OpAcall)
      LayJumpCode(InPageOpcode(OpAcall, target), target & 0xFF, 0, nullptr);
    else
      LayJumpCode(OpLcall, target >> 8, target & 0xFF, nullptr);
    if (ListingWanted(ListCode)) EndItemText(index, text);
    return;
  }
}

// A jump back to a placed label.
void JumpToPlacedLabel(Item item, const ItemText* text) {
  const uint32_t label = item.target;
  Room room;
  const JumpPlan plan = PlanWithRoom(item, room);
  const bool open = IslandWindowOpen();
  if (open) NoteLabelTouched(label);
  const size_t index = KeepItem(item, text, open);
  const LineFocus focus = FocusOn(label);
  if (plan.length != 0) {
    LayPlannedJump(Entry(label).address, plan, item.byte1, &focus);
  } else {
    fprintf(stderr, Msg::JumpTrace, GetPC(), Entry(label).address);
    Error(Msg::InternalError, "CodeJumpAddr");
  }
  if (ListingWanted(ListCode)) EndItemText(index, text);
}

// Places the label at PC and fills the gaps waiting for it.
void PlaceLabel(Item item, const ItemText* text) {
  const uint32_t label = item.target;
  const bool open = IslandWindowOpen();
  if (open) NoteLabelTouched(label);
  const size_t index = KeepItem(item, text, open);
  const uint16_t address = GetPC();
  Entry(label).address = address;
  if (ListingWanted(ListCode)) LayMark(LineKind::Label, address, 0, 0, 0, FocusOn(label));
  if (Entry(label).fixups != nullptr) PatchFixups(label, open);
  if (ListingWanted(ListCode)) EndItemText(index, text);
  if (open) SettleIfInReach();
}
}  // namespace

void LayJumpItem(Item item, const ItemText* text) {
  switch (item.kind) {
    case ItemKind::JumpAddr: return LayJumpAddr(item, text);
    case ItemKind::CallAddr: return LayCallAddr(item, text);
    case ItemKind::Place: return PlaceLabel(item, text);
    default: break;
  }
  if (Entry(item.target).address == 0) return ReserveJump(item, text);
  JumpToPlacedLabel(item, text);
}

void CodeJumpAddr(uint16_t target, uint8_t opcode, uint8_t operand) {
  LayItem(Item{ItemKind::JumpAddr, opcode, operand, 0, target});
}

void CodeCallAddr(uint16_t target, uint8_t opcode) {
  LayItem(Item{ItemKind::CallAddr, opcode, 0, 0, target});
}

Label NewLabel() {
  Label label;
  label.id_ = NewEntry(static_cast<uint16_t>(++state.labelCounter), nullptr);
  label.run_ = currentRun;
  return label;
}

Label NamedLabel(const char* name) {
  Label label;
  label.id_ = NewEntry(0, name);
  label.run_ = currentRun;
  return label;
}

bool RelativeReaches(uint16_t from, uint16_t target) {
  const int16_t distance = static_cast<int16_t>(target - from);
  return distance >= -128 && distance <= 127;
}

// Labels and jumps to them, the most frequent items after instructions,
// go to their laying at once.
void CodeLabel(Label& label) {
  PlaceLabel(Item{ItemKind::Place, 0, 0, 0, LabelAccess::Id(label)}, nullptr);
  if (WritingAsLaid()) WriteCodeAsLaid(true);
}

void CodeJumpLabel(Label& label, uint8_t opcode, uint8_t operand) {
  const Item item{ItemKind::JumpLabel, opcode, operand, 0, LabelAccess::Id(label)};
  if (Entry(item.target).address == 0)
    ReserveJump(item, nullptr);
  else
    JumpToPlacedLabel(item, nullptr);
  if (WritingAsLaid()) WriteCodeAsLaid(true);
}

void CodeCondJumpLabel(Label& label, bool sense, uint8_t opcode, uint8_t inverseOpcode,
                       uint8_t operand) {
  const uint8_t chosen = sense ? opcode : inverseOpcode;
  const uint16_t next = static_cast<uint16_t>(GetPC() + InstrLength(opcode));
  const uint16_t address = label.Address();
  if (address == 0 || RelativeReaches(next, address)) {
    CodeJumpLabel(label, chosen, operand);
    return;
  }
  // Out of reach: the opposite condition skips an unconditional jump.
  Label skip = NewLabel();
  CodeJumpLabel(skip, sense ? inverseOpcode : opcode, operand);
  CodeJumpLabel(label, 0, 0);
  CodeLabel(skip);
}
