// The scanner: tokens with one token of look-ahead.
#include "source/source.h"

namespace {
// Offset of the current token's first character in its line, or -1 when no
// token has been started in the current scan.
int tokenStart = -1;
}  // namespace

unsigned TokenColumn() { return tokenStart < 0 ? 0 : static_cast<unsigned>(tokenStart); }
