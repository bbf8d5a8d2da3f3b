"""ZuRetrFields, ZuUidlRetrFields and ZuListFields through the interpreter:
the values of named header fields, the rows of a listing, what is left out
of it, what is refused, and that only the header of a message is read."""

import email.parser
import email.policy
import re
import unittest

from harness import (CANNOT_OPEN, NOT_PRESENT, SOURCE_DIR, TOO_LONG, WRONG_COUNT, RexxTestCase,
                     rexx_quoted)

FIELDS_OK = "OK. Fields retrieved."
STEM_MISSING = "7 Error: Stem variable not present."
STEM_REFUSED = "8 Error: Error storing stem variable."
INVALID_NAME = "14 Error: Invalid field name."

UID1 = "1000000001.M1P1.h"
UID2 = "1000000002.M1P1.h"
UID3 = "1000000003.M1P1.h"

# CR LF line ends, a folded Subject in capitals and again further down in
# small letters, a line without a colon, empty values, and fields in the body.
FIRST = (b"Return-Path: <ann@example.org>\r\n"
         b"SUBJECT:  Hello\r\n"
         b"\tfolded  \r\n"
         b"List-Id: <rexx.lists.example.org>\r\n"
         b"No colon on this line\r\n"
         b"subject: second subject\r\n"
         b"X-Empty:\r\n"
         b"X-Blank:   \t\r\n"
         b"\r\n"
         b"Subject: in the body\r\n"
         b"X-Body: yes\r\n")
SECOND = b"From: bob@example.net\nSubject: two\n continued\n\nList-Id: <not.this>\n"
# A header that runs to the end of the file, without an empty line.
THIRD = b"Subject: three\nX-Last: at the end"

# Procedure text that prints the rows of a stem written by ZuListFields:
# ROWS.0, then for each row its tail and its fields, as hex.
ROWS = """
exit
rows:
  parse arg rows_stem, rows_fields
  say rows_stem'0='value(rows_stem'0')
  do rows_i = 1 to value(rows_stem'0')
    say rows_stem || rows_i'='c2x(value(rows_stem || rows_i))
    do rows_k = 1 to rows_fields
      say rows_stem || rows_i'.'rows_k'='c2x(value(rows_stem || rows_i'.'rows_k))
    end
  end
  return
"""


def rows_of(result, stem, fields):
    """The rows printed by `rows`: (tail, [field values]) as bytes."""
    count = int(result.value(stem + "0"))
    return [(bytes.fromhex(result.value(f"{stem}{i}")),
             [bytes.fromhex(result.value(f"{stem}{i}.{k}")) for k in range(1, fields + 1)])
            for i in range(1, count + 1)]


class FieldsTestCase(RexxTestCase):
    def setUp(self):
        super().setUp()
        self.box = self.maildir({f"new/{UID1}": FIRST, f"cur/{UID2}:2,S": SECOND,
                                 f"new/{UID3}": THIRD})

    def retrieve(self, call, stem="F."):
        """Runs one call that writes a stem; its answer and the stem's values."""
        result = self.run_rexx(f"""
            {stem}0 = 'untouched'
            say 'ANSWER='{call}
            call dump '{stem}'
            """)
        answer = result.value("ANSWER")
        if result.value(stem + "0") == "untouched":
            return answer, None
        return answer, result.stem(stem)

    def list_fields(self, names, fields, faults=None, box=None):
        box = box or self.box
        result = self.run_rexx(f"""
            say 'ANSWER='ZuListFields('', '{box.path}', 'L.', {rexx_quoted(names)})
            say 'WHY='ZuMailError()
            call rows 'L.', {fields}
            """ + ROWS, faults=faults)
        return result.value("ANSWER"), result.value("WHY"), rows_of(result, "L.", fields)


class RetrieveFields(FieldsTestCase):
    def test_values_by_number_and_by_identifier(self):
        cases = [
            ("Subject", [b"Hello\tfolded"]),
            ("list-id SUBJECT", [b"<rexx.lists.example.org>", b"Hello\tfolded"]),
            ("Subject subject", [b"Hello\tfolded", b"Hello\tfolded"]),
            ("X-Empty X-Blank X-Body X-None", [b"", b"", b"", b""]),
            ("  Return-Path  ", [b"<ann@example.org>"]),
            ("", []),
            ("   ", []),
        ]
        for names, expected in cases:
            for call in (f"ZuRetrFields('', '{self.box.path}', 'F.', 1, '{names}')",
                         f"ZuUidlRetrFields('', '{self.box.path}', 'F.', '{UID1}', '{names}')"):
                with self.subTest(call=call):
                    self.assertEqual(self.retrieve(call), (FIELDS_OK, expected))

    def test_fold_with_a_blank_and_a_header_without_its_end(self):
        cases = [
            (2, "Subject List-Id From", [b"two continued", b"", b"bob@example.net"]),
            (3, "X-Last Subject", [b"at the end", b"three"]),
        ]
        for number, names, expected in cases:
            with self.subTest(number=number):
                call = f"ZuRetrFields('', '{self.box.path}', 'F.', {number}, '{names}')"
                self.assertEqual(self.retrieve(call), (FIELDS_OK, expected))

    def test_failures_leave_the_stem_alone(self):
        box = self.box.path
        missing = self.tmp / "none"
        cases = [
            (f"ZuRetrFields('', '{box}', 'F.', 9, 'Subject')", NOT_PRESENT),
            (f"ZuRetrFields('', '{box}', 'F.', 0, 'Subject')", NOT_PRESENT),
            (f"ZuUidlRetrFields('', '{box}', 'F.', 'nosuch', 'Subject')", NOT_PRESENT),
            (f"ZuRetrFields('', '{missing}', 'F.', 1, 'Subject')", CANNOT_OPEN),
            (f"ZuRetrFields('a/b', '{box}', 'F.', 1, 'Subject')", CANNOT_OPEN),
            (f"ZuRetrFields('', '{box}', 'F', 1, 'Subject')", STEM_MISSING),
            (f"ZuRetrFields('', '{box}', 'F.', 1, 'Subject:')", INVALID_NAME),
            (f"ZuRetrFields('', '{box}', 'F.', 1, 'Subject'||'09'x||'From')", INVALID_NAME),
            (f"ZuRetrFields('', '{box}', 'F.', 1, copies('a ', 128))", TOO_LONG),
            (f"ZuRetrFields('', '{box}', 'F.', 1, 'Subject', 'delete')", WRONG_COUNT),
            (f"ZuRetrFields('', '{box}', 'F.', 1)", WRONG_COUNT),
        ]
        for call, expected in cases:
            with self.subTest(call=call):
                self.assertEqual(self.retrieve(call), (expected, None))
        self.assertEqual(sorted(self.box.all_files()),
                         [f"cur/{UID2}:2,S", f"new/{UID1}", f"new/{UID3}"])

    def test_names_are_judged_before_the_mailbox_is_opened(self):
        missing = self.tmp / "none"
        answers = self.call_each([
            f"ZuRetrFields('', '{missing}', 'F.', 1, 'Sub:ject')",
            f"ZuListFields('', '{missing}', 'F.', 'Sub:ject')",
            f"ZuListFields('', '{missing}', 'NOPERIOD', 'Sub:ject')",
            f"ZuListFields('', '{missing}', 'F.', 'Subject')",
            # A value ends at its first NUL: what follows it is not judged.
            f"ZuRetrFields('', '{self.box.path}', 'F.', 1, 'Subject'||'00'x||':')",
            f"ZuRetrFields('', '{self.box.path}', 'F.', 1, copies('a ', 127)'a')",
        ])
        self.assertEqual(answers, [INVALID_NAME, INVALID_NAME, STEM_MISSING, CANNOT_OPEN,
                                   FIELDS_OK, FIELDS_OK])
        why = self.call(f"ZuRetrFields('', '{self.box.path}', 'F.', 1, 'Subject:') "
                        f"ZuMailError()")
        self.assertIn("'Subject:'", why)

    def test_a_refused_stem_answers_8(self):
        for call in (f"ZuRetrFields('', '{self.box.path}', 'A B.', 1, 'Subject')",
                     f"ZuListFields('', '{self.box.path}', 'A B.', 'Subject')"):
            with self.subTest(call=call):
                self.assertEqual(self.call(call), STEM_REFUSED)


class ListFields(FieldsTestCase):
    def test_rows_in_numbering_order(self):
        result = self.run_rexx(f"""
            say 'ANSWER='ZuListFields('', '{self.box.path}', 'L.', 'Subject List-Id subject')
            call ZuUidlMail '', '{self.box.path}', 'U.'
            call dump 'U.'
            call rows 'L.', 3
            """ + ROWS)
        self.assertEqual(result.value("ANSWER"), "OK. 3 messages.")
        rows = rows_of(result, "L.", 3)
        self.assertEqual([uid for uid, _ in rows], result.stem("U."))
        self.assertEqual(rows, [
            (UID1.encode(), [b"Hello\tfolded", b"<rexx.lists.example.org>", b"Hello\tfolded"]),
            (UID2.encode(), [b"two continued", b"", b"two continued"]),
            (UID3.encode(), [b"three", b"", b"three"]),
        ])

    def test_many_rows_in_numbering_order(self):
        # More messages than a listing reads ahead at once, on whichever
        # thread: each row is its message's, in order, and the message whose
        # file cannot be opened and the one that cannot be read are left out.
        def uid(n):
            return f"{1000000000 + n}.M{n}P1.h"

        def subject(n):
            return f"number\n {n}" if n % 3 == 0 else f"number {n}"

        count, unopenable, unreadable = 1300, 600, 1000
        box = self.maildir({f"{'cur' if n % 2 else 'new'}/{uid(n)}{':2,S' if n % 2 else ''}":
                            f"From: x@example.org\nSubject: {subject(n)}\nX-Serial: {n}\n\n"
                            for n in range(count, 0, -1)}, name="many")
        # Opening fails every time, or only once, as when another program
        # renamed the file just then: the listing then opens it again.
        for once, left_out in (("", (unopenable, unreadable)), ("1", (unreadable,))):
            with self.subTest(once=bool(once)):
                answer, why, rows = self.list_fields(
                    "X-Serial Subject", 2, box=box,
                    faults={"ZU_FAULT_OPEN": uid(unopenable), "ZU_FAULT_ONCE": once,
                            "ZU_FAULT_READ": uid(unreadable)})
                self.assertEqual((answer, why), (f"OK. {count - len(left_out)} messages.", ""))
                self.assertEqual(rows, [(uid(n).encode(),
                                         [str(n).encode(), f"number {n}".encode()])
                                        for n in range(1, count + 1) if n not in left_out])

    def test_no_names_lists_the_identifiers(self):
        answer, why, rows = self.list_fields("", 0)
        self.assertEqual((answer, why), ("OK. 3 messages.", ""))
        self.assertEqual(rows, [(UID1.encode(), []), (UID2.encode(), []), (UID3.encode(), [])])

    def test_an_empty_mailbox(self):
        empty = self.maildir(name="empty")
        self.assertEqual(self.list_fields("Subject", 1, box=empty), ("OK. 0 messages.", "", []))

    def test_a_message_whose_file_is_gone_is_left_out(self):
        # The listing names the file, but opening it finds nothing, also
        # when the store looks again: the numbering closes up.
        answer, why, rows = self.list_fields("Subject", 1, faults={"ZU_FAULT_OPEN": UID2})
        self.assertEqual((answer, why), ("OK. 2 messages.", ""))
        self.assertEqual(rows, [(UID1.encode(), [b"Hello\tfolded"]), (UID3.encode(), [b"three"])])

    def test_a_message_that_cannot_be_read_is_left_out(self):
        faults = {"ZU_FAULT_READ": UID1}
        answer, why, rows = self.list_fields("Subject", 1, faults=faults)
        self.assertEqual((answer, why), ("OK. 2 messages.", ""))
        self.assertEqual(rows, [(UID2.encode(), [b"two continued"]), (UID3.encode(), [b"three"])])
        result = self.run_rexx(f"""
            say 'ANSWER='ZuRetrFields('', '{self.box.path}', 'F.', 1, 'Subject')
            """, faults=faults)
        self.assertEqual(result.value("ANSWER"), NOT_PRESENT)

    def test_failures(self):
        box = self.box.path
        answers = self.call_each([
            f"ZuListFields('', '{box}', 'L', 'Subject')",
            f"ZuListFields('', '{box}', 'L.', 'To:')",
            f"ZuListFields('', '{box}', 'L.', copies('b', 256))",
            f"ZuListFields('', '{self.tmp}/none', 'L.', 'Subject')",
            f"ZuListFields('', '{box}', 'L.')",
            f"ZuListFields('', '{box}', 'L.', 'Subject', 'x')",
        ])
        self.assertEqual(answers, [STEM_MISSING, INVALID_NAME, TOO_LONG, CANNOT_OPEN,
                                   WRONG_COUNT, WRONG_COUNT])


class OnlyTheHeaderIsRead(FieldsTestCase):
    def test_a_body_that_cannot_be_read_is_not_read(self):
        # Reading the message fails from the first byte of its body on: only
        # a call that reads no further than the header succeeds.
        header = b"From: carol@example.com\nSubject: big\n\n"
        big = self.maildir({f"new/{UID1}": header + b"x" * 2_000_000 + b"\n"}, name="big")
        faults = {"ZU_FAULT_READ": UID1, "ZU_FAULT_READ_AFTER": str(len(header))}
        result = self.run_rexx(f"""
            say 'FIELDS='ZuRetrFields('', '{big.path}', 'F.', 1, 'Subject X-None')
            call dump 'F.'
            say 'LIST='ZuListFields('', '{big.path}', 'L.', 'Subject')
            call rows 'L.', 1
            say 'MAIL='ZuRetrMail('', '{big.path}', 'M.', 1)
            """ + ROWS, faults=faults)
        self.assertEqual(result.value("FIELDS"), FIELDS_OK)
        self.assertEqual(result.stem("F."), [b"big", b""])
        self.assertEqual(result.value("MAIL"), NOT_PRESENT)
        self.assertEqual(result.value("LIST"), "OK. 1 messages.")
        self.assertEqual(rows_of(result, "L.", 1), [(UID1.encode(), [b"big"])])


class SameAsPythonsParser(FieldsTestCase):
    """The sample messages, as Python's email parser reads their headers:
    each value unfolded and stripped as the package gives it, without
    decoding."""

    NAMES = ["From", "To", "Subject", "Date", "List-Id", "Message-ID", "Content-Type"]

    def test_values_of_the_samples(self):
        samples = sorted((SOURCE_DIR / "samples").glob("*.eml"))
        box = self.maildir({f"new/{1000000000 + n}.M1P1.h": sample.read_bytes()
                            for n, sample in enumerate(samples, start=1)}, name="samples")
        answer, _, rows = self.list_fields(" ".join(self.NAMES), len(self.NAMES), box=box)
        self.assertEqual(answer, f"OK. {len(samples)} messages.")
        parser = email.parser.BytesHeaderParser(policy=email.policy.compat32)
        for sample, (_, values) in zip(samples, rows):
            headers = parser.parsebytes(sample.read_bytes())
            for name, value in zip(self.NAMES, values):
                with self.subTest(sample=sample.name, name=name):
                    raw = headers.get(name, "")
                    expected = re.sub(r"\r?\n", "", raw).strip(" \t")
                    self.assertEqual(value.decode("latin-1"), expected)


if __name__ == "__main__":
    unittest.main()
