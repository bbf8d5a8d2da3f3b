"""Races the added functions must survive without a lock: two procedures
moving or deleting one message at the same moment (exactly one succeeds,
nothing is lost), a move while another program keeps renaming the message
to change its flags (the message is always in exactly one place), flag
changes while a mail reader changes other flags of the same messages (no
flag either sets is lost), and two procedures making the same mailboxes."""

import os
import pathlib
import subprocess
import sys
import tempfile
import time
import unittest

from harness import (CANNOT_MOVE, DELETED, FLAGS_SET, MEET, MOVED, NOT_DELETED, NOT_PRESENT,
                     RexxTestCase, interpreter_env, places)

MESSAGES = 30
OTHERS = 2000

# Each procedure announces that it reached message i, waits until the other
# did too, then makes its call: the two calls start together every time.
RACER = """
parse arg me other mode count target
maildir = '{maildir}'
sync = '{sync}'
do i = 1 to count
  uid = '1'right(i, 9, '0')'.M'i'P1.h'
  call meet sync, me, other, i
  select
    when mode = 'move' then answer = ZuUidlMoveMail('', maildir, uid, target)
    when mode = 'delete' then answer = ZuUidlDeleMail('', maildir, uid)
    when mode = 'movefirst' then answer = ZuMoveMail('', maildir, 1, target)
    when mode = 'deletefirst' then answer = ZuDeleMail('', maildir, 1)
  end
  say 'ANSWER' i answer
end
exit
""" + MEET

LOSSES = {"move": {NOT_PRESENT, CANNOT_MOVE}, "movefirst": {NOT_PRESENT, CANNOT_MOVE},
          "delete": {NOT_PRESENT, NOT_DELETED}, "deletefirst": {NOT_PRESENT, NOT_DELETED}}
SUCCESS = {"move": MOVED, "movefirst": MOVED, "delete": DELETED, "deletefirst": DELETED}


def uid(i):
    return f"{1000000000 + i}.M{i}P1.h"


def make_folder(root, name):
    for sub in ("cur", "new", "tmp"):
        (root / f".{name}" / sub).mkdir(parents=True)


class RaceTestCase(RexxTestCase):
    timeout = 300

    def fill(self, count, others=OTHERS):
        """INBOX with `count` messages, every other one in cur/ with flags,
        after many others: reading the Maildir then takes longer than the
        two procedures are apart, so that both find the message before
        either changes it. Folders Archive and Trash."""
        others = {f"cur/{2000000000 + i}.M{i}P2.other:2,S": "Subject: other\n"
                  for i in range(others)}
        box = self.maildir({**others, **{
            (f"new/{uid(i)}" if i % 2 else f"cur/{uid(i)}:2,S"):
            f"Subject: {i}\n\n{'body ' * i}\n" for i in range(1, count + 1)}})
        make_folder(box.path, "Archive")
        make_folder(box.path, "Trash")
        return box

    def race(self, box, first, second, count=MESSAGES):
        """Runs two racers, each (mode, target); their answers by message
        index."""
        sync = pathlib.Path(tempfile.mkdtemp(prefix="race-", dir=self.tmp))
        path = sync / "racer.rexx"
        path.write_text(self.procedure(RACER.format(maildir=box.path, sync=sync)).read_text())
        outputs = self.run_together(
            ["regina", str(path), me, other, mode, str(count), target]
            for me, other, (mode, target) in (("a", "b", first), ("b", "a", second)))
        answers = []
        for output in outputs:
            said = {}
            for line in output:
                _, index, answer = line.split(" ", 2)
                said[int(index)] = answer
            self.assertEqual(sorted(said), list(range(1, count + 1)))
            answers.append(said)
        return answers

    def run_together(self, commands):
        """Runs the commands side by side; the lines each said. None outlives
        the test."""
        processes = []
        try:
            for command in commands:
                processes.append(subprocess.Popen(command, cwd=self.tmp, env=interpreter_env(),
                                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE))
            outputs = []
            for process in processes:
                stdout, stderr = process.communicate(timeout=self.timeout)
                self.assertEqual(process.returncode, 0, stdout.decode() + stderr.decode())
                outputs.append(stdout.decode().splitlines())
            return outputs
        finally:
            for process in processes:
                if process.poll() is None:
                    process.kill()
                    process.wait()

    def content(self, i):
        return f"Subject: {i}\n\n{'body ' * i}\n".encode()


class TwoProceduresOneMessage(RaceTestCase):
    def check_one_winner(self, box, first, second, elsewhere=None):
        """Every message: exactly one racer succeeded, the other answered a
        loss, and the message is where the winner put it, whole."""
        answers = self.race(box, first, second)
        for i in range(1, MESSAGES + 1):
            with self.subTest(message=i):
                outcome = [answers[0][i], answers[1][i]]
                succeeded = [answer == SUCCESS[mode] for answer, (mode, _) in
                             zip(outcome, (first, second))]
                self.assertEqual(succeeded.count(True), 1, outcome)
                winner = succeeded.index(True)
                loser = 1 - winner
                self.assertIn(outcome[loser], LOSSES[(first, second)[loser][0]], outcome)
                found = places(box.path, uid(i)) + (
                    [f"far:{p}" for p in places(elsewhere, uid(i))] if elsewhere else [])
                self.assertEqual(found, self.moved_to((first, second)[winner][1], i))
                for place in found:
                    path = elsewhere / place[4:] if place.startswith("far:") else box.path / place
                    self.assertEqual(path.read_bytes(), self.content(i))

    @staticmethod
    def moved_to(target, i):
        """Where message i is after a move to `target`; nowhere for a
        deletion (no target)."""
        name = f"{'new' if i % 2 else 'cur'}/{uid(i)}{'' if i % 2 else ':2,S'}"
        if target == "":
            return []
        if target == "Far":
            return [f"far:{name}"]
        return [f".{target}/{name}"]

    def test_two_moves_to_different_folders(self):
        box = self.fill(MESSAGES)
        self.check_one_winner(box, ("move", "Archive"), ("move", "Trash"))

    def test_a_move_and_a_delete(self):
        box = self.fill(MESSAGES)
        self.check_one_winner(box, ("move", "Archive"), ("delete", ""))

    def test_two_deletes(self):
        box = self.fill(MESSAGES)
        self.check_one_winner(box, ("delete", ""), ("delete", ""))

    def test_moves_across_file_systems_against_a_move_and_a_delete(self):
        for other in (("move", "Archive"), ("delete", ""), ("move", "Far")):
            with self.subTest(other=other):
                box = self.fill(MESSAGES)
                far = self.other_file_system(f"far-{other[0]}-{other[1]}") / "Maildir"
                for sub in ("cur", "new", "tmp"):
                    (far / sub).mkdir(parents=True)
                (box.path / ".Far").symlink_to(far)
                self.check_one_winner(box, ("move", "Far"), other, elsewhere=far)
                self.assertEqual(os.listdir(far / "tmp"), [])
                os.rename(box.path, self.tmp / f"done-{other[0]}-{other[1]}")

    def test_both_take_the_first_message(self):
        # Numbers shift as messages go: each call moves or deletes whatever
        # is first when it opens. Every call pair has at least one winner;
        # no message is moved twice or lost without a success saying so.
        for modes in ((("movefirst", "Archive"), ("movefirst", "Trash")),
                      (("movefirst", "Archive"), ("deletefirst", ""))):
            with self.subTest(modes=modes):
                box = self.fill(2 * MESSAGES)
                answers = self.race(box, *modes)
                said = [answer for one in answers for answer in one.values()]
                self.assertLessEqual(set(said), LOSSES["movefirst"] | LOSSES["deletefirst"]
                                     | {MOVED, DELETED})
                where = [places(box.path, uid(i)) for i in range(1, 2 * MESSAGES + 1)]
                self.assertLessEqual(max(len(found) for found in where), 1, where)
                moved = sum(1 for found in where if found and found[0].startswith("."))
                deleted = sum(1 for found in where if not found)
                self.assertEqual((moved, deleted), (said.count(MOVED), said.count(DELETED)))
                self.assertGreaterEqual(moved + deleted, MESSAGES)
                os.rename(box.path, self.tmp / f"done-{modes[1][0]}")


FLAGGER = """
import os, random, sys
stop = sys.argv[1]
mailboxes = sys.argv[2:]
rng = random.Random(7)
# Renames every message file it finds to new flags, in cur/ of the
# mailbox where it is, as a mail reader does; a file that has gone (moved
# by the package) is simply missed.
while not os.path.exists(stop):
    for mailbox in mailboxes:
        for sub in ("new", "cur"):
            try:
                names = os.listdir(os.path.join(mailbox, sub))
            except FileNotFoundError:
                continue
            for name in names:
                renamed = name.split(":")[0] + ":2," + rng.choice(["S", "RS", "", "FS", "DS"])
                try:
                    os.rename(os.path.join(mailbox, sub, name), os.path.join(mailbox, "cur", renamed))
                except FileNotFoundError:
                    pass
"""

MOVER = """
maildir = '{maildir}'
do i = 1 to {count}
  uid = '1'right(i, 9, '0')'.M'i'P1.h'
  say 'ANSWER' i ZuUidlMoveMail('{source}', maildir, uid, '{target}')
end
"""

class MoveWhileFlagsChange(RaceTestCase):
    def churn_and_move(self, box, folder, folder_path, phases, count=12):
        """Moves every message between INBOX and the folder, one phase
        (source, target, the mailbox a flagger renames in) after another;
        the flagger renames every file it finds there as fast as it can."""
        mailboxes = {"INBOX": box.path, folder: folder_path}
        answers = []
        for source, target, churned in phases:
            stop = self.tmp / "stop"
            flagger = subprocess.Popen([sys.executable, "-c", FLAGGER, str(stop)]
                                       + [str(mailboxes[name]) for name in churned])
            try:
                result = self.run_rexx(MOVER.format(maildir=box.path, source=source,
                                                    target=target, count=count))
            finally:
                stop.write_text("")
                flagger.wait(timeout=60)
                stop.unlink()
            answers += [line.split(" ", 2)[2] for line in result.lines
                        if line.startswith("ANSWER ")]
        self.assertEqual(len(answers), len(phases) * count)
        self.assertLessEqual(set(answers), {MOVED, CANNOT_MOVE, NOT_PRESENT})
        self.assertIn(MOVED, answers)
        for i in range(1, count + 1):
            with self.subTest(message=i):
                found = [box.path / p for p in places(box.path, uid(i))]
                if not folder_path.is_relative_to(box.path):
                    found += [folder_path / p for p in places(folder_path, uid(i))]
                self.assertEqual(len(found), 1, found)
                self.assertEqual(found[0].read_bytes(), self.content(i))
                self.assertIn(found[0].parent.name, ("cur", "new"))
        for mailbox in mailboxes.values():
            self.assertEqual(os.listdir(mailbox / "tmp"), [])

    def test_within_one_file_system(self):
        box = self.fill(12, others=0)
        both = ("INBOX", "Archive")
        self.churn_and_move(box, "Archive", box.path / ".Archive",
                            [("INBOX", "Archive", both), ("Archive", "INBOX", both)] * 2)

    def test_across_file_systems(self):
        # The flagger renames the message where it is before the move; see
        # the next test for a rename of the copy that has arrived.
        box = self.fill(12, others=0)
        far = self.other_file_system() / "Maildir"
        for sub in ("cur", "new", "tmp"):
            (far / sub).mkdir(parents=True)
        (box.path / ".Far").symlink_to(far)
        self.churn_and_move(box, "Far", far, [("INBOX", "Far", ["INBOX"]),
                                              ("Far", "INBOX", ["Far"])] * 2)

# A mail reader that adds R to every message, takes it away again in the
# next round, and so on until told to stop; then it adds it once more. Each
# rename goes from the name it has just read, as a mail reader's does, and
# when that name has gone meanwhile (the package renamed the file) it reads
# again. Before each rename it checks that R is as it left it: said
# otherwise, an update of its own was lost. Prints the losses.
READER = r"""
import os, sys
stop, box, uids = sys.argv[1], sys.argv[2], sys.argv[3:]
left_with_r = {}
lost = []

def current(uid):
    for sub in ("cur", "new"):
        for name in os.listdir(os.path.join(box, sub)):
            if name.split(":")[0] == uid:
                return sub, name
    return None

def give_r(uid, wanted):
    while True:
        found = current(uid)
        if found is None:
            continue  # a listing can miss a file while it is renamed
        sub, name = found
        flags = name.partition(":2,")[2]
        if uid in left_with_r and ("R" in flags) != left_with_r[uid]:
            lost.append(f"{uid}: R {'gone' if left_with_r[uid] else 'back'} in {name}")
        letters = (set(flags) - {"R"}) | ({"R"} if wanted else set())
        renamed = uid + ":2," + "".join(sorted(letters))
        try:
            os.rename(os.path.join(box, sub, name), os.path.join(box, "cur", renamed))
        except FileNotFoundError:
            continue
        left_with_r[uid] = wanted
        return

wanted = True
while not os.path.exists(stop):
    for uid in uids:
        give_r(uid, wanted)
    wanted = not wanted
for uid in uids:
    give_r(uid, True)
print("\n".join(lost))
"""

# Takes S away from every message and adds it again, round after round.
FLAG_CHANGER = """
maildir = '{maildir}'
uids = '{uids}'
do round = 1 to {rounds}
  do i = 1 to words(uids)
    say 'ANSWER' ZuUidlFlagMail('', maildir, word(uids, i), '-S')
    say 'ANSWER' ZuUidlFlagMail('', maildir, word(uids, i), '+S')
  end
end
"""


class FlagChangesWhileAReaderFlags(RaceTestCase):
    def test_no_flag_either_sets_is_lost(self):
        # The package's renames and the reader's go from the names each has
        # just read, never from an older listing: the flags one sets between
        # the other's read and rename stay.
        count = 8
        box = self.fill(count, others=0)
        uids = [uid(i) for i in range(1, count + 1)]
        stop = self.tmp / "stop"
        reader = subprocess.Popen([sys.executable, "-c", READER, str(stop), str(box.path), *uids],
                                  stdout=subprocess.PIPE, text=True)
        try:
            result = self.run_rexx(FLAG_CHANGER.format(maildir=box.path, uids=" ".join(uids),
                                                       rounds=60))
        finally:
            stop.write_text("")
            lost, _ = reader.communicate(timeout=60)
        answers = [line.split(" ", 1)[1] for line in result.lines if line.startswith("ANSWER ")]
        self.assertEqual(len(answers), 2 * 60 * count)
        self.assertEqual(set(answers), {FLAGS_SET})
        self.assertEqual(lost.split("\n") if lost.strip() else [], [])
        for i, unique in enumerate(uids, start=1):
            with self.subTest(message=unique):
                found = places(box.path, unique)
                self.assertEqual(len(found), 1, found)
                self.assertRegex(found[0], r"^cur/[^:]*:2,[^R]*R[^S]*S")
                self.assertEqual((box.path / found[0]).read_bytes(), self.content(i))


CREATOR = """
parse arg me other
do i = 1 to {count}
  call meet '{sync}', me, other, i
  say 'ANSWER' i ZuCreateMailbox('Folder'i, '{tmp}/Maildir'i)
end
exit
""" + MEET


class TwoProceduresOneMailbox(RaceTestCase):
    def test_both_make_the_same_maildirs_and_folders(self):
        count = 20
        sync = self.tmp / "sync"
        sync.mkdir()
        path = self.tmp / "creator.rexx"
        path.write_text(self.procedure(CREATOR.format(count=count, sync=sync, tmp=self.tmp))
                        .read_text())
        outputs = self.run_together(["regina", str(path), me, other]
                                    for me, other in (("a", "b"), ("b", "a")))
        for output in outputs:
            answers = [line.split(" ", 2)[2] for line in output]
            self.assertEqual(len(answers), count)
            self.assertLessEqual(set(answers), {"OK. Mailbox created.", "OK. Mailbox exists."})
        for i in range(1, count + 1):
            maildir = self.tmp / f"Maildir{i}"
            self.assertEqual(sorted(os.listdir(maildir)), [f".Folder{i}", "cur", "new", "tmp"])
            self.assertEqual(sorted(os.listdir(maildir / f".Folder{i}")),
                             ["cur", "maildirfolder", "new", "tmp"])
            self.assertEqual(os.listdir(maildir / "tmp"), [])
        self.assertEqual(sorted(p.name for p in self.tmp.iterdir() if p.name.startswith(".")), [])


if __name__ == "__main__":
    unittest.main()


# Moves one message of new/ or cur/ into a folder every 10 ms, as a busy mail
# reader filing mail, until it is killed.
FILER = r"""
import os, sys, time
box = sys.argv[1]
while True:
    for sub in ("new", "cur"):
        names = os.listdir(os.path.join(box, sub))
        if names:
            name = names[len(names) // 2]
            try:
                os.rename(os.path.join(box, sub, name), os.path.join(box, ".Filed", sub, name))
            except FileNotFoundError:
                pass
            break
    time.sleep(0.01)
"""


class ListingWhileAnotherProgramFiles(RexxTestCase):
    def test_a_listing_ends_soon_whatever_goes_missing(self):
        # Each message that vanishes while the directories keep changing is
        # looked for within the call's one time for looking again; spent
        # per message, as it once was, the listing ran for minutes.
        files = {}
        for n in range(10_000):
            sub = "new" if n % 2 else "cur"
            files[f"{sub}/{1_700_000_000 + n}.M1P1.h" + (":2,S" if sub == "cur" else "")] = "x\n"
        box = self.maildir(files)
        self.maildir(name="Maildir/.Filed")
        filer = subprocess.Popen([sys.executable, "-c", FILER, str(box.path)])
        self.addCleanup(filer.wait)
        self.addCleanup(filer.kill)
        time.sleep(0.2)
        started = time.monotonic()
        result = self.run_rexx(f"""
            say 'ANSWER='ZuListMail('', '{box.path}', 'S.')
            """)
        elapsed = time.monotonic() - started
        self.assertRegex(result.value("ANSWER"), r"^OK\. \d+ messages\.$")
        # A bound that only a call looking again per message would pass.
        self.assertLess(elapsed, 30)
