"""ZuListMail, ZuListMailboxes and ZuCreateMailbox."""

import os
import stat
import subprocess
import unittest

from harness import CANNOT_CREATE, CANNOT_OPEN, RexxTestCase, tree

STORE_ERROR = "8 Error: Error storing stem variable."
CREATED = "OK. Mailbox created."
EXISTS = "OK. Mailbox exists."

# File, bytes, modification time (seconds, with a fraction that must be cut
# off, never rounded up), and the flags the tail shows. Listed here in
# numbering order: no leading digits counts as time 0, a 9-digit time comes
# before a 10-digit one, equal times go by the microseconds, then by bytes.
LISTED = [
    ("cur/ lead:2,S", b"L" * 3, 1_600_000_000.9, "S"),
    ("cur/a b  c:2,T", b"", 1_600_000_001.0, "T"),
    ("new/trail  ", b"T\n", 1_600_000_002.5, "-"),
    ("cur/999999999.M5P1.h:2,Sa", b"x" * 99, 999_999_999.0, "Sa"),
    ("cur/1000000001.M2P1.h:2,", b"y" * 1000, 1_000_000_001.0, "-"),
    ("cur/1000000001.M10P1.h:2,FRS", b"z" * 10, 2_000_000_000.0, "FRS"),
    ("cur/1000000002.M1P1.h:1,experimental", b"e", 1_000_000_002.0, "-"),
    ("new/1000000003.M1P1.h", b"Subject: x\r\n\r\nbody\r\n", 1_000_000_003.0, "-"),
    # Flag parts other programs left: every byte but letters and digits is
    # written %XX, so the flags stay one word and "-" still means none.
    ("cur/1000000004.M1P1.h:2,S T", b"s", 1_000_000_004.0, "S%20T"),
    ("cur/1000000005.M1P1.h:2,-", b"m", 1_000_000_005.0, "%2D"),
    ("cur/1000000006.M1P1.h:2,%\u00e9", b"p", 1_000_000_006.0, "%25%C3%A9"),
]


def uid_of(name):
    return name.split("/", 1)[1].split(":")[0]


# Plain messages after those of LISTED, enough for a listing to ask the
# files' status on a helper thread as well.
LATER = [(f"{'cur' if n % 2 else 'new'}/{1_900_000_000 + n}.M1P1.h{':2,RS' if n % 2 else ''}",
          b"w" * n, 1_900_000_000.0 + n, "RS" if n % 2 else "-") for n in range(1, 41)]


class ListMail(RexxTestCase):
    def test_one_tail_per_message_that_parse_splits_whole(self):
        for listed in (LISTED, LISTED + LATER):
            with self.subTest(messages=len(listed)):
                self.check_listing(listed)

    def check_listing(self, listed):
        box = self.maildir({name: data for name, data, _, _ in listed}, name=f"m{len(listed)}")
        for name, _, time, _ in listed:
            os.utime(box.path / name, (time, time))
        # Not messages: a link, a hidden file, a directory.
        (box.path / "cur/1000000009.M1P1.h:2,S").symlink_to(box.path / "new/1000000003.M1P1.h")
        box.put("new/.hidden", "x")
        (box.path / "cur/1000000008.M1P1.h").mkdir()
        result = self.run_rexx(f"""
            say 'ANSWER='ZuListMail('', '{box.path}', 'S.')
            call ZuUidlMail '', '{box.path}', 'U.'
            say 'S.0='S.0
            do i = 1 to S.0
              parse var S.i size flags time uid
              say 'ROW.'i'='size flags time c2x(uid)
              say 'SAME.'i'=' || (uid == U.i)
            end
            """)
        self.assertEqual(result.value("ANSWER"), f"OK. {len(listed)} messages.")
        self.assertEqual(result.value("S.0"), str(len(listed)))
        for i, (name, data, time, flags) in enumerate(listed, start=1):
            with self.subTest(name):
                size, said_flags, said_time, uid = result.value(f"ROW.{i}").split(" ")
                self.assertEqual(bytes.fromhex(uid).decode(), uid_of(name))
                self.assertEqual((int(size), said_flags, int(said_time)),
                                 (len(data), flags, int(time)))
                self.assertEqual(result.value(f"SAME.{i}"), "1")

    def test_a_file_whose_status_fails_once_is_found_again(self):
        # The first status query of a message's file fails, as when another
        # program renamed it just then (on whichever thread asked): the
        # listing asks again and lists it. Failing every time, it is gone.
        box = self.maildir({name: data for name, data, _, _ in LATER})
        missing = LATER[20][0].split("/")[1]
        for once, listed in (("1", len(LATER)), ("", len(LATER) - 1)):
            with self.subTest(once=bool(once)):
                result = self.run_rexx(f"""
                    say 'ANSWER='ZuListMail('', '{box.path}', 'S.')
                    do i = 1 to S.0; say 'ROW.'i'='S.i; end
                    """, faults={"ZU_FAULT_STATUS": missing, "ZU_FAULT_ONCE": once})
                self.assertEqual(result.value("ANSWER"), f"OK. {listed} messages.")
                rows = [result.value(f"ROW.{i}").split(" ") for i in range(1, listed + 1)]
                self.assertEqual([(int(size), flags) for size, flags, _, _ in rows],
                                 [(len(data), flags) for name, data, _, flags in LATER
                                  if once or missing not in name])

    def test_stems(self):
        box = self.maildir({"new/1000000001.M1P1.h": "A\n", "cur/1000000002.M1P1.h:2,S": "BB\n"})
        empty = self.maildir(name="empty")
        result = self.run_rexx(f"""
            S.3 = 'earlier'
            say 'ANSWER='ZuListMail('INBOX', '{box.path}', 'S.ignored')
            say 'S.0='S.0
            say 'S.2='S.2
            say 'S.3='S.3
            say 'DIGIT='ZuListMail('', '{box.path}', '1X.')
            say '1X.1='value('1X.1')
            E.0 = 'old'
            say 'EMPTY='ZuListMail('', '{empty.path}', 'E.')
            say 'E.0='E.0
            B.0 = 'kept'
            say 'BAD='ZuListMail('', '{box.path}', 'A B.')
            say 'NOBOX='ZuListMail('', '{self.tmp}/none', 'B.')
            say 'NAME='ZuListMail('a..b', '{box.path}', 'B.')
            say 'B.0='B.0
            """)
        self.assertEqual(result.value("ANSWER"), "OK. 2 messages.")
        time = int(os.stat(box.path / "cur/1000000002.M1P1.h:2,S").st_mtime)
        self.assertEqual(result.value("S.0"), "2")
        self.assertEqual(result.value("S.2"), f"3 S {time} 1000000002.M1P1.h")
        self.assertEqual(result.value("S.3"), "earlier")
        self.assertEqual(result.value("DIGIT"), "OK. 2 messages.")
        self.assertTrue(result.value("1X.1").startswith("2 - "))
        self.assertEqual(result.value("EMPTY"), "OK. 0 messages.")
        self.assertEqual(result.value("E.0"), "0")
        self.assertEqual(result.value("BAD"), STORE_ERROR)
        self.assertEqual(result.value("NOBOX"), CANNOT_OPEN)
        self.assertEqual(result.value("NAME"), CANNOT_OPEN)
        self.assertEqual(result.value("B.0"), "kept")

    def test_a_folder(self):
        box = self.maildir()
        folder = self.maildir({"cur/1000000001.M1P1.h:2,RS": "A\n"}, name="Maildir/.Lists.rexx")
        os.utime(folder.path / "cur/1000000001.M1P1.h:2,RS", (1_200_000_000, 1_200_000_000))
        result = self.run_rexx(f"""
            say 'ANSWER='ZuListMail('INBOX.Lists.rexx', '{box.path}', 'S.')
            say 'S.1='S.1
            """)
        self.assertEqual(result.value("ANSWER"), "OK. 1 messages.")
        self.assertEqual(result.value("S.1"), "2 RS 1200000000 1000000001.M1P1.h")


class ListMailboxes(RexxTestCase):
    def test_inbox_then_the_folders_that_open_in_byte_order(self):
        box = self.maildir()
        elsewhere = self.maildir(name="elsewhere")
        listed = ["Archive", "Sent", "Lists.rexx", "Zeta", "archive", "café", "INBOX",
                  "INBOX.x", "inbox", "Linked", "a b"]
        for i, entry in enumerate(listed):
            if entry == "Linked":
                (box.path / ".Linked").symlink_to(elsewhere.path)
                folder = elsewhere
            else:
                folder = self.maildir(name=f"Maildir/.{entry}")
            folder.put(f"cur/{1000000000 + i}.M1P1.h:2,S", f"{entry}\n")
        # Not mailboxes the other functions open, or not mailboxes at all.
        for entry, subs in [(".NoCur", ("new",)), (".NoNew", ("cur", "tmp")),
                            ("plain", ("cur", "new")), (".a..b", ("cur", "new")),
                            (".Trailing.", ("cur", "new")), ("..x", ("cur", "new")),
                            (".ctl\x01", ("cur", "new")), (".CurLink", ("new",))]:
            (box.path / entry).mkdir()
            for sub in subs:
                (box.path / entry / sub).mkdir()
        (box.path / ".CurLink/cur").symlink_to(elsewhere.path / "cur")
        (box.path / ".Dangling").symlink_to(self.tmp / "nowhere")
        (box.path / ".File").write_text("")
        # A name read as INBOX gets the prefix it opens with.
        names = ["INBOX.INBOX" if e == "INBOX" else "INBOX.INBOX.x" if e == "INBOX.x" else
                 "INBOX.inbox" if e == "inbox" else e for e in listed]
        expected = ["INBOX"] + sorted(names, key=lambda n: n.encode())
        result = self.run_rexx(f"""
            say 'ANSWER='ZuListMailboxes('{box.path}', 'B.')
            call dump 'B.'
            do i = 1 to B.0
              U.1 = ''
              call ZuUidlMail B.i, '{box.path}', 'U.'
              say 'OPENS.'i'='U.0 U.1
            end
            """)
        self.assertEqual(result.value("ANSWER"), f"OK. {len(expected)} mailboxes.")
        self.assertEqual([b.decode() for b in result.stem("B.")], expected)
        self.assertEqual(result.value("OPENS.1"), "0 ")
        for i, name in enumerate(expected[1:], start=2):
            with self.subTest(name):
                entry = listed[names.index(name)]
                self.assertEqual(result.value(f"OPENS.{i}"),
                                 f"1 {1000000000 + listed.index(entry)}.M1P1.h")

    def test_names_longer_than_an_argument_takes_are_not_listed(self):
        box = self.maildir()
        # Read as INBOX folders, they gain the prefix "INBOX." when listed.
        fits = "INBOX." + "y" * 241   # listed as 253 bytes
        too_long = "INBOX." + "x" * 248  # would be listed as 260 bytes
        for entry in (fits, too_long):
            self.maildir(name=f"Maildir/.{entry}")
        result = self.run_rexx(f"""
            say 'ANSWER='ZuListMailboxes('{box.path}', 'B.')
            call dump 'B.'
            say 'OPENS='ZuNumMail(B.2, '{box.path}')
            """)
        self.assertEqual(result.value("ANSWER"), "OK. 2 mailboxes.")
        self.assertEqual([b.decode() for b in result.stem("B.")], ["INBOX", "INBOX." + fits])
        self.assertEqual(result.value("OPENS"), "OK. 0 messages.")

    def test_a_maildir_without_folders_and_what_is_refused(self):
        box = self.maildir()
        no_cur = self.maildir(name="nocur")
        (no_cur.path / "cur").rmdir()
        (self.tmp / "a-file").write_text("")
        result = self.run_rexx(f"""
            say 'ONE='ZuListMailboxes('{box.path}/', 'B.')
            say 'B.0='B.0 'B.1='B.1
            say 'MISSING='ZuListMailboxes('{self.tmp}/none', 'C.')
            say 'NOCUR='ZuListMailboxes('{no_cur.path}', 'C.')
            say 'FILE='ZuListMailboxes('{self.tmp}/a-file', 'C.')
            say 'BAD='ZuListMailboxes('{box.path}', 'A-B.')
            say 'C.0='C.0
            """)
        self.assertEqual(result.value("ONE"), "OK. 1 mailboxes.")
        self.assertEqual(result.value("B.0"), "1 B.1=INBOX")
        for key in ("MISSING", "NOCUR", "FILE"):
            self.assertEqual(result.value(key), CANNOT_OPEN, key)
        self.assertEqual(result.value("BAD"), STORE_ERROR)
        self.assertEqual(result.value("C.0"), "C.0")


class CreateMailbox(RexxTestCase):
    def everything(self, **options):
        """The temporary directory but the procedure file, which each run
        writes anew."""
        entries = tree(self.tmp, **options)
        entries.pop("procedure.rexx", None)
        return entries

    def assert_mailbox_directory(self, path, folder):
        for sub in ("cur", "new", "tmp"):
            status = os.lstat(path / sub)
            self.assertTrue(stat.S_ISDIR(status.st_mode), path / sub)
            self.assertEqual(stat.S_IMODE(status.st_mode), 0o700, path / sub)
        self.assertEqual((path / "maildirfolder").is_file(), folder, path)

    def test_made_once_then_there(self):
        box = self.maildir()
        # Access, mailbox name, the answer, the directories then there (and
        # whether each is a folder).
        cases = [
            (self.tmp / "fresh", "''", CREATED, {"fresh": False}),
            (self.tmp / "fresh2", "'Archive'", CREATED, {"fresh2": False, "fresh2/.Archive": True}),
            (f"{self.tmp}/fresh3/", "'INBOX'", CREATED, {"fresh3": False}),
            (box.path, "'INBOX.Lists.rexx'", CREATED, {"Maildir/.Lists.rexx": True}),
            # A folder under INBOX's name: IMAP servers show it as INBOX.x.
            (box.path, "'INBOX.INBOX.x'", CREATED, {"Maildir/.INBOX.x": True}),
            (box.path, "'Sent'||'00'x||'/junk'", CREATED, {"Maildir/.Sent": True}),
            (box.path, "'inbox'", EXISTS, {}),
            (box.path, "''", EXISTS, {}),
        ]
        calls = [f"ZuCreateMailbox({name}, '{access}')" for access, name, _, _ in cases]
        answers = self.call_each(calls)
        for call, (_, _, expected, made), answer in zip(calls, cases, answers):
            with self.subTest(call):
                self.assertEqual(answer, expected)
                for directory, folder in made.items():
                    self.assert_mailbox_directory(self.tmp / directory, folder)
        self.assertEqual(sorted(p.name for p in self.tmp.iterdir()),
                         ["Maildir", "fresh", "fresh2", "fresh3", "procedure.rexx"])
        self.assertEqual(sorted(p.name for p in box.path.iterdir()),
                         [".INBOX.x", ".Lists.rexx", ".Sent", "cur", "new", "tmp"])

        # A second time: there, and nothing changes, not even a directory's
        # time.
        before = self.everything(directory_times=True)
        again = self.call_each(calls)
        self.assertEqual(again, [EXISTS] * len(calls))
        self.assertEqual(self.everything(directory_times=True), before)

        # The other functions take what was made.
        mail = self.tmp / "mail.eml"
        mail.write_text("Subject: x\n\nbody\n")
        result = self.run_rexx(f"""
            say 'STORE='ZuStoreMail('Archive', '{self.tmp}/fresh2', '{mail}')
            say 'NUM='ZuNumMail('INBOX.Archive', '{self.tmp}/fresh2')
            say 'LIST='ZuListMailboxes('{box.path}', 'B.')
            call dump 'B.'
            """)
        self.assertEqual(result.value("STORE"), "OK. Mail stored.")
        self.assertEqual(result.value("NUM"), "OK. 1 messages.")
        self.assertEqual(result.stem("B."), [b"INBOX", b"INBOX.INBOX.x", b"Lists.rexx", b"Sent"])

    def test_refused(self):
        box = self.maildir()
        (self.tmp / "a-file").write_text("")
        (box.path / ".FileInTheWay").write_text("")
        before = self.everything()
        cases = [
            ("'a/b'", box.path), ("'.Sent'", box.path), ("'Sent.'", box.path),
            ("'a..b'", box.path), ("'INBOX.'", box.path), ("'Se'||'0a'x||'nt'", box.path),
            ("'Sent'", ""), ("''", ""),
            ("''", self.tmp / "none/Maildir"), ("'Sent'", self.tmp / "none/Maildir"),
            ("''", self.tmp / "a-file"), ("'Sent'", self.tmp / "a-file"),
            ("'FileInTheWay'", box.path),
            # What IMAP servers would show and fail to open: not modified
            # UTF-7, or a folder INBOX at the top.
            ("'Entw'||'C3BC'x||'rfe'", box.path), ("'R&D'", box.path), ("'Caf&AOk'", box.path),
            ("'INBOX.INBOX'", box.path), ("'INBOX.inbox'", box.path),
        ]
        answers = self.call_each(f"ZuCreateMailbox({name}, '{access}')" for name, access in cases)
        for (name, access), answer in zip(cases, answers):
            with self.subTest(name=name, access=access):
                self.assertEqual(answer, CANNOT_CREATE)
        self.assertEqual(self.everything(), before)

    def test_a_dangling_link_in_the_way(self):
        # A symbolic link to nothing at the Maildir path or the folder's
        # entry is in the way like a file: "13 Error: Cannot create
        # mailbox." with nothing made, and at once (not a loop that only
        # SIGKILL ends).
        box = self.maildir()
        (box.path / ".Dangling").symlink_to(self.tmp / "nowhere")
        (self.tmp / "Linked").symlink_to(self.tmp / "nowhere-either")
        before = self.everything()
        self.timeout = 5
        try:
            answers = self.call_each([f"ZuCreateMailbox('Dangling', '{box.path}')",
                                      f"ZuCreateMailbox('', '{self.tmp}/Linked')"])
        except subprocess.TimeoutExpired:
            self.fail("ZuCreateMailbox did not answer within 5 seconds")
        self.assertEqual(answers, [CANNOT_CREATE] * 2)
        self.assertEqual(self.everything(), before)

    def test_a_mailbox_that_opens_is_left_alone(self):
        # A mailbox that is there and opens is left exactly as it is, even
        # without a maildirfolder file (as mblaze's mmkdir and many older
        # programs make folders) or without tmp/: "OK. Mailbox exists."
        no_tmp = self.maildir({"new/1000000001.M1P1.h": "A\n"}, name="notmp", make_tmp=False)
        plain = self.maildir(name="plain")
        for sub in ("cur", "new", "tmp"):
            (plain.path / ".Plain" / sub).mkdir(parents=True)
        cases = [("a Maildir without tmp/", no_tmp, "''", "OK. 1 messages."),
                 ("a folder without maildirfolder", plain, "'Plain'", "OK. 0 messages.")]
        for label, box, name, count in cases:
            with self.subTest(label):
                before = tree(box.path, directory_times=True)
                answers = self.call_each([f"ZuNumMail({name}, '{box.path}')",
                                          f"ZuCreateMailbox({name}, '{box.path}')"])
                self.assertEqual(answers, [count, EXISTS])
                self.assertEqual(tree(box.path, directory_times=True), before)

if __name__ == "__main__":
    unittest.main()
