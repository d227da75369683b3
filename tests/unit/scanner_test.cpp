#include <gtest/gtest.h>

#include <ostream>
// GCC 12 under the sanitizers sees an uninitialised std::function inside
// std::regex's own compiler where there is none.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "source/source.h"
#include "test_support.h"

namespace {
struct Token {
  int code;
  std::string text;
  unsigned value = 0;
  bool operator==(const Token&) const = default;
};

void PrintTo(const Token& token, std::ostream* out) {
  *out << "{" << token.code << ", \"" << token.text << "\", " << token.value << "}";
}

Token Id(const std::string& text) { return {TokenIdentifier, text}; }
Token Number(const std::string& text, unsigned value) { return {TokenNumber, text, value}; }
Token String(const std::string& text) { return {TokenString, text}; }

// A test may open a token listing; it is closed with the test.
class Scanner : public CompilerTest {
 protected:
  void TearDown() override {
    if (ListingFile != nullptr) fclose(ListingFile);
    CompilerTest::TearDown();
  }

  void Open(const std::string& source) {
    ASSERT_TRUE(PushSourceFile(dir_.Write("src.pas", source).c_str()));
  }

  // Scans the source through to the end of input; the messages on the
  // standard error stream, with the file's path shortened to "src.pas" and
  // the closing end-of-file message checked and removed (its notes kept), go
  // to messages_.
  std::vector<Token> ScanAll(const std::string& source) {
    Open(source);
    std::vector<Token> tokens;
    testing::internal::CaptureStderr();
    while (PeekToken() != TokenEof) {
      tokens.push_back({PeekToken(), TokenText(), TokenValue()});
      AcceptToken();
    }
    std::string messages = testing::internal::GetCapturedStderr();
    const std::string path = dir_.Path("src.pas");
    for (size_t at; (at = messages.find(path)) != std::string::npos;)
      messages.replace(at, path.size(), "src.pas");
    const std::regex endOfInput("-:0:[0-9]+: Fehler: Unerwartetes Ende der Datei\n((.*: Hinweis: .*\n)*)\n$");
    EXPECT_TRUE(std::regex_search(messages, endOfInput)) << messages;
    messages_ = std::regex_replace(messages, endOfInput, "$1");
    return tokens;
  }

  TempDir dir_;
  std::string messages_;
};

std::string Stray(const std::string& position, const std::string& text) {
  return "src.pas:" + position + ": Fehler: Verirrtes Zeichen \"" + text + "\" im Programm\n\n";
}

struct Case {
  const char* source;
  std::vector<Token> tokens;
  std::string messages;
};

// Runs a table of cases, each on a fresh scanner.
class ScannerCases : public Scanner {
 protected:
  void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.source);
      EXPECT_EQ(ScanAll(c.source), c.tokens);
      EXPECT_EQ(messages_, c.messages);
      TearDown();
    }
  }
};

TEST_F(ScannerCases, KeywordsIgnoreCaseAndNamesTakeDigitsQuestionMarksAndUnderscores) {
  Check({
      {"begin Begin BEGIN Begin2",
       {{TokenBegin, "begin"}, {TokenBegin, "Begin"}, {TokenBegin, "BEGIN"}, Id("Begin2")}, ""},
      {"a?b_c x1 Q", {Id("a?b_c"), Id("x1"), Id("Q")}, ""},
      {"_a", {Id("a")}, Stray("1:0", "_")},
      {"char Integer iN inx", {{TokenByte, "char"}, {TokenWord, "Integer"}, {TokenIn, "iN"}, Id("inx")}, ""},
  });
}

// Every keyword row, written in lower case, with the code of the language.
const std::vector<std::pair<const char*, int>> Keywords = {
    {"addr", 45},  {"and", 74},   {"array", 10},     {"begin", 18},     {"break", 28},   {"byte", 5},
    {"char", 5},   {"case", 20},  {"clr", 40},       {"const", 13},     {"continue", 30}, {"cpl", 42},
    {"decr", 39},  {"div", 48},   {"do", 33},        {"else", 26},      {"end", 19},     {"exit", 29},
    {"extern", 9}, {"for", 22},   {"hi", 47},        {"if", 24},        {"in", 73},      {"incr", 38},
    {"inline", 37}, {"integer", 6}, {"intern", 8},   {"interrupt", 16}, {"lo", 46},      {"lock", 36},
    {"loop", 27},  {"mod", 49},   {"not", 78},       {"of", 21},        {"or", 75},      {"procedure", 15},
    {"program", 14}, {"repeat", 32}, {"return", 17}, {"quick", 31},     {"set", 41},     {"shl", 43},
    {"shr", 44},   {"string", 7}, {"table", 11},     {"then", 25},      {"to", 23},      {"until", 34},
    {"var", 12},   {"while", 35}, {"word", 6},       {"xor", 76}};

// Upper case, with A-Z folded only, as the scanner compares.
std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// The code a plain walk over the keyword rows gives.
int KeywordByWalk(const std::string& name) {
  for (const auto& [text, code] : Keywords)
    if (Upper(name) == Upper(text)) return code;
  return TokenIdentifier;
}

TEST_F(Scanner, EveryKeywordIsFound) {
  std::string source;
  std::vector<Token> expected;
  for (const auto& [text, code] : Keywords) {
    source += std::string(text) + "\n";
    expected.push_back({code, text});
  }
  EXPECT_EQ(ScanAll(source), expected);
  EXPECT_EQ(messages_, "");
}

// Words a letter away from a keyword (changed, cut, lengthened, one case
// of a non-letter) land on the keyword's slot or next to it, and must
// come out as names unless they are another keyword.
class KeywordLookup : public CompilerTest {};

TEST_F(KeywordLookup, NearMissesOfEveryKeyword) {
  std::vector<std::string> words = {"", "a", "_", "interrupts", "procedures", "continue1", "ProCeDure", "[f", "i{"};
  for (const auto& [text, code] : Keywords) {
    const std::string keyword = text;
    words.push_back(Upper(keyword));
    words.push_back(keyword + "s");
    words.push_back(keyword.substr(0, keyword.size() - 1));
    words.push_back(keyword.substr(1));
    for (size_t i = 0; i < keyword.size(); ++i) {
      for (const char c : std::string("aeoz1_?@[`{")) {
        std::string word = keyword;
        word[i] = c;
        words.push_back(word);
      }
    }
  }
  for (const std::string& word : words) EXPECT_EQ(KeywordCode(word.c_str()), KeywordByWalk(word)) << word;
}

TEST_F(ScannerCases, OperatorsTakeTheLongestMatch) {
  Check({
      {"! !+ !- ( ) * + , - . .. : := ; < <= <> = > >= @ [ ] ^ ~ & |",
       {{77, "!"},  {63, "!+"}, {65, "!-"}, {55, "("},  {56, ")"},  {66, "*"},  {62, "+"},
        {52, ","},  {64, "-"},  {51, "."},  {59, ".."}, {53, ":"},  {50, ":="}, {54, ";"},
        {72, "<"},  {71, "<="}, {68, "<>"}, {67, "="},  {70, ">"},  {69, ">="}, {61, "@"},
        {57, "["},  {58, "]"},  {60, "^"},  {79, "~"},  {74, "&"},  {75, "|"}},
       ""},
      {"a:=b..c<>=!!+...>==", {Id("a"), {TokenAssign, ":="}, Id("b"), {TokenRange, ".."}, Id("c"),
                              {TokenNotEqual, "<>"}, {TokenEqual, "="}, {TokenBang, "!"},
                              {TokenPlusCarry, "!+"}, {TokenRange, ".."}, {TokenPeriod, "."},
                              {TokenGreaterEqual, ">="}, {TokenEqual, "="}},
       ""},
      {"x\t\v\f\r\n  y", {Id("x"), Id("y")}, ""},
  });
}

TEST_F(ScannerCases, NumbersInEveryNotation) {
  Check({
      {"$1F 0x1f 31 0b11111 %11111", {Number("$1F", 31), Number("0x1f", 31), Number("31", 31),
                                      Number("0b11111", 31), Number("%11111", 31)}, ""},
      {"0 007 09 $aBc 0xFFFF", {Number("0", 0), Number("007", 7), Number("09", 9), Number("$aBc", 0xABC),
                               Number("0xFFFF", 0xFFFF)}, ""},
      // Only lower-case b and x, and only with a digit of their base behind.
      {"0B1 0X1 0b2 0xg", {Number("0", 0), Id("B1"), Number("0", 0), Id("X1"), Number("0", 0), Id("b2"),
                           Number("0", 0), Id("xg")}, ""},
      {"12ab $1Fg %102", {Number("12", 12), Id("ab"), Number("$1F", 31), Id("g"), Number("%10", 2),
                         Number("2", 2)}, ""},
      {"65535 65536 70000 0x12345 $10001 %10000000000000001",
       {Number("65535", 65535), Number("65536", 0), Number("70000", 4464), Number("0x12345", 0x2345),
        Number("$10001", 1), Number("%10000000000000001", 1)}, ""},
      {"$ %x", {Id("x")}, Stray("1:0", "$") + Stray("1:2", "%")},
  });
}

TEST_F(ScannerCases, CharacterLiterals) {
  Check({
      {"'A' 'a' ''' ' '", {Number("'A'", 65), Number("'a'", 97), Number("'''", 39), Number("' '", 32)}, ""},
      {"'\xC3\xA4' '\xE2\x82\xAC' '\xDF\xBF'", {Number("'\xC3\xA4'", 0xE4), Number("'\xE2\x82\xAC'", 0x20AC),
                                                Number("'\xDF\xBF'", 0x7FF)}, ""},
      // A single byte of 0x80 or more counts as a signed byte.
      {"'\xE4' '\x80'", {Number("'\xE4'", 0xFFE4), Number("'\x80'", 0xFF80)}, ""},
      // A quote at the end of a line, with or without its line break, is stray.
      {"x '\n'", {Id("x")}, Stray("1:2", "'") + Stray("2:0", "'")},
      {"'ab'\n''",
       {Id("ab")},
       "src.pas:1:0: Fehler: Verirrtes Zeichen \"'\" im Programm\nsrc.pas:1:0: Hinweis: Zeichenketten stehen in "
       "doppelten Anfuehrungszeichen: \"Hallo\"; 'A' ist ein einzelnes Zeichen.\n\n" +
           Stray("1:3", "'") + Stray("2:0", "'") + Stray("2:1", "'")},
      // The bytes of a multi-byte character behind a stray quote show with it.
      {"'\xC3\xA4", {}, Stray("1:0", "'\xC3\xA4")},
  });
}

TEST_F(ScannerCases, StringsKeepTheirRawText) {
  Check({
      {"\"abc\" \"\" x", {String("\"abc\""), String("\"\""), Id("x")}, ""},
      {"\"a\\\"b\";", {String("\"a\\\"b\""), {TokenSemicolon, ";"}}, ""},
      // An escaped backslash before the closing quote leaves it closing.
      {"\"a\\\\\";", {String("\"a\\\\\""), {TokenSemicolon, ";"}}, ""},
      {"\"\\\\\\\"\" y", {String("\"\\\\\\\"\""), Id("y")}, ""},
      {"\"{ not a comment }\"", {String("\"{ not a comment }\"")}, ""},
      {"\"open\nx", {String("\"open"), Id("x")}, "src.pas:1:0: Fehler: Zeichenkette nicht beendet\n\n"},
      {"a \"ends in \\\"\r\n", {Id("a"), String("\"ends in \\\"")},
       "src.pas:1:2: Fehler: Zeichenkette nicht beendet\n\n"},
      {"\"", {String("\"")}, "src.pas:1:0: Fehler: Zeichenkette nicht beendet\n\n"},
  });
}

TEST_F(ScannerCases, CommentsAreSkippedAcrossLines) {
  Check({
      {"a{b}c { d\n e\n } f", {Id("a"), Id("c"), Id("f")}, ""},
      {"{ a } }", {}, Stray("1:6", "}")},
      {"{ a { b } c }", {Id("c")}, Stray("1:12", "}")},
      {"x { never closed\n y",
       {Id("x")},
       "src.pas:1:2: Hinweis: Dieser Kommentar wurde nicht mit \"}\" geschlossen; er reicht bis zum Ende der Datei.\n"},
  });
}

TEST_F(ScannerCases, StrayCharactersAreReportedWhereTheyStand) {
  Check({
      {"a\n  # b", {Id("a"), Id("b")}, Stray("2:2", "#")},
      {"? ` \\ \x01", {}, Stray("1:0", "?") + Stray("1:2", "`") + Stray("1:4", "\\") + Stray("1:6", "\x01")},
      // A multi-byte character shows whole, and counts its bytes in the column.
      {"\xC3\xA4x \xE2\x82\xAC\xE2\x82\xAC y", {Id("x"), Id("y")},
       Stray("1:0", "\xC3\xA4") + Stray("1:4", "\xE2\x82\xAC\xE2\x82\xAC")},
  });
}

// A NUL byte does not end the line: what follows it is still scanned, and
// the byte itself is reported where it stands, as the substitute character.
TEST_F(Scanner, NulByteIsAStrayCharacterAndTheLineGoesOn) {
  const char text[] = "a;\0 b\n\0c";
  const std::string source(text, sizeof text - 1);
  const std::vector<Token> expected{Id("a"), {TokenSemicolon, ";"}, Id("b"), Id("c")};
  EXPECT_EQ(ScanAll(source), expected);
  EXPECT_EQ(messages_, Stray("1:2", "\x1A") + Stray("2:0", "\x1A"));
}

TEST_F(ScannerCases, TokenTextIsCutAtMaxNameLength) {
  const std::string longest(MaxNameLength, 'n');
  const std::string limit = "Fehler: Die interne Grenze \"MaxNameLength\" wurde erreicht.\n\n";
  const std::string digits = std::string(MaxNameLength, '0') + "12";
  std::string quoted(MaxNameLength, 's');
  quoted.front() = quoted.back() = '"';
  std::string overlong(MaxNameLength + 1, 't');
  overlong.front() = overlong.back() = '"';
  const std::string keywordFirst = std::string("if").append(longest);
  // A name as long as the longest line, and the rest of it after the split,
  // still on line 1.
  const std::string lineLong(LineBufferSize + 900, 'w');
  Check({
      {lineLong.c_str(), {Id(std::string(MaxNameLength, 'w')), Id(std::string(MaxNameLength, 'w'))},
       "src.pas:1:4095: Warnung: Die Zeile ist laenger als 4095 Zeichen; sie wird hier geteilt, und der Rest "
       "gilt als eigene Zeile.\n\nsrc.pas:1:0: " +
           limit + "src.pas:1:0: " + limit},
      {(longest + " x").c_str(), {Id(longest), Id("x")}, ""},
      {(longest + "m x").c_str(), {Id(longest), Id("x")}, "src.pas:1:0: " + limit},
      {keywordFirst.c_str(), {Id(keywordFirst.substr(0, MaxNameLength))}, "src.pas:1:0: " + limit},
      {("; " + digits).c_str(), {{TokenSemicolon, ";"}, Number(digits.substr(0, MaxNameLength), 12)},
       "src.pas:1:2: " + limit},
      // The quotes count: 79 characters pass, 80 are cut.
      {(quoted + " " + overlong).c_str(), {String(quoted), String(overlong.substr(0, MaxNameLength))},
       "src.pas:1:80: " + limit},
  });
}

TEST_F(Scanner, PeekKeepsTheTokenAndItsTextOutlivesTheConsumption) {
  Open("x 5 y");
  EXPECT_EQ(TokenColumn(), 0u);
  EXPECT_EQ(PeekToken(), TokenIdentifier);
  EXPECT_EQ(PeekToken(), TokenIdentifier);
  EXPECT_STREQ(TokenText(), "x");
  ExpectToken(TokenIdentifier);
  EXPECT_STREQ(TokenText(), "x");
  EXPECT_EQ(PeekToken(), TokenNumber);
  EXPECT_EQ(TokenValue(), 5);
  EXPECT_EQ(TokenColumn(), 2u);
  AcceptToken();
  EXPECT_EQ(TokenValue(), 5);
  // The value of a token that is not a number is 0.
  ExpectToken(TokenIdentifier);
  EXPECT_STREQ(TokenText(), "y");
  EXPECT_EQ(TokenValue(), 0);
  EXPECT_EQ(TokenColumn(), 4u);
}

TEST_F(Scanner, ColumnsCountFromTheLineOfTheToken) {
  Open("{ a\n   } b");
  EXPECT_EQ(PeekToken(), TokenIdentifier);
  EXPECT_EQ(SourceLineNumber(), 2u);
  EXPECT_EQ(TokenColumn(), 5u);
}

TEST_F(Scanner, CommentOpenInAnIncludedFileEndsWithIt) {
  TempDir dir;
  Open("a }\n");
  ASSERT_TRUE(PushSourceFile(dir.Write("inc.pas", "b { open\nstill comment\n").c_str()));
  testing::internal::CaptureStderr();
  EXPECT_EQ(PeekToken(), TokenIdentifier);
  EXPECT_STREQ(TokenText(), "b");
  AcceptToken();
  EXPECT_EQ(PeekToken(), TokenIdentifier);
  EXPECT_STREQ(TokenText(), "a");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The including file's "}" is not taken by the comment.
  testing::internal::CaptureStderr();
  AcceptToken();
  EXPECT_EQ(PeekToken(), TokenEof);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            dir_.Path("src.pas") + ":1:2: Fehler: Verirrtes Zeichen \"}\" im Programm\n\n"
            "-:0:2: Fehler: Unerwartetes Ende der Datei\n\n");
}

TEST_F(Scanner, CommentOpenAtTheEndKeepsItsColumnOverLaterLines) {
  Open("x  { open\nstill\n\n");
  testing::internal::CaptureStderr();
  ExpectToken(TokenIdentifier);
  EXPECT_EQ(PeekToken(), TokenEof);
  EXPECT_EQ(TokenColumn(), 3u);
  AcceptToken();
  EXPECT_EQ(PeekToken(), TokenEof);
  EXPECT_EQ(TokenColumn(), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "-:0:3: Fehler: Unerwartetes Ende der Datei\n" + dir_.Path("src.pas") +
                ":1:3: Hinweis: Dieser Kommentar wurde nicht mit \"}\" geschlossen; er reicht bis zum Ende der "
                "Datei.\n\n");
}

TEST_F(Scanner, AfterTheEndOfInputNothingIsReadAgain) {
  Open("x\n  #");
  testing::internal::CaptureStderr();
  ExpectToken(TokenIdentifier);
  EXPECT_EQ(PeekToken(), TokenEof);
  // The stray "#" leaves its column for the end message, but no text.
  EXPECT_STREQ(TokenText(), "");
  EXPECT_EQ(TokenColumn(), 2u);
  AcceptToken();
  // A file opened now is never read: input has ended for good.
  TempDir dir;
  const bool pushed = PushSourceFile(dir.Write("late.pas", "late\n").c_str());
  EXPECT_EQ(PeekToken(), TokenEof);
  ExpectToken(TokenEof);
  EXPECT_EQ(PeekToken(), TokenEof);
  EXPECT_EQ(TokenColumn(), 0u);
  EXPECT_EQ(IncludeDepth(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            dir_.Path("src.pas") + ":2:2: Fehler: Verirrtes Zeichen \"#\" im Programm\n\n"
            "-:0:2: Fehler: Unerwartetes Ende der Datei\n\n");
  EXPECT_TRUE(pushed);
  EXPECT_EQ(ErrorCount, 2u);
}

// A regular expression that matches exactly the given text.
std::string ExactPattern(const std::string& text) {
  std::string pattern = "^";
  pattern += std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
  pattern += "$";
  return pattern;
}

TEST_F(Scanner, ExpectTokenNamesTheExpectedTokenAndEndsTheRun) {
  const std::vector<std::pair<TokenCode, std::string>> cases = {
      {TokenByte, "CHAR"},  {TokenWord, "WORD"},   {TokenAnd, "AND"},
      {TokenOr, "OR"},      {TokenNumber, "token"}, {TokenString, "token"},
      {TokenBegin, "BEGIN"}, {TokenAssign, ":="},   {TokenIdentifier, "<identifier>"},
      {TokenEof, "<eof>"},  {TokenTableKeyword, "TABLE"}, {TokenStringType, "STRING"}};
  Open("\n  ; x");
  // Scanned here: the children share the file offset, so none of them may read.
  ASSERT_EQ(PeekToken(), TokenSemicolon);
  for (const auto& [code, text] : cases) {
    SCOPED_TRACE(text);
    // With no token before it, the note stands at the token found.
    const std::string message = dir_.Path("src.pas") + ":2:2: Fehler: Ein \"" + text +
                                "\" wurde erwartet, aber nicht gefunden.\n" + dir_.Path("src.pas") +
                                ":2:2: Hinweis: Gefunden wurde \";\".\n\n*** Bearbeitung abgebrochen\n";
    EXPECT_EXIT(ExpectToken(code), testing::ExitedWithCode(1), ExactPattern(message));
  }
  // The token a mismatch leaves behind is still there for the right request.
  ExpectToken(TokenSemicolon);
  EXPECT_EQ(PeekToken(), TokenIdentifier);
}

TEST_F(Scanner, TokenListingShowsEachTokenOnceAsWritten) {
  ListingFile = tmpfile();
  ListingFlags() = ListTokens;
  Open("Begin x:=$1F; { c }\n'A' \"s\\\"t\" # y");
  EXPECT_EQ(PeekToken(), TokenBegin);
  // Written when scanned, not when consumed.
  EXPECT_EQ(StreamContents(ListingFile), "\t<Begin>\n");
  PeekToken();
  AcceptToken();
  testing::internal::CaptureStderr();
  while (PeekToken() != TokenEof) AcceptToken();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(StreamContents(ListingFile),
            "\t<Begin>\n\t<x>\n\t<:=>\n\t<$1F>\n\t<;>\n\t<'A'>\n\t<\"s\\\"t\">\n\t<y>\n");
}

TEST_F(Scanner, TokenAndLineSectionsAlternate) {
  ListingFile = tmpfile();
  ListingFlags() = ListTokens | ListSource;
  Open("a b\nc\n");
  ExpectToken(TokenIdentifier);
  ExpectToken(TokenIdentifier);
  ExpectToken(TokenIdentifier);
  const std::string name = dir_.Path("src.pas");
  EXPECT_EQ(StreamContents(ListingFile),
            "; " + name + ":1: a b\n\n\t<a>\n\t<b>\n\n; " + name + ":2: c\n\n\t<c>\n");
}

TEST_F(Scanner, NoTokenListingWithoutItsBit) {
  ListingFile = tmpfile();
  ListingFlags() = ListCode;
  Open("a b\n");
  ExpectToken(TokenIdentifier);
  EXPECT_EQ(StreamContents(ListingFile), "");
}
}  // namespace
