// The Intel HEX writer: bytes in production order, records of up to 16 bytes.
#include <array>
#include <cerrno>

#include "diagnostics/diagnostics.h"
#include "output/output.h"

namespace {
constexpr int RecordSize = 16;
constexpr int RecordData = 0x00;
constexpr int RecordEnd = 0x01;

// The record being gathered; empty while its length is 0.
long recordAddress = 0;
int recordLength = 0;
// recordAddress + recordLength, kept so that a byte is matched with one
// comparison.
long nextAddress = 0;
uint8_t recordData[RecordSize];

// The reason of the first failed write, 0 while every write went through:
// the stream's error flag keeps that a write failed, but not why.
int writeError = 0;

void NoteFailure(int result) {
  if (result == EOF && writeError == 0) writeError = errno;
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
char pendingText[1 << 15];
size_t pendingSize = 0;
FILE* pendingStream = nullptr;

// Hands the records gathered so far to the HEX stream.
void HexWritePending() {
  if (pendingSize == 0 || pendingStream != HexFile || HexFile == nullptr) return;
  if (fwrite(pendingText, 1, pendingSize, HexFile) != pendingSize) NoteFailure(EOF);
  pendingSize = 0;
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
  if (pendingStream != HexFile) pendingSize = 0;
  pendingStream = HexFile;
  if (pendingSize + LongestRecordText > sizeof pendingText) HexWritePending();
  pendingSize = static_cast<size_t>(FormatRecord(pendingText + pendingSize, length, address, type, data) - pendingText);
  // On the standard output a reader may take the records as they come; a
  // file is written in large blocks and flushed once at the end, as a flush
  // per record would cost the time of the whole compilation.
  if (HexFile == stdout) {
    HexWritePending();
    NoteFailure(fflush(HexFile));
  }
}

void FlushRecord() {
  if (recordLength == 0) return;
  HexRecord(recordLength, static_cast<unsigned>(recordAddress), RecordData, recordData);
  recordLength = 0;
  nextAddress = recordAddress;
}

// Set while the reference assertion waits for bytes.
bool comparing = false;

[[gnu::noinline]] void AssertEachByte(uint16_t address, const uint8_t* bytes, unsigned count) {
  for (unsigned i = 0; i < count; ++i) AssertByte(static_cast<uint16_t>(address + i), bytes[i]);
}

// Opens a record with a run of 1 to RecordSize bytes that does not pass
// 0xFFFF. Kept out of line, so that the common path does not pay for the
// registers that formatting a record needs. The first byte's check comes
// first: a failed one ends the run before the record leaves.
[[gnu::noinline]] void StartRecord(uint16_t address, const uint8_t* bytes, unsigned count) {
  if (comparing) AssertByte(address, bytes[0]);
  FlushRecord();
  recordAddress = address;
  for (unsigned i = 0; i < count; ++i) recordData[i] = bytes[i];
  recordLength = static_cast<int>(count);
  nextAddress = recordAddress + recordLength;
  if (comparing) AssertEachByte(address + 1u, bytes + 1, count - 1);
}
}  // namespace

void HexByte(uint16_t address, uint8_t value) {
  // Compared in full width: a byte at 0x0000 never continues a record ending at 0xFFFF.
  if (address == nextAddress && recordLength < RecordSize) {
    // A byte gathered into the record is invisible until the record
    // leaves, so the check may come last.
    recordData[recordLength++] = value;
    ++nextAddress;
    if (comparing) AssertByte(address, value);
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
  const long end = nextAddress + static_cast<long>(count);
  if (address == nextAddress && recordLength + static_cast<int>(count) <= RecordSize &&
      end <= 0x10000) {
    for (unsigned i = 0; i < count; ++i) recordData[recordLength + i] = bytes[i];
    recordLength += static_cast<int>(count);
    nextAddress = end;
    if (comparing) AssertEachByte(address, bytes, count);
    return;
  }
  // Most others open a record; the rest, which fill one and go on, or run
  // past 0xFFFF, go byte by byte.
  if (address != nextAddress && count != 0 && count <= RecordSize && address + count <= 0x10000u)
    return StartRecord(address, bytes, count);
  HexEachByte(address, bytes, count);
}

void HexCompareBytes(bool compare) { comparing = compare; }

void HexFinish(uint16_t startAddress) {
  FlushRecord();
  HexRecord(0, startAddress, RecordEnd, nullptr);
  HexWritePending();
  if (HexFile != nullptr) NoteFailure(fflush(HexFile));
}

int HexWriteError() { return writeError; }

void ResetHexWriter() {
  recordLength = 0;
  nextAddress = recordAddress;
  writeError = 0;
  pendingSize = 0;
  pendingStream = nullptr;
}
