// The tree compiler's own pieces: operand locations, byte transfers,
// expression code, statement trees and conditions, for the files of this
// folder and their tests. Other folders use treecomp/treecomp.h.
#pragma once

#include "treecomp/treecomp.h"

// ---------------------------------------------------------------------------
// Operand locations and byte transfers
// ---------------------------------------------------------------------------

// Where one operand byte lives: 0-255 a direct address (internal RAM or SFR),
// above that a pointer-based, immediate or register form. The low four bits
// of 262-271 are those of the 8051 opcodes for @R0, @R1, R0-R7.
using Location = unsigned;

constexpr Location LocDptr = 0x82;  // DPL, with DPH as the next byte
constexpr Location LocAcc = 0xE0;   // A; the primitives treat it specially
constexpr Location LocB = 0xF0;     // B; read and written only by XCH A,B
constexpr Location LocCode = 256;   // code memory at DPTR (read only)
constexpr Location LocXdata = 257;  // external memory at DPTR
constexpr Location LocXdataR0 = 258;
constexpr Location LocXdataR1 = 259;
constexpr Location LocImmediate = 260;  // the byte travels beside the Location
constexpr Location LocNone = 261;       // every primitive rejects it
constexpr Location LocAtR0 = 262;
constexpr Location LocAtR1 = 263;
constexpr Location LocR0 = 264;
constexpr Location LocR1 = 265;
constexpr Location LocR2 = 266;
constexpr Location LocR3 = 267;
constexpr Location LocR4 = 268;
constexpr Location LocR5 = 269;
constexpr Location LocR6 = 270;
constexpr Location LocR7 = 271;

// A byte reached by direct addressing (LocAcc, LocB and LocDptr included).
inline bool IsDirectLoc(Location loc) { return loc <= 0xFF; }
// @R0, @R1 or R0-R7: a one-byte opcode form.
inline bool IsRegisterLoc(Location loc) { return loc >= LocAtR0 && loc <= LocR7; }

// Load A from loc (imm is the byte of an immediate).
void CodeLoadAcc(Location loc, uint8_t imm);
// Store A to loc.
void CodeStoreAcc(Location loc);
// The accumulator instruction of an opcode family (its high nibble: 0x00 INC,
// 0x10 DEC, 0x20 ADD, 0x30 ADDC, 0x40 ORL, 0x50 ANL, 0x60 XRL, 0x90 SUBB,
// 0xE0 MOV A) on the operand loc.
void CodeOp(uint8_t family, Location loc, uint8_t imm);
// Put the byte v into loc.
void CodeLoadImm(Location loc, uint8_t v);
// Step loc to the next higher or lower byte of a word; a pointer-based loc
// stays and its pointer register is stepped by emitted code.
void NextByte(Location& loc);
void PrevByte(Location& loc);
// Copy one byte.
void CodeMoveByte(Location dst, Location src);
// Move srcSize bytes to dstSize bytes at dst, widening with a zero high byte;
// a word at DPTR moved into LocDptr replaces the pointer by itself.
void CodeMove(Location dst, Location src, unsigned dstSize, unsigned srcSize);

// Reports "Interner Fehler" naming the operation, e.g. "CodeLoadAcc".
void ReportInternalError(const char* operation);
// The same with a node kind, e.g. "CompileNode(30)".
void ReportInternalError(const char* operation, unsigned kind);

// ---------------------------------------------------------------------------
// Expression code
// ---------------------------------------------------------------------------

// Leaves the node's value at target, size bytes wide (a byte is widened with
// a zero high byte). target is any Location CodeStoreAcc accepts, or LocDptr
// with size 2. Temporaries start at free.
void CompileNode(const Node* node, unsigned size, Location target, Location free);

// The Location of node->right, emitting what it needs; a computed operand goes
// to target.
Location CompileRightOperand(const Node* node, Location free, Location target);

// Where an operand can be used: an immediate, a direct cell, a byte through
// R1 (when r1Free) or a register SFR; anything else is computed, width bytes
// wide, into target with its temporaries from free.
Location PrepareOperand(const Node* operand, unsigned width, Location free, Location target,
                        bool r1Free);
// The Location of node->left, prepared after the right operand, which sits at
// rightLoc and must survive.
Location CompileLeftOperand(const Node* node, Location free, Location rightLoc);

// Byte-wise arithmetic or logic: pre (0 for none) before the low byte, then
// lowFamily on the low byte and highFamily with the carry on the high byte.
void CodeBinaryOp(const Node* node, unsigned size, Location target, Location free, uint8_t pre,
                  uint8_t lowFamily, uint8_t highFamily);
// Whether a constant bit number lies past the tested value's width; such a
// test is never true, and the warning says so.
bool BitPastValue(const Node* node);
// Bit n (0-15, within the value's width) of a value into the carry: straight
// from a bit-addressable byte, else from A's or B's own bits once loaded.
void CodeConstBitToCarry(const Node* value, unsigned n, Location free);
// The bit a test node names into the carry, its number constant (within the
// value's width) or computed.
void CodeBitToCarry(const Node* node, Location free);

// Leaves A = 0 exactly when node->left equals node->right.
void CodeCompareEqual(const Node* node, Location free);
// Leaves the carry set exactly when node->left < node->right, unsigned.
void CodeCompareLess(const Node* node, Location free);

// The direct address of a memory node's cell (space in value, address left,
// width out) when every byte of it is directly addressable: internal data up
// to 0x7F, special function registers up to 0xFF.
bool DirectCell(const Node* memory, Location& loc);

// Whether compiling the subtree loads R1 to read internal memory indirectly.
bool ReadsThroughR1(const Node* node);

// Whether the address (at width 2) goes into DPTR without the code touching
// A: under -O, a byte variable plus a base on a page boundary.
bool DptrLoadKeepsAcc(const Node* address);

// Under -O, a word read from a table at a doubled byte index: emits its
// offset into A and the base into DPTR and returns true; A + 1 then
// reaches the high byte without a carry. False, with nothing emitted, for
// any other node.
bool CodeEvenTableOffset(const Node* read, Location free);

// The address tree that R0 holds while a byte store's value is computed, or
// null; a byte read at the same address then reads through R0.
void SetStoreAddress(const Node* address);

// ---------------------------------------------------------------------------
// Statement trees
// ---------------------------------------------------------------------------

// Emits the address code of a memory node's cell and sets loc to where the
// cell is then reached: direct, @R0 or external memory at DPTR. False, with
// nothing emitted, when the cell cannot be reached in place.
bool CompileMemAddress(const Node* node, Location& loc);

// The bit address of bit n (0-7) of the byte at loc, or -1 when the byte is
// not bit-addressable (RAM 0x20-0x2F, SFRs at multiples of 8).
int BitAddress(Location loc, unsigned n);

// Forgets a run of shifts held back, for a fresh run.
void ResetShiftRun();

// ---------------------------------------------------------------------------
// Conditions and loop counters
// ---------------------------------------------------------------------------

// The jumps of one condition node: to label when its truth equals sense.
void CompileCondJump(const Node* node, bool sense, Label& label);

// The Location of a condition's value tested as a whole, emitting what it
// needs; a computed value goes to target, its temporaries start at free.
Location CompileCondOperand(const Node* node, Location free, Location target);

// ---------------------------------------------------------------------------
// Run-time routines of word arithmetic
// ---------------------------------------------------------------------------

// x * y; x * y with a y of one byte (in DPL); x DIV y into the pair with
// x MOD y into DPTR; bit y of x into the carry.
enum class WordRoutine : uint8_t { Mul, MulByte, Div, Bit };

// Calls the routine with x in the pair (A low, B high) and y in DPTR. The
// temporaries below free that it works in are kept around the call.
void CallWordRoutine(WordRoutine routine, Location free);

// Forgets the routines called, for a fresh run.
void ResetWordRoutines();

// Takes the newest tree and simplifies it for compiling, with a fresh report
// of the register limit; null when the pool overflowed while it was built
// (the error is reported, the incomplete tree is not compiled).
const Node* TakeTree();
