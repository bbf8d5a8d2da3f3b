"""new/, cur/ and tmp/ are never followed through a symbolic link: a link
there could make a procedure run by root read, copy out, delete or write the
files of a directory the mailbox's owner may not touch. The Maildir's own
path and a folder's directory may be links."""

import os
import unittest

from harness import CANNOT_OPEN, RexxTestCase

STORE_FAILED = "3 Error: Cannot store mail."


class DirectoryLinks(RexxTestCase):
    def setUp(self):
        super().setUp()
        # What a link would lead to: a directory outside the Maildir.
        self.elsewhere = self.tmp / "elsewhere"
        self.elsewhere.mkdir()
        (self.elsewhere / "1000000009.M1P1.h").write_text("Subject: private\n\nsecret\n")
        self.mail = self.tmp / "mail.eml"
        self.mail.write_text("Subject: new\n\nbody\n")

    def linked_maildir(self, linked, name):
        box = self.maildir({"cur/1000000001.M1P1.h:2,S": "Subject: own\n\nown\n"}, name=name)
        target = box.path / linked
        for entry in target.iterdir():
            entry.unlink()
        target.rmdir()
        target.symlink_to(self.elsewhere)
        return box

    def test_links_at_new_cur_and_tmp_are_refused(self):
        # Which entry is a link; what is called; the answer.
        cases = [
            ("new", "ZuNumMail('', '{box}')", CANNOT_OPEN),
            ("cur", "ZuNumMail('', '{box}')", CANNOT_OPEN),
            ("cur", "ZuRetrMailFile('', '{box}', '{out}', 1, 'delete')", CANNOT_OPEN),
            ("cur", "ZuUidlRetrMail('', '{box}', 'M.', '1000000009.M1P1.h', 'delete')",
             CANNOT_OPEN),
            ("new", "ZuStoreMail('', '{box}', '{mail}')", CANNOT_OPEN),
            ("tmp", "ZuStoreMail('', '{box}', '{mail}')", STORE_FAILED),
        ]
        out = self.tmp / "out.eml"
        boxes = [self.linked_maildir(linked, f"box{i}") for i, (linked, _, _) in enumerate(cases)]
        answers = self.call_each(call.format(box=box.path, out=out, mail=self.mail)
                                 for box, (_, call, _) in zip(boxes, cases))
        for (linked, call, expected), answer in zip(cases, answers):
            with self.subTest(linked=linked, call=call):
                self.assertEqual(answer, expected)
        self.assertEqual(sorted(os.listdir(self.elsewhere)), ["1000000009.M1P1.h"])
        self.assertFalse(out.exists())
        for box, (linked, _, _) in zip(boxes, cases):
            own = {sub: [] for sub in ("new", "cur", "tmp") if sub != linked}
            if linked != "cur":
                own["cur"] = ["1000000001.M1P1.h:2,S"]
            self.assertEqual({sub: box.names(sub) for sub in own}, own)

    def test_the_maildir_path_and_a_folder_may_be_links(self):
        real = self.maildir({"new/1000000001.M1P1.h": "A\n"}, name="real")
        folder = self.maildir({"new/1000000002.M1P1.h": "BB\n", "new/1000000003.M1P1.h": "C\n"},
                              name="shared-folder")
        (real.path / ".Shared").symlink_to(folder.path)
        link = self.tmp / "link"
        link.symlink_to(real.path)
        answers = self.call_each([
            f"ZuNumMail('', '{link}')",
            f"ZuNumMail('Shared', '{link}')",
            f"ZuStoreMail('INBOX.Shared', '{real.path}', '{self.mail}')",
            f"ZuNumMail('Shared', '{real.path}')",
        ])
        self.assertEqual(answers, ["OK. 1 messages.", "OK. 2 messages.", "OK. Mail stored.",
                                   "OK. 3 messages."])


if __name__ == "__main__":
    unittest.main()
