// The fixed instructions that open and close every routine body.
#include "output/output.h"
#include "statements/statements.h"

namespace {
// Idle and power-down: the main program never returns.
constexpr uint8_t PconIdlePowerDown = 0x03;
// Back over the 3-byte ORL and the 2-byte SJMP itself.
constexpr uint8_t BackToOrl = 0xFB;

// Pushed in this order on entry, popped in the reverse order on exit.
constexpr uint8_t SavedRegisters[] = {SfrPsw, SfrAcc, SfrDpl, SfrDph, SfrB};

// The register banks the routines so far have selected; reset by assigning
// a fresh one.
struct BlockCodeState {
  // The highest register bank an interrupt routine has selected so far, and
  // every bank in use as a bit set (bank 0 always).
  unsigned highestBank = 0;
  unsigned banksInUse = 1;
  // The routines that select each bank, and the bank of the routine under
  // way (0 for none): -O may find it needs none.
  unsigned bankUsers[4] = {1, 0, 0, 0};
  unsigned currentBank = 0;
};
BlockCodeState state;

void CodeProgramExit() {
  // The SJMP goes back to the ORL.
  CodeTogether({{OpOrlDirectImm, SfrPcon, PconIdlePowerDown}, {OpSjmp, BackToOrl}});
}

void CodeReturn(BlockKind kind) {
  if (DebugRecordsWanted()) CodeExitMark();
  if (kind == BlockProgram) CodeProgramExit();
  if (kind == BlockProcedure) Code1(OpRet);
  if (kind == BlockInterrupt || kind == BlockInterruptBare) Code1(OpReti);
}
}  // namespace

void CodeBlockEntry(BlockKind kind, unsigned registerBank) {
  // The stack starts at 0x08 after reset, inside banks 1-3: a routine working
  // in such a bank would overwrite its own return address and saved PSW. The
  // main body, compiled after every routine, moves the stack above them.
  if (kind == BlockProgram && state.highestBank > 0) Code3(OpMovDirectImm, SfrSp, MainStackPointer());
  if (kind == BlockProgram) NoteProgramBody();
  if (kind == BlockProcedure) NoteProcedureBody();
  if (kind == BlockInterruptBare || (kind == BlockInterrupt && registerBank == 0)) NoteSharedBank();
  if (kind != BlockInterrupt) return;
  for (uint8_t reg : SavedRegisters) Code2(OpPush, reg);
  // The bank bits RS1 and RS0 are bits 4 and 3 of PSW; the saved PSW brings
  // the interrupted code's bank back at the exit.
  if (registerBank >= 1 && registerBank <= 3) {
    Code3(OpMovDirectImm, SfrPsw, static_cast<uint8_t>(registerBank << 3));
    if (registerBank > state.highestBank) state.highestBank = registerBank;
    state.banksInUse |= 1u << registerBank;
    ++state.bankUsers[registerBank];
    state.currentBank = registerBank;
  }
}

void SettleRegisterBank() {
  const unsigned bank = state.currentBank;
  state.currentBank = 0;
  const bool dropped = TakeBankSwitchDropped();
  if (bank == 0 || !dropped || --state.bankUsers[bank] != 0) return;
  state.banksInUse &= ~(1u << bank);
  state.highestBank = 0;
  for (unsigned b = 1; b <= 3; ++b)
    if (state.bankUsers[b] != 0) state.highestBank = b;
}

uint8_t MainStackPointer() { return static_cast<uint8_t>(8 * (state.highestBank + 1) - 1); }

unsigned RegisterBanksInUse() { return state.banksInUse; }

void ResetBlockCode() { state = BlockCodeState{}; }

void CodeBlockExit(BlockKind kind) {
  if (kind == BlockInterrupt) {
    for (int i = sizeof SavedRegisters; i-- > 0;) Code2(OpPop, SavedRegisters[i]);
  }
  CodeReturn(kind);
}

void CodeEmptyBlockExit(BlockKind kind) { CodeReturn(kind); }
