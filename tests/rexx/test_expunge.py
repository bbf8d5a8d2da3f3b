"""ZuExpungeMail: the messages a stem lists by identifier, deleted in one
open of the mailbox, each changed directory flushed once; what it counts,
skips and refuses, and two procedures expunging the same messages at once."""

import subprocess
import time

from harness import (CANNOT_OPEN, CLOSE_FAILED, TOO_LONG, WRONG_COUNT, RexxTestCase,
                     interpreter_env, rexx_string, tree)

NO_STEM = "7 Error: Stem variable not present."
UIDS = [f"17000000{n:02}.M{n}P1.h" for n in range(1, 7)]
# Three in new/, three in cur/ with flags.
FILES = {**{f"new/{uid}": f"Subject: {n}\n\nbody\n" for n, uid in enumerate(UIDS[:3], 1)},
         **{f"cur/{uid}:2,S": f"Subject: {n}\n\nbody\n" for n, uid in enumerate(UIDS[3:], 4)}}


def deleted(count):
    return f"OK. {count} messages deleted."


def stem_lines(name, values):
    """REXX lines that set name.1 ... name.N to the values and name.0 to N."""
    lines = [f"{name}.{k} = {rexx_string(value)}" for k, value in enumerate(values, 1)]
    return "\n".join(lines + [f"{name}.0 = {len(values)}"]) + "\n"


class ExpungeTestCase(RexxTestCase):
    def expunge(self, box, setup, stem="ids.", **kwargs):
        """Runs the stem's setup, then ZuExpungeMail; its answer and ZuMailError()."""
        result = self.run_rexx(setup + f"say 'ANSWER='ZuExpungeMail('', '{box.path}', '{stem}')\n"
                               "say 'WHY='ZuMailError()\n", **kwargs)
        return result.value("ANSWER"), result.value("WHY")

    def remaining(self, box):
        return sorted(box.names("new") + box.names("cur"))


class Expunge(ExpungeTestCase):
    def test_deletes_what_is_listed_once_each_and_skips_what_is_not_there(self):
        box = self.maildir(FILES)
        listed = [UIDS[0], "1699999999.M9P9.gone", UIDS[4], UIDS[0], "x" * 300, UIDS[4],
                  "", UIDS[2] + ":2,S", UIDS[2]]
        answer, why = self.expunge(box, stem_lines("ids", listed))
        self.assertEqual((answer, why), (deleted(3), ""))
        self.assertEqual(self.remaining(box), [UIDS[1], f"{UIDS[3]}:2,S", f"{UIDS[5]}:2,S"])

    def test_a_stem_with_a_default_value_and_an_empty_list(self):
        box = self.maildir(FILES)
        cases = [
            ("tails left to the default", f"ids. = ''\nids.0 = 3\nids.2 = '{UIDS[1]}'\n", 1),
            ("nothing listed", "ids.0 = 0\n", 0),
            ("blanks around the count", f"ids.0 = ' 1 '\nids.1 = '{UIDS[5]}'\n", 1),
            ("a stem named in small letters, with a tail after the period",
             f"IDS.0 = 1; IDS.1 = '{UIDS[3]}'\n", 1),
        ]
        for label, setup, count in cases:
            with self.subTest(label):
                stem = "ids.x" if "tail after" in label else "ids."
                self.assertEqual(self.expunge(box, setup, stem=stem)[0], deleted(count))
        self.assertEqual(self.remaining(box), [UIDS[0], UIDS[2], f"{UIDS[4]}:2,S"])

    def test_a_list_that_cannot_be_read_whole_deletes_nothing(self):
        present = f"ids.1 = '{UIDS[0]}'; ids.2 = '{UIDS[3]}'; ids.3 = '{UIDS[1]}'\n"
        cases = [
            ("no period", present + "ids.0 = 3\n", "ids", "7 Error: Stem variable not present."),
            ("tail 0 not set", present, "ids.", "ids.0 is not set"),
            ("tail 0 a word", present + "ids.0 = 'abc'\n", "ids.", "not a count of identifiers: 'abc'"),
            ("tail 0 negative", present + "ids.0 = -1\n", "ids.", "not a count"),
            ("tail 0 empty", present + "ids.0 = ''\n", "ids.", "not a count"),
            ("tail 0 not whole", present + "ids.0 = 2.5\n", "ids.", "not a count"),
            ("tail 0 too big", present + "ids.0 = 99999999999\n", "ids.", "not a count"),
            ("a tail missing", present + "ids.5 = 'x'; ids.0 = 5\n", "ids.",
             "ids.4 is not set, and ids.0 counts 5 identifiers"),
        ]
        box = self.maildir(FILES)
        before = tree(box.path)
        for label, setup, stem, why in cases:
            with self.subTest(label):
                answer, said = self.expunge(box, setup, stem=stem)
                self.assertEqual(answer, NO_STEM)
                self.assertIn(why, said)
                self.assertEqual(tree(box.path), before)

    def test_arguments_and_mailboxes_it_refuses(self):
        box = self.maildir(FILES)
        setup = f"ids.0 = 1; ids.1 = '{UIDS[0]}'\n"
        calls = [
            ("ZuExpungeMail('', '{box}')", WRONG_COUNT),
            ("ZuExpungeMail('', '{box}', 'ids.', 'x')", WRONG_COUNT),
            ("ZuExpungeMail('', '{box}/missing', 'ids.')", CANNOT_OPEN),
            ("ZuExpungeMail('Nope', '{box}', 'ids.')", CANNOT_OPEN),
            ("ZuExpungeMail(copies('a', 256), '{box}', 'ids.')", TOO_LONG),
            ("ZuExpungeMail('', '{box}', copies('s', 117)'.')", TOO_LONG),
        ]
        before = tree(box.path)
        result = self.run_rexx(setup + "".join(
            f"say 'CASE{i}='{call.format(box=box.path)}\n" for i, (call, _) in enumerate(calls)))
        for i, (call, answer) in enumerate(calls):
            with self.subTest(call):
                self.assertEqual(result.value(f"CASE{i}"), answer)
        self.assertEqual(tree(box.path), before)

    def test_a_folder(self):
        box = self.maildir(FILES)
        folder = self.maildir({f"new/{UIDS[0]}": "in the folder\n"}, name="Maildir/.Lists")
        result = self.run_rexx(f"ids.0 = 1; ids.1 = '{UIDS[0]}'\n"
                               f"say 'ANSWER='ZuExpungeMail('Lists', '{box.path}', 'ids.')\n")
        self.assertEqual(result.value("ANSWER"), deleted(1))
        self.assertEqual(folder.names("new"), [])
        self.assertEqual(self.remaining(box), sorted(name.split("/")[1] for name in FILES))


class Flushing(ExpungeTestCase):
    def test_each_changed_directory_is_flushed_once(self):
        cases = [("new/ and cur/", UIDS, ["new", "cur"]),
                 ("new/ alone", UIDS[:3], ["new"]),
                 ("nothing there", ["1699999999.M9P9.gone"], [])]
        for label, listed, flushed in cases:
            with self.subTest(label):
                box = self.maildir(FILES, name=label.replace(" ", "-").replace("/", ""))
                log = self.tmp / f"fsync-{label.replace('/', '')}.log"
                answer, _ = self.expunge(box, stem_lines("ids", listed),
                                         faults={"ZU_FSYNC_LOG": str(log)})
                self.assertEqual(answer, deleted(len(listed) if flushed else 0))
                lines = log.read_text().splitlines() if log.exists() else []
                self.assertEqual(sorted(lines), sorted(f"dir {box.path / sub}" for sub in flushed))

    def test_a_failed_flush_answers_4_and_counts_what_was_deleted(self):
        box = self.maildir(FILES)
        answer, why = self.expunge(box, stem_lines("ids", UIDS[:4]),
                                   faults={"ZU_FAULT_FSYNC": "dir"})
        self.assertEqual(answer, CLOSE_FAILED)
        self.assertRegex(why, r"^ZuExpungeMail: 4 messages deleted, but cannot flush "
                              rf"{box.path}/(new|cur): Input/output error$")
        self.assertEqual(self.remaining(box), [f"{UIDS[4]}:2,S", f"{UIDS[5]}:2,S"])

    def test_a_message_another_program_deleted_first_is_not_counted(self):
        # The unlink removes the file and then reports it gone already, as
        # when another program won the race for it.
        box = self.maildir(FILES)
        answer, why = self.expunge(box, stem_lines("ids", UIDS[:2]),
                                   faults={"ZU_FAULT_UNLINK_RACE": "1"})
        self.assertEqual((answer, why), (deleted(0), ""))
        self.assertEqual(self.remaining(box), [UIDS[2]] + [f"{uid}:2,S" for uid in UIDS[3:]])


class TwoProcedures(ExpungeTestCase):
    COUNT = 500

    def test_each_message_is_counted_by_exactly_one(self):
        uids = [f"{1700000000 + n}.M{n}P7.race" for n in range(self.COUNT)]
        box = self.maildir({(f"new/{uid}" if n % 2 else f"cur/{uid}:2,S"): f"Subject: {n}\n"
                            for n, uid in enumerate(uids)})
        go = self.tmp / "go"
        runs = []
        # One lists the identifiers first to last, the other last to first,
        # and every unlink takes a millisecond: each deletes its half and then
        # meets the messages the other deleted after it found them.
        for order, name in ((uids, "forward"), (uids[::-1], "backward")):
            listing = self.tmp / name
            listing.write_text("\n".join(order) + "\n")
            procedure = self.tmp / f"{name}.rexx"
            procedure.write_text(self.procedure(f"""
                n = 0
                do while lines('{listing}') > 0
                  n = n + 1
                  ids.n = linein('{listing}')
                end
                ids.0 = n
                do while stream('{go}', 'c', 'query exists') == ''
                end
                say 'ANSWER='ZuExpungeMail('', '{box.path}', 'ids.')
                say 'WHY='ZuMailError()
                """).read_text())
            runs.append(subprocess.Popen(
                ["regina", str(procedure)], cwd=self.tmp,
                env=interpreter_env({"ZU_FAULT_UNLINK_DELAY": "1000"}),
                stdout=subprocess.PIPE, stderr=subprocess.PIPE))
        time.sleep(0.5)
        go.touch()
        counts = []
        for run in runs:
            out, err = run.communicate(timeout=self.timeout)
            self.assertEqual(run.returncode, 0, err)
            said = dict(line.split("=", 1) for line in out.decode().splitlines() if "=" in line)
            self.assertRegex(said["ANSWER"], r"^OK\. \d+ messages deleted\.$", said)
            self.assertEqual(said["WHY"], "")
            counts.append(int(said["ANSWER"].split()[1]))
        self.assertEqual(sum(counts), self.COUNT, counts)
        self.assertEqual(self.remaining(box), [])
