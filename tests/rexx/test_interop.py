"""The package against real mail software: Python's mailbox module, mblaze
and maildrop write and read the same Maildirs."""

import mailbox
import os
import shutil
import subprocess
import unittest

from harness import MAIL_OK, RexxTestCase

MESSAGES = [
    b"From: a@example.org\nSubject: plain\n\nline one\nline two\n",
    b"From: b@example.org\r\nSubject: crlf\r\n\r\nbody\r\n",
    b"From: c@example.org\nSubject: no final line end\n\nlast",
    b"From: d@example.org\nSubject: binary\n\n" + bytes(range(1, 256)) + b"\n",
    b"From: e@example.org\nSubject: long\n\n" + b"y" * 9000 + b"\n",
    b"",
]


def reader_pieces(data):
    """The tails whole-message retrieval gives for a file's bytes: a byte 26
    is dropped only when it is the file's very last byte, carriage returns
    wherever they are."""
    if data.endswith(b"\x1a"):
        data = data[:-1]
    text = data.replace(b"\r", b"")
    pieces = []
    for line in text.split(b"\n"):
        while len(line) >= 4095:
            pieces.append(line[:4095])
            line = line[4095:]
        pieces.append(line)
    return [p.split(b"\0")[0] for p in pieces]


class InteropTestCase(RexxTestCase):
    def package_view(self, path, identifiers):
        """Count, identifiers, and for each identifier its lines and a copy."""
        out = self.tmp / "copies"
        shutil.rmtree(out, ignore_errors=True)
        out.mkdir()
        body = f"""
            say 'COUNT='ZuNumMail('', '{path}')
            say 'LIST='ZuUidlMail('', '{path}', 'U.')
            call dump 'U.'
            """
        for i, identifier in enumerate(identifiers):
            body += f"""
            say 'MAIL{i}='ZuUidlRetrMail('', '{path}', 'M{i}.', '{identifier}')
            call dump 'M{i}.'
            say 'COPY{i}='ZuUidlRetrMailFile('', '{path}', '{out}/{i}', '{identifier}')
            """
        return self.run_rexx(body), out


@unittest.skipUnless(shutil.which("regina"), "regina is needed")
class PythonMailbox(InteropTestCase):
    def test_package_reads_what_python_delivers_and_flags(self):
        path = self.tmp / "Maildir"
        box = mailbox.Maildir(str(path), create=True)
        keys = [box.add(data) for data in MESSAGES]
        # Mark every other message seen the way a mail reader does: moved to
        # cur/ with flags in its name.
        for key in keys[::2]:
            message = box.get_message(key)
            message.set_subdir("cur")
            message.add_flag("S")
            box[key] = message
        box = mailbox.Maildir(str(path), create=False)
        self.assertTrue(any(":2,S" in name for name in os.listdir(path / "cur")))

        result, copies = self.package_view(path, keys)
        self.assertEqual(result.value("COUNT"), f"OK. {len(keys)} messages.")
        self.assertEqual([u.decode() for u in result.stem("U.")], keys)
        for i, key in enumerate(keys):
            with self.subTest(key=key):
                expected = box.get_bytes(key)
                self.assertEqual(result.value(f"MAIL{i}"), MAIL_OK)
                self.assertEqual(result.stem(f"M{i}."), reader_pieces(expected))
                self.assertEqual(result.value(f"COPY{i}"), MAIL_OK)
                self.assertEqual((copies / str(i)).read_bytes(), expected)

    def test_python_and_mblaze_read_what_the_package_stores(self):
        path = self.tmp / "Maildir"
        mailbox.Maildir(str(path), create=True)
        sources = []
        for i, data in enumerate(MESSAGES):
            source = self.tmp / f"source{i}.eml"
            source.write_bytes(data)
            sources.append(source)
        answers = self.call_each(f"ZuStoreMail('', '{path}', '{s}')" for s in sources)
        for answer in answers:
            self.assertEqual(answer, "OK. Mail stored.")

        box = mailbox.Maildir(str(path), create=False)
        self.assertEqual(sorted(box.get_bytes(k) for k in box.keys()), sorted(MESSAGES))

        if not shutil.which("mlist"):
            self.skipTest("mblaze is not installed")
        listed = subprocess.run(["mlist", str(path)], check=True, stdout=subprocess.PIPE
                                ).stdout.decode().split()
        self.assertEqual(len(listed), len(MESSAGES))
        # mshow -r prints the message raw, apart from header lines, which it
        # prints with LF line ends and unfolded; these have neither CR LF
        # headers nor folds.
        plain = {data for data in MESSAGES if data and b"\r" not in data}
        shown = {subprocess.run(["mshow", "-r", name], check=True, stdout=subprocess.PIPE).stdout
                 for name in listed}
        self.assertTrue(plain <= shown, "mblaze read something else")


@unittest.skipUnless(shutil.which("maildrop"), "maildrop is not installed")
class Maildrop(InteropTestCase):
    def test_package_reads_what_maildrop_delivers(self):
        path = self.tmp / "Maildir"
        for sub in ("cur", "new", "tmp"):
            (path / sub).mkdir(parents=True)
        rules = self.tmp / "mailfilter"
        rules.write_text(f'to "{path}/"\n')
        rules.chmod(0o600)
        delivered = [m for m in MESSAGES if m]  # maildrop refuses an empty message
        for data in delivered:
            subprocess.run(["maildrop", str(rules)], input=data, check=True)
        names = sorted(os.listdir(path / "new"))
        self.assertEqual(len(names), len(delivered))
        identifiers = [n.split(":")[0] for n in names]
        result, copies = self.package_view(path, identifiers)
        self.assertEqual(result.value("COUNT"), f"OK. {len(delivered)} messages.")
        self.assertEqual(sorted(u.decode() for u in result.stem("U.")), identifiers)
        for i, name in enumerate(names):
            with self.subTest(name=name):
                on_disk = (path / "new" / name).read_bytes()
                self.assertEqual(result.stem(f"M{i}."), reader_pieces(on_disk))
                self.assertEqual((copies / str(i)).read_bytes(), on_disk)


if __name__ == "__main__":
    unittest.main()
