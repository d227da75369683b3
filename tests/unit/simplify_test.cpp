// Simplification: narrowing, every folding rule, the two warnings, the
// exchange of commutative operands, and the reg/sfr labels.
#include <string>

#include "expression_test_support.h"

namespace {
const std::string Overflow = "\xC3\x9c" "berlauf beim Berechnen eines konstanten Ausdrucks";
const std::string AlwaysFalse = "Bedingung wird immer zu \"false\" ausgewertet.";
const std::string AlwaysTrue = "Bedingung wird immer zu \"true\" ausgewertet.";

class Simplify : public ExpressionTest {
 protected:
  void SetUp() override {
    ExpressionTest::SetUp();
    Var("a", TypeByte, 0x0A);
    Var("b", TypeByte, 0x0B);
    Var("c", TypeByte, 0x0C);
    Var("d", TypeByte, 0x0D);
    Var("x", TypeByte, 0x30);
    Var("y", TypeByte, 0x31);
    Var("w", TypeWord, 0x32);
    Var("t", TypeWord, 0x40, SpaceData, 4);
    Var("buf", TypeByte, 0xB0, SpaceData, 8);
    Var("P1", TypeByte, 0x90, SpaceReg);
    Symbol* p = Var("p", TypeByte, 0x08);
    p->isReference = true;
  }

  // Parses the expression and simplifies it under a root: a constant
  // expression's void root (width 0), or a store into a variable at internal
  // 0x50 of the given width. Returns the root; its messages go to messages_.
  Node* Simplified(const std::string& source, unsigned width = 0) {
    Open(source + ";");
    Node* root = nullptr;
    messages_ = MessagesOf([&] {
      if (width != 0) ConstNode(0x50);
      ParseExpression();
      if (width != 0) {
        MemWriteNode(SpaceData, width);
      } else {
        NewNode(NodeVoid, 2, 0, false);
      }
      root = getLastUnused();
      SimplifyTree();
    });
    EXPECT_EQ(PeekToken(), TokenSemicolon) << "not all of it was parsed";
    return root;
  }

  // The one warning expected (none for an empty text).
  void ExpectWarning(const std::string& text) {
    if (text.empty()) {
      EXPECT_EQ(messages_, "");
      return;
    }
    EXPECT_NE(messages_.find(std::string("Warnung: ") + text + "\n\n"), std::string::npos) << messages_;
    EXPECT_EQ(messages_.find("\n\n"), messages_.size() - 2) << "more than one message: " << messages_;
  }

  std::string messages_;
};

struct FoldCase {
  const char* source;
  const char* result;  // the expression after simplification, as rendered
  std::string warning = "";
};

// x and y are bytes at 0x30 and 0x31, w a word at 0x32, t a word array at 0x40.
TEST_F(Simplify, EveryFoldingRuleInAConstantExpression) {
  const FoldCase cases[] = {
      {"NOT 0", "0xFF"},
      {"NOT 7", "0x0"},
      {"ADDR(t[3])", "0x46"},  // the doubled index folds
      {"2 + 3", "0x5"},
      {"65535 + 1", "0x0"},  // a sum wraps without a warning
      {"x + 0", "Read3.1.1(0x30)"},
      {"0 + x", "Read3.1.1(0x30)"},
      {"5 + x", "Add.1.2(Read3.1.1(0x30),0x5)"},
      {"0 - 1", "0xFFFF"},
      {"x - 0", "Read3.1.1(0x30)"},
      {"0 - x", "Sub.1.2(0x0,Read3.1.1(0x30))"},
      {"12 AND 10", "0x8"},
      {"x AND 0", "0x0"},
      {"w AND 0xFFFF", "Read3.1.2(0x32)"},
      {"x AND 0xFF", "Read3.1.1(0x30)"},
      // The AND works on one byte, so the read of w is narrowed to its low
      // byte first, and then the mask is redundant.
      {"w AND 0xFF", "Read3.1.1(0x32)"},
      {"x AND 3", "And.1.1(Read3.1.1(0x30),0x3)"},
      {"6 OR 3", "0x7"},
      {"x OR 0", "Read3.1.1(0x30)"},
      {"x OR 0xFFFF", "0xFFFF"},
      {"x OR 0xFF", "0xFF"},
      {"w OR 0xFF", "Or.2.2(Read3.1.2(0x32),0xFF)"},
      {"0xFFFF XOR 5", "0xFFFA"},
      {"x XOR 0", "Read3.1.1(0x30)"},
      {"x XOR 1", "Xor.1.1(Read3.1.1(0x30),0x1)"},
      {"2 * 3", "0x6"},
      {"300 * 300", "0x5F90", Overflow},
      {"x * 1", "Read3.1.1(0x30)"},
      {"x * 0", "0x0"},
      {"x * 3", "Mul.1.2(Read3.1.1(0x30),0x3)"},
      {"3 * x", "Mul.1.2(Read3.1.1(0x30),0x3)"},
      {"x * y", "Mul.1.2(Read3.1.1(0x30),Read3.1.1(0x31))"},
      {"7 DIV 2", "0x3"},
      {"0 DIV 0", "0x0"},
      {"1 DIV 0", "0xFFFF", Overflow},
      {"x DIV 1", "Read3.1.1(0x30)"},
      {"x DIV 2", "Div.1.1(Read3.1.1(0x30),0x2)"},
      {"0 DIV x", "0x0"},
      {"8 DIV x", "Div.1.1(0x8,Read3.1.1(0x30))"},
      {"x DIV y", "Div.1.1(Read3.1.1(0x30),Read3.1.1(0x31))"},
      {"7 MOD 3", "0x1"},
      {"7 MOD 0", "0xFFFF", Overflow},
      {"0 MOD 0", "0x0"},
      {"x MOD 1", "0x0"},
      {"x MOD 3", "Mod.1.1(Read3.1.1(0x30),0x3)"},
      {"0 MOD x", "0x0"},
      {"8 MOD x", "Mod.1.1(0x8,Read3.1.1(0x30))"},
      {"2 + 3 = 5", "0xFF"},
      {"1 = 2", "0x0"},
      {"5 = x", "Eq.1.1(Read3.1.1(0x30),0x5)"},
      {"1 <> 2", "0xFF"},
      {"2 <> 2", "0x0"},
      {"x <> 5", "Ne.1.1(Read3.1.1(0x30),0x5)"},
      {"1 < 2", "0xFF"},
      {"2 < 1", "0x0"},
      {"x > 0xFF", "0x0", AlwaysFalse},
      {"0xFFFF < w", "0x0", AlwaysFalse},
      {"w > 0xFF", "Lt.2.1(0xFF,Read3.1.2(0x32))"},
      {"x > 0", "Ne.1.1(Read3.1.1(0x30),0x0)"},
      {"x < 0", "Lt.1.1(Read3.1.1(0x30),0x0)"},
      {"x < 5", "Lt.1.1(Read3.1.1(0x30),0x5)"},
      {"2 >= 1", "0xFF"},
      {"1 >= 2", "0x0"},
      {"x <= 0xFF", "0xFF", AlwaysTrue},
      {"0xFFFF >= w", "0xFF", AlwaysTrue},
      {"w <= 0xFF", "Ge.2.1(0xFF,Read3.1.2(0x32))"},
      {"x <= 0", "Eq.1.1(Read3.1.1(0x30),0x0)"},
      {"x >= 0", "Ge.1.1(Read3.1.1(0x30),0x0)"},
      // Never folded.
      {"~0", "Cpl.0.0(0x0)"},
      {"1 !+ 2", "AddC.1.2(0x1,0x2)"},
      {"1 !- 2", "SubB.1.2(0x1,0x2)"},
      {"3 IN 5", "BitIs1.1.1(0x5,0x3)"},
      {"NOT x", "LogNot.1.1(Read3.1.1(0x30))"},
  };
  for (const FoldCase& c : cases) {
    SCOPED_TRACE(c.source);
    Node* root = Simplified(c.source);
    EXPECT_EQ(Render(root->right), c.result);
    ExpectWarning(c.warning);
    EXPECT_EQ(ErrorCount, 0u);
  }
}

// Stored into a byte, everything is computed in one byte.
TEST_F(Simplify, WidthsNarrowFromTheStoreDown) {
  const FoldCase cases[] = {
      {"0x1234", "0x34"},
      {"200 + 100", "0x2C"},
      {"1 DIV 0", "0xFF", Overflow},
      // The factors are narrowed to 0x2C first: no overflow.
      {"300 * 300", "0x90"},
      {"w + 1", "Add.1.1(Read3.1.1(0x32),0x1)"},
      {"w AND x", "And.1.1(Read3.1.1(0x32),Read3.1.1(0x30))"},
      {"~w", "Cpl.1.1(Read3.1.1(0x32))"},
      // A comparison still compares at its own width.
      {"w = 5", "Eq.2.1(Read3.1.2(0x32),0x5)"},
  };
  for (const FoldCase& c : cases) {
    SCOPED_TRACE(c.source);
    Node* root = Simplified(c.source, 1);
    EXPECT_EQ(Render(root), std::string("Write3.1.1(0x50,") + c.result + ")");
    ExpectWarning(c.warning);
    if (root->right->kind == NodeConst) {
      EXPECT_EQ(root->right->out, 1);
    }
  }
  // A word store keeps the word.
  EXPECT_EQ(Render(Simplified("0x1234", 2)), "Write3.1.2(0x50,0x1234)");
  EXPECT_EQ(Render(Simplified("w + 1", 2)), "Write3.1.2(0x50,Add.2.2(Read3.1.2(0x32),0x1))");
}

TEST_F(Simplify, TheRootIsNeverFolded) {
  Open("x > 0xFF;");
  std::string messages = MessagesOf([] {
    ParseExpression();
    getLastUnused();
    SimplifyTree();
  });
  EXPECT_EQ(Render(LastNode()), "Lt.1.1(0xFF,Read3.1.1(0x30))");
  EXPECT_EQ(messages, "");

  // Inside NOT ( ... ) the comparison is a child, and folds.
  Open("NOT (x > 0xFF);");
  messages = MessagesOf([] {
    ParseExpression();
    getLastUnused();
    SimplifyTree();
  });
  EXPECT_EQ(Render(LastNode()), "LogNot.1.1(0x0)");
  EXPECT_EQ(messages, std::string("src.pas:1:14: Warnung: ") + AlwaysFalse + "\n\n");
  EXPECT_EQ(ErrorCount, 0u);
}

TEST_F(Simplify, UnderWTheWarningsAreErrors) {
  OptionSlot('w') = 1;
  EXPECT_EQ(Render(Simplified("1 DIV 0")->right), "0xFFFF");
  EXPECT_EQ(messages_, std::string("src.pas:1:7: Fehler: ") + Overflow + "\n\n");
  EXPECT_EQ(ErrorCount, 1u);
}

// A folded constant keeps the need of the computation it replaced (reg 0),
// so the directly readable x (reg -1) goes right of it.
TEST_F(Simplify, ExchangePutsTheDirectlyReadableOperandRight) {
  Node* sum = Simplified("x + (2 + 3)")->right;
  EXPECT_EQ(Render(sum), "Add.2.2(0x5,Read3.1.1(0x30))");
  EXPECT_EQ(sum->left->reg, 0);
  EXPECT_EQ(sum->left->sfr, 0x01);
  EXPECT_EQ(sum->right->reg, -1);
  // Of two computed operands the one with the larger need goes right.
  Node* product = Simplified("(x ^ + y) AND ((a + b) * (c + d))")->right;
  EXPECT_EQ(Render(product),
            "And.2.2(Add.1.2(Read2.2.1(Read3.1.1(0x30)),Read3.1.1(0x31)),"
            "Mul.2.2(Add.1.2(Read3.1.1(0xA),Read3.1.1(0xB)),Add.1.2(Read3.1.1(0xC),Read3.1.1(0xD))))");
  EXPECT_EQ(product->left->reg, 0);
  EXPECT_EQ(product->right->reg, 2);
  EXPECT_EQ(product->reg, 2);
  EXPECT_EQ(product->sfr, 0x21);
  // Nodes are reused by the next tree: keep the text.
  const std::string expected = Render(product);
  Node* swapped = Simplified("((a + b) * (c + d)) AND (x ^ + y)")->right;
  EXPECT_EQ(Render(swapped), expected);
}

// While an older node is untaken the pool does not empty, and a tree taken
// meanwhile is walked again with the next one: its folded constant is then
// labelled as a constant and goes right. A constant built as such is
// labelled when built, and stays so.
TEST_F(Simplify, ATreeIsSimplifiedAgainWithTheNextWhileThePoolHoldsBoth) {
  Open("x + (2 + 3); y + 1;");
  Node* held = nullptr;
  Node* next = nullptr;
  messages_ = MessagesOf([&] {
    ConstNode(0x99);  // untaken: the pool holds whatever is built above it
    ParseExpression();
    NewNode(NodeVoid, 2, 0, false);
    held = getLastUnused();
    SimplifyTree();
    EXPECT_EQ(Render(held->right), "Add.2.2(0x5,Read3.1.1(0x30))");
    EXPECT_EQ(held->right->left->reg, 0);
    ExpectToken(TokenSemicolon);
    ParseExpression();
    NewNode(NodeVoid, 2, 0, false);
    next = getLastUnused();
    SimplifyTree();
  });
  EXPECT_EQ(messages_, "");
  EXPECT_EQ(Render(held->right), "Add.2.2(Read3.1.1(0x30),0x5)");
  EXPECT_EQ(held->right->right->reg, -2);
  EXPECT_EQ(held->right->right->sfr, 0);
  EXPECT_EQ(Render(next->right), "Add.1.2(Read3.1.1(0x31),0x1)");
  EXPECT_EQ(next->right->right->reg, -2);
  EXPECT_EQ(next->right->right->sfr, 0);
}

// w := (a + b) * (c + d): the need of the product counts the bytes of the
// right sum held while the left one is computed. Into a word the sums keep
// their carries and the product is a word product, which calls a routine
// that works in DPTR; into a byte it is MUL AB of the low bytes.
TEST_F(Simplify, NeedOfAProductOfSumsInBothWidths) {
  for (unsigned width : {2u, 1u}) {
    SCOPED_TRACE(width);
    Node* root = Simplified("(a + b) * (c + d)", width);
    Node* product = root->right;
    const uint8_t sfr = width > 1 ? 0x21 : 0x01;
    ASSERT_EQ(product->kind, NodeMul);
    EXPECT_EQ(product->in, width);
    EXPECT_EQ(product->reg, static_cast<int8_t>(width));
    EXPECT_EQ(product->sfr, sfr);
    for (const Node* sum : {product->left, product->right}) {
      EXPECT_EQ(sum->kind, NodeAdd);
      EXPECT_EQ(sum->out, width);
      EXPECT_EQ(sum->reg, 0);
      EXPECT_EQ(sum->sfr, 0x01);
    }
    EXPECT_EQ(root->reg, 0);
    EXPECT_EQ(root->sfr, sfr);
  }
}

TEST_F(Simplify, NeedAndResourcesOfReads) {
  const struct {
    const char* source;
    int reg;
    unsigned sfr;
  } cases[] = {
      {"5", -2, 0x00},      {"x", -1, 0x00},       {"P1", -1, 0x00},
      {"p", -1, 0x00},      {"buf[x]", 0, 0x11},   {"x^", 0, 0x21},
      {"x@", 0, 0x21},      {"(x + 1)^", 0, 0x21}, {"buf[x + 1]", 0, 0x11},
      {"~x", 0, 0x01},      {"NOT 5", 0, 0x01},    {"t[x]", 0, 0x11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const Node* value = Simplified(c.source)->right;
    EXPECT_EQ(value->reg, c.reg);
    EXPECT_EQ(value->sfr, c.sfr);
  }
}
}  // namespace

// Constant trees at their full width, before any narrowing, silently.
TEST_F(Simplify, ConstantTreeValueFoldsAtFullWidth) {
  struct ValueCase {
    const char* source;
    bool constant;
    uint16_t value;
  };
  const ValueCase cases[] = {
      {"300", true, 300},          {"200 + 100", true, 300},   {"0 - 1", true, 0xFFFF},
      {"300 * 300", true, 0x5F90}, {"1 DIV 0", true, 0xFFFF},  {"1000 DIV 4", true, 250},
      {"ADDR(t[3])", true, 0x46},  {"NOT 0", true, 0xFF},      {"x + 1", false, 0},
      {"~0", false, 0},            {"buf[2]", false, 0},       {"1 !+ 2", false, 0},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.source);
    Open(std::string(c.source) + ";");
    const std::string messages = MessagesOf([] { ParseExpression(); });
    const std::string before = Render(LastNode());
    uint16_t value = 0;
    std::string quiet = MessagesOf([&] { EXPECT_EQ(ConstantTreeValue(LastNode(), value), c.constant); });
    EXPECT_EQ(quiet, "");
    if (c.constant) {
      EXPECT_EQ(value, c.value);
    }
    EXPECT_EQ(Render(LastNode()), before) << "the tree itself must stay as it is";
    getLastUnused();
  }
}
