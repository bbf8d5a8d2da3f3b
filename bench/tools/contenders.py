#!/usr/bin/env python3
"""The Python contenders: each workload done with the standard mailbox module.

    python3 contenders.py WORKLOAD ARGS...

Prints the same lines as the REXX procedures (TIME or SETUP/LOOP/CALLS/OF,
and CHECK), timed with perf_counter around the work only, after the
interpreter and the modules have loaded.
"""
import email.parser
import email.policy
import mailbox
import os
import sys
import time


def maildir(path):
    return mailbox.Maildir(path, factory=None, create=False)


def count(path):
    start = time.perf_counter()
    n = len(maildir(path))
    return time.perf_counter() - start, n


def uidl(path):
    # Maildir keys are the unique names (the file name up to ':').
    start = time.perf_counter()
    keys = sorted(maildir(path).keys())
    return time.perf_counter() - start, f"{len(keys)} {keys[0]} {keys[-1]}"


def read_lines(path):
    start = time.perf_counter()
    box = maildir(path)
    key = next(iter(box.keys()))
    with box.get_file(key) as f:
        lines = f.read().split(b"\n")
    elapsed = time.perf_counter() - start
    if lines and lines[-1] == b"":
        lines.pop()
    return elapsed, len(lines)


def sizes(path):
    """get_file per key, its size by seeking to the end."""
    start = time.perf_counter()
    box = maildir(path)
    keys = box.keys()
    setup = time.perf_counter()
    total = 0
    for key in keys:
        with box.get_file(key) as f:
            f.seek(0, os.SEEK_END)
            total += f.tell()
    end = time.perf_counter()
    return setup - start, end - setup, len(keys), total


def headers(path):
    """get_file per key, lines read up to the empty one."""
    start = time.perf_counter()
    box = maildir(path)
    keys = box.keys()
    setup = time.perf_counter()
    total = 0
    for key in keys:
        with box.get_file(key) as f:
            lines = []
            for line in iter(f.readline, b""):
                if line in (b"\n", b"\r\n"):
                    break
                lines.append(line.rstrip(b"\r\n"))
        total += len(lines)
    end = time.perf_counter()
    return setup - start, end - setup, len(keys), total


def fields(path):
    """get_file per key, its header parsed by the email package's header
    parser (compat32, the policy mailbox uses), List-Id and Subject taken;
    the check counts the values that are not empty."""
    parser = email.parser.BytesHeaderParser(policy=email.policy.compat32)
    start = time.perf_counter()
    box = maildir(path)
    values = []
    for key in box.keys():
        with box.get_file(key) as f:
            header = parser.parse(f)
        values.append((key, header.get("List-Id", ""), header.get("Subject", "")))
    elapsed = time.perf_counter() - start
    return elapsed, sum(1 for _, *found in values for value in found if str(value).strip())


def store(source, path):
    files = sorted(os.path.join(source, name) for name in os.listdir(source))
    start = time.perf_counter()
    box = maildir(path)
    for name in files:
        with open(name, "rb") as f:
            box.add(f.read())
    return time.perf_counter() - start, len(files)


def copy_out(path, target):
    start = time.perf_counter()
    box = maildir(path)
    keys = box.keys()
    for n, key in enumerate(keys, 1):
        with box.get_file(key) as f, open(os.path.join(target, f"{n}.eml"), "wb") as out:
            out.write(f.read())
        box.remove(key)
    return time.perf_counter() - start, len(keys)


def first_size(path, key):
    """The size of one message by its key, from a fresh Maildir object."""
    start = time.perf_counter()
    with maildir(path).get_file(key) as f:
        f.seek(0, os.SEEK_END)
        size = f.tell()
    return time.perf_counter() - start, size


def main():
    workload, args = sys.argv[1], sys.argv[2:]
    timed = {"W1": count, "W2": uidl, "W3": read_lines, "W5": store, "W6": copy_out,
             "WS-first": first_size, "W10": fields}
    walks = {"W4": sizes, "W4h": headers}
    if workload in timed:
        elapsed, check = timed[workload](*args)
        print(f"TIME {elapsed:.6f}\nCHECK {check}")
    elif workload in walks:
        setup, loop, calls, check = walks[workload](*args)
        print(f"SETUP {setup:.6f}\nLOOP {loop:.6f}\nCALLS {calls}\nOF {calls}\nCHECK {check}")
    else:
        sys.exit(f"unknown workload {workload}")


if __name__ == "__main__":
    main()
