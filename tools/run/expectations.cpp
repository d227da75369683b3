// Expectations written into the source as comment lines, and the language's
// notations for the numbers and texts in them.
#include <cstdio>
#include <fstream>

#include "run/run.h"

namespace {
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool IsDigitOf(unsigned char c, unsigned base) {
  if (base == 2) return c == '0' || c == '1';
  if (base == 10) return isdigit(c) != 0;
  return isxdigit(c) != 0;
}

// All of text as digits of the base; false when one is not, or too many.
bool ReadDigits(const std::string& text, unsigned base, unsigned& value) {
  if (text.empty()) return false;
  unsigned long long sum = 0;
  for (unsigned char c : text) {
    if (!IsDigitOf(c, base)) return false;
    sum = sum * base + static_cast<unsigned>(isdigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    if (sum > 0xFFFF) return false;
  }
  value = static_cast<unsigned>(sum);
  return true;
}

// 'A', or one character of two or three bytes of UTF-8, between quotes.
bool ReadCharacter(const std::string& text, unsigned& value) {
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
  static const char letters[] = "a\x07" "b\x08" "e\x1b" "f\x0c" "n\n" "r\r" "t\t";
  const char c = text[i++];
  if (c >= '0' && c <= '3') {
    unsigned value = static_cast<unsigned>(c - '0');
    for (int more = 0; more < 2 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++more)
      value = value * 8 + static_cast<unsigned>(text[i++] - '0');
    return static_cast<char>(value);
  }
  for (size_t l = 0; letters[l] != '\0'; l += 2)
    if (letters[l] == c) return letters[l + 1];
  return c;
}

// "{ expect NAME = VALUE }": the name and the value's text, or false when
// the line is no expectation at all.
bool SplitExpectation(const std::string& line, std::string& name, std::string& value,
                      bool& readable) {
  const std::string text = Trim(line);
  if (text.size() < 2 || text.front() != '{') return false;
  const std::string inner = Trim(text.substr(1));
  if (inner.rfind("expect", 0) != 0 || inner.size() == 6 || !isspace(static_cast<unsigned char>(inner[6])))
    return false;
  const size_t equals = inner.find('=');
  if (equals == std::string::npos) return false;  // a comment that starts with the word
  readable = text.back() == '}';
  name = Trim(inner.substr(6, equals - 6));
  value = Trim(inner.substr(equals + 1, inner.size() - equals - (readable ? 2 : 1)));
  readable = readable && !name.empty() && !value.empty();
  return true;
}

bool ParseValue(const std::string& name, const std::string& value, Expectation& e) {
  if (value.front() == '"') {
    std::string bytes;
    if (name != "serial" || !ParseStringLiteral(value, bytes)) return false;
    e.serial = bytes;
    return true;
  }
  return ParseNumber(value, e.value);
}
}  // namespace

bool ParseNumber(const std::string& text, unsigned& value) {
  if (text.empty()) return false;
  if (text[0] == '\'') return ReadCharacter(text, value);
  if (text[0] == '$') return ReadDigits(text.substr(1), 16, value);
  if (text[0] == '%') return ReadDigits(text.substr(1), 2, value);
  if (text.rfind("0x", 0) == 0) return ReadDigits(text.substr(2), 16, value);
  if (text.rfind("0b", 0) == 0) return ReadDigits(text.substr(2), 2, value);
  return ReadDigits(text, 10, value);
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
    std::string name, value;
    bool readable = false;
    if (!SplitExpectation(line, name, value, readable)) continue;
    Expectation e;
    e.line = number;
    e.name = name;
    if (!readable || !ParseValue(name, value, e)) {
      char text[512];
      snprintf(text, sizeof text, RunMsg::BadExpectation, source.c_str(), number);
      errors += text;
      continue;
    }
    expectations.push_back(e);
  }
  return expectations;
}
