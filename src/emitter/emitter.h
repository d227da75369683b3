// Code emission and listing text: the code address, instructions and data,
// labels with forward jumps, the choice of jump forms, jump islands, the 8051
// opcode table and the instruction text of the listing. The code of a routine
// is kept as a list (what was asked for, and the bytes laid for it) until the
// routine ends; then its bytes go to the HEX writer and its lines into the
// listing, among the listing's other text (see WriteCode).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "diagnostics/diagnostics.h"

// ---------------------------------------------------------------------------
// Code address and constant data
// ---------------------------------------------------------------------------

// A range of addresses, both bounds inclusive.
struct MemoryRange {
  uint16_t low;
  uint16_t high;
};

// The code range of a program without a header.
constexpr MemoryRange DefaultCodeRange{0x0040, 0x1FFF};

// The code range: its lower bound starts the code, selects the vector base
// and limits the interrupt vectors; constant data grows down from its top.
MemoryRange CodeRange();
void SetCodeRange(MemoryRange range);

// PC and ConstTop of a run before the program header sets the code range.
constexpr uint16_t StartPC = 0x0040;
constexpr uint16_t StartConstTop = 0x2000;

// The address at which the next byte is emitted.
uint16_t GetPC();
// Moves the code address; returns the previous one, so callers can go back.
// The code list is written out first.
uint16_t SetPC(uint16_t address);

// Lays the bytes of a placed item (a TABLE with its own address) there:
// returns the previous PC for EndPlacedData. Such bytes are not code of the
// code range, so they may lie anywhere and run past 0xFFFF to 0x0000, but
// never on a byte already written.
uint16_t BeginPlacedData(uint16_t address);
void EndPlacedData(uint16_t previous);

// Moves the code address where the source asks (the address of an "assert"
// line). Addresses it goes back over may be written once more: the HEX file
// then holds both records, the later one last.
void MovePCForRewrite(uint16_t address);

// The lowest address used by constant data, which grows downward from the
// top of the code range.
uint16_t GetConstTop();
// Moves the top of constant data; returns the previous value.
uint16_t SetConstTop(uint16_t address);

// Back to the state of a fresh run: the default code range, PC 0x0040,
// ConstTop 0x2000, label counter 0, no label in focus, no code counted in
// the code range.
void ResetEmitter();

// Counts a byte of code at address: inside the code range it must lie below
// the constant data, and code that has reached the range's last byte must
// not go on past it. Either is reported once per run as the exhaustion of
// code memory. Bytes placed outside the range on purpose (vectors,
// assertion addresses) and placed tables pass, unless they land on a byte
// already written: no address is sent to the HEX file twice without that
// report, except where an "assert" address went back over it.
void CheckCodeByte(uint16_t address);

// The address after the highest byte of code inside the code range (0 while
// there is none), and the lowest byte of constant data (just above the
// code range while there is none): the memory report's figures.
uint32_t CodeEnd();
uint32_t ConstDataBottom();

// ---------------------------------------------------------------------------
// The 8051 opcodes the code generators emit by name
// ---------------------------------------------------------------------------

constexpr uint8_t OpAjmp = 0x01;          // AJMP addr11 (page 0 form)
constexpr uint8_t OpLjmp = 0x02;          // LJMP addr16
constexpr uint8_t OpIncA = 0x04;          // INC A
constexpr uint8_t OpIncDirect = 0x05;     // INC direct
constexpr uint8_t OpAcall = 0x11;         // ACALL addr11 (page 0 form)
constexpr uint8_t OpLcall = 0x12;         // LCALL addr16
constexpr uint8_t OpRrcA = 0x13;          // RRC A
constexpr uint8_t OpDecA = 0x14;          // DEC A
constexpr uint8_t OpJb = 0x20;            // JB bit,rel
constexpr uint8_t OpRet = 0x22;           // RET
constexpr uint8_t OpAddImm = 0x24;        // ADD A,#data
constexpr uint8_t OpJnb = 0x30;           // JNB bit,rel
constexpr uint8_t OpReti = 0x32;          // RETI
constexpr uint8_t OpRlcA = 0x33;          // RLC A
constexpr uint8_t OpJc = 0x40;            // JC rel
constexpr uint8_t OpOrlDirectImm = 0x43;  // ORL direct,#data
constexpr uint8_t OpJnc = 0x50;           // JNC rel
constexpr uint8_t OpJz = 0x60;            // JZ rel
constexpr uint8_t OpJnz = 0x70;           // JNZ rel
constexpr uint8_t OpMovAImm = 0x74;       // MOV A,#data
constexpr uint8_t OpMovDirectImm = 0x75;  // MOV direct,#data
constexpr uint8_t OpSjmp = 0x80;          // SJMP rel
constexpr uint8_t OpDivAB = 0x84;         // DIV AB
constexpr uint8_t OpMovDirDir = 0x85;     // MOV direct,direct (source byte first)
constexpr uint8_t OpMovDptrImm = 0x90;    // MOV DPTR,#data16
constexpr uint8_t OpSubbImm = 0x94;       // SUBB A,#data
constexpr uint8_t OpMovCBit = 0xA2;       // MOV C,bit
constexpr uint8_t OpIncDptr = 0xA3;       // INC DPTR
constexpr uint8_t OpMulAB = 0xA4;         // MUL AB
constexpr uint8_t OpCplC = 0xB3;          // CPL C
constexpr uint8_t OpPush = 0xC0;          // PUSH direct
constexpr uint8_t OpClrBit = 0xC2;        // CLR bit
constexpr uint8_t OpClrC = 0xC3;          // CLR C
constexpr uint8_t OpXchA = 0xC5;          // XCH A,direct
constexpr uint8_t OpPop = 0xD0;           // POP direct
constexpr uint8_t OpDjnzDirect = 0xD5;    // DJNZ direct,rel
constexpr uint8_t OpClrA = 0xE4;          // CLR A
constexpr uint8_t OpCplA = 0xF4;          // CPL A

constexpr uint8_t OpSetbC = 0xD3;          // SETB C
constexpr uint8_t OpSetbBit = 0xD2;        // SETB bit
constexpr uint8_t OpCplBit = 0xB2;         // CPL bit
constexpr uint8_t OpAnlDirectImm = 0x53;   // ANL direct,#data
constexpr uint8_t OpXrlDirectImm = 0x63;   // XRL direct,#data
constexpr uint8_t OpCjneAImm = 0xB4;       // CJNE A,#data,rel
constexpr uint8_t OpCjneADirect = 0xB5;    // CJNE A,direct,rel
constexpr uint8_t OpXrlAImm = 0x64;        // XRL A,#data
constexpr uint8_t OpXrlADirect = 0x65;     // XRL A,direct
constexpr uint8_t OpDecDirect = 0x15;      // DEC direct

// Instruction families by their high nibble; the operand form (direct,
// @R0, @R1, R0-R7, and for the accumulator families #data) is OR-ed into
// the low nibble.
constexpr uint8_t FamilyInc = 0x00;
constexpr uint8_t FamilyDec = 0x10;
constexpr uint8_t FamilyAdd = 0x20;
constexpr uint8_t FamilyAddc = 0x30;
constexpr uint8_t FamilyOrl = 0x40;
constexpr uint8_t FamilyAnl = 0x50;
constexpr uint8_t FamilyXrl = 0x60;
constexpr uint8_t FamilySubb = 0x90;
constexpr uint8_t FamilyMovA = 0xE0;  // MOV A,operand
constexpr uint8_t FamilyMovToA = 0xF0;  // MOV operand,A
constexpr uint8_t FormImmediate = 0x04;  // #data
constexpr uint8_t FormDirect = 0x05;     // direct; @R0, @R1 and R0-R7 follow from 6

// ---------------------------------------------------------------------------
// The 8051's special function registers and bits the generated code uses
// ---------------------------------------------------------------------------

constexpr uint8_t SfrSp = 0x81;
constexpr uint8_t SfrDpl = 0x82;
constexpr uint8_t SfrDph = 0x83;
constexpr uint8_t SfrPcon = 0x87;
constexpr uint8_t SfrIe = 0xA8;
constexpr uint8_t SfrPsw = 0xD0;
constexpr uint8_t SfrAcc = 0xE0;
constexpr uint8_t SfrB = 0xF0;
constexpr uint8_t BitEa = 0xAF;     // IE.7: all interrupts enabled
constexpr uint8_t BitCarry = 0xD7;  // PSW.7

// ---------------------------------------------------------------------------
// Instructions and data
// ---------------------------------------------------------------------------

// The listing stream when -c asks for code, in the code section; else null.
FILE* CodeListing();

// Emit one instruction of one, two or three bytes at PC; an opcode whose
// length disagrees is reported as CodeSize1/2/3 after its bytes went out.
void Code1(uint8_t opcode);
void Code2(uint8_t opcode, uint8_t byte1);
void Code3(uint8_t opcode, uint8_t byte1, uint8_t byte2);

// An instruction given as data: its opcode and operand bytes.
struct CodeInstr {
  uint8_t opcode;
  uint8_t byte1 = 0;
  uint8_t byte2 = 0;
};

// Instructions that jump within themselves by fixed offsets ("JZ +2"): one
// unit of the code list, so an island they make necessary goes before them.
void CodeTogether(std::initializer_list<CodeInstr> instrs);

// Brackets code whose length is not known in advance and that must stay in
// one piece (INLINE bytes, which may hold relative jumps of their own): the
// instructions between are one unit of the code list, and an island they
// make necessary goes before them.
void OpenCodeUnit();
void CloseCodeUnit();

// Marks of the debug records (-g) in the code list: where the code of a
// statement begins (the place of its first token; level 0 in the main body,
// 1 in a routine) and where a routine's exit begins. Each takes the address
// of the code laid after it, once the list is written.
void CodeLineMark(const SourcePlace& place, unsigned level);
void CodeExitMark();

// One data byte at PC (TABLE data).
void CodeByte(uint8_t value);
// One data word at PC, low byte first.
void CodeWord(uint16_t value);

// Places count bytes directly below ConstTop and returns their address; PC
// is not touched. A count of 0 places the NUL-terminated text with its NUL.
uint16_t CodeConstData(const char* bytes, unsigned count);

// ---------------------------------------------------------------------------
// Jumps, calls and labels
// ---------------------------------------------------------------------------

// A pending jump to a label not yet placed; owned by the emitter.
struct Fixup;

// A numbered code label: a handle on the emitter's entry for it, which the
// code list may still name after the handle's frame has ended. Handles move
// but are not copied, so each entry has one owner. Every label with pending
// jumps must be placed before its handle is discarded.
class Label {
 public:
  Label() = default;
  Label(Label&& other) noexcept : id_(other.id_), run_(other.run_) { other.id_ = 0; }
  Label& operator=(Label&& other) noexcept;
  Label(const Label&) = delete;
  Label& operator=(const Label&) = delete;
  ~Label() { Release(); }

  // The address the label was placed at; 0 while it is not placed.
  uint16_t Address() const;

 private:
  friend Label NewLabel();
  friend Label NamedLabel(const char* name);
  friend struct LabelAccess;
  void Release();
  uint32_t id_ = 0;   // the entry; 0 for none
  uint32_t run_ = 0;  // the run the entry belongs to
};

// The value of -j, read each time a forward jump is laid down: 1 relative,
// 2 in-page, anything else long.
int JumpPolicy();

// Whether a relative jump whose instruction ends at from reaches target.
bool RelativeReaches(uint16_t from, uint16_t target);

// A jump to a known address. Opcode 0 takes the shortest form that reaches
// (SJMP, AJMP, LJMP); operand is the middle byte of JBC/JB/JNB/CJNE/DJNZ
// direct. A short form that cannot reach is lengthened: SJMP and AJMP become
// LJMP, a conditional jump skips an LJMP on its way ("J +2; SJMP +3; LJMP").
// An opcode that is no jump is an internal error and emits nothing.
void CodeJumpAddr(uint16_t target, uint8_t opcode = 0, uint8_t operand = 0);

// ACALL or LCALL (opcode 0 chooses by page) to a known address.
void CodeCallAddr(uint16_t target, uint8_t opcode = 0);

// A fresh, unplaced label with the next number (the first is L0001).
Label NewLabel();
// A fresh, unplaced label listed by name (the entry of a run-time routine);
// it takes no number.
Label NamedLabel(const char* name);

// Places the label at PC and patches its pending jumps, newest first.
//
// A forward jump in a short form (relative, or AJMP within its 2 KiB page)
// always reaches its label: when code is about to grow past the last address
// from which a jump island could still serve every such pending jump, the
// code list opens a window there. If each label lands in reach, the window
// closes and nothing changes. If code would grow past a jump's last
// reachable address, an island "SJMP over; LJMP label; over:" (one SJMP slot
// per further label) goes where the window began, the pending jumps are
// pointed at the island and the window's items are laid again behind it.
// So programs whose jumps reach keep every byte, and no instruction or unit
// is split. A jump that still cannot reach when its label is placed is an
// internal error.
void CodeLabel(Label& label);

// A jump to a label: to a placed one in the shortest reaching form when the
// opcode is 0; to an unplaced one as a gap filled when it is placed, with
// opcode 0 sized by JumpPolicy. OpLcall calls the label, placed or not.
void CodeJumpLabel(Label& label, uint8_t opcode = 0, uint8_t operand = 0);

// A conditional jump: opcode when sense is set, inverseOpcode when clear.
// When the placed label is out of a relative jump's reach, the inverse skips
// an unconditional jump to it.
void CodeCondJumpLabel(Label& label, bool sense, uint8_t opcode, uint8_t inverseOpcode,
                       uint8_t operand = 0);

// Forgets the jumps still waiting for a label that will not be placed now:
// one that outlives a run which stopped early.
void DropLabel(Label& label);

// Under -O, the code of the routine beginning at PC is drafted and laid
// anew, optimized, when the routine ends, where PC moves on purpose (the
// rest of the routine is then laid as it comes), or in pieces between the
// source's "assert" lines. Without -O nothing changes.
void BeginRoutineCode();
// The routine has ended: its draft, if any, is laid anew, optimized.
void EndRoutineCode();
// The draft so far is laid anew, optimized, and a new one begins where it
// ends: the source expects the bytes of what follows ("assert"). Code a
// generator holds back (a run of shifts) goes into the draft first, by the
// hook set for it.
void SettleRoutineCode();
void SetHeldCodeHook(void (*emitHeldCode)());
// What the optimizer may know of the routine drafted: a FOR statement's
// hidden counter at this address of internal RAM, which no other code
// names; that it is the main program's body; that it is an interrupt
// routine working in the interrupted code's register bank.
void NoteLoopCounter(uint16_t address);
// Whether the routine laid last calls repeated code of its own, laid
// behind its end: two more bytes of stack while that runs. Asked once.
bool TakeOutlinedCalls();
// Whether the interrupt routine laid last selects no register bank after
// all: its code names no register. Asked once.
bool TakeBankSwitchDropped();
void NoteProgramBody();
void NoteProcedureBody();
void NoteSharedBank();

// Writes the code list out: its bytes to the HEX writer, its lines into the
// listing among the listing's other text. At the end of each routine, where
// PC is moved on purpose, and when the run ends, early or not.
void WriteCode();

// While the source expects bytes ("assert"), each piece of code is written
// as soon as it is laid, so that the check sees it where it stands.
void WriteCodeAsLaid(bool asLaid);

// Whether the code list holds a window where an island may still go; never
// so once a routine has ended.
bool IslandWindowOpen();

// ---------------------------------------------------------------------------
// The 8051 opcode table and the listing text
// ---------------------------------------------------------------------------

// One element of an instruction's operand text.
enum class Operand : uint8_t {
  None,
  A,
  AB,
  C,
  DPTR,
  Rn,         // R and opcode bits 2..0
  AtRi,       // @R and opcode bit 0
  AtDPTR,
  AtADPTR,
  AtAPC,
  Imm,        // #byte1
  Imm2,       // #byte2
  Imm16,      // #byte1 byte2
  Dir,        // [byte1]
  Dir2,       // [byte2]
  Bit,        // bit address byte1
  NotBit,     // the complement of bit address byte1
  Rel,        // relative target in the instruction's last byte
  Addr11,     // in-page target
  Addr16,     // absolute target
  OpcodeImm,  // #opcode, for the reserved opcode
};

// The bytes of one instruction: its length and up to three operands.
struct OperandForm {
  uint8_t length;
  Operand operands[3];
};

// One entry of the opcode table: mnemonic and operand form.
struct OpcodeInfo {
  const char* mnemonic;
  OperandForm form;
};

// The table entry of an opcode.
const OpcodeInfo& OpcodeEntry(uint8_t opcode);

// The length in bytes of an opcode's instruction (the reserved 0xA5 counts 1):
// drawn from the opcode table, and at hand inline, as every instruction
// emitted checks its length.
extern const std::array<uint8_t, 256> InstrLengths;
inline uint8_t InstrLength(uint8_t opcode) { return InstrLengths[opcode]; }

// The label a listing line names in place of a code address.
struct ListFocus {
  uint16_t address;    // 0 while the label is not placed: any target shows it
  uint16_t number;     // listed as L%04u
  const char* name;    // listed instead of the number where set
  bool patching;       // the line fills the gap of a forward jump: "FIXUP"
};

// The listing text of the instruction at address: mnemonic, a tab, operands;
// a jump target that is the focus label shows as its name. Valid until the
// next call.
const char* InstrText(uint16_t address, uint8_t opcode, uint8_t byte1, uint8_t byte2,
                      const ListFocus* focus = nullptr);
