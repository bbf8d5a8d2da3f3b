"""Moving into a folder that lies on another file system (the folder is a
link to a Maildir on a tmpfs), where no rename reaches: the message must
arrive whole with its name, mode and time, nothing may stay in the target's
tmp/, and the original goes only once the copy is in place."""

import os
import unittest

from harness import CANNOT_MOVE, MOVED, RexxTestCase, places, tree

UID1 = "1000000001.M1P1.h"
UID2 = "1000000002.M1P1.h"
TIME1 = 1_500_000_001_123_456_789
TIME2 = 1_500_000_002_987_654_321
# Bigger than any copy buffer, and not text.
BIG = bytes(range(256)) * 12_289


class CrossDeviceMove(RexxTestCase):
    def setUp(self):
        super().setUp()
        self.box = self.maildir({f"new/{UID1}": "Subject: one\n\nfirst\n",
                                 f"cur/{UID2}:2,RS": BIG})
        (self.box.path / f"new/{UID1}").chmod(0o640)
        (self.box.path / f"cur/{UID2}:2,RS").chmod(0o600)
        os.utime(self.box.path / f"new/{UID1}", ns=(TIME1, TIME1))
        os.utime(self.box.path / f"cur/{UID2}:2,RS", ns=(TIME2, TIME2))
        mount = self.other_file_system()
        # No tmp/: the move makes it, as a delivery does.
        self.far = mount / "Maildir"
        for sub in ("cur", "new"):
            (self.far / sub).mkdir(parents=True)
        (self.box.path / ".Far").symlink_to(self.far)
        self.assertNotEqual(os.stat(self.box.path).st_dev, os.stat(self.far).st_dev)

    def test_the_message_arrives_whole_and_the_original_goes(self):
        before = tree(self.box.path)
        answers = self.call_each([
            f"ZuMoveMail('', '{self.box.path}', 1, 'Far')",
            f"ZuUidlMoveMail('INBOX', '{self.box.path}', '{UID2}', 'INBOX.Far')",
        ])
        self.assertEqual(answers, [MOVED, MOVED])
        self.assertEqual(places(self.box.path, UID1) + places(self.box.path, UID2), [])
        arrived = tree(self.far)
        for name in (f"new/{UID1}", f"cur/{UID2}:2,RS"):
            with self.subTest(name):
                self.assertEqual(arrived[name], before[name])
        self.assertEqual(sorted(arrived), ["cur", f"cur/{UID2}:2,RS", "new", f"new/{UID1}", "tmp"])

        # And back again, into the Maildir itself.
        answers = self.call_each([
            f"ZuUidlMoveMail('Far', '{self.box.path}', '{UID1}', 'INBOX')",
            f"ZuMoveMail('Far', '{self.box.path}', 1, '')",
        ])
        self.assertEqual(answers, [MOVED, MOVED])
        self.assertEqual(tree(self.box.path), before)
        self.assertEqual(sorted(tree(self.far)), ["cur", "new", "tmp"])

    def test_a_leftover_of_a_killed_move_is_not_in_the_way(self):
        # A move killed after its copy left it in the target's tmp/ under
        # the message's file name; the next move stages under a name of its
        # own.
        (self.far / "tmp").mkdir()
        leftover = self.far / "tmp" / UID1
        leftover.write_bytes(b"Subject: one\n")
        self.assertEqual(self.call(f"ZuUidlMoveMail('', '{self.box.path}', '{UID1}', 'Far')"),
                         MOVED)
        self.assertEqual((self.far / "new" / UID1).read_bytes(), b"Subject: one\n\nfirst\n")
        self.assertEqual(sorted(p.name for p in (self.far / "tmp").iterdir()), [UID1])
        self.assertEqual(places(self.box.path, UID1), [])

    def test_a_copy_that_ends_early_moves_nothing(self):
        before = tree(self.box.path)
        far_before = tree(self.far)
        for kernel_copy in (True, False):
            fault = {"ZU_FAULT_SHORT": UID2, "ZU_FAULT_SHORT_AFTER": "5000"}
            if not kernel_copy:
                fault["ZU_FAULT_NO_KERNEL_COPY"] = "1"
            with self.subTest(kernel_copy=kernel_copy):
                answer = self.call(f"ZuMoveMail('', '{self.box.path}', 2, 'Far')", faults=fault)
                self.assertEqual(answer, CANNOT_MOVE)
                self.assertEqual(tree(self.box.path), before)
                self.assertEqual({k: v for k, v in tree(self.far).items() if k != "tmp"},
                                 far_before)
                self.assertEqual(list((self.far / "tmp").iterdir()), [])

    def test_a_refused_move_changes_nothing_in_either_place(self):
        move1 = f"ZuMoveMail('', '{self.box.path}', 1, 'Far')"
        move2 = f"ZuUidlMoveMail('', '{self.box.path}', '{UID2}', 'Far')"
        # A twin that stands in the way, the faults, and the moves tried;
        # each answers 11.
        cases = [
            ("a twin in new/", f"new/{UID1}", None, [move1]),
            ("a twin in cur/", f"cur/{UID2}:2,RS", None, [move2]),
            ("the copy cannot be flushed", None, {"ZU_FAULT_FSYNC": "file"}, [move1, move2]),
            ("the target directory cannot be flushed", None, {"ZU_FAULT_FSYNC": "dir"},
             [move1, move2]),
            ("the disk is full", None, {"ZU_FAULT_ENOSPC": "1"}, [move1, move2]),
        ]
        (self.far / "tmp").mkdir()
        box_before = tree(self.box.path)
        for label, twin, faults, moves in cases:
            with self.subTest(label):
                if twin:
                    (self.far / twin).write_text("Subject: twin\n")
                far_before = tree(self.far)
                answers = self.call_each(moves, faults=faults)
                self.assertEqual(answers, [CANNOT_MOVE] * len(moves))
                self.assertEqual(tree(self.far), far_before)
                self.assertEqual(tree(self.box.path), box_before)
                if twin:
                    (self.far / twin).unlink()


if __name__ == "__main__":
    unittest.main()
