// Declarations and storage: the program header, blocks and routines with
// their vectors, CONST/VAR/TABLE declarations, and storage allocation.
#pragma once

#include <vector>

#include <cstdint>

#include "emitter/emitter.h"
#include "symbols/symbols.h"

// ---------------------------------------------------------------------------
// Storage allocation
// ---------------------------------------------------------------------------

// The ranges of a program without a header (the code range's is the
// emitter's DefaultCodeRange).
constexpr MemoryRange DefaultExternalRange{0x8000, 0xFFFF};
constexpr MemoryRange DefaultInternalRange{0x20, 0xBF};

// No internal scalar may end beyond this address: above it lie the registers.
constexpr uint16_t DirectLimit = 0x7F;

// Replaces the three ranges, as the program header does; the pointers move
// only with ResetAllocation.
void SetMemoryRanges(MemoryRange code, MemoryRange external, MemoryRange internal);

// Restarts PC, ConstTop and the three allocation pointers from the ranges.
void ResetAllocation();

// Gives a declared variable or parameter its address and final space; its
// type, count, space, isReference, isAbsolute (and explicit address) are set.
// Reports "internal memory" or "external memory" when it does not fit.
void AllocateStorage(Symbol* symbol);

// The allocation pointers: next internal scalar, lowest internal array byte,
// next external address.
int InternalNext();
int InternalTop();
uint16_t ExternalNext();

// The last byte of internal RAM: 0xFF on the 8052, which an internal range
// reaching above 0x7F assumes, else 0x7F (the 8051's 128 bytes).
unsigned InternalRamEnd();

// Whether a variable lies at the internal address, allocated or placed at
// an explicit address (special function registers do not count).
bool InternalByteInUse(unsigned address);

// The ranges as they are now; and what the declarations took: bytes of
// external variables allocated, bytes of TABLE data.
MemoryRange ExternalRange();
MemoryRange InternalRange();
unsigned long ExternalBytesUsed();
unsigned long TableBytes();
// Counts the bytes of one TABLE's data.
void CountTableBytes(unsigned long bytes);

// Default ranges and pointers, PC and ConstTop included: a fresh start.
void ResetStorage();

// ---------------------------------------------------------------------------
// Program, blocks and routines
// ---------------------------------------------------------------------------

// Parses the whole source up to and with the program's closing ".", then
// lays down the reset vector. Called once by the driver.
void ParseProgram();

// The default memory ranges, nothing allocated, no interrupt routine: a
// fresh run.
void ResetDeclarations();

// Parses one block (declarations, then a body or a bare END) as the routine
// owner of the given BlockKind and returns its entry address. A register
// bank of 1-3 is selected on entry to an interrupt routine that saves.
enum BlockKind : uint8_t;  // statements/statements.h
uint16_t ParseBlock(BlockKind kind, Symbol* owner, unsigned registerBank = 0);

// Parses declarations while TABLE, VAR, CONST, PROCEDURE or INTERRUPT
// follows; any other token ends them unconsumed.
void ParseDeclarations();

// One routine declaration each, from its keyword to the ";" after its block.
void ParseProcedure();
void ParseInterrupt();

// Bit n-1 is set once interrupt number n has been declared; never cleared.
uint32_t InterruptMask();

// 0x0000 or 0x8000: bit 15 of the code range's lower bound. The reset vector
// lies here, interrupt vectors at VectorBase OR their address.
uint16_t VectorBase();

// ---------------------------------------------------------------------------
// Constant, variable and table declarations
// ---------------------------------------------------------------------------

// One declaration each, from its keyword through the closing ";".
void ParseConstDecl();
void ParseVarDecl();
void ParseTableDecl();

// If "[" follows: an explicit address (a constant, or the name of what the
// symbol is laid over), and the symbol becomes absolute. Else nothing.
void ParsePlacement(Symbol* symbol);

// name { "," name }: the names of one declaration, defined in this order. A
// list takes no address: a "[" behind one gets a note saying so.
std::vector<Symbol*> ParseNameList(SymbolClass symbolClass);
// A later name of a list takes the first one's type, length, memory and
// kind of parameter, and storage of its own.
void ShareDeclaration(Symbol* name, const Symbol& first);

// Reads one type name (BYTE, CHAR, WORD, INTEGER, STRING) into the symbol's
// type; any other token is reported and consumed, the type left unchanged.
void ParseTypeName(Symbol* symbol);
