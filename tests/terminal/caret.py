#!/usr/bin/env python3
"""Messages on a terminal show their source line and a caret under the
column, coloured unless NO_COLOR is set; through a pipe they do not.

Usage: caret.py EMBER
"""
import os
import pty
import subprocess
import sys
import tempfile

SOURCE = "PROGRAM a;\nVAR x : BYTE;\nBEGIN\n  x := 1\n\tx := 2\nEND.\n"
MESSAGE = "a.pas:5:1: Fehler: Ein \"END\" wurde erwartet, aber nicht gefunden."
NOTE = "a.pas:4:8: Hinweis: Hier fehlt wohl ein \";\"; gefunden wurde der Name \"x\"."
GREEN, RESET = "\x1b[1;32m", "\x1b[0m"


def on_terminal(ember, folder, colour):
    """Runs ember with its standard error on a pseudo-terminal."""
    env = dict(os.environ)
    env.pop("NO_COLOR", None)
    if not colour:
        env["NO_COLOR"] = "1"
    leader, follower = pty.openpty()
    process = subprocess.Popen([ember, "a.pas"], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=follower)
    os.close(follower)
    chunks = []
    while True:
        try:
            chunk = os.read(leader, 4096)
        except OSError:  # the terminal's other end has closed
            break
        if not chunk:
            break
        chunks.append(chunk)
    process.wait()
    os.close(leader)
    # A terminal turns each line break into CR LF.
    return b"".join(chunks).decode().replace("\r\n", "\n")


def check(what, text, wanted):
    if wanted not in text:
        print(f"{what}: missing\n{wanted!r}\nin\n{text!r}")
        return False
    return True


def main():
    ember = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "a.pas"), "w") as source:
            source.write(SOURCE)
        # The caret stands under the column, a tab kept as a tab; a note's
        # line is shown when it is the line being scanned, so only the
        # message here has one.
        plain = MESSAGE + "\n \tx := 2\n \t^\n" + NOTE + "\n\n"
        coloured = MESSAGE + "\n \tx := 2\n \t" + GREEN + "^" + RESET + "\n" + NOTE + "\n\n"
        piped = subprocess.run([ember, "a.pas"], cwd=folder, capture_output=True, text=True).stderr
        ok = check("NO_COLOR on a terminal", on_terminal(ember, folder, False), plain)
        ok = check("colour on a terminal", on_terminal(ember, folder, True), coloured) and ok
        ok = check("a pipe", piped, MESSAGE + "\n" + NOTE + "\n\n") and ok
        if "^" in piped:
            print("a pipe shows a caret:\n" + piped)
            ok = False
    print("caret display holds" if ok else "caret display broken")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
