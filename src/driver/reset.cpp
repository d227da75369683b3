// One reset for the whole compiler, in the order the data flows.
#include "declarations/declarations.h"
#include "driver/driver.h"
#include "emitter/emitter.h"
#include "expressions/expressions.h"
#include "output/output.h"
#include "source/source.h"
#include "statements/statements.h"
#include "symbols/symbols.h"
#include "treecomp/treecomp.h"

void ResetCompiler() {
  // The output streams belong to whoever opened them; they are forgotten here.
  ListingFile = nullptr;
  HexFile = nullptr;
  HexFileName = nullptr;
  ResetOutputFiles();
  ResetRunControl();
  ResetOptions();
  ResetDiagnostics();
  ResetSource();
  ResetSymbolTable();
  ResetEmitter();
  ResetDeclarations();
  ResetExpressions();
  ResetStatements();
  ResetTreeCompiler();
  ResetOutput();
  // Shifts the tree compiler holds back go out before an "assert" line
  // expects the bytes after them.
  SetHeldCodeHook(FlushShiftRun);
}
