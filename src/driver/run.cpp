// Run control: source and output files, the one pass, the exit summary.
#include <cstdlib>
#include <cstring>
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
  const CommandLine line = ReadCommandLine(argc, argv);
  MakeDerivedNameBuffer(line.sourceName);
  if (!PushSourceFile(line.sourceName)) exit(1);
  atexit(ExitSummary);

  if (ListingFlags() != 0)
    ListingFile = OpenOutput(line.listingName ? line.listingName : DeriveName(".lst"));
  const char* hexName = line.hexName ? line.hexName : DeriveName(".hex");
  HexFile = OpenOutput(hexName);
  // The summary removes only a HEX file that this run has opened.
  HexFileName = hexName;

  ParseProgram();
  HexFinish(0);
  CloseOutput(ListingFile);
  CloseOutput(HexFile);
  return 0;
}
