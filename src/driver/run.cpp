// Run control: source and output files, the one pass, the exit summary.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "declarations/declarations.h"
#include "driver/driver.h"
#include "output/output.h"
#include "source/source.h"

FILE* ListingFile = nullptr;
FILE* HexFile = nullptr;
const char* HexFileName = nullptr;

namespace {
// Both derived output names are written into this copy of the source name,
// at the position of its suffix.
char* derivedName = nullptr;
size_t suffixPosition = 0;

bool IsStandardOutput(const char* name) { return strcmp(name, "-") == 0; }

// The suffix is the last "." of the last path component, or the name's end.
size_t FindSuffixPosition(const char* name) {
  const char* base = strrchr(name, '/');
  base = base ? base + 1 : name;
  const char* dot = strrchr(base, '.');
  return dot ? static_cast<size_t>(dot - name) : strlen(name);
}

void MakeDerivedNameBuffer(const char* sourceName) {
  derivedName = static_cast<char*>(malloc(strlen(sourceName) + 6));
  if (derivedName == nullptr) exit(1);
  strcpy(derivedName, sourceName);
  suffixPosition = FindSuffixPosition(sourceName);
}

const char* DeriveName(const char* suffix) {
  strcpy(derivedName + suffixPosition, suffix);
  return derivedName;
}

// Opening the source itself for writing would truncate the user's program:
// a derived name can equal the source (prog.hex), and -H/-L can name it.
void RefuseToOverwriteSource(const char* name) {
  unsigned long long device, inode;
  struct stat output;
  if (!SourceFileIdentity(device, inode) || stat(name, &output) != 0) return;
  if (output.st_dev == device && output.st_ino == inode) {
    fprintf(stderr, Msg::OutputIsSource, name);
    exit(1);
  }
}

// "-" is the standard output; a file is created or truncated.
FILE* OpenOutput(const char* name) {
  if (IsStandardOutput(name)) return stdout;
  RefuseToOverwriteSource(name);
  FILE* stream = fopen(name, "w");
  if (stream == nullptr) {
    perror(name);
    exit(1);
  }
  return stream;
}

void CloseOutput(FILE*& stream) {
  if (stream != nullptr && stream != stdout) fclose(stream);
  stream = nullptr;
}

// A full disk or a broken pipe shows only when the buffered bytes go out:
// an output that was not written completely fails the run, reported like a
// file that can't be opened, and counts as an error, so that the summary
// removes the HEX file instead of leaving a truncated program behind.
void FinishOutput(FILE*& stream, const char* name, int knownReason) {
  if (stream == nullptr) return;
  errno = 0;
  bool failed = fflush(stream) != 0 || ferror(stream);
  int reason = errno != 0 ? errno : knownReason;
  if (stream != stdout && fclose(stream) != 0 && !failed) {
    failed = true;
    reason = errno;
  }
  stream = nullptr;
  if (!failed) return;
  fprintf(stderr, "%s: %s\n", name, strerror(reason != 0 ? reason : EIO));
  ++ErrorCount;
  exit(1);
}

// Only a regular file is removed: -H /dev/null must never delete the device.
bool RemoveRegularFile(const char* name) {
  struct stat status;
  if (stat(name, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  return remove(name) == 0;
}
}  // namespace

void ExitSummary() {
  if (ErrorCount == 0) return;
  fprintf(stderr, Msg::ErrorsFound, ErrorCount);
  fputc('\n', stderr);
  if (HexFileName == nullptr || IsStandardOutput(HexFileName)) return;
  CloseOutput(HexFile);
  if (RemoveRegularFile(HexFileName)) fprintf(stderr, Msg::HexRemoved, HexFileName);
  fputc('\n', stderr);
}

int RunCompiler(int argc, char** argv) {
  ResetCompiler();
  const CommandLine line = ReadCommandLine(argc, argv);
  MakeDerivedNameBuffer(line.sourceName);
  for (const char* folder : line.includeFolders) AddIncludeFolder(folder);
  const std::string standardFolder = StandardIncludeFolder();
  if (!standardFolder.empty()) AddIncludeFolder(standardFolder.c_str());
  if (!PushSourceFile(line.sourceName)) exit(1);
  atexit(ExitSummary);
  if (line.dependencyName && !IsStandardOutput(line.dependencyName))
    RefuseToOverwriteSource(line.dependencyName);

  // The listing's name is taken before the HEX name overwrites the buffer.
  std::string listingName;
  if (ListingFlags() != 0) {
    listingName = line.listingName ? line.listingName : DeriveName(".lst");
    ListingFile = OpenOutput(listingName.c_str());
  }
  const char* hexName = line.hexName ? line.hexName : DeriveName(".hex");
  HexFile = OpenOutput(hexName);
  // The summary removes only a HEX file that this run has opened.
  HexFileName = hexName;

  DeclareDefinitions(line.definitions);
  ParseProgram();
  HexFinish(0);
  FinishOutput(HexFile, hexName, HexWriteError());
  FinishOutput(ListingFile, listingName.c_str(), 0);
  if (line.dependencyName) WriteDependencies(line.dependencyName, hexName);
  return 0;
}
