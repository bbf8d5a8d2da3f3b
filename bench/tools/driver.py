#!/usr/bin/env python3
"""Runs the workloads side by side and writes the results table.

    driver.py [--reps N] [--budget SECONDS] [WORKLOAD ...]

bench/run calls it once the package, the floor library and the fixtures are
built. WG starts a GlusterFS volume of this machine for its own runs
(tests/gluster/with-volume) and stops it again after them. Each contender times only its own work (REXX with time('E'), Python
with perf_counter, the mblaze pipelines with bash's EPOCHREALTIME around the
pipeline), so interpreter start-up and package loading are left out; GNU
time reports each contender process's peak RSS.

Within a repetition every contender of a workload runs once, in turn, so a
drift of the machine spreads over all of them. Contenders that rebuild a
fixture (W5, W6, W9) get it rebuilt before every run, outside the clock.
"""
import argparse
import datetime
import email.parser
import email.policy
import math
import os
import platform
import shlex
import shutil
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass, field

BENCH = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROOT = os.path.dirname(BENCH)
OUT = os.path.join(BENCH, "out")
FIX = os.path.join(OUT, "fixtures")
WORK = os.path.join(OUT, "work")
REXX_DIR = os.path.join(BENCH, "rexx")
CONTENDERS_PY = os.path.join(BENCH, "tools", "contenders.py")
POP3_FLOOR = os.path.join(BENCH, "floor", "pop3-floor")
WITH_VOLUME = os.path.join(ROOT, "tests", "gluster", "with-volume")

# A contender whose first run takes longer than this gets SLOW_REPS runs.
SLOW_SECONDS = 3.0
SLOW_REPS = 3
# Calls made by the run that estimates a sampled contender's cost per call.
PROBE_CALLS = 20


def fixture(name):
    return os.path.join(FIX, name)


# ---------------------------------------------------------------- contenders

@dataclass
class Contender:
    key: str
    label: str
    argv: object                  # function(stride) -> argument list
    sampled: bool = False         # may walk a sample of the messages
    prepare: object = None        # rebuilds what the run destroys
    verify: object = None         # after the run: None, or what went wrong
    share: str = None             # same measurement as in another workload
    expected: object = None       # function() -> its CHECK, when not the workload's
    runs: list = field(default_factory=list)
    allowed: int = 0
    stride: int = 1
    problems: list = field(default_factory=list)


@dataclass
class Workload:
    group: str
    title: str
    contenders: list
    expected: object = None       # function() -> the CHECK every full run gives
    skipped: str = None           # why it did not run


def rexx(script, *args):
    return lambda stride=1: ["regina", f"./{script}", *args]


def rexx_walk(what, contender, box):
    return lambda stride=1: ["regina", "./w4.rexx", what, contender, box, str(stride)]


def python(*args):
    return lambda stride=1: [PYTHON, CONTENDERS_PY, *args]


def shell(pipeline, check='echo "CHECK $out"'):
    """A pipeline timed from inside bash, so bash's own start is not counted."""
    script = (f's=$EPOCHREALTIME; {pipeline}; e=$EPOCHREALTIME\n'
              f'echo "START $s"; echo "END $e"; {check}')
    return lambda stride=1: ["bash", "-c", script]


def fresh_maildir(path):
    shutil.rmtree(path, ignore_errors=True)
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(path, sub))


def fresh_folder(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)


def copy_maildir(source, path):
    shutil.rmtree(path, ignore_errors=True)
    subprocess.run(["cp", "-a", source, path], check=True)


def entries(path):
    return len(os.listdir(path)) if os.path.isdir(path) else -1


# W9's servers run as the mailbox's owner, and Dovecot refuses root: as root
# the benchmark hands the mailbox to nobody and runs the fetch as nobody.
FETCH_USER_ID = 65534


def fetch_user_prefix():
    if os.geteuid() != 0:
        return ""
    return f"setpriv --reuid={FETCH_USER_ID} --regid={FETCH_USER_ID} --clear-groups "


def hand_to_fetch_user(*paths):
    if os.geteuid() != 0:
        return
    for path in paths:
        subprocess.run(["chown", "-R", f"{FETCH_USER_ID}:{FETCH_USER_ID}", path], check=True)


def fetchmail_run(plugin, box, home):
    """fetchmail fetching and deleting every message of box through the
    plugin, written to one BSMTP file (no process per message), timed
    from inside bash like the mblaze pipelines."""
    out = os.path.join(home, "out.bsmtp")
    log = os.path.join(home, "fetchmail.log")
    command = (f"{fetch_user_prefix()}env HOME={home} FETCHMAILHOME={home} "
               f"fetchmail --silent --fetchmailrc /dev/null --nosyslog --sslproto '' "
               f"--protocol POP3 --auth ssh --plugin {shlex.quote(f'{plugin} {box}')} "
               f"--all --nokeep --bsmtp {out} localhost > {log} 2>&1; rc=$?")
    check = (f'[ $rc -eq 0 ] || echo "FAIL fetchmail exit $rc: $(tail -n 3 {log})"; '
             f'echo "CHECK $(grep -c \'^DATA\' {out})"')
    return shell(command, check)


# ---------------------------------------------------------------- expectations

def message_files(box):
    for sub in ("new", "cur"):
        folder = os.path.join(box, sub)
        for name in sorted(os.listdir(folder)):
            if not name.startswith("."):
                yield os.path.join(folder, name)


def mean_line_length(box):
    """The mean length of the lines of the one message in box, without
    their line ends, in whole bytes."""
    with open(next(message_files(box)), "rb") as message:
        data = message.read()
    lines = data.count(b"\n")
    return round((len(data) - lines) / lines) if lines else 0


def expected_uidl(box):
    keys = sorted(os.path.basename(p).split(":")[0] for p in message_files(box))
    return f"{len(keys)} {keys[0]} {keys[-1]}"


def expected_size_sum(box):
    return str(sum(os.path.getsize(p) for p in message_files(box)))


def expected_header_lines(box):
    total = 0
    for path in message_files(box):
        with open(path, "rb") as f:
            head = f.read().split(b"\n\n", 1)[0]
        total += head.count(b"\n") + 1
    return str(total)


def expected_field_values(box):
    """How many List-Id and Subject values of the messages are not empty."""
    parser = email.parser.BytesHeaderParser(policy=email.policy.compat32)
    found = 0
    for path in message_files(box):
        with open(path, "rb") as f:
            header = parser.parse(f)
        found += sum(1 for name in ("List-Id", "Subject") if header.get(name, "").strip())
    return str(found)


# ---------------------------------------------------------------- workloads

def workloads():
    m10000, m100, big, big10 = (fixture(n) for n in ("m10000", "m100", "big", "big10"))
    owned10000, owned100 = fixture("m10000-owned"), fixture("m100-owned")
    line_length = mean_line_length(big)
    store_box = os.path.join(WORK, "w5-box")
    w6_box = os.path.join(WORK, "w6-box")
    w6_out = os.path.join(WORK, "w6-out")

    def store_prepare():
        fresh_maildir(store_box)

    def store_verify():
        stored, left = entries(os.path.join(store_box, "new")), entries(os.path.join(store_box, "tmp"))
        if stored != 1000 or left != 0:
            return f"new/ holds {stored}, tmp/ {left}"
        return None

    def copy_prepare():
        copy_maildir(fixture("m1000"), w6_box)
        fresh_folder(w6_out)

    def copy_verify():
        copied = entries(w6_out)
        left = entries(os.path.join(w6_box, "new")) + entries(os.path.join(w6_box, "cur"))
        if copied != 1000 or left != 0:
            return f"{copied} copies, {left} messages left"
        return None

    def walk(box, what, keys_labels, python_workload, mblaze=None):
        # Each measurement is shared: W7 and W8 show some of them again.
        contenders = [Contender(key, label, rexx_walk(what, key, box),
                                sampled=key in ("package", "package-uidl", "rescan", "plain-rescan"),
                                share=f"rescan:{box}" if key == "rescan" else f"{key}:{what}:{box}")
                      for key, label in keys_labels]
        contenders.append(Contender("python", "Python mailbox.Maildir, get_file per key",
                                    python(python_workload, box), share=f"python:{what}:{box}"))
        if mblaze:
            contenders.append(mblaze)
        return contenders

    size_contenders = [
        ("package", "package: ZuNumMail, then ZuRetrSize n"),
        ("rescan", "rescan per call (native scan of new/+cur/, BenchRescan)"),
        ("plain-stream", "plain REXX: SysFileTree once, stream 'query size' per file"),
        ("plain-listing", "plain REXX: SysFileTree long listing, sizes parsed"),
        ("plain-rescan", "plain REXX rescanning per call: SysFileTree + query size"),
    ]
    head_contenders = [
        ("package", "package: ZuNumMail, then ZuRetrHead n"),
        ("rescan", "rescan per call (native scan of new/+cur/, BenchRescan)"),
        ("plain-linein", "plain REXX: SysFileTree once, linein to the empty line per file"),
    ]
    # W7 and W7h: the walks of W4 and W4h by identifier, beside the walks by
    # number. Python's keys are the identifiers already.
    uidl_size_contenders = [
        ("package-uidl", "package: ZuUidlMail, then ZuUidlRetrSize uid"),
        size_contenders[0],
        ("plain-uidl", "plain REXX: SysFileTree once, files in a stem by identifier, "
                       "stream 'query size' per identifier"),
    ]
    uidl_head_contenders = [
        ("package-uidl", "package: ZuUidlMail, then ZuUidlRetrHead uid"),
        head_contenders[0],
        ("plain-uidl", "plain REXX: SysFileTree once, files in a stem by identifier, "
                       "linein to the empty line per identifier"),
    ]

    def mscan(box):
        out = os.path.join(WORK, "mscan.txt")
        # mscan has no field for the file's time or its size in bytes: %b is
        # the size in kilobytes, %19D the Date header's time. MAILSEQ: no
        # sequence to read, and no complaint that there is none.
        return Contender("mblaze", "mblaze: mlist | mscan -f '%b %M %19D' (size in KB, flags, Date header)",
                         shell(f"mlist {box} | MAILSEQ=/dev/null mscan -f '%b %M %19D' > {out}",
                               f'echo "CHECK $(wc -l < {out})"'),
                         expected=lambda: "10000")

    def mhdr(box):
        out = os.path.join(WORK, "mhdr.txt")
        return Contender("mblaze", "mblaze: mlist | mhdr",
                         shell(f"mlist {box} | mhdr > {out}", f'echo "CHECK $(wc -l < {out})"'))

    fields_box = fixture("m10000-fields")
    fields_out = os.path.join(WORK, "mhdr-fields.txt")

    w9_box = os.path.join(WORK, "w9-box")
    w9_home = os.path.join(WORK, "w9-fetchmail")

    def fetch_prepare():
        copy_maildir(m10000, w9_box)
        fresh_folder(w9_home)
        os.chmod(w9_home, 0o700)
        hand_to_fetch_user(w9_box, w9_home)

    # The floor's answers are made from the fresh copy, outside the clock.
    w9_answers = os.path.join(w9_home, "answers")

    def floor_prepare():
        fetch_prepare()
        subprocess.run([POP3_FLOOR, "--prepare", w9_box, w9_answers], check=True)
        hand_to_fetch_user(w9_answers)

    def fetch_verify():
        left = entries(os.path.join(w9_box, "new")) + entries(os.path.join(w9_box, "cur"))
        return f"{left} messages left" if left != 0 else None

    # By its full path, as every procedure here loads it: the service would
    # otherwise load an installed copy, or fail where none is installed.
    pop3d = (f"regina {os.path.join(ROOT, 'examples', 'pop3d.rexx')}"
             f" --module {ENV['BENCH_PACKAGE_LIBRARY']}")
    dovecot = os.path.join(BENCH, "dovecot", "pop3-stdio")
    pop3_floor = f"{PYTHON} {POP3_FLOOR} {w9_answers}"

    uidl_out = os.path.join(WORK, "uidl.txt")
    return [
        Workload("W1", "W1 count, 10,000 messages", [
            Contender("package", "package: ZuNumMail", rexx("w1.rexx", "package", m10000),
                      share=f"package:count:{m10000}"),
            Contender("plain", "plain REXX: SysFileTree new/ + cur/", rexx("w1.rexx", "plain", m10000)),
            Contender("python", "Python: len(mailbox.Maildir)", python("W1", m10000)),
            Contender("mblaze", "mblaze: mlist | wc -l", shell(f"out=$(mlist {m10000} | wc -l)")),
        ], expected=lambda: "10000"),
        Workload("W2", "W2 unique identifiers, 10,000 messages", [
            Contender("package", "package: ZuUidlMail", rexx("w2.rexx", "package", m10000)),
            Contender("plain", "plain REXX: SysFileTree, cut at ':', SysStemSort",
                      rexx("w2.rexx", "plain", m10000)),
            Contender("python", "Python: sorted(Maildir.keys())", python("W2", m10000)),
            Contender("mblaze", "mblaze: mlist | sed | sort",
                      shell(f"mlist {m10000} | sed -e 's,.*/,,' -e 's,:.*,,' | sort > {uidl_out}",
                            f'echo "CHECK $(wc -l < {uidl_out}) $(head -n1 {uidl_out}) '
                            f'$(tail -n1 {uidl_out})"')),
        ], expected=lambda: expected_uidl(m10000)),
        Workload("W3", "W3 500,000-line message (32 MB) into a stem", [
            Contender("package", "package: ZuRetrMail", rexx("w3.rexx", "package", big)),
            Contender("regstemread", "plain REXX: RegStemRead", rexx("w3.rexx", "regstemread", big)),
            Contender("linein", "plain REXX: linein until NOTREADY", rexx("w3.rexx", "linein", big)),
            Contender("charin", "plain REXX: charin 4 KB blocks, split", rexx("w3.rexx", "charin", big)),
            Contender("python", "Python: get_file().read().split()", python("W3", big)),
            Contender("floor-stem", "floor: REXX loop s.i = 'x', 500,000 tails",
                      rexx("w3.rexx", "floor-stem", "500000")),
            Contender("floor-pool", "floor: native, 500,000 RXSHV_SYSET of 1 byte (BenchFloor)",
                      rexx("w3.rexx", "floor-pool", "500000")),
            Contender("floor-pool-line",
                      f"floor: native, 500,000 RXSHV_SYSET of {line_length} bytes, "
                      "the message's mean line length (BenchFloor)",
                      rexx("w3.rexx", "floor-pool-line", f"500000:{line_length}")),
        ], expected=lambda: "500000"),
        Workload("W3", "W3 memory check: 50,000-line message (3.2 MB)", [
            Contender("package", "package: ZuRetrMail", rexx("w3.rexx", "package", big10)),
            Contender("linein", "plain REXX: linein until NOTREADY", rexx("w3.rexx", "linein", big10)),
        ], expected=lambda: "50000"),
        Workload("W4", "W4 size of every message, 10,000 messages",
                 walk(m10000, "size", size_contenders, "W4"),
                 expected=lambda: expected_size_sum(m10000)),
        Workload("W4", "W4 size of every message, 100 messages",
                 walk(m100, "size", size_contenders, "W4"),
                 expected=lambda: expected_size_sum(m100)),
        Workload("W4h", "W4h header of every message, 10,000 messages",
                 walk(m10000, "header", head_contenders, "W4h", mhdr(m10000)),
                 expected=lambda: expected_header_lines(m10000)),
        Workload("W4h", "W4h header of every message, 100 messages",
                 walk(m100, "header", head_contenders, "W4h", mhdr(m100)),
                 expected=lambda: expected_header_lines(m100)),
        # W4o and W4ho: the package's walks of W4 and W4h as root over a
        # Maildir of another user, which root then works in as its owner.
        Workload("W4o", "W4o size of every message, 10,000 messages of another user, as root",
                 [Contender("package", "package: ZuNumMail, then ZuRetrSize n",
                            rexx_walk("size", "package", owned10000), sampled=True),
                  Contender("package-root", "package, as root over root's own copy",
                            rexx_walk("size", "package", m10000), sampled=True,
                            share=f"package:size:{m10000}")],
                 expected=lambda: expected_size_sum(m10000)),
        Workload("W4o", "W4o size of every message, 100 messages of another user, as root",
                 [Contender("package", "package: ZuNumMail, then ZuRetrSize n",
                            rexx_walk("size", "package", owned100), sampled=True)],
                 expected=lambda: expected_size_sum(m100)),
        Workload("W4ho", "W4ho header of every message, 10,000 messages of another user, as root",
                 [Contender("package", "package: ZuNumMail, then ZuRetrHead n",
                            rexx_walk("header", "package", owned10000), sampled=True),
                  Contender("package-root", "package, as root over root's own copy",
                            rexx_walk("header", "package", m10000), sampled=True,
                            share=f"package:header:{m10000}")],
                 expected=lambda: expected_header_lines(m10000)),
        Workload("W7", "W7 size of every message by identifier, 10,000 messages",
                 walk(m10000, "size", uidl_size_contenders, "W4"),
                 expected=lambda: expected_size_sum(m10000)),
        Workload("W7", "W7 size of every message by identifier, 100 messages",
                 walk(m100, "size", uidl_size_contenders, "W4"),
                 expected=lambda: expected_size_sum(m100)),
        Workload("W7h", "W7h header of every message by identifier, 10,000 messages",
                 walk(m10000, "header", uidl_head_contenders, "W4h"),
                 expected=lambda: expected_header_lines(m10000)),
        Workload("W7h", "W7h header of every message by identifier, 100 messages",
                 walk(m100, "header", uidl_head_contenders, "W4h"),
                 expected=lambda: expected_header_lines(m100)),
        Workload("W8", "W8 size of every message from one listing, 10,000 messages", [
            Contender("package", "package: ZuListMail, then a loop over the stem adding the sizes (parse var)",
                      rexx("w8.rexx", "package", m10000), share=f"package:listing:{m10000}"),
            *[c for c in walk(m10000, "size", size_contenders, "W4")
              if c.key in ("plain-stream", "plain-listing")],
            mscan(m10000),
            Contender("floor", "floor: native readdir, a status query and a tail per message "
                               "(BenchListing), then the same loop",
                      rexx("w8.rexx", "floor", m10000)),
        ], expected=lambda: expected_size_sum(m10000)),
        Workload("W10", "W10 List-Id and Subject of every message, 10,000 messages", [
            Contender("package", "package: ZuListFields(..., 'List-Id Subject')",
                      rexx("w10.rexx", "package", fields_box)),
            Contender("mblaze", "mblaze: mlist | mhdr -h list-id:subject",
                      shell(f"mlist {fields_box} | mhdr -h list-id:subject > {fields_out}",
                            f'echo "CHECK $(grep -c . {fields_out})"')),
            Contender("python", "Python: get_file per key, email BytesHeaderParser (compat32)",
                      python("W10", fields_box)),
            Contender("plain", "plain REXX: SysFileTree once, linein to the empty line per file, "
                               "the two fields found and unfolded",
                      rexx("w10.rexx", "plain", fields_box)),
            Contender("floor", "floor: native readdir, and per file an open, its header read, "
                               "the two fields and three tails (BenchFields)",
                      rexx("w10.rexx", "floor", fields_box)),
        ], expected=lambda: expected_field_values(fields_box)),
        Workload("W5", "W5 store 1,000 small messages", [
            Contender(key, label, argv, prepare=store_prepare, verify=store_verify)
            for key, label, argv in [
                ("package", "package: ZuStoreMail (2 fsyncs a message)", rexx("w5.rexx", "package", fixture("store-src"), store_box)),
                ("plain-charin", "plain REXX: charin/charout into tmp/, SysMoveObject (no fsync)",
                 rexx("w5.rexx", "plain-charin", fixture("store-src"), store_box)),
                ("plain-copy", "plain REXX: SysCopyObject into tmp/, SysMoveObject (no fsync)",
                 rexx("w5.rexx", "plain-copy", fixture("store-src"), store_box)),
                ("python", "Python: Maildir.add (1 fsync a message)", python("W5", fixture("store-src"), store_box)),
                ("mblaze", "mblaze: mdeliver per file (1 fsync a message)",
                 shell(f'for f in {fixture("store-src")}/*; do mdeliver {store_box} < "$f" || exit 1; done',
                       f'echo "CHECK $(ls {store_box}/new | wc -l)"')),
            ]], expected=lambda: "1000"),
        Workload("W6", "W6 copy out and delete 1,000 messages", [
            Contender(key, label, argv, prepare=copy_prepare, verify=copy_verify)
            for key, label, argv in [
                ("package", "package: ZuRetrMailFile n 'delete', n = N..1 (3 fsyncs a message)",
                 rexx("w6.rexx", "package", w6_box, w6_out)),
                ("plain-charin", "plain REXX: charin/charout, SysFileDelete (no fsync)",
                 rexx("w6.rexx", "plain-charin", w6_box, w6_out)),
                ("plain-copy", "plain REXX: SysCopyObject, SysFileDelete (no fsync)",
                 rexx("w6.rexx", "plain-copy", w6_box, w6_out)),
                ("python", "Python: get_file, write, Maildir.remove (no fsync)", python("W6", w6_box, w6_out)),
            ]], expected=lambda: "1000"),
        Workload("W9", "W9 fetchmail fetches and deletes 10,000 messages over POP3", [
            Contender(key, label, fetchmail_run(plugin, w9_box, w9_home),
                      prepare=prepare, verify=fetch_verify)
            for key, label, plugin, prepare in [
                ("package", "package: examples/pop3d.rexx (one ZuExpungeMail at QUIT)", pop3d, fetch_prepare),
                ("dovecot", "Dovecot's pop3, preauthenticated on stdin/stdout", dovecot, fetch_prepare),
                ("floor", "floor: bench/floor/pop3-floor, every answer made before the clock", pop3_floor,
                 floor_prepare),
            ]], expected=lambda: "10000"),
    ]


# ---------------------------------------------------------------- scale

SCALE_FIXTURES = os.path.join(BENCH, "tools", "scale_fixtures.py")
SCALE_SIZES = (1_000, 10_000, 100_000, 1_000_000)


def scale_box(count):
    return os.path.join(FIX, "scale", f"s{count}")


def scale_probe(count):
    """The identifier and size of the message the first call asks for."""
    with open(scale_box(count) + ".probe") as f:
        identifier, size = f.read().split()
    return identifier, size


def scale_skipped(count):
    """Why the Maildir of this size was not built, or None."""
    try:
        with open(os.path.join(FIX, "scale", "skipped")) as f:
            for line in f:
                name, _, why = line.partition(": ")
                if name == f"s{count}":
                    return why.strip()
    except FileNotFoundError:
        pass
    return None


def scale_workloads():
    """WS: one count, one listing and a fresh process's first call by
    identifier, on Maildirs of 1,000 to 1,000,000 messages, beside mblaze's
    mlist and Python's mailbox. Each run is a process of its own."""
    result = []
    for count in SCALE_SIZES:
        box = scale_box(count)
        probe_size = lambda count=count: scale_probe(count)[1]
        result.append(Workload("WS", f"WS {count:,} messages", [
            Contender("count", "package: ZuNumMail", rexx("scale.rexx", "count", box)),
            Contender("list", "package: ZuListMail", rexx("scale.rexx", "list", box)),
            Contender("first", "package: a fresh process's first ZuUidlRetrSize",
                      lambda stride=1, count=count, box=box: [
                          "regina", "./scale.rexx", "first", box, scale_probe(count)[0]],
                      expected=probe_size),
            Contender("mblaze", "mblaze: mlist | wc -l", shell(f"out=$(mlist {box} | wc -l)")),
            Contender("python", "Python: len(mailbox.Maildir)", python("W1", box)),
            Contender("python-first", "Python: a fresh Maildir's get_file(key), its size",
                      lambda stride=1, count=count, box=box: [
                          PYTHON, CONTENDERS_PY, "WS-first", box, scale_probe(count)[0]],
                      expected=probe_size),
        ], expected=lambda count=count: str(count)))
    return result


def prepare_scale(selected):
    """Builds the Maildirs the WS workloads need, and marks the sizes the
    disk has no room for as skipped."""
    if not any(w.group == "WS" for w in selected):
        return
    subprocess.run([PYTHON, SCALE_FIXTURES, FIX], check=True)
    for w in selected:
        if w.group == "WS":
            count = int(w.title.split()[1].replace(",", ""))
            w.skipped = scale_skipped(count)


def scale_ratio_rows(selected):
    rows = []
    at = lambda count, key: find(selected, f"WS {count:,} messages", key)
    rows.append(ratio_row("WS first ZuUidlRetrSize / ZuNumMail, fresh processes, 100,000 messages",
                          at(100_000, "first"), at(100_000, "count"), target="≤ 1.3"))
    for key, what in (("count", "ZuNumMail"), ("list", "ZuListMail"), ("first", "first ZuUidlRetrSize")):
        for small, large in ((10_000, 100_000), (100_000, 1_000_000)):
            a, b = at(large, key), at(small, key)
            if a and b:
                # The cost per message: the time over the count.
                per = lambda s, n: {"total": s["total"] / n}
                rows.append(ratio_row(f"WS {what} per message: {large:,} / {small:,} messages",
                                      per(a, large), per(b, small),
                                      target="≤ 1.3" if large == 100_000 else ""))
    rows.append(ratio_row("WS ZuNumMail / mblaze (mlist, wc -l), 100,000 messages",
                          at(100_000, "count"), at(100_000, "mblaze")))
    rows.append(ratio_row("WS ZuNumMail / Python len(Maildir), 100,000 messages",
                          at(100_000, "count"), at(100_000, "python")))
    rows.append(ratio_row("WS first ZuUidlRetrSize / Python's first get_file, 100,000 messages",
                          at(100_000, "first"), at(100_000, "python-first")))
    return [row for row in rows if row]


# ---------------------------------------------------------------- GlusterFS

class GlusterVolume:
    """A replica-2 GlusterFS volume on this machine, started by
    tests/gluster/with-volume when the first WG workload runs and stopped
    after the last. It lives in namespaces of its own: its contenders enter
    them (nsenter) to reach the mount. The fixtures are copied onto it
    once, outside the clock."""

    FIXTURES = ("m10000", "m100")

    def __init__(self):
        self.process = None
        self.inside = None        # a process in the volume's namespaces
        self.mount = None
        self.problem = None

    def path(self, name):
        return os.path.join(self.mount or "(not mounted)", "bench", name)

    def enter(self, argv):
        return ["nsenter", f"--target={self.inside}", "--mount", "--pid", f"--wd={REXX_DIR}",
                "--", *argv]

    def start(self):
        if self.process or self.problem:
            return
        print("== starting a GlusterFS volume (tests/gluster/with-volume)", flush=True)
        log = open(os.path.join(WORK, "with-volume.log"), "w+")
        # It holds the volume until its standard input closes.
        self.process = subprocess.Popen(
            [WITH_VOLUME, "--", "sh", "-c", 'echo "READY $ZU_GLUSTER_MOUNT_A"; exec cat >/dev/null'],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("READY "):
            code = self.process.wait()
            log.seek(0)
            said = " ".join(l.strip() for l in log if "SKIP" in l) or f"with-volume exited {code}"
            self.problem = said.split("SKIP: ", 1)[-1]
            self.process = None
            print(f"   WG skipped: {self.problem}", flush=True)
            return
        self.mount = line.split(" ", 1)[1].strip()
        self.inside = self.find_inside(self.process.pid)
        if not self.inside:
            self.problem = "no process found inside the volume's namespaces"
            self.stop()
            return
        started = time.monotonic()
        for name in self.FIXTURES:
            copy = subprocess.run(self.enter(["sh", "-c", 'mkdir -p "$(dirname "$2")" && cp -a "$1" "$2"',
                                              "copy", fixture(name), self.path(name)]),
                                  capture_output=True, text=True)
            if copy.returncode != 0:
                self.problem = f"copying {name} onto the volume failed: {copy.stderr.strip()}"
                self.stop()
                return
        print(f"   fixtures copied onto the volume in {time.monotonic() - started:.0f} s", flush=True)

    @staticmethod
    def find_inside(pid):
        """The first process below pid that is in another PID namespace."""
        own = os.readlink("/proc/self/ns/pid")
        todo = [pid]
        while todo:
            current = todo.pop(0)
            try:
                if os.readlink(f"/proc/{current}/ns/pid") != own:
                    return current
                with open(f"/proc/{current}/task/{current}/children") as f:
                    todo += [int(child) for child in f.read().split()]
            except OSError:
                continue
        return None

    def stop(self):
        if not self.process:
            return
        self.process.stdin.close()
        try:
            self.process.wait(timeout=120)
        except subprocess.TimeoutExpired:
            self.process.terminate()
            self.process.wait()
        self.process = None


VOLUME = GlusterVolume()


def in_volume(build):
    """A contender run inside the volume's namespaces; build() makes its
    argument list once the volume is mounted, when its path is known."""
    return lambda stride=1: VOLUME.enter(build()(stride))


def gluster_workloads():
    """WG: W1, W8 and the W7 walk on the volume, beside the same on local
    disk and Python's mailbox on the same mount."""
    m10000, m100 = fixture("m10000"), fixture("m100")
    on = VOLUME.path

    def walks(local, volume, count):
        return Workload("WG", f"WG W7 size of every message by identifier, {count} messages, "
                              "GlusterFS beside local disk", [
            Contender("package-uidl-gluster", "package on GlusterFS: ZuUidlMail, then ZuUidlRetrSize uid",
                      in_volume(lambda: rexx_walk("size", "package-uidl", on(volume))), sampled=True),
            Contender("package-uidl", "package on local disk: ZuUidlMail, then ZuUidlRetrSize uid",
                      rexx_walk("size", "package-uidl", local), sampled=True,
                      share=f"package-uidl:size:{local}"),
            Contender("python-gluster", "Python mailbox.Maildir on GlusterFS, get_file per key",
                      in_volume(lambda: python("W4", on(volume))), share=f"python:size:gluster:{volume}"),
        ], expected=lambda: expected_size_sum(local))

    return [
        Workload("WG", "WG W1 count, 10,000 messages, GlusterFS beside local disk", [
            Contender("package-gluster", "package on GlusterFS: ZuNumMail",
                      in_volume(lambda: rexx("w1.rexx", "package", on("m10000")))),
            Contender("package", "package on local disk: ZuNumMail", rexx("w1.rexx", "package", m10000),
                      share=f"package:count:{m10000}"),
            Contender("python-gluster", "Python on GlusterFS: len(mailbox.Maildir)",
                      in_volume(lambda: python("W1", on("m10000")))),
        ], expected=lambda: "10000"),
        Workload("WG", "WG W8 one listing with sizes, 10,000 messages, GlusterFS beside local disk", [
            Contender("package-gluster", "package on GlusterFS: ZuListMail, then the loop adding the sizes",
                      in_volume(lambda: rexx("w8.rexx", "package", on("m10000")))),
            Contender("package", "package on local disk: ZuListMail, then the loop adding the sizes",
                      rexx("w8.rexx", "package", m10000), share=f"package:listing:{m10000}"),
            Contender("python-keys-gluster", "Python on GlusterFS: sorted(Maildir.keys()), names only",
                      in_volume(lambda: python("W2", on("m10000"))), expected=lambda: expected_uidl(m10000)),
            Contender("python-gluster", "Python mailbox.Maildir on GlusterFS, get_file per key",
                      in_volume(lambda: python("W4", on("m10000"))), share="python:size:gluster:m10000"),
        ], expected=lambda: expected_size_sum(m10000)),
        walks(m10000, "m10000", "10,000"),
        walks(m100, "m100", "100"),
    ]


def gluster_ratio_rows(selected):
    rows = []
    w1, w8 = "WG W1 count", "WG W8 one listing"
    w7, w7_small = "WG W7 size of every message by identifier, 10,000", \
        "WG W7 size of every message by identifier, 100 "
    rows.append(ratio_row("WG W1 package: GlusterFS / local disk", find(selected, w1, "package-gluster"),
                          find(selected, w1, "package")))
    rows.append(ratio_row("WG W1 package / Python len(Maildir), both on GlusterFS",
                          find(selected, w1, "package-gluster"), find(selected, w1, "python-gluster")))
    rows.append(ratio_row("WG W8 package: GlusterFS / local disk", find(selected, w8, "package-gluster"),
                          find(selected, w8, "package")))
    rows.append(ratio_row("WG W8 package / Python sorted(keys()), both on GlusterFS",
                          find(selected, w8, "package-gluster"), find(selected, w8, "python-keys-gluster")))
    rows.append(ratio_row("WG W8 package / Python get_file walk, both on GlusterFS",
                          find(selected, w8, "package-gluster"), find(selected, w8, "python-gluster")))
    on_volume = find(selected, w7, "package-uidl-gluster")
    rows.append(ratio_row("WG W7 package per call, 10,000 messages: GlusterFS / local disk", on_volume,
                          find(selected, w7, "package-uidl"), "per_call", "≤ 50"))
    rows.append(ratio_row("WG W7 package per call on GlusterFS: 10,000 messages / 100 messages", on_volume,
                          find(selected, w7_small, "package-uidl-gluster"), "per_call", "≤ 3"))
    rows.append(ratio_row("WG W7 package per call / Python get_file per key, both on GlusterFS",
                          on_volume, find(selected, w7, "python-gluster"), "per_call"))
    return [row for row in rows if row]


# ---------------------------------------------------------------- running

@dataclass
class Run:
    total: float      # seconds for the whole job (extrapolated when sampled)
    per_call: float   # seconds per call of the walk, or None
    calls: int
    of: int
    check: str
    rss_kb: int


def environment():
    env = dict(os.environ)
    package = os.environ.get("BENCH_PACKAGE_LIB", os.path.join(ROOT, "build-bench", "src"))
    # The REXX procedures load the libraries by these full paths: by a module
    # name, Regina would take a copy installed in its add-on folder first.
    env["BENCH_PACKAGE_LIBRARY"] = os.path.join(os.path.realpath(package), "libzuvovade.so")
    env["BENCH_FLOOR_LIBRARY"] = os.path.join(os.path.realpath(OUT), "build", "libbenchfloor.so")
    env["LC_ALL"] = "C"
    return env


def execute(argv):
    """Runs one contender process; answers its output and its peak RSS in KB.

    GNU time starts the process: a child forked from this driver would carry
    the driver's own peak RSS over its exec (Linux keeps the high-water mark
    of the replaced memory), while time's is about 2 MB."""
    log = os.path.join(WORK, "last-run.log")
    rss_file = os.path.join(WORK, "last-run.rss")
    with open(log, "w+b") as output:
        code = subprocess.run([TIME, "-f", "%M", "-o", rss_file, *argv], cwd=REXX_DIR, env=ENV,
                              stdout=output, stderr=subprocess.STDOUT, check=False).returncode
        output.seek(0)
        text = output.read().decode(errors="replace")
    if code != 0 or "FAIL" in text:
        raise RuntimeError(f"{' '.join(argv)} failed ({code}):\n{text}")
    with open(rss_file) as f:
        rss_kb = int(f.read().split()[-1])
    return text, rss_kb


def parse(text, rss_kb):
    values = {}
    for line in text.splitlines():
        word, _, rest = line.partition(" ")
        values.setdefault(word, rest.strip())
    if "START" in values:
        elapsed = float(values["END"]) - float(values["START"])
        return Run(elapsed, None, 1, 1, values.get("CHECK", ""), rss_kb)
    if "TIME" in values:
        return Run(float(values["TIME"]), None, 1, 1, values.get("CHECK", ""), rss_kb)
    setup, loop = float(values["SETUP"]), float(values["LOOP"])
    calls, of = int(values["CALLS"]), int(values["OF"])
    per_call = loop / calls if calls else 0.0
    return Run(setup + per_call * of, per_call, calls, of, values.get("CHECK", ""), rss_kb)


def run_once(contender, stride):
    if contender.prepare:
        contender.prepare()
        # The package fsyncs; on ext4 an fsync also waits for the journal to
        # take the rebuilt fixture's dirty pages, so those go to disk first.
        os.sync()
    text, rss = execute(contender.argv(stride))
    run = parse(text, rss)
    if contender.verify:
        problem = contender.verify()
        if problem:
            contender.problems.append(problem)
    return run


def choose_stride(contender, budget):
    """Walks everything when that fits the budget, else every k-th message.
    A one-call run learns N, a run of about PROBE_CALLS calls the cost."""
    count = run_once(contender, 10**9).of
    probe = run_once(contender, max(1, count // PROBE_CALLS))
    full = probe.per_call * probe.of
    return 1 if full <= budget else max(1, math.ceil(full / budget))


SHARED = {}


def attempt(contender, step):
    """A contender that fails is reported in the table and not run again;
    the others go on."""
    if contender.allowed == 0:
        return
    try:
        step()
    except (RuntimeError, ValueError, KeyError, OSError) as error:
        print(f"   {contender.key}: {error}", flush=True)
        lines = [line for line in str(error).splitlines() if line.strip()]
        contender.problems.append("failed: " + " ".join(lines[:2]))
        contender.allowed = 0


def run_workload(workload, reps, budget):
    print(f"== {workload.title}", flush=True)
    for c in workload.contenders:
        c.allowed = reps
        if c.share and c.share in SHARED:
            c.runs, c.stride, c.allowed = SHARED[c.share]
            c.label += " (measured above)"
            continue
        if c.sampled:
            attempt(c, lambda c=c: setattr(c, "stride", choose_stride(c, budget)))
    for _ in range(reps):
        for c in workload.contenders:
            if len(c.runs) >= c.allowed:
                continue
            attempt(c, lambda c=c: c.runs.append(run_once(c, c.stride)))
            if len(c.runs) == 1 and c.runs[0].total > SLOW_SECONDS:
                c.allowed = min(reps, SLOW_REPS)
            if c.runs and len(c.runs) <= c.allowed:
                print(f"   {c.key:14s} run {len(c.runs)}: {fmt_time(c.runs[-1].total)}", flush=True)
    want = workload.expected() if workload.expected else None
    for c in workload.contenders:
        if c.share and c.share not in SHARED:
            SHARED[c.share] = (c.runs, c.stride, c.allowed)
        if want is None or c.key in ("rescan",) or c.key.startswith("floor"):
            continue
        wanted = c.expected() if c.expected else want
        for run in c.runs:
            if run.calls == run.of and run.check != wanted:
                c.problems.append(f"check {run.check!r}, expected {wanted!r}")
                break


# ---------------------------------------------------------------- report

def fmt_time(seconds):
    if seconds is None:
        return ""
    if seconds < 1e-3:
        return f"{seconds * 1e6:.1f} µs"
    if seconds < 1:
        return f"{seconds * 1e3:.1f} ms"
    return f"{seconds:.2f} s"


def fmt_rss(kb):
    return "" if kb is None else f"{kb / 1024:.1f} MB"


def median(values):
    return statistics.median(values) if values else None


def summary(c):
    return {
        "total": median([r.total for r in c.runs]),
        "per_call": median([r.per_call for r in c.runs if r.per_call is not None]),
        "rss": median([r.rss_kb for r in c.runs]),
    }


def note(c):
    parts = []
    if c.runs and c.runs[0].calls != c.runs[0].of:
        r = c.runs[0]
        parts.append(f"sampled: {r.calls} of {r.of} calls (1 in {c.stride}), total extrapolated")
    parts.extend(f"PROBLEM: {p}" for p in dict.fromkeys(c.problems))
    return "; ".join(parts)


def timing_table(selected):
    lines = ["| Workload | Contender | Median | Per call | Runs | Peak RSS | Note |",
             "|---|---|---:|---:|---:|---:|---|"]
    for w in selected:
        if w.skipped:
            lines.append(f"| {w.title} | | | | 0 | | skipped: {w.skipped} |")
            continue
        for c in w.contenders:
            s = summary(c)
            label = c.label.replace("|", "\\|")
            lines.append(f"| {w.title} | {label} | {fmt_time(s['total'])} | {fmt_time(s['per_call'])} "
                         f"| {len(c.runs)} | {fmt_rss(s['rss'])} | {note(c)} |")
    return lines


def find(selected, title_start, key):
    for w in selected:
        if w.title.startswith(title_start):
            for c in w.contenders:
                if c.key == key and c.runs:
                    return summary(c)
    return None


def best_of(selected, title_start, keys):
    """The fastest of several contenders, and its key."""
    found = [(s, key) for key in keys if (s := find(selected, title_start, key))]
    return min(found, key=lambda pair: pair[0]["total"]) if found else (None, None)


def ratio_rows(selected):
    rows = []

    def add(name, a, b, field="total", target=""):
        if a and b and b[field]:
            value = a[field] / b[field]
            rows.append((name, f"{value:.2f}" if value >= 0.1 else f"{value:.2g}", target))

    for w, title in (("W1", "W1 count"), ("W2", "W2 unique")):
        pkg = find(selected, title, "package")
        add(f"{w} package / plain REXX", pkg, find(selected, title, "plain"))
        add(f"{w} package / mblaze", pkg, find(selected, title, "mblaze"))
        add(f"{w} package / Python", pkg, find(selected, title, "python"))

    big = "W3 500,000"
    pkg = find(selected, big, "package")
    add("W3 package / interface floor storing 1 byte", pkg, find(selected, big, "floor-pool"))
    add("W3 package / interface floor storing the mean line length", pkg,
        find(selected, big, "floor-pool-line"))
    add("W3 package / REXX stem floor", pkg, find(selected, big, "floor-stem"))
    add("W3 package / RegStemRead", pkg, find(selected, big, "regstemread"))
    add("W3 package / linein loop", pkg, find(selected, big, "linein"))

    for w, title, walks in (("W4", "W4 size", ("plain-stream", "plain-listing")),
                            ("W4h", "W4h header", ("plain-linein",))):
        pkg = find(selected, f"{title} of every message, 10,000", "package")
        best, best_key = best_of(selected, f"{title} of every message, 10,000", walks)
        add(f"{w} package / best plain-REXX walk ({best_key})", pkg, best)
        small = find(selected, f"{title} of every message, 100 ", "package")
        add(f"{w} package per call: 10,000 messages / 100 messages", pkg, small, "per_call", "≤ 3")
        add(f"{w} package / rescan per call (per call)", pkg,
            find(selected, f"{title} of every message, 10,000", "rescan"), "per_call")
        if w == "W4":
            add(f"{w} package / plain REXX rescanning per call (per call)", pkg,
                find(selected, f"{title} of every message, 10,000", "plain-rescan"), "per_call")

    rows += identifier_and_listing_ratio_rows(selected)
    rows += gluster_ratio_rows(selected)
    rows += scale_ratio_rows(selected)

    for w, title in (("W4o", "W4o size"), ("W4ho", "W4ho header")):
        owned = find(selected, f"{title} of every message, 10,000", "package")
        add(f"{w} package per call, acting as the owner / as root over its own Maildir", owned,
            find(selected, f"{title} of every message, 10,000", "package-root"), "per_call")
    add("W4o package per call: 10,000 messages / 100 messages",
        find(selected, "W4o size of every message, 10,000", "package"),
        find(selected, "W4o size of every message, 100 ", "package"), "per_call")

    pkg = find(selected, "W5", "package")
    add("W5 package / Python Maildir.add", pkg, find(selected, "W5", "python"))
    add("W5 package / mdeliver", pkg, find(selected, "W5", "mblaze"))
    best, best_key = best_of(selected, "W5", ("plain-charin", "plain-copy"))
    add(f"W5 package / best plain REXX ({best_key})", pkg, best)
    pkg = find(selected, "W6", "package")
    best, best_key = best_of(selected, "W6", ("plain-charin", "plain-copy"))
    add(f"W6 package / best plain REXX ({best_key})", pkg, best)
    add("W6 package / Python", pkg, find(selected, "W6", "python"))
    add("W9 package (pop3d.rexx) / Dovecot pop3", find(selected, "W9", "package"),
        find(selected, "W9", "dovecot"), target="≤ 0.9")
    # What fetchmail alone costs: a server that has every answer ready.
    add("W9 floor (pop3-floor) / Dovecot pop3", find(selected, "W9", "floor"), find(selected, "W9", "dovecot"))
    add("W9 package (pop3d.rexx) / floor", find(selected, "W9", "package"), find(selected, "W9", "floor"))

    extra = []
    for title in (big, "W3 memory"):
        pkg, lin = find(selected, title, "package"), find(selected, title, "linein")
        if pkg and lin:
            extra.append(f"{(pkg['rss'] - lin['rss']) / 1024:+.1f} MB")
    if len(extra) == 2:
        rows.append(("W3 package peak RSS above linein's (same stem): 500,000 / 50,000 lines",
                     " / ".join(extra), "flat"))
    return rows


def ratio_row(name, a, b, field="total", target=""):
    """(name, a / b, target), or None when either is missing."""
    if not (a and b and b[field]):
        return None
    value = a[field] / b[field]
    return name, f"{value:.2f}" if value >= 0.1 else f"{value:.2g}", target


def identifier_and_listing_ratio_rows(selected):
    """W7 and W7h against the walks by number, W8 against the walks."""
    rows = []
    for w, title, small_title in (("W7", "W7 size of every message by identifier, 10,000",
                                   "W7 size of every message by identifier, 100 "),
                                  ("W7h", "W7h header of every message by identifier, 10,000",
                                   "W7h header of every message by identifier, 100 ")):
        by_uidl, by_number = find(selected, title, "package-uidl"), find(selected, title, "package")
        base = "W4" if w == "W7" else "W4h"
        rows.append(ratio_row(f"{w} package per call / {base} package per call (10,000 messages)",
                              by_uidl, by_number, "per_call", "≤ 1.2"))
        rows.append(ratio_row(f"{w} package per call: 10,000 messages / 100 messages", by_uidl,
                              find(selected, small_title, "package-uidl"), "per_call",
                              "≤ 1.5" if w == "W7" else ""))
        rows.append(ratio_row(f"{w} package / plain REXX by identifier", by_uidl,
                              find(selected, title, "plain-uidl")))
    w8 = "W8 size of every message from one listing"
    pkg = find(selected, w8, "package")
    best, best_key = best_of(selected, w8, ("plain-stream", "plain-listing"))
    rows.append(ratio_row(f"W8 package / best plain-REXX walk ({best_key})", pkg, best, target="≤ 0.5"))
    rows.append(ratio_row("W8 package / mblaze (mlist, mscan)", pkg, find(selected, w8, "mblaze")))
    rows.append(ratio_row("W8 package / its floor (BenchListing)", pkg, find(selected, w8, "floor"),
                          target="≤ 1.15"))
    rows.append(ratio_row(f"W8 floor / best plain-REXX walk ({best_key})", find(selected, w8, "floor"), best))
    rows.append(ratio_row("W8 package / W4 package (a call per message)", pkg,
                          find(selected, "W4 size of every message, 10,000", "package")))
    w10 = "W10 List-Id and Subject"
    pkg = find(selected, w10, "package")
    rows.append(ratio_row("W10 package / mblaze (mlist, mhdr)", pkg, find(selected, w10, "mblaze"),
                          target="≤ 0.8"))
    rows.append(ratio_row("W10 package / its floor (BenchFields)", pkg,
                          find(selected, w10, "floor"), target="≤ 1.3"))
    rows.append(ratio_row("W10 package / plain REXX", pkg, find(selected, w10, "plain")))
    rows.append(ratio_row("W10 package / Python email", pkg, find(selected, w10, "python")))
    return [row for row in rows if row]


def memory_table(selected):
    big, small = "W3 500,000", "W3 memory"
    cells = []
    for title, lines in ((big, "500,000 (32 MB)"), (small, "50,000 (3.2 MB)")):
        pkg, lin = find(selected, title, "package"), find(selected, title, "linein")
        if pkg and lin:
            cells.append(f"| {lines} | {fmt_rss(pkg['rss'])} | {fmt_rss(lin['rss'])} "
                         f"| {(pkg['rss'] - lin['rss']) / 1024:+.1f} MB |")
    if not cells:
        return []
    return ["| Message lines | package peak RSS | linein peak RSS (same stem) | package − linein |",
            "|---|---:|---:|---:|", *cells]


def command_output(argv):
    try:
        return subprocess.run(argv, capture_output=True, text=True, check=False).stdout.strip()
    except OSError:
        return "?"


def loaded_library():
    """The package library Regina really loads, and whether it is the build
    alone."""
    try:
        text, _ = execute(["regina", "./loaded.rexx"])
    except RuntimeError as error:
        return f"not loadable: {str(error).splitlines()[-1]}", False
    paths = [line.split(None, 1)[1] for line in text.splitlines() if line.startswith("LOADED ")]
    expected = os.path.realpath(ENV["BENCH_PACKAGE_LIBRARY"])
    return " and ".join(paths), [os.path.realpath(p) for p in paths] == [expected]


def machine_lines(reps, budget, loaded):
    cpu = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    regina = command_output(["sh", "-c", "regina -v 2>&1"]).splitlines()
    dpkg = lambda p: command_output(["dpkg-query", "-W", "-f=${Version}", p])
    if os.environ.get("BENCH_PACKAGE_REV"):
        package = f"commit {os.environ['BENCH_PACKAGE_REV']} (exported with git archive)"
    else:
        commit = command_output(["git", "-C", ROOT, "log", "-1", "--format=%h", "--", "src", "CMakeLists.txt"])
        dirty = command_output(["git", "-C", ROOT, "status", "--porcelain", "--", "src", "CMakeLists.txt"])
        package = f"the working tree, src last changed in commit {commit}" + \
            (" plus uncommitted changes" if dirty else "")
    return [
        f"- Date: {datetime.datetime.now().strftime('%Y-%m-%d %H:%M %Z').strip()}",
        f"- Machine: {os.cpu_count()} CPUs (nproc {command_output(['nproc'])}), {cpu}, "
        f"kernel {platform.release()}",
        f"- Regina: {regina[0] if regina else '?'} (Debian regina-rexx {dpkg('regina-rexx')}); "
        f"Python {platform.python_version()}; mblaze {dpkg('mblaze')}; "
        f"fetchmail {dpkg('fetchmail')}; Dovecot {dpkg('dovecot-pop3d')}; "
        f"GlusterFS {dpkg('glusterfs-server')} (WG: replica 2, two bricks on this machine's disk, "
        "FUSE mounts, over the loopback)",
        f"- Package: Release build of {package}; loaded from {loaded[0]}"
        f"{'' if loaded[1] else ' (PROBLEM: not the build under test)'}",
        f"- Runs: up to {reps} per contender ({SLOW_REPS} when one run takes over "
        f"{SLOW_SECONDS:.0f} s); sampled walks sized to about {budget:.0f} s per run",
    ]


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def report(selected, reps, budget, load_before, loaded):
    lines = ["# Benchmark results", "", *machine_lines(reps, budget, loaded),
             f"- Load average (1, 5, 15 min): {load_before} before the runs, {load_average()} after "
             "(the runs keep about one of the 2 cores busy; load above that is other work competing with them)", "",
             "## Medians", "", *timing_table(selected), ""]
    rows = ratio_rows(selected)
    if rows:
        lines += ["## Ratios", "", "| Ratio | Value | Target |", "|---|---:|---|",
                  *[f"| {name} | {value} | {target} |" for name, value, target in rows], ""]
    memory = memory_table(selected)
    if memory:
        lines += ["## Memory during W3", "", *memory, ""]
    return "\n".join(lines)


GROUPS = ["W1", "W2", "W3", "W4", "W4h", "W4o", "W4ho", "W5", "W6", "W7", "W7h", "W8", "W9", "W10",
          "WG", "WS"]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--budget", type=float, default=8.0,
                        help="seconds one run of a sampled walk may take (default 8)")
    parser.add_argument("workloads", nargs="*", help=f"any of {' '.join(GROUPS)} (default: all)")
    args = parser.parse_args()
    wanted = set()
    for name in args.workloads or GROUPS:
        match = [g for g in GROUPS if g.lower() == name.lower()]
        if not match:
            parser.error(f"unknown workload {name}; choose from {' '.join(GROUPS)}")
        wanted.add(match[0])
    os.makedirs(WORK, exist_ok=True)
    selected = [w for w in workloads() + gluster_workloads() + scale_workloads()
                if w.group in wanted]
    prepare_scale(selected)
    loaded = loaded_library()
    print(f"package library: {loaded[0]}", flush=True)
    if not loaded[1]:
        print("WARNING: Regina loads another copy of the package than the one just built",
              flush=True)
    load_before = load_average()
    try:
        for w in selected:
            if w.group == "WG":
                VOLUME.start()
                if VOLUME.problem:
                    w.skipped = VOLUME.problem
                    print(f"== {w.title}: skipped", flush=True)
                    continue
            if w.skipped:
                print(f"== {w.title}: skipped: {w.skipped}", flush=True)
                continue
            run_workload(w, args.reps, args.budget)
    finally:
        VOLUME.stop()
    text = report(selected, args.reps, args.budget, load_before, loaded)
    print()
    print(text)
    with open(os.path.join(OUT, "results.md"), "w") as f:
        f.write(text)
    shutil.rmtree(WORK, ignore_errors=True)


TIME = "/usr/bin/time"
PYTHON = os.environ.get("BENCH_PYTHON", sys.executable)
ENV = environment()

if __name__ == "__main__":
    main()
