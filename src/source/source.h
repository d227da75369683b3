// Source input and scanning: the stack of open source files, the
// preprocessor lines, and the scanner with its token table.
#pragma once

// ---------------------------------------------------------------------------
// Source files and include stack
// ---------------------------------------------------------------------------

// The main file and three nested inclusions.
constexpr int MaxIncludeLevel = 4;
// One line as read, its line break included, NUL-terminated.
constexpr int LineBufferSize = 4096;

// Opens a file and makes it the innermost one. A relative name is found in
// the directory of the including file. Reports its own failures.
bool PushSourceFile(const char* name);

// The next line for the scanner; the empty text when the innermost file has
// just ended; null when no file is open any more.
const char* ReadSourceLine();

// Number of open source files; 0 once the main file has ended.
int IncludeDepth();

// The innermost file's name as opened and its line counter; "-" and 0 when
// no file is open.
const char* SourceFileName();
unsigned SourceLineNumber();

// The innermost file's device and inode, so the driver can refuse to write
// an output file over its own source.
bool SourceFileIdentity(unsigned long long& device, unsigned long long& inode);

// ---------------------------------------------------------------------------
// Scanner
// ---------------------------------------------------------------------------

// Characters between the start of the current line and the current token's
// first character; 0 when no token has been started in the current scan.
unsigned TokenColumn();
