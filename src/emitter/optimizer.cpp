// The optimizer of -O. A routine's code is drafted as the code generators ask
// for it; when the routine ends, its items pass through a few small rules,
// each of which keeps what the code does, and then every jump takes the
// shortest form that reaches, found by growing forms until all reach. The
// items are then laid anew from the routine's first address.
//
// Code the optimizer cannot move safely is left as drafted: a jump inside a
// fixed unit whose span holds a jump of another length, an absolute jump
// written into the routine, a short jump to a label the routine does not
// place.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "emitter/emitter_internal.h"

namespace {

struct OptimizerState {
  // Whether the routine laid last dropped the bank it selects; asked once.
  bool bankSwitchDropped = false;
  // By a whole routine's entry: the registers an interrupt routine saves
  // (as bits of SavedOrder) that it or a routine it calls may change.
  std::map<uint16_t, uint8_t> savedTouchedBy;
};
OptimizerState state;

// ---------------------------------------------------------------------------
// Opcodes
// ---------------------------------------------------------------------------

bool IsAjmp(uint8_t opcode) { return (opcode & 0x1F) == OpAjmp; }
bool IsAcall(uint8_t opcode) { return (opcode & 0x1F) == OpAcall; }

// The opcode that jumps exactly when opcode does not; 0 for none.
uint8_t Inverse(uint8_t opcode) {
  switch (opcode) {
    case OpJc: return OpJnc;
    case OpJnc: return OpJc;
    case OpJz: return OpJnz;
    case OpJnz: return OpJz;
    case OpJb: return OpJnb;
    case OpJnb: return OpJb;
    default: return 0;
  }
}

Shape ShapeOfJump(uint8_t opcode) {
  if (opcode == 0 || opcode == OpSjmp || opcode == OpLjmp || IsAjmp(opcode)) return Shape::Goto;
  if (opcode == OpLcall || IsAcall(opcode)) return Shape::Call;
  return Inverse(opcode) != 0 ? Shape::Branch : Shape::Loop;
}

// How an instruction given as bytes reaches a target, if it jumps.
enum class Reach : uint8_t { None, Relative, InPage, Long };

Reach ReachOf(uint8_t opcode) {
  for (Operand operand : OpcodeEntry(opcode).form.operands) {
    if (operand == Operand::Rel) return Reach::Relative;
    if (operand == Operand::Addr11) return Reach::InPage;
    if (operand == Operand::Addr16) return Reach::Long;
  }
  return Reach::None;
}


bool SamePage(uint32_t next, uint16_t target) { return ((next ^ target) & 0xF800) == 0; }

// ---------------------------------------------------------------------------
// From items to ops
// ---------------------------------------------------------------------------

uint32_t LabelCount(const std::vector<Item>& items) {
  uint32_t count = 1;
  for (const Item& item : items)
    if (item.kind == ItemKind::JumpLabel || item.kind == ItemKind::Place)
      count = std::max(count, item.target + 1);
  return count;
}

// A jump item becomes an op with its shape and target; false where the
// optimizer cannot follow it.
bool ReadJump(Routine& r, Op& op) {
  const Item& item = op.item;
  op.shape = item.kind == ItemKind::CallAddr ? Shape::Call : ShapeOfJump(item.opcode);
  if (item.kind != ItemKind::JumpLabel) {
    // A jump written to an address inside the routine would not follow it.
    if (item.target >= r.start && item.target < r.end) return false;
    op.to = To::Address;
    op.address = static_cast<uint16_t>(item.target);
    return true;
  }
  op.label = item.target;
  if (r.placedAt[item.target] >= 0) {
    op.to = To::Label;
  } else if (Entry(item.target).address != 0) {
    op.to = To::Address;
    op.address = Entry(item.target).address;
  } else {
    // Placed only later: only a long jump or call is sure to reach.
    op.to = To::Pending;
    if (op.shape == Shape::Branch || op.shape == Shape::Loop) return false;
  }
  return true;
}

// The ops from the first to the last address a fixed jump spans are laid as
// drafted: none may change its length.
bool Freeze(Routine& r, size_t jump) {
  const Op& op = r.ops[jump];
  const uint8_t length = static_cast<uint8_t>(op.item.target);
  const uint32_t next = op.item.at + length;
  uint32_t target;
  switch (ReachOf(op.item.opcode)) {
    case Reach::None: return true;
    case Reach::Relative:
      target = static_cast<uint16_t>(next + static_cast<int8_t>(length == 3 ? op.item.byte2 : op.item.byte1));
      break;
    case Reach::InPage:
      target = (next & 0xF800u) | (static_cast<uint32_t>(op.item.opcode & 0xE0) << 3) | op.item.byte1;
      break;
    case Reach::Long: target = static_cast<uint32_t>(op.item.byte1) << 8 | op.item.byte2; break;
  }
  if (target < r.start || target >= r.end) return true;
  if (ReachOf(op.item.opcode) != Reach::Relative) return false;
  const uint32_t low = std::min<uint32_t>(op.item.at, target);
  const uint32_t high = std::max(next, target);
  for (Op& other : r.ops) {
    if (other.item.at < low || other.item.at > high) continue;
    if (other.item.at == high && other.shape != Shape::None) continue;
    if (other.shape != Shape::Fixed && other.shape != Shape::None) return false;
    other.frozen = true;
  }
  return true;
}

bool ReadRoutine(Routine& r, const std::vector<Item>& items, const std::vector<ItemText>& texts) {
  r.placedAt.assign(LabelCount(items), -1);
  r.ops.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    Op op(items[i]);
    op.text = texts[i];
    if (op.item.kind == ItemKind::Place) {
      op.shape = Shape::None;
      op.label = op.item.target;
      r.placedAt[op.label] = static_cast<int>(i);
    } else if (op.item.kind == ItemKind::Mark) {
      op.shape = Shape::None;
    } else if (op.item.kind == ItemKind::Const) {
      return false;
    }
    r.ops.push_back(op);
  }
  for (Op& op : r.ops) {
    const ItemKind kind = op.item.kind;
    if ((kind == ItemKind::JumpLabel || kind == ItemKind::JumpAddr || kind == ItemKind::CallAddr) &&
        !ReadJump(r, op))
      return false;
  }
  for (size_t i = 0; i < r.ops.size(); ++i)
    if (r.ops[i].item.kind == ItemKind::Code && !Freeze(r, i)) return false;
  return true;
}

// ---------------------------------------------------------------------------
// The rules
// ---------------------------------------------------------------------------



// Whether the label is placed between op i and the next op with bytes.
bool PlacedBeforeNextCode(const Routine& r, size_t i, uint32_t label) {
  for (++i; i < r.ops.size(); ++i) {
    const Op& op = r.ops[i];
    if (op.dead || op.item.kind == ItemKind::Mark) continue;
    if (op.item.kind != ItemKind::Place) return false;
    if (op.label == label) return true;
  }
  return false;
}

// Whether a label some jump uses is placed between ops from and to.
bool UsedLabelBetween(const Routine& r, size_t from, size_t to) {
  for (size_t i = from + 1; i < to; ++i)
    if (!r.ops[i].dead && r.ops[i].item.kind == ItemKind::Place && r.uses[r.ops[i].label] > 0)
      return true;
  return false;
}

// The first op with bytes where a label is placed.
size_t CodeAtLabel(const Routine& r, uint32_t label) {
  return NextCode(r, static_cast<size_t>(r.placedAt[label]));
}

bool IsMovableJump(const Op& op) { return !op.dead && !op.frozen && op.to == To::Label; }

// A jump to an unconditional jump goes straight to where that one goes;
// one to a RET returns at once.
bool ThreadJumps(Routine& r) {
  bool changed = false;
  for (Op& op : r.ops) {
    if (!IsMovableJump(op) || op.shape == Shape::Call) continue;
    for (int hops = 0; hops < 8; ++hops) {
      const size_t at = CodeAtLabel(r, op.label);
      if (at == r.ops.size()) break;
      const Op& there = r.ops[at];
      if (there.frozen || there.shape != Shape::Goto || &there == &op) break;
      if (there.to == To::Label && there.label == op.label) break;
      if (there.to == To::Pending) break;
      op.to = there.to;
      op.label = there.label;
      op.address = there.address;
      changed = true;
      if (op.to != To::Label) break;
    }
    if (op.shape == Shape::Goto && op.to == To::Label) {
      const size_t at = CodeAtLabel(r, op.label);
      if (at < r.ops.size() && !r.ops[at].frozen && r.ops[at].item.kind == ItemKind::Code &&
          r.ops[at].item.opcode == OpRet &&
          !ExitMarkBetween(r, static_cast<size_t>(r.placedAt[op.label]), at)) {
        op.item = Item{ItemKind::Code, OpRet, 0, 0, 1};
        op.item.at = r.ops[at].item.at;
        op.shape = Shape::Fixed;
        op.to = To::Nothing;
        changed = true;
      }
    }
  }
  return changed;
}

// A jump to the label that follows it does nothing; only the jumps without
// a side effect go (DJNZ, CJNE and JBC stay).
bool DropJumpsToNext(Routine& r) {
  bool changed = false;
  for (size_t i = 0; i < r.ops.size(); ++i) {
    Op& op = r.ops[i];
    if (!IsMovableJump(op) || (op.shape != Shape::Goto && op.shape != Shape::Branch)) continue;
    if (!PlacedBeforeNextCode(r, i, op.label)) continue;
    op.dead = true;
    changed = true;
  }
  return changed;
}

// "JZ over; JMP far; over:" becomes "JNZ far".
bool InvertOverJumps(Routine& r) {
  bool changed = false;
  for (size_t i = 0; i < r.ops.size(); ++i) {
    Op& branch = r.ops[i];
    if (!IsMovableJump(branch) || branch.shape != Shape::Branch) continue;
    const size_t next = NextCode(r, i);
    if (next == r.ops.size()) continue;
    Op& jump = r.ops[next];
    if (jump.frozen || jump.shape != Shape::Goto || jump.to == To::Pending) continue;
    if (UsedLabelBetween(r, i, next) || !PlacedBeforeNextCode(r, next, branch.label)) continue;
    branch.item.opcode = Inverse(branch.item.opcode);
    branch.to = jump.to;
    branch.label = jump.label;
    branch.address = jump.address;
    jump.dead = true;
    changed = true;
  }
  return changed;
}

// Code after an unconditional jump, up to a label some jump uses, never runs.
bool DropUnreachable(Routine& r) {
  bool changed = false;
  bool unreachable = false;
  for (Op& op : r.ops) {
    if (op.dead) continue;
    if (op.item.kind == ItemKind::Place && r.uses[op.label] > 0) unreachable = false;
    if (op.frozen || op.item.kind == ItemKind::Byte || op.item.kind == ItemKind::Word)
      unreachable = false;
    if (unreachable && op.shape != Shape::None) {
      op.dead = true;
      changed = true;
      continue;
    }
    if (EndsFlow(op)) unreachable = true;
  }
  return changed;
}

// "DEC A; INC A" and "INC A; DEC A" leave A and the flags as they were.
bool DropUndoneSteps(Routine& r) {
  bool changed = false;
  for (size_t i = 0; i < r.ops.size(); ++i) {
    Op& first = r.ops[i];
    if (first.dead || first.frozen || first.item.kind != ItemKind::Code) continue;
    const uint8_t a = first.item.opcode;
    if (a != OpDecA && a != OpIncA) continue;
    const size_t next = NextCode(r, i);
    if (next == r.ops.size()) continue;
    Op& second = r.ops[next];
    if (second.frozen || second.item.kind != ItemKind::Code) continue;
    if (second.item.opcode != (a == OpDecA ? OpIncA : OpDecA)) continue;
    if (UsedLabelBetween(r, i, next)) continue;
    first.dead = second.dead = true;
    changed = true;
  }
  return changed;
}


// The op before index i on a walk back through straight code: dead ops,
// debug marks and labels no jump uses are passed; ops.size() when the walk
// must stop (the start, or a label some jump uses).
size_t StepBack(const Routine& r, size_t i) {
  while (i > 0) {
    const Op& op = r.ops[--i];
    if (op.dead || op.item.kind == ItemKind::Mark) continue;
    if (op.item.kind == ItemKind::Place) {
      if (r.uses[op.label] > 0) return r.ops.size();
      continue;
    }
    return i;
  }
  return r.ops.size();
}

bool SameInstruction(const Op& a, const Op& b) {
  return a.item.kind == ItemKind::Code && b.item.kind == ItemKind::Code && !a.frozen && !b.frozen &&
         a.item.opcode == b.item.opcode && a.item.byte1 == b.item.byte1 && a.item.byte2 == b.item.byte2;
}

// How many instructions end alike before ops keep and drop (the walk of
// the later one staying above the earlier one), the first of them on
// keep's side, and their bytes.
struct Tail {
  size_t count = 0;
  size_t first = 0;
  unsigned bytes = 0;
};

// The op before index i on a walk back through code that stays: labels
// are passed too, as a jump to one still finds the rest of the code there.
size_t StepBackKept(const Routine& r, size_t i) {
  while (i > 0) {
    const Op& op = r.ops[--i];
    if (op.dead || op.shape == Shape::None) continue;
    return i;
  }
  return r.ops.size();
}

Tail CommonTail(const Routine& r, size_t keep, size_t drop) {
  Tail tail;
  size_t x = StepBackKept(r, keep);
  size_t y = StepBack(r, drop);
  const size_t n = r.ops.size();
  while (x < n && y < n && (keep < drop ? y > keep : x > drop) && SameInstruction(r.ops[x], r.ops[y])) {
    tail.first = x;
    ++tail.count;
    tail.bytes += r.ops[x].item.target;
    x = StepBackKept(r, x);
    y = StepBack(r, y);
  }
  return tail;
}

// Marks the last count instructions before op b dead.
void DropTail(Routine& r, size_t b, size_t count) {
  for (size_t y = b; count > 0; --count) {
    y = StepBack(r, y);
    r.ops[y].dead = true;
  }
}

// Two ways to one label that end alike share their end: of
//   X; JMP E ... X; JMP E     and     X; E: ... X; JMP E
// the second becomes a jump to the first X.
bool MergeTails(Routine& r) {
  for (size_t b = 0; b < r.ops.size(); ++b) {
    const Op& jump = r.ops[b];
    if (!IsMovableJump(jump) || jump.shape != Shape::Goto) continue;
    const size_t place = static_cast<size_t>(r.placedAt[jump.label]);
    // The way in by falling through, then the other jumps there.
    Tail tail;
    const size_t before = StepBackKept(r, place);
    if (before < r.ops.size() && !EndsFlow(r.ops[before])) tail = CommonTail(r, place, b);
    for (size_t a = 0; a < r.ops.size() && tail.bytes < 2; ++a) {
      const Op& other = r.ops[a];
      if (a == b || !IsMovableJump(other) || other.shape != Shape::Goto || other.label != jump.label) continue;
      tail = CommonTail(r, a, b);
    }
    if (tail.bytes < 2) continue;
    DropTail(r, b, tail.count);
    const size_t first = tail.first;
    InsertPlace(r, first);
    // The jump moved one op on if the new label went in before it.
    Op& moved = r.ops[first < b ? b + 1 : b];
    moved.label = r.ops[first].label;
    return true;
  }
  return false;
}

// Whether the ops between a loop's test and its jump back call a routine
// and do nothing else: a round then costs far more than the jump a rotation
// saves, while every entry pays the jump to the test. Such loops mostly
// skip or wait (WHILE ch = ' ' DO getch) and often run no round at all.
bool BodyIsOneCall(const Routine& r, size_t test, size_t back) {
  // The rest of a test of several parts (AND) comes first.
  const uint32_t exit = r.ops[test].label;
  for (size_t k = test + 1; k < back; ++k)
    if (IsMovableJump(r.ops[k]) && r.ops[k].shape == Shape::Branch && r.ops[k].label == exit) test = k;
  size_t calls = 0;
  for (size_t k = test + 1; k < back; ++k) {
    const Op& op = r.ops[k];
    if (op.dead || op.shape == Shape::None) continue;
    if (op.shape != Shape::Call) return false;
    ++calls;
  }
  return calls == 1;
}

// A loop that tests at its top and jumps back at its end,
//   L: test; Jcc E; B: body; JMP L; E:
// tests at its end instead, entered by a jump to the test:
//   JMP L; B: body; L: test; J!cc B; E:
// The same bytes, and one jump less each round.
bool RotateLoops(Routine& r) {
  for (size_t g = 0; g < r.ops.size(); ++g) {
    const Op& back = r.ops[g];
    if (back.dead || back.frozen || back.shape != Shape::Goto || back.to != To::Label) continue;
    const size_t top = static_cast<size_t>(r.placedAt[back.label]);
    // back is not read past an insertion below.
    const size_t after = NextNoMark(r, g);
    if (top >= g || after == r.ops.size() || r.ops[after].item.kind != ItemKind::Place) continue;
    const uint32_t exit = r.ops[after].label;
    size_t test = top + 1;
    while (test < g && !(IsMovableJump(r.ops[test]) && r.ops[test].shape == Shape::Branch &&
                         r.ops[test].label == exit))
      ++test;
    if (test >= g || BodyIsOneCall(r, test, g)) continue;
    // A fixed unit moves whole: the test may not begin inside one.
    size_t before = top;
    while (before > 0 && (r.ops[before - 1].dead || r.ops[before - 1].item.kind == ItemKind::Mark)) --before;
    if (before > 0 && r.ops[before - 1].frozen && r.ops[top].frozen) continue;
    size_t body = NextNoMark(r, test);
    if (body >= g) continue;
    if (r.ops[body].item.kind != ItemKind::Place) {
      InsertPlace(r, test + 1);
      body = test + 1;
      ++g;
    }
    Op entry = r.ops[g];  // the op back, after any insertion
    entry.text.listed = false;
    Op& branch = r.ops[test];
    branch.item.opcode = Inverse(branch.item.opcode);
    branch.label = r.ops[body].label;
    std::vector<Op> rotated(r.ops.begin(), r.ops.begin() + static_cast<long>(top));
    rotated.push_back(entry);
    rotated.insert(rotated.end(), r.ops.begin() + static_cast<long>(body), r.ops.begin() + static_cast<long>(g));
    rotated.insert(rotated.end(), r.ops.begin() + static_cast<long>(top), r.ops.begin() + static_cast<long>(body));
    rotated.insert(rotated.end(), r.ops.begin() + static_cast<long>(g) + 1, r.ops.end());
    r.ops.swap(rotated);
    IndexPlaces(r);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The registers an interrupt routine saves
// ---------------------------------------------------------------------------

// The registers an interrupt routine saves, as bits, in the order of its
// PUSH instructions; a call may touch them all.
constexpr uint8_t SavedOrder[] = {SfrPsw, SfrAcc, SfrDpl, SfrDph, SfrB};
constexpr uint8_t AllSaved = 0x1F;

uint8_t SavedBit(uint8_t direct) {
  for (unsigned i = 0; i < sizeof SavedOrder; ++i)
    if (SavedOrder[i] == direct) return static_cast<uint8_t>(1u << i);
  return 0;
}

// A bit address belongs to the byte of its eight.
uint8_t SavedBitOfBit(uint8_t bit) { return bit >= 0x80 ? SavedBit(bit & 0xF8) : 0; }

// Mnemonics that set the carry or the other flags without naming C.
bool SetsFlags(const char* mnemonic) {
  for (const char* name : {"ADD", "SUBB", "MUL", "DIV", "DA ", "RLC", "RRC", "CJNE"})
    if (strncmp(mnemonic, name, strlen(name)) == 0) return true;
  return false;
}

// The saved registers an instruction may change (reading one counts too:
// harmless, as it only keeps a save).
uint8_t TouchedByInstr(uint8_t opcode, uint8_t byte1, uint8_t byte2) {
  const OpcodeInfo& info = OpcodeEntry(opcode);
  if (opcode == OpLcall || IsAcall(opcode)) return AllSaved;
  uint8_t touched = SetsFlags(info.mnemonic) ? SavedBit(SfrPsw) : 0;
  for (Operand operand : info.form.operands) {
    switch (operand) {
      case Operand::A: touched |= SavedBit(SfrAcc); break;
      case Operand::AB: touched |= SavedBit(SfrAcc) | SavedBit(SfrB); break;
      case Operand::C: touched |= SavedBit(SfrPsw); break;
      case Operand::DPTR:
      case Operand::AtDPTR: touched |= SavedBit(SfrDpl) | SavedBit(SfrDph); break;
      case Operand::AtADPTR: touched |= SavedBit(SfrAcc) | SavedBit(SfrDpl) | SavedBit(SfrDph); break;
      case Operand::AtAPC: touched |= SavedBit(SfrAcc); break;
      case Operand::Dir: touched |= SavedBit(byte1); break;
      case Operand::Dir2: touched |= SavedBit(byte2); break;
      case Operand::Bit:
      case Operand::NotBit: touched |= SavedBitOfBit(byte1); break;
      default: break;
    }
  }
  return touched;
}

// What a routine entered at address may change: what it and the routines
// it calls change, where all of that was seen.
uint8_t TouchedThere(uint16_t address) {
  const auto found = state.savedTouchedBy.find(address);
  return found != state.savedTouchedBy.end() ? found->second : AllSaved;
}

// What an op of the routine may change; a call, or a jump on into
// another routine (a call made the last step), adds what changes there.
// The routine's own code, called, counts with the routine.
uint8_t TouchedBy(const Routine& r, const Op& op) {
  if (op.dead || op.shape == Shape::None) return 0;
  const bool out = (op.to == To::Address && (op.address < r.start || op.address >= r.end)) || op.to == To::Pending;
  uint8_t there = 0;
  if (out) there = op.to == To::Pending ? AllSaved : TouchedThere(op.address);
  else if (op.shape == Shape::Call && op.to != To::Label) there = AllSaved;
  const ItemKind kind = op.item.kind;
  if (op.shape == Shape::Call || (kind != ItemKind::Code && kind != ItemKind::JumpLabel && kind != ItemKind::JumpAddr))
    return there;
  return static_cast<uint8_t>(there | TouchedByInstr(op.item.opcode, op.item.byte1, op.item.byte2));
}

uint8_t TouchedByRoutine(const Routine& r) {
  uint8_t touched = 0;
  for (const Op& op : r.ops) touched |= TouchedBy(r, op);
  return touched;
}

bool IsCode(const Op& op, uint8_t opcode, uint8_t byte1) {
  return !op.dead && op.item.kind == ItemKind::Code && op.item.opcode == opcode &&
         op.item.byte1 == byte1;
}

// The PUSH instructions that open an interrupt routine and the POPs before
// each RETI, or false when the routine is laid out otherwise.
bool FindSaves(const Routine& r, std::vector<size_t>& saves) {
  size_t at = 0;
  for (uint8_t reg : SavedOrder) {
    if (at >= r.ops.size() || !IsCode(r.ops[at], OpPush, reg)) return false;
    saves.push_back(at++);
  }
  bool any = false;
  for (size_t i = 0; i < r.ops.size(); ++i) {
    if (!IsCode(r.ops[i], OpReti, 0)) continue;
    size_t k = i;
    for (uint8_t reg : SavedOrder) {
      while (k > 0 && r.ops[k - 1].shape == Shape::None) --k;
      if (k == 0 || !IsCode(r.ops[k - 1], OpPop, reg)) return false;
      saves.push_back(--k);
    }
    any = true;
  }
  return any;
}

// Whether an op's work depends on the register bank: it names R0-R7, reads
// or writes PSW other than through the carry, or calls a routine.
bool DependsOnBank(const Op& op) {
  if (op.dead || op.shape == Shape::None) return false;
  if (op.shape == Shape::Call) return true;
  if (op.item.kind != ItemKind::Code && op.item.kind != ItemKind::JumpLabel && op.item.kind != ItemKind::JumpAddr)
    return false;
  for (Operand operand : OpcodeEntry(op.item.opcode).form.operands) {
    switch (operand) {
      case Operand::Rn:
      case Operand::AtRi: return true;
      case Operand::Dir:
        if (op.item.byte1 == SfrPsw) return true;
        break;
      case Operand::Dir2:
        if (op.item.byte2 == SfrPsw) return true;
        break;
      case Operand::Bit:
      case Operand::NotBit:
        if ((op.item.byte1 & 0xF8) == SfrPsw && op.item.byte1 != BitCarry) return true;
        break;
      default: break;
    }
  }
  return false;
}

// The bank an interrupt routine selects after its saves is of no use to
// code that names no register and reads no flag the selection clears.
void DropUnusedBankSwitch(Routine& r, const std::vector<bool>& isSave) {
  const size_t at = sizeof SavedOrder;
  if (at >= r.ops.size() || !IsCode(r.ops[at], OpMovDirectImm, SfrPsw) || r.ops[at].frozen) return;
  for (size_t i = 0; i < r.ops.size(); ++i)
    if (i != at && !isSave[i] && DependsOnBank(r.ops[i])) return;
  if (FlagsReadAfter(r, at)) return;
  r.ops[at].dead = true;
  state.bankSwitchDropped = true;
}

// An interrupt routine saves only the registers its code and the routines
// it calls touch: the PUSH and POP of any other go.
void SaveOnlyTouched(Routine& r) {
  std::vector<size_t> saves;
  if (!FindSaves(r, saves)) return;
  std::vector<bool> isSave(r.ops.size(), false);
  for (size_t i : saves) isSave[i] = true;
  DropUnusedBankSwitch(r, isSave);
  uint8_t touched = 0;
  for (size_t i = 0; i < r.ops.size(); ++i)
    if (!isSave[i]) touched |= TouchedBy(r, r.ops[i]);
  for (size_t i : saves)
    if ((touched & SavedBit(r.ops[i].item.byte1)) == 0) r.ops[i].dead = true;
}

// Each rule may open the way for another: the jump rules run until none
// changes, then the value rules, and again while those change anything.
// Only a whole routine shows every jump to its labels: code that ends early
// (bytes the source expects) keeps what may be reached from further on.
void ApplyRules(Routine& r, bool routineEnds, bool valueRules) {
  bool (*const rules[])(Routine&) = {ThreadJumps, InvertOverJumps, DropJumpsToNext,
                                     DropUndoneSteps, RotateLoops, MergeTails};
  for (int round = 0; round < 8; ++round) {
    for (int pass = 0; pass < 16; ++pass) {
      bool changed = false;
      for (auto rule : rules) {
        CountUses(r);
        changed |= rule(r);
      }
      if (routineEnds) {
        CountUses(r);
        changed |= DropUnreachable(r);
      }
      if (!changed) break;
    }
    CountUses(r);
    if (!valueRules || !DropRedundantCode(r)) break;
  }
}

// ---------------------------------------------------------------------------
// Jump forms
// ---------------------------------------------------------------------------

// The bytes of an op at its level. Goto: SJMP, AJMP, LJMP. Branch: the jump
// itself, or its inverse over an AJMP or an LJMP. Loop: the jump itself, or
// the jump onto an AJMP or LJMP that an SJMP skips. Call: ACALL, LCALL.
unsigned SizeOf(const Op& op) {
  if (op.dead || op.shape == Shape::None) return 0;
  const unsigned length = InstrLength(op.item.opcode);
  switch (op.shape) {
    case Shape::Goto: return op.level == 2 ? 3 : 2;
    case Shape::Branch: return length + (op.level == 0 ? 0 : op.level == 1 ? 2 : 3);
    case Shape::Loop: return length + (op.level == 0 ? 0 : op.level == 1 ? 4 : 5);
    case Shape::Call: return op.level == 0 ? 2 : 3;
    default: break;
  }
  if (op.item.kind == ItemKind::Word) return 2;
  return op.item.kind == ItemKind::Byte ? 1 : op.item.target;
}

// Whether the op, laid at address, reaches target at its level.
bool FormReaches(const Op& op, uint32_t address, uint16_t target) {
  const uint32_t length = InstrLength(op.item.opcode);
  switch (op.shape) {
    case Shape::Goto:
      if (op.level == 0) return RelativeReaches(static_cast<uint16_t>(address + 2), target);
      return op.level == 2 || SamePage(address + 2, target);
    case Shape::Branch:
    case Shape::Loop: {
      if (op.level == 0) return RelativeReaches(static_cast<uint16_t>(address + length), target);
      const uint32_t detour = op.shape == Shape::Branch ? 2 : 4;
      return op.level == 2 || SamePage(address + length + detour, target);
    }
    case Shape::Call: return op.level == 1 || SamePage(address + 2, target);
    default: return true;
  }
}

// The longest form of a jump that nothing tells where it lands.
void PinPending(Routine& r) {
  for (Op& op : r.ops)
    if (op.to == To::Pending) op.level = op.shape == Shape::Call ? 1 : 2;
}

// Every form starts shortest and grows until it reaches: addresses only
// grow, so the forms settle.
uint16_t ChooseForms(Routine& r) {
  std::vector<uint32_t> labelAddress(r.placedAt.size(), 0);
  for (;;) {
    uint32_t address = r.start;
    for (const Op& op : r.ops) {
      if (op.item.kind == ItemKind::Place) labelAddress[op.label] = address;
      address += SizeOf(op);
    }
    bool grown = false;
    address = r.start;
    for (Op& op : r.ops) {
      if (!op.dead && (op.to == To::Label || op.to == To::Address)) {
        const uint16_t target =
            static_cast<uint16_t>(op.to == To::Label ? labelAddress[op.label] : op.address);
        if (!FormReaches(op, address, target)) {
          ++op.level;
          grown = true;
        }
      }
      address += SizeOf(op);
    }
    if (!grown) return static_cast<uint16_t>(address);
  }
}

// Where each op lies once laid from the routine's start, and the end.
std::vector<uint32_t> Addresses(const Routine& r) {
  std::vector<uint32_t> at(r.ops.size() + 1);
  uint32_t address = r.start;
  for (size_t i = 0; i < r.ops.size(); ++i) {
    at[i] = address;
    address += SizeOf(r.ops[i]);
  }
  at[r.ops.size()] = address;
  return at;
}

// A place within a relative jump's reach from op i, where control never
// falls: right after an unconditional jump or return, outside fixed units.
// Room is kept for a few far jumps laid there; past ops.size() when none.
size_t QuietPlaceNear(const Routine& r, size_t i, const std::vector<uint32_t>& at) {
  constexpr int32_t Slack = 12;
  const uint32_t next = at[i + 1];
  size_t best = r.ops.size() + 1;
  int32_t bestDistance = 0;
  for (size_t k = 1; k <= r.ops.size(); ++k) {
    // Right behind the op that ends the flow, ahead of any label there: a
    // jump to such a label must still find the code that follows.
    const Op& before = r.ops[k - 1];
    if (k - 1 == i || !EndsFlow(before) || (k < r.ops.size() && r.ops[k].frozen)) continue;
    const int32_t distance = static_cast<int32_t>(at[k]) - static_cast<int32_t>(next);
    if (distance > 127 - Slack || distance < -128 + Slack) continue;
    if (best > r.ops.size() || std::abs(distance) < std::abs(bestDistance)) best = k, bestDistance = distance;
  }
  return best;
}

// A DJNZ or CJNE that cannot reach where it goes jumps to a far jump laid
// where control never falls:
//   DJNZ R7,T ... SJMP x; T: AJMP top     (four bytes)
// where the detour is "DJNZ R7,$+4; SJMP on; AJMP top" (six). True when
// any moved: the forms are then chosen anew.
bool PlaceTrampolines(Routine& r) {
  bool changed = false;
  for (size_t i = 0; i < r.ops.size(); ++i) {
    Op& loop = r.ops[i];
    if (loop.dead || loop.frozen || loop.shape != Shape::Loop || loop.level == 0 || loop.to == To::Pending) continue;
    const size_t k = QuietPlaceNear(r, i, Addresses(r));
    if (k > r.ops.size()) continue;
    Op far = loop;
    far.shape = Shape::Goto;
    far.item = Item{ItemKind::JumpLabel, OpLjmp, 0, 0, loop.label};
    far.level = 0;
    far.text.listed = false;
    InsertPlace(r, k);
    const uint32_t label = r.ops[k].label;
    r.ops.insert(r.ops.begin() + static_cast<long>(k) + 1, far);
    IndexPlaces(r);
    Op& moved = r.ops[k < i ? i + 2 : i];
    moved.to = To::Label;
    moved.label = label;
    moved.level = 0;
    changed = true;
  }
  return changed;
}

// ---------------------------------------------------------------------------
// From ops back to items
// ---------------------------------------------------------------------------

struct Output {
  std::vector<Item>& items;
  std::vector<ItemText>& texts;
  ItemText text;
  bool first = true;
};

// The first item of an op takes its place in the listing text, the others
// follow it.
void Put(Output& out, const Item& item) {
  out.items.push_back(item);
  ItemText text = out.text;
  if (!out.first) text.listed = false;
  out.texts.push_back(text);
  out.first = false;
}

Item CodeItem(uint8_t opcode, uint8_t byte1, uint8_t byte2 = 0) {
  return Item{ItemKind::Code, opcode, byte1, byte2, InstrLength(opcode)};
}

// An unconditional jump or call in the form of its level.
void PutJump(Output& out, const Op& op, uint8_t opcode) {
  if (op.to == To::Address) {
    const ItemKind kind = op.shape == Shape::Call ? ItemKind::CallAddr : ItemKind::JumpAddr;
    return Put(out, Item{kind, opcode, 0, 0, op.address});
  }
  Put(out, Item{ItemKind::JumpLabel, opcode, 0, 0, op.label});
}

// A conditional jump: the jump itself, or with its operand and a fixed
// offset in front of a long one.
void PutCondJump(Output& out, const Op& op, uint8_t opcode, uint8_t offset) {
  if (InstrLength(opcode) == 3)
    Put(out, CodeItem(opcode, op.item.byte1, offset));
  else
    Put(out, CodeItem(opcode, offset));
}

void PutOp(Output& out, const Op& op) {
  const uint8_t far = op.level == 2 ? OpLjmp : OpAjmp;
  const uint8_t farLength = op.level == 2 ? 3 : 2;
  switch (op.shape) {
    case Shape::Goto: return PutJump(out, op, op.level == 0 ? OpSjmp : far);
    case Shape::Call: return PutJump(out, op, op.level == 0 ? OpAcall : OpLcall);
    case Shape::Branch:
    case Shape::Loop:
      if (op.level == 0) {
        Item jump = op.item;
        if (op.to == To::Address) jump = Item{ItemKind::JumpAddr, op.item.opcode, op.item.byte1, 0, op.address};
        else jump.target = op.label;
        return Put(out, jump);
      }
      if (op.shape == Shape::Branch) {
        PutCondJump(out, op, Inverse(op.item.opcode), farLength);
      } else {
        PutCondJump(out, op, op.item.opcode, 2);
        Put(out, CodeItem(OpSjmp, farLength));
      }
      return PutJump(out, op, far);
    default: return Put(out, op.item);
  }
}

void WriteRoutine(const Routine& r, std::vector<Item>& items, std::vector<ItemText>& texts) {
  items.clear();
  texts.clear();
  Output out{items, texts, ItemText{}, true};
  for (const Op& op : r.ops) {
    if (op.dead) continue;
    out.text = op.text;
    out.first = true;
    PutOp(out, op);
  }
}
}  // namespace

void IndexPlaces(Routine& r) {
  for (size_t k = 0; k < r.ops.size(); ++k)
    if (r.ops[k].item.kind == ItemKind::Place) r.placedAt[r.ops[k].label] = static_cast<int>(k);
}

// A new label, placed by a new op inserted before op at.
void InsertPlace(Routine& r, size_t at) {
  r.madeLabels->push_back(NewLabel());
  const uint32_t id = LabelAccess::Id(r.madeLabels->back());
  Op place(Item{ItemKind::Place, 0, 0, 0, id});
  place.shape = Shape::None;
  place.label = id;
  place.text.listed = false;
  if (id >= r.placedAt.size()) r.placedAt.resize(id + 1, -1);
  r.ops.insert(r.ops.begin() + static_cast<long>(at), place);
  IndexPlaces(r);
}

// Jumps to each label from the routine's live ops; a label with jumps from
// before the routine counts as used for good.
void CountUses(Routine& r) {
  r.uses.assign(r.placedAt.size(), 0);
  for (const Op& op : r.ops)
    if (!op.dead && op.to == To::Label) ++r.uses[op.label];
  for (const Op& op : r.ops)
    if (op.item.kind == ItemKind::Place && Entry(op.label).fixups != nullptr) ++r.uses[op.label];
}

// The next live op after i that lays bytes; ops.size() when none.
size_t NextCode(const Routine& r, size_t i) {
  for (++i; i < r.ops.size(); ++i)
    if (!r.ops[i].dead && r.ops[i].shape != Shape::None) return i;
  return r.ops.size();
}

// The next live op after i that is no debug mark; ops.size() when none.
size_t NextNoMark(const Routine& r, size_t i) {
  for (++i; i < r.ops.size(); ++i)
    if (!r.ops[i].dead && r.ops[i].item.kind != ItemKind::Mark) return i;
  return r.ops.size();
}

bool ExitMarkBetween(const Routine& r, size_t from, size_t to) {
  for (size_t k = from; k < to && k < r.ops.size(); ++k)
    if (!r.ops[k].dead && r.ops[k].item.kind == ItemKind::Mark && r.ops[k].item.opcode == ExitMark)
      return true;
  return false;
}

bool EndsFlow(const Op& op) {
  if (op.dead) return false;
  if (op.shape == Shape::Goto) return true;
  if (op.shape != Shape::Fixed || op.item.kind != ItemKind::Code) return false;
  const uint8_t opcode = op.item.opcode;
  return opcode == OpSjmp || opcode == OpLjmp || IsAjmp(opcode) || opcode == OpRet ||
         opcode == OpReti || opcode == 0x73;  // JMP @A+DPTR
}

bool TakeBankSwitchDropped() {
  const bool dropped = state.bankSwitchDropped;
  state.bankSwitchDropped = false;
  return dropped;
}

bool OptimizeRoutine(std::vector<Item>& items, std::vector<ItemText>& texts, RoutineDraft& draft,
                     std::vector<Label>& madeLabels) {
  Routine r;
  r.madeLabels = &madeLabels;
  r.start = draft.start;
  r.end = draft.end;
  if (!ReadRoutine(r, items, texts)) {
    if (draft.sharesBank) NoteSharedBankUnknown();
    NoteRoutineUnseen();
    return false;
  }
  if (draft.hasInline) NoteRoutineUnseen();
  const bool whole = draft.atEntry && draft.routineEnds && !draft.hasInline;
  if (whole && draft.program) KeepCountersInRegisters(r, *draft.counters);
  r.flagFree = whole && draft.program && FlagF0Free(r);
  r.procedure = draft.procedure && !draft.hasInline;
  // INLINE code may read what the routine saved.
  if (draft.routineEnds && !draft.hasInline) SaveOnlyTouched(r);
  // What INLINE code computes is the source's own business.
  ApplyRules(r, draft.routineEnds, !draft.hasInline);
  if (draft.routineEnds && !draft.hasInline) OutlineRepeats(r);
  PinPending(r);
  draft.end = ChooseForms(r);
  if (PlaceTrampolines(r)) draft.end = ChooseForms(r);
  // Jumps that get shorter may reach a page no longer: the forms once more.
  if (!draft.hasInline && (FuseCompareJumps(r) | FuseCaseChains(r))) {
    DropUnchangingCode(r);
    draft.end = ChooseForms(r);
  }
  if (whole) {
    NoteEntryReads(r);
    state.savedTouchedBy[r.start] = TouchedByRoutine(r);
  }
  if (draft.sharesBank && draft.hasInline) NoteSharedBankUnknown();
  else NoteNamedRegisters(r, whole, draft.sharesBank);
  WriteRoutine(r, items, texts);
  return true;
}

void ResetOptimizer() { state = OptimizerState{}; }
