// The opcode table against an independent 8051 disassembler, d52: all 256
// opcodes are laid down, disassembled, and every length, mnemonic and
// operand shape compared.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "emitter/emitter.h"
#include "test_support.h"

class OpcodeTable : public CompilerTest {};

namespace {
// Each opcode sits at its own 4-byte slot, followed by filler bytes that serve
// as its operands. d52 reads the filler behind a short instruction as 1-byte
// instructions, so every slot starts in step. The filler is 0xE4 (CLR A):
// d52 takes runs of 0x00 and 0xFF for empty memory and leaves them out, even
// a lone NOP at address 0, so the first slot holds filler only.
constexpr int SlotSize = 4;
constexpr uint8_t Filler = 0xE4;

// What d52 made of the bytes at one address.
struct Disassembled {
  int length = 0;
  std::string mnemonic;
  std::string operands;
};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool D52Installed() { return system("command -v d52 >/dev/null 2>&1") == 0; }

// The address of an opcode's slot.
int SlotOf(int opcode) { return (opcode + 1) * SlotSize; }

// Runs d52 on the binary in dir and returns its listing. d52 takes a name
// that starts with "/" for an option, so it runs inside dir on a plain name.
std::string RunD52(const TempDir& dir) {
  std::string image(SlotSize, static_cast<char>(Filler));
  for (int opcode = 0; opcode < 256; ++opcode) {
    image += static_cast<char>(opcode);
    image.append(SlotSize - 1, static_cast<char>(Filler));
  }
  dir.Write("all.bin", image);
  // -d puts address and bytes into the comment of every line.
  const std::string command = "cd '" + dir.Path("") + "' && d52 -d all.bin >d52.log 2>&1";
  if (system(command.c_str()) != 0) return "";
  return ReadWholeFile(dir.Path("all.d52"));
}

// One d52 line: "[label:]\tmnemonic\toperands\t; aaaa   bb bb bb   ascii".
// The byte field is 11 characters wide after the address and three blanks.
bool ParseLine(const std::string& line, int& address, Disassembled& out) {
  const size_t semicolon = line.find(';');
  if (semicolon == std::string::npos || semicolon == 0) return false;
  const std::string comment = line.substr(semicolon + 1);
  if (comment.size() < 1 + 4 + 3 + 2) return false;
  const std::string digits = comment.substr(1, 4);
  char* end = nullptr;
  address = static_cast<int>(strtol(digits.c_str(), &end, 16));
  if (*end != '\0') return false;
  std::istringstream bytes(comment.substr(8, 11));
  out.length = 0;
  for (std::string byte; bytes >> byte;) ++out.length;
  std::string code = line.substr(0, semicolon);
  const size_t colon = code.find(':');
  if (colon != std::string::npos) code = code.substr(colon + 1);
  std::istringstream fields(code);
  fields >> out.mnemonic;
  std::getline(fields, out.operands);
  out.operands = Trim(out.operands);
  return !out.mnemonic.empty();
}

std::map<int, Disassembled> ParseListing(const std::string& listing) {
  std::map<int, Disassembled> byAddress;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == ';') continue;
    int address = 0;
    Disassembled item;
    if (ParseLine(line, address, item)) byAddress[address] = item;
  }
  return byAddress;
}

// Operand values differ in notation only (d52 writes acc.4, 0e4h, X00e6,
// #0e4h, /acc.4; we write [0xe0].4, [0xe4], 0x00e6, #0xe4, the complement
// sign U+00AC), so bit addresses (byte.bit in both) become "bit",
// complemented ones "/bit", immediates "#" and other values "*". Register
// operands (A, AB, C, DPTR, Rn, @Ri, @DPTR, @A+DPTR, @A+PC) are kept and
// must match exactly.
std::string OperandShape(const std::string& operands) {
  static const char* const registers[] = {"a",  "ab", "c",  "dptr", "@dptr", "@a+dptr", "@a+pc",
                                          "r0", "r1", "r2", "r3",   "r4",    "r5",      "r6",
                                          "r7", "@r0", "@r1"};
  std::string shape;
  std::istringstream parts(Lower(operands));
  for (std::string part; std::getline(parts, part, ',');) {
    if (!shape.empty()) shape += ',';
    bool isRegister = false;
    for (const char* name : registers) isRegister = isRegister || part == name;
    if (isRegister)
      shape += part;
    else if (part[0] == '#')
      shape += '#';
    else if (part[0] == '/' || part.rfind("\xC2\xAC", 0) == 0)
      shape += "/bit";
    else if (part.find('.') != std::string::npos)
      shape += "bit";
    else
      shape += '*';
  }
  return shape;
}

TEST_F(OpcodeTable, AgreesWithTheD52Disassembler) {
  ASSERT_TRUE(D52Installed())
      << "the 8051 disassembler d52 is not installed; install the Debian package d52 "
         "(tests/run_all.sh does so when run as root)";
  ResetEmitter();
  TempDir dir;
  const std::string listing = RunD52(dir);
  ASSERT_FALSE(listing.empty()) << "d52 failed:\n" << ReadWholeFile(dir.Path("d52.log"));
  const std::map<int, Disassembled> byAddress = ParseListing(listing);

  for (int opcode = 0; opcode < 256; ++opcode) {
    SCOPED_TRACE(testing::Message() << "opcode 0x" << std::hex << opcode);
    const auto found = byAddress.find(SlotOf(opcode));
    ASSERT_NE(found, byAddress.end()) << "d52 listed nothing at the opcode's slot";
    const Disassembled& theirs = found->second;
    const uint8_t op = static_cast<uint8_t>(opcode);
    const std::string text =
        InstrText(static_cast<uint16_t>(SlotOf(opcode)), op, Filler, Filler);
    const size_t tab = text.find('\t');
    ASSERT_NE(tab, std::string::npos) << text;
    EXPECT_EQ(theirs.length, InstrLength(op));
    // Our two-letter mnemonics carry a blank to three places.
    const std::string ours = Lower(Trim(text.substr(0, tab)));
    if (opcode == 0xA5) {
      // d52 has no mnemonic for the reserved opcode: it lists a data byte.
      EXPECT_EQ(theirs.mnemonic, "db");
      EXPECT_EQ(ours, "undef");
      continue;
    }
    EXPECT_EQ(theirs.mnemonic, ours);
    EXPECT_EQ(OperandShape(theirs.operands), OperandShape(text.substr(tab + 1)))
        << "d52: " << theirs.operands << "  ours: " << text.substr(tab + 1);
  }
}
}  // namespace
