{ 8052.pas: the special function registers of the Intel 8052 (8032, 8752
  and the CHMOS 80C52), after Intel's 8052AH/80C52 datasheets and the
  "MCS-51 Microcontroller Family User's Manual". Written for Ember from the
  published register maps; include it behind the program header:

    PROGRAM blink;
    .fi 8052.pas

  The 8052 is the 8051 with a third timer, its interrupt (number 6,
  TF2_INT) and 256 bytes of internal RAM: a program may declare the
  internal range [0x20..0xFF] in its header. The file stands alone
  rather than include 8051.pas, so it takes only one of the four levels
  of nested files.

  Every register is a byte at its fixed address. The bit-addressable ones
  (the ports, TCON, SCON, IE, IP, T2CON, PSW) name their bits, bit 7
  first; "*" marks a bit without a name. Port bits are P0_0 .. P3_7; the
  alternate functions of ports 1 and 3 are named on P1ALT and P3ALT,
  which lie over P1 and P3.

  ACC and B are listed for completeness: the generated code uses both as
  scratch registers between any two statements. }

VAR P0 [0x80] : [ P0_7 P0_6 P0_5 P0_4 P0_3 P0_2 P0_1 P0_0 ];
VAR SP [0x81] : BYTE;                 { stack pointer, 7 after reset }
VAR DPL [0x82] : BYTE;                { data pointer, low byte }
VAR DPH [0x83] : BYTE;                { data pointer, high byte }
{ Not bit-addressable: these bits are changed by ANL and ORL on the byte. }
VAR PCON [0x87] : [ SMOD * * * GF1 GF0 PD IDL ];
VAR TCON [0x88] : [ TF1 TR1 TF0 TR0 IE1 IT1 IE0 IT0 ];
{ Timer 1 in the high nibble, timer 0 in the low: GATE, C/T, M1, M0. }
VAR TMOD [0x89] : BYTE;
VAR TL0 [0x8A] : BYTE;
VAR TL1 [0x8B] : BYTE;
VAR TH0 [0x8C] : BYTE;
VAR TH1 [0x8D] : BYTE;
VAR P1 [0x90] : [ P1_7 P1_6 P1_5 P1_4 P1_3 P1_2 P1_1 P1_0 ];
VAR P1ALT [P1] : [ * * * * * * T2EX T2 ];
VAR SCON [0x98] : [ SM0 SM1 SM2 REN TB8 RB8 TI RI ];
VAR SBUF [0x99] : BYTE;
VAR P2 [0xA0] : [ P2_7 P2_6 P2_5 P2_4 P2_3 P2_2 P2_1 P2_0 ];
VAR IE [0xA8] : [ EA * ET2 ES ET1 EX1 ET0 EX0 ];
VAR P3 [0xB0] : [ P3_7 P3_6 P3_5 P3_4 P3_3 P3_2 P3_1 P3_0 ];
VAR P3ALT [P3] : [ RD WR T1 T0 INT1 INT0 TXD RXD ];
VAR IP [0xB8] : [ * * PT2 PS PT1 PX1 PT0 PX0 ];
{ Timer 2: C_T2 is C/T2, CP_RL2 is CP/RL2 of the datasheet. }
VAR T2CON [0xC8] : [ TF2 EXF2 RCLK TCLK EXEN2 TR2 C_T2 CP_RL2 ];
VAR RCAP2L [0xCA] : BYTE;             { timer 2 reload or capture, low }
VAR RCAP2H [0xCB] : BYTE;             { timer 2 reload or capture, high }
VAR TL2 [0xCC] : BYTE;
VAR TH2 [0xCD] : BYTE;
VAR PSW [0xD0] : [ CY AC F0 RS1 RS0 OV F1 P ];
VAR ACC [0xE0] : BYTE;
VAR B [0xF0] : BYTE;

{ The interrupt numbers of INTERRUPT n, in the order of their vectors:
  INTERRUPT TF2_INT; is the routine of timer 2 at 0x002B. }
CONST IE0_INT = 1;                    { external interrupt 0, pin INT0 }
CONST TF0_INT = 2;                    { timer 0 overflow }
CONST IE1_INT = 3;                    { external interrupt 1, pin INT1 }
CONST TF1_INT = 4;                    { timer 1 overflow }
CONST SERIAL_INT = 5;                 { serial port: RI or TI }
CONST TF2_INT = 6;                    { timer 2: TF2 or EXF2 }
