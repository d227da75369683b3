// The code list: what the code generators asked for since the list was last
// written (items) and the code laid for it (lines: bytes at addresses, and
// what the listing shows of them). The list is written out when a routine
// ends; its lines go to the HEX writer in the order they were laid, and into
// the listing among the text that other parts of the compiler wrote
// meanwhile (source lines, tokens, symbols), which waits with the list.
#include <cstdlib>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "emitter/emitter_internal.h"
#include "output/output.h"

namespace {
// The list and the listing text that waits with it; reset by assigning a
// fresh one. At namespace scope, so that the exit summary, which runs from
// atexit, still finds it.
struct CodeListState {
  // The listing's own stream while its text waits here, and the waiting text.
  FILE* listing = nullptr;
  FILE* text = nullptr;
  char* textData = nullptr;
  size_t textSize = 0;
  // The listing's section when the text began to wait.
  const char* startSection = nullptr;
  bool writing = false;
};
CodeListState state;

// Writes waiting text as it was; true when there was some.
bool WriteText(long from, long to) {
  if (to <= from) return false;
  fwrite(state.textData + from, 1, static_cast<size_t>(to - from), ListingFile);
  return true;
}

// What the line shows of the label in its focus.
ListFocus FocusOf(const Line& line) {
  const LabelEntry& entry = Entry(line.focus);
  return ListFocus{line.focusAddress, entry.number, entry.name, line.patching};
}

void ListCodeLine(const Line& line) {
  FILE* out = CodeListing();
  const uint8_t* b = line.bytes;
  const ListFocus focus = FocusOf(line);
  const char* text = InstrText(line.address, b[0], b[1], b[2], line.focus != 0 ? &focus : nullptr);
  if (line.length == 1)
    fprintf(out, "%04x' %02x      \t\t%s\n", line.address, b[0], text);
  else if (line.length == 2)
    fprintf(out, "%04x' %02x %02x   \t\t%s\n", line.address, b[0], b[1], text);
  else
    fprintf(out, "%04x' %02x %02x %02x\t\t%s\n", line.address, b[0], b[1], b[2], text);
}

// The gap of a forward jump shows the jump with its label; its bytes come
// with the label.
void ListGapLine(const Line& line) {
  const uint16_t next = static_cast<uint16_t>(line.address + line.length);
  const ListFocus focus = FocusOf(line);
  fprintf(CodeListing(), "%04x' .. .. %s\t\t%s\n", line.address, line.length > 2 ? ".." : "  ",
          InstrText(next, line.bytes[0], line.bytes[1], 0, &focus));
}

void ListLabelLine(const Line& line) {
  const LabelEntry& entry = Entry(line.focus);
  if (entry.name != nullptr)
    fprintf(CodeListing(), "%04x'         \t%s:\n", line.address, entry.name);
  else
    fprintf(CodeListing(), "%04x'         \tL%04u:\n", line.address, entry.number);
}

void ListDataLine(const Line& line) {
  if (line.kind == LineKind::Byte)
    fprintf(CodeListing(), "%04x' %02x      \t\tBYTE\t0x%02x\n", line.address, line.bytes[0],
            line.bytes[0]);
  else
    fprintf(CodeListing(), "%04x' %02x %02x   \t\tWORD\t0x%04x\n", line.address, line.bytes[0],
            line.bytes[1], line.bytes[0] | line.bytes[1] << 8);
}

[[gnu::noinline]] void ListLine(const Line& line) {
  switch (line.kind) {
    case LineKind::Code: ListCodeLine(line); break;
    case LineKind::Gap: ListGapLine(line); break;
    case LineKind::Label: ListLabelLine(line); break;
    case LineKind::Byte:
    case LineKind::Word: ListDataLine(line); break;
    case LineKind::Const:
    case LineKind::Mark: break;
  }
}

// A debug mark becomes its record, at the address it stands at now.
void WriteMark(const Line& line) {
  if (line.bytes[0] == ExitMark) return DebugRoutineExit(line.address);
  SourcePlace place;
  place.file = static_cast<uint16_t>(line.bytes[1] | line.bytes[2] << 8);
  place.line = line.focus;
  DebugLine(place, line.bytes[0], line.address);
}

// One line: listed first, then its bytes go to the HEX writer.
void WriteLine(const Line& line, bool listing) {
  if (line.kind == LineKind::Mark) return WriteMark(line);
  if (listing) ListLine(line);
  if (line.kind != LineKind::Gap && line.kind != LineKind::Label)
    HexBytes(line.address, line.bytes, line.length);
}

// The lines of the list in order, with the waiting text among them.
void WriteWithText(bool listing) {
  const std::vector<Item>& items = Items();
  const std::vector<Line>& lines = Lines();
  const std::vector<ItemText>& texts = Texts();
  const bool hasTexts = texts.size() == items.size();
  long at = 0;
  const size_t count = items.size();
  for (size_t i = 0; i < count; ++i) {
    if (hasTexts && texts[i].listed) {
      if (WriteText(at, texts[i].start)) RestoreListingSection(texts[i].section);
      at = texts[i].end;
    }
    const size_t end = i + 1 < count ? items[i + 1].firstLine : lines.size();
    for (size_t k = items[i].firstLine; k < end; ++k) WriteLine(lines[k], listing);
  }
  WriteText(at, static_cast<long>(state.textSize));
}

// The text stops waiting: the listing gets its stream back. The text stays
// in textData (closing the stream settles it) until it is let go.
void EndWaitingText() {
  if (state.text == nullptr) return;
  fclose(state.text);
  state.text = nullptr;
  ListingFile = state.listing;
  SetListingDestination(nullptr);
  state.listing = nullptr;
}
}  // namespace

long ListingTextPosition() { return state.text != nullptr ? ftell(state.text) : 0; }

void KeepListingText() {
  if (state.text != nullptr || !ListingWanted(ListCode)) return;
  state.listing = ListingFile;
  state.startSection = CurrentListingSection();
  state.text = open_memstream(&state.textData, &state.textSize);
  if (state.text == nullptr) return Error(Msg::InternalError, "KeepListingText");
  ListingFile = state.text;
  SetListingDestination(state.listing);
}

void WriteCodeList() {
  // A failed check of expected bytes ends the run in the middle of writing;
  // the exit summary must not write the list a second time.
  if (state.writing) return;
  state.writing = true;
  const bool waited = state.text != nullptr;
  EndWaitingText();
  const bool listing = ListingWanted(ListCode);
  if (waited) {
    const char* sectionNow = CurrentListingSection();
    RestoreListingSection(state.startSection);
    WriteWithText(listing);
    RestoreListingSection(sectionNow);
    free(state.textData);
    state.textData = nullptr;
    state.textSize = 0;
  } else if (listing || DebugRecordsWanted()) {
    for (const Line& line : Lines()) WriteLine(line, listing);
  } else {
    // Without a code listing or debug records every line holds bytes:
    // gaps, labels and marks take none.
    for (const Line& line : Lines()) HexBytes(line.address, line.bytes, line.length);
  }
  ClearCodeList();
  RecycleLabels();
  state.writing = false;
}

void WriteCode() {
  EndRoutineDraft(false);
  CloseIslandWindow();
  WriteCodeList();
}

void ResetCodeList() {
  // The listing gets its stream back before the state that knows it goes.
  EndWaitingText();
  free(state.textData);
  state = CodeListState{};
}
