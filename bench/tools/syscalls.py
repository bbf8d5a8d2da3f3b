#!/usr/bin/env python3
"""Counts the system calls each package function makes per call on an
unchanged Maildir, and writes them as a table.

    syscalls.py [--calls N]

bench/run --syscalls calls it once the package and the fixtures are built.
For each function, rexx/calls.rexx runs under `strace -f`: three calls to
warm up (the listing is then kept), a marker, N calls on messages 1, 2, ...
of the 100-message fixture, another marker. Every system call the process
makes between the markers is counted, by name, and divided by N; the
markers' own writes are not counted. A function the build does not have is
shown as such.
"""
import argparse
import collections
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver  # noqa: E402  (the paths, the environment and the build's description)

FUNCTIONS = ["ZuNumMail", "ZuRetrSize", "ZuUidlRetrSize", "ZuRetrHead", "ZuUidlRetrHead",
             "ZuRetrMail", "ZuRetrMailFile", "ZuListMail"]
# ZuListMail lists the whole mailbox in each call, so it is called fewer
# times.
CALLS = {"ZuListMail": 10}
CALL_LINE = re.compile(r"^(?:\d+\s+)?([a-z_0-9]+)\(([^,)]*)(?:, \"([^\"]*)\")?")
# Calls that name a file: whether they take a path (from the working
# directory), a directory descriptor and a name in it, or a descriptor alone.
NAMING = {"newfstatat", "openat", "statx", "readlinkat", "faccessat", "faccessat2"}


def call_name(match):
    name, first, path = match.groups()
    if name not in NAMING:
        return name
    if first == "AT_FDCWD":
        return f"{name} by path"
    if path == "":
        return f"{name} of a descriptor"
    return f"{name} in a directory"


def count_between_markers(trace):
    """System calls by name between the writes of BEGIN and END."""
    counts = collections.Counter()
    inside = False
    with open(trace, errors="replace") as lines:
        for line in lines:
            if 'write(1, "BEGIN\\n"' in line:
                inside = True
                continue
            if 'write(1, "END\\n"' in line:
                return counts
            # A call another thread interrupted is counted where it began.
            if inside and "resumed>" not in line and (match := CALL_LINE.match(line)):
                counts[call_name(match)] += 1
    raise RuntimeError("no END marker in the trace")


def trace_function(function, box, calls, scratch):
    trace = os.path.join(scratch, f"{function}.trace")
    target = os.path.join(scratch, "copy.eml")
    argv = ["strace", "-f", "-qq", "-o", trace, "regina", "./calls.rexx", function, box,
            str(calls), target]
    done = subprocess.run(argv, cwd=driver.REXX_DIR, env=driver.ENV, capture_output=True,
                          text=True, check=False)
    if done.returncode != 0 or "FAIL" in done.stdout:
        return None
    return count_between_markers(trace)


def per_call(counts, calls):
    def amount(n):
        value = n / calls
        return f"{value:.0f}" if value == round(value) else f"{value:.2f}"
    total = amount(sum(counts.values()))
    detail = ", ".join(f"{name} {amount(n)}" for name, n in
                       sorted(counts.items(), key=lambda item: (-item[1], item[0])))
    return total, detail


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--calls", type=int, default=100)
    args = parser.parse_args()
    # Root over its own Maildir, and over another user's, which it then
    # works in as the owner (the fixture is handed to nobody when built by
    # root).
    boxes = [("", driver.fixture("m100")),
             (" (another user's Maildir, as root)", driver.fixture("m100-owned"))]
    os.makedirs(driver.WORK, exist_ok=True)
    loaded = driver.loaded_library()
    rows = []
    with tempfile.TemporaryDirectory() as scratch:
        os.chmod(scratch, 0o755)
        for label, box in boxes:
            for function in FUNCTIONS:
                calls = CALLS.get(function, args.calls)
                counts = trace_function(function, box, calls, scratch)
                if counts is None:
                    rows.append(f"| `{function}`{label} | | not in this build, or it failed |")
                    continue
                total, detail = per_call(counts, calls)
                rows.append(f"| `{function}`{label} | {total} | {detail} |")
                print(f"{function}{label}: {total} a call", flush=True)
    lines = ["# System calls per call on an unchanged Maildir", "",
             *driver.machine_lines(args.calls, 0, loaded)[:4],
             f"- Counted: `strace -f` of rexx/calls.rexx on the 100-message fixture, "
             f"{args.calls} calls after 3 to warm up ({CALLS['ZuListMail']} for ZuListMail), "
             "divided by the calls", "",
             "| Function | System calls a call | By name |", "|---|---:|---|", *rows, ""]
    text = "\n".join(lines)
    print()
    print(text)
    with open(os.path.join(driver.OUT, "syscalls.md"), "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
