// The code address, and the emission of instructions, data and constant data:
// each item is listed first, then its bytes go together to the HEX writer.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "emitter/emitter_internal.h"
#include "output/output.h"

namespace {
// A byte of held-back code, or of constant data laid while code is held.
struct HeldByte {
  uint16_t address;
  uint8_t value;
  bool constant;
};

// The code address, the code range and what has been sent; reset by
// assigning a fresh one.
struct EmitterState {
  MemoryRange codeRange = DefaultCodeRange;
  uint16_t pc = StartPC;
  uint16_t constTop = StartConstTop;
  // The address after the highest byte that code has put inside the code
  // range (0 while none), and whether the range's exhaustion has been told.
  uint32_t codeEnd = 0;
  bool codeFullReported = false;
  // The code addresses that need no closer look when a byte lands there:
  // inside the code range and below the constant data. Follows both.
  uint32_t plainFrom = DefaultCodeRange.low;
  uint32_t plainEnd = StartConstTop;
  // Bytes of held-back code wait until it is settled; constant data, which
  // no island moves, waits with them so that the HEX file keeps its order.
  bool holdingBytes = false;
  std::vector<HeldByte> heldBytes;
  // Code may grow up to this address before the island check needs to look.
  int64_t roomLimit = INT64_MAX;
  // True while a placed item's bytes are laid at the source's own address.
  bool placing = false;
};
EmitterState state;

// The addresses already sent, 64 to a word: a byte sent twice means the
// code did not fit around what was placed (after an earlier error, most
// likely its echo). Out of EmitterState, and cleared on its own by
// ResetCode: a fresh instance holding these 8 KB would be built and copied
// whole at every reset, some 5% of the compile of a small program.
uint64_t written[0x10000 / 64];
// One report per run: every later byte would repeat it.
void ReportCodeFull() {
  if (state.codeFullReported) return;
  state.codeFullReported = true;
  Error(Msg::ResourceExhausted, "code memory");
}

// The lowest address of constant data; just above the code range while
// there is none (ConstTop then holds that address modulo 2^16).
uint32_t ConstBottom(const MemoryRange& range) {
  const uint32_t top = range.high + 1u;
  return state.constTop == static_cast<uint16_t>(top) ? top : state.constTop;
}

void FollowCodeLimits() {
  state.plainFrom = state.codeRange.low;
  state.plainEnd = std::min<uint32_t>(state.codeRange.high + 1u, ConstBottom(state.codeRange));
}

bool WasWritten(uint16_t address) { return (written[address >> 6] >> (address & 63)) & 1; }
void MarkWritten(uint16_t address) { written[address >> 6] |= uint64_t{1} << (address & 63); }
void ForgetWritten(uint16_t address) { written[address >> 6] &= ~(uint64_t{1} << (address & 63)); }

void WriteToHex(uint16_t address, uint8_t value) {
  if (WasWritten(address) && ErrorCount == 0) ReportCodeFull();
  MarkWritten(address);
  HexByte(address, value);
}

// Marks the addresses of a short run as sent when they lie in one word and
// none was sent before; else marks nothing and says so.
bool MarkFreshRun(uint16_t address, unsigned count) {
  const unsigned shift = address & 63;
  if (shift + count >= 64) return false;
  const uint64_t bits = ((uint64_t{1} << count) - 1) << shift;
  uint64_t& word = written[address >> 6];
  if ((word & bits) != 0) return false;
  word |= bits;
  return true;
}

__attribute__((noinline)) void HoldByte(uint16_t address, uint8_t value, bool constant) {
  state.heldBytes.push_back(HeldByte{address, value, constant});
}

void SendToHex(uint16_t address, uint8_t value, bool constant = false) {
  if (state.holdingBytes) return HoldByte(address, value, constant);
  WriteToHex(address, value);
}

// Code outside the plain range has each byte looked at.
[[gnu::noinline]] void CheckEachCodeByte(uint16_t address, unsigned count) {
  for (unsigned i = 0; i < count; ++i) CheckCodeByte(static_cast<uint16_t>(address + i));
}

// Counts count bytes from address on as code, as CheckCodeByte does each,
// but all at once where they lie plainly inside the code range.
void CountCode(uint16_t address, unsigned count) {
  const uint32_t end = address + count;
  if (address >= state.plainFrom && end <= state.plainEnd) {
    state.codeEnd = std::max(state.codeEnd, end);
    return;
  }
  CheckEachCodeByte(address, count);
}

// Bytes of held code, and a run that touches a byte already sent, go one
// by one; out of line, so that the common case needs no registers saved.
[[gnu::noinline]] void SendEachByte(uint16_t address, const uint8_t* bytes, unsigned count) {
  for (unsigned i = 0; i < count; ++i) SendToHex(static_cast<uint16_t>(address + i), bytes[i]);
}

// The bytes of one instruction or datum leave at once and PC moves past
// them, wrapping modulo 2^16; they count as code unless placed.
void SendBytes(const uint8_t* bytes, unsigned count) {
  const uint16_t address = state.pc;
  if (!state.placing) CountCode(address, count);
  state.pc = static_cast<uint16_t>(address + count);
  if (!state.holdingBytes && MarkFreshRun(address, count)) return HexBytes(address, bytes, count);
  SendEachByte(address, bytes, count);
}
}  // namespace

uint16_t SkipCode(uint8_t length) {
  const uint16_t start = state.pc;
  CountCode(start, length);
  state.pc = static_cast<uint16_t>(start + length);
  return start;
}

namespace {
void ListByte(uint16_t address, uint8_t value) {
  if (FILE* out = CodeListing())
    fprintf(out, "%04x' %02x      \t\tBYTE\t0x%02x\n", address, value, value);
}

// An opcode used with the wrong emit operation is reported after the fact.
void CheckLength(uint8_t opcode, uint8_t length, const char* message) {
  if (InstrLength(opcode) != length) Error(message);
}

// The listing line of an instruction at PC; out of line, so that runs
// without a code listing pay one test for it.
[[gnu::noinline]] void ListInstruction(unsigned length, uint8_t opcode, uint8_t byte1,
                                       uint8_t byte2) {
  FILE* out = CodeListing();
  const char* text = InstrText(state.pc, opcode, byte1, byte2);
  if (length == 1)
    fprintf(out, "%04x' %02x      \t\t%s\n", state.pc, opcode, text);
  else if (length == 2)
    fprintf(out, "%04x' %02x %02x   \t\t%s\n", state.pc, opcode, byte1, text);
  else
    fprintf(out, "%04x' %02x %02x %02x\t\t%s\n", state.pc, opcode, byte1, byte2, text);
}

// The internal-error names of an instruction whose length does not match
// its opcode, by the length it was emitted with.
constexpr const char* LengthMismatch[] = {Msg::CodeSize1, Msg::CodeSize2, Msg::CodeSize3};

// One instruction of 1 to 3 bytes, listed and sent: shared by the checked
// emit operations of this file and the unchecked ones the jumps use. The
// length is a constant at every call, so each inlined copy keeps only its
// own case.
inline void Lay(unsigned length, uint8_t opcode, uint8_t byte1, uint8_t byte2) {
  if (ListingWanted(ListCode)) ListInstruction(length, opcode, byte1, byte2);
  const uint8_t bytes[] = {opcode, byte1, byte2};
  SendBytes(bytes, length);
  CheckLength(opcode, static_cast<uint8_t>(length), LengthMismatch[length - 1]);
}

// An instruction laid while code is held is recorded as a step; out of
// line, so that the common case is one comparison and a jump.
[[gnu::noinline]] void LayHeld(unsigned length, uint8_t opcode, uint8_t byte1, uint8_t byte2) {
  constexpr StepKind Kinds[] = {StepKind::Code1, StepKind::Code2, StepKind::Code3};
  const HeldStep step(Room::Held, Kinds[length - 1], opcode, byte1, byte2);
  Lay(length, opcode, byte1, byte2);
}
}  // namespace

Room MakeRoom(uint8_t length, const Label* label, uint32_t deadline) {
  if (label == nullptr && state.pc + length <= state.roomLimit) return Room::Fits;
  return CheckRoom(length, label, deadline);
}

void SetRoomLimit(int64_t limit) { state.roomLimit = limit; }

void HoldBytes() { state.holdingBytes = true; }

void ReleaseHeldBytes(bool withCode) {
  state.holdingBytes = false;
  for (const HeldByte& b : state.heldBytes)
    if (withCode || b.constant) WriteToHex(b.address, b.value);
  state.heldBytes.clear();
}

FILE* CodeListing() {
  if (!ListingWanted(ListCode)) return nullptr;
  ListingSection("code");
  return ListingFile;
}

void CheckCodeByte(uint16_t address) {
  const MemoryRange range = CodeRange();
  if (address >= range.low && address <= range.high) {
    if (address >= ConstBottom(range)) ReportCodeFull();
    state.codeEnd = std::max<uint32_t>(state.codeEnd, address + 1u);
    return;
  }
  // Code that has filled the range up to its last byte runs on past it;
  // a byte placed elsewhere outside the range is meant to be there.
  const uint32_t beyond = range.high + 1u;
  if (state.codeEnd == beyond && address == static_cast<uint16_t>(beyond)) ReportCodeFull();
}

uint32_t CodeEnd() { return state.codeEnd; }

uint32_t ConstDataBottom() { return ConstBottom(CodeRange()); }

void ResetCode() {
  state = EmitterState{};
  std::fill(std::begin(written), std::end(written), 0);
}

MemoryRange CodeRange() { return state.codeRange; }

void SetCodeRange(MemoryRange range) {
  state.codeRange = range;
  FollowCodeLimits();
}

uint16_t GetPC() { return state.pc; }

void MovePC(uint16_t address) { state.pc = address; }

uint16_t SetPC(uint16_t address) {
  SettleHeldCode();
  const uint16_t previous = state.pc;
  state.pc = address;
  return previous;
}

uint16_t BeginPlacedData(uint16_t address) {
  state.placing = true;
  return SetPC(address);
}

void EndPlacedData(uint16_t previous) {
  state.placing = false;
  SetPC(previous);
}

void MovePCForRewrite(uint16_t address) {
  SettleHeldCode();
  for (uint32_t again = address; again < state.pc; ++again) ForgetWritten(static_cast<uint16_t>(again));
  state.pc = address;
}

uint16_t GetConstTop() { return state.constTop; }

uint16_t SetConstTop(uint16_t address) {
  const uint16_t previous = state.constTop;
  state.constTop = address;
  FollowCodeLimits();
  return previous;
}

void LayCode1(uint8_t opcode) { Lay(1, opcode, 0, 0); }

void LayCode2(uint8_t opcode, uint8_t byte1) { Lay(2, opcode, byte1, 0); }

void LayCode3(uint8_t opcode, uint8_t byte1, uint8_t byte2) { Lay(3, opcode, byte1, byte2); }

// Plain instructions and data do not care where they land, so an island
// that moves PC before them changes nothing about them.
void Code1(uint8_t opcode) {
  if (MakeRoom(1) == Room::Held) return LayHeld(1, opcode, 0, 0);
  Lay(1, opcode, 0, 0);
}

void Code2(uint8_t opcode, uint8_t byte1) {
  if (MakeRoom(2) == Room::Held) return LayHeld(2, opcode, byte1, 0);
  Lay(2, opcode, byte1, 0);
}

void Code3(uint8_t opcode, uint8_t byte1, uint8_t byte2) {
  if (MakeRoom(3) == Room::Held) return LayHeld(3, opcode, byte1, byte2);
  Lay(3, opcode, byte1, byte2);
}

void CodeByte(uint8_t value) {
  const HeldStep step(state.placing ? Room::Fits : MakeRoom(1), StepKind::Byte, value);
  ListByte(state.pc, value);
  SendBytes(&value, 1);
}

void CodeWord(uint16_t value) {
  const uint8_t low = value & 0xFF;
  const uint8_t high = value >> 8;
  const HeldStep step(state.placing ? Room::Fits : MakeRoom(2), StepKind::Word, low, high);
  if (FILE* out = CodeListing())
    fprintf(out, "%04x' %02x %02x   \t\tWORD\t0x%04x\n", state.pc, low, high, value);
  const uint8_t bytes[] = {low, high};
  SendBytes(bytes, 2);
}

uint16_t CodeConstData(const char* bytes, unsigned count) {
  // Only an empty literal arrives without a count: it becomes one zero byte.
  if (count == 0) count = static_cast<unsigned>(strlen(bytes)) + 1;
  // Constant data grows down onto code already laid, or below the range.
  const int64_t bottom = static_cast<int64_t>(ConstDataBottom()) - count;
  if (bottom < std::max<int64_t>(state.codeEnd, CodeRange().low)) ReportCodeFull();
  state.constTop = static_cast<uint16_t>(bottom);
  FollowCodeLimits();
  for (unsigned i = 0; i < count; ++i) {
    const uint16_t address = static_cast<uint16_t>(state.constTop + i);
    const uint8_t value = static_cast<uint8_t>(bytes[i]);
    ListByte(address, value);
    SendToHex(address, value, true);
  }
  return state.constTop;
}
