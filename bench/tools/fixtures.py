#!/usr/bin/env python3
"""Builds the benchmark's mail fixtures, deterministically, under one folder.

Layout made under OUT (each Maildir has cur/, new/ and tmp/):
  m10000/      10,000 messages, half in new/, half in cur/ with ":2,S"
  m100/        100 messages of the same kind
  m10000-owned/, m100-owned/  the same, owned by nobody when built by root
  m1000/       1,000 messages of the same kind (W6 copies it before each run)
  m10000-fields/  10,000 messages of the same kind, for W10: List-Id on every
               second one, the Subject folded on every third, some field
               names in other letter cases
  big/         one message of 500,000 lines (about 32 MB)
  big10/       one message of 50,000 lines, for the memory comparison
  store-src/   1,000 small mail files for the store workload

The same seed always gives the same bytes, so a cached copy can be trusted as
long as this file and its parameters are unchanged (see stamp()).
"""
import hashlib
import os
import random
import shutil
import sys

SEED = 20240611
HOST = "bench.example"
BASE_TIME = 1_700_000_000

WORDS = (
    "the of and to in is that for it as was with be by on not he this are or his "
    "from at which but have an they you were her she there been one all we their "
    "mailbox message header delivery server client folder archive report meeting "
    "schedule release version patch build review notes agenda budget invoice order "
    "question answer thanks regards please attached update status project team "
    "monday tuesday friday morning evening quarter summary draft final minutes "
    "network storage backup restore account password reminder deadline contract"
).split()
FIRST = "Ann Bob Carla Dieter Eva Frank Gina Hugo Ines Jan Kim Lena Marc Nora Otto".split()
LAST = "Adler Berg Costa Dahl Engel Fuchs Graf Hahn Iser Jung Klein Lang Moser Nagel".split()
DOMAINS = "example.org example.net mail.example.com lists.example.org corp.example".split()
MAILERS = ["Mutt/2.2.9", "Thunderbird 115.4", "Evolution 3.46", "Regina mailer 1.0",
           "Apple Mail (2.3731)", "Roundcube Webmail/1.6"]


def address(rng):
    first, last = rng.choice(FIRST), rng.choice(LAST)
    return f"{first} {last} <{first.lower()}.{last.lower()}@{rng.choice(DOMAINS)}>"


def text_line(rng, low=40, high=72):
    want = rng.randint(low, high)
    words = []
    length = 0
    while length < want:
        word = rng.choice(WORDS)
        words.append(word)
        length += len(word) + 1
    return " ".join(words)


def header_lines(rng, stamp, serial):
    """Between 10 and 25 header lines, as a real mailing-list message has."""
    date = f"Date: {stamp} +0000 (serial {serial})"
    core = [
        f"Return-Path: <{rng.choice(FIRST).lower()}@{rng.choice(DOMAINS)}>",
        f"From: {address(rng)}",
        f"To: {address(rng)}",
        f"Subject: {text_line(rng, 20, 50).capitalize()}",
        date,
        f"Message-ID: <{serial}.{rng.getrandbits(48):012x}@{rng.choice(DOMAINS)}>",
        "MIME-Version: 1.0",
        "Content-Type: text/plain; charset=utf-8",
        "Content-Transfer-Encoding: 8bit",
        f"X-Mailer: {rng.choice(MAILERS)}",
    ]
    optional = [
        f"Cc: {address(rng)}",
        f"In-Reply-To: <{serial - 1}.{rng.getrandbits(40):010x}@{rng.choice(DOMAINS)}>",
        f"References: <{serial - 2}.{rng.getrandbits(40):010x}@{rng.choice(DOMAINS)}>",
        f"List-Id: <{rng.choice(WORDS)}.lists.example.org>",
        f"List-Unsubscribe: <mailto:leave-{rng.getrandbits(32):08x}@lists.example.org>",
        "Precedence: list",
        f"X-Spam-Status: No, score={rng.randint(-50, 40) / 10}",
        f"X-Original-To: {rng.choice(FIRST).lower()}@example.org",
        f"Delivered-To: {rng.choice(FIRST).lower()}@example.org",
        f"Thread-Topic: {rng.choice(WORDS)} {rng.choice(WORDS)}",
        f"X-Priority: {rng.randint(1, 5)}",
    ]
    want = rng.randint(10, 25)
    lines = core + rng.sample(optional, k=min(len(optional), max(0, want - len(core))))
    # Any lines still missing are Received headers, the way relays add them.
    while len(lines) < want:
        hop = rng.randint(1, 250)
        lines.insert(1, f"Received: from relay{hop}.example.net (relay{hop}.example.net "
                        f"[192.0.2.{hop}]) by mx.example.org; {stamp}")
    return lines


def body(rng, low_bytes, high_bytes):
    want = rng.randint(low_bytes, high_bytes)
    lines = []
    size = 0
    while size < want:
        line = text_line(rng)
        lines.append(line)
        size += len(line) + 1
    return lines


def varied_fields(lines, serial):
    """W10's header variety, decided by the serial alone so that the random
    stream, and with it every other fixture, stays as it was: List-Id on
    every second message and on no other, the Subject folded on every third
    (at the blank nearest its middle, the continuation line starting with a
    tab or a blank in turn), and some names in other letter cases."""
    lines = [line for line in lines if not line.startswith("List-Id:")]
    at = next(i for i, line in enumerate(lines) if line.startswith("Subject: "))
    subject = lines[at][len("Subject: "):]
    if serial % 3 == 0 and " " in subject:
        middle = len(subject) // 2
        blanks = [i for i, c in enumerate(subject) if c == " "]
        cut = min(blanks, key=lambda i: abs(i - middle))
        joint = "\n\t" if serial % 2 == 0 else "\n "
        subject = subject[:cut] + joint + subject[cut + 1:]
    name = "subject" if serial % 10 == 4 else "Subject"
    lines[at] = f"{name}: {subject}"
    if serial % 2 == 0:
        list_name = "LIST-ID" if serial % 10 == 6 else "List-Id"
        lines.insert(at + 1, f"{list_name}: <{WORDS[serial % len(WORDS)]}.lists.example.org>")
    return lines


def message(rng, serial, stamp, low_bytes=1024, high_bytes=8192, vary_fields=False):
    head = header_lines(rng, stamp, serial)
    if vary_fields:
        head = varied_fields(head, serial)
    lines = head + [""] + body(rng, low_bytes, high_bytes)
    return ("\n".join(lines) + "\n").encode()


def new_maildir(path):
    shutil.rmtree(path, ignore_errors=True)
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(path, sub))


def unique_name(rng, serial, seconds):
    return f"{seconds}.M{rng.randint(0, 999999)}P{4000 + serial % 30000}Q{serial}.{HOST}"


def fill_maildir(path, count, seed, vary_fields=False):
    """count messages, delivered a few seconds apart; an even half is in cur/."""
    rng = random.Random(seed)
    new_maildir(path)
    in_cur = set(rng.sample(range(count), k=count // 2))
    seconds = BASE_TIME
    for serial in range(count):
        seconds += rng.randint(1, 90)
        name = unique_name(rng, serial, seconds)
        data = message(rng, serial, f"Tue, 14 Nov 2023 {serial % 24:02d}:00:00", 1024, 8192,
                       vary_fields)
        where = os.path.join(path, "cur", name + ":2,S") if serial in in_cur else \
            os.path.join(path, "new", name)
        with open(where, "wb") as out:
            out.write(data)


def big_message(path, line_count, seed):
    """One message of line_count lines of about 64 bytes each, in cur/."""
    rng = random.Random(seed)
    new_maildir(path)
    headers = header_lines(rng, "Wed, 15 Nov 2023 08:00:00", 1) + [""]
    # A pool of lines keeps generation fast; the choice of lines is random.
    pool = [text_line(rng, 50, 75) for _ in range(4096)]
    body_count = line_count - len(headers)
    picks = rng.choices(pool, k=body_count)
    name = unique_name(rng, 1, BASE_TIME) + ":2,S"
    with open(os.path.join(path, "cur", name), "wb") as out:
        out.write(("\n".join(headers + picks) + "\n").encode())


def store_sources(path, count, seed):
    """Small mail files: the usual header and a few hundred bytes of text."""
    rng = random.Random(seed)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    for serial in range(count):
        data = message(rng, serial, "Thu, 16 Nov 2023 09:30:00", 200, 1500)
        with open(os.path.join(path, f"mail-{serial + 1:04d}.eml"), "wb") as out:
            out.write(data)


# W4o and W4ho walk a user's Maildir as root, which then acts as the owner:
# the same messages, handed to nobody (only when built by root).
OWNER_ID = 65534


def owned_maildir(path, count, seed):
    fill_maildir(path, count, seed)
    if os.geteuid() == 0:
        for directory, subdirectories, files in os.walk(path):
            for name in [directory, *(os.path.join(directory, f) for f in files)]:
                os.chown(name, OWNER_ID, OWNER_ID)


# (folder, files it holds, how to build it)
PLAN = [
    ("m10000", 10_000, lambda p: fill_maildir(p, 10_000, SEED + 1)),
    ("m100", 100, lambda p: fill_maildir(p, 100, SEED + 2)),
    ("m10000-owned", 10_000, lambda p: owned_maildir(p, 10_000, SEED + 1)),
    ("m100-owned", 100, lambda p: owned_maildir(p, 100, SEED + 2)),
    ("m1000", 1_000, lambda p: fill_maildir(p, 1_000, SEED + 3)),
    ("big", 1, lambda p: big_message(p, 500_000, SEED + 4)),
    ("big10", 1, lambda p: big_message(p, 50_000, SEED + 5)),
    ("store-src", 1_000, lambda p: store_sources(p, 1_000, SEED + 6)),
    ("m10000-fields", 10_000, lambda p: fill_maildir(p, 10_000, SEED + 7, vary_fields=True)),
]


def stamp():
    with open(__file__, "rb") as source:
        return hashlib.sha256(source.read()).hexdigest()


def file_count(path):
    """Files in a folder, or in new/ and cur/ when it is a Maildir."""
    if not os.path.isdir(path):
        return -1
    if os.path.isdir(os.path.join(path, "cur")):
        return sum(len(os.listdir(os.path.join(path, sub))) for sub in ("new", "cur"))
    return len(os.listdir(path))


def main():
    out = sys.argv[1]
    stamp_file = os.path.join(out, ".stamp")
    wanted = stamp()
    # A cheap look for a fixture that a mistaken run changed.
    complete = all(file_count(os.path.join(out, name)) == files for name, files, _ in PLAN)
    if complete and os.path.exists(stamp_file):
        with open(stamp_file) as f:
            if f.read().strip() == wanted:
                print(f"fixtures: cached in {out}")
                return
    os.makedirs(out, exist_ok=True)
    if os.path.exists(stamp_file):
        os.remove(stamp_file)
    for name, _, build in PLAN:
        print(f"fixtures: building {name}", flush=True)
        build(os.path.join(out, name))
    with open(stamp_file, "w") as f:
        f.write(wanted + "\n")


if __name__ == "__main__":
    main()
