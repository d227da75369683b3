// The Intel HEX writer: bytes in production order, records of up to 16 bytes.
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

void HexRecord(int length, unsigned address, int type, const uint8_t* data) {
  if (HexFile == nullptr) return;
  fprintf(HexFile, ":%02x%04x%02x", length, address, type);
  unsigned checksum = 0u - length - (address >> 8) - (address & 0xFF) - type;
  for (int i = 0; i < length; ++i) {
    fprintf(HexFile, "%02x", data[i]);
    checksum -= data[i];
  }
  fprintf(HexFile, "%02x\n", checksum & 0xFF);
  fflush(HexFile);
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
  if (HexFile != nullptr) fflush(HexFile);
}
