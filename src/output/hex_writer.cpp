// The Intel HEX writer: bytes in production order, records of up to 16 bytes.
#include <cerrno>

#include "driver/driver.h"
#include "output/output.h"

namespace {
constexpr int RecordSize = 16;
constexpr int RecordData = 0x00;
constexpr int RecordEnd = 0x01;

// The record being gathered; empty while its length is 0.
long recordAddress = 0;
int recordLength = 0;
uint8_t recordData[RecordSize];

// The reason of the first failed write, 0 while every write went through:
// the stream's error flag keeps that a write failed, but not why.
int writeError = 0;

void NoteFailure(int result) {
  if (result == EOF && writeError == 0) writeError = errno;
}

// Two lower-case hex digits of a byte, written at out.
char* PutHex(char* out, unsigned byte) {
  static constexpr char Digits[] = "0123456789abcdef";
  out[0] = Digits[(byte >> 4) & 0xF];
  out[1] = Digits[byte & 0xF];
  return out + 2;
}

// ":LLAAAATT", the data, the checksum and a line break, formatted in one
// buffer and written at once.
void HexRecord(int length, unsigned address, int type, const uint8_t* data) {
  if (HexFile == nullptr) return;
  char text[1 + 2 * (4 + RecordSize + 1) + 2];
  char* out = text;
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
  *out = '\0';
  NoteFailure(fputs(text, HexFile));
  // On the standard output a reader may take the records as they come; a
  // file is written by the stream's buffer and flushed once at the end, as
  // a flush per record would cost the time of the whole compilation.
  if (HexFile == stdout) NoteFailure(fflush(HexFile));
}

void FlushRecord() {
  if (recordLength == 0) return;
  HexRecord(recordLength, static_cast<unsigned>(recordAddress), RecordData, recordData);
  recordLength = 0;
}
}  // namespace

void HexByte(uint16_t address, uint8_t value) {
  AssertByte(address, value);
  // Compared in full width: a byte at 0x0000 never continues a record ending at 0xFFFF.
  if (recordLength < RecordSize && address == recordAddress + recordLength) {
    recordData[recordLength++] = value;
    return;
  }
  FlushRecord();
  recordAddress = address;
  recordData[0] = value;
  recordLength = 1;
}

void HexFinish(uint16_t startAddress) {
  FlushRecord();
  HexRecord(0, startAddress, RecordEnd, nullptr);
  if (HexFile != nullptr) NoteFailure(fflush(HexFile));
}

int HexWriteError() { return writeError; }

void ResetHexWriter() {
  recordAddress = 0;
  recordLength = 0;
  writeError = 0;
}
