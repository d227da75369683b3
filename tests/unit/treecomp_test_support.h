// Helpers shared by the tree compiler tests: the code that a run of steps
// leaves in the HEX file, written as "E5 30 04", and builders that put trees
// on the node pool in the order and with the arguments the parser uses.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "declarations/declarations.h"
#include "driver/driver.h"
#include "emitter/emitter.h"
#include "expressions/expressions.h"
#include "output/output.h"
#include "test_support.h"

// What a run of steps emitted and reported.
struct Emitted {
  std::string bytes;   // the image from StartPC to the final PC; ".." marks a gap
  std::string errors;  // the standard error stream
  unsigned errorCount = 0;
};

// Every byte of the HEX text's data records by address; a byte sent twice
// to one address is a fault of the code under test.
inline std::map<unsigned, unsigned> HexImage(const std::string& hex) {
  std::map<unsigned, unsigned> image;
  size_t at = 0;
  while (at < hex.size()) {
    const size_t end = hex.find('\n', at);
    const std::string line = hex.substr(at, end - at);
    at = end + 1;
    if (line.substr(7, 2) != "00") continue;
    const unsigned length = std::stoul(line.substr(1, 2), nullptr, 16);
    const unsigned address = std::stoul(line.substr(3, 4), nullptr, 16);
    for (unsigned i = 0; i < length; ++i) {
      const bool fresh =
          image.emplace(address + i, std::stoul(line.substr(9 + 2 * i, 2), nullptr, 16)).second;
      EXPECT_TRUE(fresh) << "address " << std::hex << address + i << " written twice";
    }
  }
  return image;
}

// Runs the steps on a fresh emitter and output without listing and collects
// their code; the source and the symbols the test set up stay.
template <typename Steps>
Emitted EmitOf(Steps steps) {
  ResetOptions();
  ResetDiagnostics();
  ResetEmitter();
  ResetOutput();
  HexFile = tmpfile();
  testing::internal::CaptureStderr();
  steps();
  Emitted emitted;
  emitted.errors = testing::internal::GetCapturedStderr();
  emitted.errorCount = ErrorCount;
  const unsigned pc = GetPC();
  WriteCode();
  HexFinish(0);
  const std::map<unsigned, unsigned> image = HexImage(StreamContents(HexFile));
  fclose(HexFile);
  HexFile = nullptr;
  ErrorCount = 0;
  for (unsigned address = StartPC; address < pc; ++address) {
    char text[4];
    const auto byte = image.find(address);
    if (byte != image.end())
      snprintf(text, sizeof text, "%02X", byte->second);
    else
      snprintf(text, sizeof text, "..");
    if (!emitted.bytes.empty()) emitted.bytes += ' ';
    emitted.bytes += text;
  }
  return emitted;
}

// The report of an internal error named after the operation.
inline std::string InternalErrorText(const std::string& operation) {
  return "-:0:0: Fehler: Interner Fehler \"" + operation + "\"\n\n";
}

// ---------------------------------------------------------------------------
// Trees built as the parser builds them: operands first, then the operator.
// ---------------------------------------------------------------------------
namespace build {
inline void K(uint16_t value) { ConstNode(value); }
// A variable at a constant address, read with its width.
inline void Var(MemorySpace space, uint16_t address, unsigned width = 1) {
  ConstNode(address);
  MemReadNode(space, width);
}
inline void Data(uint16_t address, unsigned width = 1) { Var(SpaceData, address, width); }
inline void Xdata(uint16_t address, unsigned width = 1) { Var(SpaceXdata, address, width); }
inline void Table(uint16_t address, unsigned width = 1) { Var(SpaceCode, address, width); }
// A read at the address built last.
inline void Read(MemorySpace space, unsigned width = 1) { MemReadNode(space, width); }
// The element at index (built last) + base of an array in the space.
inline void Element(MemorySpace space, uint16_t base) {
  ConstNode(base);
  NewNode(NodeAdd, AddressWidth(space), 0, false);
}

inline void Add() { NewNode(NodeAdd, 0, 2, false); }
inline void Sub() { NewNode(NodeSub, 0, 2, false); }
inline void AddC() { NewNode(NodeAddC, 0, 2, false); }
inline void SubB() { NewNode(NodeSubB, 0, 2, false); }
inline void Or() { NewNode(NodeOr, 0, 0, false); }
inline void Xor() { NewNode(NodeXor, 0, 0, false); }
inline void And() { NewNode(NodeAnd, 255, 0, false); }
inline void Mul() { NewNode(NodeMul, 2, 0, false); }
inline void Div() { NewNode(NodeDiv, 2, 0, false); }
inline void Mod() { NewNode(NodeMod, 2, 0, false); }
inline void Eq() { NewNode(NodeEq, 0, 1, false); }
inline void Ne() { NewNode(NodeNe, 0, 1, false); }
inline void Lt() { NewNode(NodeLt, 0, 1, false); }
inline void Ge() { NewNode(NodeGe, 0, 1, false); }
inline void Not() { NewNode(NodeLogNot, 0, 0, false); }
inline void Cpl() { NewNode(NodeCpl, 0, 0, false); }
// A word array's index doubled into an address of the space's width.
inline void Shl1(MemorySpace space) { NewNode(NodeShl1, 0, AddressWidth(space), false); }
// n IN v of a word v: the bit number n and the word v built before it.
inline void InWord() { NewNode(NodeBitIs1, 2, 1, true); }
// A named bit: the byte read, then the bit number.
inline void Bit(MemorySpace space, uint16_t byte, unsigned n, bool inverted = false) {
  Var(space, byte);
  ConstNode(static_cast<uint16_t>(n));
  NewNode(inverted ? NodeBitIs0 : NodeBitIs1, 1, 0, false);
}

// Roots: the cell's address was built first (and for a store, then the value).
inline void Store(MemorySpace space, unsigned width) { MemWriteNode(space, width); }
inline void InPlace(NodeKind kind, MemorySpace space, unsigned width) {
  NewNode(kind, AddressWidth(space), width, false);
  LastNode()->value = static_cast<uint16_t>(space);
}
}  // namespace build

// One row of a table of trees: how it is built and what must come of it.
struct TreeCase {
  const char* what;
  void (*build)();
  const char* bytes;
  const char* error = "";  // the operation named by an internal error, if any
  const char* warning = "";  // the text of a warning the tree must give, if any
};

// Compiles a built statement tree on a fresh pool and compares its code.
inline void CheckTree(const TreeCase& c, void (*compile)()) {
  SCOPED_TRACE(c.what);
  ResetNodePool();
  const Emitted emitted = EmitOf([&] {
    c.build();
    compile();
  });
  EXPECT_EQ(emitted.bytes, c.bytes);
  const std::string error = *c.error != '\0' ? InternalErrorText(c.error) : "";
  const std::string warning = *c.warning != '\0' ? "-:0:0: Warnung: " + std::string(c.warning) + "\n\n" : "";
  EXPECT_EQ(emitted.errors, warning + error);
  EXPECT_EQ(emitted.errorCount, error.empty() ? 0u : 1u);
}
