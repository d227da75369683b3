/*
 * Checks the compiler's symbol table: how names are defined, found and hidden as scopes open and
 * close, what is reported for a missing, repeated or surplus name, and the listing text for
 * entries and scopes. An owner entry of ClassScope opens a scope and the entries after it belong
 * to it. CloseScope turns the owner into a ClassConst, keeps the given number of parameters hidden
 * behind it and drops the rest. The table and the listing stream are global, so the tests depend
 * on the fixture's reset. Near the end of the lookup tests a random run compares the table with
 * ReferenceTable, a slow but simple model of the same rules.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "symbols/symbols.h"
#include "test_support.h"

// PrintSymbol takes its stream as an argument, so these tests need only the reset around them and
// not the listing set-up of the Symbols fixture.
class SymbolLines : public CompilerTest {};

namespace {
// Edge opens and closes a scope's table. Rule stands between the owner's line and its entries, so
// a scope without entries shows no Rule.
const std::string Edge = "\t======================================================\n";
const std::string Rule = "\t------------------------------------------------------\n";

// A test may open a symbol listing; it is closed with the test.
class Symbols : public CompilerTest {
 protected:
  // The stream is closed before the base class resets the compiler, while ListingFile still names
  // it. Many tests open no listing, hence the null check.
  void TearDown() override {
    if (ListingFile != nullptr) fclose(ListingFile);
    CompilerTest::TearDown();
  }
  // Assigning the flags, instead of adding to them, leaves symbol listing as the one kind switched
  // on. The temporary file vanishes when it is closed.
  void OpenSymbolListing() {
    ListingFile = tmpfile();
    ListingFlags() = ListSymbols;
  }
  // A procedure whose body is being compiled, with its parameters.
  Symbol* OpenProcedure(const char* name, std::initializer_list<const char*> parameters) {
    // The owner has to be defined first: it marks where the scope begins, and the parameters must
    // lie directly behind it for CloseScope to keep them.
    Symbol* owner = DefineSymbol(ClassScope, name);
    owner->type = TypeProc;
    owner->space = SpaceCode;
    // Parameters enter as plain variables and become ClassParam only when the scope closes.
    // Counting them here lets a test close with procedure->count, which is 2 for {"a", "b"}.
    for (const char* parameter : parameters) {
      DefineSymbol(ClassVar, parameter)->type = TypeByte;
      ++owner->count;
    }
    return owner;
  }
};

// The place reads "-:0:0" because no source file is open in these tests. The report ends with an
// empty line, which an exact comparison has to include.
std::string UndefinedReport(const std::string& name) {
  return "-:0:0: Fehler: Name \"" + name + "\" ist nicht definiert.\n\n";
}

// The second definition ends the run; a note names the first one, here
// where no file is open.
const char* const DuplicateCount =
    "^-:0:0: Fehler: Name \"COUNT\" wurde mehrfach definiert\\.\n"
    "-:0:0: Hinweis: Hier wurde \"Count\" zuerst definiert\\.\n\n"
    "\\*\\*\\* Bearbeitung abgebrochen\n$";

// Only the entry a lookup returns is marked as used. The global must therefore stay unused while
// the local X answers for it, and become used once the scope has closed and it is found itself.
TEST_F(Symbols, LocalHidesGlobalUntilItsScopeCloses) {
  DefineSymbol(ClassScope, "Main");
  Symbol* global = DefineSymbol(ClassVar, "x");
  Symbol* procedure = OpenProcedure("P", {});
  Symbol* local = DefineSymbol(ClassVar, "X");
  EXPECT_EQ(LookupSymbol("x"), local);
  EXPECT_FALSE(global->isUsed);
  CloseScope(procedure, 0);
  EXPECT_EQ(LookupSymbol("x"), global);
  EXPECT_TRUE(global->isUsed);
  EXPECT_EQ(ErrorCount, 0u);
}

// A failed lookup returns null and counts one error but does not end the run, unlike a duplicate
// definition.
TEST_F(Symbols, LookupMarksUsedAndReportsAnUndefinedName) {
  Symbol* entry = DefineSymbol(ClassConst, "Limit");
  EXPECT_FALSE(entry->isUsed);
  EXPECT_EQ(LookupSymbol("LIMIT"), entry);
  EXPECT_TRUE(entry->isUsed);
  testing::internal::CaptureStderr();
  EXPECT_EQ(LookupSymbol("x"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), UndefinedReport("x"));
  EXPECT_EQ(ErrorCount, 1u);
}

// The characters sit at the borders of the letters: "@" comes just before "A" and "[" just after
// "Z", while "`" and "{" are those two plus 32. Folding that merely ignored the 32 would take
// "a[`" for "a[@". The last two checks rule out a match on a mere prefix, in either direction.
TEST_F(Symbols, OnlyTheLettersAToZFoldTheirCase) {
  DefineSymbol(ClassVar, "a[@");
  EXPECT_TRUE(IsSymbolDefined("A[@"));
  EXPECT_FALSE(IsSymbolDefined("A{@"));
  EXPECT_FALSE(IsSymbolDefined("a[`"));
  EXPECT_FALSE(IsSymbolDefined("a["));
  EXPECT_FALSE(IsSymbolDefined("a[@x"));
}

TEST_F(Symbols, ProcedureIsInvisibleInsideItsOwnBody) {
  DefineSymbol(ClassScope, "Main");
  Symbol* procedure = OpenProcedure("Blink", {});
  testing::internal::CaptureStderr();
  EXPECT_EQ(LookupSymbol("blink"), nullptr);
  // The note says why: a procedure cannot call itself.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "-:0:0: Fehler: Name \"blink\" ist nicht definiert.\n-:0:0: Hinweis: Eine Prozedur kann sich nicht "
            "selbst aufrufen (keine Rekursion): ihre Parameter und lokalen Variablen haben feste Adressen; "
            "\"Blink\" ist erst nach seinem END bekannt.\n\n");
  // Closing changes the owner from ClassScope, which lookup passes over, to ClassConst, which it
  // finds. That change of class is what makes the procedure callable by name.
  CloseScope(procedure, 0);
  EXPECT_EQ(LookupSymbol("blink"), procedure);
  EXPECT_EQ(procedure->symbolClass, ClassConst);
}

// The entries are Main 0, P 1, a 2, b 3, local 4 and other 5. Closing P with two parameters leaves
// indexes 0 to 3, so the next definition lands at index 4, three behind P.
TEST_F(Symbols, ParametersStayHiddenBehindTheClosedProcedure) {
  DefineSymbol(ClassScope, "Main");
  Symbol* procedure = OpenProcedure("P", {"a", "b"});
  DefineSymbol(ClassVar, "local");
  DefineSymbol(ClassVar, "other");
  CloseScope(procedure, procedure->count);

  ASSERT_NE(SymbolAfter(procedure, 1), nullptr);
  ASSERT_NE(SymbolAfter(procedure, 2), nullptr);
  EXPECT_STREQ(SymbolAfter(procedure, 1)->name, "a");
  EXPECT_STREQ(SymbolAfter(procedure, 2)->name, "b");
  EXPECT_EQ(SymbolAfter(procedure, 1)->symbolClass, ClassParam);
  EXPECT_EQ(SymbolAfter(procedure, 2)->symbolClass, ClassParam);
  // The locals are gone: the top lies directly behind the parameters.
  EXPECT_EQ(SymbolAfter(procedure, 3), nullptr);
  EXPECT_FALSE(IsSymbolDefined("a"));
  EXPECT_FALSE(IsSymbolDefined("local"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(LookupSymbol("b"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), UndefinedReport("b"));

  // The next definition takes the place of the removed local.
  Symbol* next = DefineSymbol(ClassVar, "a");
  EXPECT_EQ(SymbolAfter(procedure, 3), next);
  EXPECT_EQ(LookupSymbol("a"), next);
}

// Five parameters are asked for but only one entry lies behind P. The surplus must not turn unused
// places behind the top into entries.
TEST_F(Symbols, ClosingKeepsNoMoreParametersThanThereAreEntries) {
  DefineSymbol(ClassScope, "Main");
  Symbol* procedure = OpenProcedure("P", {"a"});
  CloseScope(procedure, 5);
  EXPECT_EQ(SymbolAfter(procedure, 1)->symbolClass, ClassParam);
  EXPECT_EQ(SymbolAfter(procedure, 2), nullptr);
}

// A null pointer and a Symbol that lies outside the table both give null. Offset 0 gives the entry
// itself, and an offset past the top gives null, which other tests use to find where the table
// ends.
TEST_F(Symbols, SymbolAfterAnswersOnlyForEntriesOfTheTable) {
  Symbol outside{};
  EXPECT_EQ(SymbolAfter(nullptr, 1), nullptr);
  EXPECT_EQ(SymbolAfter(&outside, 1), nullptr);
  Symbol* first = DefineSymbol(ClassVar, "first");
  EXPECT_EQ(SymbolAfter(first, 0), first);
  EXPECT_EQ(SymbolAfter(first, 1), nullptr);
}

// The search for a duplicate covers the innermost open scope and stops at its owner without
// comparing the owner's name. That is why "p" is allowed inside P and "main" inside Main.
// Parameters of a closed procedure are passed over, so "A" is free again.
TEST_F(Symbols, NameMayRepeatAnOuterNameTheOwnerOrAClosedParameter) {
  DefineSymbol(ClassScope, "Main");
  DefineSymbol(ClassVar, "x");
  Symbol* procedure = OpenProcedure("P", {"a"});
  DefineSymbol(ClassVar, "x");  // hides the outer x
  DefineSymbol(ClassVar, "p");  // the owner's own name
  CloseScope(procedure, 1);
  DefineSymbol(ClassVar, "A");  // the closed procedure's parameter
  DefineSymbol(ClassConst, "main");  // the program's name
  EXPECT_EQ(ErrorCount, 0u);
}

// EXPECT_EXIT runs the statement in a child process, so the fatal error ends only the child. The
// pattern is anchored at both ends, which also rules out extra output around the report.
TEST_F(Symbols, SameNameTwiceInOneScopeIsFatal) {
  DefineSymbol(ClassScope, "Main");
  DefineSymbol(ClassVar, "Count");
  EXPECT_EXIT(DefineSymbol(ClassVar, "COUNT"), testing::ExitedWithCode(1), DuplicateCount);
}

// On the way back from the top the search meets the hidden parameter a and the closed P, neither
// of which is an open owner. It must go on past both to reach Count, which still belongs to Main's
// scope.
TEST_F(Symbols, DuplicateIsFoundPastInnerClosedScopes) {
  DefineSymbol(ClassScope, "Main");
  DefineSymbol(ClassConst, "Count");
  Symbol* procedure = OpenProcedure("P", {"a"});
  CloseScope(procedure, 1);
  EXPECT_EXIT(DefineSymbol(ClassVar, "COUNT"), testing::ExitedWithCode(1), DuplicateCount);
}

// The first Blink takes part in the check because closing made it a ClassConst in Main's scope.
// The second OpenProcedure already ends at its first DefineSymbol, before any field is written.
TEST_F(Symbols, SecondProcedureOfTheSameNameIsFatal) {
  DefineSymbol(ClassScope, "Main");
  CloseScope(OpenProcedure("Blink", {}), 0);
  EXPECT_EXIT(OpenProcedure("BLINK", {}), testing::ExitedWithCode(1),
              "^-:0:0: Fehler: Name \"BLINK\" wurde mehrfach definiert\\.\n"
              "-:0:0: Hinweis: Hier wurde \"Blink\" zuerst definiert\\.\n\n");
}

// Both handlers carry the same name with the vector in it, so the ordinary check for duplicate
// names catches the clash once the first handler is closed.
TEST_F(Symbols, InterruptOnTheSameVectorTwiceIsFatal) {
  DefineSymbol(ClassScope, "Main");
  CloseScope(DefineSymbol(ClassScope, "<interrupt:000b>"), 0);
  EXPECT_EXIT(DefineSymbol(ClassScope, "<interrupt:000b>"), testing::ExitedWithCode(1),
              "^-:0:0: Fehler: Name \"<interrupt:000b>\" wurde mehrfach definiert\\.\n"
              "-:0:0: Hinweis: Hier wurde \"<interrupt:000b>\" zuerst definiert\\.\n\n"
              "\\*\\*\\* Bearbeitung abgebrochen\n$");
}

TEST_F(Symbols, IsSymbolDefinedSeesOnlyVisibleEntries) {
  Symbol* program = DefineSymbol(ClassScope, "Main");
  Symbol* constant = DefineSymbol(ClassConst, "Limit");
  DefineSymbol(ClassVar, "counter");
  DefineSymbol(ClassBit, "ready");
  Symbol* procedure = OpenProcedure("P", {"a"});
  // Main and P are both still open here, and an open owner is of ClassScope, which is not visible.
  // After the close below, P answers and its parameter a no longer does.
  EXPECT_FALSE(IsSymbolDefined("Main"));
  EXPECT_FALSE(IsSymbolDefined("P"));
  EXPECT_TRUE(IsSymbolDefined("a"));  // a parameter is a variable while P is open
  EXPECT_TRUE(IsSymbolDefined("LIMIT"));
  EXPECT_TRUE(IsSymbolDefined("Counter"));
  EXPECT_TRUE(IsSymbolDefined("READY"));
  EXPECT_FALSE(IsSymbolDefined("missing"));
  EXPECT_FALSE(IsSymbolDefined(nullptr));
  CloseScope(procedure, 1);
  EXPECT_TRUE(IsSymbolDefined("p"));
  EXPECT_FALSE(IsSymbolDefined("a"));
  // No side effects: nothing has become used, nothing was reported.
  EXPECT_FALSE(constant->isUsed);
  EXPECT_FALSE(procedure->isUsed);
  EXPECT_EQ(program->symbolClass, ClassScope);
  EXPECT_EQ(ErrorCount, 0u);
}

// The caller's buffer is changed after the definition, so an entry that merely pointed to it would
// now read "Xounter". The remaining checks fix the starting values that callers may leave unset:
// SpaceData, TypeNone, and zero or false elsewhere.
TEST_F(Symbols, DefineGivesAFreshEntryWithItsOwnCopyOfTheName) {
  char name[] = "Counter";
  Symbol* entry = DefineSymbol(ClassBit, name);
  name[0] = 'X';
  EXPECT_STREQ(entry->name, "Counter");
  EXPECT_EQ(entry->symbolClass, ClassBit);
  EXPECT_EQ(entry->space, SpaceData);
  EXPECT_EQ(entry->type, TypeNone);
  EXPECT_FALSE(entry->isAbsolute);
  EXPECT_FALSE(entry->isUsed);
  EXPECT_FALSE(entry->isReference);
  EXPECT_EQ(entry->address, 0u);
  EXPECT_EQ(entry->count, 0u);
}

// Fills the table: the program's owner and 999 variables.
Symbol* FillTable() {
  Symbol* program = DefineSymbol(ClassScope, "Main");
  char name[16];
  // Main takes index 0 and counting starts at 1, so the variable v with number i lies exactly i
  // places behind the owner. Other tests rely on this, for instance to expect v999 at MaxSymbols -
  // 1.
  for (unsigned i = 1; i < MaxSymbols; ++i) {
    snprintf(name, sizeof name, "v%u", i);
    DefineSymbol(ClassVar, name);
  }
  return program;
}

// Running out of room is reported but not fatal. The caller still gets an entry it can write to,
// which lies outside the table and cannot be found by name.
TEST_F(Symbols, FullTableReportsTheLimitAndHandsOutAScratchEntry) {
  Symbol* program = FillTable();
  EXPECT_EQ(ErrorCount, 0u);
  Symbol* last = SymbolAfter(program, MaxSymbols - 1);
  ASSERT_NE(last, nullptr);
  EXPECT_STREQ(last->name, "v999");

  testing::internal::CaptureStderr();
  Symbol* scratch = DefineSymbol(ClassConst, "extra");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "-:0:0: Fehler: Die interne Grenze \"MaxSymbols\" wurde erreicht.\n\n");
  EXPECT_EQ(ErrorCount, 1u);
  ASSERT_NE(scratch, nullptr);
  EXPECT_STREQ(scratch->name, "extra");
  EXPECT_EQ(scratch->symbolClass, ClassConst);
  // Nothing may have been added behind the last entry, or the scratch entry would have become part
  // of the table.
  EXPECT_EQ(SymbolAfter(last, 1), nullptr);
  EXPECT_FALSE(IsSymbolDefined("extra"));

  // Whatever the caller wrote into it is gone at the next hand-out.
  scratch->type = TypeWord;
  scratch->address = 0x1234;
  scratch->count = 3;
  scratch->isUsed = true;
  testing::internal::CaptureStderr();
  Symbol* again = DefineSymbol(ClassVar, "more");
  // The text was compared at the first overflow, so here the capture only keeps the second report
  // off the test's own output.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(ErrorCount, 2u);
  EXPECT_STREQ(again->name, "more");
  EXPECT_EQ(again->symbolClass, ClassVar);
  EXPECT_EQ(again->space, SpaceData);
  EXPECT_EQ(again->type, TypeNone);
  EXPECT_EQ(again->address, 0u);
  EXPECT_EQ(again->count, 0u);
  EXPECT_FALSE(again->isUsed);

  // A scratch owner can be closed without harm.
  CloseScope(again, 2);
  // The scratch owner has no place in the table, so closing it with two parameters must neither
  // shorten the table nor add to it.
  EXPECT_EQ(SymbolAfter(last, 1), nullptr);
}

// With the table full and the name taken, both errors apply. The duplicate has to win, since
// otherwise the run would continue with a scratch entry and only report the limit.
TEST_F(Symbols, FullTableStillCatchesADuplicateFirst) {
  FillTable();
  EXPECT_EXIT(DefineSymbol(ClassVar, "V999"), testing::ExitedWithCode(1),
              "^-:0:0: Fehler: Name \"V999\" wurde mehrfach definiert\\.\n"
              "-:0:0: Hinweis: Hier wurde \"v999\" zuerst definiert\\.\n\n");
}

TEST_F(Symbols, ClosingAScopeMakesRoomAgain) {
  Symbol* program = FillTable();
  // Keeping no parameters drops all 999 variables and leaves only Main. The name v1 is then free,
  // and its new entry lies at index 1 again.
  CloseScope(program, 0);
  Symbol* entry = DefineSymbol(ClassVar, "v1");
  EXPECT_EQ(ErrorCount, 0u);
  EXPECT_EQ(SymbolAfter(program, 1), entry);
}

// The names of removed entries make room for new ones, and the names of
// the entries that stay are untouched by them.
TEST_F(Symbols, NamesOfAClosedScopeAreReusedWithoutHarmToTheRest) {
  Symbol* program = DefineSymbol(ClassScope, "Main");
  DefineSymbol(ClassVar, "global");
  Symbol* p = OpenProcedure("P", {"first", "second"});
  DefineSymbol(ClassVar, "localWithALongerName");
  DefineSymbol(ClassVar, "another");
  CloseScope(p, 2);
  // These names are stored after P's locals were dropped. If the room for names were cut back too
  // far, they would overwrite "first" or "second", which the comparisons below would show.
  Symbol* q = OpenProcedure("Q", {"overwriting", "everything"});
  DefineSymbol(ClassConst, "behindTheParameters");
  EXPECT_STREQ(program->name, "Main");
  EXPECT_STREQ(SymbolAfter(program, 1)->name, "global");
  EXPECT_STREQ(p->name, "P");
  EXPECT_STREQ(SymbolAfter(p, 1)->name, "first");
  EXPECT_STREQ(SymbolAfter(p, 2)->name, "second");
  EXPECT_STREQ(SymbolAfter(q, 2)->name, "everything");
  EXPECT_EQ(LookupSymbol("behindtheparameters"), SymbolAfter(q, 3));
  EXPECT_EQ(ErrorCount, 0u);
}

// Names far longer than a token fill the room kept for names; the rest
// are kept on their own, and closing and refilling mixes both kinds.
TEST_F(Symbols, NamesBeyondTheRoomForNamesAreKeptToo) {
  // The number comes first and tells the entries apart, while the fill letter tells the two rounds
  // apart. Entry 101 of the first round is "101" followed by 300 times "a".
  auto longName = [](unsigned i, char fill) { return std::to_string(i) + std::string(300, fill); };
  Symbol* program = DefineSymbol(ClassScope, "Main");
  Symbol* p = DefineSymbol(ClassScope, "P");
  for (unsigned i = 2; i < MaxSymbols; ++i) DefineSymbol(ClassVar, longName(i, 'a').c_str());
  EXPECT_STREQ(SymbolAfter(program, MaxSymbols - 1)->name, longName(MaxSymbols - 1, 'a').c_str());
  // P lies at index 1, so its 100 kept parameters take indexes 2 to 101. The second round
  // therefore starts at 102, and the final loop expects the letter "a" below that index and "b"
  // from there on.
  CloseScope(p, 100);
  for (unsigned i = 102; i < MaxSymbols; ++i) DefineSymbol(ClassConst, longName(i, 'b').c_str());
  for (unsigned i = 2; i < MaxSymbols; ++i) {
    const std::string expected = longName(i, i < 102 ? 'a' : 'b');
    EXPECT_STREQ(SymbolAfter(program, i)->name, expected.c_str()) << i;
  }
  EXPECT_EQ(ErrorCount, 0u);
}

// ---------------------------------------------------------------------------
// The lookup's meaning, held against a plain newest-first walk
// ---------------------------------------------------------------------------

TEST_F(Symbols, OuterNamesReappearAsNestedScopesClose) {
  // Three entries named x lie in nested scopes, each hiding the one before it. Every close must
  // bring back the next outer one, even though the names differ in case and the entries in class.
  DefineSymbol(ClassScope, "Main");
  Symbol* outer = DefineSymbol(ClassVar, "x");
  Symbol* p = OpenProcedure("P", {});
  Symbol* middle = DefineSymbol(ClassConst, "X");
  Symbol* q = OpenProcedure("Q", {"x"});
  Symbol* inner = SymbolAfter(q, 1);
  EXPECT_EQ(LookupSymbol("x"), inner);
  CloseScope(q, 1);
  EXPECT_EQ(LookupSymbol("X"), middle);
  CloseScope(p, 0);
  EXPECT_EQ(LookupSymbol("x"), outer);
  EXPECT_EQ(LookupSymbol("p"), p);
  EXPECT_EQ(ErrorCount, 0u);
}

// Before P closes the entries are Main 0, a 1, Q 2, P 3, A 4 and b 5. Afterwards 4 and 5 are
// ClassParam, so a lookup of "a" has to pass index 4 and reach the constant at index 1.
TEST_F(Symbols, HiddenParametersNeitherAnswerNorHideNorClash) {
  DefineSymbol(ClassScope, "Main");
  Symbol* global = DefineSymbol(ClassConst, "a");
  Symbol* q = OpenProcedure("Q", {});
  Symbol* p = OpenProcedure("P", {"A", "b"});
  EXPECT_EQ(LookupSymbol("a"), SymbolAfter(p, 1));
  CloseScope(p, 2);
  // Behind the closed P its parameter a still lies newest, yet the global answers.
  EXPECT_EQ(LookupSymbol("a"), global);
  EXPECT_FALSE(IsSymbolDefined("b"));
  // A name of Q's scope may repeat them.
  Symbol* local = DefineSymbol(ClassVar, "B");
  EXPECT_EQ(LookupSymbol("b"), local);
  CloseScope(q, 0);
  EXPECT_EQ(LookupSymbol("a"), global);
  EXPECT_EQ(ErrorCount, 0u);
}

// The lookups use a capital V although the names were defined with a small one. The names asked
// for at the end were never defined, except Main, which is still an open owner and therefore
// invisible.
TEST_F(Symbols, EveryNameOfAFullTableIsFoundInAnyCase) {
  Symbol* program = FillTable();
  char name[16];
  for (unsigned i = 1; i < MaxSymbols; ++i) {
    snprintf(name, sizeof name, "V%u", i);
    EXPECT_EQ(LookupSymbol(name), SymbolAfter(program, i)) << name;
  }
  EXPECT_FALSE(IsSymbolDefined("v0"));
  EXPECT_FALSE(IsSymbolDefined("v1000"));
  EXPECT_FALSE(IsSymbolDefined("main"));
  EXPECT_EQ(ErrorCount, 0u);
}

// The table as a list searched the long way: newest first, classes 2-4
// visible, only A-Z folded, a scope's duplicates sought down to its owner.
class ReferenceTable {
 public:
  struct Entry {
    std::string name;
    SymbolClass symbolClass;
  };
  std::vector<Entry> entries;

  // Comparing the lengths first keeps the loop inside both strings. Subtracting 32 turns "x" (120)
  // into "X" (88), while "{" (123) is out of range and stays as it is.
  static bool Same(const std::string& a, const std::string& b) {
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (fold(a[i]) != fold(b[i])) return false;
    return true;
  }
  // Index of the entry lookup finds, or -1.
  int Find(const std::string& name) const {
    // The condition compares i before lowering it, so the body sees the last index first and 0
    // last. An empty table skips the loop and gives -1.
    for (int i = static_cast<int>(entries.size()); i-- > 0;) {
      const SymbolClass c = entries[i].symbolClass;
      if ((c == ClassVar || c == ClassBit || c == ClassConst) && Same(entries[i].name, name)) return i;
    }
    return -1;
  }
  bool IsDuplicate(const std::string& name) const {
    for (int i = static_cast<int>(entries.size()); i-- > 0;) {
      // This test must come before the comparison of names, so that an owner's own name does not
      // count as a duplicate. A closed procedure is already a ClassConst and does not stop the
      // walk.
      if (entries[i].symbolClass == ClassScope) return false;
      if (entries[i].symbolClass != ClassParam && Same(entries[i].name, name)) return true;
    }
    return false;
  }
  // At least n entries must lie behind the owner, because unlike CloseScope this model does not
  // limit n. With owner 1 and n 2, entries 2 and 3 become parameters and the table is cut to four
  // entries.
  void Close(size_t owner, size_t n) {
    entries[owner].symbolClass = ClassConst;
    for (size_t i = 1; i <= n; ++i) entries[owner + i].symbolClass = ClassParam;
    entries.resize(owner + 1 + n);
  }
};

// Mostly a few names in mixed case, so that names hide each other often,
// and some of many more, so that the table fills; scopes open and close at
// random, with parameters, and the table is emptied whenever it is nearly
// full.
TEST_F(Symbols, LookupAgreesWithTheNewestFirstWalk) {
  static const char* const Names[] = {"a", "b", "x1", "count", "Count_2", "p?", "z", "led", "q", "w9"};
  // The fixed seed makes each run repeat the same steps, so a failure can be reproduced. The
  // generator's sequence is set by the C++ standard, and taking the remainder avoids the library's
  // distributions, whose results may differ between implementations.
  std::mt19937 random(19);
  auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  // Only the case of letters changes, so a respelled name remains the same name to the table.
  auto spell = [&](std::string s) {
    for (char& c : s)
      if (pick(2) == 1 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
  };
  // The buffer holds the longest text in use: "Main", ten digits and the closing zero need 15 of
  // the 16 characters.
  auto numbered = [](const char* prefix, unsigned number) {
    char text[16];
    snprintf(text, sizeof text, "%s%u", prefix, number);
    return std::string(text);
  };
  auto anyName = [&] {
    return spell(pick(2) == 0 ? Names[pick(std::size(Names))] : numbered("n", pick(3000)));
  };

  ReferenceTable reference;
  // Index i means the same entry here and in reference.entries. This is what allows the index from
  // Find to be turned into the pointer LookupSymbol should return, so both lists must grow and
  // shrink together.
  std::vector<Symbol*> entries;  // by table index
  struct Open {
    size_t owner;
    unsigned params;
  };
  std::vector<Open> scopes;
  // The caller must have ruled out a duplicate and a full table, since the first would end the
  // test and the second would store a scratch entry here.
  auto define = [&](SymbolClass symbolClass, const std::string& name) {
    entries.push_back(DefineSymbol(symbolClass, name.c_str()));
    reference.entries.push_back({name, symbolClass});
  };
  // Both closes read the innermost scope, so it is popped only after them. The pointers are cut
  // last, to the length the model has by then.
  auto closeInnermost = [&] {
    CloseScope(entries[scopes.back().owner], scopes.back().params);
    reference.Close(scopes.back().owner, scopes.back().params);
    scopes.pop_back();
    entries.resize(reference.entries.size());
  };
  // The owner's index is taken before the definition makes the table longer. A parameter that
  // repeats an earlier one ends the list, so the scope records the number actually defined: if "b"
  // is followed by "B", that is 1.
  auto openScope = [&](const std::string& name, unsigned params) {
    const size_t owner = reference.entries.size();
    define(ClassScope, name);
    unsigned given = 0;
    for (; given < params; ++given) {
      const std::string param = anyName();
      if (reference.IsDuplicate(param)) break;
      define(ClassVar, param);
    }
    scopes.push_back({owner, given});
  };

  unsigned programs = 0;
  unsigned duplicatesSeen = 0;
  size_t largest = 0;
  // A step adds at most three entries, an owner and two parameters, and only below 996 entries is
  // anything added within an open program. The table thus stays below MaxSymbols and no scratch
  // entry is handed out.
  for (int step = 0; step < 12000; ++step) {
    largest = std::max(largest, reference.entries.size());
    const std::string name = anyName();
    const unsigned action = pick(16);
    if (scopes.empty()) {
      // A closed program leaves its owner behind as a ClassConst, so the next one needs a new name
      // or its definition would be a fatal duplicate. The number provides it: Main0, Main1 and so
      // on.
      openScope(numbered("Main", programs++), 0);
    } else if (reference.entries.size() + 4 >= MaxSymbols) {
      while (!scopes.empty()) closeInnermost();
    } else if (reference.IsDuplicate(name)) {
      // The fatal report is costly to watch; a few times are enough.
      if (duplicatesSeen++ < 3) {
        // The definition happens in a child process, so the table of this process stays unchanged
        // and the model needs no matching step.
        EXPECT_EXIT(DefineSymbol(ClassVar, name.c_str()), testing::ExitedWithCode(1), "mehrfach");
      }
    } else if (action < 12) {
      const SymbolClass classes[] = {ClassVar, ClassBit, ClassConst};
      define(classes[pick(3)], name);
    } else if (action < 14 && scopes.size() < 6) {
      // With six scopes open, actions 12 and 13 fall through to the next branch and close one
      // instead. With only the program open, 14 and 15 do nothing, so the program closes only when
      // the table is nearly full.
      openScope(name, pick(3));
    } else if (action < 16 && scopes.size() > 1) {
      closeInnermost();
    }
    for (int ask = 0; ask < 12; ++ask) {
      const std::string asked = ask < 10 ? spell(Names[ask]) : anyName();
      const int expected = reference.Find(asked);
      // This question comes first because it reports nothing. LookupSymbol is called only for
      // names the model finds, since a miss would raise ErrorCount, which must still be 0 at the
      // end.
      ASSERT_EQ(IsSymbolDefined(asked.c_str()), expected >= 0) << asked << " at step " << step;
      if (expected >= 0) {
        ASSERT_EQ(LookupSymbol(asked.c_str()), entries[expected]) << asked << " at step " << step;
      }
    }
  }
  // These checks guard the test itself: the random steps must have nearly filled the table,
  // started over at least once and met a duplicate, or the agreement above would prove little.
  EXPECT_GE(largest + 4, MaxSymbols);
  EXPECT_GT(programs, 1u);
  EXPECT_GT(duplicatesSeen, 0u);
  EXPECT_EQ(ErrorCount, 0u);
}

// ---------------------------------------------------------------------------
// Symbol lines
// ---------------------------------------------------------------------------

struct LineCase {
  // The three flags in a row are isAbsolute, isUsed and isReference. P1 sets the first and shows
  // "=", counter sets only the second and so lacks the "-", and b sets the third and shows "^".
  Symbol symbol;
  // For a bit, the low byte of the address is printed as the byte and the high byte gives the bit
  // number and the sign. So 0x0320 becomes 0020.3, and 0x872f becomes 002f.7 with "bit-" because
  // its top bit is set.
  const char* line;
};

// Columns: prefix, used, kind, type, space, absolute, value, ".", bit or "^", name, count.
const LineCase LineCases[] = {
    // The two examples: a used internal byte array and a never used bit.
    {{"counter", ClassVar, SpaceData, TypeByte, false, true, false, 0x0030, 4, ShownAsNumber},
     "\t var   byte   data   0030   counter[4]\n"},
    {{"ready", ClassBit, SpaceData, TypeBit, false, false, false, 0x0320, 0, ShownAsNumber},
     "\t-var   bit+   data   0020.3 ready\n"},
    // Each class.
    {{"a", ClassParam, SpaceData, TypeByte, false, true, false, 0x0021, 0, ShownAsNumber},
     "\t param byte   data   0021   a\n"},
    {{"Main", ClassScope, SpaceCode, TypeNone, false, false, false, 0x0040, 0, ShownAsNumber},
     "\t-             code   0040   Main\n"},
    {{"Limit", ClassConst, SpaceNone, TypeWord, false, true, false, 0x1234, 0, ShownAsNumber},
     "\t const word          1234   Limit\n"},
    // Each type and space.
    {{"Hello", ClassConst, SpaceCode, TypeString, false, true, false, 0x1ffa, 0, ShownAsNumber},
     "\t const string code   1ffa   Hello\n"},
    {{"Blink", ClassConst, SpaceCode, TypeProc, false, true, false, 0x0050, 2, ShownAsNumber},
     "\t const proc   code   0050   Blink[2]\n"},
    {{"ext", ClassVar, SpaceXdata, TypeWord, false, true, false, 0x8000, 0, ShownAsNumber},
     "\t var   word   xdata  8000   ext\n"},
    {{"P1", ClassVar, SpaceReg, TypeByte, true, true, false, 0x0090, 0, ShownAsNumber},
     "\t var   byte   reg   =0090   P1\n"},
    {{"buf", ClassVar, SpaceIdata, TypeByte, false, false, false, 0x0000, 10, ShownAsNumber},
     "\t-var   byte          0000   buf[10]\n"},
    {{"<for:1>", ClassVar, SpaceData, TypeNone, false, false, false, 0x0031, 0, ShownAsNumber},
     "\t-var          data   0031   <for:1>\n"},
    // A reference parameter, a negated bit, and only the byte of a bit's address.
    {{"b", ClassParam, SpaceData, TypeWord, false, true, true, 0x0022, 0, ShownAsNumber},
     "\t param word   data   0022 ^ b\n"},
    {{"busy", ClassBit, SpaceData, TypeBit, true, true, false, 0x872f, 0, ShownAsNumber},
     "\t var   bit-   data  =002f.7 busy\n"},
    {{"idle", ClassBit, SpaceReg, TypeBit, false, true, false, 0x00d0, 0, ShownAsNumber},
     "\t var   bit+   reg    00d0.0 idle\n"},
    // Counts are cut to six characters.
    {{"big", ClassVar, SpaceXdata, TypeByte, false, true, false, 0x8000, 10000, ShownAsNumber},
     "\t var   byte   xdata  8000   big[10000\n"},
    {{"huge", ClassVar, SpaceXdata, TypeByte, false, true, false, 0x8000, 65535, ShownAsNumber},
     "\t var   byte   xdata  8000   huge[65535\n"},
    {{"small", ClassVar, SpaceXdata, TypeByte, false, true, false, 0x8000, 9999, ShownAsNumber},
     "\t var   byte   xdata  8000   small[9999]\n"},
};

// Each row gets a stream of its own, so one wrong line cannot spoil the comparison of the next.
// The name in the message tells which row failed.
TEST_F(SymbolLines, EveryFieldByteForByte) {
  for (const LineCase& c : LineCases) {
    FILE* stream = tmpfile();
    PrintSymbol(c.symbol, stream, "\t");
    EXPECT_EQ(StreamContents(stream), c.line) << "symbol " << c.symbol.name;
    fclose(stream);
  }
}

// ---------------------------------------------------------------------------
// Scope listings written by CloseScope
// ---------------------------------------------------------------------------

TEST_F(Symbols, ProcedureWithoutEntriesGivesThreeLines) {
  OpenSymbolListing();
  DefineSymbol(ClassScope, "Main");
  Symbol* procedure = OpenProcedure("Blink", {});
  // The address is set before the close because CloseScope writes the listing. The line already
  // reads "const", so the owner has changed its class by then, and the "-" shows that nothing
  // looked Blink up.
  procedure->address = 0x0040;
  CloseScope(procedure, 0);
  EXPECT_EQ(StreamContents(ListingFile),
            Edge + "\t-const proc   code   0040   Blink\n" + Edge);
}

TEST_F(Symbols, ScopeListingsShowLocalsThenTheWholeProgram) {
  OpenSymbolListing();
  Symbol* program = DefineSymbol(ClassScope, "Main");
  program->space = SpaceCode;
  program->address = 0x0060;
  Symbol* global = DefineSymbol(ClassVar, "total");
  global->type = TypeWord;
  global->address = 0x0020;
  Symbol* procedure = OpenProcedure("Add", {"a", "b"});
  procedure->address = 0x0040;
  SymbolAfter(procedure, 1)->address = 0x0022;
  SymbolAfter(procedure, 2)->address = 0x0023;
  SymbolAfter(procedure, 2)->isReference = true;
  Symbol* local = DefineSymbol(ClassVar, "sum");
  local->type = TypeByte;
  local->address = 0x0024;
  // These lookups are made only for their mark: a, sum and total lose the "-" in the listing,
  // while b is never looked up and keeps it.
  LookupSymbol("a");
  LookupSymbol("sum");
  LookupSymbol("total");
  CloseScope(procedure, 2);
  // Parameters appear as "param" and the local sum is still present. The table must therefore be
  // written with the parameters already converted but the locals not yet lost.
  const std::string procedureTable = Edge + "\t-const proc   code   0040   Add[2]\n" + Rule +
                                     "\t param byte   data   0022   a\n"
                                     "\t-param byte   data   0023 ^ b\n"
                                     "\t var   byte   data   0024   sum\n" +
                                     Edge;
  // StreamContents reads up to the end of the file, which leaves the stream ready for more output.
  // The program's table is thus appended, and the second comparison expects both.
  EXPECT_EQ(StreamContents(ListingFile), procedureTable);

  // Marks the procedure as used, so its line in the program's table has no "-" although its own
  // table above shows one.
  LookupSymbol("add");
  CloseScope(program, 0);
  // One section: no empty line between the two tables.
  EXPECT_EQ(StreamContents(ListingFile),
            procedureTable + Edge + "\t-const        code   0060   Main\n" + Rule +
                "\t var   word   data   0020   total\n"
                "\t const proc   code   0040   Add[2]\n"
                "\t param byte   data   0022   a\n"
                "\t-param byte   data   0023 ^ b\n" +
                Edge);
}

TEST_F(Symbols, ScopeListingIsItsOwnSectionOfTheListing) {
  OpenSymbolListing();
  // Another section is written first, so that the empty line separating it from the scope's table
  // can be seen.
  ListingSection("code");
  fputs("code\n", ListingFile);
  Symbol* handler = DefineSymbol(ClassScope, "<interrupt:000b>");
  handler->space = SpaceCode;
  handler->address = 0x0100;
  CloseScope(handler, 0);
  EXPECT_EQ(StreamContents(ListingFile),
            "code\n\n" + Edge + "\t-const        code   0100   <interrupt:000b>\n" + Edge);
}

TEST_F(Symbols, NoScopeListingWithoutS) {
  ListingFile = tmpfile();
  // All these flags are set without ListSymbols, so the open stream must stay empty.
  ListingFlags() = ListSource | ListCode | ListTokens;
  CloseScope(DefineSymbol(ClassScope, "Main"), 0);
  EXPECT_EQ(StreamContents(ListingFile), "");
  // -s without an open listing writes nowhere and does no harm.
  fclose(ListingFile);
  // Clearing the pointer also keeps TearDown from closing the same stream a second time.
  ListingFile = nullptr;
  ListingFlags() = ListSymbols;
  // The closed Main is still in the table as a ClassConst, so a second program of that name would
  // be a fatal duplicate.
  CloseScope(DefineSymbol(ClassScope, "Other"), 0);
  EXPECT_EQ(ErrorCount, 0u);
}
}  // namespace
