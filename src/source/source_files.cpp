// The stack of open source files and the line reader in front of the scanner.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "source/source.h"

namespace {
// Each open file is read ahead in blocks, and a line is cut out of its
// block at once instead of a call to the stream for every character.
constexpr size_t BlockSize = 16384;

// A line that lies wholly in its block is handed out in place, ended by a
// NUL written over the byte behind it; that byte is kept here and put back
// before the file's next line is read.
struct LineCut {
  char* at;  // null when no byte is covered
  char covered;
};

struct SourceFile {
  FILE* stream;
  std::string name;  // as opened, with the directory of the including file
  unsigned lineNumber;
  char* block;  // one of blocks, by include level
  char* unread;  // the unread bytes of the block, up to its end
  char* blockEnd;
  LineCut cut;
  unsigned readIndex;  // among filesRead
  // The last line was cut for its length: its rest keeps the line number.
  bool lineContinues;
};

// The open files, the include search and the files read; reset by
// assigning a fresh one once every open file is closed.
struct SourceFilesState {
  SourceFile includeStack[MaxIncludeLevel] = {};
  int innermost = -1;
  std::vector<std::string> includeFolders;
  std::vector<std::string> filesRead;
  // Finds the last folder of the search, the device files' folder, when a
  // search first gets there: finding it costs system calls that a program
  // without such an include does not need.
  std::string (*findLastFolder)() = nullptr;
  // Told of every file opened, if set.
  void (*openedFileCheck)(FILE* stream, const char* path) = nullptr;
  // A construct left open at a file's end, for the message at the input's end.
  SourcePlace unclosedAt;
  std::string unclosedNote;
};
SourceFilesState state;

// The read-ahead blocks and the buffer of a line that spans two blocks stay
// out of SourceFilesState: only the bytes an open file has read into them
// count, so they need no reset. The byte behind each block takes the NUL of
// a line that ends the block.
char blocks[MaxIncludeLevel][BlockSize + 1];
char lineBuffer[LineBufferSize];
const char emptyText[] = "";

void AddLastFolder() {
  if (state.findLastFolder == nullptr) return;
  const int reason = errno;
  const std::string folder = state.findLastFolder();
  state.findLastFolder = nullptr;
  if (!folder.empty()) state.includeFolders.push_back(folder);
  errno = reason;
}

// A relative name is taken from the directory of the innermost open file.
std::string IncludePath(const char* name) {
  if (name[0] == '/' || state.innermost < 0) return name;
  const std::string& outer = state.includeStack[state.innermost].name;
  const size_t slash = outer.rfind('/');
  if (slash == std::string::npos) return name;
  return outer.substr(0, slash + 1) + name;
}

// A missing file or folder sends the search on; any other failure means the
// file is there but unreadable, and that is what the user must hear.
bool IsMissing(int reason) { return reason == ENOENT || reason == ENOTDIR; }

// An empty folder name is the current folder, as for the main file.
std::string InFolder(const std::string& folder, const char* name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// The folder a relative path lies in, for the list of places searched.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// Tries the include folders in order; on success the path is the one opened.
// Reports the failure when the file is found nowhere or cannot be read.
FILE* SearchIncludeFolders(const char* name, std::string& path) {
  std::string places = FolderOf(path);
  for (const std::string& folder : state.includeFolders) {
    const std::string candidate = InFolder(folder, name);
    FILE* stream = fopen(candidate.c_str(), "r");
    if (stream != nullptr) {
      path = candidate;
      return stream;
    }
    if (!IsMissing(errno)) {
      Error(Msg::OpenFailed, candidate.c_str());
      return nullptr;
    }
    places += ", " + folder;
  }
  Error(Msg::IncludeNotFound, name, places.c_str());
  return nullptr;
}

// The file's index among the files read, taken on its first opening.
unsigned RememberFileRead(const std::string& path) {
  for (unsigned i = 0; i < state.filesRead.size(); ++i)
    if (state.filesRead[i] == path) return i;
  state.filesRead.push_back(path);
  return static_cast<unsigned>(state.filesRead.size() - 1);
}

// A file's end, physical or by "eof", also closes its open conditionals.
// Out of line, as are the reader's other rare paths, so that reading a
// common line saves and restores fewer registers.
[[gnu::noinline]] void PopSourceFile() {
  SourceFile& file = state.includeStack[state.innermost];
  unsigned line;
  const char* command;
  if (SkippingConditional(line, command))
    NoteUnclosedAtEnd(SourcePlace{static_cast<uint16_t>(file.readIndex), 0, line}, Msg::UnclosedConditional, command);
  ResetConditions();
  fclose(file.stream);
  file.stream = nullptr;
  file.name.clear();
  --state.innermost;
}

// The ASCII substitute character, which stands for a byte found invalid.
constexpr char Substitute = '\x1A';

// A NUL byte would end a line's text for everything behind it, so that the
// rest of the line vanished unreported: it becomes the substitute character,
// which the scanner reports as a stray character where it stands. Done once
// per block rather than once per line.
void SubstituteNuls(char* block, size_t count) {
  for (char* nul = static_cast<char*>(memchr(block, '\0', count)); nul != nullptr;
       nul = static_cast<char*>(memchr(nul + 1, '\0', count - static_cast<size_t>(nul + 1 - block))))
    *nul = Substitute;
}

// False at the end of the file or on a read error.
[[gnu::noinline]] bool FillBlock(SourceFile& file) {
  const size_t count = fread(file.block, 1, BlockSize, file.stream);
  SubstituteNuls(file.block, count);
  file.unread = file.block;
  file.blockEnd = file.block + count;
  return count > 0;
}

// Gathers a line that runs over its block's end in the line buffer, as
// fgets does: up to and including its line break, at most LineBufferSize - 1
// bytes. Null at the end of the file or on a read error with nothing read.
[[gnu::noinline]] char* ReadLineAcrossBlocks(SourceFile& file) {
  size_t length = 0;
  while (length < LineBufferSize - 1) {
    if (file.unread == file.blockEnd && !FillBlock(file)) break;
    const char* from = file.unread;
    const size_t available = std::min(static_cast<size_t>(file.blockEnd - from), LineBufferSize - 1 - length);
    const char* lineBreak = static_cast<const char*>(memchr(from, '\n', available));
    const size_t taken = lineBreak != nullptr ? static_cast<size_t>(lineBreak - from) + 1 : available;
    memcpy(lineBuffer + length, from, taken);
    length += taken;
    file.unread += taken;
    if (lineBreak != nullptr) break;
  }
  lineBuffer[length] = '\0';
  return length > 0 ? lineBuffer : nullptr;
}

void RestoreCut(SourceFile& file) {
  if (file.cut.at == nullptr) return;
  *file.cut.at = file.cut.covered;
  file.cut.at = nullptr;
}

// Hands out the line that ends just before end in place.
char* CutLine(SourceFile& file, char* end) {
  char* const from = file.unread;
  file.unread = end;
  file.cut = LineCut{end, *end};
  *end = '\0';
  return from;
}

// A line too long for the line buffer is cut, with a warning where; its
// rest comes as the next line under the same number.
void SplitLongLine(SourceFile& file) {
  file.lineContinues = true;
  char length[16];
  snprintf(length, sizeof length, "%d", LineBufferSize - 1);
  WarningAt(SourcePlace{static_cast<uint16_t>(file.readIndex), LineBufferSize - 1, file.lineNumber}, Msg::LineSplit,
            length);
}

// A line without a break among the bytes searched: one that runs over its
// block's end, or one too long for the line buffer, which is cut there.
[[gnu::noinline]] char* ReadLineWithoutBreak(SourceFile& file, size_t searched) {
  char* line = searched < LineBufferSize - 1 ? ReadLineAcrossBlocks(file) : CutLine(file, file.unread + searched);
  if (line != nullptr && strlen(line) == LineBufferSize - 1 && line[LineBufferSize - 2] != '\n') SplitLongLine(file);
  return line;
}

// Reads a line as fgets does, in place where the block holds all of it.
// Null at the end of the file or on a read error with nothing read.
char* ReadLine(SourceFile& file) {
  RestoreCut(file);
  if (file.unread == file.blockEnd && !FillBlock(file)) return nullptr;
  const size_t available =
      std::min(static_cast<size_t>(file.blockEnd - file.unread), size_t{LineBufferSize - 1});
  char* const lineBreak = static_cast<char*>(memchr(file.unread, '\n', available));
  if (lineBreak == nullptr) return ReadLineWithoutBreak(file, available);
  return CutLine(file, lineBreak + 1);
}

[[gnu::noinline]] void ReportUnexpectedEnd() {
  if (!state.unclosedNote.empty()) AddNote(state.unclosedAt, "%s", state.unclosedNote.c_str());
  state.unclosedNote.clear();
  Error(Msg::UnexpectedEnd);
}

void EchoLine(const SourceFile& file, const char* line) {
  if (!ListingWanted(ListSource)) return;
  ListingSection("line");
  fprintf(ListingFile, "; %s:%u: %s", file.name.c_str(), file.lineNumber, line);
}
}  // namespace

void NoteUnclosedAtEnd(const SourcePlace& place, const char* note, const char* argument) {
  state.unclosedAt = place;
  state.unclosedNote = FormatText(note, argument != nullptr ? argument : "?");
}

bool PushSourceFile(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  if (state.innermost + 1 >= MaxIncludeLevel) {
    Error(Msg::InternalLimit, "MaxIncludeLevel");
    return false;
  }
  std::string path = IncludePath(name);
  FILE* stream = fopen(path.c_str(), "r");
  // Only an included file with a relative name is searched for.
  const bool searchable = stream == nullptr && IsMissing(errno) && state.innermost >= 0 && name[0] != '/';
  if (searchable) AddLastFolder();
  const bool searched = searchable && !state.includeFolders.empty();
  if (searched) {
    stream = SearchIncludeFolders(name, path);
    if (stream == nullptr) return false;
  } else if (stream == nullptr) {
    Error(Msg::OpenFailed, path.c_str());
    return false;
  }
  if (state.openedFileCheck != nullptr) state.openedFileCheck(stream, path.c_str());
  char* const block = blocks[++state.innermost];
  state.includeStack[state.innermost] =
      SourceFile{stream, path, 0, block, block, block, LineCut{nullptr, 0}, 0, false};
  state.includeStack[state.innermost].readIndex = RememberFileRead(path);
  return true;
}

void AddIncludeFolder(const char* folder) { state.includeFolders.emplace_back(folder); }

void SetLastIncludeFolder(std::string (*find)()) { state.findLastFolder = find; }

void SetOpenedFileCheck(void (*check)(FILE* stream, const char* path)) { state.openedFileCheck = check; }

unsigned SourceFilesRead() { return static_cast<unsigned>(state.filesRead.size()); }

const char* SourceFileRead(unsigned index) {
  return index < state.filesRead.size() ? state.filesRead[index].c_str() : nullptr;
}

// Preprocessor lines and skipped lines never reach the scanner. No branch
// is being skipped when a call begins: a line is handed out only outside
// one, and a file's end closes them all. So only a preprocessor line can
// start skipping, and the state is asked for only after one.
const char* ReadSourceLine() {
  bool skipping = false;
  for (;;) {
    if (state.innermost < 0) {
      ReportUnexpectedEnd();
      return nullptr;
    }
    SourceFile& file = state.includeStack[state.innermost];
    if (!file.lineContinues) ++file.lineNumber;
    file.lineContinues = false;
    char* line = ReadLine(file);
    if (line == nullptr) {
      if (ferror(file.stream)) Error(Msg::ReadFailed, file.name.c_str());
      PopSourceFile();
      return emptyText;
    }
    if (line[0] == '.') {
      if (PreprocessLine(line)) {
        PopSourceFile();
        return emptyText;
      }
      skipping = LinesSkipped();
      continue;
    }
    if (skipping) continue;
    EchoLine(file, line);
    state.unclosedNote.clear();
    return line;
  }
}

int IncludeDepth() { return state.innermost + 1; }

const char* SourceFileName() { return state.innermost < 0 ? "-" : state.includeStack[state.innermost].name.c_str(); }

unsigned SourceLineNumber() { return state.innermost < 0 ? 0 : state.includeStack[state.innermost].lineNumber; }

unsigned SourceFileIndex() { return state.innermost < 0 ? ~0u : state.includeStack[state.innermost].readIndex; }

SourcePlace SourceLinePlace() {
  if (state.innermost < 0) return SourcePlace{NoSourceFile, 0, 0};
  const auto& file = state.includeStack[state.innermost];
  return SourcePlace{static_cast<uint16_t>(file.readIndex < NoSourceFile ? file.readIndex : NoSourceFile), 0,
                     file.lineNumber};
}

bool SourceFileIdentity(unsigned long long& device, unsigned long long& inode) {
  struct stat status;
  if (state.innermost < 0 || fstat(fileno(state.includeStack[state.innermost].stream), &status) != 0) return false;
  device = status.st_dev;
  inode = status.st_ino;
  return true;
}

void ResetSource() {
  SetPlaceSource(
      PlaceSource{SourceFileName, SourceLineNumber, TokenColumn, SourceFileIndex, SourceFileRead, ScannedLineText});
  while (state.innermost >= 0) PopSourceFile();
  state = SourceFilesState{};
  ResetConditions();
  ResetScanner();
  ResetMismatchNotes();
}
