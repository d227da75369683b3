// Source input and scanning: the stack of open source files, the
// preprocessor lines, and the scanner with its token table.
#pragma once

#include <string>
#include <string_view>

#include "diagnostics/diagnostics.h"

// ---------------------------------------------------------------------------
// Source files and include stack
// ---------------------------------------------------------------------------

// The main file and three nested inclusions.
constexpr int MaxIncludeLevel = 4;
// One line as read, its line break included, NUL-terminated.
constexpr int LineBufferSize = 4096;

// Opens a file and makes it the innermost one. A relative name is found in
// the directory of the including file; an included one that is not there is
// looked up in the include folders, in the order they were added. Reports
// its own failures.
bool PushSourceFile(const char* name);

// Appends a folder to the include search (-I, then the device files' folder).
void AddIncludeFolder(const char* folder);
// The folder searched after all others, found by find when a search first
// gets that far (an empty name: none).
void SetLastIncludeFolder(std::string (*find)());
// Called for every file opened, with its stream and path as opened: the
// driver refuses a file that is an output of the run.
void SetOpenedFileCheck(void (*check)(FILE* stream, const char* path));

// Every file opened so far, each once, in the order of first opening, with
// its path as opened: what the HEX file depends on.
unsigned SourceFilesRead();
const char* SourceFileRead(unsigned index);

// The next line for the scanner; the empty text when the innermost file has
// just ended; null when no file is open any more.
const char* ReadSourceLine();

// Number of open source files; 0 once the main file has ended.
int IncludeDepth();

// The innermost file's name as opened and its line counter; "-" and 0 when
// no file is open.
const char* SourceFileName();
unsigned SourceLineNumber();
// The innermost file's index among SourceFileRead; no index (~0u) when no
// file is open.
unsigned SourceFileIndex();
// The file index and the line number of the line being read, as a place at
// its column 0, in one call.
SourcePlace SourceLinePlace();

// A comment or conditional left open when its file ended: should the input
// end there, its message gets a note at the construct's beginning. A line
// handed to the scanner forgets it.
void NoteUnclosedAtEnd(const SourcePlace& place, const char* note, const char* argument = nullptr);

// The innermost file's device and inode, so the driver can refuse to write
// an output file over its own source.
bool SourceFileIdentity(unsigned long long& device, unsigned long long& inode);

// ---------------------------------------------------------------------------
// Preprocessor
// ---------------------------------------------------------------------------

// Runs one line that begins with "."; true when the line ends its file
// ("eof"). The line is cut into words in place.
bool PreprocessLine(char* line);

// True while a conditional branch is being skipped.
bool LinesSkipped();

// The line of the innermost open conditional that skips, and its command
// word; false when none skips.
bool SkippingConditional(unsigned& line, const char*& command);

// Closes every open conditional: a file's end ends its conditionals.
void ResetConditions();

// ---------------------------------------------------------------------------
// Scanner
// ---------------------------------------------------------------------------

// The codes by which the scanner names tokens; 5-79 are keywords and
// operators, with the codes of the token table.
enum TokenCode {
  TokenNone = 0,  // no token pending
  TokenEof = 1,
  TokenNumber = 2,  // number or character literal
  TokenString = 3,  // string literal
  TokenIdentifier = 4,
  TokenByte = 5,  // BYTE, CHAR
  TokenWord = 6,  // INTEGER, WORD
  TokenStringType = 7,
  TokenIntern = 8,
  TokenExtern = 9,
  TokenArray = 10,
  TokenTableKeyword = 11,  // TABLE
  TokenVar = 12,
  TokenConst = 13,
  TokenProgram = 14,
  TokenProcedure = 15,
  TokenInterrupt = 16,
  TokenReturn = 17,
  TokenBegin = 18,
  TokenEnd = 19,
  TokenCase = 20,
  TokenOf = 21,
  TokenFor = 22,
  TokenTo = 23,
  TokenIf = 24,
  TokenThen = 25,
  TokenElse = 26,
  TokenLoop = 27,
  TokenBreak = 28,
  TokenExit = 29,
  TokenContinue = 30,
  TokenQuick = 31,
  TokenRepeat = 32,
  TokenDo = 33,
  TokenUntil = 34,
  TokenWhile = 35,
  TokenLock = 36,
  TokenInline = 37,
  TokenIncr = 38,
  TokenDecr = 39,
  TokenClr = 40,
  TokenSet = 41,
  TokenCpl = 42,
  TokenShl = 43,
  TokenShr = 44,
  TokenAddr = 45,
  TokenLo = 46,
  TokenHi = 47,
  TokenDiv = 48,
  TokenMod = 49,
  TokenAssign = 50,  // :=
  TokenPeriod = 51,
  TokenComma = 52,
  TokenColon = 53,
  TokenSemicolon = 54,
  TokenLParen = 55,
  TokenRParen = 56,
  TokenLBracket = 57,
  TokenRBracket = 58,
  TokenRange = 59,  // ..
  TokenCaret = 60,
  TokenAt = 61,
  TokenPlus = 62,
  TokenPlusCarry = 63,  // !+
  TokenMinus = 64,
  TokenMinusCarry = 65,  // !-
  TokenStar = 66,
  TokenEqual = 67,
  TokenNotEqual = 68,
  TokenGreaterEqual = 69,
  TokenGreater = 70,
  TokenLessEqual = 71,
  TokenLess = 72,
  TokenIn = 73,
  TokenAnd = 74,  // AND, &
  TokenOr = 75,  // OR, |
  TokenXor = 76,
  TokenBang = 77,  // !
  TokenNot = 78,
  TokenTilde = 79,
};

// Token text beyond this many characters is cut off with an error.
constexpr int MaxNameLength = 79;

// The one token of look-ahead. The parser asks for it several times per
// token, so the checks are inline and only the scanning is a call; only
// the scanner's own functions change the pending code.
class TokenLookAhead {
  static TokenCode pending;  // TokenNone: none scanned yet
  // Scans the next token into pending.
  static void Scan();
  [[noreturn]] static void Mismatch(TokenCode expected);
  friend TokenCode PeekToken();
  friend void AcceptToken();
  friend void ExpectToken(TokenCode code);
  friend void ResetScanner();
};

// The pending token's code, scanning one first if none is pending.
inline TokenCode PeekToken() {
  if (TokenLookAhead::pending == TokenNone) TokenLookAhead::Scan();
  return TokenLookAhead::pending;
}

// Consumes the pending token, scanning one first if none is pending.
inline void AcceptToken() {
  if (TokenLookAhead::pending == TokenNone) TokenLookAhead::Scan();
  TokenLookAhead::pending = TokenNone;
}

// Consumes the pending token if it has the given code; otherwise a fatal
// error names the expected token. Never returns on a mismatch.
inline void ExpectToken(TokenCode code) {
  if (TokenLookAhead::pending == TokenNone) TokenLookAhead::Scan();
  if (TokenLookAhead::pending != code) TokenLookAhead::Mismatch(code);
  TokenLookAhead::pending = TokenNone;
}

// The text of the token scanned last, as written (at most MaxNameLength
// characters); valid after the token is consumed, until the next scan.
const char* TokenText();
// The value of the number or character literal scanned last, modulo 65536;
// 0 for every other token.
unsigned short TokenValue();

// Characters between the start of the current line and the current token's
// first character; 0 when no token has been started in the current scan.
unsigned TokenColumn();

// Where the token before the pending one ends, and its code: the place
// where a missing token goes.
SourcePlace PreviousTokenEnd();
TokenCode PreviousToken();

// The line being scanned if the place lies in it, else null.
const char* ScannedLineText(const SourcePlace& place);

// Notes for a token that was expected but not found: what stands there,
// and where the likely fix goes. Silent when the parser has given a note
// of its own.
void NoteMismatch(TokenCode expected);

// A construct that an END or UNTIL must close, open for as long as this
// lives: when the input ends first, a note names where it began. Made
// while its first token is the one scanned last.
class OpenBlock {
 public:
  OpenBlock(TokenCode opener, TokenCode closer);
  ~OpenBlock();
  OpenBlock(const OpenBlock&) = delete;
  OpenBlock& operator=(const OpenBlock&) = delete;
};
// The note for the innermost open construct, if any.
void NoteOpenBlock();
// A note on the pending token that fits nowhere: what it is, or at the end
// of the input the construct left open.
void NoteUnexpected();
// No construct open: a fresh run.
void ResetMismatchNotes();

// Back to the state at start: no token pending, and the first scan fetches a
// line from the source reader. For a fresh compile and for tests.
void ResetScanner();

// Closes every open source file, forgets the include search and the files
// read, and resets the preprocessor and the scanner: a fresh run.
void ResetSource();

// The token table. A name's keyword code, case ignored for A-Z, or
// TokenIdentifier.
TokenCode KeywordCode(std::string_view name);
// The longest operator that begins the text and its length; TokenNone and 0
// when none does.
struct OperatorMatch {
  TokenCode code;
  int length;
};
OperatorMatch MatchOperator(const char* text);
// The text an expected-token message shows for a code: its last row's text,
// or "token" for codes without a row.
const char* ExpectedTokenText(TokenCode code);
// Whether a token can begin a statement.
bool StartsStatement(TokenCode code);
