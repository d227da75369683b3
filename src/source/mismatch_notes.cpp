// The notes below "expected, but not found": what stands there instead,
// and where the likely fix goes, in the words a Pascal programmer knows.
#include <cctype>
#include <cstring>
#include <iterator>
#include <string>

#include "diagnostics/diagnostics.h"
#include "source/source.h"

namespace {
struct OpenedBlock {
  SourcePlace place;
  TokenCode opener;
  TokenCode closer;
};

// The constructs open now, the innermost last; deeper ones than the room
// are counted only. Reset by assigning a fresh one.
struct MismatchNotesState {
  OpenedBlock open[256];
  unsigned depth = 0;
};
MismatchNotesState state;

// The pending token in words: "der Name "x"", "die Zahl 2", ""ELSE"".
std::string FoundText(TokenCode found) {
  switch (found) {
    case TokenEof:
      return Msg::FoundEnd;
    case TokenIdentifier:
      return FormatText(Msg::FoundName, TokenText());
    case TokenNumber:
      return FormatText(Msg::FoundNumber, TokenText());
    case TokenString:
      return FormatText(Msg::FoundString, TokenText());
    default:
      return FormatText(Msg::FoundSymbol, TokenText());
  }
}

// The token that was wanted, in words: a name, or the token's text.
std::string WantedText(TokenCode expected) {
  if (expected == TokenIdentifier) return Msg::NameWanted;
  if (expected == TokenNumber) return Msg::NumberWanted;
  if (expected == TokenString) return Msg::StringWanted;
  return FormatText(Msg::TokenWanted, ExpectedTokenText(expected));
}

// The missing token goes right behind the token before the one found; at
// the first token of all only what was found is said.
void NoteMissing(const std::string& wanted, const std::string& found) {
  if (PreviousToken() == TokenNone) return AddNote(CurrentPlace(), Msg::FoundHere, found.c_str());
  AddNote(PreviousTokenEnd(), "%s", FormatText(Msg::MissingHere, wanted.c_str(), found.c_str()).c_str());
}

bool SamePlace(const SourcePlace& a, const SourcePlace& b) {
  return a.file == b.file && a.line == b.line && a.column == b.column;
}

// "0X1F" is the number 0 and the name "X1F" right behind it.
bool IsUpperCasePrefix(TokenCode found) {
  if (found != TokenIdentifier || PreviousToken() != TokenNumber) return false;
  if (!SamePlace(PreviousTokenEnd(), CurrentPlace())) return false;
  const char* text = TokenText();
  return (text[0] == 'X' || text[0] == 'B') && isxdigit(static_cast<unsigned char>(text[1])) != 0;
}

// The slips that have one likely cause, each with its own note; false
// when none of them fits.
bool NoteKnownSlip(TokenCode expected, TokenCode found) {
  const SourcePlace behind = PreviousTokenEnd();
  if (found == TokenElse && PreviousToken() == TokenSemicolon) {
    SourcePlace semicolon = behind;
    if (semicolon.column > 0) --semicolon.column;
    AddNote(semicolon, Msg::SemicolonBeforeElse);
  } else if (PreviousToken() == TokenReturn && !StartsStatement(found) && found != TokenEof &&
             behind.line == CurrentPlace().line) {
    AddNote(CurrentPlace(), Msg::ReturnHasNoValue);
  } else if (IsUpperCasePrefix(found)) {
    AddNote(CurrentPlace(), Msg::LowerCasePrefix);
  } else if (expected == TokenAssign && found == TokenEqual) {
    AddNote(CurrentPlace(), Msg::AssignWithColon);
  } else if (found == TokenRParen && expected != TokenRParen) {
    AddNote(CurrentPlace(), Msg::StrayParenthesis);
  } else {
    return false;
  }
  return true;
}
}  // namespace

OpenBlock::OpenBlock(TokenCode opener, TokenCode closer) {
  if (state.depth < std::size(state.open)) state.open[state.depth] = OpenedBlock{CurrentPlace(), opener, closer};
  ++state.depth;
}

OpenBlock::~OpenBlock() { --state.depth; }

void NoteOpenBlock() {
  if (state.depth == 0 || state.depth > std::size(state.open)) return;
  const OpenedBlock& block = state.open[state.depth - 1];
  AddNote(block.place, "%s",
          FormatText(Msg::UnclosedHere, ExpectedTokenText(block.opener), ExpectedTokenText(block.closer)).c_str());
}

void NoteUnexpected() {
  if (NotesPending()) return;
  if (PeekToken() == TokenEof) return NoteOpenBlock();
  AddNote(CurrentPlace(), Msg::FoundHere, FoundText(PeekToken()).c_str());
}

void ResetMismatchNotes() { state = MismatchNotesState{}; }

void NoteMismatch(TokenCode expected) {
  if (NotesPending()) return;
  const TokenCode found = PeekToken();
  if (NoteKnownSlip(expected, found)) return;
  // What ends a file, a program or another block cannot close this one.
  const bool endsOther = found == TokenEof || found == TokenPeriod || (found == TokenEnd && expected == TokenUntil);
  if (endsOther && (expected == TokenEnd || expected == TokenUntil)) {
    NoteMissing(WantedText(expected), FoundText(found));
    return NoteOpenBlock();
  }
  const std::string what = FoundText(found);
  const bool closesStatements = expected == TokenEnd || expected == TokenUntil;
  // Two statements without a ";" between them read as a missing END.
  if (closesStatements && StartsStatement(found)) {
    NoteMissing(WantedText(TokenSemicolon), what);
  } else if (closesStatements && found != TokenEof) {
    AddNote(CurrentPlace(), Msg::FoundHere, what.c_str());
  } else {
    NoteMissing(WantedText(expected), what);
  }
}
