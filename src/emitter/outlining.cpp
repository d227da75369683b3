// Repeated code as a subroutine under -O. A run of plain instructions that
// a routine holds twice or more, word for word, is laid once behind the
// routine's end, closed by RET, and each place it stood calls it:
//   X ... X         becomes      ACALL S ... ACALL S ... S: X; RET
// The bytes go down by (n - 1) * |X| - 2n - 1 for n places, at the price of
// a call and a return (four cycles) each time X runs, and of two bytes of
// stack while it runs. Only runs without jumps, calls, stack or PC-relative
// instructions, and without a label some jump uses inside, qualify: what
// they compute does not depend on where they lie.
#include <set>
#include <unordered_map>
#include <vector>

#include "emitter/emitter_internal.h"

namespace {

// A run shorter than this is not worth a call's cycles.
constexpr unsigned MinRunBytes = 4;
// A repeat that saves fewer bytes is not worth the cycles of its calls.
constexpr long MinSaving = 3;
// Of the earlier places of an instruction, so many are compared: enough
// for real repeats, bounded for a routine of a thousand alike ones.
constexpr size_t PlacesCompared = 24;
constexpr int MaxRounds = 8;
// Code nested deeper in loops than this runs too often for a call's cycles;
// one level less where the run is short, so that the call costs more than
// a quarter of what the run itself takes.
constexpr unsigned MaxLoopDepth = 2;
constexpr unsigned MinBytesDeepest = 16;

struct OutliningState {
  bool outlined = false;  // the routine laid last calls code of its own
};
OutliningState state;

bool NamesStackPointer(const Item& item) {
  for (Operand operand : OpcodeEntry(item.opcode).form.operands) {
    if (operand == Operand::Dir && item.byte1 == SfrSp) return true;
    if (operand == Operand::Dir2 && item.byte2 == SfrSp) return true;
  }
  return false;
}

// Whether an instruction means the same wherever it lies and whatever the
// stack holds: no jump, call or return, no PUSH or POP, no SP, no MOVC
// A,@A+PC. A relative jump of a fixed unit is judged with its unit.
bool Movable(const Op& op) {
  if (op.dead || op.item.kind != ItemKind::Code || op.shape != Shape::Fixed) return false;
  const uint8_t opcode = op.item.opcode;
  if (opcode == OpPush || opcode == OpPop || opcode == 0x83 || EndsFlow(op)) return false;
  for (Operand operand : OpcodeEntry(opcode).form.operands) {
    if (operand == Operand::Addr11 || operand == Operand::Addr16) return false;
    if (operand == Operand::Rel && !op.frozen) return false;
  }
  return !NamesStackPointer(op.item);
}

// The end of the fixed unit that begins at op first: the first op after it.
size_t UnitEndOf(const Routine& r, size_t first) {
  size_t end = first;
  while (end < r.ops.size() && (r.ops[end].dead || r.ops[end].frozen)) ++end;
  return end;
}

// Whether the unit moves as it is: each instruction movable, each of its
// jumps landing inside it or just behind it.
bool UnitMovable(const Routine& r, size_t first, size_t end) {
  const uint32_t from = r.ops[first].item.at;
  uint32_t to = from;
  for (size_t k = first; k < end; ++k)
    if (!r.ops[k].dead && r.ops[k].shape != Shape::None) to = r.ops[k].item.at + r.ops[k].item.target;
  for (size_t k = first; k < end; ++k) {
    const Op& op = r.ops[k];
    if (op.dead) continue;
    // A jump from elsewhere into the unit would not follow it.
    if (op.item.kind == ItemKind::Place && r.uses[op.label] > 0) return false;
    if (op.shape == Shape::None) continue;
    if (!Movable(op)) return false;
    const Operand* operands = OpcodeEntry(op.item.opcode).form.operands;
    for (unsigned n = 0; n < 3; ++n) {
      if (operands[n] != Operand::Rel) continue;
      const uint8_t offset = op.item.target == 3 ? op.item.byte2 : op.item.byte1;
      const uint32_t target = op.item.at + op.item.target + static_cast<int8_t>(offset);
      if (target < from || target > to) return false;
    }
  }
  return true;
}

// A unit's instructions are never alike a free one's.
uint32_t KeyOf(const Op& op) {
  return static_cast<uint32_t>(op.item.opcode) | static_cast<uint32_t>(op.item.byte1) << 8 |
         static_cast<uint32_t>(op.item.byte2) << 16 | (op.frozen ? 1u << 24 : 0u);
}

// The routine's movable instructions in order, each with the number of the
// straight run it belongs to: a label some jump uses, a debug mark or any
// other op ends a run. A fixed unit moves whole: no repeat begins or ends
// inside one.
struct Code {
  std::vector<size_t> op;
  std::vector<unsigned> run;
  std::vector<uint32_t> key;
  std::vector<unsigned> bytes;
  std::vector<uint8_t> inner;  // inside a unit, not its first instruction
  std::vector<uint8_t> depth;  // how many loops it lies in
};

// How many loops each op lies in: the spans of the jumps back.
std::vector<unsigned> LoopDepths(const Routine& r) {
  std::vector<int> change(r.ops.size() + 1, 0);
  for (size_t j = 0; j < r.ops.size(); ++j) {
    const Op& op = r.ops[j];
    if (op.dead || op.to != To::Label || op.shape == Shape::Call) continue;
    const size_t top = static_cast<size_t>(r.placedAt[op.label]);
    if (top > j) continue;
    ++change[top];
    --change[j + 1];
  }
  std::vector<unsigned> depth(r.ops.size());
  int now = 0;
  for (size_t i = 0; i < r.ops.size(); ++i) depth[i] = static_cast<unsigned>(now += change[i]);
  return depth;
}

void Append(Code& code, const Op& op, size_t i, unsigned run, bool inner, unsigned depth) {
  code.op.push_back(i);
  code.run.push_back(run);
  code.key.push_back(KeyOf(op));
  code.bytes.push_back(op.item.target);
  code.inner.push_back(inner);
  code.depth.push_back(static_cast<uint8_t>(depth));
}

// The ops before end, the routine's own code: what was made a subroutine
// stays as it is.
Code ReadCode(const Routine& r, size_t end) {
  Code code;
  unsigned run = 0;
  const std::vector<unsigned> depth = LoopDepths(r);
  for (size_t i = 0; i < end; ++i) {
    const Op& op = r.ops[i];
    if (op.dead || (op.item.kind == ItemKind::Place && r.uses[op.label] == 0)) continue;
    if (op.frozen) {
      // A unit, whole: in a run, or the end of one.
      const size_t unitEnd = UnitEndOf(r, i);
      const bool moves = depth[i] <= MaxLoopDepth && UnitMovable(r, i, unitEnd);
      bool first = true;
      for (size_t k = i; moves && k < unitEnd; ++k) {
        if (r.ops[k].dead || r.ops[k].shape == Shape::None) continue;
        Append(code, r.ops[k], k, run, !first, depth[i]);
        first = false;
      }
      if (!moves) ++run;
      i = unitEnd - 1;
      continue;
    }
    if (depth[i] > MaxLoopDepth || !Movable(op)) {
      ++run;
      continue;
    }
    Append(code, op, i, run, false, depth[i]);
  }
  return code;
}

// How many instructions from a and from b (a before b) are alike, within
// their runs and without the first reaching the second.
size_t MatchLength(const Code& code, size_t a, size_t b) {
  if (code.inner[a] || code.inner[b]) return 0;
  size_t n = 0;
  while (b + n < code.op.size() && a + n < b && code.run[a + n] == code.run[a] &&
         code.run[b + n] == code.run[b] && code.key[a + n] == code.key[b + n])
    ++n;
  // A unit cut at its end would move in part.
  while (n > 0 && a + n < code.op.size() && code.inner[a + n]) --n;
  return n;
}

unsigned BytesOf(const Code& code, size_t at, size_t length) {
  unsigned bytes = 0;
  for (size_t k = 0; k < length; ++k) bytes += code.bytes[at + k];
  return bytes;
}

// The places, from the first on, where the length instructions at first
// stand again, none overlapping the one before.
std::vector<size_t> PlacesOf(const Code& code, const std::vector<size_t>& alike, size_t first, size_t length) {
  std::vector<size_t> places;
  size_t free = 0;
  for (size_t at : alike) {
    if (at < free || code.inner[at]) continue;
    size_t n = 0;
    while (n < length && at + n < code.op.size() && code.run[at + n] == code.run[at] &&
           code.key[at + n] == code.key[first + n])
      ++n;
    if (n < length || (at + n < code.op.size() && code.inner[at + n])) continue;
    places.push_back(at);
    free = at + length;
  }
  return places;
}

struct Choice {
  std::vector<size_t> places;
  size_t length = 0;
  long saving = 0;
};

// Whether a run of so many bytes at these places is worth its calls' cycles.
bool WorthCalls(const Code& code, const std::vector<size_t>& places, unsigned bytes) {
  for (size_t at : places)
    if (code.depth[at] == MaxLoopDepth && bytes < MinBytesDeepest) return false;
  return true;
}

long Saving(size_t places, unsigned bytes) {
  const long n = static_cast<long>(places);
  return (n - 1) * bytes - 2 * n - 1;
}

// The run worth most bytes, from the longest repeat of each pair of
// alike instructions.
Choice BestRepeat(const Code& code) {
  std::unordered_map<uint32_t, std::vector<size_t>> alike;
  for (size_t at = 0; at < code.op.size(); ++at) alike[code.key[at]].push_back(at);
  Choice best;
  std::set<std::pair<size_t, size_t>> tried;  // (first, length) already counted
  for (const auto& [key, at] : alike) {
    for (size_t j = 1; j < at.size(); ++j) {
      for (size_t i = j > PlacesCompared ? j - PlacesCompared : 0; i < j; ++i) {
        const size_t length = MatchLength(code, at[i], at[j]);
        const unsigned bytes = BytesOf(code, at[i], length);
        if (bytes < MinRunBytes || Saving(at.size(), bytes) <= best.saving) continue;
        if (!tried.emplace(at[i], length).second) continue;
        std::vector<size_t> places = PlacesOf(code, at, at[i], length);
        const long saving = Saving(places.size(), bytes);
        if (places.size() >= 2 && saving > best.saving && WorthCalls(code, places, bytes))
          best = Choice{std::move(places), length, saving};
      }
    }
  }
  return best;
}

// Each place calls the new subroutine, laid behind the routine's end.
void MakeSubroutine(Routine& r, const Code& code, const Choice& choice) {
  std::vector<Op> body;
  for (size_t k = 0; k < choice.length; ++k) {
    Op copy = r.ops[code.op[choice.places[0] + k]];
    copy.text.listed = false;
    copy.behind = true;
    body.push_back(copy);
  }
  InsertPlace(r, r.ops.size());
  const uint32_t label = r.ops.back().label;
  for (size_t at : choice.places) {
    Op& call = r.ops[code.op[at]];
    call.item = Item{ItemKind::JumpLabel, OpLcall, 0, 0, label};
    call.shape = Shape::Call;
    call.to = To::Label;
    call.label = label;
    call.level = 0;
    call.frozen = false;
    for (size_t k = 1; k < choice.length; ++k) r.ops[code.op[at + k]].dead = true;
  }
  for (Op& op : body) r.ops.push_back(op);
  Op ret(Item{ItemKind::Code, OpRet, 0, 0, 1});
  ret.text = body.back().text;
  ret.behind = true;
  r.ops.push_back(ret);
}

// Whether control never runs past the routine's last op into what is laid
// behind it, and no debug mark asks for code where the source has it.
bool RoomBehind(const Routine& r) {
  for (const Op& op : r.ops)
    if (op.item.kind == ItemKind::Mark || (op.item.kind == ItemKind::Code && op.item.opcode == OpReti))
      return false;
  for (size_t i = r.ops.size(); i-- > 0;) {
    const Op& op = r.ops[i];
    if (op.dead || op.shape == Shape::None) continue;
    return EndsFlow(op);
  }
  return false;
}
}  // namespace

bool OutlineRepeats(Routine& r) {
  if (!RoomBehind(r)) return false;
  const size_t end = r.ops.size();
  bool changed = false;
  for (int round = 0; round < MaxRounds; ++round) {
    CountUses(r);
    const Code code = ReadCode(r, end);
    const Choice choice = BestRepeat(code);
    if (choice.places.size() < 2 || choice.saving < MinSaving) break;
    MakeSubroutine(r, code, choice);
    changed = true;
  }
  CountUses(r);
  state.outlined |= changed;
  return changed;
}

bool TakeOutlinedCalls() {
  const bool outlined = state.outlined;
  state.outlined = false;
  return outlined;
}

void ResetOutlining() { state = OutliningState{}; }
