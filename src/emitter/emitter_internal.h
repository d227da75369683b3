// The emitter's own pieces, shared by its files: the label table and pending
// jumps, the code list of the routine being compiled, the laying of its items
// and the island check. Other folders use emitter/emitter.h.
#pragma once

#include <vector>

#include "emitter/emitter.h"

// ---------------------------------------------------------------------------
// Labels and pending jumps (jumps.cpp)
// ---------------------------------------------------------------------------

// One pending jump: where its gap starts, what goes there and for which label.
struct Fixup {
  Fixup* next;
  uint32_t label;
  uint16_t address;
  uint8_t opcode;
  uint8_t operand;    // the middle byte of a 3-byte conditional jump, else 0
  uint32_t deadline;  // the last address a short form reaches; 0 for LJMP
};

// A label as the emitter keeps it, for as long as the code list names it.
struct LabelEntry {
  Fixup* fixups = nullptr;  // newest pending jump first
  uint16_t address = 0;     // 0 while not placed
  uint16_t number = 0;
  const char* name = nullptr;
  int touched = -1;         // its record among the labels an open window changed
  uint32_t nextSpare = 0;   // while free: the next free entry, 0 for none
};

// The entry of a label id; valid until the next label is made.
LabelEntry& Entry(uint32_t id);
// A handle's id, for the code list; 0 (no label) for a handle of an
// earlier run.
struct LabelAccess {
  static uint32_t Id(const Label& label);
};

// Hands the short pending jumps of one label over to another.
void MoveShortFixups(uint32_t from, uint32_t to);
// Returns a fixup record to the pool.
void ReleaseFixup(Fixup* fixup);
// Lets entries whose handles are gone be used again, once no list names them.
void RecycleLabels();

// Whether a jump of this opcode reaches only so far: relative or AJMP.
bool IsShortForm(uint8_t opcode);
// The highest address a short jump whose gap starts at address can reach.
uint32_t JumpDeadline(uint16_t address, uint8_t opcode);

// ---------------------------------------------------------------------------
// The code list (code_list.cpp)
// ---------------------------------------------------------------------------

// What one item of the list asked for.
enum class ItemKind : uint8_t {
  Code,       // an instruction: opcode, byte1, byte2
  Byte,       // a data byte: byte1
  Word,       // a data word: byte1 low, byte2 high
  JumpAddr,   // a jump to target (an address); opcode 0 for the shortest
  CallAddr,   // a call to target (an address); opcode 0 chooses by page
  JumpLabel,  // a jump (or LCALL) to target (a label id)
  Place,      // the label target placed here
  Const,      // constant data laid below ConstTop (its lines are listed at once)
  Mark,       // a debug mark: a statement's line (target, file in byte1/byte2,
              // level in opcode) or, with opcode ExitMark, a routine's exit
};

// The opcode field of a Mark item or line that marks a routine's exit.
constexpr uint8_t ExitMark = 0xFF;

// Where an item's listing lines go among the listing's other text; kept
// beside the items while a code listing is written.
struct ItemText {
  long start = 0;  // the text before it ends here
  long end = 0;    // the text after it begins here
  const char* section = nullptr;  // the listing's section at start
  bool listed = false;            // constant data is listed at once instead
};

struct Item {
  Item(ItemKind kind_, uint8_t opcode_, uint8_t byte1_, uint8_t byte2_, uint32_t target_,
       uint32_t firstLine_ = 0)
      : kind(kind_), opcode(opcode_), byte1(byte1_), byte2(byte2_), target(target_),
        firstLine(firstLine_) {}

  ItemKind kind;
  uint8_t opcode;
  uint8_t byte1;
  uint8_t byte2;
  // The length of a Code item, the count of Const bytes, a jump's address
  // or label id.
  uint32_t target;
  uint32_t firstLine;   // its first line of laid code
  uint16_t at = 0;      // its address when it was pushed into the list
};

// What a line of laid code shows.
enum class LineKind : uint8_t {
  Code,   // an instruction (or the patch of a gap, when focus patching)
  Gap,    // the gap of a forward jump: bytes[0] opcode, bytes[1] operand
  Label,  // a label placed
  Byte,   // a data byte
  Word,   // a data word
  Const,  // a byte of constant data: sent, listed already
  Mark,   // a debug mark at address: bytes[0] level or ExitMark, bytes[1..2]
          // the file, focus the line; no bytes of its own
};

// The label a line of a jump shows in place of its target.
struct LineFocus {
  uint32_t label;     // 0 for none
  uint16_t address;   // the label's address when the line was laid
  bool patching;      // the line fills a gap
};

// One line of laid code: bytes at an address, and its listing line.
struct Line {
  LineKind kind;
  uint8_t length;
  uint8_t bytes[3];
  bool patching;
  uint16_t address;
  uint32_t focus;  // the label shown for a target, 0 for none
  uint16_t focusAddress;
};

// The list's items, their lines and, with a code listing, their texts.
// Items are kept where something may still need them: inside a window,
// which may be laid again, and with a code listing, whose text places them.
// Elsewhere the lines are the code, and gaps and labels, which only the
// listing shows, take no line.
std::vector<Item>& Items();
std::vector<Line>& Lines();
std::vector<ItemText>& Texts();

// The listing text position now: where the next item's text begins.
long ListingTextPosition();
// Starts keeping the listing's text with the list, if a code listing is on.
void KeepListingText();
// Every line of the list goes out and the list is emptied.
void WriteCodeList();
// An empty list, and the listing's stream given back, for a fresh run.
void ResetCodeList();
// Whether code is written as soon as it is laid (an assertion waits).
bool WritingAsLaid();
// The end of code counted so far goes back to end: a draft's code is laid
// anew.
void RewindCodeEnd(uint32_t end);

// Gives the list back its items, lines and texts, emptied.
void ClearCodeList();

// ---------------------------------------------------------------------------
// Laying items (emitter.cpp, jumps.cpp)
// ---------------------------------------------------------------------------

// Lays one item at PC: the island check for it, then its lines. With text
// set, the item is laid again (behind an island) and keeps that text.
void LayItem(Item item, const ItemText* text = nullptr);

// Moves PC without writing anything out: for patching gaps and islands.
void MovePC(uint16_t address);

// Counts length bytes at PC as code whose bytes come later (the gap of a
// forward jump) and moves PC past them; returns where they begin.
uint16_t SkipCode(uint8_t length);

// One line of laid code at PC: bytes counted as code and checked against
// bytes already sent (unless a window is open), PC moved past them.
void LayLine(Line line);
// The same at the line's own address, PC left where it is: the patch of a
// gap.
void LayLineAt(const Line& line);
// One line without bytes of its own (a gap or a label) at address; only a
// code listing shows it, so only then is it kept.
void LayMark(LineKind kind, uint16_t address, uint8_t length, uint8_t opcode, uint8_t operand,
             const LineFocus& focus);
// Checks the bytes of laid lines against bytes already sent, as they would
// have gone out: those of a window once it closes.
void CheckSentBytes(const Line& line);

// Lays a jump item (JumpAddr, CallAddr, JumpLabel) or places a label
// (Place), after the island check.
void LayJumpItem(Item item, const ItemText* text);
// Puts an item about to be laid at the end of the list, with the place of
// its listing text (given, or where the text stands now); returns its index.
// Only where a window may lay it again or a code listing needs its place:
// elsewhere its lines are all there is to it.
// Once its lines are laid, EndItemText notes where its text ends (with a
// code listing only).
size_t PushItem(const Item& item, const ItemText* text);
void EndItemText(size_t index, const ItemText* text);
// Mirrors the island window for the emitter's bytes: laid for good only
// while none is open.
void NoteWindowOpen(bool open);

// ---------------------------------------------------------------------------
// Islands (islands.cpp)
// ---------------------------------------------------------------------------

// What the island check says about the next length bytes at PC.
enum class Room {
  Fits,      // lay them at PC
  Held,      // lay them at PC inside an open window
  Moved,     // an island went in first: PC has moved, decide the form anew
  Lengthen,  // laid again behind an island: take a long form for this jump
};

// Called before an instruction or a gap of length bytes is laid at PC. For
// a short forward jump about to be reserved, label and deadline describe it.
// Cheap while code grows below the room limit; the island check proper
// (CheckRoom) keeps that limit.
Room MakeRoom(uint8_t length, uint32_t label = 0, uint32_t deadline = 0);
Room CheckRoom(uint8_t length, uint32_t label, uint32_t deadline);
void SetRoomLimit(int64_t limit);

// Before the instructions of a unit of known length: an island it makes
// necessary goes in first, and no island check is made inside it.
void RoomForUnit(uint8_t length);

// Short pending jumps come and go with their gaps and patches.
void WatchFixup(Fixup* fixup);
void UnwatchFixup(Fixup* fixup);

// While a window is open, fixups reserved and patched are kept for taking
// the window back (a patched one goes back to the pool only once it closes),
// and each label it touches is remembered as it was.
void NoteFixupReserved(Fixup* fixup);
void KeepPatchedFixup(Fixup* fixup);
void NoteLabelTouched(uint32_t label);
// After a label is placed: the window closes once every label in danger has
// come in reach.
void SettleIfInReach();
// Closes an open window as laid.
void CloseIslandWindow();
// Whether every item laid so far stays as it is: no window open, no island
// or window being laid. Only then may the list be written.
bool CodeListSettled();

// Back to a run without pending islands or an open window.
void ResetIslands();

// ---------------------------------------------------------------------------
// The routine's code under -O (islands.cpp, optimizer.cpp)
// ---------------------------------------------------------------------------

// While a routine is drafted, its code is laid as usual but in a window that
// stays open to its end, with no island and no jump checked for reach: the
// draft's addresses only guide the optimizer, which lays the code anew.
bool Drafting();
// While the optimized code is laid: every form was chosen to reach.
bool LayingOptimized();

// The optimizer's view of a routine: one op per item, with what it does to
// the flow of control and where it jumps.
// What an item does to the flow of control.
enum class Shape : uint8_t {
  Fixed,   // bytes of a fixed length: an instruction or data
  None,    // no bytes: a label placed or a debug mark
  Goto,    // an unconditional jump
  Branch,  // a conditional jump with an inverse (JZ/JNZ, JC/JNC, JB/JNB)
  Loop,    // a conditional jump without one (DJNZ, CJNE, JBC)
  Call,    // a call
};

// Where a jump goes: a label the routine places, a fixed address, or a label
// placed only later.
enum class To : uint8_t { Nothing, Label, Address, Pending };

struct Op {
  explicit Op(const Item& item_) : item(item_) {}
  Item item;
  ItemText text;
  Shape shape = Shape::Fixed;
  To to = To::Nothing;
  uint32_t label = 0;      // the label of a jump or a place
  uint16_t address = 0;    // a fixed target
  uint8_t level = 0;       // the form: see SizeOf
  bool frozen = false;     // inside a fixed unit: laid as drafted
  bool dead = false;
  bool behind = false;     // repeated code made a subroutine, laid behind the end
};

// The optimizer's view of one routine; rebuilt for each.
struct Routine {
  std::vector<Op> ops;
  uint16_t start = 0;
  uint16_t end = 0;
  // By label id: the op that places it (or -1), and the jumps to it.
  std::vector<int> placedAt;
  std::vector<int> uses;
  // Labels the rules made, kept until the routine is laid.
  std::vector<Label>* madeLabels = nullptr;
  // The flag F0 of PSW may hold a test's outcome for a moment: no code of
  // the program names it (the main program's body, laid last).
  bool flagFree = false;
  // A procedure: its RET hands nothing back in a register, as no caller
  // reads one a procedure left.
  bool procedure = false;
};

// Counts the jumps to each label from the routine's live ops.
void CountUses(Routine& r);
// Where each label is placed, after ops moved.
void IndexPlaces(Routine& r);
// A new label (kept in madeLabels), placed by a new op inserted before op at.
void InsertPlace(Routine& r, size_t at);
// Whether control never goes on past the op to the next one: an
// unconditional jump, RET, RETI, JMP @A+DPTR.
bool EndsFlow(const Op& op);
// The next live op after i that lays bytes, or that is no debug mark;
// ops.size() when none.
size_t NextCode(const Routine& r, size_t i);
size_t NextNoMark(const Routine& r, size_t i);
// Whether the routine's exit mark (-g) lies among ops from to to: under -g
// a routine leaves through its one exit, which no return may bypass.
bool ExitMarkBetween(const Routine& r, size_t from, size_t to);

// What instructions compute, followed through the routine (value_rules.cpp):
// instructions whose results are already there or never read go. Returns
// whether any went.
bool DropRedundantCode(Routine& r);
// Whether the carry or the other flags of PSW are read after op i before
// they are set.
bool FlagsReadAfter(const Routine& r, size_t i);
// A comparison and the JNZ after it become one CJNE, where the forms chosen
// allow; true when any did.
bool FuseCompareJumps(Routine& r);
// The steps of a CASE's test become CJNE where nothing reads what the
// additions leave; true when any did.
bool FuseCaseChains(Routine& r);
// Instructions whose results are already in place go (value numbering);
// run once more past those, where A still holds the byte compared. True
// when any went.
bool DropUnchangingCode(Routine& r);
// Notes the registers a whole routine, laid from its entry, reads before it
// writes them: what a call of it reads. Forgotten at a reset.
void NoteEntryReads(const Routine& r);
void ResetValueRules();

// What the optimizer is told about a draft: where its code begins and ends
// (the end it will have once laid anew, on return), whether the routine ends
// with it, so that every jump to its labels is known, whether it holds
// INLINE code, and whether it begins at the routine's entry.
struct RoutineDraft {
  uint16_t start;
  uint16_t end;
  bool routineEnds;
  bool hasInline;
  bool atEntry;  // it begins where the routine begins
  bool program;     // the main program's body
  bool procedure;   // a procedure's body
  bool sharesBank;  // an interrupt routine working in bank 0
  const std::vector<uint8_t>* counters;  // hidden FOR counters, by address
};

// Repeated code as a subroutine (outlining.cpp): runs of plain
// instructions a whole routine holds twice or more are laid once behind its
// end and called; true when any were.
bool OutlineRepeats(Routine& r);
void ResetOutlining();

// Cells kept in registers (register_cells.cpp): each hidden FOR counter of
// the main program's body moves into a register of bank 0 that nothing
// else in the body, in the routines it calls or in an interrupt routine
// working in bank 0 names.
void KeepCountersInRegisters(Routine& r, const std::vector<uint8_t>& counters);
// Notes the registers a routine names: by its entry when whole, and among
// those of interrupt routines in bank 0 when it is one.
void NoteNamedRegisters(const Routine& r, bool whole, bool sharesBank);
// An interrupt routine in bank 0 whose code the optimizer did not see.
void NoteSharedBankUnknown();
// A routine whose code the optimizer did not see: it may name anything.
void NoteRoutineUnseen();
// Whether no routine so far and no op of r names PSW but for the carry
// (an interrupt routine's saves and bank aside): F0 is then free.
bool FlagF0Free(const Routine& r);
// A register of the bank no op of the routine and no interrupt routine in
// bank 0 names, or -1: free for a value kept between two places of
// straight code.
int FreeRegister(const Routine& r);
void ResetRegisterCells();

// A routine's items rewritten for -O: the rules of the optimizer, then each
// jump in the shortest form that reaches when laid from the draft's start.
// Items and their texts (one each, empty without a code listing) are
// replaced; labels the new items name go into madeLabels, which must
// outlive their laying. False leaves all untouched: code the optimizer
// cannot move safely.
bool OptimizeRoutine(std::vector<Item>& items, std::vector<ItemText>& texts, RoutineDraft& draft,
                     std::vector<Label>& madeLabels);
// Forgets what the routines laid so far touch.
void ResetOptimizer();
// Lays the draft anew, optimized, if one is open.
void EndRoutineDraft(bool routineEnds);

// Back to the code address and range at start, with nothing counted, sent
// or listed, for a fresh run.
void ResetCode();
