// The memory report of -m: where the program's bytes went and how deep its
// stack can grow, in aligned lines of a name, a byte count and details.
#include <bit>
#include <string>

#include "declarations/declarations.h"
#include "driver/driver.h"
#include "emitter/emitter.h"
#include "statements/statements.h"

namespace {
// The buffer holds 63 characters and a terminator, and snprintf cuts off what is longer. A format
// with one conversion ignores b.
std::string Text(const char* format, unsigned long a, unsigned long b = 0) {
  char text[64];
  snprintf(text, sizeof text, format, a, b);
  return text;
}

// "  0x20..0x2B" for bytes from first on, nothing for none.
std::string Range(const char* format, unsigned long first, unsigned long bytes) {
  // The end shown is the last byte itself, hence the minus one. With zero bytes that would name
  // the byte before first, so nothing is shown.
  return bytes == 0 ? std::string() : Text(format, first, first + bytes - 1);
}

// Signed operands let a high below low come out as 0 instead of wrapping to a huge count.
unsigned long Difference(long high, long low) { return high > low ? static_cast<unsigned long>(high - low) : 0; }

void Line(FILE* stream, const char* name, unsigned long bytes, const std::string& details) {
  fprintf(stream, Msg::ReportLine, name, bytes, details.c_str());
}

// Code fills the range from the bottom and constant data from the top. With a range of 0..0xFFFF,
// an end of 0x120 and a bottom of 0xFFF0, 288 bytes are used, 65232 free and 16 hold constants.
void WriteCode(FILE* stream) {
  const MemoryRange code = CodeRange();
  const long end = CodeEnd();
  const unsigned long used = Difference(end, code.low);
  const long bottom = ConstDataBottom();
  const unsigned long free = Difference(bottom, end > code.low ? end : code.low);
  const std::string range = Range(Msg::ReportRange4, code.low, used);
  Line(stream, Msg::ReportCode, used, range + (used != 0 ? ", " : "  ") + Text(Msg::ReportCodeFree, free));
  Line(stream, Msg::ReportTables, TableBytes(), "");
  const unsigned long strings = Difference(code.high + 1L, bottom);
  Line(stream, Msg::ReportStrings, strings, Range(Msg::ReportRange4, bottom, strings));
}

void WriteInternal(FILE* stream) {
  const unsigned banks = RegisterBanksInUse();
  std::string list = Msg::ReportBankList;
  for (unsigned bank = 0; bank < 4; ++bank)
    if ((banks & (1u << bank)) != 0) list += Text(Msg::ReportBank, bank);
  // One bit per bank, eight registers each: a mask of 0b1001 lists banks 0 and 3 and counts 16
  // bytes.
  Line(stream, Msg::ReportBanks, 8ul * static_cast<unsigned long>(std::popcount(banks)), list);
  const MemoryRange internal = InternalRange();
  const unsigned long scalars = Difference(InternalNext(), internal.low);
  Line(stream, Msg::ReportScalars, scalars, Range(Msg::ReportRange2, internal.low, scalars));
  const unsigned long arrays = Difference(internal.high + 1L, InternalTop());
  Line(stream, Msg::ReportArrays, arrays, Range(Msg::ReportRange2, InternalTop(), arrays));
  // Variables placed at an address of their own may lie in the gap.
  const unsigned long gap = Difference(InternalTop(), InternalNext());
  unsigned long free = 0;
  // Counted byte by byte, so the number can be smaller than the range printed beside it, which
  // spans the whole gap.
  for (unsigned long a = InternalNext(); a < InternalNext() + gap; ++a) free += InternalByteInUse(a) ? 0 : 1;
  const std::string between = gap != 0 ? std::string(Msg::ReportBetween) : std::string();
  Line(stream, Msg::ReportFree, free, Range(Msg::ReportRange2, InternalNext(), gap) + between);
}

void WriteExternal(FILE* stream) {
  const unsigned long used = ExternalBytesUsed();
  const unsigned long first = ExternalRange().low;
  // A range ending at 0xFFFF is still shown; beyond 64K only the byte count is.
  Line(stream, Msg::ReportExternal, used, first + used <= 0x10000 ? Range(Msg::ReportRange4, first, used) : "");
}

void WriteStack(FILE* stream) {
  const StackUse use = ProgramStackUse();
  std::string details = Text(Msg::ReportStackRoom, use.start, use.room);
  if (!use.chain.empty()) details += ": " + use.chain;
  Line(stream, Msg::ReportStack, use.bytes, details);
  if (use.inlineCode) fputs(Msg::ReportInline, stream);
}
}  // namespace

// WriteReports can call this twice in a run, for stderr and then the listing, after the
// no-argument WriteCode has run.
void WriteMemoryReport(FILE* stream) {
  WriteCode(stream);
  WriteInternal(stream);
  WriteExternal(stream);
  WriteStack(stream);
}
