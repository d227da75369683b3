// The driver, the top floor: the command line, the output files, the run
// from start to end, the reset of every subsystem and the exit summary. No
// other folder includes it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "diagnostics/diagnostics.h"

// The HEX file's name once it is decided; "-" means the standard output.
extern const char* HexFileName;

// A constant declared on the command line with -D NAME[=value].
struct Definition {
  std::string name;
  uint16_t value;
};

// What the command line asked for besides the option table.
struct CommandLine {
  const char* sourceName = nullptr;
  const char* hexName = nullptr;         // -H, or null to derive it
  const char* listingName = nullptr;     // -L, or null to derive it
  const char* dependencyName = nullptr;  // -M, or null for none
  const char* debugName = nullptr;       // -G, or null to derive it under -g
  std::vector<const char*> includeFolders;  // -I, in command-line order
  std::vector<Definition> definitions;      // -D, one per name, the last value
};

// Reads the options into the option table; writes the usage text and exits
// unless exactly one source file is named. -V and -h end the run here, as
// does a -D that is not a name with an optional number.
CommandLine ReadCommandLine(int argc, char** argv);

// Reads the text of a -D option; false when it is not a name, optionally
// followed by "=" and a number of at most 0xFFFF in one of the source's
// notations (decimal, 0x or $ hexadecimal, 0b or % binary).
bool ParseDefinition(const char* text, Definition& definition);

// Declares the -D constants in the outermost scope, before the program.
void DeclareDefinitions(const std::vector<Definition>& definitions);

// The folder of the device files: ../share/ember/include beside the running
// executable (installed), else include/ beside it (the build tree); empty
// when neither exists.
std::string StandardIncludeFolder();

// Writes the make rule "target: source included..." to the stream.
void WriteDependencies(FILE* stream, const char* target);

// The whole run: options, files, parse, HEX end. Returns the exit status for
// the endings that do not call exit() themselves.
int RunCompiler(int argc, char** argv);

// The memory report of -m: code, constant data, internal and external
// memory, register banks and the stack, a few aligned lines.
void WriteMemoryReport(FILE* stream);

// Every subsystem back to the state of a fresh process, so that one compile
// can follow another in one process with the same result.
void ResetCompiler();

// Registered with atexit once the source is open: reports the error count;
// a run that did not end with status 0 leaves no HEX file behind.
void ExitSummary();

// ---------------------------------------------------------------------------
// Output files
// ---------------------------------------------------------------------------

enum OutputKind { OutputHex, OutputListing, OutputDependencies, OutputDebug, OutputKinds };

// "-" names the standard output.
inline bool IsStandardOutput(const char* name) { return name[0] == '-' && name[1] == '\0'; }

// First thing of a run: /dev/null onto closed descriptors 0-2, SIGPIPE
// ignored, and the temporary outputs removed on the signals that end a run.
void PrepareProcess();

// Refuses, with a message and status 1 before anything is written, an
// output that is the source or that both outputs name the same file.
void CheckOutputNames(const char* listingName, const char* hexName);

// "-" is the standard output; a regular file is written to a temporary file
// beside it; a device or FIFO is opened directly. Exits with status 1 when
// the file can't be opened.
FILE* OpenOutput(OutputKind kind, const char* name);
// The same, but null (errno set) instead of the exit.
FILE* TryOpenOutput(OutputKind kind, const char* name);

// Called for every file the program includes: one that is an output of the
// run is a fatal error, and that output is given up so the file stays.
void RefuseIncludedOutput(FILE* stream, const char* name);

// Renames the temporary file over the output's name; false (errno set) when
// that failed, the temporary file then being removed.
bool CommitOutput(OutputKind kind);

// The temporary file an output is written to, or null (the standard output,
// a device).
const char* OutputTemporaryName(OutputKind kind);

// Removes the temporary file of an output that is not to be kept.
void DiscardOutput(OutputKind kind);

// For a run that failed: removes the temporary HEX file and an older HEX
// file of the same name; true when either was removed.
bool RemoveHexOutput();

// Removes what is left of the outputs and forgets them, for a fresh run.
void ResetOutputFiles();

// Forgets the derived output names and the success of a run, for a fresh run.
void ResetRunControl();

// Ends the run with status 1 when the name is the source file itself, so
// that an output never destroys the user's program.
void RefuseSourceAsOutput(const char* name);

