"""ZuRetrHead, ZuUidlRetrHead, ZuRetrMail and ZuUidlRetrMail."""

import os
import unittest

from harness import CANNOT_OPEN, MAIL_OK, NOT_PRESENT, RexxTestCase

HEADERS_OK = "OK. Headers retrieved."

L4095 = b"h" * 4095
L5000 = b"v" * 5000
L8190 = b"w" * 8190

# File bytes, then the tails the header retrieval and the whole retrieval
# write. Cases where the two loops differ, or where the reader splits lines.
READER_CASES = [
    ("lf", b"A: 1\nB: 2\n\nbody\n", [b"A: 1", b"B: 2"], [b"A: 1", b"B: 2", b"", b"body", b""]),
    ("crlf", b"A: 1\r\nB: 2\r\n\r\nbody\r\n",
     [b"A: 1", b"B: 2"], [b"A: 1", b"B: 2", b"", b"body", b""]),
    ("two lines ended", b"A\nB\n", [b"A", b"B"], [b"A", b"B", b""]),
    ("last line without end", b"A\nB", [b"A"], [b"A", b"B"]),
    ("one line without end", b"A", [], [b"A"]),
    ("empty file", b"", [], [b""]),
    ("starts with empty line", b"\nbody\n", [], [b"", b"body", b""]),
    ("cr inside a line", b"A\rB\n\n", [b"AB"], [b"AB", b"", b""]),
    ("only carriage returns", b"\r\r\r", [], [b""]),
    ("final byte 26", b"A\n\x1a", [b"A"], [b"A", b""]),
    ("byte 26 before a final cr", b"A\n\x1a\r", [b"A"], [b"A", b"\x1a"]),
    ("inner byte 26", b"A\x1aB\n\n", [b"A\x1aB"], [b"A\x1aB", b"", b""]),
    ("folded field keeps blanks", b"S: a\n \tb\n\n", [b"S: a", b" \tb"], [b"S: a", b" \tb", b"", b""]),
    # NUL is an ordinary byte: values keep every byte after it, and a header
    # line that starts with one is not an empty line.
    ("nul inside a line", b"A\0B\nC\n\n", [b"A\0B", b"C"], [b"A\0B", b"C", b"", b""]),
    ("nul starts a line", b"X\n\0Y\nC\n", [b"X", b"\0Y", b"C"], [b"X", b"\0Y", b"C", b""]),
    ("nul alone on a line", b"X\n\0\n\nbody\0\n",
     [b"X", b"\0"], [b"X", b"\0", b"", b"body\0", b""]),
    ("nuls only", b"\0\0\n\0", [b"\0\0"], [b"\0\0", b"\0"]),
    ("line of 4095 ends the header", L4095 + b"\nX: y\n\nbody\n",
     [L4095], [L4095, b"", b"X: y", b"", b"body", b""]),
    ("line of 5000", L5000 + b"\nX: y\n\n",
     [L5000[:4095], L5000[4095:], b"X: y"], [L5000[:4095], L5000[4095:], b"X: y", b"", b""]),
    ("line of 4094", b"a" * 4094 + b"\n\n", [b"a" * 4094], [b"a" * 4094, b"", b""]),
    ("line of 8190 ends the header", L8190 + b"\nX: y\n\n",
     [L8190[:4095], L8190[4095:]], [L8190[:4095], L8190[4095:], b"", b"X: y", b"", b""]),
    ("last line of 4095 with a line end", b"A\n" + L4095 + b"\n",
     [b"A", L4095], [b"A", L4095, b"", b""]),
    # Without a line end no empty piece follows a line of 4095 bytes.
    ("last line of 4095 without a line end", b"A\n" + L4095, [b"A"], [b"A", L4095]),
    ("only line of 4095 without a line end", L4095, [], [L4095]),
    ("last line of 8190 without a line end", b"A\n" + L8190,
     [b"A", L8190[:4095]], [b"A", L8190[:4095], L8190[4095:]]),
    # A header line without a line end: every piece but the one that comes
    # with the end of the data.
    ("only line of 5000 without a line end", L5000, [L5000[:4095]], [L5000[:4095], L5000[4095:]]),
    ("header line of 5000 without a line end", b"S: x\n" + L5000,
     [b"S: x", L5000[:4095]], [b"S: x", L5000[:4095], L5000[4095:]]),
]


class ReaderThroughBothLoops(RexxTestCase):
    def test_cases(self):
        files = {f"new/{1000000000 + i}.M1P1.h": data
                 for i, (_, data, _, _) in enumerate(READER_CASES, start=1)}
        box = self.maildir(files)
        # Each case has stems of its own, so no case sees another's values.
        body = "".join(f"""
            say 'HEAD{i}='ZuRetrHead('', '{box.path}', 'H{i}.', {i})
            call dump 'H{i}.'
            say 'MAIL{i}='ZuUidlRetrMail('', '{box.path}', 'M{i}.', '{1000000000 + i}.M1P1.h')
            call dump 'M{i}.'
            """ for i in range(1, len(READER_CASES) + 1))
        result = self.run_rexx(body)
        for i, (label, _, header, lines) in enumerate(READER_CASES, start=1):
            with self.subTest(label):
                self.assertEqual(result.value(f"HEAD{i}"), HEADERS_OK)
                self.assertEqual(result.value(f"MAIL{i}"), MAIL_OK)
            with self.subTest(label, part="header"):
                self.assertEqual(result.stem(f"H{i}."), header)
            with self.subTest(label, part="all lines"):
                self.assertEqual(result.stem(f"M{i}."), lines)


UNIQUE = "1000000001.M1P1.h"
# A header of 90,000 bytes, then a body as long.
LONG_HEADER = b"".join(b"X-Field-%04d: %s\n" % (i, b"h" * 45) for i in range(1500))
LONG_MESSAGE = LONG_HEADER + b"\n" + b"".join(b"body line %05d\n" % i for i in range(6000))


def read_fault(after):
    """Reading the message's file fails with EIO past `after` bytes."""
    return {"ZU_FAULT_READ": UNIQUE, "ZU_FAULT_READ_AFTER": str(after)}


class ReadErrors(RexxTestCase):
    """A read error is never the end of the message: the call answers 5,
    tail 0 keeps its value and nothing is deleted."""

    def setUp(self):
        super().setUp()
        self.box = self.maildir({f"new/{UNIQUE}": LONG_MESSAGE})

    def calls(self, fault):
        return self.run_rexx(f"""
            H.0 = 'untouched'; I.0 = 'untouched'; M.0 = 'untouched'; N.0 = 'untouched'
            say 'HEAD='ZuRetrHead('', '{self.box.path}', 'H.', 1)
            say 'UIDLHEAD='ZuUidlRetrHead('', '{self.box.path}', 'I.', '{UNIQUE}')
            say 'MAIL='ZuRetrMail('', '{self.box.path}', 'M.', 1, 'delete')
            say 'UIDLMAIL='ZuUidlRetrMail('', '{self.box.path}', 'N.', '{UNIQUE}', 'delete')
            say 'H0='H.0; say 'I0='I.0; say 'M0='M.0; say 'N0='N.0
            """, faults=fault)

    def test_error_inside_the_header_or_at_the_start(self):
        for after in (0, 70000, len(LONG_HEADER) - 1):
            with self.subTest(after=after):
                result = self.calls(read_fault(after))
                for key in ("HEAD", "UIDLHEAD", "MAIL", "UIDLMAIL"):
                    self.assertEqual(result.value(key), NOT_PRESENT, key)
                for key in ("H0", "I0", "M0", "N0"):
                    self.assertEqual(result.value(key), "untouched", key)
                self.assertEqual(self.box.names("new"), [UNIQUE])

    def test_error_in_the_body_spares_the_header_alone(self):
        # The header lies whole before the error; the message does not.
        result = self.calls(read_fault(len(LONG_HEADER) + 1000))
        self.assertEqual(result.value("HEAD"), HEADERS_OK)
        self.assertEqual(result.value("UIDLHEAD"), HEADERS_OK)
        self.assertEqual(result.value("H0"), "1500")
        self.assertEqual(result.value("I0"), "1500")
        self.assertEqual(result.value("MAIL"), NOT_PRESENT)
        self.assertEqual(result.value("UIDLMAIL"), NOT_PRESENT)
        self.assertEqual(result.value("M0"), "untouched")
        self.assertEqual(result.value("N0"), "untouched")
        self.assertEqual(self.box.names("new"), [UNIQUE])

    def test_fault_beyond_the_end_of_the_file_changes_nothing(self):
        # The read that finds the end of the file still succeeds.
        result = self.calls(read_fault(len(LONG_MESSAGE) + 1))
        self.assertEqual(result.value("HEAD"), HEADERS_OK)
        self.assertEqual(result.value("MAIL"), MAIL_OK)
        self.assertEqual(result.value("M0"), str(1500 + 1 + 6000 + 1))
        self.assertEqual(self.box.names("new"), [])


class Retrieval(RexxTestCase):
    def setUp(self):
        super().setUp()
        self.box = self.maildir({
            "new/1000000001.M1P1.h": "Subject: one\n\nfirst\n",
            "cur/1000000002.M1P1.h:2,S": "Subject: two\n\nsecond\n",
        })

    def test_headers_by_number_and_identifier(self):
        result = self.run_rexx(f"""
            say 'BYNUM='ZuRetrHead('', '{self.box.path}', 'H.', '  2abc')
            call dump 'H.'
            say 'BYID='ZuUidlRetrHead('INBOX', '{self.box.path}', 'I.', '1000000001.M1P1.h')
            call dump 'I.'
            """)
        self.assertEqual(result.value("BYNUM"), HEADERS_OK)
        self.assertEqual(result.stem("H."), [b"Subject: two"])
        self.assertEqual(result.value("BYID"), HEADERS_OK)
        self.assertEqual(result.stem("I."), [b"Subject: one"])

    def test_missing_messages_change_no_variable(self):
        result = self.run_rexx(f"""
            H.0 = 'untouched'
            say 'ZERO='ZuRetrHead('', '{self.box.path}', 'H.', 0)
            say 'THREE='ZuRetrMail('', '{self.box.path}', 'H.', 3, 'delete')
            say 'OMITTED='ZuRetrMail('', '{self.box.path}', 'H.', )
            say 'NOID='ZuUidlRetrHead('', '{self.box.path}', 'H.', 'nosuch')
            say 'NOIDMAIL='ZuUidlRetrMail('', '{self.box.path}', 'H.', '')
            say 'NOBOX='ZuRetrMail('', '{self.tmp}/none', 'H.', 1)
            say 'NOSTEM='ZuRetrMail('', '{self.tmp}/none', 'H', 1)
            say 'H0='H.0
            """)
        self.assertEqual(result.value("ZERO"), NOT_PRESENT)
        self.assertEqual(result.value("THREE"), NOT_PRESENT)
        self.assertEqual(result.value("OMITTED"), "1 Error: Wrong Number of Arguments.")
        self.assertEqual(result.value("NOID"), NOT_PRESENT)
        self.assertEqual(result.value("NOIDMAIL"), NOT_PRESENT)
        self.assertEqual(result.value("NOBOX"), CANNOT_OPEN)
        self.assertEqual(result.value("NOSTEM"), "7 Error: Stem variable not present.")
        self.assertEqual(result.value("H0"), "untouched")
        self.assertEqual(len(self.box.names("new")) + len(self.box.names("cur")), 2)

    def test_a_message_renamed_by_another_program_is_found(self):
        os.rename(self.box.path / "new/1000000001.M1P1.h",
                  self.box.path / "cur/1000000001.M1P1.h:2,S")
        result = self.run_rexx(f"""
            say 'BYID='ZuUidlRetrMail('', '{self.box.path}', 'M.', '1000000001.M1P1.h', 'delete')
            call dump 'M.'
            """)
        self.assertEqual(result.value("BYID"), MAIL_OK)
        self.assertEqual(result.stem("M."), [b"Subject: one", b"", b"first", b""])
        self.assertEqual(self.box.names("cur"), ["1000000002.M1P1.h:2,S"])

    def test_numbers_too_large_name_no_message(self):
        # Read in wrapping 32-bit arithmetic, each would name message 1 or 2.
        numbers = ["'4294967298'", "'4294967297'", "'-4294967294'", "'+4294967298xyz'"]
        calls = [f"{function}('', '{self.box.path}', {target}, {number}, 'delete')"
                 for number in numbers
                 for function, target in (("ZuRetrMail", "'M.'"),
                                          ("ZuRetrMailFile", f"'{self.tmp}/copy'"))]
        calls += [f"ZuRetrHead('', '{self.box.path}', 'H.', {number})" for number in numbers]
        for call, answer in zip(calls, self.call_each(calls)):
            with self.subTest(call=call):
                self.assertEqual(answer, NOT_PRESENT)
        self.assertEqual(self.box.names("new"), ["1000000001.M1P1.h"])
        self.assertEqual(self.box.names("cur"), ["1000000002.M1P1.h:2,S"])
        self.assertFalse((self.tmp / "copy").exists())

    def test_delete_option(self):
        # The option as REXX text after the fourth argument; None gives four
        # arguments.
        cases = [
            ("'delete'", True), ("'DELETE'", True), ("'Delete'", True), ("'dElEtE'", True),
            ("'delete'||'00'x||'x'", True),
            ("'delete '", False), ("' delete'", False), ("'del'", False), ("''", False),
            (None, False), ("'delete', 'x'", False),
        ]
        box = self.maildir(name="options")
        for function, address in (("ZuRetrMail", "1"), ("ZuUidlRetrMail", "'1000000001.M1P1.h'")):
            for option, deletes in cases:
                with self.subTest(function=function, option=option):
                    box.put("new/1000000001.M1P1.h", "A\n")
                    extra = f", {option}" if option is not None else ""
                    answer = self.call(f"{function}('', '{box.path}', 'M.', {address}{extra})")
                    self.assertEqual(answer, MAIL_OK)
                    self.assertEqual(box.names("new"), [] if deletes else ["1000000001.M1P1.h"])

    def test_omitted_fifth_argument_is_no_deletion(self):
        answer = self.call(f"ZuRetrMail('', '{self.box.path}', 'M.', 1, , )")
        self.assertEqual(answer, MAIL_OK)
        self.assertEqual(self.box.names("new"), ["1000000001.M1P1.h"])

    def test_removal_that_another_program_wins(self):
        result = self.run_rexx(f"""
            say 'ANSWER='ZuRetrMail('', '{self.box.path}', 'M.', 1, 'delete')
            call dump 'M.'
            """, faults={"ZU_FAULT_UNLINK_RACE": "1"})
        self.assertEqual(result.value("ANSWER"), "6 Error: Message not deleted.")
        self.assertEqual(result.stem("M."), [b"Subject: one", b"", b"first", b""])

    def test_message_file_gone_after_open(self):
        # The store still lists and finds the message, but its file can no
        # longer be opened for reading.
        result = self.run_rexx(f"""
            M.0 = 'untouched'
            say 'MAIL='ZuRetrMail('', '{self.box.path}', 'M.', 1, 'delete')
            say 'HEAD='ZuUidlRetrHead('', '{self.box.path}', 'M.', '1000000001.M1P1.h')
            say 'M0='M.0
            """, faults={"ZU_FAULT_OPEN": "1000000001.M1P1.h"})
        self.assertEqual(result.value("MAIL"), NOT_PRESENT)
        self.assertEqual(result.value("HEAD"), NOT_PRESENT)
        self.assertEqual(result.value("M0"), "untouched")
        self.assertEqual(self.box.names("new"), ["1000000001.M1P1.h"])

    def test_refused_stem_keeps_the_message(self):
        result = self.run_rexx(f"""
            say 'ANSWER='ZuRetrMail('', '{self.box.path}', 'A B.', 1, 'delete')
            """)
        self.assertEqual(result.value("ANSWER"), "8 Error: Error storing stem variable.")
        self.assertEqual(self.box.names("new"), ["1000000001.M1P1.h"])

    def test_binary_and_long_lines(self):
        data = bytes(range(256)) * 40 + b"\n" + b"z" * 3_000_000 + b"\n"
        box = self.maildir({"new/1000000001.M1P1.h": data}, name="binary")
        result = self.run_rexx(f"""
            say 'ANSWER='ZuRetrMail('', '{box.path}', 'M.', 1)
            say 'COUNT='M.0
            total = 0
            do i = 1 to M.0; total = total + length(M.i); end
            say 'TOTAL='total
            say 'FIRST='c2x(M.1)
            """)
        self.assertEqual(result.value("ANSWER"), MAIL_OK)
        # Every LF splits the binary blocks and the 3 MB line comes in pieces;
        # count them by the rule. NUL bytes are kept like any other.
        converted = data.replace(b"\r", b"")
        pieces = []
        for line in converted.split(b"\n"):
            while len(line) > 4095:
                pieces.append(line[:4095])
                line = line[4095:]
            pieces.append(line)
        # A line that is an exact multiple of 4095 would add an empty piece;
        # none is here.
        self.assertEqual(int(result.value("COUNT")), len(pieces))
        self.assertEqual(int(result.value("TOTAL")), sum(len(p) for p in pieces))
        self.assertEqual(result.value("FIRST"), pieces[0].hex().upper())


if __name__ == "__main__":
    unittest.main()
