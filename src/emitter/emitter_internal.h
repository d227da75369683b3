// The emitter's own pieces, shared by its files: laying bytes without the
// island checks, pending jumps and their reach, and the hold-back of code
// while an island may still be needed. Other folders use emitter/emitter.h.
#pragma once

#include "emitter/emitter.h"

// One pending jump: where its gap starts, what goes there and for which label.
struct Fixup {
  Fixup* next;
  Label* label;
  uint16_t address;
  uint8_t opcode;
  uint8_t operand;  // the middle byte of a 3-byte conditional jump, else 0
};

// ---------------------------------------------------------------------------
// Bytes and instructions (emitter.cpp)
// ---------------------------------------------------------------------------

// Moves PC without letting held code go out: for patching gaps and islands.
void MovePC(uint16_t address);

// One instruction, listed and sent, with no island check; the public
// Code1/2/3 check first and are recorded while code is held.
void LayCode1(uint8_t opcode);
void LayCode2(uint8_t opcode, uint8_t byte1);
void LayCode3(uint8_t opcode, uint8_t byte1, uint8_t byte2);

// Sends one byte to the HEX writer now, past any hold-back.
void WriteToHex(uint16_t address, uint8_t value);

// ---------------------------------------------------------------------------
// Jumps (jumps.cpp)
// ---------------------------------------------------------------------------

// Whether a jump of this opcode reaches only so far: relative or AJMP.
bool IsShortForm(uint8_t opcode);
// The highest address a short jump whose gap starts at address can reach.
uint32_t JumpDeadline(uint16_t address, uint8_t opcode);
uint32_t FixupDeadline(const Fixup& fixup);

// Hands the short pending jumps of one label over to another.
void MoveShortFixups(Label& from, Label& to);
// Returns a fixup record to the pool.
void ReleaseFixup(Fixup* fixup);

// ---------------------------------------------------------------------------
// Islands and held code (islands.cpp)
// ---------------------------------------------------------------------------

// What the island check says about the next length bytes at PC.
enum class Room {
  Fits,      // lay them at PC
  Moved,     // an island went in first: PC has moved, decide the form anew
  Lengthen,  // laid again behind an island: take a long form for this jump
};

// Called before an instruction or a gap of length bytes is laid at PC. For a
// short forward jump about to be reserved, label and deadline describe it.
Room MakeRoom(uint8_t length, const Label* label = nullptr, uint32_t deadline = 0);

// Short pending jumps come and go with their gaps and patches.
void WatchFixup(Fixup* fixup);
void UnwatchFixup(Fixup* fixup);

// While code is held: bytes wait, fixups patched or reserved are kept for
// an undo.
bool HoldingCode();
void HoldByte(uint16_t address, uint8_t value, bool constant);
void NoteFixupReserved(Fixup* fixup);
// Patched fixups go back to the pool, or wait while code is held.
void DropFixup(Fixup* fixup);
// After a label is placed: the held code goes out once every label in
// danger has come in reach.
void SettleIfInReach();

// The steps of held code, laid again behind an island when one goes in.
enum class StepKind { Code1, Code2, Code3, Byte, Word, JumpAddr, JumpLabel, CallAddr, Place };

// Records one step while code is held (only the outermost, and not while
// held code is laid again), and where its listing text ends.
class HeldStep {
 public:
  HeldStep(StepKind kind, uint8_t opcode = 0, uint8_t byte1 = 0, uint8_t byte2 = 0,
           uint16_t target = 0, Label* label = nullptr);
  ~HeldStep();
  HeldStep(const HeldStep&) = delete;
  HeldStep& operator=(const HeldStep&) = delete;

 private:
  long index_;
};

// Back to a run without pending islands or held code.
void ResetIslands();
