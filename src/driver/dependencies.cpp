// The make rule of -M: the HEX file depends on the source and every file it
// included, so make and ninja rebuild it when any of them changes.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/driver.h"
#include "source/source.h"

namespace {
// Blanks and "#" would end a name for make, and "$" starts a variable.
void PutMakeName(const char* name, FILE* stream) {
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c == ' ' || *c == '\t' || *c == '#') fputc('\\', stream);
    if (*c == '$') fputc('$', stream);
    fputc(*c, stream);
  }
}

// One rule, a prerequisite a line, as gcc -MD -MF writes it.
void PutRule(const char* target, FILE* stream) {
  PutMakeName(target, stream);
  fputc(':', stream);
  for (unsigned i = 0; i < SourceFilesRead(); ++i) {
    fputs(i == 0 ? " " : " \\\n  ", stream);
    PutMakeName(SourceFileRead(i), stream);
  }
  fputc('\n', stream);
}

[[noreturn]] void Failed(const char* name, int reason) {
  fprintf(stderr, "%s: %s\n", name, strerror(reason != 0 ? reason : EIO));
  ++ErrorCount;
  exit(1);
}
}  // namespace

void WriteDependencies(const char* fileName, const char* target) {
  if (strcmp(fileName, "-") == 0) {
    PutRule(target, stdout);
    return;
  }
  // A build tool that reads the file while it is written, or after a full
  // disk, must never see half a rule: it appears complete or not at all.
  const std::string temporary = std::string(fileName) + ".tmp";
  FILE* stream = fopen(temporary.c_str(), "w");
  if (stream == nullptr) Failed(fileName, errno);
  PutRule(target, stream);
  errno = 0;
  const bool failed = fflush(stream) != 0 || ferror(stream);
  const int reason = errno;
  if (fclose(stream) != 0 || failed || rename(temporary.c_str(), fileName) != 0) {
    const int cause = failed ? reason : errno;
    remove(temporary.c_str());
    Failed(fileName, cause);
  }
}
