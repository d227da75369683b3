// Expectations written into the source as comment lines, and the language's
// notations for the numbers and texts in them.
#include <cstdio>
#include <cstring>
#include <fstream>

#include "run/run.h"

namespace {
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A notation of numbers: its prefix and its base. Decimal, without a
// prefix, comes last, so that every text finds one.
struct Notation {
  const char* prefix;
  unsigned base;
};
constexpr Notation Notations[] = {{"0x", 16}, {"0b", 2}, {"$", 16}, {"%", 2}, {"", 10}};

const Notation& NotationOf(const std::string& text) {
  for (const Notation& n : Notations)
    if (text.rfind(n.prefix, 0) == 0) return n;
  return Notations[std::size(Notations) - 1];
}

// The escapes of the language's strings that are a letter, with the byte
// each stands for: read in a literal and written into one.
constexpr char EscapeLetters[] = "a\x07" "b\x08" "e\x1b" "f\x0c" "n\n" "r\r" "t\t";

// The comparisons an expectation may make, longest first so that "<="
// is not read as "<".
struct Relation {
  const char* text;
  bool (*holds)(unsigned long long actual, unsigned long long expected);
};
constexpr Relation Relations[] = {
    {"<=", [](unsigned long long a, unsigned long long e) { return a <= e; }},
    {">=", [](unsigned long long a, unsigned long long e) { return a >= e; }},
    {"<>", [](unsigned long long a, unsigned long long e) { return a != e; }},
    {"=", [](unsigned long long a, unsigned long long e) { return a == e; }},
    {"<", [](unsigned long long a, unsigned long long e) { return a < e; }},
    {">", [](unsigned long long a, unsigned long long e) { return a > e; }},
};

const Relation* RelationAt(const std::string& text, size_t at) {
  for (const Relation& r : Relations)
    if (text.compare(at, strlen(r.text), r.text) == 0) return &r;
  return nullptr;
}

bool IsDigitOf(unsigned char c, unsigned base) {
  if (base == 2) return c == '0' || c == '1';
  if (base == 10) return isdigit(c) != 0;
  return isxdigit(c) != 0;
}

// All of text as digits of the base; false when one is not, or the value
// grows past highest.
bool ReadDigits(const std::string& text, unsigned base, unsigned long long& value,
                unsigned long long highest) {
  if (text.empty()) return false;
  unsigned long long sum = 0;
  for (unsigned char c : text) {
    if (!IsDigitOf(c, base)) return false;
    sum = sum * base + static_cast<unsigned>(isdigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    if (sum > highest) return false;
  }
  value = sum;
  return true;
}

// The value's digits in the base, at least width of them.
std::string Digits(unsigned long long value, unsigned base, size_t width, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;  // the lowest digit first, turned at the end
  do {
    text += digits[value % base];
    value /= base;
  } while (value != 0 || text.size() < width);
  return std::string(text.rbegin(), text.rend());
}

// Hex digits are written in the case of the first letter among them;
// without one, in lower case, as -p prints them.
bool HasUpperLetters(const std::string& digits) {
  for (unsigned char c : digits)
    if (isalpha(c)) return isupper(c) != 0;
  return false;
}

// 'A', or one character of two or three bytes of UTF-8, between quotes.
bool ReadCharacter(const std::string& text, unsigned long long& value) {
  if (text.size() < 3 || text.front() != '\'' || text.back() != '\'') return false;
  const std::string inner = text.substr(1, text.size() - 2);
  const auto b = [&](size_t i) { return static_cast<unsigned char>(inner[i]); };
  if (inner.size() == 1) value = b(0) >= 0x80 ? 0xFF00u + b(0) : b(0);
  else if (inner.size() == 2 && (b(0) & 0xE0) == 0xC0 && (b(1) & 0xC0) == 0x80)
    value = (b(0) & 0x1Fu) << 6 | (b(1) & 0x3Fu);
  else if (inner.size() == 3 && (b(0) & 0xF0) == 0xE0 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80)
    value = (b(0) & 0x0Fu) << 12 | (b(1) & 0x3Fu) << 6 | (b(2) & 0x3Fu);
  else return false;
  return true;
}

// The escapes of the language's strings: letters, octal numbers up to \377,
// and any other character standing for itself.
char Unescape(const std::string& text, size_t& i) {
  const char c = text[i++];
  if (c >= '0' && c <= '3') {
    unsigned value = static_cast<unsigned>(c - '0');
    for (int more = 0; more < 2 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++more)
      value = value * 8 + static_cast<unsigned>(text[i++] - '0');
    return static_cast<char>(value);
  }
  for (size_t l = 0; EscapeLetters[l] != '\0'; l += 2)
    if (EscapeLetters[l] == c) return EscapeLetters[l + 1];
  return c;
}

// A byte as the language writes it in a string: itself when printable,
// else its escape letter or three octal digits (never cut short by a digit
// that follows).
std::string EscapedByte(unsigned char c) {
  if (c == '"' || c == '\\') return std::string("\\") + static_cast<char>(c);
  if (c >= 0x20 && c < 0x7F) return std::string(1, static_cast<char>(c));
  for (size_t l = 0; EscapeLetters[l] != '\0'; l += 2)
    if (EscapeLetters[l + 1] == static_cast<char>(c)) return std::string("\\") + EscapeLetters[l];
  char octal[8];
  snprintf(octal, sizeof octal, "\\%03o", c);
  return octal;
}

// "{ expect NAME = VALUE }", also with <>, <, <=, > or >=: the name, the
// relation and the value's text; false when the line is no expectation at
// all (a comment that starts with the word but compares nothing).
bool SplitExpectation(const std::string& line, Expectation& e, std::string& value, bool& readable) {
  const std::string text = Trim(line);
  if (text.size() < 2 || text.front() != '{') return false;
  const std::string inner = Trim(text.substr(1));
  if (inner.rfind("expect", 0) != 0 || inner.size() == 6 || !isspace(static_cast<unsigned char>(inner[6])))
    return false;
  const size_t at = inner.find_first_of("=<>");
  if (at == std::string::npos) return false;
  const Relation* relation = RelationAt(inner, at);
  e.relation = relation->text;
  const size_t after = at + strlen(relation->text);
  readable = text.back() == '}';
  e.name = Trim(inner.substr(6, at - 6));
  value = Trim(inner.substr(after, inner.size() - after - (readable ? 1 : 0)));
  readable = readable && !e.name.empty() && !value.empty();
  return true;
}

// A string for serial, compared for equality only; a number for any other
// name, up to 0xFFFF for a variable and up to the cycle limit for cycles.
bool ParseValue(const std::string& value, Expectation& e) {
  e.written = value;
  if (value.front() == '"') {
    std::string bytes;
    if (e.name != SerialName || e.relation != "=" || !ParseStringLiteral(value, bytes)) return false;
    e.serial = bytes;
    return true;
  }
  return ParseNumber(value, e.value, e.name == CyclesName ? MostCycles : 0xFFFF);
}
}  // namespace

bool ParseNumber(const std::string& text, unsigned long long& value, unsigned long long highest) {
  if (text.empty()) return false;
  if (text[0] == '\'') return ReadCharacter(text, value) && value <= highest;
  const Notation& n = NotationOf(text);
  return ReadDigits(text.substr(strlen(n.prefix)), n.base, value, highest);
}

bool ParseNumber(const std::string& text, unsigned& value) {
  unsigned long long wide = 0;
  if (!ParseNumber(text, wide, 0xFFFF)) return false;
  value = static_cast<unsigned>(wide);
  return true;
}

std::string InNotationOf(const std::string& written, unsigned long long value, int naturalDigits) {
  std::string text;
  if (written.front() == '\'' && value >= 0x20 && value < 0x7F) {
    text.append(1, '\'').append(1, static_cast<char>(value)).append(1, '\'');
  } else if (written.front() == '\'') {
    text.append("0x").append(Digits(value, 16, static_cast<size_t>(naturalDigits), false));
  } else {
    const Notation& n = NotationOf(written);
    const std::string digits = written.substr(strlen(n.prefix));
    text.append(n.prefix).append(Digits(value, n.base, digits.size(), HasUpperLetters(digits)));
  }
  return text;
}

std::string StringLiteral(const std::string& bytes) {
  std::string text = "\"";
  for (unsigned char c : bytes) text += EscapedByte(c);
  return text + "\"";
}

bool Holds(const Expectation& e, unsigned long long actual) {
  return RelationAt(e.relation, 0)->holds(actual, e.value);
}

bool ParseStringLiteral(const std::string& text, std::string& bytes) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  bytes.clear();
  for (size_t i = 1; i + 1 < text.size();) {
    const char c = text[i++];
    if (c == '"') return false;  // a quote inside must be escaped
    if (c != '\\') bytes += c;
    else if (i + 1 < text.size()) bytes += Unescape(text, i);
    else return false;  // the backslash escapes the closing quote
  }
  return true;
}

std::vector<Expectation> ReadExpectations(const std::string& source, std::string& errors) {
  std::vector<Expectation> expectations;
  std::ifstream in(source, std::ios::binary);
  unsigned number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    Expectation e;
    std::string value;
    bool readable = false;
    if (!SplitExpectation(line, e, value, readable)) continue;
    e.line = number;
    if (!readable || !ParseValue(value, e)) {
      char text[512];
      snprintf(text, sizeof text, RunMsg::BadExpectation, source.c_str(), number);
      errors += text;
      continue;
    }
    expectations.push_back(e);
  }
  return expectations;
}
