// The expression parser on real source text: tree shapes, precedence, types,
// variable addresses, constant expressions, string literals, and what the
// parser does after undefined names and a full node pool.
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "expression_test_support.h"
#include "output/output.h"

class StringLiteral : public CompilerTest {};

namespace {
std::string At(unsigned column, const std::string& text) {
  return std::string("src.pas:1:") + std::to_string(column) + ": Fehler: " + text + "\n\n";
}
// The same with a note below it.
std::string At(unsigned column, const std::string& text, unsigned noteColumn, const std::string& note) {
  return std::string("src.pas:1:") + std::to_string(column) + ": Fehler: " + text + "\nsrc.pas:1:" +
         std::to_string(noteColumn) + ": Hinweis: " + note + "\n\n";
}
const std::string ProcedureNote = "\"proc\" ist eine Prozedur und hat keinen Wert; aufgerufen wird sie als eigene Anweisung.";
const std::string Numeric = "Ausdruck vom Typ numeric erwartet";
const std::string StringType = "Ausdruck vom Typ string erwartet";
const std::string NotConstant = "Konstanter Ausdruck erwartet";
const std::string Overflow = "\xC3\x9c" "berlauf beim Berechnen eines konstanten Ausdrucks";

// Every message ends in an empty line.
unsigned MessageCount(const std::string& messages) {
  unsigned count = 0;
  for (size_t at = 0; (at = messages.find("\n\n", at)) != std::string::npos; at += 2) ++count;
  return count;
}

struct ShapeCase {
  const char* source;
  const char* tree;  // as built, before simplification
  SymbolType type = TypeWord;
  TokenCode next = TokenSemicolon;  // the token the expression leaves behind
};

class ExpressionParser : public ExpressionTest {
 protected:
  void SetUp() override {
    ExpressionTest::SetUp();
    Var("a", TypeByte, 0x0A);
    Var("b", TypeByte, 0x0B);
    Var("c", TypeByte, 0x0C);
    Var("d", TypeByte, 0x0D);
    Var("x", TypeByte, 0x30);
    Var("i", TypeByte, 0x31);
    Var("w", TypeWord, 0x22);
    Var("sv", TypeString, 0x24);
    Var("buf", TypeByte, 0xB0, SpaceData, 8);
    Var("t", TypeWord, 0x40, SpaceData, 4);
    Var("tx", TypeWord, 0x1000, SpaceXdata, 4);
    Var("P1", TypeByte, 0x90, SpaceReg);
    Var("p", TypeByte, 0x08)->isReference = true;
    Var("px", TypeByte, 0x09, SpaceXdata)->isReference = true;
    Constant("s", TypeString, 0x1FF0);
    Constant("k", TypeWord, 1000);
    Constant("proc", TypeProc, 0x0100);
    Symbol* flag = DefineSymbol(ClassBit, "flag");
    flag->type = TypeBit;
    flag->address = 0x0320;  // bit 3 of the byte at 0x20
    Symbol* low = DefineSymbol(ClassBit, "low");
    low->type = TypeBit;
    low->address = 0x8520;  // bit 5 of 0x20, declared negated
  }

  // Parses one expression of the source; the messages go to messages_.
  SymbolType Parse(const std::string& source) {
    Open(source);
    SymbolType type = TypeNone;
    messages_ = MessagesOf([&] { type = ParseExpression(); });
    return type;
  }

  // Each source parses without a message into its tree and type, and leaves
  // its next token behind.
  void CheckShapes(std::span<const ShapeCase> cases) {
    for (const ShapeCase& c : cases) {
      SCOPED_TRACE(c.source);
      EXPECT_EQ(Parse(c.source), c.type);
      EXPECT_EQ(Render(LastNode()), c.tree);
      EXPECT_EQ(PeekToken(), c.next);
      EXPECT_EQ(messages_, "");
    }
  }

  std::string messages_;
};

// Bytes a..d at 0x0A..0x0D, x at 0x30, i at 0x31, w a word at 0x22.
TEST_F(ExpressionParser, OperatorsBuildTheirNodesByLevel) {
  const ShapeCase cases[] = {
      {"a OR b AND c;", "Or.1.1(Read3.1.1(0xA),And.1.1(Read3.1.1(0xB),Read3.1.1(0xC)))"},
      {"a AND b OR c;", "Or.1.1(And.1.1(Read3.1.1(0xA),Read3.1.1(0xB)),Read3.1.1(0xC))"},
      {"a XOR b OR c;", "Or.1.1(Xor.1.1(Read3.1.1(0xA),Read3.1.1(0xB)),Read3.1.1(0xC))"},
      {"a - b - c;", "Sub.2.2(Sub.1.2(Read3.1.1(0xA),Read3.1.1(0xB)),Read3.1.1(0xC))"},
      {"a !+ b !- c;", "SubB.2.2(AddC.1.2(Read3.1.1(0xA),Read3.1.1(0xB)),Read3.1.1(0xC))"},
      {"a + b * c;", "Add.2.2(Read3.1.1(0xA),Mul.2.2(Read3.1.1(0xB),Read3.1.1(0xC)))"},
      {"(a + b) * c;", "Mul.2.2(Add.1.2(Read3.1.1(0xA),Read3.1.1(0xB)),Read3.1.1(0xC))"},
      {"a * b DIV c MOD d;",
       "Mod.2.2(Div.2.2(Mul.2.2(Read3.1.1(0xA),Read3.1.1(0xB)),Read3.1.1(0xC)),Read3.1.1(0xD))"},
      {"a < b + c;", "Lt.2.1(Read3.1.1(0xA),Add.1.2(Read3.1.1(0xB),Read3.1.1(0xC)))"},
      {"a = b AND c <> d;", "And.1.1(Eq.1.1(Read3.1.1(0xA),Read3.1.1(0xB)),Ne.1.1(Read3.1.1(0xC),Read3.1.1(0xD)))"},
      {"a > b;", "Lt.1.1(Read3.1.1(0xB),Read3.1.1(0xA))"},
      {"a <= b;", "Ge.1.1(Read3.1.1(0xB),Read3.1.1(0xA))"},
      {"a >= w;", "Ge.2.1(Read3.1.1(0xA),Read3.1.2(0x22))"},
      {"3 IN P1;", "BitIs1.1.1(Read4.2.1(0x90),0x3)"},
      {"NOT ~a + 1;", "Add.1.2(LogNot.1.1(Cpl.1.1(Read3.1.1(0xA))),0x1)"},
      {"'A' + $10;", "Add.1.2(0x41,0x10)"},
      // At most one comparison in a relation, one postfix after a primary.
      {"a = b = c;", "Eq.1.1(Read3.1.1(0xA),Read3.1.1(0xB))", TypeWord, TokenEqual},
      {"x^^;", "Read2.2.1(Read3.1.1(0x30))", TypeWord, TokenCaret},
      {"5@;", "Read1.2.1(0x5)"},
      {"(a + 1)^;", "Read2.2.1(Add.1.2(Read3.1.1(0xA),0x1))"},
  };
  CheckShapes(cases);
}

TEST_F(ExpressionParser, NamesBuildTheirAddressesAndReads) {
  const ShapeCase cases[] = {
      {"w;", "Read3.1.2(0x22)"},
      {"w.LO;", "Read3.1.1(0x22)"},
      {"w.HI;", "Read3.1.1(Add.1.1(0x22,0x1))"},
      {"buf[i + 1];", "Read3.1.1(Add.1.1(Add.1.2(Read3.1.1(0x31),0x1),0xB0))"},
      // A word array doubles the index, at its own width, before adding.
      {"t[i];", "Read3.1.2(Add.1.1(Shl1.1.1(Read3.1.1(0x31)),0x40))"},
      {"t[i].HI;", "Read3.1.1(Add.1.1(Shl1.1.1(Read3.1.1(0x31)),Add.1.1(0x40,0x1)))"},
      {"tx[i];", "Read2.2.2(Add.2.2(Shl1.1.2(Read3.1.1(0x31)),0x1000))"},
      // A VAR parameter's cell holds the address of the byte it stands for.
      {"p;", "Read3.1.1(Read3.1.1(0x8))"},
      {"px;", "Read2.2.1(Read3.1.2(0x9))"},
      {"flag;", "BitIs1.1.1(Read3.1.1(0x20),0x3)"},
      {"low;", "BitIs0.1.1(Read3.1.1(0x20),0x5)"},
      {"k;", "0x3E8"},
      {"proc;", "0x100", TypeProc},
      {"s;", "0x1FF0", TypeString},
      {"sv;", "Read3.1.2(0x24)", TypeString},
      {"s[2];", "Read1.2.1(Add.2.2(0x1FF0,0x2))"},
      {"sv[i];", "Read1.2.1(Add.2.2(Read3.1.2(0x24),Read3.1.1(0x31)))"},
      {"ADDR(w.HI);", "Add.1.1(0x22,0x1)"},
      {"ADDR(buf[3]);", "Add.1.1(0x3,0xB0)"},
      {"ADDR(p);", "Read3.1.1(0x8)"},
      // What a name does not take is left to the caller.
      {"x.LO;", "Read3.1.1(0x30)", TypeWord, TokenPeriod},
      {"x[1];", "Read3.1.1(0x30)", TypeWord, TokenLBracket},
      {"t.LO;", "Read3.1.2(0x40)", TypeWord, TokenPeriod},
      {"sv.LO;", "Read3.1.2(0x24)", TypeString, TokenPeriod},
      {"s^;", "0x1FF0", TypeString, TokenCaret},
  };
  CheckShapes(cases);
}

TEST_F(ExpressionParser, GetAddressReturnsTheElementWidth) {
  const struct {
    const char* name;
    const char* source;
    unsigned width;
    const char* tree;
  } cases[] = {
      {"x", "x :=", 1, "0x30"},
      {"w", "w :=", 2, "0x22"},
      {"w", "w.HI :=", 1, "Add.1.1(0x22,0x1)"},
      {"t", "t[1] :=", 2, "Add.1.1(Shl1.1.1(0x1),0x40)"},
      {"sv", "sv :=", 2, "0x24"},
      {"px", "px :=", 1, "Read3.1.2(0x9)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    Open(c.source);
    ExpectToken(TokenIdentifier);
    EXPECT_EQ(GetAddress(LookupSymbol(c.name)), c.width);
    EXPECT_EQ(Render(LastNode()), c.tree);
    EXPECT_EQ(PeekToken(), TokenAssign);
  }
  EXPECT_EQ(ErrorCount, 0u);
}

TEST_F(ExpressionParser, TypeChecks) {
  const struct {
    const char* source;
    std::string messages;
  } cases[] = {
      {"x + s;", At(5, Numeric)},
      {"s + x;", At(2, Numeric)},  // the left operand, when the operator is seen
      {"s + s + s;", At(2, Numeric) + At(6, Numeric) + At(9, Numeric)},
      {"s = 5;", At(5, StringType)},
      {"5 = s;", At(5, Numeric)},
      {"1 IN s;", At(6, Numeric)},
      {"s = sv;", ""},  // two strings compare their addresses
      {"NOT s;", At(5, Numeric)},
      {"~proc;", At(1, Numeric, 1, ProcedureNote)},  // no postfix is looked for after a non-numeric
      {"proc * 2;", At(5, Numeric, 0, ProcedureNote)},
      {"(s) AND 1;", At(4, Numeric)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const unsigned before = ErrorCount;
    EXPECT_EQ(Parse(c.source), TypeWord);
    EXPECT_EQ(messages_, c.messages);
    EXPECT_EQ(PeekToken(), TokenSemicolon) << "parsing goes on";
    EXPECT_EQ(ErrorCount - before, MessageCount(c.messages));
  }
}

TEST_F(ExpressionParser, TypedExpressionsAndCheckType) {
  const struct {
    const char* source;
    SymbolType wanted;
    std::string messages;
  } cases[] = {
      {"5;", TypeWord, ""},          {"5;", TypeByte, ""},           {"s;", TypeString, ""},
      {"5;", TypeString, At(1, StringType)}, {"s;", TypeWord, At(1, Numeric)}, {"s;", TypeByte, At(1, Numeric)},
      {"proc;", TypeWord, At(4, Numeric, 0, ProcedureNote)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    Open(c.source);
    Node* root = nullptr;
    EXPECT_EQ(MessagesOf([&] { root = ParseTypedExpression(c.wanted); }), c.messages);
    EXPECT_EQ(root, LastNode());
  }
  CloseSource();
  EXPECT_EQ(MessagesOf([] {
              CheckType(TypeByte, TypeWord);
              CheckType(TypeWord, TypeByte);
              CheckType(TypeString, TypeString);
              CheckType(TypeString, TypeWord);
              CheckType(TypeWord, TypeString);
              CheckType(TypeProc, TypeByte);
            }),
            std::string("-:0:0: Fehler: ") + Numeric + "\n\n-:0:0: Fehler: " + StringType +
                "\n\n-:0:0: Fehler: " + Numeric + "\n\n");
}

struct ConstCase {
  const char* source;
  uint16_t value;
  std::string messages = "";
};

TEST_F(ExpressionParser, ConstantExpressions) {
  const ConstCase cases[] = {
      {"1 + 2 * 3;", 7},
      {"(1 + 2) * 3;", 9},
      {"2 + 3 = 5;", 0xFF},
      {"NOT 0;", 0xFF},
      {"0 - 1;", 0xFFFF},
      {"0xFFFF XOR 5;", 0xFFFA},
      {"65535 + 1;", 0},
      {"k DIV 10 + 'A';", 165},
      {"ADDR(w.HI);", 0x23},
      {"ADDR(w.LO);", 0x22},
      {"ADDR(buf[3]);", 0xB3},
      {"ADDR(t[3]);", 0x46},
      {"ADDR(tx[2]);", 0x1004},
      {"ADDR(w) + 1 = 0x23;", 0xFF},
      {"300 * 300;", 0x5F90, std::string("src.pas:1:9: Warnung: ") + Overflow + "\n\n"},
      {"1 DIV 0;", 0xFFFF, std::string("src.pas:1:7: Warnung: ") + Overflow + "\n\n"},
      // What does not fold.
      {"~0;", 0, At(2, NotConstant)},
      {"x + 1;", 0, At(5, NotConstant)},
      {"flag;", 0, At(4, NotConstant)},
      {"5@;", 0, At(2, NotConstant)},
      {"ADDR(buf[i]);", 0, At(12, NotConstant)},
      {"x = x;", 0, At(5, NotConstant)},
      {"s;", 0x1FF0, At(1, Numeric)},  // the type is wrong, the value is still read
  };
  for (const ConstCase& c : cases) {
    SCOPED_TRACE(c.source);
    Open(c.source);
    uint16_t value = 1234;
    EXPECT_EQ(MessagesOf([&] { value = ConstExpression(); }), c.messages);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(PeekToken(), TokenSemicolon);
    // The root was taken with the tree: the next tree starts on an empty pool.
    ConstNode(1);
    EXPECT_EQ(FilledNodes().size(), 1u);
  }
}

TEST_F(ExpressionParser, ConstValueGivesTheType) {
  const struct {
    const char* source;
    uint16_t value;
    SymbolType type;
  } cases[] = {
      {"5;", 5, TypeWord}, {"s;", 0x1FF0, TypeString}, {"proc;", 0x0100, TypeProc},
      {"\"AB\";", 0x1FFE, TypeString}, {"s = s;", 0xFF, TypeWord},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    ResetEmitter();
    Open(c.source);
    SymbolType type = TypeNone;
    EXPECT_EQ(MessagesOf([&] { EXPECT_EQ(ConstValue(type), c.value); }), "");
    EXPECT_EQ(type, c.type);
  }
}

// The run ends where an expression cannot start, or an operand is no variable.
TEST_F(ExpressionParser, FatalErrors) {
  const struct {
    const char* source;
    std::string message;
    std::string note;  // the note below it, if any, as a pattern
  } cases[] = {
      {"- 1;", "src.pas:1:0: Fehler: Variable, Konstante oder '\\(' erwartet",
       "src.pas:1:0: Hinweis: Es gibt kein einstelliges Minus: statt -x schreibt man 0 - x\\."},
      {"a + ;", "src.pas:1:4: Fehler: Variable, Konstante oder '\\(' erwartet",
       "src.pas:1:4: Hinweis: Gefunden wurde \";\"\\."},
      {"NOT;", "src.pas:1:3: Fehler: Variable, Konstante oder '\\(' erwartet",
       "src.pas:1:3: Hinweis: Gefunden wurde \";\"\\."},
      {"ADDR(k);", "src.pas:1:5: Fehler: Variable erwartet", ""},
      {"ADDR(flag);", "src.pas:1:5: Fehler: Variable erwartet", ""},
      {"ADDR(5);", "src.pas:1:5: Fehler: Ein \"<identifier>\" wurde erwartet, aber nicht gefunden.",
       "src.pas:1:5: Hinweis: Hier fehlt wohl ein Name; gefunden wurde die Zahl 5\\."},
      {"(a + b;", "src.pas:1:6: Fehler: Ein \"\\)\" wurde erwartet, aber nicht gefunden.",
       "src.pas:1:6: Hinweis: Hier fehlt wohl ein \"\\)\"; gefunden wurde \";\"\\."},
      {"buf[1;", "src.pas:1:5: Fehler: Ein \"]\" wurde erwartet, aber nicht gefunden.",
       "src.pas:1:5: Hinweis: Hier fehlt wohl ein \"]\"; gefunden wurde \";\"\\."},
      {"w.MID;", "src.pas:1:2: Fehler: Ein \"LO\" wurde erwartet, aber nicht gefunden.",
       "src.pas:1:2: Hinweis: Hier fehlt wohl ein \"LO\"; gefunden wurde der Name \"MID\"\\."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    // The file is opened in the child: parent and child would share its offset.
    EXPECT_EXIT(
        {
          Open(c.source);
          ParseExpression();
        },
        testing::ExitedWithCode(1),
        std::string("^.*") + c.message + "\n" + (c.note.empty() ? "" : ".*" + c.note + "\n") +
            "\n\\*\\*\\* Bearbeitung abgebrochen\n$");
  }
  EXPECT_EXIT(GetAddress(LookupSymbol("k")), testing::ExitedWithCode(1),
              "^-:0:0: Fehler: Variable erwartet\n\n\\*\\*\\* Bearbeitung abgebrochen\n$");
}

// An undefined name is reported once and reads as 0; an index or byte
// selector behind it is consumed, so parsing goes on.
TEST_F(ExpressionParser, UndefinedNamesStandForZero) {
  const struct {
    const char* source;
    uint16_t value;
  } cases[] = {
      {"zz + 1;", 1},   {"zz[i + 1] + 1;", 1}, {"zz.HI + 2;", 2},  {"zz[3].LO;", 0},
      {"ADDR(zz);", 0}, {"ADDR(zz[3]);", 3},   {"ADDR(zz.HI);", 1}, {"NOT zz;", 0xFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    Open(c.source);
    uint16_t value = 1234;
    const std::string messages = MessagesOf([&] { value = ConstExpression(); });
    EXPECT_EQ(messages.substr(messages.find(": Fehler")), ": Fehler: Name \"zz\" ist nicht definiert.\n\n");
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(PeekToken(), TokenSemicolon);
  }
  // As a statement's target: the address 0 of width 1, the index consumed.
  Open("[2] := 1;");
  EXPECT_EQ(GetAddress(nullptr), 1u);
  EXPECT_EQ(Render(LastNode()), "Add.1.1(0x2,0x0)");
  EXPECT_EQ(PeekToken(), TokenAssign);
}

// A variable without a type, which the declarations never make, is reported
// and parsing goes on.
TEST_F(ExpressionParser, UntypedVariableIsAnInternalErrorWithoutACrash) {
  Var("untyped", TypeNone, 0x50);
  EXPECT_EQ(Parse("untyped + 1;"), TypeWord);
  EXPECT_EQ(messages_, At(0, "Interner Fehler \"GetAddress:elementsize\"") + At(8, Numeric));
  EXPECT_EQ(Render(LastNode()), "Add.2.2(Read3.1.2(0x50),0x1)");
  EXPECT_EQ(PeekToken(), TokenSemicolon);
}

std::string Ones(int count, const char* open, const char* close) {
  std::string text = "1";
  for (int i = 1; i < count; ++i) text = std::string("1 +").append(open).append(text).append(close);
  return text;
}

// An expression too long for the pool gets one error; nothing is built over
// the pool's nodes, the tree taken is still sound to simplify, and the next
// statement starts on an empty pool.
TEST_F(ExpressionParser, OverlongExpressionReportsMaxNodesOnceAndParsingGoesOn) {
  for (const auto& [open, close] : {std::pair{" ", ""}, std::pair{" (", ")"}}) {
    SCOPED_TRACE(open);
    ErrorCount = 0;
    Open(std::string("x := ") + Ones(80, open, close) + "; y := 2 + 3; z := x;");
    const std::string messages = MessagesOf([] {
      // x := ... as a statement builds it: address, value, write, compile.
      ExpectToken(TokenIdentifier);
      ExpectToken(TokenAssign);
      ConstNode(0x30);
      ParseTypedExpression(TypeByte);
      MemWriteNode(SpaceData, 1);
      Node* root = getLastUnused();
      SimplifyTree();
      EXPECT_LE(FilledNodes().size(), static_cast<size_t>(MaxNodes));
      EXPECT_NE(root, nullptr);
      ExpectToken(TokenSemicolon);
    });
    EXPECT_NE(messages.find(": Fehler: Die interne Grenze \"MaxNodes\" wurde erreicht.\n\n"), std::string::npos);
    EXPECT_EQ(messages.find("\n\n"), messages.size() - 2) << "one message only: " << messages;
    EXPECT_EQ(ErrorCount, 1u);
    // The next statements compile on a fresh pool.
    ExpectToken(TokenIdentifier);
    ExpectToken(TokenAssign);
    EXPECT_EQ(MessagesOf([] { EXPECT_EQ(ConstExpression(), 5); }), "");
    ExpectToken(TokenSemicolon);
    ExpectToken(TokenIdentifier);
    ExpectToken(TokenAssign);
    EXPECT_EQ(MessagesOf([] {
                ConstNode(0x40);
                ParseTypedExpression(TypeByte);
                MemWriteNode(SpaceData, 1);
                EXPECT_EQ(Render(getLastUnused()), "Write3.1.1(0x40,Read3.1.1(0x30))");
              }),
              "");
    EXPECT_EQ(FilledNodes().size(), 4u);
    EXPECT_EQ(ErrorCount, 1u);
  }
}

TEST_F(ExpressionParser, OverlongConstantExpressionGivesZeroWithoutASecondMessage) {
  Open(Ones(60, " ", "") + "; 2 + 3;");
  const std::string messages = MessagesOf([] {
    EXPECT_EQ(ConstExpression(), 0);
    ExpectToken(TokenSemicolon);
    EXPECT_EQ(ConstExpression(), 5);
  });
  EXPECT_EQ(messages.find("\n\n"), messages.size() - 2) << messages;
  EXPECT_NE(messages.find("\"MaxNodes\""), std::string::npos) << messages;
  EXPECT_EQ(ErrorCount, 1u);
}

// ---------------------------------------------------------------------------
// String literals
// ---------------------------------------------------------------------------

// The bytes a literal's text stores, as hex, and their address.
std::string StoredBytes(const char* text, uint16_t& address) {
  ResetEmitter();
  HexFinish(0);  // no record pending from earlier tests
  HexFile = tmpfile();
  address = StoreStringLiteral(text);
  WriteCode();
  HexFinish(0);
  const std::string hex = StreamContents(HexFile);
  fclose(HexFile);
  HexFile = nullptr;
  // One data record ":LLAAAA00<data>CC", then the end record.
  const size_t length = strtoul(hex.substr(1, 2).c_str(), nullptr, 16);
  EXPECT_EQ(strtoul(hex.substr(3, 4).c_str(), nullptr, 16), address);
  return hex.substr(9, 2 * length);
}

TEST_F(StringLiteral, EscapesAreDecoded) {
  const struct {
    const char* text;
    const char* bytes;
  } cases[] = {
      {"\"A\\101\\n\"", "41410a"},
      {"\"\\4\"", "34"},  // only 0-3 start an octal number
      {"\"\\\\\\\"\"", "5c22"},
      {"\"\\377\\400\\0\\1234\"", "ff34303000" "5334"},
      {"\"\\08\\39\"", "0038" "0339"},
      {"\"\\a\\b\\e\\f\\n\\r\\t\\q\"", "07081b0c0a0d0971"},
      {"\"ab\\", "6162"},  // a backslash at the very end is dropped
      {"\"ab\"cd", "6162"},
      {"\"open", "6f70656e"},
      {"\"\"", "00"},  // the empty literal is one zero byte
      {"\"\\0\"", "00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint16_t address = 0;
    const std::string bytes = StoredBytes(c.text, address);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(address, 0x2000 - bytes.size() / 2) << "placed right below the top";
  }
}

TEST_F(ExpressionParser, StringLiteralIsAConstantOfItsAddress) {
  EXPECT_EQ(Parse("\"hi\" = s;"), TypeWord);
  EXPECT_EQ(Render(LastNode()), "Eq.2.1(0x1FFE,0x1FF0)");
  EXPECT_EQ(GetConstTop(), 0x1FFE);
  EXPECT_EQ(messages_, "");
}
}  // namespace
