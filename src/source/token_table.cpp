// The token table: keyword and operator texts with their codes, the one
// source of keyword lookup, operator matching and expected-token texts.
#include <span>
#include <string_view>

#include "source/source.h"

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

char UpperCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Case is ignored for the letters A-Z only.
bool SameName(const char* name, std::string_view keyword) {
  for (const char letter : keyword)
    if (UpperCase(*name++) != letter) return false;
  return *name == '\0';
}

// The line's NUL ends the comparison before any read past it.
bool StartsWith(const char* text, std::string_view prefix) {
  for (const char c : prefix)
    if (*text++ != c) return false;
  return true;
}
}  // namespace

TokenCode KeywordCode(const char* name) {
  for (const TokenRow& row : Keywords)
    if (SameName(name, row.text)) return row.code;
  return TokenIdentifier;
}

TokenCode MatchOperator(const char* text, int& length) {
  TokenCode code = TokenNone;
  length = 0;
  for (std::span<const TokenRow> rows : {Operators, std::span<const TokenRow>(OperatorAliases)}) {
    for (const TokenRow& row : rows) {
      const int rowLength = static_cast<int>(row.text.size());
      if (rowLength > length && StartsWith(text, row.text)) {
        code = row.code;
        length = rowLength;
      }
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
