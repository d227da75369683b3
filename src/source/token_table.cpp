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

// Case is ignored for the letters A-Z only. Keywords are written in the
// capitals A-Z, and only a capital and its small letter give that capital
// once bit 5 is cleared, so the mask folds exactly as FoldCase would. The
// name is as long as the keyword.
bool SameName(std::string_view name, std::string_view keyword) {
  for (size_t i = 0; i < keyword.size(); ++i)
    if ((name[i] & ~0x20) != keyword[i]) return false;
  return true;
}

constexpr bool KeywordsAreCapitals(std::span<const TokenRow> rows) {
  for (const TokenRow& row : rows)
    for (const char c : row.text)
      if (c < 'A' || c > 'Z') return false;
  return true;
}
static_assert(KeywordsAreCapitals(Keywords), "keywords are compared by masking bit 5");

// Keywords are found through an index of their rows built at compile time
// from the table above, so the table stays the one source. The hash takes
// the length and the folded first and last letters, with multipliers
// searched at compile time so that no two keywords share a slot: a name
// then costs one slot and at most one comparison.
constexpr size_t KeywordSlots = 256;
constexpr size_t ShortestKeyword = 2;
constexpr size_t LongestKeyword = 9;

struct KeywordMultipliers {
  unsigned first;
  unsigned last;
};

constexpr size_t KeywordHash(KeywordMultipliers m, char first, char last, size_t length) {
  return (static_cast<unsigned char>(first) * m.first + static_cast<unsigned char>(last) * m.last +
          length * 13u) & (KeywordSlots - 1);
}

constexpr size_t KeywordSlot(KeywordMultipliers m, std::string_view text) {
  return KeywordHash(m, text.front(), text.back(), text.size());
}

constexpr bool SlotsAreDistinct(KeywordMultipliers m) {
  std::array<bool, KeywordSlots> taken{};
  for (const TokenRow& row : Keywords) {
    const size_t slot = KeywordSlot(m, row.text);
    if (taken[slot]) return false;
    taken[slot] = true;
  }
  return true;
}

// The first pair that gives every keyword a slot of its own; {0, 0} if none.
constexpr KeywordMultipliers FindKeywordMultipliers() {
  for (unsigned first = 1; first < KeywordSlots; ++first)
    for (unsigned last = 1; last < KeywordSlots; ++last)
      if (SlotsAreDistinct({first, last})) return {first, last};
  return {0, 0};
}

constexpr KeywordMultipliers Multipliers = FindKeywordMultipliers();
static_assert(Multipliers.first != 0, "the keywords need a hash with a slot for each");

// Slot i holds a keyword's row number + 1, or 0 when free.
constexpr std::array<uint8_t, KeywordSlots> BuildKeywordIndex() {
  std::array<uint8_t, KeywordSlots> index{};
  for (size_t row = 0; row < Keywords.size(); ++row)
    index[KeywordSlot(Multipliers, Keywords[row].text)] = static_cast<uint8_t>(row + 1);
  return index;
}

constexpr std::array<uint8_t, KeywordSlots> KeywordIndex = BuildKeywordIndex();

constexpr bool KeywordsFitTheIndex() {
  for (const TokenRow& row : Keywords)
    if (row.text.size() > LongestKeyword || row.text.size() < ShortestKeyword) return false;
  return Keywords.size() < KeywordSlots / 2;
}
static_assert(KeywordsFitTheIndex(), "the keyword index needs short keywords and free slots");

// The characters that begin or end some keyword, in either case: most names
// (i, p12, count) fail this test and never reach the index.
enum KeywordEdge : uint8_t { BeginsKeyword = 1, EndsKeyword = 2 };

constexpr char LowerCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr std::array<uint8_t, 256> BuildKeywordEdges() {
  std::array<uint8_t, 256> edges{};
  for (const TokenRow& row : Keywords) {
    for (const char c : {row.text.front(), LowerCase(row.text.front())})
      edges[static_cast<unsigned char>(c)] |= BeginsKeyword;
    for (const char c : {row.text.back(), LowerCase(row.text.back())})
      edges[static_cast<unsigned char>(c)] |= EndsKeyword;
  }
  return edges;
}

constexpr std::array<uint8_t, 256> KeywordEdges = BuildKeywordEdges();

bool HasEdge(char c, KeywordEdge edge) { return (KeywordEdges[static_cast<unsigned char>(c)] & edge) != 0; }

// Every operator is one or two characters long; the table by first
// character holds the one-character operator and the two-character ones
// that begin with it, aliases included, so a match costs two look-ups.
constexpr size_t PairsPerCharacter = 2;

struct OperatorChoices {
  TokenCode alone = TokenNone;
  uint8_t pairs = 0;  // the entries of second and pair in use
  std::array<char, PairsPerCharacter> second{};
  std::array<TokenCode, PairsPerCharacter> pair{};
};

constexpr const TokenRow& OperatorRow(size_t n) {
  return n < Operators.size() ? Operators[n] : OperatorAliases[n - Operators.size()];
}
constexpr size_t OperatorRowCount = Operators.size() + std::size(OperatorAliases);

// One entry for every byte value, so that any byte indexes it. Empty when
// an operator is longer than two characters or when some character begins
// more pairs than fit.
constexpr std::array<OperatorChoices, 256> BuildOperatorIndex() {
  std::array<OperatorChoices, 256> index{};
  for (size_t n = 0; n < OperatorRowCount; ++n) {
    const std::string_view text = OperatorRow(n).text;
    if (text.size() > 2) return {};
    OperatorChoices& choices = index[static_cast<unsigned char>(text.front())];
    if (text.size() == 1) {
      choices.alone = OperatorRow(n).code;
      continue;
    }
    if (choices.pairs == PairsPerCharacter) return {};
    choices.second[choices.pairs] = text[1];
    choices.pair[choices.pairs] = OperatorRow(n).code;
    ++choices.pairs;
  }
  return index;
}

constexpr std::array<OperatorChoices, 256> OperatorIndex = BuildOperatorIndex();

constexpr bool EveryOperatorIsIndexed() {
  for (size_t n = 0; n < OperatorRowCount; ++n) {
    const std::string_view text = OperatorRow(n).text;
    const OperatorChoices& choices = OperatorIndex[static_cast<unsigned char>(text.front())];
    bool found = text.size() == 1 && choices.alone == OperatorRow(n).code;
    for (size_t i = 0; i < choices.pairs; ++i)
      found = found || (text.size() == 2 && choices.second[i] == text[1] && choices.pair[i] == OperatorRow(n).code);
    if (!found) return false;
  }
  return true;
}
static_assert(EveryOperatorIsIndexed(), "every operator row is reachable by its first character");
}  // namespace

TokenCode KeywordCode(std::string_view name) {
  const size_t length = name.size();
  if (length < ShortestKeyword || length > LongestKeyword || !HasEdge(name.front(), BeginsKeyword) ||
      !HasEdge(name.back(), EndsKeyword))
    return TokenIdentifier;
  // Both edges are letters here, so clearing bit 5 gives their capitals.
  const char first = static_cast<char>(name.front() & ~0x20);
  const char last = static_cast<char>(name.back() & ~0x20);
  const uint8_t entry = KeywordIndex[KeywordHash(Multipliers, first, last, length)];
  if (entry == 0) return TokenIdentifier;
  const TokenRow& row = Keywords[entry - 1u];
  return row.text.size() == length && SameName(name, row.text) ? row.code : TokenIdentifier;
}

// The text's NUL never equals a second character, so nothing is read past it.
OperatorMatch MatchOperator(const char* text) {
  const OperatorChoices& choices = OperatorIndex[static_cast<unsigned char>(text[0])];
  for (size_t i = 0; i < choices.pairs; ++i)
    if (text[1] == choices.second[i]) return {choices.pair[i], 2};
  return {choices.alone, choices.alone != TokenNone ? 1 : 0};
}

const char* ExpectedTokenText(TokenCode code) {
  const char* text = "token";
  for (const TokenRow& row : TokenTable)
    if (row.code == code) text = row.text.data();
  return text;
}

bool StartsStatement(TokenCode code) {
  static constexpr TokenCode Starters[] = {
      TokenIdentifier, TokenBegin, TokenReturn, TokenIf,   TokenWhile, TokenRepeat, TokenLoop,
      TokenFor,        TokenCase,  TokenBreak,  TokenExit, TokenContinue, TokenLock, TokenInline,
      TokenIncr,       TokenDecr,  TokenShl,    TokenShr,  TokenSet,   TokenClr,    TokenCpl,
  };
  for (TokenCode starter : Starters)
    if (starter == code) return true;
  return false;
}
