// Helpers shared by the expression tests: a fixture that parses real source
// text against declared symbols, and a compact text form of a tree.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "driver/driver.h"
#include "emitter/emitter.h"
#include "expressions/expressions.h"
#include "source/source.h"
#include "symbols/symbols.h"
#include "test_support.h"

// A tree as text: a constant as its hex value, any other node as its kind,
// then in and out, then its children: "Add.1.2(Read3.1.1(0x30),0x1)". Memory
// nodes carry their space after the kind (Read3 reads internal data).
inline std::string Render(const Node* node) {
  static const char* const names[] = {"?",    "Const", "?",      "Read",   "Shl",    "Shr",    "Inc",
                                      "Dec",  "?",     "Void",   "LogNot", "Cpl",    "?",      "Shl1",
                                      "?",    "Write", "BitSet", "BitClr", "BitCpl", "Add",    "Sub",
                                      "AddC", "SubB",  "And",    "Or",     "Xor",    "Mul",    "Div",
                                      "Mod",  "BitIs0", "BitIs1", "Eq",    "Ne",     "Lt",     "Ge"};
  if (node == nullptr) return "-";
  char text[64];
  if (node->kind == NodeConst) {
    snprintf(text, sizeof text, "0x%X", node->value);
    return text;
  }
  const bool memory = (node->kind >= NodeMemRead && node->kind <= NodeMemDec) ||
                      (node->kind >= NodeMemWrite && node->kind <= NodeMemBitCpl);
  const char* name = node->kind < sizeof names / sizeof names[0] ? names[node->kind] : "?";
  if (memory) {
    snprintf(text, sizeof text, "%s%u.%u.%u(", name, node->value, node->in, node->out);
  } else {
    snprintf(text, sizeof text, "%s.%u.%u(", name, node->in, node->out);
  }
  std::string result = text;
  if (node->left != nullptr) result += Render(node->left);
  if (node->left != nullptr && node->right != nullptr) result += ",";
  if (node->right != nullptr) result += Render(node->right);
  return result += ")";
}

// Each test parses its own source file.
class ExpressionTest : public CompilerTest {
 protected:
  // Makes the text the program's source, on an empty pool. A source should
  // end in ";" or the like, so the parser stops before the end of input.
  void Open(const std::string& source) {
    CloseSource();
    ResetNodePool();
    ASSERT_TRUE(PushSourceFile(dir_.Write("src.pas", source).c_str()));
  }

  static void CloseSource() {
    while (IncludeDepth() > 0) ReadSourceLine();
    ResetScanner();
  }

  Symbol* Var(const char* name, SymbolType type, uint16_t address, MemorySpace space = SpaceData,
              uint16_t count = 0) {
    Symbol* symbol = DefineSymbol(ClassVar, name);
    symbol->type = type;
    symbol->address = address;
    symbol->space = space;
    symbol->count = count;
    return symbol;
  }

  Symbol* Constant(const char* name, SymbolType type, uint16_t value) {
    Symbol* symbol = DefineSymbol(ClassConst, name);
    symbol->type = type;
    symbol->address = value;
    symbol->space = type == TypeString ? SpaceCode : SpaceNone;
    return symbol;
  }

  // The messages written while the steps ran, the source's path shown as
  // "src.pas".
  template <typename Steps>
  std::string MessagesOf(Steps steps) {
    testing::internal::CaptureStderr();
    steps();
    std::string messages = testing::internal::GetCapturedStderr();
    const std::string path = dir_.Path("src.pas");
    for (size_t at; (at = messages.find(path)) != std::string::npos;) messages.replace(at, path.size(), "src.pas");
    return messages;
  }

  TempDir dir_;
};
