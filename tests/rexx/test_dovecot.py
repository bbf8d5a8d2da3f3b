"""The package beside Dovecot on one Maildir, both run as the Maildir's
owner: Dovecot's imap (preauthenticated on a pipe) sees what the package
did, and the package keeps what Dovecot gives a meaning to: a unique name
once per folder, keyword letters by their names in dovecot-keywords, folder
names in IMAP's modified UTF-7, and the Maildir++ quota in maildirsize.

Dovecot's own behaviour behind each expectation (file and line of
Dovecot 2.3.19.1's source):
- COPY hard-links a message into the target under the same unique name
  (lib-storage/index/maildir/maildir-copy.c:78-108). Two names of one file
  in one folder are one UID; after 30 seconds Dovecot unlinks one of them,
  "Unlinked a duplicate", and the flags of that name are gone
  (maildir-sync.c:206, 292-333).
- dovecot-keywords holds "<index> <name>" lines, index 0 being letter a;
  a name is added at the first free index, only while dovecot-uidlist.lock
  is held, by writing the whole file to dovecot-keywords.lock and renaming
  it over the file. Sessions read it again only when its mtime (seconds)
  differs from the one they read, so a new file's mtime must be later than
  the old one's (maildir-keywords.c:140-145, 238-265, 331-344, 354-406). A
  letter without a name becomes "unknown-N" and is written into the file
  (maildir-keywords.c:460-471).
- A folder's directory name that is not valid modified UTF-7 is listed
  re-encoded but cannot be selected (lib-storage/mailbox-list.c:760-771,
  lib-imap/imap-utf7.c:180-345); `.INBOX` (any case) is never listed.
- maildirsize: "<bytes>S[,<count>C]" then "<bytes> <count>" lines, one
  appended per change; recalculated when 5120 bytes or more, or when it
  says "over quota" and has more than one line or is 15 minutes old
  (plugins/quota/quota-maildir.c:299-308, 465-540, 579-647, 735-772).
  A message is refused when usage plus its size would exceed the limit,
  or the count would (quota.c:970-1025, quota-util.c:415-465).
"""

import os
import pathlib
import socket
import subprocess
import time
import unittest

from dovecot import (LDA_REFUSED, QUOTA_EXCEEDED, Dovecot, make_user, maildirsize_totals,
                     require_dovecot)
from harness import (CANNOT_CREATE, CANNOT_MOVE, DELETED, FLAGS_SET, INVALID_FLAGS, MAIL_OK,
                     MOVED, RexxTestCase, interpreter_env, rexx_string)

CREATED = "OK. Mailbox created."
STORED = "OK. Mail stored."
CANNOT_STORE = "3 Error: Cannot store mail."

UID1 = "1000000001.M1P1.h"
UID2 = "1000000002.M1P1.h"
UID3 = "1000000003.M1P1.h"
UID4 = "1000000004.M1P1.h"


def identifier(name):
    return pathlib.PurePath(name).name.split(":")[0]


def make_folder(root, name):
    for sub in ("cur", "new", "tmp"):
        (pathlib.Path(root) / f".{name}" / sub).mkdir(parents=True, exist_ok=True)


def mail_files(root):
    """The message files of a Maildir and its folders: relative path to
    (inode, bytes). Dovecot's index and control files are left out: a
    session writes them whenever it looks."""
    root = pathlib.Path(root)
    files = {}
    subdirectories = [root / "cur", root / "new"] + sorted(root.glob(".*/cur")) + \
        sorted(root.glob(".*/new"))
    for sub in subdirectories:
        if sub.is_dir():
            for path in sub.iterdir():
                files[str(path.relative_to(root))] = (path.lstat().st_ino, path.read_bytes())
    return files


def duplicate_warnings(log):
    return [line for line in log.splitlines()
            if "duplicate" in line.lower() or "reappeared" in line]


class DovecotTestCase(RexxTestCase):
    def setUp(self):
        super().setUp()
        require_dovecot()
        self.user = make_user(self)

    def calls(self, expressions):
        """The answers of the calls, made in one procedure run as the
        Maildir's owner; after each, what ZuMailError() says."""
        expressions = list(expressions)
        body = "".join(f"say 'CASE{i}='{expression}\nsay 'ERROR{i}='ZuMailError()\n"
                       for i, expression in enumerate(expressions))
        result = self.run_rexx(body, as_user=self.user.ids)
        return ([result.value(f"CASE{i}") for i in range(len(expressions))],
                [result.value(f"ERROR{i}") for i in range(len(expressions))])

    def answers(self, expressions):
        return self.calls(expressions)[0]

    def dovecot(self, box, name="dovecot", **options):
        self.user.own(self.tmp)
        return Dovecot(self, self.user, box.path, name=name, **options)


class MoveOntoAnIdentifierTheTargetHolds(DovecotTestCase):
    def test_the_move_answers_11_and_changes_nothing(self):
        # How the target comes to hold the source's identifier; the source
        # is INBOX's cur/UID1:2,S unless said otherwise.
        def copied_then_flagged(box, imap):
            imap.select("INBOX")
            imap.copy(1, "Archive")
            imap.select("Archive")
            imap.store(1, "+FLAGS", ["\\Flagged"])

        def copied_same_flags(box, imap):
            imap.select("INBOX")
            imap.copy(1, "Archive")

        def linked_into_new(box, imap):
            os.link(box.path / f"cur/{UID1}:2,S", box.path / f".Archive/new/{UID1}")

        def copied_from_new(box, imap):
            # The source in new/ and Dovecot's copy in the target's cur/.
            imap.select("INBOX")
            imap.copy(1, "Archive")
            os.rename(box.path / f"cur/{UID1}:2,S", box.path / f"new/{UID1}")

        def another_file_in_cur(box, imap):
            box.put(f".Archive/cur/{UID1}:2,RS", "Subject: another copy\n\nfirst\n")

        # Each way, and the name the target then has.
        cases = [
            ("Dovecot's copy, flagged in the target", copied_then_flagged, f"cur/{UID1}:2,FS"),
            ("Dovecot's copy, the same flags", copied_same_flags, f"cur/{UID1}:2,S"),
            ("a link in the target's new/", linked_into_new, f"new/{UID1}"),
            ("the source in new/, Dovecot's copy in cur/", copied_from_new, f"cur/{UID1}:2,S"),
            ("another file, other flags", another_file_in_cur, f"cur/{UID1}:2,RS"),
        ]
        for number, (label, make, target_name) in enumerate(cases):
            for function, address in (("ZuUidlMoveMail", f"'{UID1}'"), ("ZuMoveMail", "1")):
                with self.subTest(label, function=function):
                    name = f"box{number}{function}"
                    box = self.maildir({f"cur/{UID1}:2,S": "Subject: one\n\nfirst\n",
                                        f"cur/{UID2}:2,": "Subject: two\n\nsecond\n"}, name=name)
                    make_folder(box.path, "Archive")
                    dovecot = self.dovecot(box, name=f"dovecot-{name}")
                    with dovecot.imap() as imap:
                        make(box, imap)
                        self.user.own(box.path)
                        # Read-only, so that Dovecot leaves new/ as it is.
                        imap.examine("Archive")
                        archive_before = imap.uid_flags()
                        before = mail_files(box.path)
                        self.assertEqual([p for p in before if p.startswith(".Archive/")],
                                         [f".Archive/{target_name}"])

                        (answer,), (error,) = self.calls(
                            [f"{function}('', '{box.path}', {address}, 'Archive')"])
                        self.assertEqual(answer, CANNOT_MOVE)
                        self.assertTrue(error.startswith(function), error)
                        self.assertEqual(mail_files(box.path), before)

                        # The session that had the target open sees it as it was,
                        # and INBOX still holds the message.
                        imap.noop()
                        self.assertEqual(imap.uid_flags(), archive_before)
                        imap.examine("INBOX")
                        self.assertEqual(len(imap.uid_flags()), 2)
                    self.assertEqual(duplicate_warnings(dovecot.log_text()), [])

    def test_two_names_of_one_file_are_one_message(self):
        # The file's first name, then the name linked to it, in one folder;
        # UID2 is a message of its own beside it.
        cases = [
            ("other flags in cur/", f"cur/{UID1}:2,S", f"cur/{UID1}:2,FS"),
            ("new/ and cur/", f"new/{UID1}", f"cur/{UID1}:2,S"),
            ("no flags and flags", f"cur/{UID1}:2,", f"cur/{UID1}:2,RS"),
        ]
        first = b"Subject: one\n\nfirst\n"
        boxes = []
        for number, (_, name, link) in enumerate(cases):
            box = self.maildir({name: first, f"new/{UID2}": "Subject: two\n\nsecond\n"},
                               name=f"box{number}")
            os.link(box.path / name, box.path / link)
            boxes.append(box)
        self.user.own(self.tmp)

        def reading(label):
            return "".join(f"""
                say '{label}{number}.NUM='ZuNumMail('', '{box.path}')
                say '{label}{number}.LIST='ZuListMail('', '{box.path}', 'L.')
                rows = ''
                do n = 1 to L.0
                  parse var L.n size flags time uid
                  rows = rows uid
                end
                say '{label}{number}.ROWS='strip(rows)
                say '{label}{number}.SIZE='ZuUidlRetrSize('', '{box.path}', '{UID1}')
                """ for number, box in enumerate(boxes))

        # One process reads the Maildirs right after the change and again
        # once their directories have settled: more than two seconds old,
        # change times too, which no utime can set back. Then a process of
        # its own reads them settled.
        labels = ["fresh", "settled", "again"]
        result = self.run_rexx(reading("fresh") + "address system 'sleep 2.5'\n" +
                               reading("settled") + reading("again"), as_user=self.user.ids)
        afresh = self.run_rexx(reading("afresh"), as_user=self.user.ids)
        for number, (label, _, _) in enumerate(cases):
            for done, reading_label in [(result, l) for l in labels] + [(afresh, "afresh")]:
                with self.subTest(label, reading=reading_label):
                    self.assertEqual(
                        [done.value(f"{reading_label}{number}.{key}")
                         for key in ("NUM", "LIST", "ROWS", "SIZE")],
                        ["OK. 2 messages.", "OK. 2 messages.", f"{UID1} {UID2}",
                         str(len(first))])
            with self.subTest(label):
                # No name was given an identifier of its own.
                self.assertEqual({identifier(p) for p in mail_files(boxes[number].path)},
                                 {UID1, UID2})
                dovecot = self.dovecot(boxes[number], name=f"dovecot{number}")
                with dovecot.imap() as imap:
                    imap.examine("INBOX")
                    self.assertEqual(len(imap.uid_flags()), 2)


class KeywordLetters(DovecotTestCase):
    def keyword_maildir(self, inbox_names, archive_names, files, name="Maildir"):
        box = self.maildir(name=name)
        make_folder(box.path, "Archive")
        for path, data in files.items():
            box.put(path, data)
        for path, names in (("dovecot-keywords", inbox_names),
                            (".Archive/dovecot-keywords", archive_names)):
            if names is not None:
                box.put(path, "".join(f"{i} {n}\n" for i, n in enumerate(names)))
        return box

    def test_a_move_carries_each_letter_by_its_name(self):
        box = self.keyword_maildir(
            ["Work", "Later", "$Junk"], ["$Junk", "Later"],
            {f"cur/{UID1}:2,Sab": "Subject: work, later\n\nfirst\n",
             f"cur/{UID2}:2,c": "Subject: junk\n\nsecond\n",
             f".Archive/cur/{UID3}:2,a": "Subject: archived junk\n\nthird\n",
             f".Archive/cur/{UID4}:2,S": "Subject: archived\n\nfourth\n"})
        keywords = box.path / ".Archive/dovecot-keywords"
        # As though a Dovecot with a clock ahead wrote it: the file that
        # replaces it has to be later still, or a session that read it
        # would not read it again (sessions compare whole seconds).
        written = int(time.time()) + 100
        os.utime(keywords, (written, written))
        dovecot = self.dovecot(box)
        with dovecot.imap() as imap:
            imap.select("Archive")
            seen = imap.uid_flags()
            self.assertEqual(sorted(map(sorted, seen.values())), [["$Junk"], ["\\Seen"]])
            plain = next(uid for uid, flags in seen.items() if flags == {"\\Seen"})

            answers = self.answers([
                f"ZuUidlMoveMail('', '{box.path}', '{UID1}', 'Archive')",
                f"ZuMoveMail('INBOX', '{box.path}', 1, 'INBOX.Archive')",
            ])
            self.assertEqual(answers, [MOVED, MOVED])
            # Later keeps b, Work takes the first free index, $Junk is a.
            self.assertEqual(keywords.read_text(), "0 $Junk\n1 Later\n2 Work\n")
            self.assertGreater(keywords.stat().st_mtime, written)
            self.assertEqual(sorted(os.listdir(box.path / ".Archive/cur")),
                             [f"{UID1}:2,Sbc", f"{UID2}:2,a", f"{UID3}:2,a", f"{UID4}:2,S"])
            self.assertEqual([p.name for p in box.path.glob("**/*.lock")], [])

            # The session open all along shows each name as it was given...
            imap.noop()
            self.assertEqual(sorted(map(sorted, imap.uid_flags().values())),
                             sorted(map(sorted, [{"$Junk"}, {"\\Seen"}, {"\\Seen", "Work", "Later"},
                                                 {"$Junk"}])))
            # ...and a name it adds itself takes a letter of its own.
            imap.store(plain, "+FLAGS", ["Urgent"])
            self.assertEqual(keywords.read_text(), "0 $Junk\n1 Later\n2 Work\n3 Urgent\n")
        with dovecot.imap() as imap:
            imap.select("Archive")
            shown = {frozenset(flags) for flags in imap.uid_flags().values()}
            self.assertIn(frozenset({"\\Seen", "Work", "Later"}), shown)
            self.assertIn(frozenset({"\\Seen", "Urgent"}), shown)
            self.assertFalse(any(k.startswith("unknown-") for flags in shown for k in flags))
        self.assertNotIn("Error", dovecot.log_text())

    def test_a_move_where_no_letter_is_free_changes_nothing(self):
        full = [f"Tag{i}" for i in range(26)]
        box = self.keyword_maildir(["Work"], full,
                                   {f"cur/{UID1}:2,Sa": "Subject: work\n\nfirst\n"})
        keywords = box.path / ".Archive/dovecot-keywords"
        before = mail_files(box.path), keywords.read_bytes()
        self.user.own(self.tmp)
        (answer,), (error,) = self.calls([f"ZuUidlMoveMail('', '{box.path}', '{UID1}', 'Archive')"])
        self.assertEqual(answer, CANNOT_MOVE)
        self.assertTrue(error.startswith("ZuUidlMoveMail"), error)
        self.assertEqual((mail_files(box.path), keywords.read_bytes()), before)

    def test_a_name_is_added_only_under_dovecots_lock(self):
        # Dovecot adds names only while it holds dovecot-uidlist.lock, and
        # throws away any dovecot-keywords.lock it finds then: the package
        # writes the file under that lock or not at all.
        box = self.keyword_maildir(["Work"], ["$Junk"],
                                   {f"cur/{UID1}:2,Sa": "Subject: work\n\nfirst\n"})
        keywords = box.path / ".Archive/dovecot-keywords"
        lock = box.path / ".Archive/dovecot-uidlist.lock"
        # A lock of a live process of this host, as Dovecot writes it.
        lock.write_text(f"{os.getpid()}:{socket.gethostname()}")
        self.user.own(self.tmp)
        before = mail_files(box.path), keywords.read_bytes()
        procedure = self.procedure(
            f"say 'ANSWER='ZuUidlMoveMail('', '{box.path}', '{UID1}', 'Archive')\n")
        process = subprocess.Popen(
            ["setpriv", f"--reuid={self.user.uid}", f"--regid={self.user.gid}", "--clear-groups",
             "regina", str(procedure)], cwd=self.tmp, env=interpreter_env(),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            time.sleep(1.5)
            self.assertEqual((mail_files(box.path), keywords.read_bytes()), before,
                             "changed while Dovecot's lock was held")
            lock.unlink()
            out, err = process.communicate(timeout=self.timeout)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        answer = out.decode().partition("ANSWER=")[2].strip()
        if answer == CANNOT_MOVE:
            self.assertEqual((mail_files(box.path), keywords.read_bytes()), before)
        else:
            self.assertEqual(answer, MOVED, err.decode())
            self.assertEqual(keywords.read_text(), "0 $Junk\n1 Work\n")
            self.assertIn(f".Archive/cur/{UID1}:2,Sb", mail_files(box.path))

    def test_letters_without_a_name_are_refused(self):
        box = self.keyword_maildir(["Work"], [],
                                   {f"cur/{UID1}:2,S": "Subject: one\n\nfirst\n",
                                    f"cur/{UID2}:2,S": "Subject: two\n\nsecond\n",
                                    f".Archive/cur/{UID3}:2,": "Subject: three\n\nthird\n"})
        make_folder(box.path, "Plain")
        box.put(f".Plain/cur/{UID4}:2,", "Subject: four\n\nfourth\n")
        dovecot = self.dovecot(box)
        with dovecot.imap() as imap:
            imap.select("INBOX")
            imap.uid_flags()
            refused = [
                f"ZuFlagMail('', '{box.path}', 1, 'Sb')",
                f"ZuUidlFlagMail('', '{box.path}', '{UID2}', 'az')",
                # An existing file without names names no letter.
                f"ZuUidlFlagMail('Archive', '{box.path}', '{UID3}', 'a')",
            ]
            before = mail_files(box.path)
            self.assertEqual(self.answers(refused), [INVALID_FLAGS] * len(refused))
            self.assertEqual(mail_files(box.path), before)
            answers = self.answers([
                f"ZuUidlFlagMail('', '{box.path}', '{UID1}', 'Sa')",
                # Without dovecot-keywords letters are plain letters.
                f"ZuUidlFlagMail('Plain', '{box.path}', '{UID4}', 'bz')",
            ])
            self.assertEqual(answers, [FLAGS_SET, FLAGS_SET])
            self.assertEqual(sorted(os.listdir(box.path / ".Plain/cur")), [f"{UID4}:2,bz"])

            # A name the session adds later takes b; no message had it.
            imap.noop()
            other = next(uid for uid, flags in imap.uid_flags().items() if "Work" not in flags)
            imap.store(other, "+FLAGS", ["Later"])
            shown = imap.uid_flags()
        self.assertEqual(sorted(map(sorted, shown.values())),
                         [["Later", "\\Seen"], ["Work", "\\Seen"]])
        self.assertEqual((box.path / "dovecot-keywords").read_text(), "0 Work\n1 Later\n")


class FolderNames(DovecotTestCase):
    # Names Dovecot cannot open when they are directory names: not modified
    # UTF-7, or INBOX at the top.
    REFUSED = [
        ("raw UTF-8", "Entw\u00fcrfe".encode()),
        ("a bare '&'", b"R&D"),
        ("INBOX at the top", b"INBOX.INBOX"),
        ("inbox at the top, small letters", b"INBOX.inbox"),
        ("a folder's part", b"Lists.R&D"),
        ("'&' never closed", b"Caf&AOk"),
        ("not base64", b"Caf&AO!-"),
        ("encodes printable ASCII", b"A&AGE-"),
        ("encodes NUL", b"A&AAA-"),
        ("an odd number of bytes", b"A&AO-"),
        ("a lone surrogate", b"A&2D0-"),
        ("two encoded runs in a row", b"A&AOQ-&AOQ-"),
    ]
    # IMAP's on-disk forms, and the names Dovecot shows for them.
    CREATED = [
        ("Entw&APw-rfe", "Entw\u00fcrfe"),
        ("R&-D", "R&D"),
        ("Caf&AOk-", "Caf\u00e9"),
        ("&ZeVnLIqe-", "\u65e5\u672c\u8a9e"),
        ("Lists.R&-D", "Lists.R&D"),
    ]

    def test_names_dovecot_cannot_open_are_refused(self):
        box = self.maildir()
        self.user.own(self.tmp)
        before = sorted(os.listdir(box.path))
        answers = self.answers(f"ZuCreateMailbox({rexx_string(name)}, '{box.path}')"
                               for _, name in self.REFUSED)
        for (label, name), answer in zip(self.REFUSED, answers):
            with self.subTest(label, name=name):
                self.assertEqual(answer, CANNOT_CREATE)
        self.assertEqual(sorted(os.listdir(box.path)), before)

        # Each of them, made by hand, is a folder Dovecot cannot open.
        made = self.maildir(name="ByHand")
        for _, name in self.REFUSED:
            # The package's mapping: a leading INBOX. is dropped once.
            folder = name[len(b"INBOX."):] if name.upper().startswith(b"INBOX.") else name
            for sub in (b"cur", b"new", b"tmp"):
                os.makedirs(os.path.join(os.fsencode(made.path), b"." + folder, sub), exist_ok=True)
        dovecot = self.dovecot(made, name="byhand")
        with dovecot.imap() as imap:
            listed = imap.command('LIST "" "*"').untagged
            for line in listed:
                wire = line.split(' "." ', 1)[1]
                if wire != "INBOX":
                    with self.subTest(listed=wire):
                        self.assertEqual(imap.command(f"SELECT {wire}", check=False).status, "NO")

    def test_names_in_imap_form_are_created_and_dovecot_opens_them(self):
        box = self.maildir({f"new/{UID1}": "Subject: draft\n\nfirst\n"})
        self.user.own(self.tmp)
        answers = self.answers(
            [f"ZuCreateMailbox('{name}', '{box.path}')" for name, _ in self.CREATED] +
            [f"ZuUidlMoveMail('', '{box.path}', '{UID1}', 'Entw&APw-rfe')"])
        self.assertEqual(answers, [CREATED] * len(self.CREATED) + [MOVED])
        listed = self.run_rexx(f"""
            say 'FOLDERS='ZuListMailboxes('{box.path}', 'B.')
            call dump 'B.'
            """, as_user=self.user.ids)
        self.assertEqual(sorted(b.decode() for b in listed.stem("B.")),
                         sorted(["INBOX"] + [name for name, _ in self.CREATED]))

        dovecot = self.dovecot(box)
        with dovecot.imap() as imap:
            selectable = {name for name, attributes in imap.list().items()
                          if not attributes & {"\\Noselect", "\\NonExistent"}}
            self.assertEqual(selectable, {"INBOX"} | {shown for _, shown in self.CREATED})
            for name, shown in self.CREATED:
                with self.subTest(name):
                    exists = [u for u in imap.select(shown).untagged if u.endswith("EXISTS")]
                    held = 1 if shown == "Entw\u00fcrfe" else 0
                    self.assertEqual(exists, [f"{held} EXISTS"])


class Quota(DovecotTestCase):
    LIMIT = 10 * 1024

    def twins(self, rule="*:storage=10K:messages=20", folders=("Archive",)):
        """The package's Maildir and Dovecot's, alike, each with the
        maildirsize Dovecot's quota makes for an empty Maildir."""
        twins = []
        for name in ("package", "dovecot"):
            box = self.maildir(name=name)
            for folder in folders:
                make_folder(box.path, folder)
            dovecot = self.dovecot(box, name=f"dovecot-{name}", quota_rule=rule)
            dovecot.quota()
            self.assertTrue((box.path / "maildirsize").exists())
            twins.append((box, dovecot))
        return twins

    def message(self, size, label):
        head = f"From: q@example.org\nSubject: {label}\n\n".encode()
        self.assertGreater(size, len(head))
        path = self.tmp / f"{label}.eml"
        path.write_bytes(head + b"x" * (size - len(head) - 1) + b"\n")
        os.chmod(path, 0o644)
        return path

    def assert_same_quota(self, package, dovecot):
        package_box, package_dovecot = package
        dovecot_box, dovecot_dovecot = dovecot
        self.assertEqual(package_dovecot.quota(), dovecot_dovecot.quota())
        self.assertEqual(maildirsize_totals(package_box.path / "maildirsize"),
                         maildirsize_totals(dovecot_box.path / "maildirsize"))

    def test_store_and_delete_count_as_dovecots_delivery_and_expunge(self):
        package, dovecot = self.twins()
        (box, box_dovecot), (twin, twin_dovecot) = package, dovecot
        sizes = [1200, 2100, 700, 1500, 900]
        messages = [self.message(size, f"m{i}") for i, size in enumerate(sizes)]
        targets = ["", "", "Archive", "", ""]

        answers = self.answers(f"ZuStoreMail('{target}', '{box.path}', '{message}')"
                               for target, message in zip(targets, messages))
        self.assertEqual(answers, [STORED] * len(messages))
        for target, message in zip(targets, messages):
            done = twin_dovecot.lda(message.read_bytes(), mailbox=target or None)
            self.assertEqual(done.returncode, 0, done.stderr)
        self.assert_same_quota(package, dovecot)
        self.assertEqual(maildirsize_totals(box.path / "maildirsize"), (sum(sizes), len(sizes)))

        # The package deletes m0, m3 and m4 of INBOX and m2 of Archive, each
        # its own way; Dovecot expunges the same ones.
        listing = self.run_rexx(f"""
            call ZuUidlMail '', '{box.path}', 'U.'
            call dump 'U.'
            """, as_user=self.user.ids)
        inbox = [u.decode() for u in listing.stem("U.")]
        self.assertEqual(len(inbox), 4)
        copy = self.tmp / "copied.eml"
        answers = self.answers([
            f"ZuUidlDeleMail('', '{box.path}', '{inbox[0]}')",
            f"ZuDeleMail('Archive', '{box.path}', 1)",
            # m0 has gone: m3 is now the second.
            f"ZuRetrMail('', '{box.path}', 'L.', 2, 'delete')",
            f"ZuUidlRetrMailFile('', '{box.path}', '{copy}', '{inbox[3]}', 'delete')",
        ])
        self.assertEqual(answers, [DELETED, DELETED, MAIL_OK, MAIL_OK])
        with twin_dovecot.imap() as imap:
            imap.select("INBOX")
            for uid in (1, 3, 4):
                imap.store(uid, "+FLAGS.SILENT", ["\\Deleted"])
            imap.expunge()
            imap.select("Archive")
            imap.expunge(1)
        self.assert_same_quota(package, dovecot)
        self.assertEqual(maildirsize_totals(box.path / "maildirsize"), (sizes[1], 1))

        # A move within the Maildir leaves the quota alone.
        before = (box.path / "maildirsize").read_bytes()
        self.assertEqual(self.answers([f"ZuMoveMail('', '{box.path}', 1, 'Archive')"]), [MOVED])
        self.assertEqual((box.path / "maildirsize").read_bytes(), before)

        # What the package kept is what Dovecot counts afresh.
        kept = maildirsize_totals(box.path / "maildirsize")
        box_dovecot.quota_recalc()
        self.assertEqual(maildirsize_totals(box.path / "maildirsize"), kept)

    def test_both_refuse_the_same_over_quota_message(self):
        package, dovecot = self.twins(rule="*:storage=10K:messages=4")
        (box, _), (twin, twin_dovecot) = package, dovecot
        # Each message in turn: its size, and whether it is taken.
        steps = [
            (6000, True),
            (self.LIMIT - 6000 + 1, False),   # one byte over
            (self.LIMIT - 6000 - 200, True),  # 200 bytes left
            (201, False),
            (200, True),                      # exactly at the limit
            (60, False),
        ]
        for number, (size, taken) in enumerate(steps):
            with self.subTest(step=number, size=size):
                message = self.message(size, f"step{number}")
                files, quota_file = mail_files(box.path), (box.path / "maildirsize").read_bytes()
                (answer,), (error,) = self.calls(
                    [f"ZuStoreMail('', '{box.path}', '{message}')"])
                done = twin_dovecot.lda(message.read_bytes())
                if taken:
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertEqual(answer, STORED, error)
                else:
                    self.assertEqual(done.returncode, LDA_REFUSED)
                    self.assertIn(QUOTA_EXCEEDED, done.stderr.decode())
                    self.assertEqual(answer, CANNOT_STORE)
                    self.assertIn("over quota", error)
                    self.assertEqual(mail_files(box.path), files)
                    self.assertEqual((box.path / "maildirsize").read_bytes(), quota_file)
                self.assert_same_quota(package, dovecot)

    def test_the_message_count_limit(self):
        package, dovecot = self.twins(rule="*:storage=100M:messages=2")
        (box, _), (twin, twin_dovecot) = package, dovecot
        for number, taken in enumerate([True, True, False]):
            with self.subTest(message=number):
                message = self.message(300, f"count{number}")
                (answer,), (error,) = self.calls([f"ZuStoreMail('', '{box.path}', '{message}')"])
                done = twin_dovecot.lda(message.read_bytes())
                self.assertEqual(done.returncode, 0 if taken else LDA_REFUSED, done.stderr)
                self.assertEqual(answer, STORED if taken else CANNOT_STORE, error)
                if not taken:
                    self.assertIn("over quota", error)
                self.assert_same_quota(package, dovecot)

    def test_a_maildirsize_dovecot_would_recount_is_recounted(self):
        # Two messages on disk, 1000 bytes each, and maildirsize files that
        # must not be trusted: past 5120 bytes, or saying "over quota" with
        # more than one line. A store recounts the Maildir first, as
        # Dovecot does, and is taken.
        header = "10240S,20C\n"
        cases = [
            ("5120 bytes or more", header + "2000 2\n" + "100 1\n-100 -1\n" * 500),
            ("over quota, more than one line", header + "2000 2\n" + "9000 1\n"),
        ]
        for number, (label, text) in enumerate(cases):
            with self.subTest(label):
                self.assertTrue(len(text) >= 5120 or number == 1)
                twins = []
                for side in ("package", "dovecot"):
                    box = self.maildir({f"cur/{UID1}:2,S": b"y" * 999 + b"\n",
                                        f"cur/{UID2}:2,S": b"z" * 999 + b"\n"},
                                       name=f"{side}{number}")
                    box.put("maildirsize", text)
                    twins.append((box, self.dovecot(box, name=f"dovecot-{side}{number}",
                                                    quota_rule="*:storage=10K:messages=20")))
                (box, _), (twin, twin_dovecot) = twins
                message = self.message(1500, f"recount{number}")
                (answer,), (error,) = self.calls([f"ZuStoreMail('', '{box.path}', '{message}')"])
                done = twin_dovecot.lda(message.read_bytes())
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(answer, STORED, error)
                for side_box, _ in twins:
                    self.assertLess((side_box.path / "maildirsize").stat().st_size, 5120)
                    self.assertEqual(maildirsize_totals(side_box.path / "maildirsize"), (3500, 3))
                self.assert_same_quota(*twins)

    def test_without_maildirsize_nothing_is_counted(self):
        box = self.maildir()
        self.user.own(self.tmp)
        message = self.message(300, "free")
        self.assertEqual(self.answers([f"ZuStoreMail('', '{box.path}', '{message}')",
                                       f"ZuDeleMail('', '{box.path}', 1)"]), [STORED, DELETED])
        self.assertFalse((box.path / "maildirsize").exists())


if __name__ == "__main__":
    unittest.main()
