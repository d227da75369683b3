// Run control: source and output files, the one pass, the exit summary.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "declarations/declarations.h"
#include "driver/driver.h"
#include "emitter/emitter.h"
#include "output/output.h"
#include "source/source.h"

const char* HexFileName = nullptr;

namespace {
// What the run control keeps from the start of a run to its exit summary;
// reset by assigning a fresh one. It lives at namespace scope, as the exit
// summary runs from atexit.
struct RunState {
  // Both derived output names are written into this copy of the source
  // name, at the position of its suffix.
  char* derivedName = nullptr;
  size_t suffixPosition = 0;
  // Set once both outputs are in place; any other end removes the HEX file.
  bool runSucceeded = false;
};
RunState state;

// The suffix is the last "." of the last path component, or the name's end.
size_t FindSuffixPosition(const char* name) {
  const char* base = strrchr(name, '/');
  base = base ? base + 1 : name;
  const char* dot = strrchr(base, '.');
  return dot ? static_cast<size_t>(dot - name) : strlen(name);
}

void MakeDerivedNameBuffer(const char* sourceName) {
  state.derivedName = static_cast<char*>(malloc(strlen(sourceName) + 6));
  if (state.derivedName == nullptr) exit(1);
  strcpy(state.derivedName, sourceName);
  state.suffixPosition = FindSuffixPosition(sourceName);
}

const char* DeriveName(const char* suffix) {
  strcpy(state.derivedName + state.suffixPosition, suffix);
  return state.derivedName;
}

[[noreturn]] void ReportOutputFailure(const char* name, int reason) {
  fprintf(stderr, "%s: %s\n", name, strerror(reason != 0 ? reason : EIO));
  ++ErrorCount;
  exit(1);
}

// A full disk or a broken pipe shows only when the buffered bytes go out.
// Flushes and closes the stream (never the standard output); returns the
// reason it failed, or 0 when everything was written.
int CloseStream(FILE* stream, int knownReason) {
  errno = 0;
  bool failed = fflush(stream) != 0 || ferror(stream);
  int reason = errno != 0 ? errno : knownReason;
  if (stream != stdout && fclose(stream) != 0 && !failed) {
    failed = true;
    reason = errno;
  }
  if (!failed) return 0;
  return reason != 0 ? reason : EIO;
}

// An output not written completely fails the run like one that can't be
// opened, so no truncated program is kept.
void FinishOutput(FILE*& stream, OutputKind kind, const char* name, int knownReason) {
  if (stream == nullptr) return;
  FILE* closing = stream;
  stream = nullptr;
  const int reason = CloseStream(closing, knownReason);
  if (reason == 0) return;
  // A HEX file is removed by the summary, which says so; a listing or a make
  // rule is not kept cut short.
  if (kind != OutputHex) DiscardOutput(kind);
  ReportOutputFailure(name, reason);
}

// .show text, and a listing or HEX file on "-", all end on the standard
// output: text lost there fails the run like any other output.
void FinishStandardOutput() {
  const int reason = CloseStream(stdout, 0);
  if (reason != 0) ReportOutputFailure("-", reason);
}

// A listing is kept also after a failed run, unless it could not be
// written completely.
void KeepListing() {
  if (ListingFile != nullptr && CloseStream(ListingFile, 0) != 0) DiscardOutput(OutputListing);
  ListingFile = nullptr;
  CommitOutput(OutputListing);
}

// The make rule of -M, written only for a run without errors; like the HEX
// file it appears whole, when the run ends with status 0, or not at all.
void WriteDependencyFile(const char* name, const char* hexName) {
  FILE* stream = TryOpenOutput(OutputDependencies, name);
  if (stream == nullptr) ReportOutputFailure(name, errno);
  WriteDependencies(stream, hexName);
  FinishOutput(stream, OutputDependencies, name, 0);
}

// The only way to status 0: every output renamed into place.
void CommitOutputs(const char* listingName, const char* hexName, const char* dependencyName,
                   const char* debugName) {
  if (!CommitOutput(OutputListing)) ReportOutputFailure(listingName, errno);
  if (dependencyName != nullptr && !CommitOutput(OutputDependencies))
    ReportOutputFailure(dependencyName, errno);
  if (!CommitOutput(OutputDebug)) ReportOutputFailure(debugName, errno);
  if (!CommitOutput(OutputHex)) ReportOutputFailure(hexName, errno);
  state.runSucceeded = true;
}

// Under -g with a code listing in a file: its code lines become debug
// records, read back once the listing is complete.
void ListingDebugLines(const char* listingName) {
  const char* written = OutputTemporaryName(OutputListing);
  if (written == nullptr || !ListingWanted(ListCode) || fflush(ListingFile) != 0) return;
  FILE* listing = fopen(written, "r");
  DebugListingLines(listing, listingName);
  if (listing != nullptr) fclose(listing);
}

// -m: the memory report on the standard error stream, and at the end of the
// listing when one is written.
void WriteReports() {
  if (OptionSlot('m') == 0) return;
  fflush(nullptr);
  WriteMemoryReport(stderr);
  if (ListingFile == nullptr) return;
  ListingSection("memory");
  WriteMemoryReport(ListingFile);
}
}  // namespace

void ResetRunControl() {
  free(state.derivedName);
  state = RunState{};
}

void ExitSummary() {
  // A run that stops early may leave code in the list; it goes out as laid.
  WriteCode();
  if (ErrorCount != 0) {
    fprintf(stderr, Msg::ErrorsFound, ErrorCount);
    fputc('\n', stderr);
  }
  KeepListing();
  if (!state.runSucceeded) {
    DiscardOutput(OutputDependencies);
    DiscardOutput(OutputDebug);
  }
  if (state.runSucceeded || HexFileName == nullptr || IsStandardOutput(HexFileName)) return;
  if (HexFile != nullptr && HexFile != stdout) fclose(HexFile);
  HexFile = nullptr;
  const bool removed = RemoveHexOutput();
  if (removed) fprintf(stderr, Msg::HexRemoved, HexFileName);
  if (removed || ErrorCount != 0) fputc('\n', stderr);
}

int RunCompiler(int argc, char** argv) {
  ResetCompiler();
  ExplainInternalNames(true);
  PrepareProcess();
  const CommandLine line = ReadCommandLine(argc, argv);
  MakeDerivedNameBuffer(line.sourceName);
  for (const char* folder : line.includeFolders) AddIncludeFolder(folder);
  SetLastIncludeFolder(StandardIncludeFolder);
  SetOpenedFileCheck(RefuseIncludedOutput);
  if (!PushSourceFile(line.sourceName)) exit(1);
  atexit(ExitSummary);
  if (line.dependencyName && !IsStandardOutput(line.dependencyName))
    RefuseSourceAsOutput(line.dependencyName);

  // The listing's name is taken before the HEX name overwrites the buffer.
  std::string listingName;
  if (ListingFlags() != 0) listingName = line.listingName ? line.listingName : DeriveName(".lst");
  std::string debugName;
  if (OptionSlot('g') != 0) debugName = line.debugName ? line.debugName : DeriveName(".cdb");
  const char* hexName = line.hexName ? line.hexName : DeriveName(".hex");
  CheckOutputNames(ListingFlags() != 0 ? listingName.c_str() : nullptr, hexName);
  if (ListingFlags() != 0) ListingFile = OpenOutput(OutputListing, listingName.c_str());
  if (!debugName.empty()) RefuseSourceAsOutput(debugName.c_str());
  HexFile = OpenOutput(OutputHex, hexName);
  if (!debugName.empty()) DebugFile = OpenOutput(OutputDebug, debugName.c_str());
  // The summary removes only a HEX file that this run has opened.
  HexFileName = hexName;

  DeclareDefinitions(line.definitions);
  ParseProgram();
  WriteCode();
  WriteReports();
  HexFinish(0);
  FinishOutput(HexFile, OutputHex, hexName, HexWriteError());
  if (DebugFile != nullptr) ListingDebugLines(listingName.c_str());
  FinishOutput(DebugFile, OutputDebug, debugName.c_str(), 0);
  FinishOutput(ListingFile, OutputListing, listingName.c_str(), 0);
  FinishStandardOutput();
  if (ErrorCount != 0) return 1;
  if (line.dependencyName) WriteDependencyFile(line.dependencyName, hexName);
  CommitOutputs(listingName.c_str(), hexName, line.dependencyName, debugName.c_str());
  return 0;
}
