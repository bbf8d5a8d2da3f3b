"""Two files with one unique name are two messages, and each must be
reachable by an identifier of its own: every twin but one gets a fresh
unique name, by a rename that never replaces anything. Where the directory
cannot be written, an identifier two messages share reaches neither."""

import os
import subprocess
import unittest

from harness import NOT_PRESENT, RexxTestCase, interpreter_env

UID = "1000000005.M1P1.h"


class Twins(RexxTestCase):
    def listing_and_sizes(self, box):
        """ZuUidlMail, then the size of every message by number and by its
        identifier."""
        result = self.run_rexx(f"""
            say 'LIST='ZuUidlMail('', '{box.path}', 'U.')
            do i = 1 to U.0
              say 'N'i'='U.i ZuRetrSize('', '{box.path}', i) ZuUidlRetrSize('', '{box.path}', U.i)
            end
            """)
        return result.value("LIST"), [result.value(f"N{i}").split()
                                      for i in range(1, int(result.value("LIST").split()[1]) + 1)]

    def test_each_twin_gets_an_identifier_of_its_own(self):
        # Files with one unique name; the one that keeps it (in cur/, with
        # the most flags).
        cases = [
            ("new and cur", {f"new/{UID}": "A" * 7, f"cur/{UID}:2,S": "B" * 105},
             f"cur/{UID}:2,S"),
            ("two in cur", {f"cur/{UID}:2,S": "A" * 7, f"cur/{UID}:2,FRS": "B" * 105},
             f"cur/{UID}:2,FRS"),
            ("three", {f"new/{UID}": "A" * 7, f"cur/{UID}:2,": "C" * 50,
                       f"cur/{UID}:2,RS": "B" * 105}, f"cur/{UID}:2,RS"),
        ]
        for label, files, keeper in cases:
            with self.subTest(label):
                box = self.maildir({**files, "new/1000000001.M1P1.h": "X\n"},
                                   name=label.replace(" ", "-"))
                answer, rows = self.listing_and_sizes(box)
                self.assertEqual(answer, f"OK. {len(files) + 1} messages.")
                identifiers = [row[0] for row in rows]
                self.assertEqual(len(set(identifiers)), len(identifiers), identifiers)
                for identifier, by_number, by_identifier in rows:
                    self.assertEqual(by_number, by_identifier, identifier)
                # Nothing lost or changed: the same contents, one kept name,
                # the others renamed within their own directory with their
                # flags.
                now = box.all_files()
                self.assertEqual(sorted(now.values()),
                                 sorted([d.encode() for d in files.values()] + [b"X\n"]))
                self.assertEqual(now[keeper], files[keeper].encode())
                renamed = set(now) - set(files) - {"new/1000000001.M1P1.h"}
                self.assertEqual(len(renamed), len(files) - 1)
                for place in renamed:
                    self.assertFalse(place.split("/")[1].startswith(UID), place)
                # A second listing is the same: the names are settled.
                self.assertEqual(self.listing_and_sizes(box)[1], rows)

    def test_export_with_delete_keeps_both_twins(self):
        box = self.maildir({f"new/{UID}": "Subject: one\n\nfirst\n",
                            f"cur/{UID}:2,S": "Subject: two\n\nsecond\n"})
        out = self.tmp / "out"
        out.mkdir()
        result = self.run_rexx(f"""
            call ZuUidlMail '', '{box.path}', 'U.'
            do i = 1 to U.0
              say 'COPY'i'='ZuUidlRetrMailFile('', '{box.path}', '{out}/'U.i'.eml', U.i, 'delete')
            end
            say 'LEFT='ZuNumMail('', '{box.path}')
            """)
        self.assertEqual([result.value("COPY1"), result.value("COPY2")],
                         ["OK. Mail retrieved.", "OK. Mail retrieved."])
        self.assertEqual(result.value("LEFT"), "OK. 0 messages.")
        self.assertEqual(sorted(p.read_text() for p in out.iterdir()),
                         ["Subject: one\n\nfirst\n", "Subject: two\n\nsecond\n"])

    @unittest.skipUnless(os.geteuid() == 0, "needs root to run a procedure as another user")
    def test_twins_that_cannot_be_renamed_are_reached_by_neither_identifier(self):
        box = self.maildir({f"new/{UID}": "A" * 7, f"cur/{UID}:2,S": "B" * 105})
        for sub in ("", "new", "cur", "tmp"):
            os.chmod(box.path / sub, 0o755)
        self.tmp.chmod(0o755)
        body = self.procedure(f"""
            say 'LIST='ZuUidlMail('', '{box.path}', 'U.')
            say 'IDS='U.0 U.1
            say 'SIZES='ZuRetrSize('', '{box.path}', 1) ZuRetrSize('', '{box.path}', 2)
            say 'BYID='ZuUidlRetrSize('', '{box.path}', '{UID}')
            say 'HEAD='ZuUidlRetrHead('', '{box.path}', 'H.', '{UID}')
            say 'DELETE='ZuUidlRetrMail('', '{box.path}', 'M.', '{UID}', 'delete')
            """)
        os.chmod(body, 0o644)
        completed = subprocess.run(
            ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "regina", str(body)],
            cwd="/", env=interpreter_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            timeout=self.timeout)
        lines = dict(line.split("=", 1) for line in completed.stdout.decode().splitlines()
                     if "=" in line)
        # Listed once: a list with a repeated identifier breaks POP3 clients.
        self.assertEqual(lines.get("LIST"), "OK. 1 messages.", completed.stderr.decode())
        self.assertEqual(lines["IDS"], f"1 {UID}")
        self.assertEqual(lines["SIZES"], "7 105")
        self.assertEqual(lines["BYID"], "-1")
        self.assertEqual(lines["HEAD"], NOT_PRESENT)
        self.assertEqual(lines["DELETE"], NOT_PRESENT)
        self.assertEqual(sorted(box.all_files()), [f"cur/{UID}:2,S", f"new/{UID}"])


if __name__ == "__main__":
    unittest.main()
