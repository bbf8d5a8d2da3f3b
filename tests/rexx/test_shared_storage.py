"""Two mail hosts on one Maildir on shared storage: a replica-2 GlusterFS
volume on this machine, mounted twice through FUSE, each mount used by
processes that run under their own host's name.

tests/gluster/with-volume starts the volume and runs this module beside it
(CTest does that: `ctest -R rexx.test_shared_storage`); run alone, the
module skips. Every procedure loads the library under test by its full path
(ZU_LIBRARY), as everywhere else.
"""

import hashlib
import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

from harness import (CANNOT_MOVE, DELETED, FLAGS_SET, MAIL_OK, MEET, MOVED, NOT_DELETED,
                     NOT_PRESENT, RexxTestCase, interpreter_env)

MOUNT_A = os.environ.get("ZU_GLUSTER_MOUNT_A", "")
MOUNT_B = os.environ.get("ZU_GLUSTER_MOUNT_B", "")
HOST_A = os.environ.get("ZU_GLUSTER_HOST_A", "")
HOST_B = os.environ.get("ZU_GLUSTER_HOST_B", "")

STORED = "OK. Mail stored."
CREATED = "OK. Mailbox created."
DELIVERIES = 400
# Host B stops after this many rounds even if host A never finishes.
MAX_ROUNDS = 2000


def on_host(host, command):
    """The command run under the host name `host` (in a UTS namespace of its
    own), as it would run on that host."""
    return ["unshare", "--uts", "sh", "-c", 'hostname "$0" && exec "$@"', host, *command]


def message(seq):
    digest = hashlib.sha256(str(seq).encode()).hexdigest()
    return f"X-Seq: {seq}\nSubject: shared {seq}\n\n{digest}\n{digest[::-1]}\n".encode()


def sequence_of(data):
    """The sequence number a message's bytes were made from, or None when
    they are not exactly such a message (a partial or foreign file)."""
    first = data.split(b"\n", 1)[0]
    if not first.startswith(b"X-Seq: "):
        return None
    try:
        seq = int(first[len(b"X-Seq: "):])
    except ValueError:
        return None
    return seq if message(seq) == data else None


def make_maildir(path, folders=()):
    for sub in ("cur", "new", "tmp"):
        (path / sub).mkdir(parents=True)
    for folder in folders:
        for sub in ("cur", "new", "tmp"):
            (path / f".{folder}" / sub).mkdir(parents=True)
        (path / f".{folder}" / "maildirfolder").write_bytes(b"")


DELIVERER = """
parse arg maildir sources count
call RxFuncAdd 'SysLoadFuncs', 'regutil', 'SysLoadFuncs'; call SysLoadFuncs
do seq = 1 to count
  say 'STORED' seq ZuStoreMail('', maildir, sources'/'seq'.eml')
  /* a little time for the other host between deliveries */
  call SysSleep 0.01
end
"""

# Each round: both listings, then four messages taken from the listing,
# each read whole before anything is done to it: one deleted by number
# (first, while the listing's numbers still hold: only deliveries, which
# come last in delivery order, happen meanwhile), one deleted by
# identifier, one flagged and one moved into Archive.
WORKER = """
parse arg maildir stop maxrounds
flags.0 = 'S'; flags.1 = 'FS'; flags.2 = 'RS'; flags.3 = ''; flags.4 = 'DFS'
do round = 1 to maxrounds
  finished = stream(stop, 'c', 'query exists') \\= ''
  answer = ZuUidlMail('', maildir, 'U.')
  line = ''
  do i = 1 to U.0
    line = line U.i
  end
  say 'UIDL' round answer
  say 'UIDS' round line
  answer = ZuListMail('', maildir, 'L.')
  line = ''
  do i = 1 to L.0
    parse var L.i . . . uid
    line = line uid
  end
  say 'LIST' round answer
  say 'LISTED' round line
  if L.0 >= 4 then do
    first = 1 + (round * 13) // L.0
    do k = 0 to 3
      n = 1 + (first - 1 + k) // L.0
      parse var L.n . . . uid
      answer = ZuUidlRetrMail('', maildir, 'M.', uid)
      text = ''
      if answer = 'OK. Mail retrieved.' then do
        text = M.1
        do j = 2 to M.0
          text = text || '0a'x || M.j
        end
      end
      say 'READ' uid c2x(text) answer
      if answer \\= 'OK. Mail retrieved.' then iterate
      select
        when k = 0 then say 'DELN' uid n ZuDeleMail('', maildir, n)
        when k = 1 then say 'DELE' uid ZuUidlDeleMail('', maildir, uid)
        when k = 2 then do
          r = round // 5
          f = flags.r
          say 'FLAG' uid f'.' ZuUidlFlagMail('', maildir, uid, f)
        end
        otherwise say 'MOVE' uid ZuUidlMoveMail('', maildir, uid, 'Archive')
      end
    end
  end
  if finished then leave
end
say 'ROUNDS' round
"""

LISTINGS = """
parse arg maildir
do m = 1 to 2
  mailbox = word('INBOX Archive', m)
  answer = ZuUidlMail(mailbox, maildir, 'U.')
  line = ''
  do i = 1 to U.0
    line = line U.i
  end
  say 'UIDL' mailbox answer
  say 'UIDS' mailbox line
  answer = ZuListMail(mailbox, maildir, 'L.')
  line = ''
  do i = 1 to L.0
    parse var L.i . . . uid
    line = line uid
  end
  say 'LIST' mailbox answer
  say 'LISTED' mailbox line
end
"""


def repeated(identifiers):
    seen, repeats = set(), []
    for identifier in identifiers:
        if identifier in seen:
            repeats.append(identifier)
        seen.add(identifier)
    return repeats


class SharedStorageCase(RexxTestCase):
    timeout = 300

    def setUp(self):
        if not (MOUNT_A and MOUNT_B and HOST_A and HOST_B):
            self.skipTest("needs a GlusterFS volume: run through tests/gluster/with-volume "
                          "(ctest -R rexx.test_shared_storage does)")
        super().setUp()
        # One directory on the volume per test; each host sees it through
        # its own mount.
        self.shared_a = pathlib.Path(tempfile.mkdtemp(prefix=f"{self._testMethodName}-",
                                                      dir=MOUNT_A))
        self.shared_b = pathlib.Path(MOUNT_B) / self.shared_a.name
        self.addCleanup(shutil.rmtree, self.shared_a, ignore_errors=True)

    def start(self, host, path, *args):
        """A procedure run on `host`. What it says goes to files, not pipes:
        a pipe nobody reads while the test waits for another process would
        stop it as soon as it is full."""
        said = tempfile.mkstemp(prefix="said-", dir=self.tmp)[1]
        with open(said, "wb") as stdout, open(said + ".err", "wb") as stderr:
            process = subprocess.Popen(on_host(host, ["regina", str(path), *map(str, args)]),
                                       cwd=self.tmp, env=interpreter_env(), stdout=stdout,
                                       stderr=stderr)
        process.said = pathlib.Path(said)
        return process

    def finish(self, processes):
        """The lines each process said, in order; none outlives the test."""
        try:
            outputs = []
            for process in processes:
                process.wait(timeout=self.timeout)
                stdout = process.said.read_bytes().decode("latin-1")
                stderr = pathlib.Path(f"{process.said}.err").read_bytes().decode("latin-1")
                self.assertEqual(process.returncode, 0, stdout[-2000:] + stderr)
                outputs.append(stdout.splitlines())
            return outputs
        finally:
            for process in processes:
                if process.poll() is None:
                    process.kill()
                    process.wait()

    def procedure_file(self, name, body):
        path = self.tmp / name
        path.write_text(self.procedure(body).read_text(), encoding="latin-1")
        return path


class TwoHostsOneMaildir(SharedStorageCase):
    def test_deliveries_on_one_host_while_the_other_reads_flags_moves_and_deletes(self):
        box_a, box_b = self.shared_a / "Maildir", self.shared_b / "Maildir"
        make_maildir(box_a)
        sources = self.tmp / "sources"
        sources.mkdir()
        for seq in range(1, DELIVERIES + 1):
            (sources / f"{seq}.eml").write_bytes(message(seq))

        # Host B makes the folder the moves go to; should that fail, the
        # folder is made here, so that the moves are judged on their own.
        create = self.procedure_file(
            "create.rexx", "say 'CREATE='ZuCreateMailbox('Archive', arg(1))\n")
        created = self.finish([self.start(HOST_B, create, box_b)])[0]
        created = [line.split("=", 1)[1] for line in created if line.startswith("CREATE=")]
        if not (box_a / ".Archive" / "cur").is_dir():
            shutil.rmtree(box_a / ".Archive", ignore_errors=True)
            make_maildir(box_a / ".Archive")

        stop = self.tmp / "stop"
        deliverer = self.procedure_file("deliverer.rexx", DELIVERER)
        worker = self.procedure_file("worker.rexx", WORKER)
        processes = [self.start(HOST_B, worker, box_b, stop, MAX_ROUNDS)]
        try:
            processes.append(self.start(HOST_A, deliverer, box_a, sources, DELIVERIES))
            delivered = self.finish(processes[1:])[0]
        finally:
            stop.write_text("")
        worked = self.finish(processes[:1])[0]
        final = self.finish([self.start(HOST_A, self.procedure_file("listings.rexx", LISTINGS),
                                        box_a)])[0]

        problems = self.judge(box_a, created, delivered, worked, final)
        for check, found in problems.items():
            with self.subTest(check=check):
                if found:
                    self.fail(f"{check}: {len(found)}, such as {found[:3]}")

    def judge(self, box, created, delivered, worked, final):
        """What went wrong, by check."""
        problems = {check: [] for check in (
            "answers of the deliveries on host A", "the host name in the unique names",
            "answer of the folder's creation", "listing answers",
            "identifier listed twice in one listing", "read answers", "partial read",
            "delete answers", "flag answers", "move answers",
            "lost", "deleted twice", "deleted and still there", "in two places",
            "partial or foreign file", "left in tmp/", "moved but not in Archive",
            "in Archive without a move", "flags not as set",
            "final listings differ from the files")}

        stored = {}
        for line in delivered:
            _, seq, answer = line.split(" ", 2)
            stored[int(seq)] = answer
        if set(stored) != set(range(1, DELIVERIES + 1)) or set(stored.values()) != {STORED}:
            problems["answers of the deliveries on host A"].append(
                sorted({a for a in stored.values()}) + [f"{len(stored)} of {DELIVERIES}"])
        if created != [CREATED]:
            problems["answer of the folder's creation"].append(created)

        seq_of = {}          # identifier -> sequence number, from reads
        deletions = {}       # identifier -> successful deletions
        flags = {}           # identifier -> flags of the last successful flag change
        moved = set()
        for line in worked:
            kind, _, rest = line.partition(" ")
            if kind in ("UIDL", "LIST"):
                answer = rest.split(" ", 1)[1]
                if not answer.startswith("OK. "):
                    problems["listing answers"].append(line)
            elif kind in ("UIDS", "LISTED"):
                round_, _, identifiers = rest.partition(" ")
                repeats = repeated(identifiers.split())
                if repeats:
                    problems["identifier listed twice in one listing"].append(
                        f"{kind} round {round_}: {repeats}")
            elif kind == "READ":
                identifier, text, answer = rest.split(" ", 2)
                if answer != MAIL_OK:
                    problems["read answers"].append(line)
                    continue
                seq = sequence_of(bytes.fromhex(text))
                if seq is None:
                    problems["partial read"].append(identifier)
                else:
                    seq_of[identifier] = seq
            elif kind in ("DELE", "DELN"):
                if kind == "DELN":
                    identifier, _, answer = rest.split(" ", 2)
                else:
                    identifier, answer = rest.split(" ", 1)
                if answer == DELETED:
                    deletions[identifier] = deletions.get(identifier, 0) + 1
                else:
                    problems["delete answers"].append(line)
            elif kind == "FLAG":
                identifier, wanted, answer = rest.split(" ", 2)
                if answer == FLAGS_SET:
                    flags[identifier] = "".join(sorted(wanted.rstrip(".")))
                else:
                    problems["flag answers"].append(line)
            elif kind == "MOVE":
                identifier, answer = rest.split(" ", 1)
                if answer == MOVED:
                    moved.add(identifier)
                else:
                    problems["move answers"].append(line)

        # Where every message is now, as host A's mount shows the bricks.
        places = {}
        names = {}
        for mailbox, root in (("INBOX", box), ("Archive", box / ".Archive")):
            leftovers = sorted(os.listdir(root / "tmp"))
            if leftovers:
                problems["left in tmp/"].append(f"{mailbox}: {leftovers}")
            for sub in ("new", "cur"):
                for name in sorted(os.listdir(root / sub)):
                    seq = sequence_of((root / sub / name).read_bytes())
                    identifier = name.split(":")[0]
                    if not identifier.endswith("." + HOST_A):
                        problems["the host name in the unique names"].append(name)
                    if seq is None:
                        problems["partial or foreign file"].append(f"{mailbox} {sub}/{name}")
                        continue
                    places.setdefault(seq, []).append((mailbox, sub, name))
                    names[identifier] = (mailbox, sub, name)

        identifier_of = {seq: identifier for identifier, seq in seq_of.items()}
        for seq in range(1, DELIVERIES + 1):
            found = places.get(seq, [])
            identifier = identifier_of.get(seq)
            deleted = deletions.get(identifier, 0) if identifier else 0
            if not found and not deleted:
                problems["lost"].append(seq)
            if deleted > 1:
                problems["deleted twice"].append(identifier)
            if found and deleted:
                problems["deleted and still there"].append(found)
            if len(found) > 1:
                problems["in two places"].append(found)
        for identifier in moved:
            if names.get(identifier, ("",))[0] != "Archive":
                problems["moved but not in Archive"].append((identifier, names.get(identifier)))
        for identifier, (mailbox, _, _) in names.items():
            if mailbox == "Archive" and identifier not in moved:
                problems["in Archive without a move"].append(identifier)
        for identifier, wanted in flags.items():
            if identifier in names:
                _, sub, name = names[identifier]
                if (sub, name) != ("cur", f"{identifier}:2,{wanted}"):
                    problems["flags not as set"].append((identifier, wanted, sub, name))

        # Host A's own listings of both mailboxes, after it all.
        said = {}
        for line in final:
            kind, mailbox, rest = (line.split(" ", 2) + [""])[:3]
            said[(kind, mailbox)] = rest
        for mailbox in ("INBOX", "Archive"):
            files = sorted(i for i, (m, _, _) in names.items() if m == mailbox)
            for kind, listed in (("UIDL", "UIDS"), ("LIST", "LISTED")):
                identifiers = said.get((listed, mailbox), "").split()
                if said.get((kind, mailbox)) != f"OK. {len(files)} messages." or \
                        sorted(identifiers) != files:
                    problems["final listings differ from the files"].append(
                        f"{kind} {mailbox}: {said.get((kind, mailbox))}, "
                        f"{len(identifiers)} listed, {len(files)} files")
                repeats = repeated(identifiers)
                if repeats:
                    problems["identifier listed twice in one listing"].append(
                        f"final {kind} {mailbox}: {repeats}")
        return problems


TWINS = """
parse arg maildir
say 'UIDL' ZuUidlMail('', maildir, 'U.')
do i = 1 to U.0
  answer = ZuUidlRetrMail('', maildir, 'M.', U.i)
  text = ''
  if answer = 'OK. Mail retrieved.' then do
    text = M.1
    do j = 2 to M.0
      text = text || '0a'x || M.j
    end
  end
  say 'READ' U.i c2x(text) answer
end
say 'LIST' ZuListMail('', maildir, 'L.')
do i = 1 to L.0
  parse var L.i . . . uid
  say 'LISTED' uid
end
"""


class TwinsOnTheVolume(SharedStorageCase):
    def test_twins_get_identifiers_of_their_own(self):
        # One unique name in new/ and in cur/ (as a restore or a second
        # delivery path can leave them): two messages, which host B lists
        # under two identifiers, each reaching its own message.
        box_a, box_b = self.shared_a / "Maildir", self.shared_b / "Maildir"
        make_maildir(box_a)
        twin = f"1700000000.M1P1.{HOST_A}"
        (box_a / "new" / twin).write_bytes(message(1))
        (box_a / "cur" / f"{twin}:2,S").write_bytes(message(2))
        said = self.finish([self.start(HOST_B, self.procedure_file("twins.rexx", TWINS),
                                       box_b)])[0]
        reads = [line.split(" ", 3)[1:] for line in said if line.startswith("READ ")]
        listed = [line.split(" ", 1)[1] for line in said if line.startswith("LISTED ")]
        self.assertIn("UIDL OK. 2 messages.", said)
        self.assertIn("LIST OK. 2 messages.", said)
        self.assertEqual(repeated(identifier for identifier, _, _ in reads), [], said)
        self.assertEqual(repeated(listed), [], said)
        self.assertEqual(sorted(sequence_of(bytes.fromhex(text)) if answer == MAIL_OK else answer
                                for _, text, answer in reads), [1, 2], said)
        files = [name.split(":")[0] for sub in ("new", "cur") for name in os.listdir(box_a / sub)]
        self.assertEqual(len(set(files)), 2, files)
        self.assertEqual(os.listdir(box_a / "tmp"), [])


# Both hosts take the same message at the same moment, message after
# message; each announces that it reached message i and waits for the other.
RACER = """
parse arg me other mode count target maildir sync
do i = 1 to count
  uid = '1'right(i, 9, '0')'.M'i'P1.h'
  call meet sync, me, other, i
  if mode = 'move' then answer = ZuUidlMoveMail('', maildir, uid, target)
  else answer = ZuUidlDeleMail('', maildir, uid)
  say 'ANSWER' i answer
end
exit
""" + MEET

RACED = 20
SUCCESS = {"move": MOVED, "delete": DELETED}
LOSSES = {"move": {NOT_PRESENT, CANNOT_MOVE}, "delete": {NOT_PRESENT, NOT_DELETED}}


def race_uid(i):
    return f"{1000000000 + i}.M{i}P1.h"


class TwoHostsOneMessage(SharedStorageCase):
    """Of two hosts that delete or move one message at the same moment,
    exactly one succeeds, and the message is where it put it, whole."""

    def test_both_hosts_take_the_same_messages(self):
        cases = [(("delete", ""), ("delete", "")),
                 (("move", "Archive"), ("move", "Trash")),
                 (("move", "Archive"), ("delete", ""))]
        racer = self.procedure_file("racer.rexx", RACER)
        for first, second in cases:
            with self.subTest(host_a=first, host_b=second):
                name = f"{first[0]}-{first[1]}-{second[0]}-{second[1]}"
                box_a, box_b = self.shared_a / name, self.shared_b / name
                make_maildir(box_a, ("Archive", "Trash"))
                for i in range(1, RACED + 1):
                    where = f"new/{race_uid(i)}" if i % 2 else f"cur/{race_uid(i)}:2,S"
                    (box_a / where).write_bytes(message(i))
                sync = pathlib.Path(tempfile.mkdtemp(prefix="sync-", dir=self.tmp))
                outputs = self.finish([
                    self.start(host, racer, me, other, mode, RACED, target or "-", box, sync)
                    for host, me, other, (mode, target), box in (
                        (HOST_A, "a", "b", first, box_a), (HOST_B, "b", "a", second, box_b))])
                answers = [{int(line.split(" ", 2)[1]): line.split(" ", 2)[2]
                            for line in output if line.startswith("ANSWER ")}
                           for output in outputs]
                for i in range(1, RACED + 1):
                    outcome = [answers[0].get(i), answers[1].get(i)]
                    modes = (first, second)
                    won = [answer == SUCCESS[mode] for answer, (mode, _) in zip(outcome, modes)]
                    self.assertEqual(won.count(True), 1, (i, outcome))
                    winner = won.index(True)
                    self.assertIn(outcome[1 - winner], LOSSES[modes[1 - winner][0]], (i, outcome))
                    target = modes[winner][1]
                    found = sorted(str(p.relative_to(box_a)) for p in box_a.rglob("*")
                                   if p.is_file() and p.name.split(":")[0] == race_uid(i))
                    where = f"new/{race_uid(i)}" if i % 2 else f"cur/{race_uid(i)}:2,S"
                    self.assertEqual(found, [f".{target}/{where}"] if target else [], (i, outcome))
                    for place in found:
                        self.assertEqual((box_a / place).read_bytes(), message(i))
                for mailbox in (box_a, box_a / ".Archive", box_a / ".Trash"):
                    self.assertEqual(os.listdir(mailbox / "tmp"), [])


if __name__ == "__main__":
    unittest.main()
