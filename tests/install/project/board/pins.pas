{ The board's LED lies on P1.7. }
VAR leds [P1] : [ led * * * * * * * ];
