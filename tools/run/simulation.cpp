// One run of ember-run: compile with ember, simulate in s51 while the serial
// output goes to standard output, then print variables and check the
// expectations.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "run/run.h"

namespace {
// s51 simulates some millions of instructions a host second; this many host
// seconds for each million machine cycles, and a start-up allowance, keep a
// busy machine from cutting a run short, and a hanging s51 from lasting.
constexpr unsigned HostSecondsPerMillion = 5;
constexpr unsigned HostSecondsToStart = 20;
// The 8051 takes 12 periods of its crystal for one machine cycle.
constexpr unsigned long long TicksPerCycle = 12;

// The working folder of the run, removed again at its end.
class WorkFolder {
 public:
  WorkFolder() {
    std::string pattern = TemporaryFolder() + "/ember-run-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~WorkFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The ember beside this program: the folder of the running executable.
std::string EmberBeside(const char* self) {
  char exe[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  fs::path folder = fs::path(self).parent_path();
  if (length > 0) folder = fs::path(std::string(exe, static_cast<size_t>(length))).parent_path();
  return (folder / "ember").string();
}

// ember's own messages and its standard output (.show lines) go to our
// standard error, so that standard output holds only the program's; the
// files it writes into the work folder are not the user's and are not
// named as they are.
bool Compile(const RunOptions& options, const std::string& ember, const fs::path& work) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  ChildSpec spec;
  spec.argv = {ember};
  spec.argv.insert(spec.argv.end(), options.emberArgs.begin(), options.emberArgs.end());
  // The debug records go into the work folder, not beside the user's source.
  if (options.profile || options.debug) {
    spec.argv.push_back("-G");
    spec.argv.push_back((work / "prog.cdb").string());
  }
  for (const char* arg : {"-s", "-L"}) spec.argv.push_back(arg);
  spec.argv.push_back((work / "prog.lst").string());
  spec.argv.push_back("-H");
  spec.argv.push_back((work / "prog.hex").string());
  spec.argv.push_back(options.program);
  spec.handOn = {{1, ends[1]}, {2, ends[1]}};
  fflush(nullptr);
  const pid_t child = StartChild(spec);
  close(ends[1]);
  if (child >= 0) RelayCompilerOutput(ends[0], work);
  close(ends[0]);
  const int status = child < 0 ? 127 : WaitChild(child);
  // Warnings may have been printed; after errors ember removes the HEX file.
  if (status == 0 && fs::exists(work / "prog.hex")) return true;
  fprintf(stderr, RunMsg::NotCompiled, options.program.c_str());
  return false;
}

void ReportWorkFolderFailed(int reason) {
  fprintf(stderr, RunMsg::WorkFolderFailed, TemporaryFolder().c_str(), strerror(reason));
}

// All of the bytes, or false with errno set: a short write is tried again,
// and then says why it stopped.
bool WriteAll(int file, const char* bytes, size_t count) {
  while (count > 0) {
    const ssize_t put = write(file, bytes, count);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    bytes += put;
    count -= static_cast<size_t>(put);
  }
  return true;
}

// A file to read, or -1 with errno set; a folder opens, but is no file.
int OpenForReading(const std::string& name) {
  const int file = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (file >= 0 && fstat(file, &status) == 0 && S_ISDIR(status.st_mode)) {
    close(file);
    errno = EISDIR;
    return -1;
  }
  return file;
}

// Copies what the descriptor holds into a file of the work folder; false
// after the message, which names the input when reading fails and the
// folder for temporary files when writing fails.
bool CopyIntoWork(int from, const std::string& name, const fs::path& copy) {
  const int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    ReportWorkFolderFailed(errno);
    return false;
  }
  char buffer[4096];
  ssize_t got;
  while ((got = read(from, buffer, sizeof buffer)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fprintf(stderr, RunMsg::OpenFailed, name.c_str(), strerror(errno));
    else if (!WriteAll(out, buffer, static_cast<size_t>(got))) ReportWorkFolderFailed(errno);
    else continue;
    close(out);
    return false;
  }
  if (close(out) == 0) return true;
  ReportWorkFolderFailed(errno);
  return false;
}

// The serial input: a file as it is, standard input first copied whole, so
// that the run does not depend on how fast it arrives; -1 after the
// message.
int OpenInput(const std::string& name, const fs::path& work) {
  const fs::path copy = work / "input";
  if (name == "-" && !CopyIntoWork(0, name, copy)) return -1;
  const int input = OpenForReading(name == "-" ? copy.string() : name);
  if (input < 0) fprintf(stderr, RunMsg::OpenFailed, name.c_str(), strerror(errno));
  return input;
}

// A HEX file runs from a copy in the work folder, where s51 finds it under
// a name that needs no quoting; false after the message.
bool CopyHexFile(const std::string& name, const fs::path& work) {
  const int hex = OpenForReading(name);
  if (hex < 0) {
    fprintf(stderr, RunMsg::OpenFailed, name.c_str(), strerror(errno));
    return false;
  }
  const bool copied = CopyIntoWork(hex, name, work / "prog.hex");
  close(hex);
  return copied;
}

// A signal that asks us to stop: the run ends early, but the work folder
// still goes. Children get the default handling back when they start.
volatile sig_atomic_t stopSignal = 0;

void NoteStopSignal(int signal) { stopSignal = signal; }

void CatchStopSignals() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, NoteStopSignal);
}

struct Session {
  const RunOptions& options;
  fs::path work;
  std::vector<ScopeTable> tables;
  std::vector<std::vector<ValuePlace>> prints;
  std::vector<Expectation> expectations;
  std::set<unsigned> exits;
  std::string serial, output;
  std::optional<unsigned long long> cycles;  // from reset to where s51 stopped
  DebugProgram program;                      // for --profile and --debug
};

// Every -p name and every expectation's name must stand for variables
// before the program runs; false after the messages.
bool ResolveNames(Session& s) {
  bool good = true;
  for (const std::string& name : s.options.prints) {
    if (s.options.isHex) {
      fprintf(stderr, RunMsg::NoNamesInHex, name.c_str());
      return false;
    }
    std::string error;
    s.prints.push_back(ResolveName(s.tables, name, error));
    if (!error.empty()) fprintf(stderr, RunMsg::NameError, error.c_str());
    good = good && error.empty();
  }
  for (Expectation& e : s.expectations) {
    if (e.serial || e.name == CyclesName) continue;
    std::string error;
    e.places = ResolveName(s.tables, e.name, error);
    if (error.empty() && e.places.size() > 1) {
      char text[256];
      snprintf(text, sizeof text, RunMsg::WholeArray, e.name.c_str());
      error = text;
    }
    if (!error.empty())
      fprintf(stderr, RunMsg::ExpectationError, s.options.program.c_str(), e.line, error.c_str());
    good = good && error.empty();
  }
  return good;
}

S51Script Script(const Session& s) {
  S51Script script;
  script.hexName = "prog.hex";  // s51 runs in the work folder
  script.exits = s.exits;
  script.steps = static_cast<long>(s.options.cycles);  // an instruction takes one cycle or more
  script.feedSerial = s.options.input.has_value();
  for (const auto& places : s.prints)
    for (const ValuePlace& place : places) script.dumps.push_back(place.range);
  for (const Expectation& e : s.expectations)
    for (const ValuePlace& place : e.places) script.dumps.push_back(place.range);
  return script;
}

unsigned HostSeconds(const RunOptions& options) {
  return HostSecondsToStart + HostSecondsPerMillion * static_cast<unsigned>(options.cycles / 1000000 + 1);
}

// Copies what arrives on the pipe to standard output at once, and keeps it.
void PassSerialOutput(int pipe, std::string& serial) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(pipe, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    serial.append(buffer, static_cast<size_t>(got));
    fwrite(buffer, 1, static_cast<size_t>(got), stdout);
    fflush(stdout);
  }
}

// The command script for s51; false after the message when it could not be
// written whole.
bool WriteCommands(const Session& s) {
  std::string commands = S51Commands(Script(s));
  // The profile's counts are read after the state, before the script quits.
  if (s.options.profile) commands.insert(commands.rfind("quit\n"), ProfileCommands(s.program));
  const int file = open((s.work / "cmds.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool written = file >= 0 && WriteAll(file, commands.data(), commands.size());
  int reason = errno;
  if (file >= 0 && close(file) != 0 && written) {
    written = false;
    reason = errno;
  }
  if (!written) ReportWorkFolderFailed(reason);
  return written;
}

// Runs s51 with the serial output on a pipe of its own (descriptor 4) and
// the input, if any, on descriptor 3; returns s51's status.
int Simulate(Session& s, int input) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return 127;
  ChildSpec spec;
  spec.work = s.work;
  std::string serial = "out=/dev/fd/4";
  if (input >= 0) {
    serial += ",in=/dev/fd/3";
    spec.handOn.push_back({3, input});
  }
  spec.handOn.push_back({4, ends[1]});
  spec.argv = {"s51", "-t", s.options.target, "-b", "-S", serial, "-C", "cmds.txt"};
  spec.out = s.work / "s51.out";
  spec.seconds = HostSeconds(s.options);
  fflush(nullptr);
  const pid_t child = StartChild(spec);
  close(ends[1]);
  if (child >= 0) PassSerialOutput(ends[0], s.serial);
  close(ends[0]);
  const int status = child < 0 ? 127 : WaitChild(child);
  s.output = ReadFile(s.work / "s51.out");
  if (const auto clocks = ClocksSinceReset(s.output)) s.cycles = *clocks / TicksPerCycle;
  return status;
}

enum class Ending { Reached, CycleLimit, Trouble };

// How the run ended, with a message for every ending but the exit loop.
Ending JudgeEnding(const Session& s, int status) {
  if (status == 128 + SIGALRM) {
    fprintf(stderr, RunMsg::SimulatorHung, HostSeconds(s.options));
    return Ending::Trouble;
  }
  const std::optional<StopPlace> stop = StopLine(s.output);
  if (status != 0 || !stop) {
    fprintf(stderr, RunMsg::SimulatorFailed, status,
            SimulatorTextForUser(Tail(s.output, 10), s.options).c_str());
    return Ending::Trouble;
  }
  const bool atExit = s.exits.count(stop->pc) != 0;
  if (atExit && s.cycles.value_or(0) <= s.options.cycles) return Ending::Reached;
  if (atExit || StoppedByStepLimit(*stop)) {
    fprintf(stderr, RunMsg::CycleLimit, s.options.cycles, stop->pc);
    return Ending::CycleLimit;
  }
  fprintf(stderr, RunMsg::SimulatorStopped, stop->pc,
          SimulatorTextForUser(stop->reason, s.options).c_str());
  return Ending::Trouble;
}

void ReportMissing(const std::string& name, const ValuePlace& place) {
  fprintf(stderr, RunMsg::ValueMissing, name.c_str(), place.range.space.c_str(), place.range.first);
}

// The machine cycles are needed for -c and for an expectation that names
// them; false after the message when s51 did not show them.
bool HaveCycles(const Session& s) {
  bool needed = s.options.countCycles || s.options.profile;
  for (const Expectation& e : s.expectations) needed = needed || e.name == CyclesName;
  if (!needed || s.cycles) return true;
  fputs(RunMsg::CyclesMissing, stderr);
  return false;
}

// The -p values on standard output, on a line of their own, and the
// machine cycles of -c for a run that reached its end.
bool PrintValues(const Session& s, Ending ending) {
  const bool showCycles = s.options.countCycles && ending == Ending::Reached;
  if ((!s.prints.empty() || showCycles) && !s.serial.empty() && s.serial.back() != '\n') putchar('\n');
  bool complete = true;
  for (const auto& places : s.prints)
    for (const ValuePlace& place : places) {
      unsigned value = 0;
      if (ReadValue(s.output, place, value)) {
        printf("%s\n", FormatValue(place, value).c_str());
      } else {
        ReportMissing(place.label, place);
        complete = false;
      }
    }
  if (showCycles) printf(RunMsg::CyclesCounted, *s.cycles);
  fflush(stdout);
  return complete;
}

// The expected value as written, the value found in the same notation.
void ReportFailure(const Session& s, const Expectation& e, const std::string& got) {
  fprintf(stderr, RunMsg::ExpectationFailed, s.options.program.c_str(), e.line, e.name.c_str(),
          e.relation.c_str(), e.written.c_str(), got.c_str());
}

// Hex digits for a value found that is no character: a byte's two, a
// word's four, one for a bit, as many as needed for the cycles.
int NaturalDigits(const Expectation& e) {
  if (e.places.empty()) return 1;
  return e.places[0].bit >= 0 ? 1 : static_cast<int>(e.places[0].range.count * 2);
}

int CheckExpectations(const Session& s) {
  int status = StatusHeld;
  for (const Expectation& e : s.expectations) {
    unsigned value = 0;
    if (e.serial) {
      if (*e.serial == s.serial) continue;
      ReportFailure(s, e, StringLiteral(s.serial));
    } else if (e.name == CyclesName) {
      if (Holds(e, *s.cycles)) continue;
      ReportFailure(s, e, InNotationOf(e.written, *s.cycles, NaturalDigits(e)));
    } else if (!ReadValue(s.output, e.places[0], value)) {
      ReportMissing(e.name, e.places[0]);
      return StatusTrouble;
    } else if (!Holds(e, value)) {
      ReportFailure(s, e, InNotationOf(e.written, value, NaturalDigits(e)));
    } else {
      continue;
    }
    status = StatusFailed;
  }
  return status;
}

// The debug records of --profile and --debug: ember's, or those beside a
// HEX file; false after the message.
bool ReadDebugRecords(Session& s) {
  if (!s.options.profile && !s.options.debug) return true;
  const fs::path program = s.options.program;
  const fs::path records = s.options.isHex ? fs::path(program).replace_extension(".cdb") : s.work / "prog.cdb";
  s.program.sourceFolder = program.parent_path();
  if (ReadDebugInfo(records, s.program.info)) return true;
  const fs::path shown = s.options.isHex ? records : fs::path(program).replace_extension(".cdb");
  fprintf(stderr, RunMsg::NoDebugRecords, shown.c_str());
  return false;
}

// Compiles the source, or takes the HEX file as it is; then reads the names
// and the expectations. False after the messages.
bool Prepare(Session& s, const char* self) {
  const RunOptions& options = s.options;
  if (options.isHex) return CopyHexFile(options.program, s.work) && ReadDebugRecords(s) && ResolveNames(s);
  const std::string ember = EmberBeside(self);
  if (access(ember.c_str(), X_OK) != 0) {
    fprintf(stderr, RunMsg::NoCompiler, ember.c_str());
    return false;
  }
  if (!Compile(options, ember, s.work) || !ReadDebugRecords(s)) return false;
  s.tables = ReadSymbolTables(s.work / "prog.lst");
  std::string errors;
  s.expectations = ReadExpectations(options.program, errors);
  fputs(errors.c_str(), stderr);
  return errors.empty() && ResolveNames(s);
}
}  // namespace

int RunProgram(const RunOptions& options, const char* self) {
  signal(SIGPIPE, SIG_IGN);  // a closed standard output must not cut the run short
  CatchStopSignals();
  if (FindOnPath("s51").empty()) {
    fputs(RunMsg::NoSimulator, stderr);
    return StatusTrouble;
  }
  const WorkFolder folder;
  if (folder.path().empty()) {
    fprintf(stderr, RunMsg::NoWorkFolder, strerror(errno));
    return StatusTrouble;
  }
  Session s{options, folder.path(), {}, {}, {}, {}, {}, {}, {}, {}};
  if (!Prepare(s, self) || stopSignal != 0) return StatusTrouble;
  s.program.image = ReadHexImage(s.work / "prog.hex");
  s.exits = FindExitLoops(s.program.image);
  s.program.exits = s.exits;
  if (s.exits.empty()) {
    fprintf(stderr, RunMsg::NoExitLoop, options.program.c_str());
    return StatusTrouble;
  }
  if (options.debug) return RunDebugger(options, s.program, s.work);
  const int input = options.input ? OpenInput(*options.input, s.work) : -1;
  if ((options.input && input < 0) || !WriteCommands(s)) return StatusTrouble;
  const int simulated = Simulate(s, input);
  if (input >= 0) close(input);
  if (stopSignal != 0) return 128 + stopSignal;
  const Ending ending = JudgeEnding(s, simulated);
  if (ending == Ending::Trouble) return StatusTrouble;
  if (ending == Ending::Reached && !HaveCycles(s)) return StatusTrouble;
  // Expectations judge a finished run only.
  const bool printed = PrintValues(s, ending);
  const bool profiled = ending != Ending::Reached || !options.profile || PrintProfile(s.program, s.output, *s.cycles);
  const int checked = ending == Ending::Reached && printed && profiled ? CheckExpectations(s) : StatusTrouble;
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fprintf(stderr, RunMsg::OutputFailed, strerror(errno));
    return StatusTrouble;
  }
  return checked;
}
