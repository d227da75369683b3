// The primitives of the tree compiler: each emits the instruction(s) for one
// operand byte, picking the 8051 addressing form from the Location.
#include <cstdio>

#include "diagnostics/diagnostics.h"
#include "emitter/emitter.h"
#include "treecomp/treecomp_internal.h"

namespace {

// The opcode of a register form (@R0, @R1, R0-R7) in a family.
uint8_t RegisterForm(uint8_t family, Location loc) { return static_cast<uint8_t>(family | (loc & 0x0F)); }

// Memory reached through DPTR, R0 or R1 by MOVC/MOVX: the one-byte opcodes
// that load and store A (0 where the 8051 has no such instruction).
struct PointerForm {
  uint8_t load;
  uint8_t store;
};
constexpr PointerForm PointerForms[] = {
    {0x93, 0x00},  // LocCode: MOVC A,@A+DPTR, after CLR A
    {0xE0, 0xF0},  // LocXdata: MOVX A,@DPTR / MOVX @DPTR,A
    {0xE2, 0xF2},  // LocXdataR0: MOVX A,@R0 / MOVX @R0,A
    {0xE3, 0xF3},  // LocXdataR1: MOVX A,@R1 / MOVX @R1,A
};
bool IsPointerLoc(Location loc) { return loc >= LocCode && loc <= LocXdataR1; }
const PointerForm& PointerFormOf(Location loc) { return PointerForms[loc - LocCode]; }

// The pointer register that NextByte and PrevByte step for a pointer-based
// Location: INC/DEC R0 or R1 (opcodes 08/09, 18/19), or DPTR.
enum class Pointer { None, Dptr, R0, R1 };
Pointer PointerOf(Location loc) {
  if (loc == LocCode || loc == LocXdata) return Pointer::Dptr;
  if (loc == LocXdataR0 || loc == LocAtR0) return Pointer::R0;
  if (loc == LocXdataR1 || loc == LocAtR1) return Pointer::R1;
  return Pointer::None;
}

void CodeLoadAccImm(uint8_t v) {
  if (v != 0)
    Code2(OpMovAImm, v);
  else
    Code1(OpClrA);
}

// DPTR minus one without touching A or the carry: DPL + 1, and the DJNZ
// skips the borrow from DPH unless DPL was 0; then DPL - 1.
void CodeDecrementDptr() {
  Code2(OpIncDirect, SfrDpl);
  CodeTogether({{OpDjnzDirect, SfrDpl, 0x02}, {OpDecDirect, SfrDph}});
  Code2(OpDecDirect, SfrDpl);
}
}  // namespace

void ReportInternalError(const char* operation) { Error(Msg::InternalError, operation); }

void ReportInternalError(const char* operation, unsigned kind) {
  char text[48];
  snprintf(text, sizeof text, "%s(%u)", operation, kind);
  Error(Msg::InternalError, text);
}

void CodeLoadAcc(Location loc, uint8_t imm) {
  if (loc == LocAcc) return;
  if (loc == LocB) return Code2(OpXchA, LocB);
  if (IsDirectLoc(loc)) return Code2(FamilyMovA | FormDirect, static_cast<uint8_t>(loc));
  if (loc == LocImmediate) return CodeLoadAccImm(imm);
  if (IsRegisterLoc(loc)) return Code1(RegisterForm(FamilyMovA, loc));
  if (!IsPointerLoc(loc)) return ReportInternalError("CodeLoadAcc");
  // MOVC adds A to DPTR: A must be 0 first.
  if (loc == LocCode) Code1(OpClrA);
  Code1(PointerFormOf(loc).load);
}

void CodeStoreAcc(Location loc) {
  if (loc == LocAcc) return;
  if (loc == LocB) return Code2(OpXchA, LocB);
  if (IsDirectLoc(loc)) return Code2(FamilyMovToA | FormDirect, static_cast<uint8_t>(loc));
  if (IsRegisterLoc(loc)) return Code1(RegisterForm(FamilyMovToA, loc));
  if (IsPointerLoc(loc) && PointerFormOf(loc).store != 0) return Code1(PointerFormOf(loc).store);
  ReportInternalError("CodeStoreAcc");
}

void CodeOp(uint8_t family, Location loc, uint8_t imm) {
  if (loc == LocImmediate) {
    // OR and XOR with 0 change nothing; ADD, ADDC, SUBB with 0 still pass the carry.
    if ((family == FamilyOrl || family == FamilyXrl) && imm == 0) return;
    return Code2(static_cast<uint8_t>(family | FormImmediate), imm);
  }
  if (IsDirectLoc(loc)) return Code2(static_cast<uint8_t>(family | FormDirect), static_cast<uint8_t>(loc));
  if (IsRegisterLoc(loc)) return Code1(RegisterForm(family, loc));
  ReportInternalError("CodeOp");
}

void CodeLoadImm(Location loc, uint8_t v) {
  if (loc == LocAcc) return CodeLoadAccImm(v);
  // Also B and 0: the three-byte MOV direct,#data, never CLR.
  if (IsDirectLoc(loc)) return Code3(OpMovDirectImm, static_cast<uint8_t>(loc), v);
  if (IsRegisterLoc(loc)) return Code2(RegisterForm(0x70, loc), v);
  CodeLoadAccImm(v);
  CodeStoreAcc(loc);
}

void NextByte(Location& loc) {
  if (loc == LocAcc) {
    loc = LocB;
    return;
  }
  if (loc == LocImmediate) return;
  switch (PointerOf(loc)) {
    case Pointer::Dptr:
      return Code1(OpIncDptr);
    case Pointer::R0:
      return Code1(RegisterForm(FamilyInc, LocR0));
    case Pointer::R1:
      return Code1(RegisterForm(FamilyInc, LocR1));
    case Pointer::None:
      break;
  }
  ++loc;
}

void PrevByte(Location& loc) {
  if (loc == LocB) {
    loc = LocAcc;
    return;
  }
  if (loc == LocImmediate) return;
  switch (PointerOf(loc)) {
    case Pointer::Dptr:
      return CodeDecrementDptr();
    case Pointer::R0:
      return Code1(RegisterForm(FamilyDec, LocR0));
    case Pointer::R1:
      return Code1(RegisterForm(FamilyDec, LocR1));
    case Pointer::None:
      break;
  }
  --loc;
}

void CodeMoveByte(Location dst, Location src) {
  if (dst == src) return;
  if (dst == LocAcc) return CodeLoadAcc(src, 0);
  if (src == LocAcc) return CodeStoreAcc(dst);
  // MOV direct,direct names the source first.
  if (IsDirectLoc(dst) && IsDirectLoc(src))
    return Code3(OpMovDirDir, static_cast<uint8_t>(src), static_cast<uint8_t>(dst));
  if (IsDirectLoc(dst) && IsRegisterLoc(src))
    return Code2(RegisterForm(0x80, src), static_cast<uint8_t>(dst));
  if (IsDirectLoc(src) && IsRegisterLoc(dst))
    return Code2(RegisterForm(0xA0, dst), static_cast<uint8_t>(src));
  CodeLoadAcc(src, 0);
  CodeStoreAcc(dst);
}

void CodeMove(Location dst, Location src, unsigned dstSize, unsigned srcSize) {
  // A word moved one byte up onto itself: its high byte goes first, before
  // the low byte overwrites it.
  if (dstSize == 2 && srcSize == 2 && IsDirectLoc(src) && dst == src + 1 && IsDirectLoc(dst + 1)) {
    CodeMoveByte(dst + 1, src + 1);
    CodeMoveByte(dst, src);
    return;
  }
  const bool viaDptr = src == LocCode || src == LocXdata;
  if (viaDptr && dst == LocDptr && dstSize == 2 && srcSize == 2) {
    // The pointer fetched through DPTR replaces it: the low byte waits in B.
    CodeMoveByte(LocB, src);
    NextByte(src);
    CodeMoveByte(LocDptr + 1, src);
    CodeMoveByte(LocDptr, LocB);
    return;
  }
  CodeMoveByte(dst, src);
  if (dstSize <= 1) return;
  if (srcSize <= 1) {
    NextByte(dst);
    CodeLoadImm(dst, 0);
    return;
  }
  if (dst == src) return;
  NextByte(dst);
  NextByte(src);
  // Into the pair: the low byte moves to B so that A can fetch the high one.
  if (dst == LocB && viaDptr) Code2(OpXchA, LocB);
  CodeMoveByte(dst, src);
}
