"""ZuDeleMail, ZuMoveMail, ZuFlagMail and their identifier forms: what they
answer and what they leave on disk."""

import os
import unittest

from harness import (CANNOT_MOVE, CANNOT_OPEN, CLOSE_FAILED, DELETED, FLAGS_SET, INVALID_FLAGS,
                     MOVED, NOT_DELETED, NOT_PRESENT, RexxTestCase, places, tree)

UID1 = "1000000001.M1P1.h"
UID2 = "1000000002.M1P1.h"
UID3 = "1000000003.M1P1.h"
UID4 = "1000000004.M1P1.h"

# Times with nanoseconds, so that a kept time is told from a copied-over one.
TIMES = {UID1: 1_500_000_001_123_456_789, UID2: 1_500_000_002_000_000_007,
         UID3: 1_500_000_003_999_999_999, UID4: 1_500_000_004_500_000_000}

# Each change function with an address of message 1 (UID1, in new/) and
# what the change needs.
CHANGES = [
    ("ZuDeleMail", "1", ""),
    ("ZuUidlDeleMail", f"'{UID1}'", ""),
    ("ZuMoveMail", "1", ", 'Archive'"),
    ("ZuUidlMoveMail", f"'{UID1}'", ", 'Archive'"),
    ("ZuFlagMail", "1", ", 'S'"),
    ("ZuUidlFlagMail", f"'{UID1}'", ", 'S'"),
]


def make_folder(root, name, subs=("cur", "new", "tmp")):
    folder = root / f".{name}"
    folder.mkdir()
    for sub in subs:
        (folder / sub).mkdir()
    return folder


class ChangeTestCase(RexxTestCase):
    def mailbox_with_folders(self, name="Maildir"):
        """INBOX with UID1 in new/ and UID2 (flags RS) in cur/; Archive with
        UID3 (flag S) in cur/ and UID4 in new/; an empty Lists.rexx."""
        box = self.maildir({f"new/{UID1}": "Subject: one\n\nfirst\n",
                            f"cur/{UID2}:2,RS": "Subject: two\n\nsecond\n"}, name=name)
        make_folder(box.path, "Archive")
        make_folder(box.path, "Lists.rexx")
        box.put(f".Archive/cur/{UID3}:2,S", "Subject: three\n\nthird\n")
        box.put(f".Archive/new/{UID4}", "Subject: four\n\nfourth\n")
        (box.path / f"cur/{UID2}:2,RS").chmod(0o640)
        for uid, time in TIMES.items():
            for path in places(box.path, uid):
                os.utime(box.path / path, ns=(time, time))
        return box

    def without(self, before, *gone):
        return {path: entry for path, entry in before.items() if path not in gone}


class Deletion(ChangeTestCase):
    def test_the_deleted_message_is_gone_and_nothing_else_changes(self):
        cases = [
            ("number in new/", "ZuDeleMail('', '{box}', ' 1abc')", f"new/{UID1}"),
            ("number in cur/", "ZuDeleMail('INBOX', '{box}', 2)", f"cur/{UID2}:2,RS"),
            ("identifier in cur/", f"ZuUidlDeleMail('inbox', '{{box}}', '{UID2}')",
             f"cur/{UID2}:2,RS"),
            ("identifier in a folder", f"ZuUidlDeleMail('INBOX.Archive', '{{box}}', '{UID3}')",
             f".Archive/cur/{UID3}:2,S"),
            ("number in a folder", "ZuDeleMail('Archive', '{box}', 2)", f".Archive/new/{UID4}"),
        ]
        boxes = [self.mailbox_with_folders(f"box{i}") for i in range(len(cases))]
        before = [tree(box.path) for box in boxes]
        answers = self.call_each(call.format(box=box.path)
                                 for box, (_, call, _) in zip(boxes, cases))
        for box, earlier, (label, _, gone), answer in zip(boxes, before, cases, answers):
            with self.subTest(label):
                self.assertEqual(answer, DELETED)
                self.assertEqual(tree(box.path), self.without(earlier, gone))

    def test_deleting_twice(self):
        box = self.mailbox_with_folders()
        answers = self.call_each([f"ZuUidlDeleMail('', '{box.path}', '{UID1}')"] * 2)
        self.assertEqual(answers, [DELETED, NOT_PRESENT])

    def test_another_program_deletes_it_first(self):
        box = self.mailbox_with_folders()
        answers = self.call_each([f"ZuDeleMail('', '{box.path}', 1)",
                                  f"ZuUidlDeleMail('', '{box.path}', '{UID2}')"],
                                 faults={"ZU_FAULT_UNLINK_RACE": "1"})
        self.assertEqual(answers, [NOT_DELETED, NOT_DELETED])

    def test_a_failed_flush_after_the_unlink(self):
        box = self.mailbox_with_folders()
        answer = self.call(f"ZuDeleMail('', '{box.path}', 1)", faults={"ZU_FAULT_FSYNC": "dir"})
        self.assertEqual(answer, CLOSE_FAILED)
        self.assertEqual(places(box.path, UID1), [])


class WhatEveryChangeRefuses(ChangeTestCase):
    def test_addresses_that_name_no_message(self):
        numbers = ["0", "-1", "3", "'abc'", "''", "'99999999999'", "'2147483648'"]
        identifiers = ["'nosuch'", "''", f"'{UID1}:2,'", f"'{UID1.upper()}'", f"' {UID1}'",
                       f"'{UID3}'"]
        box = self.mailbox_with_folders()
        before = tree(box.path)
        cases = [(function, address, detail) for function, first, detail in CHANGES
                 for address in (numbers if first == "1" else identifiers)]
        answers = self.call_each(f"{function}('', '{box.path}', {address}{detail})"
                                 for function, address, detail in cases)
        for (function, address, _), answer in zip(cases, answers):
            with self.subTest(function=function, address=address):
                self.assertEqual(answer, NOT_PRESENT)
        self.assertEqual(tree(box.path), before)

    def test_refused_mailbox_names(self):
        names = ["'a/b'", "'.Archive'", "'Archive.'", "'INBOX.'", "'a..b'", "'..'",
                 "'/'", "'Arch'||'01'x||'ive'", "'Archive'||'7f'x", "'Arch'||'09'x||'ive'"]
        box = self.mailbox_with_folders()
        before = tree(box.path)
        cases = [(function, name, first, detail) for function, first, detail in CHANGES
                 for name in names]
        answers = self.call_each(f"{function}({name}, '{box.path}', {first}{detail})"
                                 for function, name, first, detail in cases)
        for (function, name, _, _), answer in zip(cases, answers):
            with self.subTest(function=function, name=name):
                self.assertEqual(answer, CANNOT_OPEN)
        self.assertEqual(tree(box.path), before)

    def test_mailboxes_that_cannot_be_opened(self):
        box = self.mailbox_with_folders()
        make_folder(box.path, "NoCur", subs=("new",))
        (box.path / ".Linked").symlink_to(self.tmp / "nowhere")
        before = tree(box.path)
        accesses = [f"'{self.tmp}/none'", "''", f"'{box.path}/cur'"]
        folders = ["'NoCur'", "'Nope'", "'Linked'"]
        cases = [(function, name, access, first, detail)
                 for function, first, detail in CHANGES
                 for name, access in [("''", a) for a in accesses] +
                 [(f, f"'{box.path}'") for f in folders]]
        answers = self.call_each(f"{function}({name}, {access}, {first}{detail})"
                                 for function, name, access, first, detail in cases)
        for (function, name, access, _, _), answer in zip(cases, answers):
            with self.subTest(function=function, name=name, access=access):
                self.assertEqual(answer, CANNOT_OPEN)
        self.assertEqual(tree(box.path), before)


class Moving(ChangeTestCase):
    def test_a_move_keeps_the_name_the_place_and_the_time(self):
        box = self.mailbox_with_folders()
        before = tree(box.path)
        # Done in this order in one procedure; each moves one file to where
        # the last column says.
        cases = [
            (f"ZuMoveMail('', '{box.path}', 1, 'Archive')",
             f"new/{UID1}", f".Archive/new/{UID1}"),
            (f"ZuUidlMoveMail('INBOX', '{box.path}', '{UID2}', 'INBOX.Archive')",
             f"cur/{UID2}:2,RS", f".Archive/cur/{UID2}:2,RS"),
            (f"ZuUidlMoveMail('Archive', '{box.path}', '{UID3}', 'INBOX')",
             f".Archive/cur/{UID3}:2,S", f"cur/{UID3}:2,S"),
            (f"ZuUidlMoveMail('INBOX.Archive', '{box.path}', '{UID4}', '')",
             f".Archive/new/{UID4}", f"new/{UID4}"),
            (f"ZuUidlMoveMail('', '{box.path}', '{UID3}', 'inbox.Lists.rexx')",
             f"cur/{UID3}:2,S", f".Lists.rexx/cur/{UID3}:2,S"),
            (f"ZuMoveMail('Lists.rexx', '{box.path}', 1, 'iNbOx')",
             f".Lists.rexx/cur/{UID3}:2,S", f"cur/{UID3}:2,S"),
            (f"ZuMoveMail('Archive', '{box.path}', 2, 'Lists.rexx')",
             f".Archive/cur/{UID2}:2,RS", f".Lists.rexx/cur/{UID2}:2,RS"),
        ]
        answers = self.call_each(call for call, _, _ in cases)
        expected = dict(before)
        for (call, source, target), answer in zip(cases, answers):
            with self.subTest(call=call):
                self.assertEqual(answer, MOVED)
            expected[target] = expected.pop(source)
        self.assertEqual(tree(box.path), expected)
        listed = self.run_rexx(f"""
            call ZuUidlMail 'Lists.rexx', '{box.path}', 'U.'
            call dump 'U.'
            """)
        self.assertEqual(listed.stem("U."), [UID2.encode()])

    def test_refused_moves_change_nothing(self):
        box = self.mailbox_with_folders()
        make_folder(box.path, "NoNew", subs=("cur", "tmp"))
        elsewhere = self.tmp / "elsewhere"
        elsewhere.mkdir()
        make_folder(box.path, "CurLink", subs=("new", "tmp"))
        (box.path / ".CurLink/cur").symlink_to(elsewhere)
        (box.path / ".Dangling").symlink_to(self.tmp / "nowhere")
        make_folder(box.path, "Twin")
        box.put(f".Twin/new/{UID1}", "Subject: the twin\n")
        box.put(f".Twin/cur/{UID2}:2,RS", "Subject: the other twin\n")
        before = tree(box.path)
        # Source mailbox, address, target; all answer 11.
        cases = [
            ("''", "1", "'Nope'"),
            ("''", "1", "'NoNew'"),
            ("''", f"'{UID2}'", "'CurLink'"),
            ("''", f"'{UID2}'", "'Dangling'"),
            ("''", "1", "'Twin'"),
            ("''", f"'{UID2}'", "'INBOX.Twin'"),
            # Its own mailbox, however named.
            ("''", "1", "''"),
            ("'INBOX'", f"'{UID2}'", "'inbox'"),
            ("'Archive'", f"'{UID3}'", "'INBOX.Archive'"),
            ("'INBOX.Archive'", "2", "'Archive'"),
            # Names that are refused.
            ("''", "1", "'a/b'"),
            ("''", "1", "'..'"),
            ("''", "1", "'.Archive'"),
            ("''", "1", "'Archive.'"),
            ("''", "1", "'INBOX.'"),
            ("''", "1", "'Arch'||'0a'x||'ive'"),
            ("''", "1", f"'{box.path}/.Archive'"),
        ]
        answers = self.call_each(
            f"{'ZuMoveMail' if address.isdigit() else 'ZuUidlMoveMail'}"
            f"({source}, '{box.path}', {address}, {target})"
            for source, address, target in cases)
        for (source, address, target), answer in zip(cases, answers):
            with self.subTest(source=source, address=address, target=target):
                self.assertEqual(answer, CANNOT_MOVE)
        self.assertEqual(tree(box.path), before)
        self.assertEqual(os.listdir(elsewhere), [])

    def test_a_failed_flush_after_the_change_answers_4(self):
        # The message has moved or has its new flags when flushing a
        # directory afterwards fails: as for a deletion, work done whose
        # flush failed answers "4 Error: Error closing mailbox.", never 11,
        # which a procedure would take for "unchanged".
        cases = [
            (f"ZuMoveMail('', '{{box}}', 1, 'Archive')", f".Archive/new/{UID1}"),
            (f"ZuUidlMoveMail('', '{{box}}', '{UID2}', 'Archive')", f".Archive/cur/{UID2}:2,RS"),
            (f"ZuFlagMail('', '{{box}}', 1, 'S')", f"cur/{UID1}:2,S"),
            (f"ZuUidlFlagMail('', '{{box}}', '{UID2}', 'F')", f"cur/{UID2}:2,F"),
        ]
        boxes = [self.mailbox_with_folders(f"box{i}") for i in range(len(cases))]
        answers = self.call_each((call.format(box=box.path)
                                  for box, (call, _) in zip(boxes, cases)),
                                 faults={"ZU_FAULT_FSYNC": "dir"})
        for box, (call, place), answer in zip(boxes, cases, answers):
            with self.subTest(call=call):
                self.assertEqual(places(box.path, place.split("/")[-1].split(":")[0]), [place])
                self.assertEqual(answer, CLOSE_FAILED)


class Flagging(ChangeTestCase):
    # The file a message starts as, the flags given (a REXX expression), and
    # the name it must then have in cur/.
    CASES = [
        ("new/{uid}", "'S'", "{uid}:2,S"),
        ("new/{uid}", "''", "{uid}:2,"),
        ("new/{uid}:2,S", "'F'", "{uid}:2,F"),
        ("cur/{uid}", "'R'", "{uid}:2,R"),
        ("cur/{uid}:2,S", "'TRSFDP'", "{uid}:2,DFPRST"),
        ("cur/{uid}:2,RS", "'SSS'", "{uid}:2,S"),
        ("cur/{uid}:2,RS", "''", "{uid}:2,"),
        ("cur/{uid}:2,FS", "'zaSa'", "{uid}:2,Saz"),
        ("cur/{uid}:2,S", "'S'", "{uid}:2,S"),
        ("cur/{uid}:2,", "'zyxwvutsrqponmlkjihgfedcbaTSRPFD'",
         "{uid}:2,DFPRSTabcdefghijklmnopqrstuvwxyz"),
        ("cur/{uid}:1,experimental", "'T'", "{uid}:2,T"),
        ("cur/{uid}:2,S", "'S'||'00'x||'X'", "{uid}:2,S"),
        # Plain letters set exactly: 'seen' is the keywords e, n and s.
        ("cur/{uid}:2,RS", "'seen'", "{uid}:2,ens"),
        # + and - change the flags the file has.
        ("new/{uid}", "'+S'", "{uid}:2,S"),
        ("new/{uid}", "'-S'", "{uid}:2,"),
        ("new/{uid}:2,R", "'+S'", "{uid}:2,RS"),
        ("cur/{uid}:2,R", "'+S'", "{uid}:2,RS"),
        ("cur/{uid}:2,RS", "'+S'", "{uid}:2,RS"),
        ("cur/{uid}:2,R", "'-S'", "{uid}:2,R"),
        ("cur/{uid}", "'-S'", "{uid}"),
        ("cur/{uid}:2,FRS", "'-F'", "{uid}:2,RS"),
        ("cur/{uid}:2,FS", "'+S-T'", "{uid}:2,FS"),
        ("cur/{uid}:2,FST", "'+ST-a'", "{uid}:2,FST"),
        ("cur/{uid}:2,Sab", "'+RT-a'", "{uid}:2,RSTb"),
        ("cur/{uid}:2,S", "'-a+D+F-S'", "{uid}:2,DF"),
        ("cur/{uid}:2,S", "'+R'||'00'x||'X'", "{uid}:2,RS"),
    ]

    def test_flags_are_stored_sorted_in_cur(self):
        uids = [f"{1000000000 + i}.M{i}P1.h" for i in range(1, len(self.CASES) + 1)]
        box = self.maildir({start.format(uid=uid): f"Subject: {uid}\n"
                            for uid, (start, _, _) in zip(uids, self.CASES)})
        # By number and by identifier in turn; the numbers are those of
        # delivery order, which renames do not change.
        calls = [f"ZuFlagMail('', '{box.path}', {n}, {flags})" if n % 2 else
                 f"ZuUidlFlagMail('', '{box.path}', '{uid}', {flags})"
                 for n, (uid, (_, flags, _)) in enumerate(zip(uids, self.CASES), start=1)]
        answers = self.call_each(calls)
        for uid, (start, flags, name), call, answer in zip(uids, self.CASES, calls, answers):
            with self.subTest(start=start, flags=flags):
                self.assertEqual(answer, FLAGS_SET, call)
                self.assertEqual(places(box.path, uid), ["cur/" + name.format(uid=uid)])
                self.assertEqual((box.path / "cur" / name.format(uid=uid)).read_text(),
                                 f"Subject: {uid}\n")
        listed = self.run_rexx(f"""
            call ZuUidlMail '', '{box.path}', 'U.'
            call dump 'U.'
            """)
        self.assertEqual(listed.stem("U."), [uid.encode() for uid in uids])

    def test_letters_that_are_not_flags_change_nothing(self):
        box = self.mailbox_with_folders()
        before = tree(box.path)
        bad = ["'X'", "'s X'", "' '", "'S '", "'A'", "'1'", "'-'", "','", "':'", "'Sx,'",
               "'S'||'09'x", "'c3a4'x", "'S'||'ff'x", "'D F'", "'2,S'",
               "'+'", "'+S-'", "'-+S'", "'++S'", "'S+T'", "'S-'", "'+S T'", "'+S -T'", "' +S'",
               "'+X'", "'-S'||'ff'x", "'+S-S'", "'-a+Sa'"]
        cases = [(function, address, flags)
                 for function, address in (("ZuFlagMail", "1"), ("ZuUidlFlagMail", f"'{UID2}'"))
                 for flags in bad]
        answers = self.call_each(f"{function}('', '{box.path}', {address}, {flags})"
                                 for function, address, flags in cases)
        for (function, _, flags), answer in zip(cases, answers):
            with self.subTest(function=function, flags=flags):
                self.assertEqual(answer, INVALID_FLAGS)
        self.assertEqual(tree(box.path), before)

    def test_what_is_wrong_with_the_flags_is_said(self):
        box = self.mailbox_with_folders()
        cases = [
            ("'+S-'", "'+S-' has a - without a letter after it"),
            ("'+'", "'+' has a + without a letter after it"),
            ("'S+T'", "'S+T' mixes plain letters"),
            ("'+S T'", "'+S T' holds a letter that is not a flag (D F P R S T, a to z)"),
            ("'+S-S'", "'+S-S' both adds and removes S"),
        ]
        body = "".join(f"""
            say 'CASE{i}='ZuFlagMail('', '{box.path}', 1, {flags})
            say 'WHY{i}='ZuMailError()
            """ for i, (flags, _) in enumerate(cases))
        result = self.run_rexx(body)
        for i, (flags, why) in enumerate(cases):
            with self.subTest(flags=flags):
                self.assertEqual(result.value(f"CASE{i}"), INVALID_FLAGS)
                self.assertTrue(result.value(f"WHY{i}").startswith("ZuFlagMail: " + why),
                                result.value(f"WHY{i}"))

    def test_keyword_letters_it_adds_need_a_name(self):
        # Where dovecot-keywords names a (Work) and not b, b set or added
        # would take the next name a mail reader adds; removing it gives
        # it no meaning, and clears what another program left.
        box = self.mailbox_with_folders()
        (box.path / "dovecot-keywords").write_text("0 Work\n")
        refused = [f"ZuUidlFlagMail('', '{box.path}', '{UID2}', {flags})"
                   for flags in ("'Sb'", "'+b'", "'+a-S+b'")]
        before = tree(box.path)
        self.assertEqual(self.call_each(refused), [INVALID_FLAGS] * len(refused))
        self.assertEqual(tree(box.path), before)
        os.rename(box.path / f"cur/{UID2}:2,RS", box.path / f"cur/{UID2}:2,RSb")
        answers = self.call_each(f"ZuUidlFlagMail('', '{box.path}', '{UID2}', {flags})"
                                 for flags in ("'-b'", "'+a'"))
        self.assertEqual(answers, [FLAGS_SET, FLAGS_SET])
        self.assertEqual(places(box.path, UID2), [f"cur/{UID2}:2,RSa"])

    def test_flags_in_a_folder_and_then_a_move_keeps_them(self):
        box = self.mailbox_with_folders()
        answers = self.call_each([
            f"ZuUidlFlagMail('Archive', '{box.path}', '{UID4}', 'FS')",
            f"ZuUidlMoveMail('Archive', '{box.path}', '{UID4}', 'INBOX')",
            f"ZuUidlFlagMail('', '{box.path}', '{UID4}', 'RS')",
        ])
        self.assertEqual(answers, [FLAGS_SET, MOVED, FLAGS_SET])
        self.assertEqual(places(box.path, UID4), [f"cur/{UID4}:2,RS"])
        self.assertEqual(os.stat(box.path / f"cur/{UID4}:2,RS").st_mtime_ns, TIMES[UID4])


if __name__ == "__main__":
    unittest.main()
