"""ZuStoreMail: delivering a mail file into a mailbox."""

import os
import re
import unittest

from harness import CANNOT_OPEN, RexxTestCase

CANNOT_STORE = "3 Error: Cannot store mail."
STORED = "OK. Mail stored."
UNIQUE_NAME = re.compile(r"^\d+\.M\d+P\d+Q\d+\.[^/:]+$")


class Storing(RexxTestCase):
    def test_store_delivers_a_copy_into_new(self):
        box = self.maildir({"cur/1000000001.M1P1.h:2,S": "old\n"}, make_tmp=False)
        source = self.tmp / "mail.eml"
        data = b"From: a\r\n\r\n" + bytes(range(256))
        source.write_bytes(data)
        empty = self.tmp / "empty.eml"
        empty.write_bytes(b"")
        result = self.run_rexx(f"""
            say 'FIRST='ZuStoreMail('', '{box.path}', '{source}')
            say 'EMPTY='ZuStoreMail('INBOX', '{box.path}', '{empty}')
            say 'COUNT='ZuNumMail('', '{box.path}')
            """)
        self.assertEqual(result.value("FIRST"), STORED)
        self.assertEqual(result.value("EMPTY"), STORED)
        self.assertEqual(result.value("COUNT"), "OK. 3 messages.")
        self.assertEqual(source.read_bytes(), data)
        stored = sorted(((box.path / "new" / n).read_bytes() for n in box.names("new")), key=len)
        self.assertEqual(stored, [b"", data])
        for name in box.names("new"):
            self.assertRegex(name, UNIQUE_NAME)
        self.assertEqual(box.names("tmp"), [])

    def test_stored_messages_come_last_in_order(self):
        box = self.maildir({"cur/1000000001.M1P1.h:2,S": "old\n"})
        source = self.tmp / "mail.eml"
        source.write_text("new\n")
        result = self.run_rexx(f"""
            do i = 1 to 3; call ZuStoreMail '', '{box.path}', '{source}'; end
            call ZuUidlMail '', '{box.path}', 'U.'
            call dump 'U.'
            """)
        identifiers = result.stem("U.")
        self.assertEqual(identifiers[0], b"1000000001.M1P1.h")
        self.assertEqual(sorted(identifiers[1:]), sorted(n.encode() for n in box.names("new")))
        counters = [int(re.search(rb"Q(\d+)", i).group(1)) for i in identifiers[1:]]
        self.assertEqual(counters, sorted(counters))

    def test_sources_that_cannot_be_stored(self):
        box = self.maildir()
        fifo = self.tmp / "pipe"
        os.mkfifo(fifo)
        link = self.tmp / "link"
        link.symlink_to(self.tmp / "missing")
        cases = [("missing", f"{self.tmp}/missing"), ("directory", str(self.tmp)),
                 ("named pipe", str(fifo)), ("dangling link", str(link)), ("empty path", "")]
        answers = self.call_each(f"ZuStoreMail('', '{box.path}', '{path}')"
                                 for _, path in cases)
        for (label, _), answer in zip(cases, answers):
            with self.subTest(label):
                self.assertEqual(answer, CANNOT_STORE)
        self.assertEqual(box.names("new"), [])
        self.assertEqual(box.names("tmp"), [])

    def test_read_error_in_the_mail_file(self):
        box = self.maildir()
        source = self.tmp / "unreadable-part.eml"
        source.write_bytes(b"x" * 300000)
        for after in (0, 70000):
            for kernel_copy in (True, False):
                fault = {"ZU_FAULT_READ": "unreadable-part", "ZU_FAULT_READ_AFTER": str(after)}
                if not kernel_copy:
                    fault["ZU_FAULT_NO_KERNEL_COPY"] = "1"
                with self.subTest(after=after, kernel_copy=kernel_copy):
                    answer = self.call(f"ZuStoreMail('', '{box.path}', '{source}')", faults=fault)
                    self.assertEqual(answer, CANNOT_STORE)
                    self.assertEqual(box.names("new"), [])
                    self.assertEqual(box.names("tmp"), [])

    def test_unopenable_mailbox(self):
        source = self.tmp / "mail.eml"
        source.write_text("x\n")
        self.assertEqual(self.call(f"ZuStoreMail('x/y', '{self.tmp}', '{source}')"),
                         CANNOT_OPEN)

    def test_failures_while_delivering_leave_nothing_behind(self):
        box = self.maildir()
        source = self.tmp / "mail.eml"
        source.write_bytes(b"x" * 300000)
        for fault in ({"ZU_FAULT_ENOSPC": "1"}, {"ZU_FAULT_FSYNC": "file"},
                      {"ZU_FAULT_FSYNC": "dir"}):
            with self.subTest(fault=fault):
                answer = self.call(f"ZuStoreMail('', '{box.path}', '{source}')", faults=fault)
                self.assertEqual(answer, CANNOT_STORE)
                self.assertEqual(box.names("new"), [])
                self.assertEqual(box.names("tmp"), [])


if __name__ == "__main__":
    unittest.main()
