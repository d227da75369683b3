// The value rules of -O. What each instruction reads and writes is read off
// its mnemonic and operands; followed through a routine's ops, it shows two
// kinds of instruction that can go: one whose every result is already where
// it would put it (value numbering: equal inputs through the same operation
// give equal values), and one whose results no later instruction reads
// (liveness of the accumulator, B, DPTR, the flags and R0-R7). Memory,
// special function registers other than those, external RAM and the stack
// are never assumed to hold anything they were not seen to get, and a write
// to them stays unless it stores the very value internal RAM already holds.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "emitter/emitter_internal.h"

namespace {

// The registers whose reading is followed, as bits: A, B, DPL, DPH, the
// carry, the other flags (AC, OV), R0 to R7.
enum : unsigned { RegA, RegB, RegDpl, RegDph, RegC, RegF, RegR0 };
constexpr unsigned RegCount = RegR0 + 8;
constexpr uint16_t AllRegs = (1u << RegCount) - 1;
constexpr uint16_t AllR = 0xFFu << RegR0;

// A place an instruction reads or writes.
struct Loc {
  enum Kind : uint8_t {
    Reg,       // n: one of the registers above
    Mem,       // n: internal RAM 0x20-0x7F, addressed directly
    Sfr,       // n: another special function register (PSW's bank bits among them)
    Low,       // n: 0x00-0x1F addressed directly: the register banks
    Indirect,  // n: internal RAM at the address in R0 or R1
    Xram,      // external RAM
    Code,      // code memory, read through A and DPTR or PC
    Stack,     // what PUSH and POP move
  } kind;
  uint8_t n;
};

// What one instruction does, as far as the rules need to know.
struct Model {
  enum How : uint8_t {
    Compute,   // each result a function of the instruction and all it reads
    Copy,      // MOV: the one result is the value read (or the immediate)
    Exchange,  // XCH: the two places trade values
    Control,   // a jump, call or return: nothing about it is changed
  } how = Compute;
  Loc reads[8];
  uint8_t readCount = 0;
  Loc writes[4];
  uint8_t writeCount = 0;
  // The value a Copy stores when it is no place: an immediate.
  int immediate = -1;

  void Read(Loc loc) {
    if (readCount < 8) reads[readCount++] = loc;
  }
  void Write(Loc loc) {
    if (writeCount < 4) writes[writeCount++] = loc;
  }
};

Loc RegLoc(unsigned reg) { return Loc{Loc::Reg, static_cast<uint8_t>(reg)}; }

// The places of a direct address: PSW is the carry, the other flags and
// the bank bits together.
void DirectPlaces(uint8_t address, Loc* places, unsigned& count) {
  count = 1;
  switch (address) {
    case SfrAcc: places[0] = RegLoc(RegA); return;
    case SfrB: places[0] = RegLoc(RegB); return;
    case SfrDpl: places[0] = RegLoc(RegDpl); return;
    case SfrDph: places[0] = RegLoc(RegDph); return;
    case SfrPsw:
      places[0] = RegLoc(RegC);
      places[1] = RegLoc(RegF);
      places[2] = Loc{Loc::Sfr, SfrPsw};
      count = 3;
      return;
    default: break;
  }
  if (address < 0x20) places[0] = Loc{Loc::Low, address};
  else if (address < 0x80) places[0] = Loc{Loc::Mem, address};
  else places[0] = Loc{Loc::Sfr, address};
}

// The byte a bit address lies in, as a place; the carry and the flags of
// PSW are their own registers.
Loc BitPlace(uint8_t bit) {
  if (bit < 0x80) return Loc{Loc::Mem, static_cast<uint8_t>(0x20 + bit / 8)};
  if (bit == BitCarry) return RegLoc(RegC);
  if (bit == 0xD6 || bit == 0xD2) return RegLoc(RegF);
  Loc places[3];
  unsigned count;
  DirectPlaces(bit & 0xF8, places, count);
  return places[count - 1];
}

// One operand: the places its value lies in, and the registers that only
// give its address.
struct OperandPlaces {
  Loc value[3];
  unsigned valueCount = 0;
  Loc address[3];
  unsigned addressCount = 0;
  int immediate = -1;
};

OperandPlaces PlacesOf(Operand operand, uint8_t opcode, uint8_t byte1, uint8_t byte2) {
  OperandPlaces p;
  auto value = [&p](Loc loc) { p.value[p.valueCount++] = loc; };
  auto address = [&p](Loc loc) { p.address[p.addressCount++] = loc; };
  switch (operand) {
    case Operand::A: value(RegLoc(RegA)); break;
    case Operand::AB: value(RegLoc(RegA)); value(RegLoc(RegB)); break;
    case Operand::C: value(RegLoc(RegC)); break;
    case Operand::DPTR: value(RegLoc(RegDpl)); value(RegLoc(RegDph)); break;
    case Operand::Rn: value(RegLoc(RegR0 + (opcode & 7))); break;
    case Operand::AtRi:
      value(Loc{Loc::Indirect, static_cast<uint8_t>(opcode & 1)});
      address(RegLoc(RegR0 + (opcode & 1)));
      break;
    case Operand::AtDPTR:
      value(Loc{Loc::Xram, 0});
      address(RegLoc(RegDpl));
      address(RegLoc(RegDph));
      break;
    case Operand::AtADPTR:
      value(Loc{Loc::Code, 0});
      address(RegLoc(RegA));
      address(RegLoc(RegDpl));
      address(RegLoc(RegDph));
      break;
    case Operand::AtAPC:
      value(Loc{Loc::Code, 0});
      address(RegLoc(RegA));
      break;
    case Operand::Imm: p.immediate = byte1; break;
    case Operand::Imm2: p.immediate = byte2; break;
    case Operand::Dir:
    case Operand::Dir2:
      DirectPlaces(operand == Operand::Dir ? byte1 : byte2, p.value, p.valueCount);
      break;
    case Operand::Bit:
    case Operand::NotBit: value(BitPlace(byte1)); break;
    default: break;
  }
  return p;
}

// The mnemonics, by name once: the rules ask for them at every op.
enum class Mn : uint8_t { Other, Nop, Ajmp, Ljmp, Rr, Inc, Dec, Jbc, Acall, Lcall, Rrc, Jb, Ret, Rl, Add, Jnb, Reti, Rlc, Addc, Jc, Orl, Jnc, Anl, Jz, Xrl, Jnz, Jmp, Mov, Sjmp, Movc, Div, Subb, Mul, Cpl, Cjne, Push, Clr, Swap, Xch, Pop, Setb, Da, Djnz, Xchd, Movx };

const std::array<Mn, 256>& Mnemonics() {
  static const std::array<Mn, 256> table = [] {
    struct Named {
      const char* name;
      Mn mn;
    };
    const Named named[] = {
      {"NOP", Mn::Nop},
      {"AJMP", Mn::Ajmp},
      {"LJMP", Mn::Ljmp},
      {"RR ", Mn::Rr},
      {"INC", Mn::Inc},
      {"DEC", Mn::Dec},
      {"JBC", Mn::Jbc},
      {"ACALL", Mn::Acall},
      {"LCALL", Mn::Lcall},
      {"RRC", Mn::Rrc},
      {"JB ", Mn::Jb},
      {"RET", Mn::Ret},
      {"RL ", Mn::Rl},
      {"ADD", Mn::Add},
      {"JNB", Mn::Jnb},
      {"RETI", Mn::Reti},
      {"RLC", Mn::Rlc},
      {"ADDC", Mn::Addc},
      {"JC ", Mn::Jc},
      {"ORL", Mn::Orl},
      {"JNC", Mn::Jnc},
      {"ANL", Mn::Anl},
      {"JZ ", Mn::Jz},
      {"XRL", Mn::Xrl},
      {"JNZ", Mn::Jnz},
      {"JMP", Mn::Jmp},
      {"MOV", Mn::Mov},
      {"SJMP", Mn::Sjmp},
      {"MOVC", Mn::Movc},
      {"DIV", Mn::Div},
      {"SUBB", Mn::Subb},
      {"MUL", Mn::Mul},
      {"CPL", Mn::Cpl},
      {"CJNE", Mn::Cjne},
      {"PUSH", Mn::Push},
      {"CLR", Mn::Clr},
      {"SWAP", Mn::Swap},
      {"XCH", Mn::Xch},
      {"POP", Mn::Pop},
      {"SETB", Mn::Setb},
      {"DA ", Mn::Da},
      {"DJNZ", Mn::Djnz},
      {"XCHD", Mn::Xchd},
      {"MOVX", Mn::Movx},
    };
    std::array<Mn, 256> t{};
    for (unsigned op = 0; op < 256; ++op)
      for (const Named& n : named)
        if (strcmp(OpcodeEntry(static_cast<uint8_t>(op)).mnemonic, n.name) == 0) t[op] = n.mn;
    return t;
  }();
  return table;
}

Mn MnemonicOf(uint8_t opcode) { return Mnemonics()[opcode]; }

template <typename... Names>
bool IsOneOf(Mn mn, Names... names) {
  return ((mn == names) || ...);
}

// Mnemonics whose first operand is read as well as written.
bool ReadsDestination(Mn m) {
  return IsOneOf(m, Mn::Add, Mn::Addc, Mn::Subb, Mn::Orl, Mn::Anl, Mn::Xrl, Mn::Inc, Mn::Dec, Mn::Cpl,
                 Mn::Rl, Mn::Rr, Mn::Rlc, Mn::Rrc, Mn::Swap, Mn::Da, Mn::Mul, Mn::Div, Mn::Xchd, Mn::Djnz);
}

bool IsControl(Mn m) {
  return IsOneOf(m, Mn::Ajmp, Mn::Ljmp, Mn::Sjmp, Mn::Jmp, Mn::Acall, Mn::Lcall, Mn::Ret, Mn::Reti,
                 Mn::Jz, Mn::Jnz, Mn::Jc, Mn::Jnc, Mn::Jb, Mn::Jnb, Mn::Jbc, Mn::Cjne, Mn::Djnz);
}

Model MakeModel(uint8_t opcode, uint8_t byte1, uint8_t byte2) {
  const OpcodeInfo& info = OpcodeEntry(opcode);
  const Mn m = MnemonicOf(opcode);
  Model model;
  OperandPlaces ops[3];
  for (unsigned i = 0; i < 3; ++i) ops[i] = PlacesOf(info.form.operands[i], opcode, byte1, byte2);
  for (const OperandPlaces& op : ops)
    for (unsigned k = 0; k < op.addressCount; ++k) model.Read(op.address[k]);
  if (IsControl(m)) model.how = Model::Control;
  else if (m == Mn::Mov || m == Mn::Movx) model.how = Model::Copy;
  else if (m == Mn::Xch) model.how = Model::Exchange;
  // The destination, then the sources.
  const bool bitClear = m == Mn::Clr || m == Mn::Setb;
  const bool wholeByte = ops[0].valueCount > 0 && ops[0].value[0].kind == Loc::Reg &&
                         (ops[0].value[0].n == RegA || ops[0].value[0].n == RegC);
  if (ReadsDestination(m) || model.how == Model::Exchange || (bitClear && !wholeByte) ||
      m == Mn::Jb || m == Mn::Jnb || m == Mn::Jbc || m == Mn::Jz || m == Mn::Jnz || m == Mn::Cjne)
    for (unsigned k = 0; k < ops[0].valueCount; ++k) model.Read(ops[0].value[k]);
  const bool writesDestination = !IsOneOf(m, Mn::Push, Mn::Jb, Mn::Jnb, Mn::Jz, Mn::Jnz, Mn::Cjne,
                                          Mn::Jmp, Mn::Jc, Mn::Jnc);
  if (writesDestination)
    for (unsigned k = 0; k < ops[0].valueCount; ++k) model.Write(ops[0].value[k]);
  for (unsigned i = 1; i < 3; ++i)
    for (unsigned k = 0; k < ops[i].valueCount; ++k) model.Read(ops[i].value[k]);
  if (model.how == Model::Exchange)
    for (unsigned k = 0; k < ops[1].valueCount; ++k) model.Write(ops[1].value[k]);
  model.immediate = ops[1].immediate;
  if (m == Mn::Clr) model.immediate = 0;
  if (m == Mn::Setb && wholeByte) model.immediate = 1;
  if ((m == Mn::Clr || m == Mn::Setb) && wholeByte) model.how = Model::Copy;
  // What the mnemonic does beyond its operands.
  if (m == Mn::Addc || m == Mn::Subb || m == Mn::Rlc || m == Mn::Rrc || m == Mn::Da)
    model.Read(RegLoc(RegC));
  if (m == Mn::Da) model.Read(RegLoc(RegF));
  if (m == Mn::Add || m == Mn::Addc || m == Mn::Subb || m == Mn::Mul || m == Mn::Div || m == Mn::Da) {
    model.Write(RegLoc(RegC));
    model.Write(RegLoc(RegF));
  }
  if (m == Mn::Rlc || m == Mn::Rrc || m == Mn::Cjne) model.Write(RegLoc(RegC));
  if (m == Mn::Jc || m == Mn::Jnc) model.Read(RegLoc(RegC));
  if (m == Mn::Jz || m == Mn::Jnz) model.Read(RegLoc(RegA));
  // A copy moves one whole byte (or DPTR's two); a bit or PSW changes part
  // of its byte, which is then computed from what it held.
  const bool bitOperand = info.form.operands[0] == Operand::Bit || info.form.operands[1] == Operand::Bit ||
                          info.form.operands[1] == Operand::NotBit;
  const bool dptr = info.form.operands[0] == Operand::DPTR;
  if (model.how == Model::Copy && (bitOperand || (model.writeCount != 1 && !dptr))) {
    model.how = Model::Compute;
    if (bitOperand && info.form.operands[0] == Operand::Bit)
      for (unsigned k = 0; k < ops[0].valueCount; ++k) model.Read(ops[0].value[k]);
  }
  if (model.how == Model::Exchange && model.writeCount != 2) model.how = Model::Compute;
  if (m == Mn::Push) model.Write(Loc{Loc::Stack, 0});
  if (m == Mn::Pop) model.Read(Loc{Loc::Stack, 0});
  return model;
}

// The models made lately: a routine uses few distinct instructions, and
// the rules ask for each many times.
struct CachedModel {
  uint32_t key = 0;  // the instruction's bytes, and bit 24 once filled
  Model model;
};
constexpr size_t ModelCacheSize = 1024;

const Model& ModelOf(uint8_t opcode, uint8_t byte1, uint8_t byte2) {
  // Made at the first use, so that a run without -O neither builds nor
  // touches it; it lives as long as the process.
  static CachedModel* const modelCache = new CachedModel[ModelCacheSize];
  const uint32_t key = 1u << 24 | static_cast<uint32_t>(byte2) << 16 | static_cast<uint32_t>(byte1) << 8 | opcode;
  CachedModel& slot = modelCache[(key * 2654435761u) >> 22];
  if (slot.key != key) {
    slot.key = key;
    slot.model = MakeModel(opcode, byte1, byte2);
  }
  return slot.model;
}

// ---------------------------------------------------------------------------
// Liveness
// ---------------------------------------------------------------------------

// The followed registers a place stands for when read: the register banks
// and any indirect byte may be R0-R7, and PSW's parity bit follows A.
uint16_t ReadMask(const Loc& loc) {
  switch (loc.kind) {
    case Loc::Reg: return static_cast<uint16_t>(1u << loc.n);
    case Loc::Low:
    case Loc::Indirect: return AllR;
    case Loc::Sfr: return loc.n == SfrPsw ? (1u << RegA) : 0;
    default: return 0;
  }
}

// Whether an instruction changes what the rules do not follow, or reads
// what may change by being read (external RAM may be a device).
bool HasSideEffect(const Model& model, bool memoryFollowed = false) {
  for (unsigned i = 0; i < model.writeCount; ++i)
    if (model.writes[i].kind != Loc::Reg && !(memoryFollowed && model.writes[i].kind == Loc::Mem))
      return true;
  for (unsigned i = 0; i < model.readCount; ++i) {
    const Loc::Kind kind = model.reads[i].kind;
    if (kind == Loc::Xram || kind == Loc::Stack || (kind == Loc::Sfr && model.reads[i].n != SfrPsw))
      return true;
  }
  return false;
}

// What an op does for liveness: the registers it reads and those it
// writes for sure; an op not understood reads them all.
struct Use {
  uint16_t reads = AllRegs;
  uint16_t kills = 0;
  bool plain = false;  // an instruction that falls through to the next op
};

bool IsControlOpcode(uint8_t opcode) { return IsControl(MnemonicOf(opcode)); }

Use UseOf(const Op& op, const Model& model) {
  Use use;
  if (op.item.kind != ItemKind::Code || IsControlOpcode(op.item.opcode)) return use;
  use.reads = 0;
  for (unsigned i = 0; i < model.readCount; ++i) use.reads |= ReadMask(model.reads[i]);
  for (unsigned i = 0; i < model.writeCount; ++i)
    if (model.writes[i].kind == Loc::Reg) use.kills |= static_cast<uint16_t>(1u << model.writes[i].n);
  use.plain = true;
  return use;
}

// The registers each routine laid so far reads before it writes them, by
// its entry address: what a call of it reads. Reset with the emitter.
std::map<uint16_t, uint16_t> entryReads;

// What a call may read: all registers, unless the routine called is known.
uint16_t CallReads(const Op& op) {
  if (op.item.kind != ItemKind::CallAddr) return AllRegs;
  const auto found = entryReads.find(op.address);
  return found != entryReads.end() ? found->second : AllRegs;
}

// What a jump out of the routine may read: a jump to a routine known
// (a call as the last step) reads what it reads and what our return would.
uint16_t JumpOutReads(const Op& op, uint16_t liveAtReturn) {
  const auto found = op.to == To::Address ? entryReads.find(op.address) : entryReads.end();
  return found != entryReads.end() ? static_cast<uint16_t>(found->second | liveAtReturn) : AllRegs;
}

bool IsReturn(const Op& op) {
  return op.item.kind == ItemKind::Code && (op.item.opcode == OpRet || op.item.opcode == OpReti);
}

// Whether a control instruction may also go on to the next one.
bool FallsThroughOpcode(uint8_t opcode) {
  return opcode != OpSjmp && opcode != OpLjmp && (opcode & 0x1F) != OpAjmp && opcode != 0x73 &&
         opcode != OpRet && opcode != OpReti && opcode != OpLcall && (opcode & 0x1F) != OpAcall;
}

// The op a relative jump inside a fixed unit (op i) lands on, or -1: one
// of the unit's own ops, or the first op after it.
int UnitJumpTarget(const Routine& r, size_t i) {
  const Op& op = r.ops[i];
  if (!op.frozen || op.item.kind != ItemKind::Code) return -1;
  for (Operand operand : OpcodeEntry(op.item.opcode).form.operands) {
    if (operand != Operand::Rel) continue;
    const uint8_t offset = op.item.target == 3 ? op.item.byte2 : op.item.byte1;
    const uint16_t target = static_cast<uint16_t>(op.item.at + op.item.target + static_cast<int8_t>(offset));
    if (target > op.item.at) {
      for (size_t k = i + 1; k < r.ops.size(); ++k) {
        const Op& other = r.ops[k];
        if (other.item.at == target && other.shape != Shape::None) return static_cast<int>(k);
        if (!other.frozen && other.shape != Shape::None) return -1;
      }
      return -1;
    }
    for (size_t k = i + 1; k-- > 0;) {
      if (r.ops[k].item.at == target && r.ops[k].frozen && r.ops[k].shape != Shape::None)
        return static_cast<int>(k);
      if (!r.ops[k].frozen) return -1;
    }
  }
  return -1;
}

// Whether op i is a test inside a fixed unit that may skip ahead within it:
// the ops it skips then run or not, as it decides.
bool IsUnitSkip(const Routine& r, size_t i) {
  const Op& op = r.ops[i];
  if (!op.frozen || op.item.kind != ItemKind::Code || !FallsThroughOpcode(op.item.opcode)) return false;
  return UnitJumpTarget(r, i) > static_cast<int>(i);
}



// What a call of the routine's own code (a run made a subroutine) reads
// before it writes, and writes for sure: its ops up to the RET, when all
// are plain instructions.
struct OwnCall {
  bool known = false;
  uint16_t reads = 0;
  uint16_t kills = 0;
};

std::vector<OwnCall> OwnCalls(const Routine& r, const std::vector<Use>& uses) {
  std::vector<OwnCall> calls(r.ops.size());
  for (size_t i = 0; i < r.ops.size(); ++i) {
    const Op& op = r.ops[i];
    if (op.dead || op.shape != Shape::Call || op.to != To::Label) continue;
    OwnCall& call = calls[i];
    for (size_t k = static_cast<size_t>(r.placedAt[op.label]) + 1; k < r.ops.size(); ++k) {
      const Op& body = r.ops[k];
      if (body.dead || body.shape == Shape::None) continue;
      if (IsReturn(body)) {
        call.known = true;
        break;
      }
      if (!uses[k].plain || body.frozen) break;
      call.reads = static_cast<uint16_t>(call.reads | (uses[k].reads & ~call.kills));
      call.kills = static_cast<uint16_t>(call.kills | uses[k].kills);
    }
  }
  return calls;
}

// The registers live before each op; an op past the end, or a jump the
// routine does not follow, may be followed by any use of them; at a return,
// those given.
// The model of every op's instruction comes back in models, for the rule
// that asked.
std::vector<uint16_t> LiveBefore(const Routine& r, std::vector<Use>& uses, std::vector<Model>& models,
                                 uint16_t liveAtReturn = AllRegs) {
  const size_t n = r.ops.size();
  uses.assign(n, Use{});
  models.assign(n, Model{});
  for (size_t i = 0; i < n; ++i) {
    const Op& op = r.ops[i];
    if (op.shape == Shape::None) continue;
    const bool jump = op.shape == Shape::Goto || op.shape == Shape::Branch || op.shape == Shape::Loop;
    models[i] = ModelOf(op.item.opcode, op.item.byte1, jump ? 0 : op.item.byte2);
    uses[i] = UseOf(op, models[i]);
    if (!jump) continue;
    // The test reads what its jump decides on.
    uses[i].reads = 0;
    for (unsigned k = 0; k < models[i].readCount; ++k) uses[i].reads |= ReadMask(models[i].reads[k]);
  }
  const std::vector<OwnCall> ownCalls = OwnCalls(r, uses);
  std::vector<uint16_t> live(n + 1, 0);
  live[n] = AllRegs;
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = n; i-- > 0;) {
      const Op& op = r.ops[i];
      uint16_t in;
      if (op.dead || op.shape == Shape::None) {
        in = live[i + 1];
      } else if (op.shape == Shape::Goto || op.shape == Shape::Branch || op.shape == Shape::Loop) {
        uint16_t out = op.to == To::Label ? live[static_cast<size_t>(r.placedAt[op.label])]
                                          : JumpOutReads(op, liveAtReturn);
        if (op.shape != Shape::Goto) out |= live[i + 1];
        in = static_cast<uint16_t>(out | uses[i].reads);
      } else if (uses[i].plain) {
        in = static_cast<uint16_t>(uses[i].reads | (live[i + 1] & ~uses[i].kills));
      } else if (op.shape == Shape::Call && op.to == To::Label && ownCalls[i].known) {
        // Code of the routine's own, called: what it reads, and what it
        // leaves as it was.
        in = static_cast<uint16_t>(ownCalls[i].reads | (live[i + 1] & ~ownCalls[i].kills));
      } else if (op.shape == Shape::Call) {
        // A call may leave any register as it was.
        in = static_cast<uint16_t>(CallReads(op) | live[i + 1]);
      } else if (IsReturn(op)) {
        in = r.procedure && !op.behind && op.item.opcode == OpRet ? 0 : liveAtReturn;
      } else if (UnitJumpTarget(r, i) >= 0) {
        // A unit's own jump: on to where it lands, and the next op.
        const Model& model = models[i];
        in = live[static_cast<size_t>(UnitJumpTarget(r, i))];
        if (FallsThroughOpcode(op.item.opcode)) in |= live[i + 1];
        for (unsigned k = 0; k < model.readCount; ++k) in |= ReadMask(model.reads[k]);
      } else {
        in = AllRegs;
      }
      if (in != live[i]) {
        live[i] = in;
        changed = true;
      }
    }
  }
  return live;
}

// The end of the fixed unit that begins at op first: the first op after
// it that is no instruction of a unit (a debug mark stays inside).
size_t UnitEnd(const Routine& r, size_t first) {
  size_t end = first;
  while (end < r.ops.size() && (r.ops[end].dead || r.ops[end].item.kind == ItemKind::Mark ||
                                (r.ops[end].frozen && r.ops[end].shape != Shape::None)))
    ++end;
  return end;
}

// Whether a fixed unit, ops first to end, only computes registers no one
// reads: plain instructions without side effects, and tests that skip
// ahead inside it, nothing else.
bool UnitIsDead(const Routine& r, size_t first, size_t end, const std::vector<Use>& uses,
                const std::vector<Model>& models, const std::vector<uint16_t>& live) {
  uint16_t kills = 0;
  for (size_t k = first; k < end; ++k) {
    const Op& op = r.ops[k];
    if (op.dead || op.shape == Shape::None) continue;
    if (IsUnitSkip(r, k)) {
      if (UnitJumpTarget(r, k) > static_cast<int>(end)) return false;
      continue;
    }
    if (!uses[k].plain || HasSideEffect(models[k])) return false;
    kills |= uses[k].kills;
  }
  return (kills & live[end]) == 0;
}

// An instruction whose only results are registers no one reads; a fixed
// unit, whole, whose only results are such.
bool DropDeadResults(Routine& r) {
  std::vector<Use> uses;
  std::vector<Model> models;
  const std::vector<uint16_t> live = LiveBefore(r, uses, models);
  bool changed = false;
  for (size_t i = 0; i < r.ops.size(); ++i) {
    Op& op = r.ops[i];
    if (!op.dead && op.frozen && op.shape != Shape::None) {
      const size_t end = UnitEnd(r, i);
      if (UnitIsDead(r, i, end, uses, models, live)) {
        for (size_t k = i; k < end; ++k)
          if (r.ops[k].shape != Shape::None) r.ops[k].dead = true;
        changed = true;
      }
      i = end - 1;
      continue;
    }
    if (op.dead || op.frozen || !uses[i].plain || uses[i].kills == 0) continue;
    const Model& model = models[i];
    if (HasSideEffect(model) || (uses[i].kills & live[i + 1]) != 0) continue;
    op.dead = true;
    changed = true;
  }
  return changed;
}

// ---------------------------------------------------------------------------
// Value numbering
// ---------------------------------------------------------------------------

// The numbered places: the registers, then internal RAM 0x20-0x7F.
constexpr unsigned MemFirst = 0x20;
constexpr unsigned PlaceCount = RegCount + 0x60;

// What a computed value is made of: the instruction's bytes, which of its
// results, and the numbers of all it read.
using ValueKey = std::array<uint32_t, 4 + 8>;

class Values {
 public:
  Values() { ForgetAll(); }

  // The number of a constant byte: the same for every constant of that value.
  static uint32_t Constant(unsigned value) { return value + 1; }

  void ForgetAll() {
    for (uint32_t& v : numbers_) v = Fresh();
  }
  void ForgetRegisters() {
    for (unsigned i = RegR0; i < RegCount; ++i) numbers_[i] = Fresh();
  }
  void ForgetMemory() {
    for (unsigned i = RegCount; i < PlaceCount; ++i) numbers_[i] = Fresh();
  }

  // The number of what a place holds now; a place not followed holds a
  // new value each time it is read.
  uint32_t Read(const Loc& loc) {
    // Code memory never changes: what MOVC reads depends on its address.
    if (loc.kind == Loc::Code) return 0;
    const int index = Index(loc);
    return index >= 0 ? numbers_[static_cast<size_t>(index)] : Fresh();
  }

  // What every followed place holds, to carry from one block to the next.
  using State = std::array<uint32_t, PlaceCount>;
  const State& Save() const { return numbers_; }
  void Restore(const State& state) { numbers_ = state; }
  // A value found to be a constant: every place that holds it holds that.
  void Know(uint32_t number, uint32_t constant) {
    for (uint32_t& v : numbers_)
      if (v == number) v = constant;
  }
  // Where two ways meet, a place holds what it held on both, or anything;
  // places that held equal values on both ways hold one value still.
  void Meet(const State& state) {
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> joined;
    for (unsigned i = 0; i < PlaceCount; ++i) {
      if (numbers_[i] == state[i]) continue;
      const auto [at, fresh] = joined.try_emplace({numbers_[i], state[i]}, 0);
      if (fresh) at->second = Fresh();
      numbers_[i] = at->second;
    }
  }

  // The followed place a write goes to, or -1; an indirect write whose
  // address is unknown may change any register or byte.
  int Index(const Loc& loc) const {
    switch (loc.kind) {
      case Loc::Reg: return loc.n;
      case Loc::Mem: return static_cast<int>(RegCount + loc.n - MemFirst);
      case Loc::Indirect: {
        const uint32_t address = numbers_[RegR0 + loc.n];
        if (address > Constant(0x7F) || address < Constant(MemFirst)) return -1;
        return static_cast<int>(RegCount + (address - 1) - MemFirst);
      }
      default: return -1;
    }
  }

  // The number of a computed result: equal operations on equal numbers.
  uint32_t Computed(const ValueKey& key) {
    const auto found = table_.find(key);
    if (found != table_.end()) return found->second;
    const uint32_t number = Fresh();
    table_.emplace(key, number);
    return number;
  }

  void Set(int index, uint32_t number) { numbers_[static_cast<size_t>(index)] = number; }
  uint32_t Get(int index) const { return numbers_[static_cast<size_t>(index)]; }

  // What a write to a place not followed does to the places followed.
  void Clobber(const Loc& loc) {
    if (loc.kind == Loc::Low) ForgetRegisters();
    if (loc.kind == Loc::Sfr && loc.n == SfrPsw) ForgetRegisters();  // the bank may change
    if (loc.kind == Loc::Indirect && Index(loc) < 0) {
      ForgetRegisters();
      ForgetMemory();
    }
  }

 private:
  uint32_t Fresh() { return next_++; }
  std::array<uint32_t, PlaceCount> numbers_{};
  uint32_t next_ = 0x1000;
  std::map<ValueKey, uint32_t> table_;
};

bool IsFollowedCell(uint8_t address) { return address >= MemFirst && address < 0x80; }

// The numbers an instruction's results get.
struct Results {
  int index[4];
  uint32_t number[4];
  unsigned count = 0;
  bool unfollowed = false;  // a write to a place not followed
};

// The constant an INC or DEC of a byte known to be constant leaves, or -1.
int SteppedConstant(const Model& model, const Item& item, const uint32_t* inputs, unsigned count) {
  const Mn m = MnemonicOf(item.opcode);
  if ((m != Mn::Inc && m != Mn::Dec) || model.writeCount != 1 || count == 0) return -1;
  const uint32_t value = inputs[count - 1];
  if (value < Values::Constant(0) || value > Values::Constant(0xFF)) return -1;
  const unsigned before = value - Values::Constant(0);
  return static_cast<int>((m == Mn::Inc ? before + 1 : before + 0xFF) & 0xFF);
}

Results Evaluate(Values& values, const Model& model, const Item& item) {
  Results results;
  uint32_t inputs[8];
  const unsigned count = model.readCount;
  for (unsigned i = 0; i < count; ++i) inputs[i] = values.Read(model.reads[i]);
  for (unsigned w = 0; w < model.writeCount; ++w) {
    const Loc& loc = model.writes[w];
    const int index = values.Index(loc);
    uint32_t number;
    if (model.how == Model::Copy && model.writeCount == 2) {
      number = Values::Constant(w == 0 ? item.byte2 : item.byte1);  // MOV DPTR,#data16
    } else if (model.how == Model::Copy) {
      // The source is the last place read, or the immediate.
      number = model.immediate >= 0 ? Values::Constant(static_cast<unsigned>(model.immediate))
                                    : count == 0 ? values.Read(Loc{Loc::Xram, 0}) : inputs[count - 1];
    } else if (model.how == Model::Exchange) {
      number = inputs[count - model.writeCount + (1 - w)];
    } else if (const int stepped = SteppedConstant(model, item, inputs, count); stepped >= 0) {
      number = Values::Constant(static_cast<unsigned>(stepped));
    } else {
      ValueKey key{item.opcode, item.byte1, item.byte2, w};
      for (unsigned i = 0; i < count; ++i) key[4 + i] = inputs[i];
      number = values.Computed(key);
    }
    if (index < 0) {
      results.unfollowed = true;
      continue;
    }
    results.index[results.count] = index;
    results.number[results.count] = number;
    ++results.count;
  }
  return results;
}

void Apply(Values& values, const Model& model, const Results& results) {
  for (unsigned w = 0; w < model.writeCount; ++w) values.Clobber(model.writes[w]);
  for (unsigned i = 0; i < results.count; ++i) values.Set(results.index[i], results.number[i]);
}

// Whether a place that must keep its contents is among the writes.
bool WritesKeptPlace(const Model& model) {
  for (unsigned w = 0; w < model.writeCount; ++w) {
    const Loc& loc = model.writes[w];
    if (loc.kind != Loc::Reg && loc.kind != Loc::Mem) return true;
  }
  return false;
}

// A constant store ("MOV x,#k") where A holds k stores A: a byte shorter,
// and a cycle faster into a direct address.
bool StoreFromAccumulator(Item& item, uint32_t accumulator) {
  uint8_t opcode;
  uint8_t constant;
  if (item.opcode == OpMovDirectImm && item.byte1 != SfrAcc) {
    opcode = 0xF5;  // MOV direct,A
    constant = item.byte2;
  } else if (item.opcode >= 0x76 && item.opcode <= 0x7F) {
    opcode = static_cast<uint8_t>(item.opcode + 0x80);  // MOV @Ri,A or MOV Rn,A
    constant = item.byte1;
  } else {
    return false;
  }
  if (accumulator != Values::Constant(constant)) return false;
  const uint8_t direct = item.byte1;
  item = Item{ItemKind::Code, opcode, opcode == 0xF5 ? direct : uint8_t{0}, 0, InstrLength(opcode)};
  return true;
}

// So does a copy of a byte of internal RAM ("MOV x,y") where A holds what
// y holds.
bool CopyFromAccumulator(Item& item, const Values& values) {
  const uint8_t op = item.opcode;
  const bool direct = op == OpMovDirDir && item.byte2 != SfrAcc;
  if (!(direct || (op >= 0xA6 && op <= 0xAF)) || !IsFollowedCell(item.byte1)) return false;
  if (values.Get(RegA) != values.Get(static_cast<int>(RegCount + item.byte1 - MemFirst))) return false;
  const uint8_t opcode = direct ? uint8_t{0xF5} : static_cast<uint8_t>(op + 0x50);  // MOV @Ri/Rn,A
  item = Item{ItemKind::Code, opcode, direct ? item.byte2 : uint8_t{0}, 0, InstrLength(opcode)};
  return true;
}

// A straight run of ops: control enters only at its first op and leaves
// only after its last.
struct Block {
  size_t first;
  size_t end;
  std::vector<size_t> next;  // the blocks control may go on to
  int ways = 0;              // how many ways in it has
  // The blocks it is entered from, each -2 where values do not carry.
  std::vector<int> from;
};

// The ops split where control may come from elsewhere (a label some jump
// uses) and after every op that is no plain instruction.
std::vector<Block> SplitIntoBlocks(const Routine& r, const std::vector<Use>& uses) {
  std::vector<Block> blocks;
  std::vector<int> blockOf(r.ops.size(), 0);
  size_t first = 0;
  for (size_t i = 0; i < r.ops.size(); ++i) {
    const Op& op = r.ops[i];
    if (i > first && op.item.kind == ItemKind::Place && r.uses[op.label] > 0) {
      blocks.push_back(Block{first, i, {}, 0, {}});
      first = i;
    }
    blockOf[i] = static_cast<int>(blocks.size());
    // A unit's plain instructions and its tests that skip ahead stay in
    // the block: the rules follow them as they run.
    const bool inUnit = op.frozen && (uses[i].plain || IsUnitSkip(r, i));
    const bool ends = !op.dead && op.shape != Shape::None && !inUnit && (!uses[i].plain || op.frozen);
    if (ends) {
      blocks.push_back(Block{first, i + 1, {}, 0, {}});
      first = i + 1;
    }
  }
  if (first < r.ops.size() || blocks.empty()) blocks.push_back(Block{first, r.ops.size(), {}, 0, {}});
  for (size_t b = 0; b < blocks.size(); ++b) {
    Block& block = blocks[b];
    size_t last = block.end;
    while (last > block.first && (r.ops[last - 1].dead || r.ops[last - 1].shape == Shape::None)) --last;
    const Op* op = last > block.first ? &r.ops[last - 1] : nullptr;
    // Every jump to a label is a way in, DJNZ's and CJNE's included.
    if (op != nullptr && op->to == To::Label && op->shape != Shape::Call)
      block.next.push_back(static_cast<size_t>(blockOf[static_cast<size_t>(r.placedAt[op->label])]));
    const bool fallsThrough = op == nullptr || (!EndsFlow(*op) && op->shape != Shape::Goto);
    if (fallsThrough && b + 1 < blocks.size()) block.next.push_back(b + 1);
    // Calls and the jumps of units leave their block with values forgotten.
    const bool carries = op == nullptr ||
                         ((op->shape == Shape::Goto || op->shape == Shape::Branch || op->shape == Shape::Loop) &&
                          !op->frozen) ||
                         (uses[last - 1].plain && !op->frozen);
    for (size_t n : block.next) {
      ++blocks[n].ways;
      blocks[n].from.push_back(carries ? static_cast<int>(b) : -2);
    }
  }
  // The routine's first block, and labels with jumps from before it, are
  // entered from outside.
  blocks[0].ways += 1;
  for (Block& block : blocks)
    if (block.first < block.end && r.ops[block.first].item.kind == ItemKind::Place &&
        Entry(r.ops[block.first].label).fixups != nullptr)
      block.ways += 1;
  return blocks;
}

// The blocks in an order that visits a block's one way in before it
// (reverse postorder from the first), then any not reached.
std::vector<size_t> BlockOrder(const std::vector<Block>& blocks) {
  std::vector<size_t> post;
  std::vector<uint8_t> seen(blocks.size(), 0);
  std::vector<std::pair<size_t, size_t>> stack{{0, 0}};
  seen[0] = 1;
  while (!stack.empty()) {
    auto& [b, k] = stack.back();
    if (k < blocks[b].next.size()) {
      const size_t n = blocks[b].next[k++];
      if (!seen[n]) {
        seen[n] = 1;
        stack.emplace_back(n, 0);
      }
      continue;
    }
    post.push_back(b);
    stack.pop_back();
  }
  std::vector<size_t> order(post.rbegin(), post.rend());
  for (size_t b = 0; b < blocks.size(); ++b)
    if (!seen[b]) order.push_back(b);
  return order;
}

// A test inside a fixed unit that may skip the ops up to until: their
// results are what they compute or what was there, as the test decides.
struct Skip {
  size_t until = 0;
  uint32_t test = 0;  // the number of what the test decided on
};

// Marks a key as a choice between two numbers, not an instruction.
constexpr uint32_t ChoiceKey = 0x10000;

// An op of a fixed unit is followed but never dropped.
void FollowUnitOp(const Routine& r, size_t i, Values& values, const Model& model, Skip& skip) {
  const Op& op = r.ops[i];
  if (IsUnitSkip(r, i) && skip.until == 0) {
    ValueKey key{ChoiceKey + 1, op.item.opcode, op.item.byte1};
    for (unsigned k = 0; k < model.readCount && k < 8; ++k) key[4 + k] = values.Read(model.reads[k]);
    skip.until = static_cast<size_t>(UnitJumpTarget(r, i));
    skip.test = values.Computed(key);
    Apply(values, model, Evaluate(values, model, op.item));
    return;
  }
  if (!IsControlOpcode(op.item.opcode)) {
    const Results results = Evaluate(values, model, op.item);
    if (skip.until == 0) return Apply(values, model, results);
    Results chosen = results;
    for (unsigned k = 0; k < results.count; ++k)
      chosen.number[k] = values.Computed(
          ValueKey{ChoiceKey, skip.test, results.number[k], values.Get(results.index[k])});
    return Apply(values, model, chosen);
  }
  // Any other jump of a unit (a loop inside it, a second test): nothing
  // is known after it.
  skip.until = 0;
  values.ForgetAll();
}

// A constant loaded where the place holds one less or one more steps
// it: "INC R1" for "MOV R1,#k" after "MOV R1,#k-1", a byte shorter. The
// flags stay as they were, as with the MOV.
bool StepToConstant(Item& item, const Values& values) {
  int index;
  uint8_t constant;
  uint8_t inc;
  const uint8_t opcode = item.opcode;
  if (opcode == OpMovAImm) {
    index = RegA, constant = item.byte1, inc = OpIncA;
  } else if (opcode >= 0x78 && opcode <= 0x7F) {
    index = RegR0 + (opcode & 7), constant = item.byte1, inc = static_cast<uint8_t>(0x08 + (opcode & 7));
  } else if (opcode == OpMovDirectImm && item.byte1 >= MemFirst && item.byte1 < 0x80) {
    index = static_cast<int>(RegCount + item.byte1 - MemFirst), constant = item.byte2, inc = 0x05;
  } else {
    return false;
  }
  const uint32_t now = values.Get(index);
  uint8_t step;
  if (now == Values::Constant(static_cast<uint8_t>(constant - 1))) step = inc;
  else if (now == Values::Constant(static_cast<uint8_t>(constant + 1))) step = static_cast<uint8_t>(inc + 0x10);
  else return false;
  const uint8_t direct = inc == 0x05 ? item.byte1 : uint8_t{0};
  item = Item{ItemKind::Code, step, direct, 0, InstrLength(step)};
  return true;
}

// The register R0-R7 but except that holds number, or -1.
int RegisterHolding(const Values& values, uint32_t number, int except) {
  for (int n = 0; n < 8; ++n)
    if (n != except && values.Get(RegR0 + n) == number) return n;
  return -1;
}

// An instruction whose one result read later is A, where a register holds
// that value already, becomes "MOV A,Rn": one byte and one cycle.
bool CopyFromRegister(Item& item, const Model& model, const Results& results, const Values& values,
                      uint16_t liveAfter) {
  if (item.target < 2 || results.unfollowed || HasSideEffect(model, true) || WritesKeptPlace(model)) return false;
  int source = -1;
  for (unsigned k = 0; k < results.count; ++k) {
    const int index = results.index[k];
    if (index == RegA) source = RegisterHolding(values, results.number[k], -1);
    else if (index >= static_cast<int>(RegCount) || ((liveAfter >> index) & 1) != 0) return false;
  }
  if (source < 0) return false;
  item = Item{ItemKind::Code, static_cast<uint8_t>(0xE8 + source), 0, 0, 1};
  return true;
}

// The opcode with register from where it names register to: an Rn or an
// @Ri operand; 0 where it names from otherwise or not at all.
uint8_t RenamedRegister(uint8_t opcode, int from, int to) {
  for (Operand operand : OpcodeEntry(opcode).form.operands) {
    if (operand == Operand::Rn && (opcode & 7) == from) return static_cast<uint8_t>((opcode & ~7) | to);
    if (operand == Operand::AtRi && (opcode & 1) == from && to < 2) return static_cast<uint8_t>((opcode & ~1) | to);
  }
  return 0;
}

// "MOV Rx,..." where Ry holds that value already goes, and the ops that
// name Rx read Ry instead, up to the last one before Rx is written again,
// if none of them writes Ry before. Only within the block (ops i + 1 to
// end); Rx must be read no more past it. Bytes read through @Ri are not
// taken for R0-R7 here: an index into an array does not name a register.
bool ReadOtherRegister(Routine& r, size_t i, size_t end, int x, int y, std::vector<Model>& models,
                       const std::vector<Use>& uses, const std::vector<uint16_t>& live) {
  const uint16_t bitX = static_cast<uint16_t>(1u << (RegR0 + x));
  const uint16_t bitY = static_cast<uint16_t>(1u << (RegR0 + y));
  std::vector<size_t> readers;
  bool written = false;
  size_t j = i + 1;
  for (; j < end && !written; ++j) {
    const Op& op = r.ops[j];
    if (op.dead || op.shape == Shape::None) continue;
    const bool names = RenamedRegister(op.item.opcode, x, y) != 0 && (uses[j].reads & bitX) != 0;
    // The jump that ends the block: Rx must be read no more from it on.
    if (!uses[j].plain) {
      if (names) return false;
      end = j;
      break;
    }
    written = (uses[j].kills & bitX) != 0;
    // A fixed unit is laid as it is: it may only let both alone.
    if ((names && written) || (op.frozen && (names || ((uses[j].kills & (bitX | bitY)) != 0)))) return false;
    if (names) readers.push_back(j);
    // Ry may change once the last reader has read it.
    if ((uses[j].kills & bitY) != 0) readers.push_back(j | size_t{1} << 63);
  }
  if (!written && (live[end] & bitX) != 0) return false;
  // A write of Ry before the last reader spoils the copy.
  bool readerAfter = false;
  for (size_t k = readers.size(); k-- > 0;) {
    const bool writesY = (readers[k] >> 63) != 0;
    if (writesY && readerAfter) return false;
    readerAfter |= !writesY;
  }
  for (size_t k : readers) {
    if ((k >> 63) != 0) continue;
    Item& item = r.ops[k].item;
    item.opcode = RenamedRegister(item.opcode, x, y);
    models[k] = ModelOf(item.opcode, item.byte1, item.byte2);
  }
  r.ops[i].dead = true;
  return true;
}

// Whether an op only copies a value into one register: MOV Rn,A, #data or
// direct.
int CopiedRegister(const Model& model, const Results& results) {
  if (model.how != Model::Copy || results.count != 1 || results.unfollowed || HasSideEffect(model, true)) return -1;
  const int index = results.index[0];
  return index >= static_cast<int>(RegR0) && index < static_cast<int>(RegCount) ? index - static_cast<int>(RegR0) : -1;
}

// The number of what the operand of "OP A,y" holds, from the opcode's low
// nibble (#data, direct, @Ri, Rn), or 0 where the rules do not follow it.
uint32_t OperandNumber(Values& values, const Item& item) {
  const unsigned form = item.opcode & 0x0F;
  if (form == 4) return Values::Constant(item.byte1);
  if (form == 5) return IsFollowedCell(item.byte1) ? values.Get(static_cast<int>(RegCount + item.byte1 - MemFirst)) : 0;
  if (form == 6 || form == 7) return values.Read(Loc{Loc::Indirect, static_cast<uint8_t>(form - 6)});
  return values.Get(static_cast<int>(RegR0 + form - 8));
}

// "MOV A,x; OP A,y" where A held y's value already, OP being one that
// does not mind the order of its operands (ADD, ADDC, ORL, ANL, XRL),
// becomes "OP A,x": y is where it was needed.
bool CombineWithHeld(Routine& r, size_t i, size_t end, Values& values, std::vector<Model>& models,
                     const std::vector<Use>& uses) {
  const Item& load = r.ops[i].item;
  const bool loads = load.opcode == OpMovAImm || (load.opcode == 0xE5 && load.byte1 != SfrAcc) ||
                     (load.opcode >= 0xE6 && load.opcode <= 0xEF);
  if (!loads) return false;
  size_t j = i + 1;
  while (j < end && (r.ops[j].dead || r.ops[j].shape == Shape::None)) ++j;
  if (j == end || r.ops[j].frozen || !uses[j].plain || r.ops[j].item.kind != ItemKind::Code) return false;
  Item& combine = r.ops[j].item;
  const uint8_t base = combine.opcode & 0xF0;
  const unsigned form = combine.opcode & 0x0F;
  if ((base != 0x20 && base != 0x30 && base != 0x40 && base != 0x50 && base != 0x60) || form < 4) return false;
  if (form == 5 && combine.byte1 == SfrAcc) return false;
  const uint32_t held = OperandNumber(values, combine);
  if (held == 0 || held != values.Get(RegA)) return false;
  const uint8_t opcode = static_cast<uint8_t>(base | (load.opcode & 0x0F));
  combine = Item{ItemKind::Code, opcode, load.byte1, 0, InstrLength(opcode)};
  if (InstrLength(opcode) == 1) combine.byte1 = 0;
  models[j] = ModelOf(combine.opcode, combine.byte1, combine.byte2);
  r.ops[i].dead = true;
  return true;
}

// One op in the light of the numbers: an instruction that changes no
// number goes, any other changes them.
bool FollowOp(Routine& r, size_t i, size_t end, Values& values, std::vector<Model>& models,
              const std::vector<Use>& uses, const std::vector<uint16_t>& live, Skip& skip) {
  Op& op = r.ops[i];
  if (op.dead || op.shape == Shape::None) return false;
  if (i >= skip.until) skip.until = 0;
  if (op.frozen) {
    FollowUnitOp(r, i, values, models[i], skip);
    return false;
  }
  if (!uses[i].plain) {
    // Jumps and branches write nothing; DJNZ, CJNE and JBC write what
    // their models say, the same whichever way they go on.
    if (op.shape == Shape::Loop) Apply(values, models[i], Evaluate(values, models[i], op.item));
    else if (op.shape != Shape::Branch && op.shape != Shape::Goto) values.ForgetAll();
    return false;
  }
  if (CombineWithHeld(r, i, end, values, models, uses)) return true;
  bool changed = false;
  if (StepToConstant(op.item, values) || StoreFromAccumulator(op.item, values.Get(RegA)) ||
      CopyFromAccumulator(op.item, values)) {
    changed = true;
    models[i] = ModelOf(op.item.opcode, op.item.byte1, op.item.byte2);
  }
  Results results = Evaluate(values, models[i], op.item);
  if (CopyFromRegister(op.item, models[i], results, values, live[i + 1])) {
    changed = true;
    models[i] = ModelOf(op.item.opcode, op.item.byte1, op.item.byte2);
    results = Evaluate(values, models[i], op.item);
  }
  const Model& model = models[i];
  bool same = !WritesKeptPlace(model) && !results.unfollowed && !HasSideEffect(model, true);
  for (unsigned k = 0; same && k < results.count; ++k) {
    const int index = results.index[k];
    const bool deadRegister = index < static_cast<int>(RegCount) && ((live[i + 1] >> index) & 1) == 0;
    same = values.Get(index) == results.number[k] || deadRegister;
  }
  if (same) {
    op.dead = true;
    return true;
  }
  const int x = CopiedRegister(model, results);
  const int y = x >= 0 ? RegisterHolding(values, results.number[0], x) : -1;
  if (y >= 0 && ReadOtherRegister(r, i, end, x, y, models, uses, live)) return true;
  Apply(values, model, results);
  return changed;
}

// A block starts with what all the ways into it carry, when each comes
// from a block already followed: the numbers they agree on. Any other
// starts afresh.
void EnterBlock(const Block& block, const std::vector<Values::State>& ended, const std::vector<uint8_t>& followed,
                Values& values) {
  bool known = block.ways == static_cast<int>(block.from.size()) && !block.from.empty();
  for (int from : block.from) known = known && from >= 0 && followed[static_cast<size_t>(from)];
  if (!known) return values.ForgetAll();
  values.Restore(ended[static_cast<size_t>(block.from[0])]);
  for (size_t k = 1; k < block.from.size(); ++k) values.Meet(ended[static_cast<size_t>(block.from[k])]);
}

// What a test shows about the way it lets on to: past JNZ, or at the
// label of JZ, A is 0; past CJNE A,#k, A is k; past DJNZ its byte is 0.
void NoteTestOutcome(const Routine& r, const std::vector<Block>& blocks, const Block& block, Values& values) {
  if (block.ways != 1 || block.from.size() != 1 || block.from[0] < 0) return;
  const Block& from = blocks[static_cast<size_t>(block.from[0])];
  size_t last = from.end;
  while (last > from.first && (r.ops[last - 1].dead || r.ops[last - 1].shape == Shape::None)) --last;
  if (last == from.first) return;
  const Op& test = r.ops[last - 1];
  if (test.frozen || test.to != To::Label) return;
  const bool past = block.first == from.end;  // the way on without the jump
  const bool atLabel = !past && static_cast<size_t>(r.placedAt[test.label]) >= block.first &&
                       static_cast<size_t>(r.placedAt[test.label]) < block.end;
  const uint8_t opcode = test.item.opcode;
  if ((opcode == OpJnz && past) || (opcode == OpJz && atLabel)) values.Know(values.Get(RegA), Values::Constant(0));
  if (opcode == OpCjneAImm && past) values.Know(values.Get(RegA), Values::Constant(test.item.byte1));
  if (past && (opcode & 0xF8) == 0xD8) values.Set(RegR0 + (opcode & 7), Values::Constant(0));  // DJNZ Rn
  if (past && opcode == OpDjnzDirect && test.item.byte1 >= MemFirst && test.item.byte1 < 0x80)
    values.Set(static_cast<int>(RegCount + test.item.byte1 - MemFirst), Values::Constant(0));
}

}  // namespace

// Block by block, in an order that follows most ways into a block first.
bool DropUnchangingCode(Routine& r) {
  if (r.ops.empty()) return false;
  std::vector<Use> uses;
  std::vector<Model> models;
  const std::vector<uint16_t> live = LiveBefore(r, uses, models);
  const std::vector<Block> blocks = SplitIntoBlocks(r, uses);
  std::vector<Values::State> ended(blocks.size());
  std::vector<uint8_t> followed(blocks.size(), 0);
  Values values;
  bool changed = false;
  for (size_t b : BlockOrder(blocks)) {
    const Block& block = blocks[b];
    EnterBlock(block, ended, followed, values);
    NoteTestOutcome(r, blocks, block, values);
    Skip skip;
    for (size_t i = block.first; i < block.end; ++i) changed |= FollowOp(r, i, block.end, values, models, uses, live, skip);
    ended[b] = values.Save();
    followed[b] = 1;
  }
  return changed;
}

namespace {
// ---------------------------------------------------------------------------
// Shorter forms
// ---------------------------------------------------------------------------

// The constant a store of an immediate writes, or -1 for another op.
int StoredConstant(const Op& op) {
  if (op.dead || op.frozen || op.item.kind != ItemKind::Code) return -1;
  if (op.item.opcode == OpMovDirectImm && op.item.byte1 != SfrAcc) return op.item.byte2;
  if (op.item.opcode >= 0x76 && op.item.opcode <= 0x7F) return op.item.byte1;
  return -1;
}

// Whether an op lets A and the flow of control alone: a plain instruction
// that neither reads nor writes A.
bool LeavesAccumulator(const Op& op, const Use& use) {
  if (op.dead || op.item.kind == ItemKind::Mark) return true;
  if (!use.plain) return false;
  return ((use.reads | use.kills) & (1u << RegA)) == 0;
}

// Several stores of one constant, where A is free, load it into A once and
// store A: "CLR A" and "MOV x,A" each where "MOV x,#0" each was.
bool LoadConstantsOnce(Routine& r) {
  std::vector<Use> uses;
  std::vector<Model> models;
  const std::vector<uint16_t> live = LiveBefore(r, uses, models);
  for (size_t i = 0; i < r.ops.size(); ++i) {
    const int constant = StoredConstant(r.ops[i]);
    if (constant < 0 || ((live[i] >> RegA) & 1) != 0) continue;
    size_t end = i;
    int stores = 0;
    for (; end < r.ops.size(); ++end) {
      if (StoredConstant(r.ops[end]) == constant) ++stores;
      else if (r.ops[end].item.kind == ItemKind::Place || !LeavesAccumulator(r.ops[end], uses[end])) break;
    }
    // "MOV A,#k" costs two bytes, "CLR A" one; each store saves one.
    if (stores <= (constant == 0 ? 1 : 2)) continue;
    const uint32_t loaded = Values::Constant(static_cast<unsigned>(constant));
    for (size_t k = i; k < end; ++k) StoreFromAccumulator(r.ops[k].item, loaded);
    Op load(constant == 0 ? Item{ItemKind::Code, OpClrA, 0, 0, 1}
                          : Item{ItemKind::Code, OpMovAImm, static_cast<uint8_t>(constant), 0, 2});
    load.text = r.ops[i].text;
    r.ops[i].text.listed = false;
    r.ops.insert(r.ops.begin() + static_cast<long>(i), load);
    for (size_t k = 0; k < r.ops.size(); ++k)
      if (r.ops[k].item.kind == ItemKind::Place) r.placedAt[r.ops[k].label] = static_cast<int>(k);
    return true;
  }
  return false;
}

// The direct MOV that does what "MOV A,source; MOV destination,A" does,
// or 0 where the 8051 has none. Each operand: a direct address, @Ri, Rn
// or (only as the source) an immediate.
Item DirectCopy(const Item& load, const Item& store) {
  const uint8_t from = load.opcode;
  const uint8_t to = store.opcode;
  const uint8_t value = load.byte1;
  Item none{ItemKind::Code, 0, 0, 0, 0};
  uint8_t opcode = 0;
  uint8_t byte1 = 0;
  uint8_t byte2 = 0;
  if (to == 0xF5) {  // MOV direct,A
    if (store.byte1 == SfrAcc) return none;
    if (from == 0xE5) opcode = OpMovDirDir, byte1 = value, byte2 = store.byte1;
    else if (from == 0xE6 || from == 0xE7) opcode = static_cast<uint8_t>(from - 0x60), byte1 = store.byte1;
    else if (from >= 0xE8) opcode = static_cast<uint8_t>(from - 0x60), byte1 = store.byte1;
    else if (from == OpMovAImm) opcode = OpMovDirectImm, byte1 = store.byte1, byte2 = value;
  } else if (to == 0xF6 || to == 0xF7 || to >= 0xF8) {  // MOV @Ri,A or MOV Rn,A
    if (from == 0xE5) opcode = static_cast<uint8_t>(to - 0x50), byte1 = value;
    else if (from == OpMovAImm) opcode = static_cast<uint8_t>(to - 0x80), byte1 = value;
  }
  if (opcode == 0 || (from == 0xE5 && value == SfrAcc)) return none;
  return Item{ItemKind::Code, opcode, byte1, byte2, InstrLength(opcode)};
}

bool IsLoadIntoA(uint8_t opcode) { return opcode == OpMovAImm || (opcode >= 0xE5 && opcode <= 0xEF); }
bool IsStoreOfA(uint8_t opcode) { return opcode >= 0xF5; }

// "MOV A,source; MOV destination,A" with A read by no one afterwards
// becomes one MOV where the 8051 has it.
bool CopyWithoutAccumulator(Routine& r) {
  std::vector<Use> uses;
  std::vector<Model> models;
  const std::vector<uint16_t> live = LiveBefore(r, uses, models);
  bool changed = false;
  for (size_t i = 0; i < r.ops.size(); ++i) {
    Op& load = r.ops[i];
    if (load.dead || load.frozen || !uses[i].plain || !IsLoadIntoA(load.item.opcode)) continue;
    const size_t j = NextNoMark(r, i);
    if (j == r.ops.size() || r.ops[j].frozen || !uses[j].plain || !IsStoreOfA(r.ops[j].item.opcode))
      continue;
    if (((live[j + 1] >> RegA) & 1) != 0) continue;
    const Item copy = DirectCopy(load.item, r.ops[j].item);
    if (copy.opcode == 0) continue;
    load.item = copy;
    r.ops[j].dead = true;
    changed = true;
  }
  return changed;
}

// ---------------------------------------------------------------------------
// A subtraction after the comparison that decided it
// ---------------------------------------------------------------------------

// The live op with bytes at or after i, across labels no jump uses.
size_t CodeFrom(const Routine& r, size_t i) {
  for (; i < r.ops.size(); ++i) {
    const Op& op = r.ops[i];
    if (op.dead || op.item.kind == ItemKind::Mark) continue;
    if (op.item.kind == ItemKind::Place && r.uses[op.label] == 0) continue;
    return i;
  }
  return r.ops.size();
}

bool IsCodeOp(const Op& op, uint8_t opcode) {
  return !op.dead && !op.frozen && op.item.kind == ItemKind::Code && op.item.opcode == opcode;
}

// SUBB A,operand with an operand that is no cell of internal RAM a store
// may change: an immediate, a register or a direct address other than
// the cells stored.
bool IsPlainSubtrahend(const Op& op, uint8_t low, uint8_t high) {
  if (op.dead || op.frozen || op.item.kind != ItemKind::Code) return false;
  const uint8_t opcode = op.item.opcode;
  if (opcode == OpSubbImm || (opcode >= 0x98 && opcode <= 0x9F)) return true;
  return opcode == 0x95 && op.item.byte1 != low && op.item.byte1 != high && op.item.byte1 != SfrAcc;
}

// "CLR C; MOV A,lo; SUBB A,p; MOV A,hi; SUBB A,q" at ops from first: the
// comparison of the word at lo, hi with p, q. Fills the ops' indexes.
bool ReadComparison(const Routine& r, size_t first, size_t (&at)[5]) {
  size_t i = first;
  for (size_t k = 0; k < 5; ++k) {
    i = CodeFrom(r, i);
    if (i == r.ops.size() || (k > 0 && r.ops[i].item.kind == ItemKind::Place)) return false;
    at[k] = i++;
  }
  const Op* op[5];
  for (size_t k = 0; k < 5; ++k) op[k] = &r.ops[at[k]];
  const uint8_t low = op[1]->item.byte1;
  const uint8_t high = op[3]->item.byte1;
  return IsCodeOp(*op[0], OpClrC) && IsCodeOp(*op[1], 0xE5) && IsCodeOp(*op[3], 0xE5) && low != high &&
         IsFollowedCell(low) && IsFollowedCell(high) && IsPlainSubtrahend(*op[2], low, high) &&
         IsPlainSubtrahend(*op[4], low, high);
}

bool SameItem(const Item& a, const Item& b) {
  return a.opcode == b.opcode && a.byte1 == b.byte1 && (InstrLength(a.opcode) < 3 || a.byte2 == b.byte2);
}

// The same subtraction stored: "CLR C; MOV A,lo; SUBB A,p; MOV lo,A;
// MOV A,hi; SUBB A,q; MOV hi,A" from op first, its ops' indexes filled.
bool ReadSubtraction(const Routine& r, size_t first, const size_t (&compare)[5], size_t (&at)[7]) {
  size_t i = first;
  for (size_t k = 0; k < 7; ++k) {
    i = CodeFrom(r, i);
    if (i == r.ops.size() || r.ops[i].item.kind == ItemKind::Place || r.ops[i].frozen) return false;
    at[k] = i++;
  }
  const uint8_t low = r.ops[compare[1]].item.byte1;
  const uint8_t high = r.ops[compare[3]].item.byte1;
  const size_t from[] = {0, 1, 2, 3, 4};
  const size_t to[] = {0, 1, 2, 4, 5};
  for (size_t k = 0; k < 5; ++k)
    if (!SameItem(r.ops[compare[from[k]]].item, r.ops[at[to[k]]].item)) return false;
  return IsCodeOp(r.ops[at[3]], 0xF5) && r.ops[at[3]].item.byte1 == low && IsCodeOp(r.ops[at[6]], 0xF5) &&
         r.ops[at[6]].item.byte1 == high;
}

// The op right after the place of a label one jump alone leads to: no
// other jump, none from before the routine, and nothing falls into it;
// ops.size() otherwise.
size_t AfterOnlyJumpTo(const Routine& r, uint32_t label) {
  if (r.uses[label] != 1 || Entry(label).fixups != nullptr) return r.ops.size();
  const size_t place = static_cast<size_t>(r.placedAt[label]);
  size_t before = place;
  while (before > 0 && (r.ops[before - 1].dead || r.ops[before - 1].shape == Shape::None)) --before;
  if (before == 0 || !EndsFlow(r.ops[before - 1])) return r.ops.size();
  return place + 1;
}

// Where control goes on without a borrow after a JC or JNC at op jump,
// when this jump is its only way there; ops.size() otherwise.
size_t NoBorrowWay(const Routine& r, size_t jump) {
  const Op& op = r.ops[jump];
  if (op.dead || op.frozen || op.shape != Shape::Branch || op.to != To::Label) return r.ops.size();
  if (op.item.opcode == OpJc) return jump + 1;
  return op.item.opcode == OpJnc ? AfterOnlyJumpTo(r, op.label) : r.ops.size();
}

// A comparison of a word in internal RAM, then, where it found no borrow,
// the same subtraction stored:
//   CLR C; MOV A,lo; SUBB A,p; MOV A,hi; SUBB A,q; JC else
//   CLR C; MOV A,lo; SUBB A,p; MOV lo,A; MOV A,hi; SUBB A,q; MOV hi,A
// keeps the low difference of the comparison in a free register and
// stores what the comparison computed:
//   CLR C; MOV A,lo; SUBB A,p; MOV Rf,A; MOV A,hi; SUBB A,q; JC else
//   MOV hi,A; MOV lo,Rf
// A, the carry and the other flags end as they did.
bool SubtractAfterCompare(Routine& r) {
  const int free = FreeRegister(r);
  if (free < 0) return false;
  for (size_t i = 0; i < r.ops.size(); ++i) {
    size_t compare[5];
    if (!IsCodeOp(r.ops[i], OpClrC) || !ReadComparison(r, i, compare)) continue;
    const size_t jump = CodeFrom(r, compare[4] + 1);
    if (jump == r.ops.size()) continue;
    const size_t way = NoBorrowWay(r, jump);
    size_t subtract[7];
    if (way >= r.ops.size() || !ReadSubtraction(r, way, compare, subtract)) continue;
    const uint8_t low = r.ops[compare[1]].item.byte1;
    for (size_t k = 0; k < 6; ++k) r.ops[subtract[k]].dead = true;
    Op save(Item{ItemKind::Code, static_cast<uint8_t>(0xF8 + free), 0, 0, 1});  // MOV Rf,A
    save.text.listed = false;
    Op store = r.ops[subtract[6]];
    store.item = Item{ItemKind::Code, static_cast<uint8_t>(0x88 + free), low, 0, 2};  // MOV lo,Rf
    store.text.listed = false;
    // The later place first, so that the earlier stays where it is.
    const size_t saveAt = compare[2] + 1;
    const size_t storeAt = subtract[6] + 1;
    if (saveAt > storeAt) r.ops.insert(r.ops.begin() + static_cast<long>(saveAt), save);
    r.ops.insert(r.ops.begin() + static_cast<long>(storeAt), store);
    if (saveAt < storeAt) r.ops.insert(r.ops.begin() + static_cast<long>(saveAt), save);
    IndexPlaces(r);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// A comparison with a constant by adding
// ---------------------------------------------------------------------------

// The MOV A,x with the operand of "SUBB A,x" (a direct address, Rn or
// @Ri), or 0 for another op.
uint8_t LoadOfSubtrahend(const Item& subtract) {
  const uint8_t opcode = subtract.opcode;
  if (opcode == 0x95 && subtract.byte1 != SfrAcc) return 0xE5;
  if (opcode >= 0x96 && opcode <= 0x9F) return static_cast<uint8_t>(opcode + 0x50);
  return 0;
}

// Whether op i is a short jump on the carry to a label, and what either
// way on from it reads.
bool IsCarryJump(const Routine& r, size_t i, const std::vector<uint16_t>& live, uint16_t& readAfter) {
  if (i == r.ops.size()) return false;
  const Op& jump = r.ops[i];
  if (jump.dead || jump.frozen || jump.shape != Shape::Branch || jump.to != To::Label ||
      (jump.item.opcode != OpJc && jump.item.opcode != OpJnc))
    return false;
  readAfter = static_cast<uint16_t>(live[i + 1] | live[static_cast<size_t>(r.placedAt[jump.label])]);
  return true;
}

// A byte compared with a constant k through a subtraction,
//   CLR C; MOV A,x; SUBB A,#k; JC L
// adds the complement instead, which leaves the same difference and the
// carry turned round: "MOV A,x; ADD A,#-k; JNC L", a byte and a cycle
// less, where neither way on reads the carry or the other flags. (For
// k = 0 the SUBB never borrows and the ADD never carries: it stays.)
// A constant less a byte, "CLR C; MOV A,#k; SUBB A,x; JC L" (x > k),
// becomes "MOV A,x; ADD A,#255-k; JC L" where A and the other flags are
// read by neither way on.
bool CompareByAdding(Routine& r) {
  std::vector<Use> uses;
  std::vector<Model> models;
  const std::vector<uint16_t> live = LiveBefore(r, uses, models);
  constexpr uint16_t Flags = 1u << RegC | 1u << RegF;
  constexpr uint16_t AccumulatorAndFlags = 1u << RegA | 1u << RegF;
  bool changed = false;
  for (size_t c = 0; c < r.ops.size(); ++c) {
    if (!IsCodeOp(r.ops[c], OpClrC)) continue;
    size_t load = CodeFrom(r, c + 1);
    if (load == r.ops.size()) continue;
    const uint8_t loaded = r.ops[load].item.opcode;
    const bool loads = IsCodeOp(r.ops[load], loaded) && (loaded == OpMovAImm || loaded == 0xE5 ||
                                                           (loaded >= 0xE6 && loaded <= 0xEF));
    const size_t subtract = loads ? CodeFrom(r, load + 1) : load;
    if (subtract == r.ops.size() || r.ops[subtract].frozen || r.ops[subtract].dead ||
        r.ops[subtract].item.kind != ItemKind::Code)
      continue;
    const size_t at = CodeFrom(r, subtract + 1);
    uint16_t readAfter = 0;
    if (!IsCarryJump(r, at, live, readAfter)) continue;
    Item& sub = r.ops[subtract].item;
    Op& jump = r.ops[at];
    if (sub.opcode == OpSubbImm && sub.byte1 != 0 && (readAfter & Flags) == 0) {
      sub = Item{ItemKind::Code, OpAddImm, static_cast<uint8_t>(-sub.byte1), 0, 2};
      jump.item.opcode = jump.item.opcode == OpJc ? OpJnc : OpJc;
    } else if (loads && loaded == OpMovAImm && LoadOfSubtrahend(sub) != 0 &&
               (readAfter & AccumulatorAndFlags) == 0) {
      const uint8_t k = r.ops[load].item.byte1;
      const uint8_t opcode = LoadOfSubtrahend(sub);
      r.ops[load].item = Item{ItemKind::Code, opcode, opcode == 0xE5 ? sub.byte1 : uint8_t{0}, 0,
                              InstrLength(opcode)};
      sub = Item{ItemKind::Code, OpAddImm, static_cast<uint8_t>(0xFF - k), 0, 2};
    } else {
      continue;
    }
    r.ops[c].dead = true;
    changed = true;
  }
  return changed;
}

// ---------------------------------------------------------------------------
// A head both ways of a branch begin with
// ---------------------------------------------------------------------------

// The registers (as bits) and cells of internal RAM an op reads or writes.
struct Places {
  uint16_t regs = 0;
  std::vector<uint8_t> cells;
  bool other = false;  // anything else: @Ri, the register banks, SFRs, external RAM
  bool Has(const Loc& loc) const {
    if (loc.kind == Loc::Reg) return (regs >> loc.n & 1) != 0;
    if (loc.kind == Loc::Mem) return std::find(cells.begin(), cells.end(), loc.n) != cells.end();
    return other;
  }
  void Add(const Loc& loc) {
    if (loc.kind == Loc::Reg) regs = static_cast<uint16_t>(regs | 1u << loc.n);
    else if (loc.kind == Loc::Mem) cells.push_back(loc.n);
    else other = true;
  }
};

// Whether a place may be one of those: @Ri and the banks may be any
// register or cell.
bool MayBeAmong(const Loc& loc, const Places& places) {
  if (loc.kind == Loc::Indirect || loc.kind == Loc::Low) return (places.regs & AllR) != 0 || !places.cells.empty();
  return places.Has(loc);
}

// The head's ops, each a plain instruction on registers and internal RAM
// only; what it writes, and what it reads before writing it.
bool ReadHead(const Routine& r, const std::vector<size_t>& head, Places& writes, Places& reads) {
  for (size_t i : head) {
    const Op& op = r.ops[i];
    const Model& model = ModelOf(op.item.opcode, op.item.byte1, op.item.byte2);
    for (unsigned k = 0; k < model.readCount; ++k) {
      const Loc& loc = model.reads[k];
      if (loc.kind != Loc::Reg && loc.kind != Loc::Mem) return false;
      if (!writes.Has(loc)) reads.Add(loc);
    }
    for (unsigned k = 0; k < model.writeCount; ++k) {
      const Loc& loc = model.writes[k];
      if (loc.kind != Loc::Reg && loc.kind != Loc::Mem) return false;
      writes.Add(loc);
    }
  }
  return true;
}

// Whether the head may run before the ops from first to the branch (the
// test): the test reads nothing the head writes before writing it itself,
// and writes nothing the head reads. What both write is returned.
bool HeadRunsFirst(const Routine& r, size_t first, size_t branch, const Places& headWrites,
                   const Places& headReads, Places& both) {
  Places written;
  for (size_t i = first; i <= branch; ++i) {
    const Op& op = r.ops[i];
    if (op.dead || op.shape == Shape::None) continue;
    const bool jump = i == branch;
    const Model& model = ModelOf(op.item.opcode, op.item.byte1, jump ? 0 : op.item.byte2);
    for (unsigned k = 0; k < model.readCount; ++k) {
      const Loc& loc = model.reads[k];
      if (MayBeAmong(loc, headWrites) && !written.Has(loc)) return false;
    }
    for (unsigned k = 0; k < model.writeCount; ++k) {
      const Loc& loc = model.writes[k];
      if (MayBeAmong(loc, headReads) || loc.kind == Loc::Indirect || loc.kind == Loc::Low) return false;
      if (headWrites.Has(loc)) both.Add(loc);
      written.Add(loc);
    }
  }
  return true;
}

bool SameCode(const Op& a, const Op& b) {
  return a.item.kind == ItemKind::Code && b.item.kind == ItemKind::Code && !a.frozen && !b.frozen &&
         a.item.opcode == b.item.opcode && a.item.byte1 == b.item.byte1 && a.item.byte2 == b.item.byte2;
}

// The op where control goes on along a branch's way, when the branch is
// its only way in: the next op, or the first at the label.
size_t OnlyWayFrom(const Routine& r, size_t branch, bool taken) {
  if (!taken) return CodeFrom(r, branch + 1);
  const size_t after = AfterOnlyJumpTo(r, r.ops[branch].label);
  return after == r.ops.size() ? after : CodeFrom(r, after);
}

// The head's ops go in before op at, after any ops given, and both ways'
// copies go. The listing's text of textFrom (a test the head now comes
// before) goes with the first op put in.
void MoveHead(Routine& r, size_t at, std::vector<Op> moved, const std::vector<size_t>& head,
              const std::vector<size_t>& other, Op* textFrom) {
  for (size_t i : head) {
    moved.push_back(r.ops[i]);
    r.ops[i].dead = true;
  }
  for (size_t i : other) r.ops[i].dead = true;
  if (textFrom != nullptr) {
    moved.front().text = textFrom->text;
    textFrom->text.listed = false;
  }
  r.ops.insert(r.ops.begin() + static_cast<long>(at), moved.begin(), moved.end());
  IndexPlaces(r);
}

constexpr uint8_t BitF0 = 0xD5;     // PSW.5, the user's flag
constexpr uint8_t OpMovBitC = 0x92;  // MOV bit,C

// Where the head writes what the test reads, the outcome waits in F0:
//   JNB bit,else; H; X ... else: H; Y
// becomes
//   MOV C,bit; MOV F0,C; H; JNB F0,else; X ... else: Y
// (for JC and JNC only "MOV F0,C"), if H sets the carry before it reads
// it. F0 must be free: no code of the program names it.
bool TestOnFlag(Routine& r, size_t b, const std::vector<size_t>& head, const Places& writes, const Places& reads,
                const std::vector<size_t>& other) {
  Op& branch = r.ops[b];
  const uint8_t opcode = branch.item.opcode;
  const bool onBit = opcode == OpJb || opcode == OpJnb;
  if (!onBit && opcode != OpJc && opcode != OpJnc) return false;
  if (onBit && (branch.item.byte1 & 0xF8) == SfrPsw) return false;
  if ((writes.regs >> RegC & 1) == 0 || (reads.regs >> RegC & 1) != 0) return false;
  unsigned bytes = 0;
  for (size_t i : head) bytes += r.ops[i].item.target;
  if (bytes <= (onBit ? 4u : 3u)) return false;
  std::vector<Op> moved;
  auto code = [&moved, &branch](uint8_t op, uint8_t byte1) {
    Op saved(Item{ItemKind::Code, op, byte1, 0, 2});
    saved.text = branch.text;
    moved.push_back(saved);
  };
  if (onBit) code(OpMovCBit, branch.item.byte1);
  code(OpMovBitC, BitF0);
  branch.item.opcode = opcode == OpJc || opcode == OpJb ? OpJb : OpJnb;
  branch.item.byte1 = BitF0;
  MoveHead(r, b, std::move(moved), head, other, &branch);
  return true;
}

// Whether an op writes the carry, or the cell of internal RAM at address.
bool WritesPlace(const Op& op, Loc::Kind kind, unsigned n) {
  const Model& model = ModelOf(op.item.opcode, op.item.byte1, op.item.byte2);
  for (unsigned k = 0; k < model.writeCount; ++k)
    if (model.writes[k].kind == kind && model.writes[k].n == n) return true;
  return false;
}

// The cell of internal RAM whose bit the JB or JNB at op b tests, or -1:
// a bit of 0x20-0x2F, or of A just loaded from a cell ("MOV A,d; JNB
// ACC.7,L").
int TestedCell(const Routine& r, size_t b) {
  const uint8_t bit = r.ops[b].item.byte1;
  if (bit < 0x80) return static_cast<int>(MemFirst + bit / 8u);
  if ((bit & 0xF8) != SfrAcc) return -1;
  size_t k = b;
  while (k > 0 && (r.ops[k - 1].dead || r.ops[k - 1].item.kind == ItemKind::Mark)) --k;
  if (k == 0 || !IsCodeOp(r.ops[k - 1], 0xE5) || !IsFollowedCell(r.ops[k - 1].item.byte1)) return -1;
  return r.ops[k - 1].item.byte1;
}

// Whether the head's op at, "RLC A" or "RRC A", shifts out the bit the
// JB or JNB at op b tested: bit 7 or 0 of A, where A holds the byte
// tested. A tested itself holds it while the head writes A no sooner; a
// cell holds it where "MOV A,d" comes right before and the head writes d
// no sooner.
bool ShiftsTestedBitOut(const Routine& r, size_t b, const std::vector<size_t>& head, size_t at) {
  const uint8_t bit = r.ops[b].item.byte1;
  const uint8_t shift = r.ops[head[at]].item.opcode;
  if (!((shift == OpRlcA && bit % 8 == 7) || (shift == OpRrcA && bit % 8 == 0))) return false;
  bool accumulatorKept = (bit & 0xF8) == SfrAcc;
  for (size_t j = 0; j < at; ++j) accumulatorKept = accumulatorKept && !WritesPlace(r.ops[head[j]], Loc::Reg, RegA);
  if (accumulatorKept) return true;
  const int cell = TestedCell(r, b);
  if (cell < 0 || at == 0) return false;
  const Item& load = r.ops[head[at - 1]].item;
  if (load.opcode != 0xE5 || load.byte1 != cell) return false;
  for (size_t j = 0; j + 1 < at; ++j)
    if (WritesPlace(r.ops[head[j]], Loc::Mem, static_cast<unsigned>(cell))) return false;
  return true;
}

// Where the head shifts the tested bit out into the carry, the carry is
// the outcome, and the test goes:
//   JNB d.7,else; H; X ... else: H; Y
// where the last op of H that sets the carry is the "RLC A" of
// "MOV A,d; RLC A" (for d.0 "RRC A"), becomes
//   H; JNC else; X ... else: Y
// (JB: JC). A SHL of a word whose top bit was just tested is the case.
bool TestOnShiftedBit(Routine& r, size_t b, const std::vector<size_t>& head, const std::vector<size_t>& other) {
  Op& branch = r.ops[b];
  const uint8_t opcode = branch.item.opcode;
  if (opcode != OpJb && opcode != OpJnb) return false;
  size_t k = head.size();
  while (k > 0 && !WritesPlace(r.ops[head[k - 1]], Loc::Reg, RegC)) --k;
  if (k == 0 || !ShiftsTestedBitOut(r, b, head, k - 1)) return false;
  branch.item.opcode = opcode == OpJb ? OpJc : OpJnc;
  branch.item.byte1 = 0;
  MoveHead(r, b, {}, head, other, &branch);
  return true;
}

// Both ways of a branch begin with the same instructions H:
//   T; Jcc else; H; X ... else: H; Y
// H goes before the test T where it may, once:
//   H; T; Jcc else; X ... else: Y
// if T reads nothing H writes and writes nothing H reads, and what both
// write is read by neither way before it is written again.
bool HoistCommonHead(Routine& r) {
  std::vector<Use> uses;
  std::vector<Model> models;
  const std::vector<uint16_t> live = LiveBefore(r, uses, models);
  for (size_t b = 0; b < r.ops.size(); ++b) {
    const Op& branch = r.ops[b];
    if (branch.dead || branch.frozen || branch.shape != Shape::Branch || branch.to != To::Label) continue;
    size_t x = OnlyWayFrom(r, b, false);
    size_t y = OnlyWayFrom(r, b, true);
    std::vector<size_t> head, other;
    while (x < r.ops.size() && y < r.ops.size() && x != y && r.ops[x].item.kind == ItemKind::Code &&
           uses[x].plain && uses[y].plain && SameCode(r.ops[x], r.ops[y])) {
      head.push_back(x);
      other.push_back(y);
      x = CodeFrom(r, x + 1);
      y = CodeFrom(r, y + 1);
      if ((x < r.ops.size() && r.ops[x].item.kind == ItemKind::Place) ||
          (y < r.ops.size() && r.ops[y].item.kind == ItemKind::Place))
        break;
    }
    Places writes, reads;
    if (head.empty() || !ReadHead(r, head, writes, reads)) continue;
    if (TestOnShiftedBit(r, b, head, other)) return true;
    // The test: the fewest plain ops right before the branch that must
    // stay after the head.
    size_t first = b;
    Places both;
    for (int steps = 0; steps < 4 && !HeadRunsFirst(r, first, b, writes, reads, both); ++steps) {
      both = Places{};
      size_t before = first;
      while (before > 0 && (r.ops[before - 1].dead || r.ops[before - 1].item.kind == ItemKind::Mark)) --before;
      if (before == 0 || r.ops[before - 1].frozen || !uses[before - 1].plain) {
        first = r.ops.size();
        break;
      }
      first = before - 1;
    }
    const bool runsFirst = first != r.ops.size() && HeadRunsFirst(r, first, b, writes, reads, both) &&
                           both.cells.empty() && !both.other &&
                           ((live[head.back() + 1] | live[other.back() + 1]) & both.regs) == 0;
    // Only where the head cannot simply go first does the outcome wait.
    if (!runsFirst) {
      if (r.flagFree && TestOnFlag(r, b, head, writes, reads, other)) return true;
      continue;
    }
    MoveHead(r, first, {}, head, other, nullptr);
    return true;
  }
  return false;
}

// A call followed by RET jumps instead: the callee's RET returns for both.
bool CallAsLastJump(Routine& r) {
  bool changed = false;
  for (size_t i = 0; i < r.ops.size(); ++i) {
    Op& call = r.ops[i];
    if (call.dead || call.frozen || call.shape != Shape::Call) continue;
    const size_t j = NextCode(r, i);
    if (j == r.ops.size()) continue;
    const Op& next = r.ops[j];
    if (next.frozen || next.item.kind != ItemKind::Code || next.item.opcode != OpRet) continue;
    if (ExitMarkBetween(r, i, j)) continue;
    call.shape = Shape::Goto;
    call.item.opcode = 0;
    changed = true;
  }
  return changed;
}

// The XRL whose result only a JNZ right after it reads, or ops.size().
size_t ComparedBefore(const Routine& r, size_t jump) {
  size_t k = jump;
  while (k > 0) {
    const Op& op = r.ops[--k];
    if (op.dead || op.item.kind == ItemKind::Mark) continue;
    if (op.item.kind == ItemKind::Place) return r.ops.size();  // control may come in between
    const uint8_t opcode = op.item.opcode;
    const bool xrl = opcode == OpXrlAImm || (opcode == OpXrlADirect && op.item.byte1 != SfrAcc);
    return !op.frozen && op.item.kind == ItemKind::Code && xrl ? k : r.ops.size();
  }
  return r.ops.size();
}
}  // namespace

// "XRL A,x; JNZ L" becomes "CJNE A,x,L", a byte shorter, where neither way
// on reads A (XRL leaves x XOR A there, CJNE leaves A) or the carry (CJNE
// sets it). Run once the forms are chosen: only a JNZ in its short form
// turns into a CJNE, which reaches as far from one byte further on.
bool FuseCompareJumps(Routine& r) {
  std::vector<Use> uses;
  std::vector<Model> models;
  const std::vector<uint16_t> live = LiveBefore(r, uses, models);
  constexpr uint16_t Kept = 1u << RegA | 1u << RegC;
  bool changed = false;
  for (size_t j = 0; j < r.ops.size(); ++j) {
    Op& jump = r.ops[j];
    if (jump.dead || jump.frozen || jump.shape != Shape::Branch || jump.level != 0 ||
        jump.to != To::Label || jump.item.opcode != OpJnz)
      continue;
    const size_t x = ComparedBefore(r, j);
    if (x == r.ops.size()) continue;
    if (((live[j + 1] | live[static_cast<size_t>(r.placedAt[jump.label])]) & Kept) != 0) continue;
    Op& xrl = r.ops[x];
    jump.item.opcode = xrl.item.opcode == OpXrlAImm ? OpCjneAImm : OpCjneADirect;
    jump.item.byte1 = xrl.item.byte1;
    jump.shape = Shape::Loop;
    xrl.dead = true;
    changed = true;
  }
  return changed;
}

namespace {
// "ADD A,#k; JNZ L" at op i on, the JNZ in its short form; add and jump
// get their indexes.
bool ReadCaseStep(const Routine& r, size_t i, size_t& add, size_t& jump) {
  add = CodeFrom(r, i);
  if (add == r.ops.size() || !IsCodeOp(r.ops[add], OpAddImm)) return false;
  jump = CodeFrom(r, add + 1);
  if (jump == r.ops.size()) return false;
  const Op& op = r.ops[jump];
  return !op.dead && !op.frozen && op.shape == Shape::Branch && op.level == 0 && op.to == To::Label &&
         op.item.opcode == OpJnz;
}

}  // namespace

// A CASE tests its selector by adding to A step by step:
//   ADD A,#-c1; JNZ L1; arm1 ... L1: ADD A,#c1-c2; JNZ L2; arm2 ...
// Where no arm and no ELSE reads A or the flags the additions leave,
// each step compares instead, a byte shorter:
//   CJNE A,#c1,L1; arm1 ... L1: CJNE A,#c2,L2; arm2 ...
// Run once the forms are chosen, as with the fused comparisons.
bool FuseCaseChains(Routine& r) {
  CountUses(r);
  std::vector<Use> uses;
  std::vector<Model> models;
  const std::vector<uint16_t> live = LiveBefore(r, uses, models);
  constexpr uint16_t Kept = 1u << RegA | 1u << RegC | 1u << RegF;
  std::vector<uint8_t> seen(r.ops.size(), 0);
  bool changed = false;
  for (size_t i = 0; i < r.ops.size(); ++i) {
    size_t add, jump;
    if (seen[i] || !IsCodeOp(r.ops[i], OpAddImm) || !ReadCaseStep(r, i, add, jump) || add != i) continue;
    std::vector<std::pair<size_t, size_t>> steps;
    bool fits = true;
    for (size_t at = i; ReadCaseStep(r, at, add, jump) && !seen[add];) {
      seen[add] = 1;
      steps.emplace_back(add, jump);
      fits = fits && (live[jump + 1] & Kept) == 0;
      at = AfterOnlyJumpTo(r, r.ops[jump].label);
      if (at == r.ops.size()) break;
    }
    const size_t last = steps.back().second;
    fits = fits && (live[static_cast<size_t>(r.placedAt[r.ops[last].label])] & Kept) == 0;
    if (!fits) continue;
    uint8_t added = 0;
    for (const auto& [a, j] : steps) {
      added = static_cast<uint8_t>(added + r.ops[a].item.byte1);
      r.ops[a].dead = true;
      Op& test = r.ops[j];
      test.item.opcode = OpCjneAImm;
      test.item.byte1 = static_cast<uint8_t>(-added);
      test.shape = Shape::Loop;
    }
    changed = true;
  }
  return changed;
}

bool FlagsReadAfter(const Routine& r, size_t i) {
  std::vector<Use> uses;
  std::vector<Model> models;
  return (LiveBefore(r, uses, models)[i + 1] & (1u << RegC | 1u << RegF)) != 0;
}

void NoteEntryReads(const Routine& r) {
  std::vector<Use> uses;
  std::vector<Model> models;
  entryReads[r.start] = LiveBefore(r, uses, models, 0)[0];
}

void ResetValueRules() { entryReads.clear(); }

bool DropRedundantCode(Routine& r) {
  bool changed = SubtractAfterCompare(r);
  changed |= CompareByAdding(r);
  changed |= LoadConstantsOnce(r);
  changed |= DropUnchangingCode(r);
  changed |= DropDeadResults(r);
  changed |= CopyWithoutAccumulator(r);
  changed |= CallAsLastJump(r);
  // Last: a head moved before a test may hide the test from the rules above.
  return changed || HoistCommonHead(r);
}
