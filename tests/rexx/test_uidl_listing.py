"""ZuUidlMail and the rules for writing stems."""

import unittest

from harness import RexxTestCase

STEM_ERROR = "8 Error: Error storing stem variable."


class UidlListing(RexxTestCase):
    def test_identifiers_in_delivery_order(self):
        # A 9-digit timestamp is older than a 10-digit one; microseconds
        # order equal seconds; a name renamed into cur/ keeps its identifier.
        box = self.maildir({
            "cur/1000000000.M20P1.b:2,S": "A\n",
            "new/999999999.M1P1.z": "B\n",
            "new/1000000000.M3P1.c": "C\n",
            "cur/1000000001.M1P1.d:2,RS": "D\n",
            "cur/noTimestamp:2,": "E\n",
        })
        result = self.run_rexx(f"""
            say 'ANSWER='ZuUidlMail('', '{box.path}', 'U.')
            call dump 'U.'
            """)
        self.assertEqual(result.value("ANSWER"), "OK. 5 messages.")
        self.assertEqual(result.stem("U."), [
            b"noTimestamp", b"999999999.M1P1.z", b"1000000000.M3P1.c",
            b"1000000000.M20P1.b", b"1000000001.M1P1.d"])

    def test_empty_mailbox(self):
        box = self.maildir()
        result = self.run_rexx(f"""
            U.0 = 'old'
            say 'ANSWER='ZuUidlMail('', '{box.path}', 'U.')
            say 'TAIL0='U.0
            """)
        self.assertEqual(result.value("ANSWER"), "OK. 0 messages.")
        self.assertEqual(result.value("TAIL0"), "0")

    def test_stem_names(self):
        box = self.maildir({"new/1000000001.M1P1.h": "A\n", "new/1000000002.M1P1.h": "B\n"})
        result = self.run_rexx(f"""
            say 'LOWER='ZuUidlMail('', '{box.path}', 'low.')
            say 'LOW='LOW.0 LOW.1 LOW.2
            say 'TAILTEXT='ZuUidlMail('', '{box.path}', 'MSG.X')
            say 'MSG='MSG.0 MSG.1 MSG.2 symbol('MSG.X')
            say 'DEEP='ZuUidlMail('', '{box.path}', 'OUT.A.B')
            say 'OUT='OUT.0 OUT.1 OUT.2 symbol('OUT.A.B')
            """)
        self.assertEqual(result.value("LOWER"), "OK. 2 messages.")
        self.assertEqual(result.value("LOW"), "2 1000000001.M1P1.h 1000000002.M1P1.h")
        self.assertEqual(result.value("MSG"), "2 1000000001.M1P1.h 1000000002.M1P1.h LIT")
        self.assertEqual(result.value("OUT"), "2 1000000001.M1P1.h 1000000002.M1P1.h LIT")

    def test_earlier_tails_above_n_keep_their_values(self):
        box = self.maildir({"new/1000000001.M1P1.h": "A\n", "new/1000000002.M1P1.h": "B\n"})
        result = self.run_rexx(f"""
            do i = 1 to 10; U.i = 'old' i; end
            U.0 = 10
            say 'ANSWER='ZuUidlMail('', '{box.path}', 'U.')
            say 'TAILS='U.0 '|' U.1 '|' U.2 '|' U.3 '|' U.10
            """)
        self.assertEqual(result.value("TAILS"),
                         "2 | 1000000001.M1P1.h | 1000000002.M1P1.h | old 3 | old 10")

    def test_names_the_interpreter_refuses(self):
        box = self.maildir({"new/1000000001.M1P1.h": "A\n"})
        result = self.run_rexx(f"""
            say 'BLANK='ZuUidlMail('', '{box.path}', 'A B.')
            say 'DIGIT='ZuUidlMail('', '{box.path}', '1X.')
            say 'NOPERIOD='ZuUidlMail('', '{self.tmp}/missing', 'U')
            say 'EMPTY='ZuUidlMail('', '{box.path}', '')
            say 'OMITTED='ZuUidlMail('', '{box.path}', )
            """)
        self.assertEqual(result.value("BLANK"), STEM_ERROR)
        # The interpreter accepts a stem that starts with a digit.
        self.assertEqual(result.value("DIGIT"), "OK. 1 messages.")
        self.assertEqual(result.value("NOPERIOD"), "7 Error: Stem variable not present.")
        self.assertEqual(result.value("EMPTY"), "7 Error: Stem variable not present.")
        self.assertEqual(result.value("OMITTED"), "1 Error: Wrong Number of Arguments.")

    def test_a_long_stem_name(self):
        box = self.maildir({"new/1000000001.M1P1.h": "A\n"})
        stem = "S" * 116
        result = self.run_rexx(f"""
            say 'ANSWER='ZuUidlMail('', '{box.path}', '{stem}.' || copies('x', 1000))
            say 'VALUE='{stem}.1
            """)
        self.assertEqual(result.value("ANSWER"), "OK. 1 messages.")
        self.assertEqual(result.value("VALUE"), "1000000001.M1P1.h")

    def test_a_long_identifier_is_listed_whole(self):
        name = "1000000001." + "L" * 240
        box = self.maildir({f"cur/{name}:2,S": "A\n"})
        result = self.run_rexx(f"""
            call ZuUidlMail '', '{box.path}', 'U.'
            call dump 'U.'
            """)
        self.assertEqual(result.stem("U."), [name.encode()])


if __name__ == "__main__":
    unittest.main()
