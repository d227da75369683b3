// Child processes with a time limit, and the files they leave.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "s51/s51.h"

namespace {
// Puts the descriptor at the number, also when it stands there already.
void PlaceDescriptor(int descriptor, int number) {
  if (descriptor == number) {
    fcntl(number, F_SETFD, 0);  // keep it open across exec
  } else {
    dup2(descriptor, number);
  }
}

[[noreturn]] void BecomeChild(const ChildSpec& spec) {
  if (!spec.work.empty() && chdir(spec.work.c_str()) != 0) _exit(126);
  // Descriptors handed on go to high numbers first, so that placing one
  // never overwrites another that still has to be placed.
  std::vector<std::pair<int, int>> moved;
  for (const auto& [number, descriptor] : spec.handOn)
    moved.emplace_back(number, fcntl(descriptor, F_DUPFD_CLOEXEC, 100));
  PlaceDescriptor(spec.input >= 0 ? spec.input : open("/dev/null", O_RDONLY), 0);
  if (!spec.out.empty()) {
    dup2(open(spec.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    dup2(1, 2);
  }
  for (const auto& [number, descriptor] : moved) PlaceDescriptor(descriptor, number);
  std::vector<char*> args;
  for (const std::string& a : spec.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  signal(SIGPIPE, SIG_DFL);  // a parent may ignore it; the program must not
  if (spec.seconds != 0) alarm(spec.seconds);  // survives exec and ends a hanging program
  execvp(args[0], args.data());
  _exit(127);
}
}  // namespace

pid_t StartChild(const ChildSpec& spec) {
  const pid_t child = fork();
  if (child == 0) BecomeChild(spec);
  return child;
}

int WaitChild(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return 127;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

int Run(const fs::path& work, const std::vector<std::string>& argv, const fs::path& out,
        unsigned seconds) {
  ChildSpec spec;
  spec.work = work;
  spec.argv = argv;
  spec.out = out;
  spec.seconds = seconds;
  const pid_t child = StartChild(spec);
  return child < 0 ? 127 : WaitChild(child);
}

std::string FindOnPath(const std::string& name) {
  const char* path = getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
    if (access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate))
      return candidate.string();
  }
  return "";
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}
