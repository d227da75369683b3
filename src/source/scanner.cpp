// The scanner: tokens with one token of look-ahead, read in place from the
// source reader's lines.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "diagnostics/diagnostics.h"
#include "source/source.h"

namespace {
const char emptyLine[] = "";

// Everything the scanner remembers between tokens; reset by assigning a
// fresh one. The pending token lives in TokenLookAhead, whose inline checks
// the parser reads without a call.
struct ScannerState {
  // The line being scanned: the reader's line, the empty text at a file's
  // end, or null once input has ended. The first scan fetches the first line.
  const char* line = emptyLine;
  const char* cursor = emptyLine;
  // The current token's first character, or the line itself before one has
  // been started in the current scan. Only a line's fetch can part it from
  // its line: then its column is kept in tokenColumn and it becomes null.
  // Lines are fewer than tokens, so the column is worked out per line.
  const char* tokenBegin = nullptr;
  unsigned tokenColumn = 0;
  // As long as a line, so that a name is copied whole without a test of the
  // room left for each character, and cut to MaxNameLength after.
  char tokenText[LineBufferSize] = {};
  // A token other than a name keeps its text in the line until TokenText
  // asks for it: operators are most tokens, and their text is rarely wanted.
  // Null when tokenText holds the text.
  const char* untakenText = nullptr;
  // Kept modulo 65536 while the digits accumulate.
  unsigned tokenValue = 0;
  // Where the token scanned last ends and its code, and the same of the
  // token before it: a missing token belongs right behind that one. A
  // token's end is kept as a pointer into its line, which costs a store
  // per token, and made a place only when its line is left (null then).
  const char* lastEndAt = nullptr;
  const char* previousEndAt = nullptr;
  SourcePlace lastEnd;
  SourcePlace previousEnd;
  TokenCode lastCode = TokenNone;
  TokenCode previousCode = TokenNone;
};
ScannerState state;

// The classes of the 256 byte values, looked up once per character instead
// of a chain of comparisons in the scanner's inner loops.
enum CharClass : uint8_t { CharLetter = 1, CharDecimal = 2, CharHexLetter = 4, CharNameMark = 8, CharSpace = 16 };

constexpr std::array<uint8_t, 256> BuildCharClasses() {
  std::array<uint8_t, 256> classes{};
  for (int c = 'A'; c <= 'Z'; ++c) classes[c] |= CharLetter;
  for (int c = 'a'; c <= 'z'; ++c) classes[c] |= CharLetter;
  for (int c = '0'; c <= '9'; ++c) classes[c] |= CharDecimal;
  for (int c = 'A'; c <= 'F'; ++c) classes[c] |= CharHexLetter;
  for (int c = 'a'; c <= 'f'; ++c) classes[c] |= CharHexLetter;
  classes['?'] |= CharNameMark;
  classes['_'] |= CharNameMark;
  for (int c = '\t'; c <= '\r'; ++c) classes[c] |= CharSpace;
  classes[' '] |= CharSpace;
  return classes;
}

constexpr std::array<uint8_t, 256> CharClasses = BuildCharClasses();

bool HasClass(unsigned char c, unsigned mask) { return (CharClasses[c] & mask) != 0; }
bool IsLetter(unsigned char c) { return HasClass(c, CharLetter); }
bool IsDecimal(unsigned char c) { return HasClass(c, CharDecimal); }
bool IsHex(unsigned char c) { return HasClass(c, CharDecimal | CharHexLetter); }
bool IsNameChar(unsigned char c) { return HasClass(c, CharLetter | CharDecimal | CharNameMark); }
bool IsHighByte(unsigned char c) { return c >= 0x80; }
bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }
bool IsWhiteSpace(unsigned char c) { return HasClass(c, CharSpace); }

bool IsDigitOf(unsigned char c, unsigned base) {
  if (base == 2) return c == '0' || c == '1';
  return base == 10 ? IsDecimal(c) : IsHex(c);
}

// Letters lie above "?", so "A" and "a" both become 10.
unsigned DigitValue(unsigned char c) { return (c > '?' ? c + 9u : c) & 15u; }

unsigned char Current() { return static_cast<unsigned char>(*state.cursor); }

SourcePlace PlaceInLine(const char* at);

// The ends of the last two tokens become places before their line goes.
[[gnu::noinline]] void KeepTokenEnds() {
  const SourcePlace line = SourceLinePlace();
  if (state.lastEndAt != nullptr) {
    state.lastEnd = line;
    state.lastEnd.column = static_cast<uint16_t>(state.lastEndAt - state.line);
  }
  if (state.previousEndAt != nullptr) {
    state.previousEnd = line;
    state.previousEnd.column = static_cast<uint16_t>(state.previousEndAt - state.line);
  }
  state.lastEndAt = state.previousEndAt = nullptr;
}

// False once input has ended.
bool FetchLine() {
  if (state.lastEndAt != nullptr) KeepTokenEnds();
  if (state.tokenBegin != nullptr) {
    state.tokenColumn = static_cast<unsigned>(state.tokenBegin - state.line);
    state.tokenBegin = nullptr;
  }
  // No line while the reader reads: a message it reports is on its new
  // line, which the scanner does not hold yet.
  state.line = nullptr;
  state.line = ReadSourceLine();
  state.cursor = state.line;
  return state.line != nullptr;
}

// A place in the line being scanned: the reader stands at that line until
// the scanner asks for the next.
SourcePlace PlaceInLine(const char* at) {
  SourcePlace place = SourceLinePlace();
  place.column = static_cast<uint16_t>(std::min<ptrdiff_t>(at - state.line, 0xFFFF));
  return place;
}

// The next token's first character; null once input has ended. The inner
// loops walk a local pointer: a store through a char pointer could change
// the global cursor, so the global would be reloaded each time.
const char* SkipWhiteSpace() {
  for (;;) {
    const char* p = state.cursor;
    while (IsWhiteSpace(static_cast<unsigned char>(*p))) ++p;
    if (*p != '\0') return p;
    if (!FetchLine()) return nullptr;
  }
}

// Comments don't nest, and the end of the file that holds one ends it too:
// should that end the input, its message names the "{".
// False once input has ended.
bool SkipComment() {
  // Where the comment opened is made a place only when it runs on past its
  // line: most comments end where they begin.
  const char* openedAt = state.cursor - 1;
  SourcePlace opened;
  for (;;) {
    if (const char* close = strchr(state.cursor, '}')) {
      state.cursor = close + 1;
      return true;
    }
    if (openedAt != nullptr) {
      opened = PlaceInLine(openedAt);
      openedAt = nullptr;
    }
    if (!FetchLine()) return false;
    if (*state.line == '\0') {
      NoteUnclosedAtEnd(opened, Msg::UnclosedComment);
      return true;
    }
  }
}

void ScanDigits(unsigned base) {
  for (; IsDigitOf(Current(), base); ++state.cursor)
    state.tokenValue = (state.tokenValue * base + DigitValue(Current())) & 0xFFFF;
}

// "0b" and "0x" count only when a digit of their base follows; otherwise the
// zero begins a decimal number, where leading zeros add nothing.
TokenCode ScanZero() {
  unsigned base = 10;
  if (state.cursor[0] == 'b' && IsDigitOf(state.cursor[1], 2)) base = 2;
  if (state.cursor[0] == 'x' && IsDigitOf(state.cursor[1], 16)) base = 16;
  if (base != 10) ++state.cursor;
  ScanDigits(base);
  return TokenNumber;
}

// "$" and "%" without a digit behind them are stray characters.
TokenCode ScanPrefixed(unsigned base) {
  if (!IsDigitOf(Current(), base)) return TokenNone;
  ScanDigits(base);
  return TokenNumber;
}

// The byte count of a character literal's content (1 to 3) when a closing
// quote follows it, else 0. Each test reads no further than a non-NUL byte.
int CharLiteralLength(const unsigned char* p) {
  if (p[0] != '\0' && p[1] == '\'') return 1;
  if ((p[0] & 0xE0) == 0xC0 && IsContinuation(p[1]) && p[2] == '\'') return 2;
  if ((p[0] & 0xF0) == 0xE0 && IsContinuation(p[1]) && IsContinuation(p[2]) && p[3] == '\'') return 3;
  return 0;
}

unsigned CharLiteralValue(const unsigned char* p, int length) {
  // A single byte is taken as signed: 0x80 and above become 0xFF00 plus it.
  if (length == 1) return IsHighByte(p[0]) ? 0xFF00u + p[0] : p[0];
  if (length == 2) return (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu);
  return (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
}

TokenCode ScanCharLiteral() {
  const unsigned char* content = reinterpret_cast<const unsigned char*>(state.cursor);
  const int length = CharLiteralLength(content);
  if (length == 0) return TokenNone;
  state.tokenValue = CharLiteralValue(content, length);
  state.cursor += length + 1;
  return TokenNumber;
}

// The end of the line's text before its line break (LF or CR LF).
const char* LineBreakStart() {
  const char* end = state.cursor + strlen(state.cursor);
  if (end > state.cursor && end[-1] == '\n') --end;
  if (end > state.cursor && end[-1] == '\r') --end;
  return end;
}

// An escaped character (backslash and the next one) never closes the
// string, so "a\\" ends at its last quote and "a\"b" holds a quote.
TokenCode ScanString() {
  for (const char* p = state.cursor; *p != '\0'; ++p) {
    if (*p == '\\' && p[1] != '\0') {
      ++p;
    } else if (*p == '"') {
      state.cursor = p + 1;
      return TokenString;
    }
  }
  Error(Msg::UnterminatedString);
  state.cursor = LineBreakStart();
  return TokenString;
}

TokenCode ScanOperator(const char* start) {
  const OperatorMatch match = MatchOperator(start);
  if (match.code != TokenNone) state.cursor = start + match.length;
  return match.code;
}

void TooLong() { Error(Msg::InternalLimit, "MaxNameLength"); }

// A name's characters are copied as they are passed: names are most
// tokens, and a second walk over them to copy the text would cost as much
// as the scan. The copy's length spares the keyword lookup a walk of its
// own.
TokenCode ScanName(char first) {
  const char* p = state.cursor;
  char* out = state.tokenText;
  *out++ = first;
  while (IsNameChar(static_cast<unsigned char>(*p))) *out++ = *p++;
  state.untakenText = nullptr;
  state.cursor = p;
  size_t length = static_cast<size_t>(out - state.tokenText);
  if (length > MaxNameLength) {
    length = MaxNameLength;
    TooLong();
  }
  state.tokenText[length] = '\0';
  return KeywordCode(std::string_view(state.tokenText, length));
}

// Classifies a token other than a name or comment by its first character
// at start, which the cursor has passed, and moves past the rest of it.
// TokenNone marks a stray character.
TokenCode ScanBody(const char* start) {
  const unsigned char first = static_cast<unsigned char>(*start);
  switch (first) {
    case '0':
      return ScanZero();
    case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
      state.tokenValue = DigitValue(first);
      ScanDigits(10);
      return TokenNumber;
    case '$':
      return ScanPrefixed(16);
    case '%':
      return ScanPrefixed(2);
    case '\'':
      return ScanCharLiteral();
    case '"':
      return ScanString();
    default:
      return ScanOperator(start);
  }
}

// Copies the untaken text, the first MaxNameLength characters of it.
void TakeText() {
  const size_t length = static_cast<size_t>(state.cursor - state.untakenText);
  const size_t kept = length > MaxNameLength ? MaxNameLength : length;
  memcpy(state.tokenText, state.untakenText, kept);
  state.tokenText[kept] = '\0';
  state.untakenText = nullptr;
}

// The text runs from the token start to the cursor; one too long is
// reported now, where it stands, though copied only when asked for.
void LeaveText(const char* start) {
  state.untakenText = start;
  if (state.cursor - state.untakenText > MaxNameLength) TooLong();
}

// A stray character takes the bytes of its multi-byte character along.
void TakeStrayText(const char* start) {
  while (IsHighByte(Current())) ++state.cursor;
  LeaveText(start);
  TakeText();
}

// 'Hello' is a Pascal string: a quote that opens more than one character
// before the next quote on its line.
void NoteSingleQuotes(const char* start) {
  if (*start != '\'') return;
  const char* close = strchr(start + 1, '\'');
  if (close != nullptr && close - start > 2) AddNote(PlaceInLine(start), Msg::DoubleQuotes);
}

void ListToken() {
  if (!ListingWanted(ListTokens)) return;
  ListingSection("token");
  fprintf(ListingFile, "\t<%s>\n", TokenText());
}

// A scan that begins once input has ended starts no token: column 0.
const char* NoInput() {
  state.tokenColumn = 0;
  return nullptr;
}

// Reads the next token and returns its code; comments and stray
// characters are passed over, so a scan always ends with a token.
TokenCode ScanToken() {
  state.previousEndAt = state.lastEndAt;
  if (state.lastEndAt == nullptr) state.previousEnd = state.lastEnd;
  state.previousCode = state.lastCode;
  state.tokenValue = 0;
  state.tokenBegin = state.line;
  for (;;) {
    const char* const start = state.line != nullptr ? SkipWhiteSpace() : NoInput();
    if (start == nullptr) break;
    // Read before the cursor is stored: that store might alias the character,
    // which would then be read again.
    const unsigned char first = static_cast<unsigned char>(*start);
    state.cursor = start + 1;
    state.tokenBegin = start;
    TokenCode code;
    if (IsLetter(first)) {
      code = ScanName(static_cast<char>(first));
    } else if (first == '{') {
      if (!SkipComment()) break;
      continue;
    } else if (code = ScanBody(start); code != TokenNone) {
      LeaveText(start);
    } else {
      TakeStrayText(start);
      NoteSingleQuotes(start);
      Error(Msg::StrayCharacter, state.tokenText);
      continue;
    }
    ListToken();
    state.lastEndAt = state.cursor;
    state.lastCode = code;
    return code;
  }
  // A stray character just before the end leaves no text behind.
  state.tokenText[0] = '\0';
  state.untakenText = nullptr;
  state.lastCode = TokenEof;
  return TokenEof;
}
}  // namespace

TokenCode TokenLookAhead::pending = TokenNone;

void TokenLookAhead::Scan() { pending = ScanToken(); }

void TokenLookAhead::Mismatch(TokenCode expected) {
  NoteMismatch(expected);
  FatalError(Msg::ExpectedToken, ExpectedTokenText(expected));
}

SourcePlace PreviousTokenEnd() {
  return state.previousEndAt != nullptr ? PlaceInLine(state.previousEndAt) : state.previousEnd;
}

TokenCode PreviousToken() { return state.previousCode; }

const char* ScannedLineText(const SourcePlace& place) {
  if (state.line == nullptr || place.file != CurrentPlace().file || place.line != SourceLineNumber()) return nullptr;
  return *state.line != '\0' ? state.line : nullptr;
}

const char* TokenText() {
  if (state.untakenText != nullptr) TakeText();
  return state.tokenText;
}

unsigned short TokenValue() { return static_cast<unsigned short>(state.tokenValue); }

unsigned TokenColumn() {
  return state.tokenBegin != nullptr ? static_cast<unsigned>(state.tokenBegin - state.line) : state.tokenColumn;
}

void ResetScanner() {
  state = ScannerState{};
  TokenLookAhead::pending = TokenNone;
}
