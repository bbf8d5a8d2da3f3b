"""The example procedures users copy: import, scan, export, archive and
report.

Each runs against the library under test through its --module option, so an
installed copy is never the one tested.
"""

import os
import pathlib
import stat
import time
import unittest

from harness import CANNOT_OPEN, LIBRARY, NOT_PRESENT, RexxTestCase, SOURCE_DIR

EXAMPLES = SOURCE_DIR / "examples"
SAMPLES = SOURCE_DIR / "samples"
NOT_A_MAILDIR_HINT = "a Maildir (cur/, new/, tmp/), and does it hold mailbox"

# Identifiers of one length, so the columns of scan's rows start at fixed
# places.
def uid(n):
    return f"{1000000000 + n}.M1P1.h"


def delivery_order(identifier):
    """The sort key of an identifier the package made itself
    (<seconds>.M<microseconds>P...)."""
    seconds, _, rest = identifier.partition(".M")
    return int(seconds), int(rest.partition("P")[0]), identifier


def message(subject="Plain", sender="Ann <ann@example.org>"):
    return f"From: {sender}\nSubject: {subject}\n\nBody\n"


class Examples(RexxTestCase):
    def run_example(self, name, *args, **options):
        result = self.run_file(EXAMPLES / name, "--module", LIBRARY, *args, **options)
        # The examples print UTF-8.
        return result.returncode, result.stdout.encode("latin-1").decode("utf-8"), result.stderr

    def samples(self):
        return {p.name: p.read_bytes() for p in sorted(SAMPLES.glob("*.eml"))}

    def test_import_scan_export_round_trip(self):
        box = self.maildir()
        rc, out, err = self.run_example("import.rexx", SAMPLES, box.path)
        self.assertEqual(rc, 0, out + err)
        samples = self.samples()
        self.assertIn(f"Imported {len(samples)} of {len(samples)} messages into mailbox INBOX",
                      out)

        rc, out, err = self.run_example("scan.rexx", box.path)
        self.assertEqual(rc, 0, out + err)
        lines = out.splitlines()
        self.assertEqual(lines[0], f"Mailbox INBOX of {box.path}: {len(samples)} messages")
        rows = lines[2:]
        self.assertEqual(len(rows), len(samples))
        # Imported in file-name order, so numbered in that order; identifiers
        # whole, as ZuUidlMail gives them. Delivery order compares the
        # microseconds as numbers: M6800 comes before M14022.
        identifiers = sorted((name.split(":")[0] for name in box.names("new")),
                             key=delivery_order)
        for row, identifier in zip(rows, identifiers):
            self.assertEqual(row.split()[2], identifier)
        self.assertIn("Weekly report", rows[0])
        self.assertIn("Ann Example", rows[0])
        self.assertEqual(rows[0].split()[1], str(len(samples["01-weekly-report.eml"])))
        self.assertIn("Café order", rows[1])
        self.assertIn("A subject that is long enough that it was folded onto a second line",
                      rows[2])

        out_dir = self.tmp / "export"
        out_dir.mkdir()
        rc, out, err = self.run_example("export.rexx", box.path, out_dir)
        self.assertEqual(rc, 0, out + err)
        self.assertIn(f"Mailbox INBOX of {box.path}: of 5 messages, 5 exported,", out)
        exported = sorted(p.read_bytes() for p in out_dir.iterdir())
        self.assertEqual(exported, sorted(samples.values()))
        self.assertEqual(sorted(p.stem for p in out_dir.iterdir()), sorted(identifiers))
        self.assertEqual(len(box.names("new")), len(samples))

        rc, out, err = self.run_example("export.rexx", "--delete", box.path, self.tmp / "again")
        self.assertEqual(rc, 1, out + err)  # the folder is missing: nothing deleted
        self.assertEqual(len(box.names("new")), len(samples))
        (self.tmp / "again").mkdir()
        rc, out, err = self.run_example("export.rexx", "--delete", box.path, self.tmp / "again")
        self.assertEqual(rc, 0, out + err)
        self.assertIn("5 exported and deleted", out)
        self.assertEqual(sorted(p.read_bytes() for p in (self.tmp / "again").iterdir()),
                         sorted(samples.values()))
        self.assertEqual(box.names("new") + box.names("cur"), [])


class ExportOptions(RexxTestCase):
    run_example = Examples.run_example

    def test_options_choose_mailbox_and_deletion_and_refuse_the_rest(self):
        # (arguments before the two paths, arguments after them, exit code,
        #  text in the output, exported identifiers, INBOX messages left,
        #  Sent messages left)
        inbox, sent = [uid(1), uid(2)], [uid(3)]
        cases = [
            ([], [], 0, "Mailbox INBOX of", inbox, inbox, sent),
            (["--mailbox", "Sent"], [], 0, "Mailbox Sent of", sent, inbox, sent),
            (["--mailbox", "INBOX.Sent", "--delete"], [], 0, "1 exported and deleted",
             sent, inbox, []),
            (["--delete"], [], 0, "Mailbox INBOX of", inbox, [], sent),
            ([], ["--delete", "--mailbox", "Sent"], 0, "Mailbox Sent of", sent, inbox, []),
            # The old form, with the mailbox as a third word, is refused
            # rather than taken for INBOX.
            ([], ["Sent"], 2, "usage", [], inbox, sent),
            ([], ["delete"], 2, "usage", [], inbox, sent),
            ([], ["--mailbox"], 2, "--mailbox needs a value", [], inbox, sent),
            (["--mailbox", "--delete"], [], 2, "--mailbox needs a value", [], inbox, sent),
            (["-d"], [], 2, "unknown option -d", [], inbox, sent),
        ]
        for index, (before, after, code, text, exported, inbox_left, sent_left) in \
                enumerate(cases):
            with self.subTest(arguments=before + ["<maildir>", "<folder>"] + after):
                box = self.maildir({f"new/{name}": name for name in inbox},
                                   name=f"Maildir{index}")
                self.maildir({f"new/{name}": name for name in sent},
                             name=f"Maildir{index}/.Sent")
                folder = self.tmp / f"out{index}"
                folder.mkdir()
                rc, out, err = self.run_example("export.rexx", *before, box.path, folder,
                                                *after)
                self.assertEqual(rc, code, out + err)
                self.assertIn(text, out)
                self.assertEqual(sorted(p.name for p in folder.iterdir()),
                                 [f"{name}.eml" for name in exported])
                for path in folder.iterdir():
                    self.assertEqual(path.read_text(), path.stem)
                self.assertEqual(box.names("new"), inbox_left)
                self.assertEqual(sorted(p.name for p in (box.path / ".Sent/new").iterdir()),
                                 sent_left)

    def test_an_existing_file_is_kept_and_its_message_too(self):
        for options in ([], ["--delete"]):
            with self.subTest(options=options):
                box = self.maildir({f"new/{uid(1)}": "new one", f"new/{uid(2)}": "other"},
                                   name=f"Maildir{len(options)}")
                folder = self.tmp / f"out{len(options)}"
                folder.mkdir()
                (folder / f"{uid(1)}.eml").write_text("kept")
                rc, out, err = self.run_example("export.rexx", *options, box.path, folder)
                self.assertEqual(rc, 0, out + err)
                self.assertIn(f"{uid(1)}: skipped, {folder}/{uid(1)}.eml exists", out)
                self.assertIn("of 2 messages, 1 exported", out)
                self.assertIn("1 skipped (file exists), 0 failed", out)
                self.assertEqual((folder / f"{uid(1)}.eml").read_text(), "kept")
                self.assertEqual((folder / f"{uid(2)}.eml").read_text(), "other")
                self.assertEqual(box.names("new"), [uid(1)] if options else [uid(1), uid(2)])


class ScanHeaders(RexxTestCase):
    run_example = Examples.run_example
    FROM_WIDTH = 26

    def scan_rows(self, messages):
        """Scans a Maildir of the given messages (identifier -> text) and
        answers each identifier's (from column, subject)."""
        box = self.maildir({f"new/{name}": text for name, text in messages.items()})
        rc, out, err = self.run_example("scan.rexx", box.path)
        self.assertEqual(rc, 0, out + err)
        rows = {}
        for line in out.splitlines()[2:]:
            identifier = line.split()[2]
            rest = line[line.index(identifier) + len(identifier) + 2:]
            rows[identifier] = (rest[:self.FROM_WIDTH], rest[self.FROM_WIDTH + 2:])
        self.assertEqual(sorted(rows), sorted(messages))
        return rows

    def test_encoded_words_are_decoded(self):
        cases = [
            ("=?UTF-8?Q?Caf=C3=A9_order?=", "Café order"),
            ("=?utf-8?q?Caf=c3=a9?=", "Café"),
            ("=?UTF-8?B?Q2Fmw6kgb3JkZXI=?=", "Café order"),
            ("=?utf-8?b?w6k=?=", "é"),
            ("=?ISO-8859-1?Q?Caf=E9?=", "Café"),
            ("=?iso-8859-1?B?Q2Fm6Q==?=", "Café"),
            ("=?ISO-8859-1?Q?=A3=BF=C0=FF?=", "£¿Àÿ"),
            ("=?latin1?Q?=E9?=", "é"),
            ("=?UTF-8*en?Q?Caf=C3=A9?=", "Café"),
            # Blanks between encoded words go; blanks next to plain text stay.
            ("=?UTF-8?Q?Caf=C3=A9?= =?UTF-8?Q?_order?=", "Café order"),
            ("=?UTF-8?Q?Caf=C3=A9?=\t =?ISO-8859-1?Q?_=E0_la_carte?=", "Café à la carte"),
            ("Re: =?UTF-8?Q?Caf=C3=A9?= order", "Re: Café order"),
            ("=?UTF-8?B?w6k=?=x", "éx"),
            # A character split over two words joins up again.
            ("=?UTF-8?Q?Caf=C3?= =?UTF-8?Q?=A9?=", "Café"),
            # Control characters a word may hold are shown as blanks.
            ("=?UTF-8?Q?a=0Ab=09c?=", "a b c"),
            # What cannot be decoded stays as it is.
            ("=?KOI8-R?Q?=E1?=", "=?KOI8-R?Q?=E1?="),
            ("=?UTF-8?X?abc?=", "=?UTF-8?X?abc?="),
            ("=?UTF-8?Q?abc", "=?UTF-8?Q?abc"),
            ("=?UTF-8?Q?=ZZ?=", "=?UTF-8?Q?=ZZ?="),
            ("=?UTF-8?B?w6k*?=", "=?UTF-8?B?w6k*?="),
            ("=??Q?abc?=", "=??Q?abc?="),
            ("Price =? 5 =?", "Price =? 5 =?"),
            ("=?UTF-8?Q?a b?=", "=?UTF-8?Q?a b?="),
            ("Plain text", "Plain text"),
        ]
        rows = self.scan_rows({uid(n): message(subject=subject)
                               for n, (subject, _) in enumerate(cases)})
        for n, (subject, expected) in enumerate(cases):
            with self.subTest(subject=subject):
                self.assertEqual(rows[uid(n)][1], expected)

    def test_folded_encoded_subject_is_joined(self):
        rows = self.scan_rows({uid(1): message(
            subject="=?UTF-8?Q?Caf=C3=A9?=\n =?UTF-8?Q?_order?= and\n\tmore")})
        self.assertEqual(rows[uid(1)][1], "Café order and more")

    def test_from_is_decoded_and_fitted_by_characters(self):
        cases = [
            ("=?UTF-8?Q?Andr=C3=A9?= <andre@example.org>", "André <andre@example.org>"),
            ("=?ISO-8859-1?Q?Andr=E9?= <a@b>", "André <a@b>"),
            # Cut at 26 characters, never inside a character.
            ("=?UTF-8?B?" + "w6k=" + "?= " + "x" * 40, "é " + "x" * 24),
            ("=?UTF-8?Q?" + "=C3=A9" * 30 + "?=", "é" * 26),
        ]
        rows = self.scan_rows({uid(n): message(sender=sender)
                               for n, (sender, _) in enumerate(cases)})
        for n, (sender, expected) in enumerate(cases):
            with self.subTest(sender=sender):
                self.assertEqual(rows[uid(n)][0], expected.ljust(self.FROM_WIDTH))

    def test_long_identifiers_are_shown_whole(self):
        long_name = "1700000000.M123456P98765Q42.a-host-name-that-is-rather-long.example.org"
        box = self.maildir({f"cur/{long_name}:2,S": message(), f"new/{uid(1)}": message()})
        rc, out, err = self.run_example("scan.rexx", box.path)
        self.assertEqual(rc, 0, out + err)
        rows = out.splitlines()[2:]
        self.assertEqual([row.split()[2] for row in rows], [uid(1), long_name])
        # The columns after the identifiers line up.
        self.assertEqual(len({row.index("Ann") for row in rows}), 1)


DAY = 86400


def utc_stamp(seconds):
    """A time as archive.rexx shows it."""
    return time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(seconds))


def files_with_times(root):
    """Every file under a directory: relative path -> (bytes, modification time)."""
    return {str(p.relative_to(root)): (p.read_bytes(), p.stat().st_mtime_ns)
            for p in sorted(pathlib.Path(root).rglob("*")) if p.is_file()}


class Archive(RexxTestCase):
    run_example = Examples.run_example

    def aged_maildir(self, messages, name="Maildir"):
        """A Maildir of (file, age in seconds) pairs, each file modified that
        long before now."""
        now = int(time.time())
        box = self.maildir({path: f"Subject: {path}\n\nbody\n" for path, _ in messages},
                           name=name)
        for path, age in messages:
            os.utime(box.path / path, (now - age, now - age))
        return box

    def test_old_messages_move_with_name_flags_place_and_time(self):
        # (file, age in seconds, whether it is older than 30 days). The odd
        # seconds give times that do not end in 0, which nine digits would
        # round.
        messages = [
            (f"new/{uid(1)}", 40 * DAY + 7, True),
            (f"cur/{uid(2)}:2,FS", 31 * DAY + 3, True),
            (f"cur/{uid(3)}:2,", 30 * DAY + 2, True),
            (f"cur/{uid(4)}:2,RS", 30 * DAY - 300, False),
            (f"new/{uid(5)}", 3600, False),
            (f"cur/{uid(6)}:2,Sab", 4000 * DAY + 1, True),
            (f"cur/{uid(7)}:2,T", -DAY, False),  # a time in the future
        ]
        box = self.aged_maildir([(path, age) for path, age, _ in messages])
        before = files_with_times(box.path)
        old = [path for path, _, is_old in messages if is_old]

        start = int(time.time())
        rc, out, err = self.run_example("archive.rexx", box.path, "30", "Archive")
        finish = int(time.time())
        self.assertEqual(rc, 0, out + err)
        # Old messages are in the folder under the same name in the same
        # place, with their bytes and times; the rest stayed as they were.
        after = files_with_times(box.path)
        self.assertEqual(after.pop(".Archive/maildirfolder")[0], b"")
        self.assertEqual(after, {(f".Archive/{path}" if path in old else path): facts
                                 for path, facts in before.items()})
        for sub in ("cur", "new", "tmp"):
            self.assertTrue((box.path / ".Archive" / sub).is_dir())

        lines = out.splitlines()
        self.assertIn(f"Created mailbox Archive of {box.path}", lines)
        # The time the ages are measured from is exact to the second (Regina
        # rounds time('T') to the nearest second, hence the one after).
        self.assertIn(lines[1], [f"Mailbox INBOX of {box.path}: moving the messages modified "
                                 f"before {utc_stamp(now - 30 * DAY)} (more than 30 days ago) "
                                 "into Archive" for now in range(start, finish + 2)])
        moved = [line for line in lines if line.startswith("moved ")]
        self.assertEqual(moved, [
            f"moved {path[4:].split(':')[0]} (modified {utc_stamp(before[path][1] // 10**9)})"
            for path in old])
        self.assertEqual(lines[-1], f"Mailbox INBOX of {box.path}: of 7 messages, 4 moved into "
                                    "Archive, 3 kept (modified in the last 30 days), 0 failed")

        # Once more: the folder is there, and nothing is old enough.
        before = files_with_times(box.path)
        rc, out, err = self.run_example("archive.rexx", box.path, "30", "Archive")
        self.assertEqual(rc, 0, out + err)
        self.assertNotIn("Created mailbox", out)
        self.assertIn("of 3 messages, 0 moved into Archive, 3 kept", out)
        self.assertEqual(files_with_times(box.path), before)

    def test_mailbox_and_folder_names(self):
        # (options, folder argument, the source directory and the target
        #  directory within the Maildir, whether the target is there already)
        cases = [
            ([], "Archive", ".", ".Archive", False),
            ([], "INBOX.Archive", ".", ".Archive", False),
            ([], "Lists.2026", ".", ".Lists.2026", False),
            ([], "Archive", ".", ".Archive", True),
            (["--mailbox", "Sent"], "Archive", ".Sent", ".Archive", False),
            (["--mailbox", "INBOX.Old"], "INBOX", ".Old", ".", True),
            (["--mailbox", "Old"], "inbox", ".Old", ".", True),
            # INBOX.INBOX is a folder named INBOX, not the Maildir.
            (["--mailbox", "INBOX.INBOX"], "INBOX", ".INBOX", ".", True),
            # Made by another program: ZuCreateMailbox makes no folder INBOX
            # at the top, which IMAP servers do not show.
            ([], "INBOX.INBOX", ".", ".INBOX", True),
            # Folder names are case-sensitive.
            (["--mailbox", "archive"], "Archive", ".archive", ".Archive", False),
        ]
        for index, (options, folder, source, target, exists) in enumerate(cases):
            with self.subTest(options=options, folder=folder):
                root = self.tmp / f"Maildir{index}"
                self.maildir(name=root.name)
                box = self.aged_maildir([(f"cur/{uid(1)}:2,S", 90 * DAY), (f"new/{uid(2)}", 0)],
                                        name=f"{root.name}/{source}")
                if exists:
                    there = self.maildir({f"new/{uid(9)}": "there before"},
                                         name=f"{root.name}/{target}")
                    if target != ".":
                        there.put("maildirfolder", "")
                rc, out, err = self.run_example("archive.rexx", *options, root, "7", folder)
                self.assertEqual(rc, 0, out + err)
                self.assertEqual(f"Created mailbox {folder} of {root}" in out, not exists, out)
                self.assertIn(f"moved {uid(1)} ", out)
                self.assertIn(f"of 2 messages, 1 moved into {folder}, 1 kept", out)
                self.assertEqual(box.names("cur"), [])
                self.assertEqual(box.names("new"), [uid(2)])
                moved_to = root / target
                self.assertEqual(sorted(p.name for p in (moved_to / "cur").iterdir()),
                                 [f"{uid(1)}:2,S"])
                self.assertEqual(sorted(p.name for p in (moved_to / "new").iterdir()),
                                 [uid(9)] if exists else [])

    def test_wrong_arguments_change_nothing(self):
        cases = [
            ([], "the Maildir, the number of days and the folder"),
            (["30"], "the Maildir, the number of days and the folder"),
            (["30", "Archive", "more"], "the Maildir, the number of days and the folder"),
            (["x", "Archive"], "must be a whole number, not x"),
            (["1.5", "Archive"], "must be a whole number, not 1.5"),
            (["-1", "Archive"], "unknown option -1"),
            (["--days", "30", "Archive"], "unknown option --days"),
            (["30", "INBOX"], "the folder INBOX is the mailbox being archived"),
            (["30", "inbox"], "the folder inbox is the mailbox being archived"),
            (["--mailbox", "Archive", "30", "INBOX.Archive"],
             "the folder INBOX.Archive is the mailbox being archived"),
            (["--mailbox", "INBOX.Archive", "30", "Archive"],
             "the folder Archive is the mailbox being archived"),
            (["30", "Archive", "--mailbox"], "--mailbox needs a value"),
        ]
        box = self.aged_maildir([(f"new/{uid(1)}", 90 * DAY)])
        self.maildir({f"new/{uid(2)}": "old", "maildirfolder": ""}, name="Maildir/.Archive")
        os.utime(box.path / ".Archive/new" / uid(2), (0, 0))
        before = files_with_times(box.path)
        for args, text in cases:
            with self.subTest(args=args):
                rc, out, err = self.run_example("archive.rexx", box.path, *args)
                self.assertEqual(rc, 2, out + err)
                self.assertIn(text, out)
                self.assertIn("usage: archive.rexx", out)
                self.assertEqual(files_with_times(box.path), before)

    def test_failures_name_the_message_and_the_reason(self):
        # A message of the same name already in the folder stays where it
        # is, and so does the twin; the rest are moved.
        box = self.aged_maildir([(f"new/{uid(1)}", 90 * DAY), (f"cur/{uid(2)}:2,S", 90 * DAY)])
        self.maildir({f"new/{uid(1)}": "the twin", "maildirfolder": ""}, name="Maildir/.Archive")
        rc, out, err = self.run_example("archive.rexx", box.path, "30", "Archive")
        self.assertEqual(rc, 1, out + err)
        lines = out.splitlines()
        failure = lines.index(f"{uid(1)}: 11 Error: Cannot move mail.")
        self.assertTrue(lines[failure + 1].startswith("  ZuUidlMoveMail: "), out)
        self.assertIn(f"{box.path}/.Archive/new holds a message {uid(1)} already",
                      lines[failure + 1])
        self.assertIn(f"moved {uid(2)} ", out)
        self.assertIn("of 2 messages, 1 moved into Archive, 0 kept (modified in the last 30 "
                      "days), 1 failed", out)
        self.assertEqual(box.names("new"), [uid(1)])
        self.assertEqual((box.path / ".Archive/new" / uid(1)).read_text(), "the twin")
        self.assertEqual(sorted(p.name for p in (box.path / ".Archive/cur").iterdir()),
                         [f"{uid(2)}:2,S"])

        # A folder name the package refuses: nothing is moved.
        rc, out, err = self.run_example("archive.rexx", box.path, "30", "a/b")
        self.assertEqual(rc, 1, out + err)
        self.assertIn(f"Mailbox a/b of {box.path}: 13 Error: Cannot create mailbox.\n"
                      "  ZuCreateMailbox: the mailbox name 'a/b'", out)
        self.assertEqual(box.names("new"), [uid(1)])

        # A path that is no Maildir is not made one.
        missing = self.tmp / "missing"
        rc, out, err = self.run_example("archive.rexx", missing, "30", "Archive")
        self.assertEqual(rc, 1, out + err)
        self.assertIn(f"Mailbox INBOX of {missing}: {CANNOT_OPEN}\n  ZuListMail: ", out)
        self.assertIn(f"Is {missing} {NOT_A_MAILDIR_HINT} INBOX?", out)
        self.assertFalse(missing.exists())


class Report(RexxTestCase):
    run_example = Examples.run_example

    @staticmethod
    def counted(directory):
        """(messages, unread, bytes) of a mailbox directory, as the Maildir
        rules count them: regular files of new/ and cur/ whose names do not
        start with '.', unread without the S flag."""
        messages = unread = size = 0
        for sub in ("new", "cur"):
            for path in (directory / sub).iterdir():
                if path.name.startswith(".") or not path.is_file() or path.is_symlink():
                    continue
                flags = path.name.partition(":2,")[2]
                messages += 1
                unread += "S" not in flags
                size += path.stat().st_size
        return messages, unread, size

    def report_rows(self, out):
        """The rows after the heading as {mailbox: (messages, unread, bytes)},
        and the total row."""
        rows = {}
        for line in out.splitlines()[2:]:
            if line.startswith("---"):
                continue
            name, *numbers = line.rsplit(None, 3)
            rows[name] = tuple(map(int, numbers))
        return rows, rows.pop("total")

    def test_counts_per_mailbox_agree_with_the_files(self):
        box = self.maildir({
            f"new/{uid(1)}": "unread, no flags\n",
            f"cur/{uid(2)}:2,S": "read\n",
            f"cur/{uid(3)}:2,s": "a keyword s, not Seen\n",
            f"cur/{uid(4)}:2,FS": "flagged and read\n",
            f"cur/{uid(5)}:2,": "no flags in cur\n",
            "cur/.hidden": "not a message",
            "tmp/being-delivered": "not a message",
        })
        box.put(f"cur/{uid(6)}:2,RS", "")
        # A link is not a message, even to one.
        (box.path / "cur" / f"{uid(13)}:2,").symlink_to(box.path / "new" / uid(1))
        folders = {
            # Over 2**31 bytes, sparse: the total has more than nine digits.
            "Archive": {f"cur/{uid(7)}:2,RS": None, f"cur/{uid(8)}:2,ST": "x" * 100},
            "Empty": {},
            "Lists.rexx": {f"cur/{uid(9)}:2,a": "y" * 1000},
            "Sent Items": {f"new/{uid(10)}": "z" * 10, f"cur/{uid(11)}:2,S": "w"},
            "archive": {f"cur/{uid(12)}:2,S": "lower case is another folder"},
        }
        for name, files in folders.items():
            folder = self.maildir({path: data for path, data in files.items() if data},
                                  name=f"Maildir/.{name}")
            for path, data in files.items():
                if data is None:
                    with open(folder.path / path, "wb") as sparse:
                        sparse.truncate(3 * 2**30 + 17)
        # Not mailboxes: no cur/ and new/.
        (box.path / ".notes").mkdir()
        (box.path / ".Half" / "cur").mkdir(parents=True)
        before = {str(p): (p.stat().st_size, p.stat().st_mtime_ns)
                  for p in box.path.rglob("*")}

        rc, out, err = self.run_example("report.rexx", box.path)
        self.assertEqual(rc, 0, out + err)
        names = ["INBOX"] + sorted(folders)
        self.assertEqual(out.splitlines()[0], f"Maildir {box.path}: {len(names)} mailboxes")
        rows, total = self.report_rows(out)
        expected = {name: self.counted(box.path if name == "INBOX" else box.path / f".{name}")
                    for name in names}
        self.assertEqual(rows, expected)
        self.assertEqual(list(rows), names)  # INBOX, then folders in byte order
        self.assertEqual(expected["INBOX"], (6, 3, sum(map(len, [
            "unread, no flags\n", "read\n", "a keyword s, not Seen\n",
            "flagged and read\n", "no flags in cur\n"]))))
        self.assertEqual(total, tuple(sum(column) for column in zip(*expected.values())))
        self.assertGreater(total[2], 10**9)
        self.assertEqual({str(p): (p.stat().st_size, p.stat().st_mtime_ns)
                          for p in box.path.rglob("*")}, before)

    @unittest.skipUnless(os.geteuid() == 0, "needs root to run as another user")
    def test_a_mailbox_that_cannot_be_read_is_shown_with_the_reason(self):
        # A folder whose new/ its reader may not open: listed, then refused.
        box = self.maildir({f"new/{uid(1)}": "12345"})
        self.maildir({f"new/{uid(2)}": "x"}, name="Maildir/.Locked")
        self.maildir({f"cur/{uid(3)}:2,S": "abc"}, name="Maildir/.Open")
        for path in [self.tmp, *self.tmp.rglob("*")]:
            path.chmod(0o755 if path.is_dir() else 0o644)
        (box.path / ".Locked" / "new").chmod(0)
        rc, out, err = self.run_example("report.rexx", box.path, as_user=(65534, 65534))
        self.assertEqual(rc, 1, out + err)
        lines = out.splitlines()
        failure = lines.index(f"Locked: {CANNOT_OPEN}")
        self.assertEqual(lines[failure + 1],
                         f"  ZuListMail: cannot open {box.path}/.Locked/new: Permission denied")
        rows, total = self.report_rows("\n".join(lines[:failure] + lines[failure + 2:]))
        self.assertEqual(rows, {"INBOX": (1, 1, 5), "Open": (1, 0, 3)})
        self.assertEqual(total, (2, 1, 8))

    def test_wrong_arguments(self):
        box = self.maildir()
        for args in ([], [box.path, box.path], ["--mailbox", "Sent", box.path], ["--module"]):
            with self.subTest(args=args):
                rc, out, _ = self.run_example("report.rexx", *args)
                self.assertEqual(rc, 2, out)
                self.assertIn("usage: report.rexx", out)


class ImportCreates(RexxTestCase):
    run_example = Examples.run_example

    def test_a_missing_maildir_or_mailbox_is_made_before_storing(self):
        samples = Examples.samples(self)
        # (what is at the path beforehand, options, the directory that gets
        #  the messages, relative to the path, and whether the import says
        #  it made the mailbox)
        cases = [
            ("nothing", [], ".", True),
            ("an empty directory", [], ".", True),
            ("nothing", ["--mailbox", "Archive"], ".Archive", True),
            ("a Maildir", ["--mailbox", "INBOX.Lists.rexx"], ".Lists.rexx", True),
            ("a Maildir", [], ".", False),
        ]
        for index, (before, options, target, created) in enumerate(cases):
            with self.subTest(before=before, options=options):
                path = self.tmp / f"Maildir{index}"
                if before == "an empty directory":
                    path.mkdir()
                elif before == "a Maildir":
                    self.maildir(name=path.name)
                existed = {p for p in self.tmp.rglob("*") if p.is_dir()}
                rc, out, err = self.run_example("import.rexx", *options, SAMPLES, path)
                self.assertEqual(rc, 0, out + err)
                shown = options[1] if options else "INBOX"
                self.assertEqual(f"Created mailbox {shown} of {path}" in out, created, out)
                self.assertIn(f"Imported {len(samples)} of {len(samples)} messages", out)
                folders = [target] if target != "." else []
                for directory in [path] + [path / f for f in folders]:
                    for sub in ("cur", "new", "tmp"):
                        self.assertTrue((directory / sub).is_dir(), directory / sub)
                        if directory / sub not in existed:
                            self.assertEqual(stat.S_IMODE((directory / sub).stat().st_mode),
                                             0o700)
                for folder in folders:
                    self.assertTrue((path / folder / "maildirfolder").is_file())
                stored = sorted(p.read_bytes() for p in (path / target / "new").iterdir())
                self.assertEqual(stored, sorted(samples.values()))
                if folders:
                    self.assertEqual(list((path / "new").iterdir()), [])

    def test_a_directory_that_holds_other_things_is_not_made_a_maildir(self):
        # A mistyped path, such as a home directory, or half a Maildir.
        for index, entries in enumerate([["notes.txt"], [".profile"], ["cur/"]]):
            with self.subTest(entries=entries):
                path = self.tmp / f"home{index}"
                path.mkdir()
                for entry in entries:
                    if entry.endswith("/"):
                        (path / entry).mkdir()
                    else:
                        (path / entry).write_text("mine")
                rc, out, err = self.run_example("import.rexx", SAMPLES, path)
                self.assertEqual(rc, 1, out + err)
                self.assertIn(f"Maildir {path}: {CANNOT_OPEN}", out)
                self.assertIn(f"  ZuNumMail: cannot open {path}/", out)
                self.assertIn(f"{path} holds other files but is no Maildir", out)
                self.assertEqual(sorted(p.name + "/" * p.is_dir() for p in path.iterdir()),
                                 sorted(entries))


class ExampleErrors(RexxTestCase):
    run_example = Examples.run_example

    def test_usage_errors(self):
        cases = [
            ("import.rexx", []),
            ("import.rexx", [SAMPLES]),
            ("import.rexx", [SAMPLES, self.tmp, "Archive"]),
            ("import.rexx", ["--bogus", SAMPLES, self.tmp]),
            ("scan.rexx", []),
            ("scan.rexx", [self.tmp, "Sent"]),
            ("scan.rexx", ["--module"]),
            ("export.rexx", [self.tmp]),
        ]
        for name, args in cases:
            with self.subTest(example=name, args=args):
                rc, out, _ = self.run_example(name, *args)
                self.assertEqual(rc, 2, out)
                self.assertIn("usage:", out)

    def test_a_path_that_is_not_a_maildir_gets_a_hint(self):
        missing = self.tmp / "missing"
        for name, args in [("scan.rexx", [missing]),
                           ("export.rexx", [missing, self.tmp]),
                           ("archive.rexx", [missing, "30", "Archive"]),
                           ("scan.rexx", ["--mailbox", "Sent", self.maildir().path])]:
            with self.subTest(example=name, args=args):
                rc, out, _ = self.run_example(name, *args)
                self.assertEqual(rc, 1, out)
                self.assertIn(CANNOT_OPEN, out)
                self.assertIn(NOT_A_MAILDIR_HINT, out)
                self.assertFalse(missing.exists())

    def test_every_failure_is_followed_by_why_it_failed(self):
        """Each failed call's answer is followed by ZuMailError's text: the
        function that failed, and the path or name that made it fail."""
        missing = self.tmp / "missing"
        box = self.maildir({f"new/{uid(1)}": message()})
        # (example, arguments, faults, the answer, the function in the
        #  reason, a text the reason holds)
        cases = [
            ("scan.rexx", [missing], None, CANNOT_OPEN, "ZuListMail", str(missing)),
            ("export.rexx", [missing, self.tmp], None, CANNOT_OPEN, "ZuUidlMail",
             str(missing)),
            ("archive.rexx", [missing, "30", "Archive"], None, CANNOT_OPEN, "ZuListMail",
             str(missing)),
            ("report.rexx", [missing], None, CANNOT_OPEN, "ZuListMailboxes", str(missing)),
            ("export.rexx", [box.path, self.tmp / "missing-dir"], None,
             "9 Error: Cannot copy mail.", "ZuUidlRetrMailFile", str(self.tmp / "missing-dir")),
            # A message whose file cannot be opened after the listing.
            ("scan.rexx", [box.path], {"ZU_FAULT_OPEN": uid(1)}, NOT_PRESENT, "ZuUidlRetrHead",
             uid(1)),
            ("import.rexx", [SAMPLES, self.tmp / "no-parent" / "Maildir"], None,
             "13 Error: Cannot create mailbox.", "ZuCreateMailbox", str(self.tmp / "no-parent")),
            ("import.rexx", ["--mailbox", "a..b", SAMPLES, box.path], None,
             "13 Error: Cannot create mailbox.", "ZuCreateMailbox", "a..b"),
            ("import.rexx", [SAMPLES, box.path], {"ZU_FAULT_FSYNC": "file"},
             "3 Error: Cannot store mail.", "ZuStoreMail", str(SAMPLES)),
        ]
        for name, args, faults, answer, function, detail in cases:
            with self.subTest(example=name, args=args, faults=faults):
                rc, out, err = self.run_example(name, *args, faults=faults)
                self.assertEqual(rc, 1, out + err)
                lines = out.splitlines()
                failures = [i for i, line in enumerate(lines) if line.endswith(": " + answer)]
                self.assertTrue(failures, out)
                for i in failures:
                    why = lines[i + 1]
                    self.assertTrue(why.startswith(f"  {function}: "), out)
                    self.assertIn(detail, why)
        self.assertFalse((self.tmp / "no-parent").exists())
        self.assertEqual(box.names("new"), [uid(1)])

    def test_a_failed_copy_keeps_the_message(self):
        box = self.maildir({f"new/{uid(1)}": "A\n"})
        rc, out, _ = self.run_example("export.rexx", "--delete", box.path,
                                      self.tmp / "missing-dir")
        self.assertEqual(rc, 1)
        self.assertIn("9 Error: Cannot copy mail.", out)
        self.assertIn("0 exported and deleted, 0 skipped (file exists), 1 failed", out)
        self.assertEqual(box.names("new"), [uid(1)])

        rc, out, _ = self.run_example("export.rexx", self.maildir(name="Empty").path,
                                      self.tmp / "missing-dir")
        self.assertEqual(rc, 0, out)  # nothing to export from an empty mailbox


if __name__ == "__main__":
    unittest.main()
