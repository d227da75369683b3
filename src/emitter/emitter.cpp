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
// The code address, the code range and what has been counted; reset by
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
  // Code may grow up to this address before the island check needs to look.
  int64_t roomLimit = INT64_MAX;
  // True while a placed item's bytes are laid at the source's own address.
  bool placing = false;
  // The code list: what was asked for, the code laid for it and, with a
  // code listing, where each item stands in the listing's text.
  std::vector<Item> items;
  std::vector<Line> lines;
  std::vector<ItemText> texts;
  // Code goes out as soon as it is laid (an assertion waits for it).
  bool asLaid = false;
  // An island window is open: bytes are laid for good once it closes.
  bool windowOpen = false;
};
EmitterState state;

// The addresses whose bytes are laid for good, 64 to a word: a byte laid
// twice means the code did not fit around what was placed (after an earlier
// error, most likely its echo). Out of EmitterState, and cleared on its own
// by ResetCode: a fresh instance holding these 8 KB would be built and
// copied whole at every reset, some 5% of the compile of a small program.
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

// Marks the addresses of a short run as laid when they lie in one word and
// none was laid before; else marks nothing and says so.
bool MarkFreshRun(uint16_t address, unsigned count) {
  const unsigned shift = address & 63;
  if (shift + count >= 64) return false;
  const uint64_t bits = ((uint64_t{1} << count) - 1) << shift;
  uint64_t& word = written[address >> 6];
  if ((word & bits) != 0) return false;
  word |= bits;
  return true;
}

// A run that touches a byte laid before goes byte by byte; out of line,
// so that the common case needs no registers saved.
[[gnu::noinline]] void MarkEachByte(uint16_t address, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    const uint16_t at = static_cast<uint16_t>(address + i);
    if (WasWritten(at) && ErrorCount == 0) ReportCodeFull();
    MarkWritten(at);
  }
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

// The addresses of a line's bytes are marked as laid for good.
void MarkLaid(uint16_t address, unsigned count) {
  if (!MarkFreshRun(address, count)) MarkEachByte(address, count);
}

// An opcode used with the wrong emit operation is reported after the fact.
void CheckLength(uint8_t opcode, uint8_t length, const char* message) {
  if (InstrLength(opcode) != length) Error(message);
}

// The internal-error names of an instruction whose length does not match
// its opcode, by the length it was emitted with.
constexpr const char* LengthMismatch[] = {Msg::CodeSize1, Msg::CodeSize2, Msg::CodeSize3};

}  // namespace

namespace {
// The listing text that an item's lines take their place in: a code line
// opens the code section, so the text that follows knows where it stands.
[[gnu::noinline]] void BeginItemText(const ItemText* text) {
  if (text != nullptr) return state.texts.push_back(*text);
  KeepListingText();
  state.texts.push_back(ItemText{ListingTextPosition(), 0, CurrentListingSection(), true});
  ListingSection("code");
}
}  // namespace

namespace {
// An item is kept where a window may lay it again or a listing needs its
// place; elsewhere its lines are all there is to it.
bool KeepsItems() { return ListingWanted(ListCode) || state.windowOpen; }
}  // namespace

size_t PushItem(const Item& item, const ItemText* text) {
  if (!KeepsItems()) return 0;
  if (ListingWanted(ListCode)) BeginItemText(text);
  Item& kept = state.items.emplace_back(item);
  kept.firstLine = static_cast<uint32_t>(state.lines.size());
  kept.at = state.pc;
  return state.items.size() - 1;
}

void EndItemText(size_t index, const ItemText* text) {
  if (text == nullptr) state.texts[index].end = ListingTextPosition();
}

void NoteWindowOpen(bool open) { state.windowOpen = open; }

namespace {
// A line at its own address, PC left where it is: counted as code and, outside
// a window, marked as laid for good. Inline, as every instruction passes here.
[[gnu::always_inline]] inline void AddLine(const Line& line) {
  if (!state.placing) CountCode(line.address, line.length);
  if (!state.windowOpen) MarkLaid(line.address, line.length);
  state.lines.push_back(line);
}

// A line at PC, and PC past it.
[[gnu::always_inline]] inline void AddLineAtPC(Line line) {
  line.address = state.pc;
  state.pc = static_cast<uint16_t>(line.address + line.length);
  AddLine(line);
}

// The line of an instruction, whose length must be its opcode's.
[[gnu::always_inline]] inline void LayCodeLine(uint8_t length, uint8_t opcode, uint8_t byte1,
                                               uint8_t byte2) {
  AddLineAtPC(Line{LineKind::Code, length, {opcode, byte1, byte2}, false, 0, 0, 0});
  CheckLength(opcode, length, LengthMismatch[length - 1]);
}

// Lays an instruction or datum item after its island check.
void LayDataItem(Item item, const ItemText* text) {
  const uint8_t length = static_cast<uint8_t>(item.target);
  if (!state.placing || item.kind == ItemKind::Code) MakeRoom(length);
  const size_t index = PushItem(item, text);
  switch (item.kind) {
    case ItemKind::Code: LayCodeLine(length, item.opcode, item.byte1, item.byte2); break;
    case ItemKind::Byte: LayLine(Line{LineKind::Byte, 1, {item.byte1, 0, 0}, false, 0, 0, 0}); break;
    default: LayLine(Line{LineKind::Word, 2, {item.byte1, item.byte2, 0}, false, 0, 0, 0}); break;
  }
  if (ListingWanted(ListCode)) EndItemText(index, text);
}

// A debug mark takes no room: it stands where the next code begins.
void LayMarkItem(const Item& item, const ItemText* text) {
  const size_t index = PushItem(item, text);
  state.lines.push_back(Line{LineKind::Mark, 0, {item.opcode, item.byte1, item.byte2}, false, state.pc,
                             item.target, 0});
  if (ListingWanted(ListCode)) EndItemText(index, text);
}

// Most instructions need no island check, no listing text and no writing
// as laid: they go straight into the list, their line their own item, as
// nothing will lay them again.
bool Quick(uint8_t length) {
  return state.pc + length <= state.roomLimit && !ListingWanted(ListCode) && !state.asLaid;
}

}  // namespace

std::vector<Item>& Items() { return state.items; }
std::vector<Line>& Lines() { return state.lines; }
std::vector<ItemText>& Texts() { return state.texts; }

void ClearCodeList() {
  state.items.clear();
  state.lines.clear();
  state.texts.clear();
}

uint16_t SkipCode(uint8_t length) {
  const uint16_t start = state.pc;
  CountCode(start, length);
  state.pc = static_cast<uint16_t>(start + length);
  return start;
}

void LayLine(Line line) { AddLineAtPC(line); }

void LayLineAt(const Line& line) { AddLine(line); }

void LayMark(LineKind kind, uint16_t address, uint8_t length, uint8_t opcode, uint8_t operand,
             const LineFocus& focus) {
  // Gaps and labels show only in the listing.
  if (!ListingWanted(ListCode)) return;
  state.lines.push_back(
      Line{kind, length, {opcode, operand, 0}, focus.patching, address, focus.label, focus.address});
}

void CheckSentBytes(const Line& line) {
  if (line.length != 0 && line.kind != LineKind::Gap && line.kind != LineKind::Label)
    MarkLaid(line.address, line.length);
}

void LayItem(Item item, const ItemText* text) {
  switch (item.kind) {
    case ItemKind::Code:
    case ItemKind::Byte:
    case ItemKind::Word: LayDataItem(item, text); break;
    case ItemKind::Const: break;
    case ItemKind::Mark: LayMarkItem(item, text); break;
    default: LayJumpItem(item, text); break;
  }
  if (state.asLaid && CodeListSettled()) WriteCodeList();
}

void WriteCodeAsLaid(bool asLaid) {
  state.asLaid = asLaid;
  if (asLaid && CodeListSettled()) WriteCodeList();
}

bool WritingAsLaid() { return state.asLaid; }

Room MakeRoom(uint8_t length, uint32_t label, uint32_t deadline) {
  if (label == 0 && state.pc + length <= state.roomLimit) return Room::Fits;
  return CheckRoom(length, label, deadline);
}

void SetRoomLimit(int64_t limit) { state.roomLimit = limit; }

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

void RewindCodeEnd(uint32_t end) { state.codeEnd = end; }

uint32_t ConstDataBottom() { return ConstBottom(CodeRange()); }

void ResetCode() {
  ResetCodeList();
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
  WriteCode();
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
  WriteCode();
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

void Code1(uint8_t opcode) {
  if (Quick(1)) return LayCodeLine(1, opcode, 0, 0);
  LayItem(Item{ItemKind::Code, opcode, 0, 0, 1});
}

void Code2(uint8_t opcode, uint8_t byte1) {
  if (Quick(2)) return LayCodeLine(2, opcode, byte1, 0);
  LayItem(Item{ItemKind::Code, opcode, byte1, 0, 2});
}

void Code3(uint8_t opcode, uint8_t byte1, uint8_t byte2) {
  if (Quick(3)) return LayCodeLine(3, opcode, byte1, byte2);
  LayItem(Item{ItemKind::Code, opcode, byte1, byte2, 3});
}

void CodeTogether(std::initializer_list<CodeInstr> instrs) {
  unsigned length = 0;
  for (const CodeInstr& in : instrs) length += InstrLength(in.opcode);
  RoomForUnit(static_cast<uint8_t>(length));
  for (const CodeInstr& in : instrs)
    LayItem(Item{ItemKind::Code, in.opcode, in.byte1, in.byte2, InstrLength(in.opcode)});
}

void CodeByte(uint8_t value) { LayItem(Item{ItemKind::Byte, 0, value, 0, 1}); }

void CodeLineMark(const SourcePlace& place, unsigned level) {
  LayItem(Item{ItemKind::Mark, static_cast<uint8_t>(level), static_cast<uint8_t>(place.file & 0xFF),
               static_cast<uint8_t>(place.file >> 8), place.line});
}

void CodeExitMark() { LayItem(Item{ItemKind::Mark, ExitMark, 0, 0, 0}); }

void CodeWord(uint16_t value) {
  LayItem(Item{ItemKind::Word, 0, static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8), 2});
}

uint16_t CodeConstData(const char* bytes, unsigned count) {
  // Only an empty literal arrives without a count: it becomes one zero byte.
  if (count == 0) count = static_cast<unsigned>(strlen(bytes)) + 1;
  // Constant data grows down onto code already laid, or below the range.
  const int64_t bottom = static_cast<int64_t>(ConstDataBottom()) - count;
  if (bottom < std::max<int64_t>(state.codeEnd, CodeRange().low)) ReportCodeFull();
  state.constTop = static_cast<uint16_t>(bottom);
  FollowCodeLimits();
  // Its lines are listed at once, among the listing's other text: no island
  // moves constant data.
  KeepListingText();
  if (KeepsItems())
    state.items.emplace_back(ItemKind::Const, 0, 0, 0, count, static_cast<uint32_t>(state.lines.size()));
  if (ListingWanted(ListCode)) state.texts.emplace_back();
  for (unsigned i = 0; i < count; ++i) {
    const uint16_t address = static_cast<uint16_t>(state.constTop + i);
    const uint8_t value = static_cast<uint8_t>(bytes[i]);
    if (FILE* out = CodeListing())
      fprintf(out, "%04x' %02x      \t\tBYTE\t0x%02x\n", address, value, value);
    if (!state.windowOpen) MarkLaid(address, 1);
    state.lines.push_back(Line{LineKind::Const, 1, {value, 0, 0}, false, address, 0, 0});
  }
  if (state.asLaid && CodeListSettled()) WriteCodeList();
  return state.constTop;
}
