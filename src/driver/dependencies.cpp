// The make rule of -M: the HEX file depends on the source and every file it
// included, so make and ninja rebuild it when any of them changes.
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
}  // namespace

// One rule, a prerequisite a line, as gcc -MD -MF writes it.
void WriteDependencies(FILE* stream, const char* target) {
  PutMakeName(target, stream);
  fputc(':', stream);
  for (unsigned i = 0; i < SourceFilesRead(); ++i) {
    fputs(i == 0 ? " " : " \\\n  ", stream);
    PutMakeName(SourceFileRead(i), stream);
  }
  fputc('\n', stream);
}
