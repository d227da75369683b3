// The token table: keyword and operator texts with their codes, the one
// source of keyword lookup, operator matching and expected-token texts.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "source/source.h"
#include "symbols/symbols.h"

namespace {
// Every text is a NUL-terminated literal, so text.data() is a C string.
struct TokenRow {
  std::string_view text;
  TokenCode code;
};

constexpr TokenRow TokenTable[] = {
    {"ADDR", TokenAddr},
    {"AND", TokenAnd},
    {"ARRAY", TokenArray},
    {"BEGIN", TokenBegin},
    {"BREAK", TokenBreak},
    {"BYTE", TokenByte},
    {"CHAR", TokenByte},
    {"CASE", TokenCase},
    {"CLR", TokenClr},
    {"CONST", TokenConst},
    {"CONTINUE", TokenContinue},
    {"CPL", TokenCpl},
    {"DECR", TokenDecr},
    {"DIV", TokenDiv},
    {"DO", TokenDo},
    {"ELSE", TokenElse},
    {"END", TokenEnd},
    {"EXIT", TokenExit},
    {"EXTERN", TokenExtern},
    {"FOR", TokenFor},
    {"HI", TokenHi},
    {"IF", TokenIf},
    {"IN", TokenIn},
    {"INCR", TokenIncr},
    {"INLINE", TokenInline},
    {"INTEGER", TokenWord},
    {"INTERN", TokenIntern},
    {"INTERRUPT", TokenInterrupt},
    {"LO", TokenLo},
    {"LOCK", TokenLock},
    {"LOOP", TokenLoop},
    {"MOD", TokenMod},
    {"NOT", TokenNot},
    {"OF", TokenOf},
    {"OR", TokenOr},
    {"PROCEDURE", TokenProcedure},
    {"PROGRAM", TokenProgram},
    {"REPEAT", TokenRepeat},
    {"RETURN", TokenReturn},
    {"QUICK", TokenQuick},
    {"SET", TokenSet},
    {"SHL", TokenShl},
    {"SHR", TokenShr},
    {"STRING", TokenStringType},
    {"TABLE", TokenTableKeyword},
    {"THEN", TokenThen},
    {"TO", TokenTo},
    {"UNTIL", TokenUntil},
    {"VAR", TokenVar},
    {"WHILE", TokenWhile},
    {"WORD", TokenWord},
    {"XOR", TokenXor},
    // The separator between keyword and operator rows.
    {"", TokenNone},
    {"!", TokenBang},
    {"!+", TokenPlusCarry},
    {"!-", TokenMinusCarry},
    {"(", TokenLParen},
    {")", TokenRParen},
    {"*", TokenStar},
    {"+", TokenPlus},
    {",", TokenComma},
    {"-", TokenMinus},
    {".", TokenPeriod},
    {"..", TokenRange},
    {":", TokenColon},
    {":=", TokenAssign},
    {";", TokenSemicolon},
    {"<", TokenLess},
    {"<=", TokenLessEqual},
    {"<>", TokenNotEqual},
    {"=", TokenEqual},
    {">", TokenGreater},
    {">=", TokenGreaterEqual},
    {"@", TokenAt},
    {"[", TokenLBracket},
    {"]", TokenRBracket},
    {"^", TokenCaret},
    {"~", TokenTilde},
    {"<identifier>", TokenIdentifier},
    {"<eof>", TokenEof},
};

constexpr int KeywordRows = 52;
constexpr std::span<const TokenRow> Keywords(TokenTable, KeywordRows);
// The rows behind the separator up to "<identifier>".
constexpr std::span<const TokenRow> Operators(TokenTable + KeywordRows + 1,
                                              std::size(TokenTable) - KeywordRows - 3);

// "&" and the vertical bar are spellings of AND and OR without a row of
// their own, so an expected AND or OR is always shown as the keyword.
constexpr TokenRow OperatorAliases[] = {{"&", TokenAnd}, {"|", TokenOr}};

static_assert(TokenTable[KeywordRows].code == TokenNone, "the separator follows the keywords");
static_assert(Operators.back().code == TokenTilde, "the operators end before <identifier>");

// Case is ignored for the letters A-Z only.
bool SameName(const char* name, std::string_view keyword) {
  for (const char letter : keyword)
    if (FoldCase(*name++) != letter) return false;
  return *name == '\0';
}

// Keywords are found through an open-addressed index of their rows, built
// at compile time from the table above, so the table stays the one source.
// The hash takes the length and the folded first and last letters.
constexpr size_t KeywordSlots = 256;
constexpr size_t LongestKeyword = 9;

constexpr size_t KeywordHash(char first, char last, size_t length) {
  return (static_cast<unsigned char>(first) * 31u + static_cast<unsigned char>(last) * 7u + length * 13u) &
         (KeywordSlots - 1);
}

// Slot i holds a keyword's row number + 1, or 0 when free.
constexpr std::array<uint8_t, KeywordSlots> BuildKeywordIndex() {
  std::array<uint8_t, KeywordSlots> index{};
  for (size_t row = 0; row < Keywords.size(); ++row) {
    const std::string_view text = Keywords[row].text;
    size_t slot = KeywordHash(text.front(), text.back(), text.size());
    while (index[slot] != 0) slot = (slot + 1) & (KeywordSlots - 1);
    index[slot] = static_cast<uint8_t>(row + 1);
  }
  return index;
}

constexpr std::array<uint8_t, KeywordSlots> KeywordIndex = BuildKeywordIndex();

constexpr bool KeywordsFitTheIndex() {
  for (const TokenRow& row : Keywords)
    if (row.text.size() > LongestKeyword || row.text.empty()) return false;
  return Keywords.size() < KeywordSlots / 2;
}
static_assert(KeywordsFitTheIndex(), "the keyword index needs short keywords and free slots");

// The operator rows, aliases behind them, by their first character: up to
// three row numbers + 1 each, in table order, so that a token is matched
// against only the rows that can begin it.
constexpr size_t OperatorRowsPerCharacter = 3;
using OperatorCandidates = std::array<uint8_t, OperatorRowsPerCharacter>;

constexpr const TokenRow& OperatorRow(size_t n) {
  return n < Operators.size() ? Operators[n] : OperatorAliases[n - Operators.size()];
}
constexpr size_t OperatorRowCount = Operators.size() + std::size(OperatorAliases);

// Empty when some character begins more rows than fit.
constexpr std::array<OperatorCandidates, 128> BuildOperatorIndex() {
  std::array<OperatorCandidates, 128> index{};
  for (size_t n = 0; n < OperatorRowCount; ++n) {
    OperatorCandidates& rows = index[static_cast<unsigned char>(OperatorRow(n).text.front()) & 127];
    size_t free = 0;
    while (free < rows.size() && rows[free] != 0) ++free;
    if (free == rows.size()) return {};
    rows[free] = static_cast<uint8_t>(n + 1);
  }
  return index;
}

constexpr std::array<OperatorCandidates, 128> OperatorIndex = BuildOperatorIndex();

constexpr bool EveryOperatorIsIndexed() {
  for (size_t n = 0; n < OperatorRowCount; ++n) {
    const unsigned char first = static_cast<unsigned char>(OperatorRow(n).text.front());
    bool found = false;
    for (uint8_t row : OperatorIndex[first & 127]) found = found || (first < 128 && row == n + 1);
    if (!found) return false;
  }
  return true;
}
static_assert(EveryOperatorIsIndexed(), "every operator row is reachable by its first character");

// The line's NUL ends the comparison before any read past it.
bool StartsWith(const char* text, std::string_view prefix) {
  for (const char c : prefix)
    if (*text++ != c) return false;
  return true;
}
}  // namespace

TokenCode KeywordCode(const char* name) {
  size_t length = 0;
  while (length <= LongestKeyword && name[length] != '\0') ++length;
  if (length == 0 || length > LongestKeyword) return TokenIdentifier;
  size_t slot = KeywordHash(FoldCase(name[0]), FoldCase(name[length - 1]), length);
  for (; KeywordIndex[slot] != 0; slot = (slot + 1) & (KeywordSlots - 1)) {
    const TokenRow& row = Keywords[KeywordIndex[slot] - 1];
    if (SameName(name, row.text)) return row.code;
  }
  return TokenIdentifier;
}

TokenCode MatchOperator(const char* text, int& length) {
  TokenCode code = TokenNone;
  length = 0;
  const unsigned char first = static_cast<unsigned char>(text[0]);
  if (first >= 128) return code;
  for (const uint8_t n : OperatorIndex[first]) {
    if (n == 0) break;
    const TokenRow& row = OperatorRow(n - 1u);
    const int rowLength = static_cast<int>(row.text.size());
    if (rowLength > length && StartsWith(text, row.text)) {
      code = row.code;
      length = rowLength;
    }
  }
  return code;
}

const char* ExpectedTokenText(TokenCode code) {
  const char* text = "token";
  for (const TokenRow& row : TokenTable)
    if (row.code == code) text = row.text.data();
  return text;
}
