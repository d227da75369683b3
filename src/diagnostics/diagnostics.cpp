// Errors, warnings and notes with their place in the source, and the
// sections of the listing.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diagnostics/diagnostics.h"

unsigned ErrorCount = 0;

namespace {
const char* NoFileName() { return "-"; }
unsigned NoNumber() { return 0; }
unsigned NoFileIndex() { return NoSourceFile; }
const char* NoFileRead(unsigned) { return nullptr; }
constexpr PlaceSource NoPlaces{NoFileName, NoNumber, NoNumber, NoFileIndex, NoFileRead};

// Where messages stand: the source reader's, once it has told. Not part of
// DiagnosticsState: it is the wiring to the source reader, which ResetSource
// sets, so a reset of the diagnostics alone keeps it.
PlaceSource places = NoPlaces;

// What the messages and the listing's sections remember; reset by
// assigning a fresh one.
struct DiagnosticsState {
  // The section written last into the listing, or null.
  const char* currentSection = nullptr;
  // The notes waiting for the next message, each a whole line.
  std::string pendingNotes;
};
DiagnosticsState state;

bool StopOnError() { return OptionSlot('e') != 0; }

[[noreturn]] void Abort() {
  fprintf(stderr, "%s\n", Msg::Aborted);
  exit(1);
}
}  // namespace

void ReportMessage(const char* prefix, const char* format, const char* argument,
                   const char* detail) {
  // The reason of the failed system call must survive the flush below.
  const int reason = errno;
  if (ListingFile == stdout && state.currentSection != nullptr) {
    fputc('\n', ListingFile);
    state.currentSection = nullptr;
  }
  fflush(nullptr);
  if (argument == nullptr) argument = "?";
  fprintf(stderr, "%s:%u:%u: %s", places.fileName(), places.line(), places.column(), prefix);
  fprintf(stderr, format, argument, detail != nullptr ? detail : strerror(reason));
  fputc('\n', stderr);
  fputs(state.pendingNotes.c_str(), stderr);
  state.pendingNotes.clear();
  fputc('\n', stderr);
}

void SetPlaceSource(const PlaceSource& source) { places = source; }

SourcePlace CurrentPlace() {
  const unsigned file = places.fileIndex();
  return SourcePlace{static_cast<uint16_t>(file < NoSourceFile ? file : NoSourceFile),
                     static_cast<uint16_t>(std::min(places.column(), 0xFFFFu)), places.line()};
}

std::string FormatText(const char* format, ...) {
  va_list arguments, again;
  va_start(arguments, format);
  va_copy(again, arguments);
  const int length = vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string text(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
  vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.pop_back();
  return text;
}

void AddNote(const SourcePlace& place, const char* format, const char* argument) {
  const char* file = place.file != NoSourceFile ? places.fileRead(place.file) : nullptr;
  state.pendingNotes +=
      FormatText("%s:%u:%u: Hinweis: ", file != nullptr ? file : "-", place.line, unsigned{place.column});
  state.pendingNotes += FormatText(format, argument != nullptr ? argument : "?");
  state.pendingNotes += '\n';
}

void Error(const char* format, const char* argument) { Error(format, argument, nullptr); }

void Error(const char* format, const char* argument, const char* detail) {
  ReportMessage("Fehler: ", format, argument, detail);
  ++ErrorCount;
  if (StopOnError()) Abort();
  if (ErrorCount >= MaxErrors) {
    char limit[16];
    snprintf(limit, sizeof limit, "%u", MaxErrors);
    ReportMessage("Fehler: ", Msg::TooManyErrors, limit);
    Abort();
  }
}

void FatalError(const char* format, const char* argument) {
  ReportMessage("Fehler: ", format, argument);
  ++ErrorCount;
  Abort();
}

void FailedInvariant(const char* condition, const char* file, int line) {
  fflush(nullptr);
  fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
  abort();
}

void Warning(const char* format, const char* argument) {
  if (OptionSlot('w') != 0) {
    Error(format, argument);
    return;
  }
  ReportMessage("Warnung: ", format, argument);
}

void ListingSection(const char* name) {
  if (ListingFile == nullptr) return;
  if (state.currentSection != nullptr && strcmp(state.currentSection, name) == 0) return;
  if (state.currentSection != nullptr) fputc('\n', ListingFile);
  state.currentSection = name;
}

void ResetListingSection() { state.currentSection = nullptr; }

const char* CurrentListingSection() { return state.currentSection; }

void RestoreListingSection(const char* name) { state.currentSection = name; }

void ResetDiagnostics() {
  ErrorCount = 0;
  state = DiagnosticsState{};
}
