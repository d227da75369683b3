{ at89s52.pas: the special function registers of the Atmel (now
  Microchip) AT89S52, after its datasheet "8-bit Microcontroller with 8K
  Bytes In-System Programmable Flash, AT89S52" (document 1919). Written for
  Ember from the published register map; include it behind the program
  header:

    PROGRAM blink ([0x0040..0x1FFF] [0x0000..0xFFFF] [0x20..0xFF]);
    .fi at89s52.pas

  The AT89S52 is an 8052 (8 KB of flash at 0x0000..0x1FFF, 256 bytes of
  internal RAM, timer 2) with a watchdog (WDTRST), a second data pointer
  (DP1L/DP1H, chosen by DPS in AUXR1), the timer 2 mode register T2MOD,
  the power-off flag POF in PCON and the ALE switch in AUXR.

  Every register is a byte at its fixed address. The bit-addressable ones
  name their bits, bit 7 first; "*" marks a bit without a name. Port bits
  are P0_0 .. P3_7; the alternate functions of ports 1 and 3 are named on
  P1ALT and P3ALT, which lie over P1 and P3.

  ACC and B are listed for completeness: the generated code uses both as
  scratch registers between any two statements, and it uses the data
  pointer as well: switch DPS back to 0 before the next statement. }

VAR P0 [0x80] : [ P0_7 P0_6 P0_5 P0_4 P0_3 P0_2 P0_1 P0_0 ];
VAR SP [0x81] : BYTE;                 { stack pointer, 7 after reset }
VAR DPL [0x82] : BYTE;                { data pointer 0, low byte (DP0L) }
VAR DPH [0x83] : BYTE;                { data pointer 0, high byte (DP0H) }
VAR DP1L [0x84] : BYTE;               { data pointer 1, low byte }
VAR DP1H [0x85] : BYTE;               { data pointer 1, high byte }
{ Not bit-addressable: these bits are changed by ANL and ORL on the byte. }
VAR PCON [0x87] : [ SMOD * * POF GF1 GF0 PD IDL ];
VAR TCON [0x88] : [ TF1 TR1 TF0 TR0 IE1 IT1 IE0 IT0 ];
{ Timer 1 in the high nibble, timer 0 in the low: GATE, C/T, M1, M0. }
VAR TMOD [0x89] : BYTE;
VAR TL0 [0x8A] : BYTE;
VAR TL1 [0x8B] : BYTE;
VAR TH0 [0x8C] : BYTE;
VAR TH1 [0x8D] : BYTE;
{ WDIDLE: the watchdog pauses in idle; DISRTO: no reset pulse out;
  DISALE: ALE only during MOVX and MOVC. Not bit-addressable. }
VAR AUXR [0x8E] : [ * * * WDIDLE DISRTO * * DISALE ];
VAR P1 [0x90] : [ P1_7 P1_6 P1_5 P1_4 P1_3 P1_2 P1_1 P1_0 ];
{ P1.5-P1.7 also carry MOSI, MISO and SCK for in-system programming. }
VAR P1ALT [P1] : [ * * * * * * T2EX T2 ];
VAR SCON [0x98] : [ SM0 SM1 SM2 REN TB8 RB8 TI RI ];
VAR SBUF [0x99] : BYTE;
VAR P2 [0xA0] : [ P2_7 P2_6 P2_5 P2_4 P2_3 P2_2 P2_1 P2_0 ];
VAR AUXR1 [0xA2] : [ * * * * * * * DPS ];
{ Write 0x1E, then 0xE1, to start the watchdog or to restart its count. }
VAR WDTRST [0xA6] : BYTE;
VAR IE [0xA8] : [ EA * ET2 ES ET1 EX1 ET0 EX0 ];
VAR P3 [0xB0] : [ P3_7 P3_6 P3_5 P3_4 P3_3 P3_2 P3_1 P3_0 ];
VAR P3ALT [P3] : [ RD WR T1 T0 INT1 INT0 TXD RXD ];
VAR IP [0xB8] : [ * * PT2 PS PT1 PX1 PT0 PX0 ];
{ Timer 2: C_T2 is C/T2, CP_RL2 is CP/RL2 of the datasheet. }
VAR T2CON [0xC8] : [ TF2 EXF2 RCLK TCLK EXEN2 TR2 C_T2 CP_RL2 ];
{ T2OE: clock out on P1.0; DCEN: timer 2 counts up or down. }
VAR T2MOD [0xC9] : [ * * * * * * T2OE DCEN ];
VAR RCAP2L [0xCA] : BYTE;             { timer 2 reload or capture, low }
VAR RCAP2H [0xCB] : BYTE;             { timer 2 reload or capture, high }
VAR TL2 [0xCC] : BYTE;
VAR TH2 [0xCD] : BYTE;
VAR PSW [0xD0] : [ CY AC F0 RS1 RS0 OV F1 P ];
VAR ACC [0xE0] : BYTE;
VAR B [0xF0] : BYTE;

{ The interrupt numbers of INTERRUPT n, in the order of their vectors. }
CONST IE0_INT = 1;                    { external interrupt 0, pin INT0 }
CONST TF0_INT = 2;                    { timer 0 overflow }
CONST IE1_INT = 3;                    { external interrupt 1, pin INT1 }
CONST TF1_INT = 4;                    { timer 1 overflow }
CONST SERIAL_INT = 5;                 { serial port: RI or TI }
CONST TF2_INT = 6;                    { timer 2: TF2 or EXF2 }
