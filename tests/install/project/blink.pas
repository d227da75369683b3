{ Blinks the LED of the board Rounds times. }
PROGRAM blink;
.fi 8052.pas
.fi pins.pas
VAR i : BYTE;
BEGIN
  FOR i := 1 TO Rounds DO BEGIN
    CLR(led);
    SET(led)
  END
END.
