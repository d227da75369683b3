// Output files that are whole or absent: a regular file is written to a
// temporary file beside it and renamed over it only at the end of the run;
// no output is ever written over an input or over the other output.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/driver.h"
#include "source/source.h"

namespace {
// One output as the signal handler must see it: plain strings that never
// change once set, and flags that say what is on disk.
struct Output {
  const char* target = nullptr;    // the name as given
  char* destination = nullptr;     // what the rename replaces (a link resolved)
  char* temporary = nullptr;       // the file being written, or null
  volatile sig_atomic_t live = 0;  // the temporary file exists
};

// The outputs of the run; reset by assigning a fresh one once their
// temporary files are removed.
struct OutputFilesState {
  // The HEX file of a failed run is removed, unless it is not a regular file
  // or it is an input of this run. First, so that a fresh instance clears it
  // before the name the signal handler would remove.
  volatile sig_atomic_t hexTargetRemovable = 0;
  bool hexTargetIsInput = false;
  Output outputs[OutputKinds];
};
OutputFilesState state;

// The signals that end a run from outside and that the run may catch.
constexpr int EndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGALRM, SIGUSR1,
                                 SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGABRT, SIGXFSZ};

Output& OutputOf(OutputKind kind) { return state.outputs[kind]; }

// Only a regular file is removed: -H /dev/null must never delete the device.
bool RemoveRegularFile(const char* name) {
  struct stat status;
  if (stat(name, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  return unlink(name) == 0;
}

// Runs inside a signal handler: unlink, stat and raise only.
extern "C" void RemoveOutputsOnSignal(int signalNumber) {
  for (const Output& out : state.outputs)
    if (out.live) unlink(out.temporary);
  if (state.hexTargetRemovable) RemoveRegularFile(state.outputs[OutputHex].target);
  // SA_RESETHAND has restored the default action: the signal ends the run.
  raise(signalNumber);
}

void CatchEndingSignals() {
  struct sigaction action = {};
  action.sa_handler = RemoveOutputsOnSignal;
  action.sa_flags = SA_RESETHAND;
  sigfillset(&action.sa_mask);
  for (int signalNumber : EndingSignals) {
    struct sigaction previous;
    // A signal ignored by the caller (nohup) stays ignored.
    if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signalNumber, &action, nullptr);
  }
}

// Whether the standard output was closed when the run began: what is asked
// for there cannot be written, though /dev/null then takes it. Not part of
// OutputFilesState: it is a fact of the process, found once by
// PrepareProcess, which has put /dev/null in its place; a reset must keep it.
bool standardOutputClosed = false;

// A closed descriptor 0-2 would be taken by the next file opened, and
// messages would land in the HEX file.
void OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (open("/dev/null", O_RDWR) != fd) exit(1);
    if (fd == STDOUT_FILENO) standardOutputClosed = true;
  }
}

// Blocks the ending signals while a rename makes an output final, so the
// handler never sees a half-done step.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &saved_);
  }
  ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

bool SameIdentity(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folder part of a name, "." when it has none.
std::string FolderOf(const char* name) {
  const char* slash = strrchr(name, '/');
  if (slash == nullptr) return ".";
  return slash == name ? "/" : std::string(name, slash);
}

// Two names of one file: one inode when both exist; when neither exists
// yet, the same last component in the same folder.
bool SameFile(const char* a, const char* b) {
  struct stat first, second;
  const bool firstExists = stat(a, &first) == 0, secondExists = stat(b, &second) == 0;
  if (firstExists || secondExists) return firstExists && secondExists && SameIdentity(first, second);
  if (stat(FolderOf(a).c_str(), &first) != 0 || stat(FolderOf(b).c_str(), &second) != 0)
    return strcmp(a, b) == 0;
  const char* baseA = strrchr(a, '/');
  const char* baseB = strrchr(b, '/');
  return SameIdentity(first, second) &&
         strcmp(baseA ? baseA + 1 : a, baseB ? baseB + 1 : b) == 0;
}

// A regular file, or a name that does not exist yet, is written through a
// temporary file; a device or a FIFO is written directly.
bool NeedsTemporary(const char* name, struct stat& status) {
  if (stat(name, &status) != 0) return errno == ENOENT;
  return S_ISREG(status.st_mode);
}

// The file the rename replaces: a symbolic link is written through, as a
// plain open would, by renaming onto the file it names.
char* Destination(const char* name) {
  struct stat link;
  if (lstat(name, &link) == 0 && S_ISLNK(link.st_mode))
    if (char* resolved = realpath(name, nullptr)) return resolved;
  return strdup(name);
}

// The mode a plain open would give: the old file's, or 0666 less the umask.
mode_t ModeFor(bool exists, const struct stat& status) {
  if (exists) return status.st_mode & 07777;
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

FILE* OpenTemporary(Output& out, bool exists, const struct stat& status) {
  out.destination = Destination(out.target);
  const std::string pattern = std::string(out.destination) + ".XXXXXX";
  out.temporary = strdup(pattern.c_str());
  if (out.temporary == nullptr) return nullptr;
  // Marked before it exists: a signal during mkstemp finds the name there.
  out.live = 1;
  const int fd = mkstemp(out.temporary);
  if (fd < 0) {
    out.live = 0;
    return nullptr;
  }
  fchmod(fd, ModeFor(exists, status));
  return fdopen(fd, "w");
}

bool RemoveTemporary(Output& out) {
  if (!out.live) return false;
  out.live = 0;
  return unlink(out.temporary) == 0;
}
}  // namespace

void PrepareProcess() {
  OpenStandardDescriptors();
  // A closed pipe then shows as a failed write, reported like a full disk.
  signal(SIGPIPE, SIG_IGN);
  CatchEndingSignals();
}

void CheckOutputNames(const char* listingName, const char* hexName) {
  if (listingName != nullptr && !IsStandardOutput(listingName)) RefuseSourceAsOutput(listingName);
  if (!IsStandardOutput(hexName)) RefuseSourceAsOutput(hexName);
  if (listingName == nullptr || IsStandardOutput(listingName) || IsStandardOutput(hexName)) return;
  struct stat status;
  if (SameFile(listingName, hexName) && NeedsTemporary(hexName, status)) {
    fprintf(stderr, Msg::OutputsSame, hexName);
    exit(1);
  }
}

FILE* TryOpenOutput(OutputKind kind, const char* name) {
  if (IsStandardOutput(name)) {
    if (!standardOutputClosed) return stdout;
    errno = EBADF;
    return nullptr;
  }
  Output& out = OutputOf(kind);
  out.target = name;
  struct stat status;
  const bool exists = stat(name, &status) == 0;
  FILE* stream = NeedsTemporary(name, status) ? OpenTemporary(out, exists, status) : fopen(name, "w");
  if (stream == nullptr) {
    const int reason = errno;
    RemoveTemporary(out);
    errno = reason;
    return nullptr;
  }
  if (kind == OutputHex) state.hexTargetRemovable = out.temporary != nullptr;
  return stream;
}

FILE* OpenOutput(OutputKind kind, const char* name) {
  FILE* stream = TryOpenOutput(kind, name);
  if (stream != nullptr) return stream;
  fprintf(stderr, "%s: %s\n", name, strerror(errno));
  exit(1);
}

void RefuseIncludedOutput(FILE* stream, const char* name) {
  struct stat input, output;
  if (fstat(fileno(stream), &input) != 0) return;
  bool isOutput = false;
  for (Output& out : state.outputs) {
    if (out.target == nullptr || stat(out.target, &output) != 0 || !SameIdentity(input, output) ||
        !S_ISREG(output.st_mode))
      continue;
    // The file stays as it is: the output is given up, not renamed over it.
    isOutput = true;
    RemoveTemporary(out);
    if (&out == &state.outputs[OutputHex]) {
      state.hexTargetRemovable = 0;
      state.hexTargetIsInput = true;
    }
  }
  if (isOutput) FatalError(Msg::IncludeIsOutput, name);
}

const char* OutputTemporaryName(OutputKind kind) {
  const Output& out = OutputOf(kind);
  return out.live ? out.temporary : nullptr;
}

bool CommitOutput(OutputKind kind) {
  Output& out = OutputOf(kind);
  if (!out.live) return true;
  const SignalsBlocked blocked;
  const bool renamed = rename(out.temporary, out.destination) == 0;
  const int reason = errno;
  if (!renamed) unlink(out.temporary);
  out.live = 0;
  if (kind == OutputHex) state.hexTargetRemovable = 0;
  errno = reason;
  return renamed;
}

void DiscardOutput(OutputKind kind) { RemoveTemporary(OutputOf(kind)); }

bool RemoveHexOutput() {
  const bool temporaryRemoved = RemoveTemporary(OutputOf(OutputHex));
  if (state.hexTargetIsInput) return false;
  bool targetRemoved = false;
  if (state.hexTargetRemovable) {
    state.hexTargetRemovable = 0;
    targetRemoved = RemoveRegularFile(OutputOf(OutputHex).target);
  }
  return temporaryRemoved || targetRemoved;
}

void ResetOutputFiles() {
  for (Output& out : state.outputs) {
    RemoveTemporary(out);
    free(out.destination);
    free(out.temporary);
  }
  state = OutputFilesState{};
}

// Writing over the source would destroy the user's program: a derived
// name can equal the source (prog.hex), and -H/-L can name it.
void RefuseSourceAsOutput(const char* name) {
  unsigned long long device, inode;
  struct stat output;
  if (!SourceFileIdentity(device, inode) || stat(name, &output) != 0) return;
  if (output.st_dev == device && output.st_ino == inode) {
    fprintf(stderr, Msg::OutputIsSource, name);
    exit(1);
  }
}
