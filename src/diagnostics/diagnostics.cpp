// Errors, warnings and notes with their place in the source, and the
// sections of the listing.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "diagnostics/diagnostics.h"

unsigned ErrorCount = 0;

namespace {
const char* NoFileName() { return "-"; }
unsigned NoNumber() { return 0; }
unsigned NoFileIndex() { return NoSourceFile; }
const char* NoFileRead(unsigned) { return nullptr; }
const char* NoLineText(const SourcePlace&) { return nullptr; }
constexpr PlaceSource NoPlaces{NoFileName, NoNumber, NoNumber, NoFileIndex, NoFileRead, NoLineText};

// Where messages stand: the source reader's, once it has told. Not part of
// DiagnosticsState: it is the wiring to the source reader, which ResetSource
// sets, so a reset of the diagnostics alone keeps it.
PlaceSource places = NoPlaces;

struct Note {
  SourcePlace place;
  std::string text;
};

// What the messages and the listing's sections remember; reset by
// assigning a fresh one.
struct DiagnosticsState {
  // The section written last into the listing, or null.
  const char* currentSection = nullptr;
  // Where the listing's text goes in the end while it waits in a buffer
  // (the code list keeps it until a routine ends), else null.
  FILE* listingDestination = nullptr;
  // The notes waiting for the next message, in the order given.
  std::vector<Note> pendingNotes;
  // Whether messages show their source line with a caret, and in colour:
  // decided at the first message, for a terminal only.
  int caretDisplay = -1;
  bool explainNames = false;
};
DiagnosticsState state;

bool StopOnError() { return OptionSlot('e') != 0; }

enum CaretDisplay { NoCaret = 0, PlainCaret = 1, ColouredCaret = 2 };

// Files, pipes and tests see the message lines only.
int DecideCaretDisplay() {
  if (isatty(STDERR_FILENO) == 0) return NoCaret;
  const char* noColour = getenv("NO_COLOR");
  return noColour != nullptr && noColour[0] != '\0' ? PlainCaret : ColouredCaret;
}

// Below a message on a terminal: its source line, and a caret under the
// column. Tabs are kept so that the caret stands under its character.
void ShowCaret(const SourcePlace& place) {
  if (state.caretDisplay < 0) state.caretDisplay = DecideCaretDisplay();
  if (state.caretDisplay == NoCaret) return;
  const char* line = places.lineText(place);
  if (line == nullptr) return;
  const size_t length = strcspn(line, "\r\n");
  if (place.column > length) return;
  std::string marks;
  for (size_t i = 0; i < place.column; ++i) marks += line[i] == '\t' ? '\t' : ' ';
  const bool coloured = state.caretDisplay == ColouredCaret;
  fprintf(stderr, " %.*s\n %s%s^%s\n", static_cast<int>(length), line, marks.c_str(),
          coloured ? "\x1b[1;32m" : "", coloured ? "\x1b[0m" : "");
}

// Notes that explain a catalogue text's internal name in German words.
const char* ArgumentNote(const char* format, const char* argument) {
  if (argument == nullptr || !state.explainNames) return nullptr;
  // The texts are compared, not their addresses: each file that names a
  // catalogue text may hold a copy of it.
  for (const Msg::ArgumentNote& row : Msg::ArgumentNotes)
    if (strcmp(row.argument, argument) == 0 && strcmp(row.format, format) == 0) return row.note;
  return nullptr;
}

void WriteNotes() {
  for (const Note& note : state.pendingNotes) {
    const char* file = note.place.file != NoSourceFile ? places.fileRead(note.place.file) : nullptr;
    fprintf(stderr, "%s:%u:%u: Hinweis: %s\n", file != nullptr ? file : "-", note.place.line,
            unsigned{note.place.column}, note.text.c_str());
    ShowCaret(note.place);
  }
  state.pendingNotes.clear();
}

[[noreturn]] void Abort() {
  fprintf(stderr, "%s\n", Msg::Aborted);
  exit(1);
}

// A message at a place: its line, on a terminal its source line and caret,
// the notes waiting for it, and an empty line.
void WriteMessage(const char* file, unsigned line, const SourcePlace& place, const char* prefix,
                  const char* format, const char* argument, const char* detail) {
  // The reason of the failed system call must survive the flush below.
  const int reason = errno;
  const bool listingOnStdout =
      ListingFile == stdout || (ListingFile != nullptr && state.listingDestination == stdout);
  if (listingOnStdout && state.currentSection != nullptr) {
    fputc('\n', ListingFile);
    state.currentSection = nullptr;
  }
  fflush(nullptr);
  if (argument == nullptr) argument = "?";
  fprintf(stderr, "%s:%u:%u: %s", file, line, unsigned{place.column}, prefix);
  fprintf(stderr, format, argument, detail != nullptr ? detail : strerror(reason));
  fputc('\n', stderr);
  ShowCaret(place);
  if (const char* explained = ArgumentNote(format, argument))
    state.pendingNotes.insert(state.pendingNotes.begin(), Note{place, explained});
  WriteNotes();
  fputc('\n', stderr);
}

// Counts an error; -e and the error limit end the run here.
void CountError() {
  ++ErrorCount;
  if (StopOnError()) Abort();
  if (ErrorCount >= MaxErrors) {
    char limit[16];
    snprintf(limit, sizeof limit, "%u", MaxErrors);
    ReportMessage("Fehler: ", Msg::TooManyErrors, limit);
    Abort();
  }
}
}  // namespace

void ReportMessage(const char* prefix, const char* format, const char* argument,
                   const char* detail) {
  WriteMessage(places.fileName(), places.line(), CurrentPlace(), prefix, format, argument, detail);
}

void SetPlaceSource(const PlaceSource& source) { places = source; }

SourcePlace CurrentPlace() {
  const unsigned file = places.fileIndex();
  return SourcePlace{static_cast<uint16_t>(file < NoSourceFile ? file : NoSourceFile),
                     static_cast<uint16_t>(std::min(places.column(), 0xFFFFu)), places.line()};
}

const char* PlaceFileName(const SourcePlace& place) {
  const char* file = place.file != NoSourceFile ? places.fileRead(place.file) : nullptr;
  return file != nullptr ? file : "-";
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
  state.pendingNotes.push_back(Note{place, FormatText(format, argument != nullptr ? argument : "?")});
}

void ExplainInternalNames(bool on) { state.explainNames = on; }

bool NotesPending() { return !state.pendingNotes.empty(); }

void Error(const char* format, const char* argument) { Error(format, argument, nullptr); }

void Error(const char* format, const char* argument, const char* detail) {
  ReportMessage("Fehler: ", format, argument, detail);
  CountError();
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

void WarningAt(const SourcePlace& place, const char* format, const char* argument) {
  const char* file = place.file != NoSourceFile ? places.fileRead(place.file) : nullptr;
  const bool asError = OptionSlot('w') != 0;
  WriteMessage(file != nullptr ? file : "-", place.line, place, asError ? "Fehler: " : "Warnung: ", format,
               argument, nullptr);
  if (asError) CountError();
}

void ListingSection(const char* name) {
  if (ListingFile == nullptr) return;
  if (state.currentSection != nullptr && strcmp(state.currentSection, name) == 0) return;
  if (state.currentSection != nullptr) fputc('\n', ListingFile);
  state.currentSection = name;
}

void ResetListingSection() { state.currentSection = nullptr; }

void SetListingDestination(FILE* stream) { state.listingDestination = stream; }

const char* CurrentListingSection() { return state.currentSection; }

void RestoreListingSection(const char* name) { state.currentSection = name; }

void ResetDiagnostics() {
  ErrorCount = 0;
  state = DiagnosticsState{};
}
