{ Timer 0 ticks in an interrupt routine while the main program waits.

  Timer 0 runs in mode 2: it counts machine cycles and reloads itself from
  TH0 when it overflows, which raises interrupt 2 (TF0_INT, vector 0x000B). With
  TH0 = 0 that happens every 256 machine cycles, some 3600 times a second
  at 11.0592 MHz. The routine counts the ticks; every TicksPerBlink ticks
  it counts a blink. The main program waits for each blink and toggles the
  LED on pin 7 of P1.

  It stops after BlinkCount blinks, with pin 7 as it began and the timer
  stopped, so that a test in the 8051 simulator can run it to its end;
  for a board that blinks for ever, write the WHILE as a LOOP ... END.

  Compile it with: build/ember examples/timer_ticks.pas
  Run it in the simulator with: build/ember-run examples/timer_ticks.pas,
  which checks the expectations at the end of this file. }
PROGRAM timer_ticks;
.fi 8051.pas

CONST TicksPerBlink = 20;
CONST BlinkCount = 6;

VAR leds [P1] : [ led * * * * * * * ];   { the LED on P1.7 }

VAR ticks : BYTE;         { ticks since the last blink }
VAR blinks : BYTE;        { blinks counted by the interrupt routine }
VAR seen : BYTE;          { blinks the main program has shown }

{ Timer 0 overflow. It saves the registers it uses and gives them back. }
INTERRUPT TF0_INT;
BEGIN
  INCR(ticks);
  IF ticks = TicksPerBlink THEN BEGIN
    ticks := 0;
    INCR(blinks)
  END
END;

BEGIN
  ticks := 0; blinks := 0; seen := 0;
  TMOD := 0x02;           { timer 0: 8 bits with reload }
  TH0 := 0;
  SET(ET0); SET(EA);      { allow the timer 0 interrupt }
  SET(TR0);               { start the timer }
  WHILE seen < BlinkCount DO BEGIN
    WHILE blinks = seen DO ;    { wait for the next blink }
    INCR(seen);
    CPL(led)
  END;
  CLR(TR0); CLR(EA)
END.

{ What the program leaves behind, checked by ember-run: both counts reach
  BlinkCount; after six toggles the LED pin is high again; TR0 and EA are
  cleared at the end and ET0 stays set. }
{ expect blinks = 6 }
{ expect seen = 6 }
{ expect P1 = 0xFF }
{ expect TCON = 0 }
{ expect IE = 0x02 }

{ The six blinks take 120 timer ticks of 256 machine cycles each, 30720
  cycles after the timer starts; the set-up and the last round of the loop
  add a few dozen. }
{ expect cycles >= 30720 }
{ expect cycles < 31000 }
