{ A first Ember program: declarations, a procedure and an interrupt
  routine, all with empty bodies. Compile it with: ember -cs first.pas }
PROGRAM first;

CONST Ticks = 50;
CONST Greeting = "Hello";

VAR count : BYTE;
VAR total : WORD;
VAR state : (idle, running, stopped);
VAR P1 [0x90] : [ led * * * * * * !button ];
VAR samples : ARRAY 8 OF BYTE;
VAR log : ARRAY 64 OF WORD EXTERN;

TABLE squares : ARRAY 6 OF BYTE = [0, 1, 4, 9, 16, 25];

PROCEDURE wait (ticks : BYTE; VAR done : BYTE);
VAR left : BYTE;
BEGIN
END;

{ Timer 0 overflow, running in register bank 1 }
INTERRUPT 2 [1];
BEGIN
END;

BEGIN
END.
