// What ember and s51 say about the files of the work folder, put in the
// names the user knows: the user never asked for those files, and their
// folder is gone when the run has ended.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "run/run.h"

namespace {
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

void Write(const std::string& line) { fputs(line.c_str(), stderr); }
}  // namespace

std::string TemporaryFolder() {
  const char* tmp = getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

// ember names its outputs in two messages only: when it removes the HEX
// file of a failed run ("*** ... geloescht"), and when it cannot write one
// ("NAME: reason"). The first tells nothing that ember-run does not say
// itself; the second is a matter of the folder for temporary files.
bool CompilerLineForUser(const std::string& line, const fs::path& work, std::string& shown) {
  const std::string folder = work.string() + "/";
  const size_t at = line.find(folder);
  shown = line;
  if (at == std::string::npos) return true;
  if (line.rfind("*** ", 0) == 0) return false;
  const size_t reason = line.find(": ", at + folder.size());
  if (at == 0 && reason != std::string::npos) {
    char text[1024];
    snprintf(text, sizeof text, RunMsg::WorkFolderFailed, TemporaryFolder().c_str(),
             line.c_str() + reason + 2);
    shown = text;
    shown.pop_back();  // the line break is the line's own
    return true;
  }
  // Any other mention: the file by its name in the folder alone.
  shown = ReplaceAll(line, folder, "");
  return true;
}

void RelayCompilerOutput(int pipe, const fs::path& work) {
  std::string pending, shown;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(pipe, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got > 0) pending.append(buffer, static_cast<size_t>(got));
    // Whole lines as they come; at the end, also a last one without a break.
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos || (got <= 0 && !pending.empty())) {
      const bool broken = end != std::string::npos;
      if (CompilerLineForUser(pending.substr(0, broken ? end : pending.size()), work, shown))
        Write(broken ? shown + "\n" : shown);
      pending.erase(0, broken ? end + 1 : pending.size());
    }
    if (got <= 0) return;
  }
}

std::string SimulatorTextForUser(const std::string& text, const RunOptions& options) {
  // s51 runs in the work folder and reads the program from prog.hex there.
  return ReplaceAll(text, "prog.hex", options.program);
}
