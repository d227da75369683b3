#!/usr/bin/env python3
"""Compares Ember's compile time with `wc -w` on the same source and with
SDCC on the same-shaped C program, and reports Ember's peak memory.

A person runs it; it is no test, and its times depend on the machine and on
what else runs there: compare medians taken on a quiet machine. The
processor time (user and system, as hyperfine reports it) suffers less
from other load than the wall time, and the instruction count under
callgrind (when valgrind is installed) does not depend on the load at all:
it is the steadier figure for comparing two builds.

usage: bench/run_bench.py [EMBER] [RUNS]
  EMBER  the compiler to measure (default: build/ember)
  RUNS   hyperfine runs of Ember and of wc -w (default: 300; SDCC gets 5)

Needs hyperfine and /usr/bin/time; SDCC and valgrind only when installed.
"""
import json
import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gen_program  # noqa: E402

# The largest program whose code still fits 64 KiB (642 procedures no longer
# fit), and a small one.
SIZES = (641, 20)
SDCC = ["sdcc", "-mmcs51", "--model-large", "--code-size", "0xffff", "-c"]


def hyperfine(command, runs, work):
    """Median wall time, minimum wall time and mean processor time (user and
    system) in seconds of one command."""
    export = os.path.join(work, "hyperfine.json")
    subprocess.run(["hyperfine", "-N", "--warmup", "5", "--runs", str(runs), "--style", "none",
                    "--export-json", export, " ".join(command)],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(export) as f:
        result = json.load(f)["results"][0]
    return result["median"], result["min"], result["user"] + result["system"]


def peak_kib(command):
    run = subprocess.run(["/usr/bin/time", "-v"] + command, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", run.stderr).group(1))


def instructions(command, work):
    """Instructions executed under callgrind, or None without valgrind."""
    if shutil.which("valgrind") is None:
        return None
    out = os.path.join(work, "callgrind.out")
    run = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + command,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    found = re.search(r"Collected : (\d+)", run.stderr) or re.search(r"I\s+refs:\s+([\d,]+)", run.stderr)
    return int(found.group(1).replace(",", "")) if found else None


def machine():
    model = "unknown processor"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    load = " ".join(f"{x:.2f}" for x in os.getloadavg())
    return f"{os.cpu_count()} cores, {model}, {platform.system()} {platform.release()}, load {load}"


def bench(ember, n, runs, work):
    src = os.path.join(work, f"bench{n}.pas")
    csrc = os.path.join(work, f"bench{n}.c")
    with open(src, "w") as f:
        f.write(gen_program.pascal_program(n))
    with open(csrc, "w") as f:
        f.write(gen_program.c_program(n))
    hex_file = os.path.join(work, f"bench{n}.hex")
    compile_ember = [ember, "-H", hex_file, src]
    # A run that reports errors would time the wrong work.
    check = subprocess.run(compile_ember, capture_output=True, text=True)
    if check.returncode != 0 or check.stderr or not os.path.getsize(hex_file):
        sys.exit(f"run_bench.py: {ember} does not compile {src} cleanly:\n{check.stderr}")

    size = os.path.getsize(src)
    with open(src) as f:
        words = len(f.read().split())
    print(f"\n{n} procedures: {size} bytes of source, {words} words")
    t_ember, min_ember, cpu_ember = hyperfine(compile_ember, runs, work)
    t_wc, min_wc, cpu_wc = hyperfine(["wc", "-w", src], runs, work)
    peak = peak_kib(compile_ember)
    count = instructions(compile_ember, work)
    counted = f", {count / 1e6:.1f} M instructions (callgrind)" if count else ""
    print(f"  ember  median {t_ember * 1e3:8.2f} ms  min {min_ember * 1e3:7.2f} ms  "
          f"cpu {cpu_ember * 1e3:7.2f} ms  peak {peak} KiB{counted}")
    print(f"  wc -w  median {t_wc * 1e3:8.2f} ms  min {min_wc * 1e3:7.2f} ms  cpu {cpu_wc * 1e3:7.2f} ms")
    print(f"  ember / wc -w      {t_ember / t_wc:7.2f}   by processor time {cpu_ember / cpu_wc:.2f}"
          "   (goal: at most 3)")
    if shutil.which("sdcc"):
        compile_c = SDCC + [csrc, "-o", work + "/"]
        t_sdcc, _, cpu_sdcc = hyperfine(compile_c, 5, work)
        print(f"  sdcc   median {t_sdcc * 1e3:8.0f} ms  cpu {cpu_sdcc * 1e3:8.0f} ms  peak {peak_kib(compile_c)} KiB")
        print(f"  sdcc / ember       {t_sdcc / t_ember:7.0f}   by processor time {cpu_sdcc / cpu_ember:.0f}"
              "   (goal: at least 600)")
    else:
        print("  sdcc   not installed")
    print(f"  ember peak memory  {peak / 1024:7.2f} MiB (goal: at most 3)")


def main():
    if len(sys.argv) > 3 or (len(sys.argv) == 3 and not sys.argv[2].isdigit()):
        sys.exit("usage: run_bench.py [EMBER] [RUNS]")
    ember = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/ember")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    for tool in ("hyperfine", "/usr/bin/time"):
        if shutil.which(tool) is None:
            sys.exit(f"run_bench.py: {tool} is missing")
    if not os.access(ember, os.X_OK):
        sys.exit(f"run_bench.py: no compiler at {ember}")
    print(f"machine: {machine()}")
    print(f"ember:   {ember}")
    with tempfile.TemporaryDirectory() as work:
        for n in SIZES:
            bench(ember, n, runs, work)


if __name__ == "__main__":
    main()
