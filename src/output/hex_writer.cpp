// The Intel HEX writer: bytes in production order, records of up to 16 bytes.
#include <array>
#include <cerrno>

#include "diagnostics/diagnostics.h"
#include "output/output.h"

namespace {
constexpr int RecordSize = 16;
constexpr int RecordData = 0x00;
constexpr int RecordEnd = 0x01;

// The record being gathered, the records waiting to be written and what
// the writer has been told; reset by assigning a fresh one.
struct HexWriterState {
  // The record being gathered; empty while its length is 0.
  long recordAddress = 0;
  int recordLength = 0;
  // recordAddress + recordLength, kept so that a byte is matched with one
  // comparison.
  long nextAddress = 0;
  uint8_t recordData[RecordSize] = {};
  // The reason of the first failed write, 0 while every write went through:
  // the stream's error flag keeps that a write failed, but not why.
  int writeError = 0;
  // The used part of pendingText, and the stream its records are for.
  size_t pendingSize = 0;
  FILE* pendingStream = nullptr;
  // Set while the reference assertion waits for bytes.
  bool comparing = false;
};
HexWriterState state;

void NoteFailure(int result) {
  if (result == EOF && state.writeError == 0) state.writeError = errno;
}

// The two lower-case hex digits of every byte value, so that a record's
// text costs one look-up per byte.
struct HexPair {
  char high;
  char low;
};

constexpr std::array<HexPair, 256> BuildHexPairs() {
  constexpr char Digits[] = "0123456789abcdef";
  std::array<HexPair, 256> pairs{};
  for (unsigned byte = 0; byte < 256; ++byte) pairs[byte] = HexPair{Digits[byte >> 4], Digits[byte & 0xF]};
  return pairs;
}

constexpr std::array<HexPair, 256> HexPairs = BuildHexPairs();

// Two lower-case hex digits of a byte, written at out.
char* PutHex(char* out, unsigned byte) {
  const HexPair pair = HexPairs[byte & 0xFF];
  out[0] = pair.high;
  out[1] = pair.low;
  return out + 2;
}

// Records for a file gather here and leave in large writes, as a write per
// record of a few bytes cost more than its formatting. The text belongs to
// the stream it was made for; a stream given up without HexFinish (only
// tests do so) takes its text with it.
constexpr size_t LongestRecordText = 1 + 2 * (4 + RecordSize + 1) + 1;
// Out of HexWriterState: only the text below pendingSize counts, so it needs
// no reset.
char pendingText[1 << 15];

// Hands the records gathered so far to the HEX stream.
void HexWritePending() {
  if (state.pendingSize == 0 || state.pendingStream != HexFile || HexFile == nullptr) return;
  if (fwrite(pendingText, 1, state.pendingSize, HexFile) != state.pendingSize) NoteFailure(EOF);
  state.pendingSize = 0;
}

// ":LLAAAATT", the data, the checksum and a line break, at out; returns the
// end of the text.
char* FormatRecord(char* out, int length, unsigned address, int type, const uint8_t* data) {
  *out++ = ':';
  out = PutHex(out, static_cast<unsigned>(length));
  out = PutHex(out, address >> 8);
  out = PutHex(out, address & 0xFF);
  out = PutHex(out, static_cast<unsigned>(type));
  unsigned checksum = 0u - length - (address >> 8) - (address & 0xFF) - type;
  for (int i = 0; i < length; ++i) {
    out = PutHex(out, data[i]);
    checksum -= data[i];
  }
  out = PutHex(out, checksum & 0xFF);
  *out++ = '\n';
  return out;
}

void HexRecord(int length, unsigned address, int type, const uint8_t* data) {
  if (HexFile == nullptr) return;
  if (state.pendingStream != HexFile) state.pendingSize = 0;
  state.pendingStream = HexFile;
  if (state.pendingSize + LongestRecordText > sizeof pendingText) HexWritePending();
  const char* end = FormatRecord(pendingText + state.pendingSize, length, address, type, data);
  state.pendingSize = static_cast<size_t>(end - pendingText);
  // On the standard output a reader may take the records as they come; a
  // file is written in large blocks and flushed once at the end, as a flush
  // per record would cost the time of the whole compilation.
  if (HexFile == stdout) {
    HexWritePending();
    NoteFailure(fflush(HexFile));
  }
}

void FlushRecord() {
  if (state.recordLength == 0) return;
  HexRecord(state.recordLength, static_cast<unsigned>(state.recordAddress), RecordData, state.recordData);
  state.recordLength = 0;
  state.nextAddress = state.recordAddress;
}

[[gnu::noinline]] void AssertEachByte(uint16_t address, const uint8_t* bytes, unsigned count) {
  for (unsigned i = 0; i < count; ++i) AssertByte(static_cast<uint16_t>(address + i), bytes[i]);
}

// Opens a record with a run of 1 to RecordSize bytes that does not pass
// 0xFFFF. Kept out of line, so that the common path does not pay for the
// registers that formatting a record needs. The first byte's check comes
// first: a failed one ends the run before the record leaves.
[[gnu::noinline]] void StartRecord(uint16_t address, const uint8_t* bytes, unsigned count) {
  if (state.comparing) AssertByte(address, bytes[0]);
  FlushRecord();
  state.recordAddress = address;
  for (unsigned i = 0; i < count; ++i) state.recordData[i] = bytes[i];
  state.recordLength = static_cast<int>(count);
  state.nextAddress = state.recordAddress + state.recordLength;
  if (state.comparing) AssertEachByte(address + 1u, bytes + 1, count - 1);
}
}  // namespace

void HexByte(uint16_t address, uint8_t value) {
  // Compared in full width: a byte at 0x0000 never continues a record ending at 0xFFFF.
  if (address == state.nextAddress && state.recordLength < RecordSize) {
    // A byte gathered into the record is invisible until the record
    // leaves, so the check may come last.
    state.recordData[state.recordLength++] = value;
    ++state.nextAddress;
    if (state.comparing) AssertByte(address, value);
    return;
  }
  StartRecord(address, &value, 1);
}

namespace {
// Out of line, so that the common path needs no registers saved.
[[gnu::noinline]] void HexEachByte(uint16_t address, const uint8_t* bytes, unsigned count) {
  for (unsigned i = 0; i < count; ++i) HexByte(static_cast<uint16_t>(address + i), bytes[i]);
}
}  // namespace

void HexBytes(uint16_t address, const uint8_t* bytes, unsigned count) {
  // Most instructions continue the record and fit in it whole: they join it
  // at once.
  const long end = state.nextAddress + static_cast<long>(count);
  if (address == state.nextAddress && state.recordLength + static_cast<int>(count) <= RecordSize &&
      end <= 0x10000) {
    for (unsigned i = 0; i < count; ++i) state.recordData[state.recordLength + i] = bytes[i];
    state.recordLength += static_cast<int>(count);
    state.nextAddress = end;
    if (state.comparing) AssertEachByte(address, bytes, count);
    return;
  }
  // Most others open a record; the rest, which fill one and go on, or run
  // past 0xFFFF, go byte by byte.
  if (address != state.nextAddress && count != 0 && count <= RecordSize && address + count <= 0x10000u)
    return StartRecord(address, bytes, count);
  HexEachByte(address, bytes, count);
}

void HexCompareBytes(bool compare) { state.comparing = compare; }

void HexFinish(uint16_t startAddress) {
  FlushRecord();
  HexRecord(0, startAddress, RecordEnd, nullptr);
  HexWritePending();
  if (HexFile != nullptr) NoteFailure(fflush(HexFile));
}

int HexWriteError() { return state.writeError; }

void ResetHexWriter() { state = HexWriterState{}; }
