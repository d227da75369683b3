// Compiles the programs of one .sim file with ember, runs each in the 8051
// simulator s51 up to the program's exit loop and compares memory with the
// values the program must have computed.
//
// A case begins with a line "=== title". The lines after it, up to a line
// "---", are the source program. Behind the "---" stand its checks, one a
// line; blank lines and lines beginning with "#" are comments:
//   expect iram 30 = 2a              internal RAM (00-ff), one byte
//   expect iram 0x30 0x31 = 2a 01    a range: first and last address
//   expect xram 8000 = 05 00         external RAM, bytes from 0x8000 upward
//   expect rom 0040 = 01 02 ff ff    code memory
//   expect sfr 0x90 = ff             special function registers (80-ff)
//   expect serial = "Hi\n"           everything sent over the serial port
//   expect ember "Stapel:"           text that ember's own output (its
//                                    messages, standard output and error
//                                    together) must hold; one a line
//   expect failure "text"            the case must fail with this text in
//                                    its message (tests the harness itself)
//   limit 2                          seconds of 8051 time (default 1)
//   args -j 1                        more options for ember; with several
//                                    args lines the case runs once for each
//   source ../../examples/blink.pas  the program comes from this file, its
//                                    path relative to the .sim file; the
//                                    case then has no source lines of its own
//   default expect rom 0000 = 80 3e  "default" before a memory or ember
//                                    check: it pins the code ember makes
//                                    without -O (code bytes, addresses in
//                                    code, sizes, stack depths), so a run
//                                    with -O among its options leaves it out
// Addresses and byte values are hexadecimal, with or without "0x"; bytes
// go from the lowest address upward, so a word reads low byte first. A
// serial text knows the escapes \n \r \t \\ \" and \xHH.
// Lines before the first case that begin with "#" are comments.
//
// "sim_runner EMBER SIMFILE [OPTION...]": the options go to ember in every
// run, before the case's own args; CTest runs each file once as it is and
// once with -O, where the results in memory must be the same.
//
// The run stops at a breakpoint on every exit loop in the HEX file (ORL
// PCON,#3 and the SJMP back to it, bytes 43 87 03 80 FB: the end of the
// program body and every RETURN in it). s51 steps at most as many
// instructions as the limit allows, so a program that never gets there
// fails with "did not reach the exit loop within N s".
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "s51/s51.h"

namespace {
// One machine cycle of the 8051 lasts 12 periods of s51's 11.0592 MHz
// crystal, so this many instructions take at least one second.
constexpr long InstructionsPerSecond = 921600;
// The simulator itself must end within this many host seconds per limit
// second; it needs a fraction of one on an idle machine.
constexpr unsigned HostSecondsPerSecond = 10;

struct MemoryCheck {
  std::string space;  // iram, xram, rom, sfr
  unsigned first = 0;
  std::vector<unsigned> bytes;
  bool defaultCode = false;  // holds for the code without -O only
};

struct TextCheck {
  std::string text;
  bool defaultCode = false;
};

struct Case {
  std::string title, source;
  int line = 0;
  std::vector<std::vector<std::string>> argSets;
  std::vector<MemoryCheck> checks;
  std::optional<std::string> serial, failure;
  std::vector<TextCheck> emberTexts;
  unsigned limit = 1;
  std::string sourcePath;  // from a "source" line, relative to the .sim file
};

struct SimFile {
  std::vector<Case> cases;
  std::string errors;  // format errors, "file:line: text" each
};

// Decodes the escapes of a quoted text; the quotes are already gone.
bool Unescape(const std::string& text, std::string& out) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    const char c = text[i];
    unsigned hex = 0;
    if (c == 'n') out += '\n';
    else if (c == 'r') out += '\r';
    else if (c == 't') out += '\t';
    else if (c == '\\' || c == '"') out += c;
    else if (c == 'x' && i + 2 < text.size() && ParseHex(text.substr(i + 1, 2), hex)) {
      out += static_cast<char>(hex);
      i += 2;
    } else return false;
  }
  return true;
}

// Takes the text between the first and the last double quote of a line.
bool QuotedText(const std::string& line, std::string& text) {
  const size_t open = line.find('"'), close = line.rfind('"');
  if (open == std::string::npos || close == open) return false;
  if (line.find_first_not_of(" \t", close + 1) != std::string::npos) return false;
  return Unescape(line.substr(open + 1, close - open - 1), text);
}

// "expect SPACE FIRST [LAST] = BYTES"; returns an error text or "".
std::string ParseMemoryCheck(const std::vector<std::string>& w, MemoryCheck& check) {
  check.space = w[1];
  if (check.space != "iram" && check.space != "xram" && check.space != "rom" &&
      check.space != "sfr")
    return "unknown memory \"" + check.space + "\" (iram, xram, rom, sfr, serial, failure)";
  size_t eq = 2;
  while (eq < w.size() && w[eq] != "=") ++eq;
  if (eq == w.size() || eq == 2 || eq > 4 || eq + 1 == w.size())
    return "expected \"expect " + check.space + " FIRST [LAST] = BYTES\"";
  unsigned last = 0;
  if (!ParseHex(w[2], check.first) || (eq == 4 && !ParseHex(w[3], last)))
    return "an address is not a hexadecimal number";
  for (size_t i = eq + 1; i < w.size(); ++i) {
    unsigned byte = 0;
    if (!ParseHex(w[i], byte) || byte > 0xFF) return "\"" + w[i] + "\" is not a hexadecimal byte";
    check.bytes.push_back(byte);
  }
  if (eq == 4 && last - check.first + 1 != check.bytes.size())
    return "the range " + w[2] + ".." + w[3] + " does not hold as many bytes as are given";
  if (check.first + check.bytes.size() - 1 > HighestAddress(check.space) ||
      (check.space == "sfr" && check.first < 0x80))
    return "the addresses lie outside " + check.space;
  return "";
}

std::string ParseCheckLine(const std::string& line, Case& c);

// "default expect ...": the check it adds holds for the code without -O only.
std::string ParseDefaultCheck(const std::string& line, Case& c) {
  const size_t memory = c.checks.size(), texts = c.emberTexts.size();
  const std::string rest = line.substr(line.find("default") + 7);
  if (Words(rest).empty() || Words(rest)[0] != "expect")
    return "expected \"default expect ...\" of memory or of ember's output";
  const std::string error = ParseCheckLine(rest, c);
  if (!error.empty()) return error;
  if (c.checks.size() > memory) c.checks.back().defaultCode = true;
  else if (c.emberTexts.size() > texts) c.emberTexts.back().defaultCode = true;
  else return "only a check of memory or of ember's output can be \"default\"";
  return "";
}

// One line behind the "---" of a case; returns an error text or "".
std::string ParseCheckLine(const std::string& line, Case& c) {
  const std::vector<std::string> w = Words(line);
  if (w.empty() || w[0][0] == '#') return "";
  if (w[0] == "limit") {
    if (w.size() != 2 || w[1].find_first_not_of("0123456789") != std::string::npos ||
        w[1].size() > 2 || std::stoul(w[1]) == 0)
      return "expected \"limit SECONDS\" (1..99)";
    c.limit = static_cast<unsigned>(std::stoul(w[1]));
    return "";
  }
  if (w[0] == "args") {
    c.argSets.emplace_back(w.begin() + 1, w.end());
    return "";
  }
  if (w[0] == "source") {
    if (w.size() != 2 || !c.sourcePath.empty()) return "expected one \"source PATH\"";
    c.sourcePath = w[1];
    return "";
  }
  if (w[0] == "default") return ParseDefaultCheck(line, c);
  if (w[0] != "expect" || w.size() < 2) return "unknown line (expect, limit, args, source, default)";
  std::string text;
  if (w[1] == "ember") {
    if (!QuotedText(line, text)) return "expected: expect ember \"text\"";
    c.emberTexts.push_back({text});
    return "";
  }
  if (w[1] == "serial" || w[1] == "failure") {
    const bool serial = w[1] == "serial";
    if ((serial && (w.size() < 3 || w[2] != "=")) || !QuotedText(line, text))
      return serial ? "expected: expect serial = \"text\"" : "expected: expect failure \"text\"";
    (serial ? c.serial : c.failure) = text;
    return "";
  }
  MemoryCheck check;
  const std::string error = ParseMemoryCheck(w, check);
  if (error.empty()) c.checks.push_back(check);
  return error;
}

std::string At(const char* path, int line) {
  std::string at(path);
  at += ':';
  at += std::to_string(line);
  at += ": ";
  return at;
}

// A case with a "source" line takes its program from that file, so that a
// program kept elsewhere (an example) runs exactly as it is written there.
void ReadSourceFile(const char* simPath, Case& c, std::string& errors) {
  if (c.source.find_first_not_of(" \t\n") != std::string::npos) {
    errors += At(simPath, c.line) + "a case with \"source\" has no program lines of its own\n";
    return;
  }
  const fs::path file = fs::path(simPath).parent_path() / c.sourcePath;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    errors += At(simPath, c.line) + file.string() + ": cannot be read\n";
    return;
  }
  std::ostringstream text;
  text << in.rdbuf();
  c.source = text.str();
}

SimFile ReadSimFile(const char* path) {
  std::ifstream in(path);
  SimFile file;
  std::string line;
  bool inChecks = false;
  for (int number = 1; std::getline(in, line); ++number) {
    std::string error;
    if (line.rfind("=== ", 0) == 0) {
      file.cases.push_back(Case{line.substr(4), "", number, {}, {}, {}, {}, {}, 1, {}});
      inChecks = false;
    } else if (file.cases.empty()) {
      if (!line.empty() && line[0] != '#') error = "text before the first \"=== title\"";
    } else if (!inChecks && line == "---") {
      inChecks = true;
    } else if (!inChecks) {
      file.cases.back().source += line + "\n";
    } else {
      error = ParseCheckLine(line, file.cases.back());
    }
    if (!error.empty()) file.errors += At(path, number) + error + "\n";
  }
  for (Case& c : file.cases) {
    if (c.checks.empty() && !c.serial && c.emberTexts.empty())
      file.errors += At(path, c.line) + "the case checks nothing\n";
    if (!c.sourcePath.empty()) ReadSourceFile(path, c, file.errors);
  }
  return file;
}

std::string ByteList(const std::vector<unsigned>& bytes) {
  std::string text;
  for (unsigned byte : bytes) {
    if (!text.empty()) text += ' ';
    text += Hex(byte, 2);
  }
  return text.empty() ? "nothing" : text;
}

MemoryRange RangeOf(const MemoryCheck& check) {
  return MemoryRange{check.space, check.first, static_cast<unsigned>(check.bytes.size())};
}

std::string CheckMemory(const std::string& output, const MemoryCheck& check) {
  const std::vector<unsigned> actual = DumpedBytes(output, RangeOf(check));
  if (actual == check.bytes) return "";
  return "  " + check.space + " 0x" + Hex(check.first, HighestAddress(check.space) > 0xFF ? 4 : 2) +
         ": expected " + ByteList(check.bytes) + ", actual " + ByteList(actual) + "\n";
}

std::string Compile(const char* ember, const Case& c, const std::vector<std::string>& args,
                    const fs::path& work) {
  std::ofstream(work / "prog.pas") << c.source;
  std::vector<std::string> argv{ember};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back("prog.pas");
  const int status = Run(work, argv, work / "ember.out", 20);
  // Warnings may stand in the output; after errors ember removes the HEX file.
  if (status == 0 && fs::exists(work / "prog.hex")) return "";
  return "  ember did not compile the program (status " + std::to_string(status) + "):\n" +
         ReadFile(work / "ember.out");
}

std::string Simulate(const Case& c, const fs::path& work, std::string& output) {
  const std::set<unsigned> exits = FindExitLoops(ReadHexImage(work / "prog.hex"));
  if (exits.empty()) return "  prog.hex holds no exit loop (bytes 43 87 03 80 fb)\n";
  S51Script script;
  script.exits = exits;
  script.steps = InstructionsPerSecond * c.limit;
  for (const MemoryCheck& check : c.checks) script.dumps.push_back(RangeOf(check));
  std::ofstream(work / "cmds.txt") << S51Commands(script);
  const unsigned hostSeconds = HostSecondsPerSecond * c.limit;
  const int status = Run(work,
                         {"s51", "-t", "8052", "-b", "-S", "out=serial.txt", "-C", "cmds.txt"},
                         work / "s51.out", hostSeconds);
  output = ReadFile(work / "s51.out");
  if (status == 127) return "  cannot run s51 (install the Debian package sdcc-ucsim)\n";
  if (status == 128 + SIGALRM)
    return "  did not reach the exit loop within " + std::to_string(c.limit) +
           " s: s51 itself ran for " + std::to_string(hostSeconds) + " s and was stopped\n";
  const auto stop = StopLine(output);
  if (status != 0 || !stop)
    return "  s51 ended with status " + std::to_string(status) +
           (stop ? "" : " without saying where it stopped") + "; its output ends:\n" +
           Tail(output, 30);
  if (exits.count(stop->pc) == 0)
    return "  did not reach the exit loop within " + std::to_string(c.limit) +
           " s (8051 time): s51 stopped at 0x" + Hex(stop->pc, 4) + ", " + stop->reason + "\n";
  return "";
}

std::string CheckResults(const Case& c, const fs::path& work, const std::string& output) {
  std::string failures;
  for (const MemoryCheck& check : c.checks) failures += CheckMemory(output, check);
  const std::string serial = ReadFile(work / "serial.txt");
  if (c.serial && *c.serial != serial)
    failures += "  serial: expected " + Visible(*c.serial) + ", actual " + Visible(serial) + "\n";
  const std::string messages = ReadFile(work / "ember.out");
  for (const TextCheck& check : c.emberTexts)
    if (messages.find(check.text) == std::string::npos)
      failures += "  ember's output lacks " + Visible(check.text) + "; it is " + Visible(messages) + "\n";
  return failures;
}

// The case as a run with these options checks it: under -O without the
// checks that pin the default code.
Case ChecksFor(const Case& c, const std::vector<std::string>& args) {
  Case run = c;
  if (std::find(args.begin(), args.end(), "-O") == args.end()) return run;
  std::erase_if(run.checks, [](const MemoryCheck& check) { return check.defaultCode; });
  std::erase_if(run.emberTexts, [](const TextCheck& check) { return check.defaultCode; });
  return run;
}

std::string RunOnce(const char* ember, const Case& whole, const std::vector<std::string>& args,
                    const fs::path& work) {
  const Case c = ChecksFor(whole, args);
  fs::create_directories(work);
  std::string failures = Compile(ember, c, args, work), output;
  if (failures.empty()) failures = Simulate(c, work, output);
  if (failures.empty()) failures = CheckResults(c, work, output);
  if (!c.failure) return failures;
  const std::string expected = "  expected a failure with " + Visible(*c.failure);
  if (failures.empty()) return expected + ", but it passed\n";
  if (failures.find(*c.failure) == std::string::npos)
    return expected + ", but it failed with:\n" + failures;
  return "";
}

// Runs the case once for every set of options, each in a folder of its own;
// the options of the command line come first in each.
std::string RunCase(const char* ember, const Case& c, const std::vector<std::string>& common,
                    const fs::path& root) {
  if (c.argSets.empty()) return RunOnce(ember, c, common, root / "0");
  std::string failures;
  for (size_t i = 0; i < c.argSets.size(); ++i) {
    std::vector<std::string> args = common;
    args.insert(args.end(), c.argSets[i].begin(), c.argSets[i].end());
    const std::string once = RunOnce(ember, c, args, root / std::to_string(i));
    if (once.empty()) continue;
    failures += args.empty() ? " with no options" : " with";
    for (const std::string& arg : args) failures.append(" ").append(arg);
    failures += ":\n" + once;
  }
  return failures;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: sim_runner EMBER SIMFILE [OPTION...]\n");
    return 2;
  }
  if (!std::ifstream(argv[2])) {
    fprintf(stderr, "%s: cannot be read\n", argv[2]);
    return 2;
  }
  const SimFile file = ReadSimFile(argv[2]);
  if (!file.errors.empty() || file.cases.empty()) {
    fprintf(stderr, "%s", file.errors.empty() ? "no cases\n" : file.errors.c_str());
    return 2;
  }
  char pattern[] = "/tmp/ember-sim-XXXXXX";
  const char* base = mkdtemp(pattern);
  if (base == nullptr) return 2;
  const std::string ember = fs::absolute(argv[1]).string();
  const std::vector<std::string> common(argv + 3, argv + argc);
  int passed = 0, failed = 0;
  for (size_t i = 0; i < file.cases.size(); ++i) {
    const Case& c = file.cases[i];
    const std::string failures = RunCase(ember.c_str(), c, common, fs::path(base) / std::to_string(i));
    if (failures.empty()) {
      ++passed;
    } else {
      ++failed;
      printf("FAIL %s:%d: %s\n%s\n", argv[2], c.line, c.title.c_str(), failures.c_str());
    }
  }
  std::error_code ignored;
  fs::remove_all(base, ignored);
  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
