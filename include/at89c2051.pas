{ at89c2051.pas: the special function registers of the Atmel (now
  Microchip) AT89C2051 and its larger sibling AT89C4051, after the
  datasheet "8-bit Microcontroller with 2K Bytes Flash, AT89C2051"
  (document 0368). Written for Ember from the published register map;
  include it behind the program header, which should declare what the
  20-pin chip has (2 KB of flash, 128 bytes of internal RAM, no external
  memory; 0x0FFF is the end of the AT89C4051's 4 KB):

    PROGRAM blink ([0x0040..0x07FF] [0x0000..0x0000] [0x20..0x7F]);
    .fi at89c2051.pas

  The chip has the 8051's registers without ports 0 and 2, and so without
  external memory: a program for it declares no EXTERN variables. P1.0
  and P1.1 are the inputs of the analog comparator (AIN0, AIN1); its
  output is P3.6, which has no pin and reads as CMPOUT. Port 1 pins 2-7
  and port 3 have internal pull-ups; P1.0 and P1.1 have none.

  Every register is a byte at its fixed address. The bit-addressable ones
  name their bits, bit 7 first; "*" marks a bit without a name. Port bits
  are P1_0 .. P1_7 and P3_0 .. P3_7; the alternate functions of port 3 are
  named on P3ALT, which lies over P3.

  ACC and B are listed for completeness: the generated code uses both as
  scratch registers between any two statements. }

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
VAR P1ALT [P1] : [ * * * * * * AIN1 AIN0 ];
VAR SCON [0x98] : [ SM0 SM1 SM2 REN TB8 RB8 TI RI ];
VAR SBUF [0x99] : BYTE;
VAR IE [0xA8] : [ EA * * ES ET1 EX1 ET0 EX0 ];
VAR P3 [0xB0] : [ P3_7 P3_6 P3_5 P3_4 P3_3 P3_2 P3_1 P3_0 ];
VAR P3ALT [P3] : [ * CMPOUT T1 T0 INT1 INT0 TXD RXD ];
VAR IP [0xB8] : [ * * * PS PT1 PX1 PT0 PX0 ];
VAR PSW [0xD0] : [ CY AC F0 RS1 RS0 OV F1 P ];
VAR ACC [0xE0] : BYTE;
VAR B [0xF0] : BYTE;

{ The interrupt numbers of INTERRUPT n, in the order of their vectors. }
CONST IE0_INT = 1;                    { external interrupt 0, pin INT0 }
CONST TF0_INT = 2;                    { timer 0 overflow }
CONST IE1_INT = 3;                    { external interrupt 1, pin INT1 }
CONST TF1_INT = 4;                    { timer 1 overflow }
CONST SERIAL_INT = 5;                 { serial port: RI or TI }
