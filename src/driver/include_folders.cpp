// Where the device files lie: found from the running executable, so that an
// installed ember and the one in the build tree need no option for them.
#include <climits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/driver.h"

namespace {
// The executable's folder without its last component: /usr/local for
// /usr/local/bin/ember. Empty when the executable cannot be found.
std::string ExecutableFolder() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  const std::string executable(path, static_cast<size_t>(length));
  const size_t slash = executable.rfind('/');
  return slash == std::string::npos ? "" : executable.substr(0, slash);
}

bool IsFolder(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}
}  // namespace

std::string StandardIncludeFolder() {
  const std::string folder = ExecutableFolder();
  if (folder.empty()) return "";
  // The installed layout: bin/ember beside share/ember/include.
  const size_t slash = folder.rfind('/');
  const std::string installed = folder.substr(0, slash == std::string::npos ? 0 : slash) +
                                "/share/ember/include";
  if (IsFolder(installed)) return installed;
  const std::string buildTree = folder + "/include";
  return IsFolder(buildTree) ? buildTree : "";
}
