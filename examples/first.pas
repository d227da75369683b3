{ A first Ember program: declarations, a procedure and an interrupt
  routine, all with empty bodies. Compile it with: ember -cs first.pas }
PROGRAM first;
{ The 8051's registers by their datasheet names: P0-P3, TCON, SCON, IE ... }
.fi 8051.pas

CONST Ticks = 50;
CONST Greeting = "Hello";

VAR count : BYTE;
VAR total : WORD;
VAR state : (idle, running, stopped);
VAR board [P1] : [ led * * * * * * !button ];  { P1's bits by our own names }
VAR samples : ARRAY 8 OF BYTE;
VAR log : ARRAY 64 OF WORD EXTERN;

TABLE squares : ARRAY 6 OF BYTE = [0, 1, 4, 9, 16, 25];

PROCEDURE wait (ticks : BYTE; VAR done : BYTE);
VAR left : BYTE;
BEGIN
END;

{ Timer 0 overflow, running in register bank 1 }
INTERRUPT TF0_INT [1];
BEGIN
END;

BEGIN
END.
