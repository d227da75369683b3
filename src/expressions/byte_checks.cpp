// Constants that the code silently cuts: a value too wide for the byte it is
// stored into, an index past the end of its array. Both are checked on the
// full value, before the simplifier narrows it to the width of its use.
#include <cstdio>

#include "diagnostics/diagnostics.h"
#include "expressions/expressions.h"
#include "source/source.h"

namespace {
// -128..-1 in two's complement: the word 0 - 1 stored as the byte 0xFF.
constexpr uint16_t LowestNegativeByte = 0xFF80;

bool FitsByte(uint16_t value) { return value <= 0xFF || value >= LowestNegativeByte; }
}  // namespace

// The warnings stand where the value begins: the token after it may lie on
// the next line, behind the END of the block.
Node* ParseStoredValue(SymbolType type, unsigned width) {
  PeekToken();
  const SourcePlace place = CurrentPlace();
  const SymbolType actual = ParseExpression();
  CheckType(actual, type);
  Node* value = LastNode();
  // A string is a code address, and already the wrong type for a byte.
  uint16_t constant;
  if (width != 1 || actual == TypeString || !ConstantTreeValue(value, constant) || FitsByte(constant))
    return value;
  char text[24];
  snprintf(text, sizeof text, Msg::ConstantValue, unsigned{constant}, unsigned{constant});
  WarningAt(place, Msg::ConstantNotByte, text);
  return value;
}

void CheckConstantIndex(const Node* index, const Symbol& array, const SourcePlace& place) {
  uint16_t constant;
  if (array.count == 0 || !ConstantTreeValue(index, constant) || constant < array.count) return;
  char text[160];
  snprintf(text, sizeof text, Msg::IndexOfName, unsigned{constant}, array.name, unsigned{array.count});
  WarningAt(place, Msg::IndexPastEnd, text);
}
