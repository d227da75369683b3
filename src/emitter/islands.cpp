// Jump islands. A short forward jump (relative, or AJMP within its page)
// whose label would land out of its reach jumps instead to an island laid
// between two instructions while the jump still reaches it:
//   SJMP over; slot: LJMP label; over:
// Whether the label lands in reach is known only once code has grown past the
// jump's last reachable address, and by then the place for the island has
// gone by. So when code comes that close, the emitter holds back what it lays
// and records each step; if every label in danger comes in reach, the held
// bytes and listing text go out exactly as laid, and if one cannot, the steps
// are taken back, the island goes where they began and they are laid again
// behind it. The hold-back spans a few instructions: one island serves every
// pending short jump, one 2-byte slot each, so it is needed no earlier than
// two bytes per pending label before the nearest last reachable address.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <deque>
#include <utility>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "emitter/emitter_internal.h"

namespace {
// A slot's SJMP must reach the LJMP laid for it behind the other slots.
constexpr size_t MaxIslandTargets = 40;

// A label with the nearest last reachable address of its short jumps.
using Target = std::pair<Label*, uint32_t>;

// A label touched while code is held: as it was before, and where it is now.
// A label whose frame ends first leaves a ghost to stand in for it.
struct HeldLabel {
  Label* live;
  Label ghost;
  uint16_t address;
  Fixup* fixups;
};

// One step as it was asked for, and the listing text it wrote.
struct Step {
  StepKind kind;
  uint8_t opcode, byte1, byte2;
  uint16_t target;
  int label;
  long textStart, textEnd;
  const char* section;  // the listing's section when the step began
};

// The pending short jumps and the code held back; reset by assigning a
// fresh one. It lives at namespace scope as long as the process: held code
// is settled by the exit summary, which runs from atexit, after a
// function's own static would already have been destroyed.
struct IslandsState {
  // The pending short jumps, whatever their labels.
  std::vector<Fixup*> watched;
  // The storage of Targets, kept from call to call.
  std::vector<Target> targets;

  bool holding = false;
  uint16_t heldFrom = 0;
  const char* heldSection = nullptr;
  std::vector<Step> steps;
  std::deque<HeldLabel> heldLabels;
  std::vector<Fixup*> watchedBefore;
  std::vector<Fixup*> reservedWhileHeld;
  std::vector<Fixup*> patchedWhileHeld;

  // The listing's text waits in memory; the real listing stream meanwhile.
  FILE* listing = nullptr;
  FILE* heldText = nullptr;
  char* heldTextData = nullptr;
  size_t heldTextSize = 0;

  // While an island is laid, inside INLINE code, and while steps are laid
  // again.
  bool layingIsland = false;
  bool unsplit = false;
  bool replaying = false;
  size_t stepsLeft = 0;
  // The bytes that KeepTogether has vouched for.
  int64_t togetherFrom = 0;
  int64_t togetherEnd = 0;
};
IslandsState state;

// Every label with short pending jumps, nearest deadline first; the extra
// one is a jump about to be reserved. Valid until the next call: it is
// asked for at nearly every forward jump, so it keeps its storage.
const std::vector<Target>& Targets(const Label* extra = nullptr, uint32_t extraDeadline = 0) {
  state.targets.clear();
  auto add = [](Label* label, uint32_t deadline) {
    for (Target& t : state.targets)
      if (t.first == label) return void(t.second = std::min(t.second, deadline));
    state.targets.emplace_back(label, deadline);
  };
  for (Fixup* fixup : state.watched) add(fixup->label, fixup->deadline);
  if (extra != nullptr) add(const_cast<Label*>(extra), extraDeadline);
  std::sort(state.targets.begin(), state.targets.end(),
            [](const Target& a, const Target& b) { return a.second < b.second; });
  return state.targets;
}

// Slot i of an island at s lies at s + 2 + 2i and must not lie past the
// i-th deadline: the island must begin at the latest at the smallest
// deadline - 2 - 2i.
int64_t LatestIslandStart(const std::vector<Target>& targets) {
  int64_t latest = INT64_MAX;
  for (size_t i = 0; i < targets.size(); ++i)
    latest = std::min<int64_t>(latest, static_cast<int64_t>(targets[i].second) - 2 - 2 * i);
  return latest;
}

// The last address a label of a pending short jump may take.
int64_t EarliestDeadline() {
  int64_t earliest = INT64_MAX;
  for (const Fixup* fixup : state.watched) earliest = std::min<int64_t>(earliest, fixup->deadline);
  return earliest;
}

// The latest island start with the jump about to be reserved, if any.
int64_t LatestStartWith(const Label* label, uint32_t deadline) {
  if (state.watched.empty()) return label != nullptr ? static_cast<int64_t>(deadline) - 2 : INT64_MAX;
  if (state.watched.size() == 1 && label == nullptr)
    return static_cast<int64_t>(state.watched[0]->deadline) - 2;
  return LatestIslandStart(Targets(label, deadline));
}

// ---------------------------------------------------------------------------
// Held code
// ---------------------------------------------------------------------------

// The emitter's quick check lets code grow unseen up to the room limit:
// nowhere while code is held (every step is recorded), anywhere while an
// island or held code is laid, else up to the latest island start, which
// INT64_MIN marks as to be computed anew.
void UpdateRoomLimit() {
  if (state.holding) return SetRoomLimit(INT64_MIN);
  if (state.layingIsland || state.replaying || state.unsplit) return SetRoomLimit(INT64_MAX);
  SetRoomLimit(LatestStartWith(nullptr, 0));
}

long TextPosition() { return state.heldText != nullptr ? ftell(state.heldText) : 0; }

void Hold() {
  state.holding = true;
  HoldBytes();
  SetRoomLimit(INT64_MIN);
  state.heldFrom = GetPC();
  state.heldSection = CurrentListingSection();
  state.watchedBefore = state.watched;
  if (ListingFile == nullptr) return;
  state.listing = ListingFile;
  state.heldText = open_memstream(&state.heldTextData, &state.heldTextSize);
  if (state.heldText == nullptr) return Error(Msg::InternalError, "Hold");
  ListingFile = state.heldText;
}

// Ends the hold on the listing: its text stays in heldTextData.
void ReleaseText() {
  if (state.heldText == nullptr) return;
  fclose(state.heldText);
  state.heldText = nullptr;
  ListingFile = state.listing;
  state.listing = nullptr;
}

// Writes held text as it was; true when there was some.
bool WriteText(size_t from, size_t to) {
  if (ListingFile == nullptr || to <= from) return false;
  fwrite(state.heldTextData + from, 1, to - from, ListingFile);
  return true;
}

void ForgetHeld() {
  for (HeldLabel& entry : state.heldLabels)
    if (entry.live != &entry.ghost) entry.live->held = -1;
  state.heldLabels.clear();
  state.steps.clear();
  state.watchedBefore.clear();
  state.reservedWhileHeld.clear();
  state.patchedWhileHeld.clear();
  free(state.heldTextData);
  state.heldTextData = nullptr;
  state.heldTextSize = 0;
}

// Everything held goes out as it was laid.
void Commit() {
  state.holding = false;
  UpdateRoomLimit();
  ReleaseText();
  WriteText(0, state.heldTextSize);
  ReleaseHeldBytes(true);
  for (Fixup* fixup : state.patchedWhileHeld) ReleaseFixup(fixup);
  ForgetHeld();
}

// ---------------------------------------------------------------------------
// The island
// ---------------------------------------------------------------------------

// Lays the island at PC for every pending short jump: an SJMP over it, one
// slot per label (an SJMP on to an LJMP behind the slots; the last slot is
// the LJMP itself), and points the jumps at their slots.
void LayIsland() {
  const std::vector<Target> targets = Targets();  // a copy: laying it asks again
  if (targets.empty()) return;
  if (targets.size() > MaxIslandTargets) return Error(Msg::InternalError, "LayIsland");
  state.layingIsland = true;
  SetRoomLimit(INT64_MAX);
  const size_t last = targets.size() - 1;
  Label over = NewLabel();
  std::vector<Label> slots(targets.size());
  std::vector<Label> relays(last);
  for (size_t i = 0; i <= last; ++i) {
    slots[i] = NewLabel();
    MoveShortFixups(*targets[i].first, slots[i]);
  }
  for (Label& relay : relays) relay = NewLabel();
  CodeJumpLabel(over, OpSjmp);
  for (size_t i = 0; i < last; ++i) {
    CodeLabel(slots[i]);
    CodeJumpLabel(relays[i], OpSjmp);
  }
  CodeLabel(slots[last]);
  CodeJumpLabel(*targets[last].first, OpLjmp);
  for (size_t i = 0; i < last; ++i) {
    CodeLabel(relays[i]);
    CodeJumpLabel(*targets[i].first, OpLjmp);
  }
  CodeLabel(over);
  state.layingIsland = false;
  UpdateRoomLimit();
}

void Replay(const Step& step) {
  Label* label = step.label >= 0 ? state.heldLabels[static_cast<size_t>(step.label)].live : nullptr;
  switch (step.kind) {
    case StepKind::Code1: return Code1(step.opcode);
    case StepKind::Code2: return Code2(step.opcode, step.byte1);
    case StepKind::Code3: return Code3(step.opcode, step.byte1, step.byte2);
    case StepKind::Byte: return CodeByte(step.opcode);
    case StepKind::Word: return CodeWord(static_cast<uint16_t>(step.opcode | step.byte1 << 8));
    case StepKind::JumpAddr: return CodeJumpAddr(step.target, step.opcode, step.byte1);
    case StepKind::JumpLabel: return CodeJumpLabel(*label, step.opcode, step.byte1);
    case StepKind::CallAddr: return CodeCallAddr(step.target, step.opcode);
    case StepKind::Place: return CodeLabel(*label);
  }
}

// A label did not land in reach: takes the held steps back, lays the island
// where they began and the steps again behind it, the listing's other text
// (source lines) kept between them where it was.
void Redo() {
  std::vector<Step> todo = std::move(state.steps);
  state.steps.clear();
  state.holding = false;
  ReleaseText();
  for (HeldLabel& entry : state.heldLabels) {
    entry.live->address = entry.address;
    entry.live->fixups = entry.fixups;
  }
  for (Fixup* fixup : state.reservedWhileHeld) ReleaseFixup(fixup);
  state.reservedWhileHeld.clear();
  state.patchedWhileHeld.clear();
  state.watched = state.watchedBefore;
  ReleaseHeldBytes(false);
  // The listing's sections go as they went the first time, so that the same
  // empty lines separate source and code.
  const char* sectionNow = CurrentListingSection();
  RestoreListingSection(state.heldSection);
  MovePC(state.heldFrom);
  LayIsland();
  state.replaying = true;
  SetRoomLimit(INT64_MAX);
  size_t textAt = 0;
  for (size_t i = 0; i < todo.size(); ++i) {
    if (WriteText(textAt, static_cast<size_t>(todo[i].textStart)))
      RestoreListingSection(todo[i].section);
    textAt = static_cast<size_t>(todo[i].textEnd);
    state.stepsLeft = todo.size() - i;
    Replay(todo[i]);
  }
  WriteText(textAt, state.heldTextSize);
  RestoreListingSection(sectionNow);
  state.replaying = false;
  UpdateRoomLimit();
  ForgetHeld();
}

// Room behind an island for the steps still to be laid again, each at most
// a detour long, before a jump reserved among them needs an island itself.
int64_t ReplayMargin() { return 8 * static_cast<int64_t>(state.stepsLeft) + 8; }

int TouchedIndex(Label& label) {
  if (!state.holding) return -1;
  if (label.held < 0) {
    state.heldLabels.push_back(HeldLabel{&label, Label(), label.address, label.fixups});
    label.held = static_cast<int>(state.heldLabels.size() - 1);
  }
  return label.held;
}
}  // namespace

Room CheckRoom(uint8_t length, const Label* label, uint32_t deadline) {
  if (state.layingIsland) return Room::Fits;
  if (state.unsplit) return state.holding ? Room::Held : Room::Fits;
  const int64_t pc = GetPC();
  const int64_t end = pc + length;
  if (pc >= state.togetherFrom && end <= state.togetherEnd) return state.holding ? Room::Held : Room::Fits;
  if (state.replaying) {
    if (label == nullptr) return Room::Fits;
    return end + ReplayMargin() > LatestStartWith(label, deadline) ? Room::Lengthen : Room::Fits;
  }
  // Past the last address that a pending label may take: it cannot land in
  // reach any more, so the island goes in, before the held steps if any.
  if (end > EarliestDeadline()) {
    if (state.holding)
      Redo();
    else
      LayIsland();
    return Room::Moved;
  }
  if (state.holding) return Room::Held;
  const int64_t latest = LatestStartWith(label, deadline);
  // Without a jump about to be reserved this is the room limit itself, which
  // may have been marked to be computed anew.
  if (label == nullptr) SetRoomLimit(latest);
  if (end <= latest) return Room::Fits;
  Hold();
  return Room::Held;
}

// The room limit follows at once while one jump waits, the common case.
void WatchFixup(Fixup* fixup) {
  state.watched.push_back(fixup);
  if (!state.holding) SetRoomLimit(state.watched.size() == 1 ? LatestStartWith(nullptr, 0) : INT64_MIN);
}

void UnwatchFixup(Fixup* fixup) {
  const auto found = std::find(state.watched.begin(), state.watched.end(), fixup);
  if (found == state.watched.end()) return;
  state.watched.erase(found);
  if (!state.holding) SetRoomLimit(state.watched.size() <= 1 ? LatestStartWith(nullptr, 0) : INT64_MIN);
}

Room RoomForLabel() { return state.holding ? Room::Held : Room::Fits; }

bool CodeHeld() { return state.holding; }

void NoteFixupReserved(Fixup* fixup) { state.reservedWhileHeld.push_back(fixup); }

void KeepPatchedFixup(Fixup* fixup) { state.patchedWhileHeld.push_back(fixup); }

void SettleIfInReach() {
  if (!state.holding || state.unsplit) return;
  if (GetPC() <= LatestStartWith(nullptr, 0)) Commit();
}

long RecordStep(StepKind kind, uint8_t opcode, uint8_t byte1, uint8_t byte2, uint16_t target,
                Label* label) {
  const int labelIndex = label != nullptr ? TouchedIndex(*label) : -1;
  const long text = TextPosition();
  state.steps.push_back(
      Step{kind, opcode, byte1, byte2, target, labelIndex, text, text, CurrentListingSection()});
  return static_cast<long>(state.steps.size() - 1);
}

void EndStep(long index) {
  if (state.holding && static_cast<size_t>(index) < state.steps.size())
    state.steps[static_cast<size_t>(index)].textEnd = TextPosition();
}

void KeepTogether(uint8_t length) {
  while (MakeRoom(length) == Room::Moved) {
  }
  state.togetherFrom = GetPC();
  state.togetherEnd = state.togetherFrom + length;
}

void BeginUnsplitCode() {
  if (!state.holding && !state.replaying && !state.layingIsland && !state.watched.empty()) Hold();
  state.unsplit = true;
  UpdateRoomLimit();
}

void EndUnsplitCode() {
  state.unsplit = false;
  UpdateRoomLimit();
  if (!state.holding) return;
  if (GetPC() > EarliestDeadline()) return Redo();
  SettleIfInReach();
}

void SettleHeldCode() {
  if (state.holding && !state.replaying) Commit();
}

void ResetIslands() {
  // The listing gets its stream back, and the held labels and text are let
  // go, before the state that knows of them is forgotten.
  if (state.heldText != nullptr) {
    if (ListingFile == state.heldText) ListingFile = state.listing;
    fclose(state.heldText);
  }
  ForgetHeld();
  state = IslandsState{};
  SetRoomLimit(INT64_MAX);
}

Label& Label::operator=(const Label& other) {
  fixups = other.fixups;
  address = other.address;
  number = other.number;
  name = other.name;
  return *this;
}

// The held steps may still name the label: a ghost takes its place, and its
// pending jumps as they were before the hold point to the ghost.
void Label::ForgetHeldLabel(Label& label) {
  HeldLabel& entry = state.heldLabels[static_cast<size_t>(label.held)];
  entry.ghost = label;
  entry.live = &entry.ghost;
  for (Fixup* fixup = entry.fixups; fixup != nullptr; fixup = fixup->next) fixup->label = &entry.ghost;
}
