"""A root procedure working in a user's Maildir (a cron job filing, archiving
or purging for users) acts as the Maildir's owner: what it makes is the
owner's, and a link or folder the owner planted leads it nowhere the owner
could not go. Paths the procedure names outside the Maildir keep root's
rights."""

import os
import pathlib
import stat
import subprocess
import unittest

from harness import CANNOT_OPEN, MOVED, RexxTestCase, tree

CANNOT_STORE = "3 Error: Cannot store mail."
UID1 = "1000000001.M1P1.h"
UID2 = "1000000002.M1P1.h"
TWIN = "1000000003.M1P1.h"
FIRST = b"Subject: one\n\nfirst\n"


def chown_tree(root, uid, gid):
    for path in [root, *pathlib.Path(root).rglob("*")]:
        os.lchown(path, uid, gid)


@unittest.skipUnless(os.geteuid() == 0, "needs root to act for users")
class ActingAsTheOwner(RexxTestCase):
    def setUp(self):
        super().setUp()
        # Users must be able to reach what the tests make for them.
        self.tmp.chmod(0o755)
        self.ann = self.make_user("zuann")
        self.box = self.user_maildir(self.ann, "ann", {
            f"new/{UID1}": FIRST,
            f"cur/{UID2}:2,S": "Subject: two\n\nsecond\n",
        })

    def user_maildir(self, user, name, files=(), mode=0o700):
        box = self.maildir(files, name=name)
        for path in [box.path, *box.path.rglob("*")]:
            path.chmod(mode if path.is_dir() else mode & 0o666)
        chown_tree(box.path, user[0], user[1])
        return box

    def owned_by(self, root, user):
        """Every entry under root that is not the user's, with its owner."""
        return {str(p.relative_to(root)): (p.lstat().st_uid, p.lstat().st_gid)
                for p in pathlib.Path(root).rglob("*")
                if (p.lstat().st_uid, p.lstat().st_gid) != (user[0], user[1])}

    def modes(self, root):
        return {str(p.relative_to(root)): stat.S_IMODE(p.lstat().st_mode)
                for p in pathlib.Path(root).rglob("*")}

    def test_what_root_makes_in_a_users_maildir_is_the_users(self):
        (self.box.path / "tmp").rmdir()  # storing makes it
        for name in (f"new/{TWIN}", f"cur/{TWIN}:2,S"):
            path = self.box.put(name, f"Subject: twin {name}\n\n")
            path.chmod(0o600)
            os.lchown(path, *self.ann[:2])
        source = self.tmp / "filed.eml"
        source.write_bytes(b"Subject: filed\n\nby root\n")
        source.chmod(0o644)  # a root job makes what it files readable first
        result = self.run_rexx(f"""
            say 'CREATE='ZuCreateMailbox('Archive', '{self.box.path}')
            say 'STORE='ZuStoreMail('', '{self.box.path}', '{source}')
            say 'MOVE='ZuUidlMoveMail('', '{self.box.path}', '{UID1}', 'Archive')
            say 'LIST='ZuUidlMail('', '{self.box.path}', 'U.')
            """)
        self.assertEqual([result.value(k) for k in ("CREATE", "STORE", "MOVE", "LIST")],
                         ["OK. Mailbox created.", "OK. Mail stored.", MOVED, "OK. 4 messages."])
        # The twin in new/ got a name of its own.
        self.assertEqual(len([n for n in self.box.names("new") if n.startswith(TWIN)]), 0)
        self.assertEqual(self.owned_by(self.box.path, self.ann), {})
        modes = self.modes(self.box.path)
        for directory in (".Archive", ".Archive/cur", ".Archive/new", ".Archive/tmp", "tmp"):
            self.assertEqual(modes[directory], 0o700, directory)
        self.assertEqual(modes[".Archive/maildirfolder"], 0o600)
        for name in self.box.names("new"):
            self.assertEqual(modes["new/" + name], 0o600, name)

        # The owner reads all of it, in her own right.
        result = self.run_rexx(f"""
            say 'INBOX='ZuNumMail('', '{self.box.path}')
            say 'ARCHIVE='ZuUidlRetrMail('Archive', '{self.box.path}', 'M.', '{UID1}')
            call dump 'M.'
            """, as_user=self.ann[:2])
        self.assertEqual(result.value("INBOX"), "OK. 4 messages.")
        self.assertEqual(result.value("ARCHIVE"), "OK. Mail retrieved.")
        self.assertEqual(result.stem("M.")[0], b"Subject: one")

    def test_a_copy_moved_across_file_systems_is_the_owners(self):
        mount = self.other_file_system()
        mount.chmod(0o755)
        far = self.user_maildir(self.ann, "elsewhere/Maildir")
        (far.path / "tmp").rmdir()
        link = self.box.path / ".Far"
        link.symlink_to(far.path)
        os.lchown(link, *self.ann[:2])
        self.assertNotEqual(os.stat(self.box.path).st_dev, os.stat(far.path).st_dev)
        self.assertEqual(self.call(f"ZuUidlMoveMail('', '{self.box.path}', '{UID1}', 'Far')"),
                         MOVED)
        self.assertEqual(self.owned_by(far.path, self.ann), {})
        self.assertEqual(self.modes(far.path)["new/" + UID1], 0o600)
        answer = self.call(f"ZuUidlRetrSize('Far', '{self.box.path}', '{UID1}')",
                           as_user=self.ann[:2])
        self.assertEqual(answer, str(len(FIRST)))

    def test_a_folder_swapped_for_a_link_leads_nowhere(self):
        bob = self.make_user("zubob")
        bobs = self.user_maildir(bob, "bob", {f"new/{UID1}": "Subject: bob's\n\nsecret\n",
                                               f"cur/{UID2}:2,": "Subject: bob's too\n\n"})
        spam = self.user_maildir(self.ann, "ann/.Spam", {f"new/{UID1}": FIRST})
        bob_before = tree(bobs.path)
        source = self.tmp / "filed.eml"
        source.write_text("Subject: filed\n\n")
        source.chmod(0o644)
        out = self.tmp / "out"
        out.mkdir()
        calls = [
            ("ZuNumMail", f"ZuNumMail('Spam', '{self.box.path}')", CANNOT_OPEN),
            ("ZuDeleMail", f"ZuDeleMail('Spam', '{self.box.path}', 1)", CANNOT_OPEN),
            ("ZuUidlDeleMail", f"ZuUidlDeleMail('Spam', '{self.box.path}', '{UID1}')", CANNOT_OPEN),
            ("ZuFlagMail", f"ZuFlagMail('Spam', '{self.box.path}', 1, 'S')", CANNOT_OPEN),
            ("ZuUidlMoveMail", f"ZuUidlMoveMail('Spam', '{self.box.path}', '{UID2}', 'INBOX')",
             CANNOT_OPEN),
            ("ZuMoveMail into", f"ZuMoveMail('', '{self.box.path}', 1, 'Spam')",
             "11 Error: Cannot move mail."),
            ("ZuRetrMailFile", f"ZuRetrMailFile('Spam', '{self.box.path}', '{out}/x', 1)",
             CANNOT_OPEN),
            ("ZuRetrMail", f"ZuRetrMail('Spam', '{self.box.path}', 'M.', 1, 'delete')",
             CANNOT_OPEN),
            ("ZuListMail", f"ZuListMail('Spam', '{self.box.path}', 'L.')", CANNOT_OPEN),
            ("ZuStoreMail", f"ZuStoreMail('Spam', '{self.box.path}', '{source}')", CANNOT_OPEN),
            ("ZuRetrSize", f"ZuRetrSize('Spam', '{self.box.path}', 1)", "-1"),
        ]
        # The folder is real for the first call; then its owner swaps it for
        # a link to bob's Maildir while the procedure runs, so that what this
        # process kept of its reading is tried too.
        swap = (f"'mv {spam.path} {spam.path}.real'; 'ln -s {bobs.path} {spam.path}'; "
                f"'chown -h {self.ann[0]}:{self.ann[1]} {spam.path}'")
        body = f"say 'BEFORE='ZuNumMail('Spam', '{self.box.path}')\n{swap}\n"
        for i, (_, expression, _) in enumerate(calls):
            body += f"say 'CASE{i}='{expression}\nsay 'WHY{i}='ZuMailError()\n"
        result = self.run_rexx(body)
        self.assertEqual(result.value("BEFORE"), "OK. 1 messages.")
        for i, (label, _, expected) in enumerate(calls):
            with self.subTest(label):
                self.assertEqual(result.value(f"CASE{i}"), expected)
                self.assertIn("Permission denied", result.value(f"WHY{i}"))
        self.assertEqual(tree(bobs.path), bob_before)
        self.assertEqual(list(out.iterdir()), [])
        self.assertEqual(self.box.names("new"), [UID1])

    def test_files_the_owner_cannot_read_are_not_filed(self):
        private = self.tmp / "private"
        private.mkdir(mode=0o700)
        secret = private / "shadow"
        secret.write_text("root:secret\n")
        secret.chmod(0o600)
        drop = self.tmp / "drop"  # where the user may put mail to import
        drop.mkdir()
        os.chown(drop, *self.ann[:2])
        links = {"shadow": pathlib.Path("/etc/shadow"), "private": secret}
        for name, target in links.items():
            (drop / f"{name}.eml").symlink_to(target)
            os.lchown(drop / f"{name}.eml", *self.ann[:2])
        readable = self.tmp / "readable.eml"
        readable.write_text("Subject: fine\n\n")
        readable.chmod(0o644)
        cases = [(f"link to {name}", drop / f"{name}.eml") for name in links]
        cases += [("root's own file", secret), ("a file in a private directory", private / "x")]
        before = tree(self.box.path)
        for label, path in cases:
            with self.subTest(label):
                result = self.run_rexx(f"""
                    say 'ANSWER='ZuStoreMail('', '{self.box.path}', '{path}')
                    say 'WHY='ZuMailError()
                    """)
                self.assertEqual(result.value("ANSWER"), CANNOT_STORE)
                self.assertIn("cannot read " + str(path), result.value("WHY"))
                self.assertIn(self.ann[2], result.value("WHY"))
                self.assertEqual(tree(self.box.path), before)
        self.assertEqual(self.call(f"ZuStoreMail('', '{self.box.path}', '{readable}')"),
                         "OK. Mail stored.")

    def test_header_fields_of_every_message_are_read_as_the_owner(self):
        # A listing of header fields reads files on a helper thread too: it
        # reads only what the owner may, so files only root may read are
        # left out, wherever they lie in the listing.
        def uid(n):
            return f"{1000000100 + n}.M{n}P1.h"

        count = 300
        box = self.user_maildir(self.ann, "many", {f"new/{uid(n)}": f"Subject: {n}\n\n"
                                                   for n in range(1, count + 1)})
        roots_only = set(range(10, count + 1, 10))
        for n in roots_only:
            path = box.path / "new" / uid(n)
            os.chown(path, 0, 0)
            path.chmod(0o600)
        result = self.run_rexx(f"""
            say 'ANSWER='ZuListFields('', '{box.path}', 'L.', 'Subject')
            do i = 1 to L.0; say 'ROW'i'='L.i.1; end
            """)
        listed = count - len(roots_only)
        self.assertEqual(result.value("ANSWER"), f"OK. {listed} messages.")
        self.assertEqual([result.value(f"ROW{i}") for i in range(1, listed + 1)],
                         [str(n) for n in range(1, count + 1) if n not in roots_only])

    def test_a_copy_goes_where_root_names_it(self):
        private = self.tmp / "backup"
        private.mkdir(mode=0o700)
        answer = self.call(f"ZuRetrMailFile('', '{self.box.path}', '{private}/one.eml', 1)")
        self.assertEqual(answer, "OK. Mail retrieved.")
        copy = private / "one.eml"
        self.assertEqual(copy.read_bytes(), FIRST)
        self.assertEqual(copy.stat().st_uid, 0)

    def test_folders_root_made_earlier_stay_roots_until_handed_back(self):
        old = self.box.path / ".Old"
        for sub in ("cur", "new", "tmp"):
            (old / sub).mkdir(parents=True, mode=0o700)
        old.chmod(0o700)
        result = self.run_rexx(f"""
            say 'ANSWER='ZuNumMail('Old', '{self.box.path}')
            say 'WHY='ZuMailError()
            """)
        self.assertEqual(result.value("ANSWER"), CANNOT_OPEN)
        self.assertIn(f"{old}/new: Permission denied", result.value("WHY"))
        subprocess.run(["chown", "-R", f"{self.ann[2]}:{self.ann[2]}", str(old)], check=True)
        self.assertEqual(self.call(f"ZuNumMail('Old', '{self.box.path}')"), "OK. 0 messages.")

    def test_the_owners_groups_count(self):
        team = self.make_group()
        carol = self.make_user("zucarol", groups=(team,))
        team_gid = int(subprocess.run(["getent", "group", team], check=True,
                                      capture_output=True, text=True).stdout.split(":")[2])
        box = self.user_maildir(carol, "carol")
        shared = self.user_maildir(self.ann, "carol/.Shared", {f"new/{UID1}": FIRST}, mode=0o770)
        chown_tree(shared.path, self.ann[0], team_gid)
        self.assertEqual(self.call(f"ZuNumMail('Shared', '{box.path}')"), "OK. 1 messages.")
        # Not a member: the group bits grant nothing.
        subprocess.run(["gpasswd", "-d", carol[2], team], check=True, stdout=subprocess.DEVNULL)
        self.assertEqual(self.call(f"ZuNumMail('Shared', '{box.path}')"), CANNOT_OPEN)

    def test_root_and_other_users_keep_their_own_rights(self):
        roots = self.maildir(name="roots")
        self.assertEqual(self.call(f"ZuCreateMailbox('Sent', '{roots.path}')"),
                         "OK. Mailbox created.")
        self.assertEqual(self.owned_by(roots.path, (0, 0)), {})
        # ann in her own right, as before: her Maildir, her folder.
        self.assertEqual(self.call(f"ZuCreateMailbox('Sent', '{self.box.path}')",
                                   as_user=self.ann[:2]), "OK. Mailbox created.")
        self.assertEqual(self.owned_by(self.box.path, self.ann), {})

    def test_a_maildir_still_to_be_made_takes_the_owner_of_its_directory(self):
        home = self.tmp / "home"
        home.mkdir()
        os.chown(home, *self.ann[:2])
        self.assertEqual(self.call(f"ZuCreateMailbox('Sent', '{home}/Maildir')"),
                         "OK. Mailbox created.")
        self.assertEqual(self.owned_by(home, self.ann), {})


if __name__ == "__main__":
    unittest.main()
