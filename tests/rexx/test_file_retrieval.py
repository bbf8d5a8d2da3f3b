"""ZuRetrMailFile and ZuUidlRetrMailFile: copying a message out."""

import os
import socket
import stat
import unittest

from harness import CANNOT_OPEN, MAIL_OK, NOT_PRESENT, RexxTestCase

CANNOT_COPY = "9 Error: Cannot copy mail."

BINARY = b"From: a\r\nSubject: b\r\n\r\n" + bytes(range(256)) * 20 + b"\x1a"


class FileRetrieval(RexxTestCase):
    def setUp(self):
        super().setUp()
        self.box = self.maildir({
            "new/1000000001.M1P1.h": BINARY,
            "cur/1000000002.M1P1.h:2,S": "Subject: two\n\nsecond\n",
        })
        os.chmod(self.box.path / "new/1000000001.M1P1.h", 0o640)
        self.out = self.tmp / "out"
        self.out.mkdir()

    def leftovers(self):
        return sorted(p.name for p in self.out.iterdir())

    def test_copy_is_byte_identical_with_the_permission_bits(self):
        result = self.run_rexx(f"""
            say 'BYNUM='ZuRetrMailFile('', '{self.box.path}', '{self.out}/one.eml', 1)
            say 'BYID='ZuUidlRetrMailFile('', '{self.box.path}', '{self.out}/two.eml', '1000000002.M1P1.h')
            """)
        self.assertEqual(result.value("BYNUM"), MAIL_OK)
        self.assertEqual(result.value("BYID"), MAIL_OK)
        self.assertEqual((self.out / "one.eml").read_bytes(), BINARY)
        self.assertEqual(stat.S_IMODE((self.out / "one.eml").stat().st_mode), 0o640)
        self.assertEqual((self.out / "two.eml").read_bytes(), b"Subject: two\n\nsecond\n")
        self.assertEqual(self.leftovers(), ["one.eml", "two.eml"])
        self.assertEqual(len(self.box.names("new")) + len(self.box.names("cur")), 2)

    def test_copy_never_carries_setuid_setgid_or_sticky(self):
        # Message mode, then the copy's: the permission bits alone.
        cases = [(0o4755, 0o755), (0o2750, 0o750), (0o1644, 0o644), (0o7777, 0o777),
                 (0o6711, 0o711)]
        message = self.box.path / "new/1000000001.M1P1.h"
        for mode, copied in cases:
            with self.subTest(mode=oct(mode)):
                os.chmod(message, mode)
                target = self.out / f"{mode:o}.eml"
                answer = self.call(f"ZuRetrMailFile('', '{self.box.path}', '{target}', 1)")
                self.assertEqual(answer, MAIL_OK)
                self.assertEqual(stat.S_IMODE(target.stat().st_mode), copied)
                self.assertEqual(target.read_bytes(), BINARY)

    def test_existing_target_is_replaced_whole(self):
        target = self.out / "target.eml"
        target.write_bytes(b"x" * 100000)
        answer = self.call(f"ZuRetrMailFile('', '{self.box.path}', '{target}', 2)")
        self.assertEqual(answer, MAIL_OK)
        self.assertEqual(target.read_bytes(), b"Subject: two\n\nsecond\n")

    def test_copy_then_delete(self):
        result = self.run_rexx(f"""
            say 'A='ZuRetrMailFile('', '{self.box.path}', '{self.out}/a', 2, 'DELETE')
            say 'B='ZuUidlRetrMailFile('', '{self.box.path}', '{self.out}/b', '1000000001.M1P1.h', 'delete')
            say 'COUNT='ZuNumMail('', '{self.box.path}')
            """)
        self.assertEqual(result.value("A"), MAIL_OK)
        self.assertEqual(result.value("B"), MAIL_OK)
        self.assertEqual(result.value("COUNT"), "OK. 0 messages.")
        self.assertEqual((self.out / "b").read_bytes(), BINARY)

    def test_failed_copies_never_delete(self):
        a_directory = self.out / "adir"
        a_directory.mkdir()
        cases = [
            ("missing directory", f"{self.out}/missing/x.eml"),
            ("target is a directory", str(a_directory)),
            ("trailing slash", f"{self.out}/"),
            ("empty target", ""),
        ]
        answers = self.call_each(
            f"ZuRetrMailFile('', '{self.box.path}', '{target}', 1, 'delete')"
            for _, target in cases)
        for (label, _), answer in zip(cases, answers):
            with self.subTest(label):
                self.assertEqual(answer, CANNOT_COPY)
        self.assertEqual(self.box.names("new"), ["1000000001.M1P1.h"])
        self.assertEqual(self.leftovers(), ["adir"])
        self.assertEqual(list(a_directory.iterdir()), [])

    def test_copy_onto_the_messages_own_file_is_refused(self):
        first = self.box.path / "new/1000000001.M1P1.h"
        second = self.box.path / "cur/1000000002.M1P1.h:2,S"
        link = self.out / "link.eml"
        os.link(first, link)
        cases = [
            ("its path in new/", f"ZuRetrMailFile('', '{self.box.path}', '{first}', 1, 'delete')"),
            ("its path in cur/", f"ZuUidlRetrMailFile('', '{self.box.path}', '{second}', "
                                 "'1000000002.M1P1.h', 'delete')"),
            ("another spelling of its path",
             f"ZuRetrMailFile('', '{self.box.path}', '{self.box.path}/cur/..//new/./"
             "1000000001.M1P1.h', 1, 'delete')"),
            ("a hard link elsewhere",
             f"ZuRetrMailFile('', '{self.box.path}', '{link}', 1, 'delete')"),
        ]
        answers = self.call_each(call for _, call in cases)
        for (label, _), answer in zip(cases, answers):
            with self.subTest(label):
                self.assertEqual(answer, CANNOT_COPY)
        self.assertEqual(self.box.names("new"), ["1000000001.M1P1.h"])
        self.assertEqual(self.box.names("cur"), ["1000000002.M1P1.h:2,S"])
        self.assertEqual(first.read_bytes(), BINARY)
        self.assertEqual(second.read_bytes(), b"Subject: two\n\nsecond\n")
        self.assertTrue(os.path.samefile(first, link))
        self.assertEqual(self.leftovers(), ["link.eml"])

    def test_targets_that_are_not_files_are_left_alone(self):
        # A copy never turns a named pipe, a socket or a device node into a
        # file: run by root, /dev/null as the target would replace the
        # system's.
        fifo = self.out / "fifo"
        os.mkfifo(fifo)
        listening = socket.socket(socket.AF_UNIX)
        self.addCleanup(listening.close)
        listening.bind(str(self.out / "socket"))
        cases = [("named pipe", fifo, stat.S_ISFIFO), ("socket", self.out / "socket", stat.S_ISSOCK)]
        if os.geteuid() == 0:
            os.mknod(self.out / "null", stat.S_IFCHR | 0o666, os.makedev(1, 3))
            cases.append(("device node", self.out / "null", stat.S_ISCHR))
        for label, target, kind in cases:
            with self.subTest(label):
                result = self.run_rexx(f"""
                    say 'ANSWER='ZuRetrMailFile('', '{self.box.path}', '{target}', 1, 'delete')
                    say 'WHY='ZuMailError()
                    """)
                self.assertEqual(result.value("ANSWER"), CANNOT_COPY)
                self.assertIn(f"{target} is neither a regular file nor a symbolic link",
                              result.value("WHY"))
                self.assertTrue(kind(target.lstat().st_mode))
        self.assertEqual(self.box.names("new"), ["1000000001.M1P1.h"])
        self.assertEqual(self.leftovers(), sorted(target.name for _, target, _ in cases))

    def test_a_copy_that_ends_early_is_a_failure(self):
        # Some file systems (FUSE with direct I/O) answer a failed read with
        # an early end instead of an error: a copy short of the size the
        # file had when opened is no copy, and nothing is deleted. The line
        # reader treats it so too.
        target = self.out / "kept.eml"
        target.write_bytes(b"previous\n")
        message = self.box.path / "new/1000000001.M1P1.h"
        for after in (0, 100):
            for kernel_copy in (True, False):
                fault = {"ZU_FAULT_SHORT": "1000000001.M1P1.h", "ZU_FAULT_SHORT_AFTER": str(after)}
                if not kernel_copy:
                    fault["ZU_FAULT_NO_KERNEL_COPY"] = "1"
                with self.subTest(after=after, kernel_copy=kernel_copy):
                    answers = self.call_each([
                        f"ZuRetrMailFile('', '{self.box.path}', '{target}', 1, 'delete')",
                        f"ZuUidlRetrMailFile('', '{self.box.path}', '{target}', "
                        "'1000000001.M1P1.h', 'delete')",
                        f"ZuRetrMail('', '{self.box.path}', 'M.', 1, 'delete')"], faults=fault)
                    self.assertEqual(answers, [CANNOT_COPY, CANNOT_COPY, NOT_PRESENT])
                    self.assertEqual(target.read_bytes(), b"previous\n")
                    self.assertEqual(self.leftovers(), ["kept.eml"])
                    self.assertEqual(self.box.names("new"), ["1000000001.M1P1.h"])
                    self.assertEqual(message.read_bytes(), BINARY)

    def test_symbolic_link_to_the_message_is_replaced_by_the_copy(self):
        # The link is the entry replaced, not the message it points to, so
        # the copy stands on its own once the message is deleted.
        link = self.out / "symlink.eml"
        link.symlink_to(self.box.path / "new/1000000001.M1P1.h")
        answer = self.call(f"ZuRetrMailFile('', '{self.box.path}', '{link}', 1, 'delete')")
        self.assertEqual(answer, MAIL_OK)
        self.assertFalse(link.is_symlink())
        self.assertEqual(link.read_bytes(), BINARY)
        self.assertEqual(self.box.names("new"), [])

    def test_disk_full_and_failed_flush(self):
        target = self.out / "kept.eml"
        target.write_bytes(b"previous\n")
        for fault in ({"ZU_FAULT_ENOSPC": "1"}, {"ZU_FAULT_FSYNC": "file"}):
            with self.subTest(fault=fault):
                result = self.run_rexx(f"""
                    say 'ANSWER='ZuUidlRetrMailFile('', '{self.box.path}', '{target}', '1000000001.M1P1.h', 'delete')
                    """, faults=fault)
                self.assertEqual(result.value("ANSWER"), CANNOT_COPY)
                self.assertEqual(target.read_bytes(), b"previous\n")
                self.assertEqual(self.leftovers(), ["kept.eml"])
                self.assertEqual(self.box.names("new"), ["1000000001.M1P1.h"])

    def test_read_error_while_copying(self):
        # Through copy_file_range, and through read() where the kernel copy
        # is refused; the error strikes at the start or inside the message.
        target = self.out / "kept.eml"
        target.write_bytes(b"previous\n")
        message = self.box.path / "new/1000000001.M1P1.h"
        for after in (0, 100):
            for kernel_copy in (True, False):
                fault = {"ZU_FAULT_READ": "1000000001.M1P1.h", "ZU_FAULT_READ_AFTER": str(after)}
                if not kernel_copy:
                    fault["ZU_FAULT_NO_KERNEL_COPY"] = "1"
                with self.subTest(after=after, kernel_copy=kernel_copy):
                    answers = self.call_each([
                        f"ZuRetrMailFile('', '{self.box.path}', '{target}', 1, 'delete')",
                        f"ZuUidlRetrMailFile('', '{self.box.path}', '{target}', "
                        "'1000000001.M1P1.h', 'delete')"], faults=fault)
                    self.assertEqual(answers, [CANNOT_COPY, CANNOT_COPY])
                    self.assertEqual(target.read_bytes(), b"previous\n")
                    self.assertEqual(self.leftovers(), ["kept.eml"])
                    self.assertEqual(self.box.names("new"), ["1000000001.M1P1.h"])
                    self.assertEqual(message.read_bytes(), BINARY)

    def test_missing_messages(self):
        empty = self.maildir(name="empty")
        result = self.run_rexx(f"""
            say 'NUM='ZuRetrMailFile('', '{self.box.path}', '{self.out}/x', 3)
            say 'WORD='ZuRetrMailFile('', '{self.box.path}', '{self.out}/x', 'seven')
            say 'ID='ZuUidlRetrMailFile('', '{self.box.path}', '{self.out}/x', 'nosuch')
            say 'EMPTY='ZuUidlRetrMailFile('', '{empty.path}', '{self.out}/x', '')
            say 'NOBOX='ZuRetrMailFile('', '{self.tmp}/none', '{self.out}/x', 1)
            say 'SPACES='ZuRetrMailFile('', '{self.box.path}', '{self.out}/y', ' +2xyz')
            """)
        self.assertEqual(result.value("NUM"), NOT_PRESENT)
        self.assertEqual(result.value("WORD"), NOT_PRESENT)
        self.assertEqual(result.value("ID"), NOT_PRESENT)
        self.assertEqual(result.value("EMPTY"), NOT_PRESENT)
        self.assertEqual(result.value("NOBOX"), CANNOT_OPEN)
        self.assertEqual(result.value("SPACES"), MAIL_OK)
        self.assertEqual(self.leftovers(), ["y"])

    def test_removal_that_another_program_wins(self):
        result = self.run_rexx(f"""
            say 'ANSWER='ZuRetrMailFile('', '{self.box.path}', '{self.out}/x', 1, 'delete')
            """, faults={"ZU_FAULT_UNLINK_RACE": "1"})
        self.assertEqual(result.value("ANSWER"), "6 Error: Message not deleted.")
        self.assertEqual((self.out / "x").read_bytes(), BINARY)

    def test_failed_close_after_delete(self):
        result = self.run_rexx(f"""
            say 'ANSWER='ZuRetrMailFile('', '{self.box.path}', '{self.out}/x', 1, 'delete')
            """, faults={"ZU_FAULT_FSYNC": "dir"})
        # The copy's own directory flush fails first: the message stays.
        self.assertEqual(result.value("ANSWER"), CANNOT_COPY)
        self.assertEqual(self.box.names("new"), ["1000000001.M1P1.h"])


if __name__ == "__main__":
    unittest.main()
