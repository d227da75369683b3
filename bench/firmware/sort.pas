{ A bubble sort of 64 samples in external RAM, as a logger sorts a block
  of readings to take their median. The samples come from a byte-wide
  linear congruential generator; a pass without a swap ends the sort. }
PROGRAM sort;

CONST Count = 64;

VAR samples : ARRAY Count OF BYTE EXTERN;
VAR swaps : WORD;           { exchanges made, a check on the work done }
VAR passes : BYTE;
VAR median : BYTE;
VAR seed, i, n, t, swapped : BYTE;

BEGIN
  seed := 7;
  FOR i := 0 TO Count - 1 DO BEGIN
    seed := seed * 109 + 89;
    samples[i] := seed
  END;

  swaps := 0; passes := 0;
  n := Count - 1;           { the last index a pass compares with }
  REPEAT
    swapped := 0;
    FOR i := 0 TO n - 1 DO
      IF samples[i] > samples[i + 1] THEN BEGIN
        t := samples[i];
        samples[i] := samples[i + 1];
        samples[i + 1] := t;
        swapped := 1;
        INCR(swaps)
      END;
    INCR(passes);
    DECR(n)
  UNTIL (swapped = 0) OR (n = 0);
  median := samples[Count DIV 2]
END.
