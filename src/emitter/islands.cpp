// Jump islands. A short forward jump (relative, or AJMP within its page)
// whose label would land out of its reach jumps instead to an island laid
// between two items of the code list while the jump still reaches it:
//   SJMP over; slot: LJMP label; over:
// Whether the label lands in reach is known only once code has grown past the
// jump's last reachable address, and by then the place for the island has
// gone by. So when code comes that close, a window opens in the code list;
// if every label in danger comes in reach, it closes and the code stays as
// laid, and if one cannot, the labels and pending jumps go back to how they
// were when it opened, the island goes where it began, and the window's
// items are laid again behind it. A window spans a few instructions: one
// island serves every pending short jump, one 2-byte slot each, so it is
// needed no earlier than two bytes per pending label before the nearest last
// reachable address.
#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "emitter/emitter_internal.h"

namespace {
// A slot's SJMP must reach the LJMP laid for it behind the other slots.
constexpr size_t MaxIslandTargets = 40;

// A label with the nearest last reachable address of its short jumps.
using Target = std::pair<uint32_t, uint32_t>;

// A label an open window changed, as it was when the window opened.
struct TouchedLabel {
  uint32_t label;
  uint16_t address;
  Fixup* fixups;
};

// The pending short jumps and the open window; reset by assigning a fresh
// one. It lives at namespace scope as long as the process: the window is
// closed by the exit summary, which runs from atexit, after a function's
// own static would already have been destroyed.
// What -O is doing with the routine's code: drafting it in a window that
// stays open, or laying it anew in forms chosen to reach.
enum class Stage { None, Drafting, Laying };

struct IslandsState {
  Stage stage = Stage::None;
  bool draftHasInline = false;
  bool draftAtEntry = false;
  bool draftProgram = false;
  bool draftProcedure = false;
  bool draftSharesBank = false;
  std::vector<uint8_t> draftCounters;
  // The end of code laid before the draft: the draft's own may reach
  // further than the code laid anew.
  uint32_t codeEndBefore = 0;
  // The pending short jumps, whatever their labels.
  std::vector<Fixup*> watched;
  // The storage of Targets, kept from call to call.
  std::vector<Target> targets;

  // The open window: where it begins in the list, the code and the listing
  // text, and what it changed.
  bool open = false;
  size_t firstItem = 0;
  size_t firstLine = 0;
  uint16_t pc = 0;
  ItemText text;
  std::vector<TouchedLabel> touched;
  std::vector<Fixup*> watchedBefore;
  std::vector<Fixup*> reservedInWindow;
  std::vector<Fixup*> patchedInWindow;

  // While an island is laid, inside a unit, and while a window's items are
  // laid again.
  bool layingIsland = false;
  bool unit = false;
  bool layingAgain = false;
  size_t itemsLeft = 0;
  // The bytes of the last unit of known length.
  int64_t unitFrom = 0;
  int64_t unitEnd = 0;
};
IslandsState state;

// Emits code a generator holds back; wiring, set once per run, not state.
void (*heldCodeHook)() = nullptr;

// Every label with short pending jumps, nearest deadline first; the extra
// one is a jump about to be reserved. Valid until the next call: it is
// asked for at nearly every forward jump, so it keeps its storage.
const std::vector<Target>& Targets(uint32_t extra = 0, uint32_t extraDeadline = 0) {
  state.targets.clear();
  auto add = [](uint32_t label, uint32_t deadline) {
    for (Target& t : state.targets)
      if (t.first == label) return void(t.second = std::min(t.second, deadline));
    state.targets.emplace_back(label, deadline);
  };
  for (Fixup* fixup : state.watched) add(fixup->label, fixup->deadline);
  if (extra != 0) add(extra, extraDeadline);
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
int64_t LatestStartWith(uint32_t label, uint32_t deadline) {
  if (state.watched.empty()) return label != 0 ? static_cast<int64_t>(deadline) - 2 : INT64_MAX;
  if (state.watched.size() == 1 && label == 0)
    return static_cast<int64_t>(state.watched[0]->deadline) - 2;
  return LatestIslandStart(Targets(label, deadline));
}

// The emitter's quick check lets code grow unseen up to the room limit:
// nowhere while a window or a unit is open (each item is looked at),
// anywhere while an island or a window again is laid, else up to the latest
// island start, which INT64_MIN marks as to be computed anew.
void UpdateRoomLimit() {
  if (state.open || state.unit) return SetRoomLimit(INT64_MIN);
  if (state.layingIsland || state.layingAgain) return SetRoomLimit(INT64_MAX);
  SetRoomLimit(LatestStartWith(0, 0));
}

void OpenWindow() {
  KeepListingText();
  state.open = true;
  NoteWindowOpen(true);
  SetRoomLimit(INT64_MIN);
  state.firstItem = Items().size();
  state.firstLine = Lines().size();
  state.pc = GetPC();
  const long text = ListingTextPosition();
  state.text = ItemText{text, text, CurrentListingSection(), true};
  state.watchedBefore = state.watched;
}

void ForgetWindow() {
  for (const TouchedLabel& t : state.touched) Entry(t.label).touched = -1;
  state.touched.clear();
  state.watchedBefore.clear();
  state.reservedInWindow.clear();
  state.patchedInWindow.clear();
}

// The window closes with its code as laid: its bytes count as laid for good
// now, in the order they were laid.
void Commit() {
  state.open = false;
  NoteWindowOpen(false);
  UpdateRoomLimit();
  const std::vector<Line>& lines = Lines();
  for (size_t i = state.firstLine; i < lines.size(); ++i) CheckSentBytes(lines[i]);
  for (Fixup* fixup : state.patchedInWindow) ReleaseFixup(fixup);
  ForgetWindow();
}

// ---------------------------------------------------------------------------
// The island
// ---------------------------------------------------------------------------

void Jump(Label& label, uint8_t opcode, const ItemText* text) {
  LayItem(Item{ItemKind::JumpLabel, opcode, 0, 0, LabelAccess::Id(label)}, text);
}

void Place(Label& label, const ItemText* text) {
  LayItem(Item{ItemKind::Place, 0, 0, 0, LabelAccess::Id(label)}, text);
}

// Lays the island at PC for every pending short jump: an SJMP over it, one
// slot per label (an SJMP on to an LJMP behind the slots; the last slot is
// the LJMP itself), and points the jumps at their slots. Its lines take the
// given place in the listing text, else their own.
void LayIsland(const ItemText* text) {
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
    MoveShortFixups(targets[i].first, LabelAccess::Id(slots[i]));
  }
  for (Label& relay : relays) relay = NewLabel();
  Jump(over, OpSjmp, text);
  for (size_t i = 0; i < last; ++i) {
    Place(slots[i], text);
    Jump(relays[i], OpSjmp, text);
  }
  Place(slots[last], text);
  LayItem(Item{ItemKind::JumpLabel, OpLjmp, 0, 0, targets[last].first}, text);
  for (size_t i = 0; i < last; ++i) {
    Place(relays[i], text);
    LayItem(Item{ItemKind::JumpLabel, OpLjmp, 0, 0, targets[i].first}, text);
  }
  Place(over, text);
  state.layingIsland = false;
  UpdateRoomLimit();
}

// A label cannot land in reach: the window is taken back (labels and
// pending jumps as they were when it opened), the island goes where it
// began, and its items are laid again behind the island, each keeping its
// place among the listing's other text. Constant data, which no island
// moves, stays laid and goes out first, as its bytes are already final.
// What a window held: the items to lay again with their texts, and the
// constant data with its lines, which stays as laid.
struct WindowContents {
  std::vector<Item> again;
  std::vector<ItemText> againTexts;
  std::vector<Item> constants;
  std::vector<Line> constantLines;
};

// Takes the window's items out of the list, and its labels and pending
// jumps back to how they were when it opened.
WindowContents TakeWindowBack() {
  std::vector<Item>& items = Items();
  std::vector<Line>& lines = Lines();
  std::vector<ItemText>& texts = Texts();
  const bool hasTexts = texts.size() == items.size();
  WindowContents held;
  for (size_t i = state.firstItem; i < items.size(); ++i) {
    if (items[i].kind != ItemKind::Const) {
      held.again.push_back(items[i]);
      held.againTexts.push_back(hasTexts ? texts[i] : ItemText{});
      continue;
    }
    held.constants.push_back(items[i]);
    const size_t end = i + 1 < items.size() ? items[i + 1].firstLine : lines.size();
    held.constantLines.insert(held.constantLines.end(), lines.begin() + items[i].firstLine,
                              lines.begin() + end);
  }
  state.open = false;
  NoteWindowOpen(false);
  for (const TouchedLabel& t : state.touched) {
    Entry(t.label).address = t.address;
    Entry(t.label).fixups = t.fixups;
  }
  for (Fixup* fixup : state.reservedInWindow) ReleaseFixup(fixup);
  state.watched = state.watchedBefore;
  ForgetWindow();
  items.erase(items.begin() + static_cast<long>(state.firstItem), items.end());
  lines.resize(state.firstLine);
  if (hasTexts) texts.resize(state.firstItem);
  return held;
}

// Constant data, which no island or optimizer moves, goes back into the list
// as laid, its bytes final.
void KeepConstants(const WindowContents& held, bool hasTexts) {
  std::vector<Item>& items = Items();
  std::vector<Line>& lines = Lines();
  size_t next = 0;
  for (Item constant : held.constants) {
    constant.firstLine = static_cast<uint32_t>(lines.size());
    items.push_back(constant);
    if (hasTexts) Texts().emplace_back();
    for (uint32_t k = 0; k < constant.target; ++k) {
      lines.push_back(held.constantLines[next++]);
      CheckSentBytes(lines.back());
    }
  }
}

void LayWindowAgain() {
  const bool hasTexts = Texts().size() == Items().size();
  WindowContents held = TakeWindowBack();
  KeepConstants(held, hasTexts);
  MovePC(state.pc);
  const ItemText islandText = state.text;
  LayIsland(&islandText);
  state.layingAgain = true;
  SetRoomLimit(INT64_MAX);
  for (size_t i = 0; i < held.again.size(); ++i) {
    state.itemsLeft = held.again.size() - i;
    LayItem(held.again[i], &held.againTexts[i]);
  }
  state.layingAgain = false;
  UpdateRoomLimit();
}

// Room behind an island for the items still to be laid again, each at most
// a detour long, before a jump reserved among them needs an island itself.
int64_t LayingAgainMargin() { return 8 * static_cast<int64_t>(state.itemsLeft) + 8; }
}  // namespace

Room CheckRoom(uint8_t length, uint32_t label, uint32_t deadline) {
  if (state.stage == Stage::Laying) return Room::Fits;
  if (state.stage == Stage::Drafting) return Room::Held;
  if (state.layingIsland) return Room::Fits;
  if (state.unit) return state.open ? Room::Held : Room::Fits;
  const int64_t pc = GetPC();
  const int64_t end = pc + length;
  if (pc >= state.unitFrom && end <= state.unitEnd) return state.open ? Room::Held : Room::Fits;
  if (state.layingAgain) {
    if (label == 0) return Room::Fits;
    return end + LayingAgainMargin() > LatestStartWith(label, deadline) ? Room::Lengthen : Room::Fits;
  }
  // Past the last address that a pending label may take: it cannot land in
  // reach any more, so the island goes in, before the open window if any.
  if (end > EarliestDeadline()) {
    if (state.open)
      LayWindowAgain();
    else
      LayIsland(nullptr);
    return Room::Moved;
  }
  if (state.open) return Room::Held;
  const int64_t latest = LatestStartWith(label, deadline);
  // Without a jump about to be reserved this is the room limit itself, which
  // may have been marked to be computed anew.
  if (label == 0) SetRoomLimit(latest);
  if (end <= latest) return Room::Fits;
  OpenWindow();
  return Room::Held;
}

// The room limit follows at once while one jump waits, the common case.
void WatchFixup(Fixup* fixup) {
  state.watched.push_back(fixup);
  if (!state.open) SetRoomLimit(state.watched.size() == 1 ? LatestStartWith(0, 0) : INT64_MIN);
}

void UnwatchFixup(Fixup* fixup) {
  const auto found = std::find(state.watched.begin(), state.watched.end(), fixup);
  if (found == state.watched.end()) return;
  state.watched.erase(found);
  if (!state.open) SetRoomLimit(state.watched.size() <= 1 ? LatestStartWith(0, 0) : INT64_MIN);
}

bool IslandWindowOpen() { return state.open; }

bool CodeListSettled() { return !state.open && !state.layingAgain && !state.layingIsland; }

void NoteFixupReserved(Fixup* fixup) { state.reservedInWindow.push_back(fixup); }

void KeepPatchedFixup(Fixup* fixup) { state.patchedInWindow.push_back(fixup); }

void NoteLabelTouched(uint32_t label) {
  LabelEntry& entry = Entry(label);
  if (entry.touched >= 0) return;
  entry.touched = static_cast<int>(state.touched.size());
  state.touched.push_back(TouchedLabel{label, entry.address, entry.fixups});
}

void SettleIfInReach() {
  if (!state.open || state.unit || state.stage == Stage::Drafting) return;
  if (GetPC() <= LatestStartWith(0, 0)) Commit();
}

void CloseIslandWindow() {
  if (state.open && !state.layingAgain) Commit();
}

void RoomForUnit(uint8_t length) {
  while (MakeRoom(length) == Room::Moved) {
  }
  state.unitFrom = GetPC();
  state.unitEnd = state.unitFrom + length;
}

void OpenCodeUnit() {
  if (state.stage == Stage::Drafting) state.draftHasInline = true;
  if (!state.open && !state.layingAgain && !state.layingIsland && !state.watched.empty())
    OpenWindow();
  state.unit = true;
  UpdateRoomLimit();
}

void CloseCodeUnit() {
  state.unit = false;
  UpdateRoomLimit();
  if (state.open) {
    if (GetPC() > EarliestDeadline())
      LayWindowAgain();
    else
      SettleIfInReach();
  }
  if (WritingAsLaid() && CodeListSettled()) WriteCodeList();
}

void ResetIslands() {
  state = IslandsState{};
  ResetValueRules();
  ResetRegisterCells();
  ResetOutlining();
  ResetOptimizer();
  SetRoomLimit(INT64_MAX);
}

bool Drafting() { return state.stage == Stage::Drafting; }

bool LayingOptimized() { return state.stage == Stage::Laying; }

void BeginRoutineCode() {
  // A pending short jump would need islands, which a draft does not lay.
  if (!OptimizeWanted() || state.stage != Stage::None || !CodeListSettled() ||
      !state.watched.empty()) {
    // Code the optimizer does not see may name anything.
    if (state.stage != Stage::Drafting) NoteRoutineUnseen();
    return;
  }
  state.stage = Stage::Drafting;
  state.draftHasInline = false;
  state.draftAtEntry = true;
  state.draftProgram = false;
  state.draftProcedure = false;
  state.draftSharesBank = false;
  state.draftCounters.clear();
  state.codeEndBefore = CodeEnd();
  OpenWindow();
}

void NoteLoopCounter(uint16_t address) {
  if (state.stage == Stage::Drafting && address >= 0x20 && address < 0x80)
    state.draftCounters.push_back(static_cast<uint8_t>(address));
}

void NoteProgramBody() { state.draftProgram = true; }

void NoteProcedureBody() { state.draftProcedure = true; }

// Code not drafted is not seen: it may name any register.
void NoteSharedBank() {
  if (state.stage == Stage::Drafting) state.draftSharesBank = true;
  else NoteSharedBankUnknown();
}

void EndRoutineCode() { EndRoutineDraft(true); }

void SetHeldCodeHook(void (*emitHeldCode)()) { heldCodeHook = emitHeldCode; }

void SettleRoutineCode() {
  if (heldCodeHook != nullptr) heldCodeHook();
  if (state.stage != Stage::Drafting) return;
  EndRoutineDraft(false);
  // What was laid goes out before the bytes the source expects.
  WriteCodeList();
  const bool program = state.draftProgram;
  const bool procedure = state.draftProcedure;
  const bool sharesBank = state.draftSharesBank;
  BeginRoutineCode();
  state.draftAtEntry = false;
  state.draftProgram = program;
  state.draftProcedure = procedure;
  state.draftSharesBank = sharesBank;
}

void EndRoutineDraft(bool routineEnds) {
  if (state.stage != Stage::Drafting) return;
  const uint16_t end = GetPC();
  const bool hasTexts = Texts().size() == Items().size();
  WindowContents held = TakeWindowBack();
  state.stage = Stage::None;
  KeepConstants(held, hasTexts);
  RewindCodeEnd(state.codeEndBefore);
  MovePC(state.pc);
  RoutineDraft draft{state.pc,          end, routineEnds, state.draftHasInline, state.draftAtEntry,
                     state.draftProgram, state.draftProcedure, state.draftSharesBank, &state.draftCounters};
  std::vector<Label> madeLabels;
  const bool optimized = OptimizeRoutine(held.again, held.againTexts, draft, madeLabels);
  // Code the optimizer leaves alone is laid again as drafted, islands and all.
  if (optimized) state.stage = Stage::Laying;
  UpdateRoomLimit();
  for (size_t i = 0; i < held.again.size(); ++i) LayItem(held.again[i], &held.againTexts[i]);
  state.stage = Stage::None;
  UpdateRoomLimit();
  if (optimized && GetPC() != draft.end) Error(Msg::InternalError, "OptimizeRoutine");
}
