// Runs the cases of one .cases file against the ember binary (or another
// program of the project, such as ember-run).
//
// A case begins with a line "=== title" and holds sections, each a line
// "--- kind [name] [flags]" followed by its text, verbatim up to the next
// section or case line:
//   --- input NAME      a file written into the case's empty work folder
//   --- args            one line: the arguments, split at blanks; without it
//                       a case with one input file names just that file
//   --- exit N          the expected exit status (default 0)
//   --- stdout          the exact standard output (unchecked when absent)
//   --- asserts hold    the standard output is one success line for every
//                       ".assert" line of the input files; an ".assert" line
//                       may name its instructions behind a ";", separated by
//                       ";" (".assert 1000 e5 30 04 ; MOV A,[0x30]; INC A"),
//                       which a second run with a code listing checks
//   --- stderr          the exact standard error (default: empty)
//   --- file NAME       the exact contents of a file after the run
//   --- contains NAME   text that must appear in a file, or in stdout/stderr
//   --- absent NAME     a file that must not exist after the run
//   --- stdin           the standard input (default: empty)
//   --- env             one line NAME=VALUE: set for the run
//   --- copy NAME       one line: a file, its path relative to the .cases
//                       file, copied into the work folder as NAME
//   --- files           the exact names in the work folder after the run, one
//                       a line, sorted (no temporary file left behind)
//   --- fd N HOW        descriptor N of ember: "closed", "broken-pipe" (a pipe
//                       whose reader has gone), "silent-pipe" (a pipe nobody
//                       writes to or closes), or a path opened for writing
//   --- signal NAME     TERM, INT or HUP, sent once ember has created a file
//                       in the work folder and sleeps (waiting for input)
// Flags: "noeol" drops the text's last line break, "crlf" turns every line
// break into CR LF, "escapes" decodes \t \r \n \\ and \xHH.
// Lines before the first case that begin with "#" are comments.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>
#include <vector>

namespace fs = std::filesystem;

namespace {
struct Section {
  std::string kind, name, text;
};

struct Case {
  std::string title;
  int line = 0;
  std::vector<Section> sections;
};

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string Decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    if (c == 't') out += '\t';
    else if (c == 'r') out += '\r';
    else if (c == 'n') out += '\n';
    else if (c == 'x' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else out += c;
  }
  return out;
}

// Applies the flags of a section line to its text.
std::string ApplyFlags(std::string text, const std::vector<std::string>& flags) {
  for (const std::string& flag : flags) {
    if (flag == "noeol" && !text.empty() && text.back() == '\n') text.pop_back();
  }
  for (const std::string& flag : flags) {
    if (flag == "escapes") text = Decode(text);
    if (flag == "crlf") {
      std::string out;
      for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
      text = out;
    }
  }
  return text;
}

std::vector<Case> ReadCases(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<Case> cases;
  std::vector<std::string> flags;
  std::string line;
  int number = 0;
  auto finishSection = [&] {
    if (cases.empty() || cases.back().sections.empty()) return;
    Section& s = cases.back().sections.back();
    s.text = ApplyFlags(s.text, flags);
  };
  while (std::getline(in, line)) {
    ++number;
    if (line.rfind("=== ", 0) == 0) {
      finishSection();
      cases.push_back(Case{line.substr(4), number, {}});
    } else if (line.rfind("--- ", 0) == 0 && !cases.empty()) {
      finishSection();
      std::vector<std::string> words = Words(line.substr(4));
      Section section{words.empty() ? "" : words[0], "", ""};
      size_t first = 1;
      if (section.kind == "fd" && words.size() > 2) {
        section.name = words[1];
        section.text = words[2];
        first = 3;
      } else if (section.kind == "asserts") {
        first = words.size();
      } else if (words.size() > 1 && section.kind != "exit" && section.kind != "args" &&
                 section.kind != "stdout" && section.kind != "stderr" && section.kind != "stdin" &&
                 section.kind != "env") {
        section.name = words[1];
        first = 2;
      } else if (section.kind == "exit" && words.size() > 1) {
        section.name = words[1];
        first = 2;
      }
      flags.assign(words.begin() + std::min(first, words.size()), words.end());
      cases.back().sections.push_back(section);
    } else if (!cases.empty() && !cases.back().sections.empty()) {
      cases.back().sections.back().text += line + "\n";
    }
  }
  finishSection();
  return cases;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The names in a folder, sorted, one a line.
std::string FolderListing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) text += name + "\n";
  return text;
}

// Puts what an "fd" section asks for onto one descriptor of the child.
void SetUpDescriptor(int fd, const std::string& how) {
  if (how == "closed") {
    close(fd);
  } else if (how == "broken-pipe" || how == "silent-pipe") {
    int ends[2];
    if (pipe(ends) != 0) _exit(126);
    // A silent pipe keeps its writer: reading waits for ever.
    if (how == "broken-pipe") close(ends[0]);
    dup2(how == "broken-pipe" ? ends[1] : ends[0], fd);
  } else {
    dup2(open(how.c_str(), O_WRONLY), fd);
  }
}

int SignalNumber(const std::string& name) {
  if (name == "INT") return SIGINT;
  if (name == "HUP") return SIGHUP;
  return SIGTERM;
}

// True while the process sleeps, as it does waiting on a silent pipe.
bool Sleeping(pid_t child) {
  std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t end = line.rfind(')');
  return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
}

// Waits up to five seconds for ember to have created a file in the work
// folder and to wait for input, then sends the signal.
void SignalOnceAFileAppears(pid_t child, const fs::path& work, int signalNumber) {
  const std::string before = FolderListing(work);
  for (int i = 0; i < 500 && (FolderListing(work) == before || !Sleeping(child)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kill(child, signalNumber);
}

// What a case's program gets besides its arguments.
struct Surroundings {
  fs::path in, out, err;
  std::vector<std::string> env;  // NAME=VALUE
};

// Runs the program in the work folder with argv[0] its file name ("ember");
// returns its exit status.
int Run(const char* ember, const fs::path& work, const Case& c,
        const std::vector<std::string>& args, const Surroundings& with) {
  const std::string name = fs::path(ember).filename().string();
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(work.c_str()) != 0) _exit(126);
    dup2(open(with.in.c_str(), O_RDONLY), 0);
    dup2(open(with.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    dup2(open(with.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    for (const Section& s : c.sections)
      if (s.kind == "fd") SetUpDescriptor(atoi(s.name.c_str()), s.text);
    for (const std::string& setting : with.env) putenv(const_cast<char*>(setting.c_str()));
    std::vector<char*> argv{const_cast<char*>(name.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    alarm(20);  // a hanging compiler fails the case instead of the whole suite
    execv(ember, argv.data());
    _exit(127);
  }
  for (const Section& s : c.sections)
    if (s.kind == "signal") SignalOnceAFileAppears(child, work, SignalNumber(s.name));
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

// Shows control characters so that a difference in them can be seen.
std::string Visible(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\n') out += "\\n\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else if (c < 0x20) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else out += static_cast<char>(c);
  }
  return out;
}

struct Outcome {
  std::string failures;
  void Compare(const std::string& what, const std::string& expected, const std::string& actual) {
    if (expected == actual) return;
    failures += "  " + what + " differs\n  expected:\n" + Visible(expected) + "\n  actual:\n" +
                Visible(actual) + "\n";
  }
  void Require(bool holds, const std::string& what) {
    if (!holds) failures += "  " + what + "\n";
  }
};

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The success line of the reference assertion once for every ".assert"
// line of the case's input files.
std::string AssertionsHold(const Case& c) {
  std::string expected;
  for (const Section& s : c.sections) {
    if (s.kind != "input") continue;
    std::istringstream lines(s.text);
    for (std::string line; std::getline(lines, line);)
      if (strncasecmp(line.c_str(), ".assert", 7) == 0) expected += "*** Assertion holds :-) ***\n";
  }
  return expected;
}

// Text with every run of blanks and tabs made one blank, trimmed.
std::string Squeezed(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// One instruction of a code listing: its length and its text.
struct ListedInstruction {
  unsigned length = 0;
  std::string text;
};

// The instructions of a -c listing by address; the lines that patch a gap
// (FIXUP) keep the text laid down with the gap.
std::map<unsigned, ListedInstruction> ListedCode(const std::string& listing) {
  std::map<unsigned, ListedInstruction> code;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 16 || line[4] != '\'' || line.find("\t\t") != 14) continue;
    const std::string text = Squeezed(line.substr(16));
    if (text == "FIXUP") continue;
    ListedInstruction instruction{static_cast<unsigned>(Words(line.substr(6, 8)).size()), text};
    code[std::stoul(line.substr(0, 4), nullptr, 16)] = instruction;
  }
  return code;
}

// The instructions named behind ";" on the ".assert" lines of the inputs,
// compared with a code listing of the same run; empty when all agree.
std::string CheckNamedInstructions(const char* ember, const fs::path& work, const Case& c,
                                   std::vector<std::string> args, const fs::path& root) {
  std::vector<std::pair<unsigned, std::vector<std::string>>> named;
  for (const Section& s : c.sections) {
    if (s.kind != "input") continue;
    std::istringstream lines(s.text);
    for (std::string line; std::getline(lines, line);) {
      const size_t semicolon = line.find(';');
      if (strncasecmp(line.c_str(), ".assert", 7) != 0 || semicolon == std::string::npos) continue;
      std::vector<std::string> texts;
      std::istringstream parts(line.substr(semicolon + 1));
      for (std::string part; std::getline(parts, part, ';');) texts.push_back(Squeezed(part));
      named.push_back({std::stoul(Words(line.substr(7))[0], nullptr, 16), texts});
    }
  }
  if (named.empty()) return "";
  // Behind the case's own options, so that these win.
  for (const char* extra : {"-c", "-L", "-", "-H", "/dev/null"}) args.push_back(extra);
  Surroundings with{root / "stdin", root / "listing", root / "listing-errors", {}};
  Run(ember, work, c, args, with);
  const std::map<unsigned, ListedInstruction> code = ListedCode(ReadFile(with.out));
  std::string failures;
  for (const auto& [address, texts] : named) {
    unsigned at = address;
    for (const std::string& text : texts) {
      const auto listed = code.find(at);
      const std::string actual = listed == code.end() ? "(nothing)" : listed->second.text;
      char where[8];
      snprintf(where, sizeof where, "%04x", at);
      if (actual != text) failures += "  at " + std::string(where) + ": named " + text + ", listed " + actual + "\n";
      if (listed == code.end()) break;
      at += listed->second.length;
    }
  }
  return failures;
}

// The arguments of a case: its args line, or the name of its one input file.
std::vector<std::string> Arguments(const Case& c) {
  std::vector<std::string> inputs;
  for (const Section& s : c.sections) {
    if (s.kind == "args") return Words(s.text);
    if (s.kind == "input") inputs.push_back(s.name);
  }
  if (inputs.size() == 1) return inputs;
  return {};
}

std::string RunCase(const char* ember, const fs::path& casesFolder, const Case& c,
                    const fs::path& root) {
  const fs::path work = root / "work";
  fs::create_directories(work);
  const std::vector<std::string> args = Arguments(c);
  Surroundings with{root / "stdin", root / "stdout", root / "stderr", {}};
  WriteFile(with.in, "");
  for (const Section& s : c.sections) {
    if (s.kind == "input") WriteFile(work / s.name, s.text);
    if (s.kind == "stdin") WriteFile(with.in, s.text);
    if (s.kind == "env") with.env.push_back(FirstLine(s.text));
    if (s.kind == "copy") {
      const fs::path from = casesFolder / FirstLine(s.text);
      if (!fs::is_regular_file(from)) return "  " + from.string() + ": cannot be read\n";
      WriteFile(work / s.name, ReadFile(from));
    }
  }
  const int status = Run(ember, work, c, args, with);
  const std::string out = ReadFile(root / "stdout"), err = ReadFile(root / "stderr");

  Outcome o;
  int expectedStatus = 0;
  bool stderrStated = false;
  for (const Section& s : c.sections) {
    if (s.kind == "exit") expectedStatus = atoi(s.name.c_str());
    else if (s.kind == "stdout") o.Compare("stdout", s.text, out);
    else if (s.kind == "asserts") {
      o.Compare("stdout (asserts hold)", AssertionsHold(c), out);
      const std::string named = CheckNamedInstructions(ember, work, c, args, root);
      o.Require(named.empty(), "instructions named on .assert lines differ:\n" + named);
    }
    else if (s.kind == "stderr") o.Compare("stderr", s.text, err), stderrStated = true;
    else if (s.kind == "file") {
      o.Require(fs::exists(work / s.name), "file " + s.name + " is missing");
      o.Compare("file " + s.name, s.text, ReadFile(work / s.name));
    } else if (s.kind == "contains") {
      const std::string whole = s.name == "stdout"   ? out
                                : s.name == "stderr" ? err
                                                     : ReadFile(work / s.name);
      stderrStated |= s.name == "stderr";
      o.Require(whole.find(s.text) != std::string::npos,
                s.name + " lacks:\n" + Visible(s.text) + "\n  it holds:\n" + Visible(whole));
    } else if (s.kind == "absent") {
      o.Require(!fs::exists(fs::symlink_status(work / s.name)), "file " + s.name + " exists");
    } else if (s.kind == "files") {
      o.Compare("files", s.text, FolderListing(work));
    } else if (s.kind != "input" && s.kind != "args" && s.kind != "stdin" && s.kind != "env" &&
               s.kind != "copy" && s.kind != "fd" && s.kind != "signal") {
      o.Require(false, "unknown section kind \"" + s.kind + "\"");
    }
  }
  if (!stderrStated) o.Compare("stderr", "", err);
  o.Require(status == expectedStatus, "exit status " + std::to_string(status) + ", expected " +
                                          std::to_string(expectedStatus));
  return o.failures;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: program_runner PROGRAM CASEFILE\n");
    return 2;
  }
  const std::vector<Case> cases = ReadCases(argv[2]);
  if (cases.empty()) {
    fprintf(stderr, "%s: no cases\n", argv[2]);
    return 2;
  }
  char pattern[] = "/tmp/ember-case-XXXXXX";
  const char* base = mkdtemp(pattern);
  if (base == nullptr) return 2;
  const std::string ember = fs::absolute(argv[1]).string();
  int passed = 0, failed = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const fs::path root = fs::path(base) / std::to_string(i);
    const std::string failures =
        RunCase(ember.c_str(), fs::path(argv[2]).parent_path(), cases[i], root);
    if (failures.empty()) {
      ++passed;
    } else {
      ++failed;
      printf("FAIL %s:%d: %s\n%s\n", argv[2], cases[i].line, cases[i].title.c_str(),
             failures.c_str());
    }
  }
  std::error_code ignored;
  fs::remove_all(base, ignored);
  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
