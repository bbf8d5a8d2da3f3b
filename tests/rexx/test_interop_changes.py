"""The added functions against real mail software: Python's mailbox module
and mblaze see the messages the package moved, flagged and deleted, with
their flags, in the right folder, and the folders it made; the package reads
the flags, folders and moves they made."""

import mailbox
import os
import shutil
import subprocess
import unittest

from harness import DELETED, FLAGS_SET, MOVED, RexxTestCase

CREATED = "OK. Mailbox created."
EXISTS = "OK. Mailbox exists."

MESSAGES = [
    b"From: a@example.org\nSubject: one\n\nfirst\n",
    b"From: b@example.org\nSubject: two\n\nsecond\n",
    b"From: c@example.org\nSubject: three\n\nthird\n",
    b"From: d@example.org\nSubject: four\n\nfourth\n",
]


class PackageView(RexxTestCase):
    def listing(self, path, *mailboxes):
        """ZuListMailboxes, then ZuListMail of each mailbox: the folder names,
        and per mailbox {identifier: (flags, size)}."""
        body = f"""
            say 'FOLDERS='ZuListMailboxes('{path}', 'B.')
            call dump 'B.'
            """
        for i, name in enumerate(mailboxes):
            body += f"""
            say 'LIST{i}='ZuListMail('{name}', '{path}', 'S{i}.')
            do n = 1 to S{i}.0
              parse var S{i}.n size flags time uid
              say 'ROW{i}.'n'='flags size uid
            end
            """
        result = self.run_rexx(body)
        self.assertTrue(result.value("FOLDERS").startswith("OK."), result.value("FOLDERS"))
        views = []
        for i in range(len(mailboxes)):
            answer = result.value(f"LIST{i}")
            self.assertTrue(answer.startswith("OK."), answer)
            rows = [result.value(f"ROW{i}.{n}").split(" ", 2)
                    for n in range(1, int(answer.split()[1]) + 1)]
            views.append({uid: (flags, int(size)) for flags, size, uid in rows})
        return [b.decode() for b in result.stem("B.")], views


class PythonMailbox(PackageView):
    def test_python_sees_what_the_package_moved_flagged_deleted_and_made(self):
        path = self.tmp / "Maildir"
        box = mailbox.Maildir(str(path), create=True)
        keys = [box.add(data) for data in MESSAGES]
        seen = box.get_message(keys[3])
        seen.set_subdir("cur")
        seen.set_flags("RS")
        box[keys[3]] = seen

        answers = self.call_each([
            f"ZuCreateMailbox('Archive', '{path}')",
            f"ZuCreateMailbox('INBOX.Lists.rexx', '{path}')",
            f"ZuUidlMoveMail('', '{path}', '{keys[0]}', 'Archive')",
            f"ZuUidlFlagMail('', '{path}', '{keys[1]}', 'aSF')",
            f"ZuUidlDeleMail('', '{path}', '{keys[2]}')",
            f"ZuUidlMoveMail('', '{path}', '{keys[3]}', 'Lists.rexx')",
            f"ZuUidlFlagMail('Lists.rexx', '{path}', '{keys[3]}', '')",
        ])
        self.assertEqual(answers, [CREATED, CREATED, MOVED, FLAGS_SET, DELETED, MOVED, FLAGS_SET])

        box = mailbox.Maildir(str(path), create=False)
        self.assertEqual(sorted(box.list_folders()), ["Archive", "Lists.rexx"])
        # What Python sees: per folder, key to (subdirectory, flags, bytes).
        seen = {}
        for folder, mbox in [("", box), ("Archive", box.get_folder("Archive")),
                             ("Lists.rexx", box.get_folder("Lists.rexx"))]:
            for key in mbox.keys():
                message = mbox.get_message(key)
                seen[folder, key] = (message.get_subdir(), message.get_flags(),
                                     mbox.get_bytes(key))
        self.assertEqual(seen, {
            ("", keys[1]): ("cur", "FSa", MESSAGES[1]),
            ("Archive", keys[0]): ("new", "", MESSAGES[0]),
            ("Lists.rexx", keys[3]): ("cur", "", MESSAGES[3]),
        })

    def test_the_package_reads_what_python_flagged_moved_and_made(self):
        path = self.tmp / "Maildir"
        box = mailbox.Maildir(str(path), create=True)
        keys = [box.add(data) for data in MESSAGES]
        sent = box.add_folder("Sent")
        box.add_folder("Lists.rexx")
        flagged = box.get_message(keys[0])
        flagged.set_subdir("cur")
        flagged.set_flags("TRS")
        box[keys[0]] = flagged
        # Python moves by adding to the folder and removing the original.
        moved = sent.add(box.get_message(keys[1]))
        box.remove(keys[1])

        folders, (inbox, sent_view) = self.listing(path, "", "INBOX.Sent")
        self.assertEqual(folders, ["INBOX", "Lists.rexx", "Sent"])
        self.assertEqual(inbox, {keys[0]: ("RST", len(MESSAGES[0])),
                                 keys[2]: ("-", len(MESSAGES[2])),
                                 keys[3]: ("-", len(MESSAGES[3]))})
        self.assertEqual(sent_view, {moved: ("-", len(MESSAGES[1]))})

        # The package works on what Python made.
        answers = self.call_each([
            f"ZuCreateMailbox('Sent', '{path}')",
            f"ZuUidlMoveMail('', '{path}', '{keys[0]}', 'Sent')",
            f"ZuUidlFlagMail('Sent', '{path}', '{moved}', 'S')",
        ])
        self.assertEqual(answers, [EXISTS, MOVED, FLAGS_SET])
        sent = mailbox.Maildir(str(path), create=False).get_folder("Sent")
        self.assertEqual({key: sent.get_message(key).get_flags() for key in sent.keys()},
                         {keys[0]: "RST", moved: "S"})


@unittest.skipUnless(shutil.which("mlist") and shutil.which("mrefile"), "mblaze is not installed")
class Mblaze(PackageView):
    def setUp(self):
        super().setUp()
        # mblaze keeps its current sequence there.
        self.environment = dict(os.environ, MBLAZE=str(self.tmp / "mblaze"))
        (self.tmp / "mblaze").mkdir()

    def mblaze(self, *command, data=None):
        return subprocess.run(command, input=data, check=True, stdout=subprocess.PIPE,
                              env=self.environment, cwd=self.tmp).stdout.decode().split("\n")[:-1]

    def test_mblaze_sees_what_the_package_moved_flagged_and_made(self):
        path = self.tmp / "Maildir"
        sources = []
        for i, data in enumerate(MESSAGES):
            source = self.tmp / f"m{i}.eml"
            source.write_bytes(data)
            sources.append(source)
        answers = self.call_each(
            [f"ZuCreateMailbox('', '{path}')", f"ZuCreateMailbox('Archive', '{path}')",
             f"ZuCreateMailbox('Lists.rexx', '{path}')"]
            + [f"ZuStoreMail('', '{path}', '{source}')" for source in sources])
        self.assertEqual(answers[:3], [CREATED, CREATED, CREATED])
        result = self.run_rexx(f"""
            call ZuUidlMail '', '{path}', 'U.'
            call dump 'U.'
            """)
        uids = [u.decode() for u in result.stem("U.")]
        answers = self.call_each([
            f"ZuUidlMoveMail('', '{path}', '{uids[0]}', 'Archive')",
            f"ZuUidlFlagMail('', '{path}', '{uids[1]}', 'SF')",
            f"ZuUidlFlagMail('', '{path}', '{uids[2]}', 'RS')",
            f"ZuUidlMoveMail('', '{path}', '{uids[2]}', 'INBOX.Lists.rexx')",
        ])
        self.assertEqual(answers, [MOVED, FLAGS_SET, FLAGS_SET, MOVED])

        self.assertEqual(sorted(self.mblaze("mdirs", str(path))),
                         sorted([str(path), f"{path}/.Archive", f"{path}/.Lists.rexx"]))
        self.assertEqual(self.mblaze("mlist", f"{path}/.Archive"), [f"{path}/.Archive/new/{uids[0]}"])
        self.assertEqual(self.mblaze("mlist", "-F", str(path)), [f"{path}/cur/{uids[1]}:2,FS"])
        self.assertEqual(sorted(self.mblaze("mlist", "-s", str(path))), [f"{path}/new/{uids[3]}"])
        self.assertEqual(self.mblaze("mlist", "-R", "-S", f"{path}/.Lists.rexx"),
                         [f"{path}/.Lists.rexx/cur/{uids[2]}:2,RS"])
        shown = self.mblaze("mshow", "-r", f"{path}/.Lists.rexx/cur/{uids[2]}:2,RS")
        self.assertEqual("\n".join(shown) + "\n", MESSAGES[2].decode())

    def test_the_package_reads_what_mblaze_flagged_refiled_and_made(self):
        path = self.tmp / "Maildir"
        self.mblaze("mmkdir", str(path), f"{path}/.Lists")
        for data in MESSAGES:
            self.mblaze("mdeliver", str(path), data=data)
        files = sorted(self.mblaze("mlist", str(path)))
        self.assertEqual(len(files), len(MESSAGES))
        self.mblaze("mflag", "-S", "-F", files[0])
        self.mblaze("mflag", "-R", files[1])
        self.mblaze("mrefile", *self.mblaze("mlist", "-R", str(path)), f"{path}/.Lists")
        refiled = self.mblaze("mlist", f"{path}/.Lists")
        self.assertEqual(len(refiled), 1)
        files = self.mblaze("mlist", str(path))
        self.assertEqual(len(files), 3)

        def uid_of(name):
            return os.path.basename(name).split(":")[0]

        def flags_of(name):
            return name.split(":2,")[1] or "-"

        folders, (inbox, lists) = self.listing(path, "INBOX", "Lists")
        self.assertEqual(folders, ["INBOX", "Lists"])
        self.assertEqual(inbox, {uid_of(name): (flags_of(name), os.path.getsize(name))
                                 for name in files})
        self.assertEqual(sorted(flags for flags, _ in inbox.values()), ["-", "-", "FS"])
        self.assertEqual(lists, {uid_of(refiled[0]): ("R", os.path.getsize(refiled[0]))})

        # And the package changes them where mblaze put them.
        answers = self.call_each([
            f"ZuUidlFlagMail('Lists', '{path}', '{uid_of(refiled[0])}', 'RS')",
            f"ZuUidlMoveMail('Lists', '{path}', '{uid_of(refiled[0])}', '')",
        ])
        self.assertEqual(answers, [FLAGS_SET, MOVED])
        self.assertIn(f"{path}/cur/{uid_of(refiled[0])}:2,RS", self.mblaze("mlist", "-S", str(path)))


if __name__ == "__main__":
    unittest.main()
