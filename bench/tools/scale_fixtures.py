#!/usr/bin/env python3
"""Builds the Maildirs of the scale workloads (WS), deterministically.

    scale_fixtures.py OUT

Made under OUT/scale: s1000, s10000, s100000 and, where the disk has room
for it, s1000000: that many small messages (a usual header and a few hundred
bytes of text), delivered a few seconds apart, half in cur/ with ":2,S".
Beside each, sN.probe names one message (its identifier and size) for the
first call by identifier. The largest is skipped when the file system lacks
the space or the inodes; OUT/scale/skipped says why. A Maildir is built
once and kept while this file is unchanged.
"""
import hashlib
import os
import random
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fixtures import BASE_TIME, SEED, message, new_maildir, unique_name  # noqa: E402

SIZES = (1_000, 10_000, 100_000, 1_000_000)
# What the largest needs: a block and an inode a message, and room to spare.
LARGEST_NEEDS_BYTES = 12 * 2**30
LARGEST_NEEDS_INODES = 2_500_000


def name_of(count):
    return f"s{count}"


def stamp():
    with open(__file__, "rb") as source:
        return hashlib.sha256(source.read()).hexdigest()


def build(path, count, seed):
    """Like the other fixtures' Maildirs, with small bodies; the probe is the
    message in the middle of the delivery order."""
    rng = random.Random(seed)
    new_maildir(path)
    in_cur = set(rng.sample(range(count), k=count // 2))
    seconds = BASE_TIME
    probe = None
    for serial in range(count):
        seconds += rng.randint(1, 90)
        name = unique_name(rng, serial, seconds)
        data = message(rng, serial, f"Tue, 14 Nov 2023 {serial % 24:02d}:00:00", 200, 800)
        where = os.path.join(path, "cur", name + ":2,S") if serial in in_cur else \
            os.path.join(path, "new", name)
        with open(where, "wb") as out:
            out.write(data)
        if serial == count // 2:
            probe = f"{name} {len(data)}"
    with open(path + ".probe", "w") as f:
        f.write(probe + "\n")


def room_for_largest(out):
    usage = os.statvfs(out)
    free_bytes = usage.f_bavail * usage.f_frsize
    if free_bytes < LARGEST_NEEDS_BYTES:
        return f"{free_bytes / 2**30:.0f} GB free, {LARGEST_NEEDS_BYTES / 2**30:.0f} GB needed"
    if usage.f_files and usage.f_favail < LARGEST_NEEDS_INODES:
        return f"{usage.f_favail} inodes free, {LARGEST_NEEDS_INODES} needed"
    return None


def main():
    out = os.path.join(sys.argv[1], "scale")
    os.makedirs(out, exist_ok=True)
    wanted = stamp()
    skipped_file = os.path.join(out, "skipped")
    if os.path.exists(skipped_file):
        os.remove(skipped_file)
    for index, count in enumerate(SIZES):
        path = os.path.join(out, name_of(count))
        stamp_file = path + ".stamp"
        if os.path.exists(stamp_file) and open(stamp_file).read().strip() == wanted:
            continue
        if count == SIZES[-1] and (why := room_for_largest(out)):
            with open(skipped_file, "w") as f:
                f.write(f"{name_of(count)}: {why}\n")
            shutil.rmtree(path, ignore_errors=True)
            print(f"scale fixtures: skipping {name_of(count)}: {why}", flush=True)
            continue
        print(f"scale fixtures: building {name_of(count)}", flush=True)
        build(path, count, SEED + 100 + index)
        with open(stamp_file, "w") as f:
            f.write(wanted + "\n")


if __name__ == "__main__":
    main()
