{ A running light on port P1: eight LEDs, one on each pin, show the
  patterns of a table one after the other, with a pause between two
  steps. The LEDs light when their pin is low, as on most boards, so each
  pattern is written inverted.

  A real running light goes on for ever. This one runs its patterns
  Rounds times and then ends with the last pattern on, so that a test in
  the 8051 simulator can run it to the end and look at the port; for a
  board, make Rounds larger or put the FOR inside a LOOP ... END.

  Compile it with: build/ember examples/running_light.pas
  (add -cs for the listing examples/running_light.lst), and run it in the
  simulator with: build/ember-run examples/running_light.pas, which checks
  the expectations at the end of this file. }
PROGRAM running_light;
.fi 8051.pas

CONST Rounds = 3;
CONST Steps = 8;

VAR step : BYTE;          { which pattern is shown }
VAR shown : WORD;         { how many patterns were shown in all }
VAR round : BYTE;

TABLE patterns : ARRAY 8 OF BYTE =
  [0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80];

{ Waits some 1500 machine cycles; each inner round takes a few. }
PROCEDURE pause;
VAR outer : BYTE;
VAR inner : BYTE;
BEGIN
  FOR outer := 1 TO 5 DO
    FOR inner := 1 TO 100 DO ;
END;

BEGIN
  P1 := 0xFF;             { all LEDs off }
  shown := 0;
  FOR round := 1 TO Rounds DO
    FOR step := 0 TO Steps - 1 DO BEGIN
      P1 := ~patterns[step];
      INCR(shown);
      pause
    END
END.

{ What the program leaves behind, checked by ember-run: the last pattern
  0x80, inverted, stays on the port; each FOR variable ends one past its
  last value; 3 rounds of 8 patterns were shown. }
{ expect P1 = 0x7F }
{ expect step = 8 }
{ expect round = 4 }
{ expect shown = 24 }
