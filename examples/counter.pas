{ Counts on port P1: each tick steps a byte and a word counter, shows the
  byte counter on the low seven pins of P1, and pulses the LED on pin 7
  while it does so. Compile it with: ember -cs counter.pas
  Run it in the simulator with: ember-run -p total counter.pas
  (it checks the expectations at the end of this file) }
PROGRAM counter;
.fi 8051.pas

{ The LED lies on P1.7: a name of our own for that bit of P1. }
VAR leds [P1] : [ led * * * * * * * ];
VAR count : BYTE;
VAR total : WORD;

{ The low seven pins take the value; the LED pin keeps its state. }
PROCEDURE show (value : BYTE);
BEGIN
  P1 := P1 AND 0x80 OR value AND 0x7F
END;

{ Adds one to both counters; total carries into its high byte after 255. }
PROCEDURE tick (VAR ticks : WORD);
BEGIN
  SET(led);
  INCR(count);
  INCR(ticks);
  show(count);
  CLR(led)
END;

BEGIN
  count := 0;
  total := 0x00FE;
  P1 := 0;
  tick(total);
  tick(total);
  tick(total)
END.

{ What the program leaves behind, checked by ember-run: }
{ expect count = 3 }
{ expect total = 0x0101 }
{ expect P1 = 3 }
