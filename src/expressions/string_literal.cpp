// String literals: their escapes decoded, their bytes placed in code memory.
#include "emitter/emitter.h"
#include "expressions/expressions.h"
#include "source/source.h"

namespace {
// The letter escapes and the control characters they stand for.
struct LetterEscape {
  char letter;
  char byte;
};
constexpr LetterEscape LetterEscapes[] = {
    {'a', 0x07}, {'b', 0x08}, {'e', 0x1B}, {'f', 0x0C}, {'n', 0x0A}, {'r', 0x0D}, {'t', 0x09},
};

bool IsOctalDigit(char c) { return c >= '0' && c <= '7'; }

// The character after a backslash that is not an octal number: a letter
// escape, or the character itself (so \\ and \" give \ and ").
char EscapedCharacter(char c) {
  for (const LetterEscape& escape : LetterEscapes)
    if (escape.letter == c) return escape.byte;
  return c;
}

// Decodes the escape behind a backslash at text; returns the byte and moves
// text past the escape. A digit 0-3 starts up to three octal digits (\377).
char DecodeEscape(const char*& text) {
  const char first = *text++;
  if (first < '0' || first > '3') return EscapedCharacter(first);
  unsigned value = static_cast<unsigned>(first - '0');
  for (int more = 0; more < 2 && IsOctalDigit(*text); ++more)
    value = value * 8 + static_cast<unsigned>(*text++ - '0');
  return static_cast<char>(value);
}
}  // namespace

uint16_t StoreStringLiteral(const char* tokenText) {
  // Token text is at most MaxNameLength characters and never decodes longer.
  char bytes[MaxNameLength + 1];
  unsigned count = 0;
  const char* text = tokenText;
  if (*text == '"') ++text;
  while (*text != '\0' && *text != '"' && count < MaxNameLength) {
    const char c = *text++;
    if (c != '\\') {
      bytes[count++] = c;
    } else if (*text != '\0') {
      bytes[count++] = DecodeEscape(text);
    }
  }
  // Only the empty literal is passed without a count: one zero byte.
  bytes[count] = '\0';
  return CodeConstData(bytes, count);
}
