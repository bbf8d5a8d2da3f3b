"""ZuNumMail, ZuRetrSize and ZuUidlRetrSize, and how mailboxes are opened."""

import os
import unittest

from harness import CANNOT_OPEN, RexxTestCase


class MessageCount(RexxTestCase):
    def test_counts(self):
        empty = self.maildir(name="empty")
        one = self.maildir({"cur/1000000001.M1P1.h:2,S": "A\n"}, name="one")
        both = self.maildir({"new/1000000001.M1P1.h": "A\n",
                             "cur/1000000001.M1P1.h:2,S": "A\n",
                             "cur/1000000002.M1P1.h:2,": "B\n"}, name="both")
        result = self.run_rexx(f"""
            say 'EMPTY='ZuNumMail('', '{empty.path}')
            say 'EMPTYLEN='length(ZuNumMail('', '{empty.path}'))
            say 'ONE='ZuNumMail('INBOX', '{one.path}')
            say 'BOTH='ZuNumMail('inbox', '{both.path}')
            """)
        self.assertEqual(result.value("EMPTY"), "OK. 0 messages.")
        self.assertEqual(result.value("EMPTYLEN"), "15")
        self.assertEqual(result.value("ONE"), "OK. 1 messages.")
        self.assertEqual(result.value("BOTH"), "OK. 3 messages.")

    def test_what_is_not_a_message(self):
        box = self.maildir({"new/1000000001.M1P1.h": "A\n",
                            "new/.hidden": "x\n",
                            "cur/.1000000003.M1P1.h:2,S": "x\n"})
        (box.path / "cur" / "subdir").mkdir()
        os.symlink(box.path / "new" / "1000000001.M1P1.h", box.path / "cur" / "1000000004.link")
        os.mkfifo(box.path / "new" / "1000000005.fifo")
        (box.path / "tmp" / "1000000006.M1P1.h").write_text("in delivery\n")
        self.assertEqual(self.call(f"ZuNumMail('', '{box.path}')"), "OK. 1 messages.")

    def test_folders(self):
        box = self.maildir({"new/1000000001.M1P1.h": "A\n"})
        sent = self.maildir({"cur/1000000001.M1P1.h:2,S": "A\n",
                             "cur/1000000002.M1P1.h:2,S": "B\n"}, name="Maildir/.Sent")
        self.maildir({}, name="Maildir/.Lists.rexx")
        # Names are REXX expressions, so control characters can be given.
        cases = [
            ("'Sent'", "OK. 2 messages."),
            ("'INBOX.Sent'", "OK. 2 messages."),
            ("'inbox.Sent'", "OK. 2 messages."),
            ("'Lists.rexx'", "OK. 0 messages."),
            ("'INBOX'", "OK. 1 messages."),
            ("'Trash'", CANNOT_OPEN),
            ("'INBOX.'", CANNOT_OPEN),
            ("'.Sent'", CANNOT_OPEN),
            ("'Sent.'", CANNOT_OPEN),
            ("'a/b'", CANNOT_OPEN),
            ("'..'", CANNOT_OPEN),
            ("'x..Sent'", CANNOT_OPEN),
            ("'Se'||'09'x||'nt'", CANNOT_OPEN),
            ("'Sent'||'7F'x", CANNOT_OPEN),
        ]
        answers = self.call_each(f"ZuNumMail({name}, '{box.path}')" for name, _ in cases)
        for (name, expected), answer in zip(cases, answers):
            with self.subTest(name=name):
                self.assertEqual(answer, expected)
        self.assertTrue(sent.path.is_dir())

    def test_unopenable_mailboxes(self):
        no_cur = self.maildir(name="nocur")
        (no_cur.path / "cur").rmdir()
        a_file = self.tmp / "plainfile"
        a_file.write_text("x")
        cur_is_file = self.maildir(name="curfile")
        (cur_is_file.path / "cur").rmdir()
        (cur_is_file.path / "cur").write_text("x")
        cases = [str(self.tmp / "missing"), str(a_file), str(no_cur.path),
                 str(cur_is_file.path), ""]
        answers = self.call_each(f"ZuNumMail('', '{path}')" for path in cases)
        for path, answer in zip(cases, answers):
            with self.subTest(path=path):
                self.assertEqual(answer, CANNOT_OPEN)

    def test_open_creates_nothing(self):
        box = self.maildir(make_tmp=False)
        before = sorted(p.name for p in box.path.iterdir())
        self.assertEqual(self.call(f"ZuNumMail('Sent', '{box.path}')"), CANNOT_OPEN)
        self.assertEqual(self.call(f"ZuNumMail('', '{box.path}')"), "OK. 0 messages.")
        self.assertEqual(sorted(p.name for p in box.path.iterdir()), before)

    def test_mailbox_closing_that_fails_is_reported(self):
        # Closing flushes the directories this call changed; only a deletion
        # changes one.
        box = self.maildir({"new/1000000001.M1P1.h": "A\n", "new/1000000002.M1P1.h": "B\n"})
        result = self.run_rexx(f"""
            say 'COUNT='ZuNumMail('', '{box.path}')
            say 'DELETE='ZuRetrMail('', '{box.path}', 'M.', 1, 'delete')
            """, faults={"ZU_FAULT_FSYNC": "dir"})
        self.assertEqual(result.value("COUNT"), "OK. 2 messages.")
        self.assertEqual(result.value("DELETE"), "4 Error: Error closing mailbox.")


class MessageSize(RexxTestCase):
    def setUp(self):
        super().setUp()
        # Message k holds 100 + k bytes, so a size names the message.
        self.box = self.maildir({f"cur/{1000000000 + k}.M1P1.h:2,S": "x" * (100 + k)
                                 for k in range(1, 13)})

    def test_message_numbers_are_read_like_atoi_without_wrapping(self):
        cases = [
            ("'12'", "112"),
            ("'  12abc'", "112"),
            ("'09'x'12'", "112"),
            ("'+12'", "112"),
            ("'-3'", "-1"),
            ("'+-3'", "-1"),
            ("'2.0'", "102"),
            ("'1E2'", "101"),
            ("''", "-1"),
            ("'abc'", "-1"),
            ("'0000000000012'", "112"),
            # A value beyond a signed 32-bit integer names no message; its
            # digits never wrap round to a small number.
            ("'4294967297'", "-1"),
            ("'4294967298'", "-1"),
            ("'-4294967295'", "-1"),
            ("'2147483648'", "-1"),
            ("'2147483647'", "-1"),
            ("'-2147483648'", "-1"),
            ("'A0'x'1'", "-1"),
            ("'13'", "-1"),
        ]
        # The last call omits the number.
        *answers, omitted = self.call_each(
            [f"ZuRetrSize('', '{self.box.path}', {text})" for text, _ in cases]
            + [f"ZuRetrSize('', '{self.box.path}', )"])
        for (text, expected), answer in zip(cases, answers):
            with self.subTest(number=text):
                self.assertEqual(answer, expected)
        self.assertEqual(omitted, "1 Error: Wrong Number of Arguments.")

    def test_size_of_a_message_that_has_gone_or_moved(self):
        os.rename(self.box.path / "cur/1000000002.M1P1.h:2,S",
                  self.box.path / "cur/1000000002.M1P1.h:2,RS")
        os.remove(self.box.path / "cur/1000000003.M1P1.h:2,S")
        result = self.run_rexx(f"""
            say 'MOVED='ZuRetrSize('', '{self.box.path}', 2)
            say 'GONE='ZuRetrSize('', '{self.box.path}', 3)
            say 'NOBOX='ZuRetrSize('', '{self.tmp}/missing', 1)
            """)
        self.assertEqual(result.value("MOVED"), "102")
        # Numbers are given at open, over the files there: the old fourth
        # message is now the third.
        self.assertEqual(result.value("GONE"), "104")
        self.assertEqual(result.value("NOBOX"), "-1")

    def test_size_by_identifier(self):
        result = self.run_rexx(f"""
            say 'FOUND='ZuUidlRetrSize('', '{self.box.path}', '1000000007.M1P1.h')
            say 'WITHFLAGS='ZuUidlRetrSize('', '{self.box.path}', '1000000007.M1P1.h:2,S')
            say 'NONE='ZuUidlRetrSize('', '{self.box.path}', 'nosuch')
            say 'EMPTYID='ZuUidlRetrSize('', '{self.box.path}', '')
            say 'NOBOX='ZuUidlRetrSize('', '{self.tmp}/missing', '1000000007.M1P1.h')
            """)
        self.assertEqual(result.value("FOUND"), "107")
        self.assertEqual(result.value("WITHFLAGS"), "-1")
        self.assertEqual(result.value("NONE"), "-1")
        self.assertEqual(result.value("EMPTYID"), "-1")
        self.assertEqual(result.value("NOBOX"), "-1")

    def test_empty_mailbox_by_identifier(self):
        empty = self.maildir(name="empty")
        self.assertEqual(self.call(f"ZuUidlRetrSize('', '{empty.path}', '')"), "-1")


if __name__ == "__main__":
    unittest.main()
