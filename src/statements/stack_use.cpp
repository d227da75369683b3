// Stack use: the worst case of every routine, found in the one pass. A
// routine's body is compiled after every routine it can call, so each call
// adds a figure that is already final.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "declarations/declarations.h"
#include "diagnostics/diagnostics.h"
#include "statements/statements.h"
#include "treecomp/treecomp.h"

namespace {
constexpr unsigned ReturnAddress = 2;  // LCALL, ACALL and an interrupt push the PC
constexpr unsigned SavedByEntry = 5;   // PSW, ACC, DPL, DPH, B
constexpr unsigned NoCallee = ~0u;

// Two figures per routine: the worst case anywhere, and the worst case
// where interrupts can come on top (outside LOCK, which keeps them out).
struct Depth {
  unsigned bytes = 0;          // return address and saved registers included
  unsigned callee = NoCallee;  // the routine called at that point, if any
};

struct Routine {
  uint32_t name;  // where its name begins in `names`
  BlockKind kind;
  Depth any;
  Depth open;
};

// A routine's entry and its index, by entry. Routines are mostly laid in
// ascending order, so an entry is nearly always appended.
struct EntryIndex {
  uint16_t entry;
  unsigned index;
};

// The figures of the routines compiled so far and of the one being
// compiled; reset by assigning a fresh one.
struct StackUseState {
  // A program has hundreds of routines: their figures lie in one array and
  // their names in one string, so that a routine costs no allocation of its
  // own.
  std::vector<Routine> routines;
  std::string names;  // every routine's name, each ended by a NUL
  std::vector<EntryIndex> byEntry;
  // The routine whose body is being compiled: the bytes its LOCKs hold on
  // the stack now, and its deepest points so far, counted above its frame.
  std::string currentName;
  BlockKind currentKind = BlockProgram;
  unsigned locked = 0;
  unsigned mostLocked = 0;
  Depth deepest, deepestOpen;
  uint16_t bodyStart = 0;
  bool bodyOpen = false;
  bool inlineCode = false;
  int stackPointerSet = -1;  // SP := constant at the main body's start, or -1
};
StackUseState state;

bool EntryBefore(const EntryIndex& a, const EntryIndex& b) { return a.entry < b.entry; }

const char* NameOf(unsigned index) { return state.names.c_str() + state.routines[index].name; }

// Bytes on the stack below the body: the return address, and what an
// interrupt routine's entry pushes. The main body is never called.
unsigned Frame(BlockKind kind) {
  if (kind == BlockProgram) return 0;
  return kind == BlockInterrupt ? ReturnAddress + SavedByEntry : ReturnAddress;
}

void Deeper(Depth& depth, unsigned bytes, unsigned callee) {
  if (bytes <= depth.bytes) return;
  depth.bytes = bytes;
  depth.callee = callee;
}

// The calls of word routines since the last look, all made with the bytes
// that LOCK holds now: asked before that changes and when a routine ends.
void CountRoutineCalls() {
  const unsigned bytes = TakeRoutineStackBytes();
  if (bytes == 0) return;
  Deeper(state.deepest, state.locked + bytes, NoCallee);
  if (state.locked == 0) Deeper(state.deepestOpen, bytes, NoCallee);
}

Depth Routine::*Figure(bool open) { return open ? &Routine::open : &Routine::any; }

void AppendCall(std::string& chain, unsigned index) {
  chain += " -> ";
  chain += NameOf(index);
}

// A chain longer than this shows its first and last routines only.
constexpr size_t ChainShown = 16;

// "p -> a -> b": a routine and the calls down to its deepest point; of a
// long chain the middle is counted, not named.
std::string Chain(unsigned index, bool open) {
  const auto figure = Figure(open);
  std::vector<unsigned> path{index};
  const std::vector<Routine>& routines = state.routines;
  for (unsigned i = (routines[index].*figure).callee; i != NoCallee; i = (routines[i].*figure).callee)
    path.push_back(i);
  const bool elided = path.size() > ChainShown;
  const size_t head = elided ? ChainShown / 2 : path.size();
  std::string chain = NameOf(path[0]);
  for (size_t k = 1; k < head; ++k) AppendCall(chain, path[k]);
  if (!elided) return chain;
  chain += FormatText(Msg::StackChainElided, static_cast<unsigned>(path.size() - ChainShown));
  for (size_t k = path.size() - ChainShown / 2; k < path.size(); ++k) AppendCall(chain, path[k]);
  return chain;
}

bool IsInterrupt(const Routine& r) { return r.kind == BlockInterrupt || r.kind == BlockInterruptBare; }

// The worst case of the program: the main body alone, or one or two
// interrupt routines on top of it where interrupts can come; of two nested
// ones the first counts where it lets the second in. Ties keep the shorter
// chain. Chains are spelled out only for a new worst case.
void FindWorstCase(unsigned main, StackUse& use) {
  const Routine& m = state.routines[main];
  use.bytes = m.any.bytes;
  use.chain = Chain(main, false);
  std::vector<unsigned> interrupts;
  for (unsigned i = 0; i < state.routines.size(); ++i)
    if (IsInterrupt(state.routines[i])) interrupts.push_back(i);
  for (unsigned i : interrupts) {
    if (m.open.bytes + state.routines[i].any.bytes <= use.bytes) continue;
    use.bytes = m.open.bytes + state.routines[i].any.bytes;
    use.chain = Chain(main, true) + " + " + Chain(i, false);
  }
  for (unsigned i : interrupts) {
    for (unsigned j : interrupts) {
      const unsigned bytes = m.open.bytes + state.routines[i].open.bytes + state.routines[j].any.bytes;
      if (i == j || bytes <= use.bytes) continue;
      use.bytes = bytes;
      use.chain = Chain(main, true) + " + " + Chain(i, true) + " + " + Chain(j, false);
    }
  }
}

// A byte the stack must not take: a register bank in use, a variable, or
// beyond internal RAM.
bool Occupied(unsigned address) {
  if (address > InternalRamEnd()) return true;
  if (address < 0x20 && (RegisterBanksInUse() & (1u << (address / 8))) != 0) return true;
  return InternalByteInUse(address);
}

unsigned FreeBytesFrom(unsigned start) {
  unsigned n = 0;
  while (!Occupied(start + n)) ++n;
  return n;
}

// The lowest stack start from first on with room for the worst case, or -1.
int FirstRoom(unsigned first, unsigned bytes) {
  for (unsigned start = first; start <= InternalRamEnd(); ++start)
    if (FreeBytesFrom(start) >= std::max(bytes, 1u)) return static_cast<int>(start);
  return -1;
}

// An SP with room above it: above the internal scalars where that fits, as
// the usual advice goes, else the lowest that does; -1 when none does.
int SuggestStackPointer(unsigned bytes) {
  int start = FirstRoom(static_cast<unsigned>(std::max(InternalNext(), 0)), bytes);
  if (start < 0) start = FirstRoom(0, bytes);
  return start < 0 ? -1 : start - 1;
}
}  // namespace

void BeginRoutineStack(const char* name, BlockKind kind) {
  TakeRoutineStackBytes();
  state.currentName = name != nullptr ? name : "?";
  state.currentKind = kind;
  state.locked = 0;
  state.mostLocked = 0;
  state.deepest = state.deepestOpen = Depth{};
  state.bodyOpen = false;
}

void MarkBodyStart() {
  state.bodyStart = GetPC();
  state.bodyOpen = true;
}

void EndRoutineStack(uint16_t entry) {
  CountRoutineCalls();
  // Repeated code called where it stood, wherever that was.
  if (TakeOutlinedCalls()) {
    Deeper(state.deepest, state.mostLocked + ReturnAddress, NoCallee);
    Deeper(state.deepestOpen, ReturnAddress, NoCallee);
  }
  const unsigned frame = Frame(state.currentKind);
  Routine routine{static_cast<uint32_t>(state.names.size()), state.currentKind, state.deepest,
                  state.deepestOpen};
  routine.any.bytes += frame;
  routine.open.bytes += frame;
  state.names += state.currentName;
  state.names += '\0';
  const EntryIndex indexed{entry, static_cast<unsigned>(state.routines.size())};
  const auto place = std::lower_bound(state.byEntry.begin(), state.byEntry.end(), indexed, EntryBefore);
  if (place != state.byEntry.end() && place->entry == entry)
    *place = indexed;
  else
    state.byEntry.insert(place, indexed);
  state.routines.push_back(routine);
  state.bodyOpen = false;
}

void CountCall(uint16_t entry) {
  const auto found =
      std::lower_bound(state.byEntry.begin(), state.byEntry.end(), EntryIndex{entry, 0}, EntryBefore);
  if (found == state.byEntry.end() || found->entry != entry) {
    Deeper(state.deepest, state.locked + ReturnAddress, NoCallee);
    if (state.locked == 0) Deeper(state.deepestOpen, ReturnAddress, NoCallee);
    return;
  }
  const Routine& callee = state.routines[found->index];
  Deeper(state.deepest, state.locked + callee.any.bytes, found->index);
  if (state.locked == 0) Deeper(state.deepestOpen, callee.open.bytes, found->index);
}

void CountPush(int bytes) {
  CountRoutineCalls();
  state.locked = static_cast<unsigned>(static_cast<int>(state.locked) + bytes);
  state.mostLocked = std::max(state.mostLocked, state.locked);
  Deeper(state.deepest, state.locked, NoCallee);
}

void NoteInlineCode() { state.inlineCode = true; }

void NoteStackPointerWrite(const Symbol& target, const Node* value) {
  if (!state.bodyOpen || state.currentKind != BlockProgram || GetPC() != state.bodyStart) return;
  if (target.space != SpaceReg || target.address != SfrSp || target.type != TypeByte ||
      target.count != 0)
    return;
  uint16_t sp;
  if (ConstantTreeValue(value, sp)) state.stackPointerSet = sp & 0xFF;
}

StackUse ProgramStackUse() {
  StackUse use;
  use.inlineCode = state.inlineCode;
  const int sp = state.stackPointerSet;
  use.start = (sp >= 0 ? static_cast<unsigned>(sp) : MainStackPointer()) + 1u;
  use.room = FreeBytesFrom(use.start);
  // The main body is the last routine compiled.
  if (state.routines.empty() || state.routines.back().kind != BlockProgram) return use;
  FindWorstCase(static_cast<unsigned>(state.routines.size() - 1), use);
  use.suggestedSP = SuggestStackPointer(use.bytes);
  return use;
}

void CheckStackRoom() {
  const StackUse use = ProgramStackUse();
  if (use.bytes <= use.room) return;
  std::string text = FormatText(Msg::StackNeed, use.chain.c_str(), use.bytes, use.start, use.room);
  text += use.suggestedSP >= 0 ? FormatText(Msg::StackAdvice, use.suggestedSP) : std::string(Msg::StackNoRoom);
  Warning(Msg::StackReachesVariables, text.c_str());
}

void ResetStackUse() {
  state = StackUseState{};
  // The main body is the routine under way, and no call so far counts for it.
  BeginRoutineStack("", BlockProgram);
}
