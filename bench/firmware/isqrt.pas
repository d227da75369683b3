{ Integer square roots with a moving average: a sensor delivers the
  energy of a signal (the square of its amplitude); the amplitude is the
  root, found bit by bit without multiplication, and smoothed over the
  last four readings through a ring of roots and their running sum. }
PROGRAM isqrt;

CONST Count = 16;

TABLE energy : ARRAY Count OF WORD = [
  0, 1, 2, 99, 100, 1000, 4096, 9999,
  20000, 32767, 40000, 50625, 60000, 65025, 65535, 12345];

VAR roots : ARRAY Count OF BYTE;
VAR means : ARRAY Count OF BYTE;
VAR ring : ARRAY 4 OF BYTE;
VAR sum, op, res, one : WORD;
VAR n, k : BYTE;

BEGIN
  FOR k := 0 TO 3 DO ring[k] := 0;
  sum := 0; k := 0;
  FOR n := 0 TO Count - 1 DO BEGIN
    { the root: one bit of the result per step, from the top }
    op := energy[n];
    res := 0;
    one := 0x4000;
    WHILE one > op DO BEGIN SHR(one); SHR(one) END;
    WHILE one <> 0 DO BEGIN
      IF op >= res + one THEN BEGIN
        op := op - (res + one);
        SHR(res);
        res := res + one
      END ELSE
        SHR(res);
      SHR(one); SHR(one)
    END;
    roots[n] := res.LO;

    { the mean of the last four roots }
    sum := sum - ring[k] + res;
    ring[k] := res.LO;
    k := (k + 1) AND 3;
    means[n] := sum DIV 4
  END
END.
