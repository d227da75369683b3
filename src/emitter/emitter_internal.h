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
  uint8_t operand;    // the middle byte of a 3-byte conditional jump, else 0
  uint32_t deadline;  // the last address a short form reaches; 0 for LJMP
};

// ---------------------------------------------------------------------------
// Bytes and instructions (emitter.cpp)
// ---------------------------------------------------------------------------

// Moves PC without letting held code go out: for patching gaps and islands.
void MovePC(uint16_t address);

// Counts length bytes at PC as code whose bytes come later (the gap of a
// forward jump) and moves PC past them; returns where they begin.
uint16_t SkipCode(uint8_t length);

// One instruction, listed and sent, with no island check; the public
// Code1/2/3 check first and are recorded while code is held.
void LayCode1(uint8_t opcode);
void LayCode2(uint8_t opcode, uint8_t byte1);
void LayCode3(uint8_t opcode, uint8_t byte1, uint8_t byte2);

// While code is held its bytes wait in order, constant data among them;
// they go out as laid, or only the constant data when the code is laid anew.
void HoldBytes();
void ReleaseHeldBytes(bool withCode);

// ---------------------------------------------------------------------------
// Jumps (jumps.cpp)
// ---------------------------------------------------------------------------

// Whether a jump of this opcode reaches only so far: relative or AJMP.
bool IsShortForm(uint8_t opcode);
// The highest address a short jump whose gap starts at address can reach.
uint32_t JumpDeadline(uint16_t address, uint8_t opcode);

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
  Held,      // lay them at PC, and record the step: code is held back
  Moved,     // an island went in first: PC has moved, decide the form anew
  Lengthen,  // laid again behind an island: take a long form for this jump
};

// Called before an instruction or a gap of length bytes is laid at PC. For
// a short forward jump about to be reserved, label and deadline describe it.
// Cheap while code grows below the room limit; the island check proper
// (CheckRoom) keeps that limit.
Room MakeRoom(uint8_t length, const Label* label = nullptr, uint32_t deadline = 0);
Room CheckRoom(uint8_t length, const Label* label, uint32_t deadline);
// A label takes no room; it is a step of held code while code is held.
Room RoomForLabel();
void SetRoomLimit(int64_t limit);

// Short pending jumps come and go with their gaps and patches.
void WatchFixup(Fixup* fixup);
void UnwatchFixup(Fixup* fixup);

// While code is held, fixups reserved and patched are kept for an undo (a
// patched one goes back to the pool only once the held code is settled).
void NoteFixupReserved(Fixup* fixup);
void KeepPatchedFixup(Fixup* fixup);
// After a label is placed: the held code goes out once every label in
// danger has come in reach.
void SettleIfInReach();

// The steps of held code, laid again behind an island when one goes in.
enum class StepKind { Code1, Code2, Code3, Byte, Word, JumpAddr, JumpLabel, CallAddr, Place };

long RecordStep(StepKind kind, uint8_t opcode, uint8_t byte1, uint8_t byte2, uint16_t target,
                Label* label);
void EndStep(long index);

// Records one step when the island check said so, and where its listing
// text ends.
class HeldStep {
 public:
  HeldStep(Room room, StepKind kind, uint8_t opcode = 0, uint8_t byte1 = 0, uint8_t byte2 = 0,
           uint16_t target = 0, Label* label = nullptr)
      : index_(room == Room::Held ? RecordStep(kind, opcode, byte1, byte2, target, label) : -1) {}
  ~HeldStep() {
    if (index_ >= 0) EndStep(index_);
  }
  HeldStep(const HeldStep&) = delete;
  HeldStep& operator=(const HeldStep&) = delete;

 private:
  long index_;
};

// Back to a run without pending islands or held code.
void ResetIslands();

// Back to the code address and range at start, with nothing counted, sent
// or held, for a fresh run.
void ResetCode();
