// Cells kept in registers under -O. A FOR statement's hidden counter is a
// byte of internal RAM that no other code names, unless through @Ri at an
// index past an array's end: a routine that reads or writes through @Ri,
// or calls code that may, keeps its counters where they are. In the main program's
// body, a register of bank 0 that no op of the body names and no routine
// it calls touches may hold the counter instead: "MOV R7,#n" and
// "DJNZ R7,top" are a byte shorter each than the same on a direct address.
// The body is compiled after every other routine, so every interrupt
// routine that works in bank 0, and might change the register at any
// moment, is known by then.
#include <map>
#include <vector>

#include "emitter/emitter_internal.h"

namespace {

constexpr uint8_t AllRegisters = 0xFF;

struct RegisterCellsState {
  // By a routine's entry: the registers it or a routine it calls names.
  std::map<uint16_t, uint8_t> namedBy;
  // The registers interrupt routines working in bank 0 name.
  uint8_t sharedBankNames = 0;
  // Some routine names PSW other than through the carry, or was not seen.
  bool pswNamed = false;
};
RegisterCellsState state;

bool IsCall(uint8_t opcode) { return opcode == OpLcall || (opcode & 0x1F) == OpAcall; }

// The registers an instruction names as operands; all for the banks'
// direct addresses and PSW (the bank bits).
uint8_t NamedAsOperand(const Op& op) {
  const ItemKind kind = op.item.kind;
  if (kind != ItemKind::Code && kind != ItemKind::JumpLabel && kind != ItemKind::JumpAddr) return 0;
  const uint8_t opcode = op.item.opcode;
  if (kind == ItemKind::Code && IsCall(opcode)) return AllRegisters;
  uint8_t named = 0;
  for (Operand operand : OpcodeEntry(opcode).form.operands) {
    if (operand == Operand::Rn) named |= static_cast<uint8_t>(1u << (opcode & 7));
    if (operand == Operand::AtRi) named |= static_cast<uint8_t>(1u << (opcode & 1));
    if (operand == Operand::Dir || operand == Operand::Dir2) {
      const uint8_t direct = operand == Operand::Dir ? op.item.byte1 : op.item.byte2;
      if (direct < 0x20 || direct == SfrPsw) return AllRegisters;
    }
  }
  return named;
}

// Whether an op calls a routine or goes on in another (a jump out, such
// as a call made the last step): the routine there names registers too.
bool EntersRoutine(const Op& op) {
  if (op.dead || op.shape == Shape::None || op.shape == Shape::Fixed) return false;
  return op.shape == Shape::Call || op.to == To::Address || op.to == To::Pending;
}

// The registers a routine entered by op names: what is known of it, all
// where nothing is; a call of the routine's own code names what that
// code names.
uint8_t NamedThere(const Op& op) {
  if (op.to == To::Label) return 0;
  const auto found = op.to == To::Address ? state.namedBy.find(op.address) : state.namedBy.end();
  return found != state.namedBy.end() ? found->second : AllRegisters;
}

// The registers of the bank an op names, itself or through a routine it
// enters.
uint8_t NamedByOp(const Op& op) {
  if (op.dead || op.shape == Shape::None) return 0;
  if (op.shape == Shape::Call) return NamedThere(op);
  if (EntersRoutine(op)) return static_cast<uint8_t>(NamedThere(op) | NamedAsOperand(op));
  return NamedAsOperand(op);
}


uint8_t NamedByRoutine(const Routine& r) {
  uint8_t named = 0;
  for (const Op& op : r.ops) named |= NamedByOp(op);
  return named;
}

// The same instruction on a register in place of a direct address.
struct RegisterForm {
  uint8_t direct;     // the opcode naming the cell
  uint8_t register0;  // the opcode naming R0
};
constexpr RegisterForm RegisterForms[] = {
    {0x05, 0x08},  // INC
    {0x15, 0x18},  // DEC
    {0x25, 0x28},  // ADD A,
    {0x35, 0x38},  // ADDC A,
    {0x45, 0x48},  // ORL A,
    {0x55, 0x58},  // ANL A,
    {0x65, 0x68},  // XRL A,
    {0x75, 0x78},  // MOV cell,#data
    {0x85, 0xA8},  // MOV cell,direct (MOV direct,cell is 0x88)
    {0x95, 0x98},  // SUBB A,
    {0xC5, 0xC8},  // XCH A,
    {0xD5, 0xD8},  // DJNZ
    {0xE5, 0xE8},  // MOV A,
    {0xF5, 0xF8},  // MOV cell,A
};

// Whether the op names the cell; where it does, form is what it becomes
// (nullptr when there is no register form of it).
bool NamesCell(const Op& op, uint8_t cell, const RegisterForm*& form, bool& source) {
  form = nullptr;
  source = false;
  const ItemKind kind = op.item.kind;
  if (op.dead || (kind != ItemKind::Code && kind != ItemKind::JumpLabel && kind != ItemKind::JumpAddr))
    return false;
  bool names = false;
  for (Operand operand : OpcodeEntry(op.item.opcode).form.operands) {
    if ((operand == Operand::Dir && op.item.byte1 == cell) || (operand == Operand::Dir2 && op.item.byte2 == cell))
      names = true;
    if ((operand == Operand::Bit || operand == Operand::NotBit) && op.item.byte1 < 0x80 &&
        0x20 + op.item.byte1 / 8 == cell)
      return true;
  }
  if (!names || op.frozen) return names;
  const uint8_t opcode = op.item.opcode;
  if (opcode == OpMovDirDir) {
    // MOV direct,direct: source first; "MOV direct,Rn" is 0x88+n.
    if (op.item.byte1 == cell && op.item.byte2 == cell) return true;
    source = op.item.byte1 == cell;
  }
  for (const RegisterForm& f : RegisterForms)
    if (f.direct == opcode) form = &f;
  return true;
}

// The op on register n in place of the cell; source tells a MOV
// direct,direct that reads the cell from one that writes it.
void RenameCell(Op& op, unsigned n, const RegisterForm& form, bool source) {
  Item& item = op.item;
  uint8_t byte1 = 0;
  // MOV direct,direct names the source first; MOV Rn,#data keeps its data.
  if (form.direct == OpMovDirDir) byte1 = source ? item.byte2 : item.byte1;
  else if (form.direct == OpMovDirectImm) byte1 = item.byte2;
  item.opcode = static_cast<uint8_t>((source ? 0x88 : form.register0) + n);
  item.byte1 = byte1;
  item.byte2 = 0;
  if (item.kind == ItemKind::Code) item.target = InstrLength(item.opcode);
}

// Where a counter is named: the uses and the ops from its first to its
// last use, the loop it counts.
struct CounterUses {
  struct Use {
    size_t op;
    const RegisterForm* form;
    bool source;
  };
  std::vector<Use> uses;
  size_t first = 0;
  size_t last = 0;
};

// False when an op names the cell in a way no register can.
bool FindUses(const Routine& r, uint8_t cell, CounterUses& found) {
  for (size_t i = 0; i < r.ops.size(); ++i) {
    const RegisterForm* form;
    bool source;
    if (!NamesCell(r.ops[i], cell, form, source)) continue;
    if (form == nullptr) return false;
    if (found.uses.empty()) found.first = i;
    found.last = i;
    found.uses.push_back(CounterUses::Use{i, form, source});
  }
  return !found.uses.empty();
}

// The registers the ops of a routine name, calls left out: values the
// routine itself keeps in them.
uint8_t NamedOutsideCalls(const Routine& r) {
  uint8_t named = 0;
  for (const Op& op : r.ops)
    if (!op.dead && op.shape != Shape::Call) named |= NamedAsOperand(op);
  return named;
}

// R0 and R1, which every @Ri names: a routine that names neither reads
// and writes internal RAM only at addresses fixed in its code.
constexpr uint8_t AtRiRegisters = 0x03;

// Whether an op from first to last reads or writes internal RAM through
// @R0 or @R1.
bool UsesIndirect(const Routine& r, size_t first, size_t last) {
  for (size_t i = first; i <= last; ++i) {
    const Op& op = r.ops[i];
    if (op.dead || op.shape == Shape::None) continue;
    for (Operand operand : OpcodeEntry(op.item.opcode).form.operands)
      if (operand == Operand::AtRi) return true;
  }
  return false;
}

// The registers the routines called from ops first to last name.
uint8_t NamedByCalls(const Routine& r, size_t first, size_t last) {
  uint8_t named = 0;
  for (size_t i = first; i <= last; ++i)
    if (EntersRoutine(r.ops[i])) named |= NamedThere(r.ops[i]);
  return named;
}

// Whether an op names PSW or a bit of it other than the carry; the saves
// of an interrupt routine and the bank it selects, which its exit undoes,
// aside.
bool NamesPsw(const Op& op, bool interrupt) {
  const ItemKind kind = op.item.kind;
  if (op.dead || (kind != ItemKind::Code && kind != ItemKind::JumpLabel && kind != ItemKind::JumpAddr)) return false;
  const uint8_t opcode = op.item.opcode;
  if (interrupt && (opcode == OpPush || opcode == OpPop || opcode == OpMovDirectImm)) return false;
  for (Operand operand : OpcodeEntry(opcode).form.operands) {
    if (operand == Operand::Dir && op.item.byte1 == SfrPsw) return true;
    if (operand == Operand::Dir2 && op.item.byte2 == SfrPsw) return true;
    if ((operand == Operand::Bit || operand == Operand::NotBit) && (op.item.byte1 & 0xF8) == SfrPsw &&
        op.item.byte1 != BitCarry)
      return true;
  }
  return false;
}

bool RoutineNamesPsw(const Routine& r) {
  bool interrupt = false;
  for (const Op& op : r.ops)
    interrupt |= !op.dead && op.item.kind == ItemKind::Code && op.item.opcode == OpReti;
  for (const Op& op : r.ops)
    if (NamesPsw(op, interrupt)) return true;
  return false;
}
}  // namespace

void NoteRoutineUnseen() { state.pswNamed = true; }

bool FlagF0Free(const Routine& r) { return !state.pswNamed && !RoutineNamesPsw(r); }

void KeepCountersInRegisters(Routine& r, const std::vector<uint8_t>& counters) {
  if (counters.empty()) return;
  const uint8_t kept = static_cast<uint8_t>(NamedOutsideCalls(r) | state.sharedBankNames);
  const bool indirect = (NamedByCalls(r, 0, r.ops.size() - 1) & AtRiRegisters) != 0 ||
                        UsesIndirect(r, 0, r.ops.size() - 1);
  struct Moved {
    size_t first, last;
    unsigned reg;
  };
  std::vector<Moved> moved;
  for (uint8_t cell : counters) {
    CounterUses found;
    if (!FindUses(r, cell, found)) continue;
    // A byte read or written through @Ri may be the counter's own, at an
    // index past an array's end, in the loop or after it: it must find the
    // count there. Only a routine without @Ri anywhere keeps it elsewhere.
    const uint8_t called = NamedByCalls(r, found.first, found.last);
    if (indirect) continue;
    uint8_t taken = static_cast<uint8_t>(kept | called);
    // Loops that overlap (one inside the other) count with registers apart.
    for (const Moved& m : moved)
      if (m.first <= found.last && found.first <= m.last) taken |= static_cast<uint8_t>(1u << m.reg);
    unsigned n = 8;
    while (n > 0 && (taken >> (n - 1) & 1) != 0) --n;
    if (n-- == 0) continue;
    for (const CounterUses::Use& use : found.uses) RenameCell(r.ops[use.op], n, *use.form, use.source);
    moved.push_back(Moved{found.first, found.last, n});
  }
}

int FreeRegister(const Routine& r) {
  // A call elsewhere may change it: the value lives in straight code only.
  const uint8_t taken = static_cast<uint8_t>(NamedOutsideCalls(r) | state.sharedBankNames);
  for (int n = 7; n >= 0; --n)
    if ((taken >> n & 1) == 0) return n;
  return -1;
}

void NoteNamedRegisters(const Routine& r, bool whole, bool sharesBank) {
  if (RoutineNamesPsw(r)) state.pswNamed = true;
  const uint8_t named = NamedByRoutine(r);
  if (whole) state.namedBy[r.start] = named;
  if (sharesBank) state.sharedBankNames |= named;
}

void NoteSharedBankUnknown() { state.sharedBankNames = AllRegisters; }

void ResetRegisterCells() { state = RegisterCellsState{}; }
