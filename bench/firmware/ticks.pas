{ A real-time clock on the timer 0 interrupt: the timer reloads itself
  every 200 machine cycles (a tick), ten ticks make a second, sixty
  seconds a minute. After two minutes of this sped-up clock the interrupt
  routine stops the timer. Meanwhile the main program logs every change
  of the seconds into a ring of 16 bytes, as a display task would. }
PROGRAM ticks;
.fi 8051.pas

CONST Period = 200;        { machine cycles per tick }

VAR ticks : WORD;
VAR sub, sec, min : BYTE;
VAR hist : ARRAY 16 OF BYTE;
VAR seen, last : BYTE;

INTERRUPT TF0_INT [1];
BEGIN
  INCR(ticks);
  INCR(sub);
  IF sub = 10 THEN BEGIN
    sub := 0;
    INCR(sec);
    IF sec = 60 THEN BEGIN
      sec := 0;
      INCR(min);
      IF min = 2 THEN CLR(TR0)
    END
  END
END;

{ Logs the seconds when they have changed since last time. }
PROCEDURE log;
BEGIN
  IF sec <> last THEN BEGIN
    last := sec;
    hist[seen AND 15] := last;
    INCR(seen)
  END
END;

BEGIN
  ticks := 0; sub := 0; sec := 0; min := 0;
  seen := 0; last := 0;
  TMOD := 0x02;             { timer 0: 8 bits with reload }
  TH0 := 256 - Period; TL0 := 256 - Period;
  SET(ET0); SET(EA);
  SET(TR0);
  WHILE TR0 DO log;
  log;                      { the change that stopped the clock }
  CLR(EA)
END.
