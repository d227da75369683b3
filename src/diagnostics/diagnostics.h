// Diagnostics, the bottom floor: the options every folder reads, the
// listing and HEX streams, errors, warnings and notes with their place in
// the source, the message catalogue, and the limit of nested constructs.
// It includes no other folder; the source reader tells it where messages
// stand (SetPlaceSource).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// ---------------------------------------------------------------------------
// Options
// ---------------------------------------------------------------------------

// 32 slots indexed by an option letter's code AND 31, so -L and -l share one.
// Written by the command line and by preprocessor option lines.
extern int32_t OptionTable[32];

inline int32_t& OptionSlot(char letter) { return OptionTable[letter & 31]; }

// Every slot 0 again.
void ResetOptions();

// The slot of the letter l is a bit set that selects the listing writers.
inline int32_t& ListingFlags() { return OptionSlot('l'); }
constexpr int32_t ListSource = 0x1;        // -l: source lines
constexpr int32_t ListCode = 0x8;          // -c: generated code
constexpr int32_t ListSymbols = 0x80000;   // -s: symbol tables
constexpr int32_t ListTokens = 0x100000;   // -t: scanned tokens

// -O (or .O+ in the source): smaller and faster code of the same meaning.
// Read as code is made, so a source line may switch it for what follows.
inline bool OptimizeWanted() { return OptionSlot('O') != 0; }

// The listing stream, or null when no listing is written.
extern FILE* ListingFile;
// The Intel HEX stream, or null before it is opened and after it is closed.
extern FILE* HexFile;
// The debug records of -g, or null when none are written.
extern FILE* DebugFile;

// True when the listing is open and the given writer's bit is set now.
inline bool ListingWanted(int32_t bit) {
  return ListingFile != nullptr && (ListingFlags() & bit) != 0;
}

// ---------------------------------------------------------------------------
// Diagnostics
// ---------------------------------------------------------------------------

// Errors reported so far, warnings under -w included.
extern unsigned ErrorCount;

// An endless input (a device, a file of NUL bytes) would report errors for
// ever: the run stops at this many.
constexpr unsigned MaxErrors = 100;

// Each takes a message format from the catalogue below and its one text
// argument; a null argument prints as "?".
void Error(const char* format, const char* argument = nullptr);
// The same with a second text for the format's second %s, which otherwise
// shows the system's reason for the last failure.
void Error(const char* format, const char* argument, const char* detail);
[[noreturn]] void FatalError(const char* format, const char* argument = nullptr);
void Warning(const char* format, const char* argument = nullptr);
void ReportMessage(const char* prefix, const char* format, const char* argument,
                   const char* detail = nullptr);

// A place in the source: a file read (its index among SourceFileRead, or
// NoSourceFile), a line and a column.
constexpr uint16_t NoSourceFile = 0xFFFF;
struct SourcePlace {
  uint16_t file = NoSourceFile;
  uint16_t column = 0;
  uint32_t line = 0;
};
// Where messages stand, told by the source reader, which knows: the
// innermost file as opened, its line, the current token's column, the
// file's index among the files read, and a file read by its index. Until
// it is told, a message stands at "-:0:0".
struct PlaceSource {
  const char* (*fileName)();
  unsigned (*line)();
  unsigned (*column)();
  unsigned (*fileIndex)();
  const char* (*fileRead)(unsigned index);
  // The text of a line if it is the one being scanned, else null: the
  // caret display on a terminal shows it.
  const char* (*lineText)(const SourcePlace& place);
};
void SetPlaceSource(const PlaceSource& source);

// A catalogue format filled with its values, of any length (a chain of long
// names, a note's text).
[[gnu::format(printf, 1, 2)]] std::string FormatText(const char* format, ...);

// Where the token scanned last begins.
SourcePlace CurrentPlace();
// The name of a place's file as it was opened, "-" for none.
const char* PlaceFileName(const SourcePlace& place);
// A warning of our own at the place it is about, which need not be the
// current token's (a constant already passed, the split of a long line).
void WarningAt(const SourcePlace& place, const char* format, const char* argument = nullptr);
// A note for the next message: "file:line:col: Hinweis: TEXT", printed right
// below that message's line (as GCC and Clang do, so editors find it). A
// note is no error.
void AddNote(const SourcePlace& place, const char* format, const char* argument = nullptr);
// Whether a message whose catalogue text names an internal limit or value
// gets a note that says it in words (ArgumentNotes). The command turns it
// on; the pieces' own tests see the catalogue lines alone.
void ExplainInternalNames(bool on);
// True when a note waits for the next message: a parser that knows the
// cause has said it, and a general guess would only repeat it.
bool NotesPending();

// Every listing writer names its section first: a change of section puts one
// empty line into the listing.
void ListingSection(const char* name);
// Forgets the current section, for a fresh listing.
void ResetListingSection();
// Tells where the listing's text goes in the end while ListingFile is a
// buffer that keeps it back (null when it is not): a message on standard
// output's listing still closes the section there.
void SetListingDestination(FILE* stream);
// The section the listing is in (null before the first), and going back to
// one: the code list writes its lines among the text it kept.
const char* CurrentListingSection();
void RestoreListingSection(const char* name);
// No error counted, no section: a fresh run.
void ResetDiagnostics();

// ---------------------------------------------------------------------------
// The message catalogue: every text the compiler prints, exactly once.
// ---------------------------------------------------------------------------
namespace Msg {
// Reported through Error, FatalError or Warning, with the source position.
inline constexpr const char* ExpectedToken = "Ein \"%s\" wurde erwartet, aber nicht gefunden.";
inline constexpr const char* StrayCharacter = "Verirrtes Zeichen \"%s\" im Programm";
inline constexpr const char* UnterminatedString = "Zeichenkette nicht beendet";
inline constexpr const char* InternalLimit = "Die interne Grenze \"%s\" wurde erreicht.";
inline constexpr const char* OpenFailed = "Fehler beim Oeffnen von \"%s\": %s";
inline constexpr const char* ReadFailed = "Fehler beim Lesen von \"%s\": %s";
inline constexpr const char* IncludeNotFound = "Datei \"%s\" nicht gefunden; gesucht in: %s";
inline constexpr const char* UnexpectedEnd = "Unerwartetes Ende der Datei";
inline constexpr const char* UnknownCommand = "Unbekanntes Praeprozessorkommando \"%s\"";
inline constexpr const char* DuplicateName = "Name \"%s\" wurde mehrfach definiert.";
inline constexpr const char* FirstDefinedHere = "Hier wurde \"%s\" zuerst definiert.";
inline constexpr const char* ListWithoutAddress =
    "Eine Liste von Namen hat keine feste Adresse; ein Name mit Adresse braucht eine eigene Deklaration.";
inline constexpr const char* BeyondInternal =
    "Die Variable \"%s\" reicht bis %s, ueber das Ende des internen Speichers (0xFF) hinaus.";
inline constexpr const char* LeavesLock =
    "%s verlaesst kein LOCK ... END: der Sprung ginge an der Freigabe der Interrupts vorbei, "
    "und sie blieben gesperrt.";
inline constexpr const char* BitsOfOneByte =
    "Benannte Bits gehoeren zu genau einem Byte; es braucht eine eigene Deklaration.";
inline constexpr const char* UndefinedName = "Name \"%s\" ist nicht definiert.";
inline constexpr const char* TypeExpected = "Typangabe (BYTE, WORD, STRING) erwartet";
inline constexpr const char* InvalidValue = "Ungueltiger Wert fuer \"%s\"";
inline constexpr const char* ResourceExhausted = "Die Resource \"%s\" ist aufgebraucht.";
inline constexpr const char* InternalError = "Interner Fehler \"%s\"";
inline constexpr const char* VariableExpected = "Variable erwartet";
inline constexpr const char* OperandExpected = "Variable, Konstante oder '(' erwartet";
inline constexpr const char* VarOrConstExpected = "Variable oder Konstante erwartet";
inline constexpr const char* ExpressionTypeExpected = "Ausdruck vom Typ %s erwartet";
inline constexpr const char* ConstantExpected = "Konstanter Ausdruck erwartet";
inline constexpr const char* ConstantOverflow = "\xC3\x9c" "berlauf beim Berechnen eines konstanten Ausdrucks";
inline constexpr const char* ConditionAlways = "Bedingung wird immer zu \"%s\" ausgewertet.";
inline constexpr const char* StatementExpected = "Befehl erwartet";
inline constexpr const char* CompilerRestriction = "Compilerrestriktion '%s'";
inline constexpr const char* ForRounds =
    "Die FOR-Schleife laeuft %s-mal: ihre Grenzen verlangen weniger als 1 oder mehr als 256 Durchlaeufe.";
inline constexpr const char* IncludeIsOutput =
    "Die Datei \"%s\" ist zugleich Eingabe und Ausgabe; sie wird nicht ueberschrieben.";
inline constexpr const char* TooManyErrors = "Die Fehlergrenze von %s Fehlern wurde erreicht.";
inline constexpr const char* BitPastValue = "Der Test auf Bit %s ist immer falsch.";
inline constexpr const char* ConstantNotByte =
    "Die Konstante %s passt nicht in ein BYTE; nur ihr niederwertiges Byte wird verwendet.";
inline constexpr const char* IndexPastEnd = "Der Index %s liegt hinter dem letzten Element.";
inline constexpr const char* StackReachesVariables = "Der Stapel kann Variablen ueberschreiben: %s";
inline constexpr const char* CodeSize1 = "CodeSize1";
inline constexpr const char* CodeSize2 = "CodeSize2";
inline constexpr const char* CodeSize3 = "CodeSize3";

// Warnings of our own.
inline constexpr const char* DuplicateCaseLabel =
    "Die Marke %s; fuer diesen Wert wird dieser Zweig nie ausgefuehrt.";
inline constexpr const char* LineSplit =
    "Die Zeile ist laenger als %s Zeichen; sie wird hier geteilt, und der Rest gilt als eigene Zeile.";

// Notes: what was found, the likely fix, and the language's own rules.
inline constexpr const char* MissingHere = "Hier fehlt wohl %s; gefunden wurde %s.";
inline constexpr const char* FoundHere = "Gefunden wurde %s.";
inline constexpr const char* FoundName = "der Name \"%s\"";
inline constexpr const char* FoundNumber = "die Zahl %s";
inline constexpr const char* FoundString = "die Zeichenkette %s";
inline constexpr const char* FoundSymbol = "\"%s\"";
inline constexpr const char* FoundEnd = "das Ende der Datei";
inline constexpr const char* NameWanted = "ein Name";
inline constexpr const char* NumberWanted = "eine Zahl";
inline constexpr const char* StringWanted = "eine Zeichenkette";
inline constexpr const char* TokenWanted = "ein \"%s\"";
inline constexpr const char* UnclosedHere = "Hier beginnt das %s, zu dem das %s fehlt.";
inline constexpr const char* SemicolonBeforeElse =
    "Vor ELSE steht kein \";\": er beendet die IF-Anweisung schon vor dem ELSE.";
inline constexpr const char* ReturnHasNoValue =
    "RETURN gibt keinen Wert zurueck: es gibt nur Prozeduren; ein Ergebnis liefert ein VAR-Parameter.";
inline constexpr const char* LowerCasePrefix =
    "Hexadezimal- und Binaerzahlen beginnen mit \"0x\" und \"0b\", mit kleinem Buchstaben.";
inline constexpr const char* AssignWithColon = "Eine Zuweisung schreibt sich \":=\"; \"=\" vergleicht.";
inline constexpr const char* StrayParenthesis = "Ist diese Klammer zu viel? Jede \"(\" braucht genau eine \")\".";
inline constexpr const char* UnclosedComment =
    "Dieser Kommentar wurde nicht mit \"}\" geschlossen; er reicht bis zum Ende der Datei.";
inline constexpr const char* UnclosedConditional =
    "Dieses \".%s\" wurde nicht mit \".endif\" geschlossen; alles bis zum Ende der Datei wurde uebersprungen.";
inline constexpr const char* NoRecursion =
    "Eine Prozedur kann sich nicht selbst aufrufen (keine Rekursion): ihre Parameter und lokalen "
    "Variablen haben feste Adressen; \"%s\" ist erst nach seinem END bekannt.";
inline constexpr const char* NoUnaryMinus = "Es gibt kein einstelliges Minus: statt -x schreibt man 0 - x.";
inline constexpr const char* ArrayLength =
    "Ein Feld wird mit seiner Laenge vereinbart, ARRAY 10 OF BYTE; seine Elemente zaehlen ab 0.";
inline constexpr const char* DoubleQuotes =
    "Zeichenketten stehen in doppelten Anfuehrungszeichen: \"Hallo\"; 'A' ist ein einzelnes Zeichen.";
inline constexpr const char* BreakOutsideLoop =
    "%s steht nur in einer Schleife (WHILE, REPEAT, LOOP, FOR).";
inline constexpr const char* ReferenceNeedsVariable =
    "Ein VAR-Parameter braucht eine Variable als Argument, keinen Ausdruck: \"%s\" wird ueber ihre "
    "Adresse gelesen und geschrieben.";
inline constexpr const char* ReferenceWidth =
    "Der VAR-Parameter \"%s\" ist vom Typ %s, das Argument vom Typ %s; beide muessen gleich sein.";
inline constexpr const char* ReferenceSpace =
    "Der VAR-Parameter \"%s\" erwartet eine Variable im %s, das Argument liegt im %s.";
inline constexpr const char* ProcedureNoValue =
    "\"%s\" ist eine Prozedur und hat keinen Wert; aufgerufen wird sie als eigene Anweisung.";
inline constexpr const char* NotADeclaration =
    "\"%s\" ist kein Schluesselwort: Deklarationen beginnen mit CONST, VAR, TABLE, PROCEDURE oder "
    "INTERRUPT, der Rumpf mit BEGIN.";
inline constexpr const char* CaseArmSemicolon =
    "In CASE endet jeder Zweig mit \";\", auch der letzte vor END oder ELSE.";
inline constexpr const char* FirstCaseLabel = "Hier steht die Marke %s zum ersten Mal.";

// The types and memory spaces by their numbers, as the notes name them.
inline constexpr const char* TypeWords[] = {"?", "BYTE", "WORD", "STRING", "PROCEDURE", "Bit"};
inline constexpr const char* SpaceWords[] = {"?", "Codespeicher", "externen Speicher", "internen Speicher",
                                              "SFR-Bereich", "internen Speicher"};

// A note that says in words what an internal name in a catalogue text
// stands for; the message's first line keeps the name.
struct ArgumentNote {
  const char* format;
  const char* argument;
  const char* note;
};
inline constexpr ArgumentNote ArgumentNotes[] = {
    {InternalLimit, "MaxNameLength",
     "Namen, Zahlen und Zeichenketten (mit ihren Anfuehrungszeichen) haben hoechstens 79 Zeichen; "
     "der Rest wird abgeschnitten."},
    {InternalLimit, "MaxIncludeLevel",
     "Hoechstens 4 Dateien sind zugleich offen: die Hauptdatei und 3 ineinander eingefuegte (.fi)."},
    {InternalLimit, "MaxSymbols", "Hoechstens 1000 Namen sind zugleich bekannt."},
    {InternalLimit, "MaxNodes",
     "Ein Ausdruck hat hoechstens 100 Knoten; ein Teil davon laesst sich vorher einer Variablen zuweisen."},
    {InternalLimit, "MaxRegisters",
     "Der Ausdruck braucht mehr Zwischenwerte als die Register R2 bis R7 fassen; ein Teil davon "
     "laesst sich vorher einer Variablen zuweisen."},
    {InternalLimit, "MaxNesting", "Anweisungen und Ausdruecke lassen sich hoechstens 200 Ebenen tief schachteln."},
    {ExpressionTypeExpected, "numeric", "Erwartet wird ein Zahlenwert (BYTE oder WORD)."},
    {ExpressionTypeExpected, "string", "Erwartet wird eine Zeichenkette (STRING)."},
    {InvalidValue, "interrupt vector",
     "Gueltig sind die Interruptnummern 1 bis 6, jede einmal, mit ihrem Vektor unterhalb des Codebereichs."},
    {InvalidValue, "register bank", "Gueltig sind die Registerbaenke 0 bis 3."},
    {InvalidValue, "segment",
     "Ein VAR-Parameter und seine Variable muessen im selben Speicher liegen (intern, extern oder Code)."},
    {InvalidValue, "bit address", "Benannte Bits hat nur ein Byte an einer Adresse bis 0xFF."},
    {InvalidValue, "code range",
     "Der Codebereich muss mit dem Anfang seiner 32-KB-Haelfte mindestens 3 Bytes fuer den Startsprung "
     "freilassen, und sein Anfang darf nicht hinter seinem Ende liegen."},
    {InvalidValue, "external range", "Der Anfang des externen Bereichs darf nicht hinter seinem Ende liegen."},
    {InvalidValue, "internal range",
     "Der interne Bereich endet spaetestens bei 0xFF, und sein Anfang darf nicht hinter seinem Ende liegen."},
    {ResourceExhausted, "internal memory", "Die Variablen passen nicht mehr in den internen Bereich des Programmkopfs."},
    {ResourceExhausted, "external memory", "Die Variablen passen nicht mehr in den externen Bereich des Programmkopfs."},
    {ResourceExhausted, "code memory", "Der Code passt nicht mehr in den Codebereich des Programmkopfs."},
    {CompilerRestriction, "case:range", "Ein Bereich einer CASE-Marke umfasst hoechstens 255 Werte."},
    {CompilerRestriction, "table:value",
     "Ein TABLE-Parameter liegt im Codespeicher und wird nur mit VAR uebergeben."},
};

// The arguments of the messages above that carry more than one value.
inline constexpr const char* LabelInLine = "%u steht in dieser CASE-Anweisung schon in Zeile %u";
inline constexpr const char* ConstantValue = "%u (0x%04X)";
inline constexpr const char* IndexOfName = "%u fuer \"%s\" mit %u Elementen";
inline constexpr const char* BitOfWidth = "%u eines Werts von %u Bit";
inline constexpr const char* StackNeed = "%s braucht bis zu %u Bytes ab 0x%02X, Platz sind %u Bytes";
inline constexpr const char* StackAdvice = "; Vorschlag: SP := 0x%02X am Anfang des Hauptprogramms";
inline constexpr const char* StackNoRoom = "; kein freier Bereich ist so gross";
// The middle of a call chain longer than sixteen routines: how many are left out.
inline constexpr const char* StackChainElided = " -> ... (%u weitere) ...";

// Written directly, without position and without counting.
inline constexpr const char* Aborted = "*** Bearbeitung abgebrochen";
inline constexpr const char* ErrorsFound = "*** Es wurde(n) %u Fehler gefunden.";
inline constexpr const char* HexRemoved = "*** Deshalb wurde die Datei \"%s\" geloescht.";
inline constexpr const char* OutputIsSource =
    "Die Ausgabedatei \"%s\" ist die Quelldatei selbst; sie wird nicht ueberschrieben.\n";
inline constexpr const char* BadDefinition =
    "Ungueltige Angabe \"-D %s\": erwartet wird NAME oder NAME=Zahl (0 bis 65535).\n";
inline constexpr const char* OutputsSame =
    "Listing und HEX-Datei sind dieselbe Datei \"%s\"; sie wird nicht ueberschrieben.\n";
inline constexpr const char* JumpTrace = "PC=%04x TARGET=%04x\n";
inline constexpr const char* Show = "*** %s\n";
inline constexpr const char* Version = "\n%s\n\n";
inline constexpr const char* Usage =
    "Usage:\n\n%s [-V] [-welcst] [-L {listfile}] [-H {hexfile}] [-j[1/2]] [-O] source.pas\n\n\n"
    "\t-V\twrite version and terminate\n\n"
    "\t-w\twarning becomes error\n"
    "\t-e\tstop on first error\n\n"
    "\t-l\twrite listing file \n"
    "\t-c\tadd code to listing\n"
    "\t-s\tadd symbols to listing\n"
    "\t-t\tadd scan tokens to listing\n\n"
    "\t-j 1\talways use relative jumps\n"
    "\t-j 2\talways use short jumps\n"
    "\t-O\toptimise: smaller and faster code\n\n"
    "\t-I {dir}\tsearch included files in dir\n"
    "\t-D {name}[=value]\tdeclare constant name (value 1 when none is given)\n"
    "\t-M {depfile}\twrite make dependencies of the hexfile\n"
    "\t-m\twrite memory report\n"
    "\t-g\twrite debug records (source.cdb)\n"
    "\t-G {cdbfile}\twrite debug records to cdbfile\n\n"
    "\t-h, --help\twrite this text and terminate\n\n";

// The memory report of -m, one line each: a name, the bytes, the details.
inline constexpr const char* ReportLine = "%-15s%5lu Bytes%s\n";
inline constexpr const char* ReportCode = "Code:";
inline constexpr const char* ReportTables = "Tabellen:";
inline constexpr const char* ReportStrings = "Zeichenketten:";
inline constexpr const char* ReportBanks = "Register:";
inline constexpr const char* ReportScalars = "Variablen:";
inline constexpr const char* ReportArrays = "Felder:";
inline constexpr const char* ReportFree = "Frei:";
inline constexpr const char* ReportExternal = "Extern:";
inline constexpr const char* ReportStack = "Stapel:";
inline constexpr const char* ReportRange4 = "  0x%04lX..0x%04lX";
inline constexpr const char* ReportRange2 = "  0x%02lX..0x%02lX";
inline constexpr const char* ReportCodeFree = "frei %lu Bytes";
inline constexpr const char* ReportBankList = "  Baenke";
inline constexpr const char* ReportBank = " %lu";
inline constexpr const char* ReportBetween = ", zwischen Variablen und Feldern";
inline constexpr const char* ReportStackRoom = "  ab 0x%02lX, Platz %lu Bytes";
inline constexpr const char* ReportInline = "INLINE-Code ist in der Stapelrechnung nicht enthalten.\n";

// The reference assertion's own lines; each ends the run with status 1 but
// the last, which reports success on the standard output.
inline constexpr const char* AssertOverflow = "AssertRef: Buffer\xC3\xBC" "berlauf.\n";
inline constexpr const char* AssertAddressPending =
    "AssertRef: Assertadresse f\xC3\xBCr nicht leeren Puffer.\n";
inline constexpr const char* AssertRefilled =
    "AssertRef: f\xC3\xBCllt waerend noch nicht ganz verbraucht.\n";
inline constexpr const char* AssertOutside =
    "AssertByte: Adresse %x ausserhalb des Referenzbereiches %x..%x.\n";
inline constexpr const char* AssertTwice = "AssertByte: Adresse %x mehrfach beschrieben.\n";
inline constexpr const char* AssertMismatch = "AssertByte: Adresse %x erwartet %02x gefunden %02x.\n";
inline constexpr const char* AssertHolds = "*** Assertion holds :-) ***\n";
}  // namespace Msg

// ---------------------------------------------------------------------------
// Invariants
// ---------------------------------------------------------------------------

// Checks an invariant of the compiler itself in the checked build (EMBER_CHECKS,
// on with the sanitizers); costs nothing otherwise. A broken one names the
// condition and its place and aborts, so that a test or the fuzzer sees it.
#ifdef EMBER_CHECKS
#define EMBER_ASSERT(condition) ((condition) ? void(0) : FailedInvariant(#condition, __FILE__, __LINE__))
#else
#define EMBER_ASSERT(condition) ((void)0)
#endif
[[noreturn]] void FailedInvariant(const char* condition, const char* file, int line);

// ---------------------------------------------------------------------------
// Nesting limit
// ---------------------------------------------------------------------------

// Parsers recurse for nested constructs. Far deeper than any real program,
// MaxNesting levels of one kind stop the run before the stack runs out.
constexpr int MaxNesting = 200;

// Counts one level of a kind of nesting for as long as it lives.
class NestingLevel {
 public:
  explicit NestingLevel(int& depth) : depth_(depth) {
    if (++depth_ > MaxNesting) FatalError(Msg::InternalLimit, "MaxNesting");
  }
  ~NestingLevel() { --depth_; }
  NestingLevel(const NestingLevel&) = delete;
  NestingLevel& operator=(const NestingLevel&) = delete;

 private:
  int& depth_;
};
