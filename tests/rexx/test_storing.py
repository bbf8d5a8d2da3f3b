"""ZuStoreMail: delivering a mail file into a mailbox."""

import os
import re
import stat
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
        # What ZuMailError() must then tell: the cause at the call that
        # failed, never one left over from an earlier call.
        missing = "No such file or directory"
        cases = [("missing", f"{self.tmp}/missing", f"cannot read {self.tmp}/missing: {missing}"),
                 ("directory", str(self.tmp), f"{self.tmp} is not a regular file"),
                 ("named pipe", str(fifo), f"{fifo} is not a regular file"),
                 ("dangling link", str(link), f"cannot read {link}: {missing}"),
                 ("empty path", "", f"cannot read: {missing}")]
        answers = self.call_each(f"ZuStoreMail('', '{box.path}', '{path}') ZuMailError()"
                                 for _, path, _ in cases)
        for (label, _, why), answer in zip(cases, answers):
            with self.subTest(label):
                self.assertEqual(answer, f"{CANNOT_STORE} ZuStoreMail: {why}")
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

    def test_a_mail_file_that_ends_early_is_not_stored(self):
        box = self.maildir()
        source = self.tmp / "short-read.eml"
        source.write_bytes(b"x" * 20010)
        for kernel_copy in (True, False):
            fault = {"ZU_FAULT_SHORT": "short-read", "ZU_FAULT_SHORT_AFTER": "5000"}
            if not kernel_copy:
                fault["ZU_FAULT_NO_KERNEL_COPY"] = "1"
            with self.subTest(kernel_copy=kernel_copy):
                answer = self.call(f"ZuStoreMail('', '{box.path}', '{source}')", faults=fault)
                self.assertEqual(answer, CANNOT_STORE)
                self.assertEqual(box.names("new"), [])
                self.assertEqual(box.names("tmp"), [])

    @unittest.skipUnless(os.geteuid() == 0, "needs root to store into another user's Maildir")
    def test_mail_stored_by_root_is_readable_by_the_mailboxs_owner(self):
        # A Maildir of `nobody` whose directories belong to group `mail`; a
        # user of that group who is not the owner reads through the group bits.
        owner = (65534, 65534)
        group_member = (65533, 8)
        self.tmp.chmod(0o755)
        source = self.tmp / "mail.eml"
        data = b"Subject: for you\n\nfiled by root\n"
        source.write_bytes(data)
        # Root files as the owner: the file must be readable by the owner.
        source.chmod(0o644)
        # Mailbox directory mode, the message's mode, whether the group reads.
        cases = [(0o700, 0o600, False), (0o750, 0o640, True), (0o770, 0o660, True),
                 (0o2750, 0o640, True)]
        for mode, message_mode, group_reads in cases:
            with self.subTest(mode=oct(mode)):
                box = self.maildir(name=f"Maildir{mode:o}")
                for directory in (box.path, box.path / "cur", box.path / "new", box.path / "tmp"):
                    os.chown(directory, owner[0], 8)
                    directory.chmod(mode)
                self.assertEqual(self.call(f"ZuStoreMail('', '{box.path}', '{source}')"),
                                 "OK. Mail stored.")
                for user, reads in ((owner, True), (group_member, group_reads)):
                    result = self.run_rexx(f"""
                        say 'ANSWER='ZuRetrMail('', '{box.path}', 'M.', 1)
                        call dump 'M.'
                        """, as_user=user)
                    if reads:
                        self.assertEqual(result.value("ANSWER"), "OK. Mail retrieved.", user)
                        self.assertEqual(result.stem("M."), data.split(b"\n"))
                    else:
                        self.assertEqual(result.value("ANSWER"), CANNOT_OPEN, user)
                [name] = box.names("new")
                status = (box.path / "new" / name).stat()
                self.assertEqual((status.st_uid, status.st_gid), (owner[0], 8))
                self.assertEqual(stat.S_IMODE(status.st_mode), message_mode)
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
