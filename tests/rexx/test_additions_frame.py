"""The call contract of the added functions: argument counts, long,
empty and NUL-holding values, the order in which arguments are judged,
registration and exports, ZuMailVersion and ZuMailError."""

import pathlib
import re
import shutil
import subprocess
import unittest

from harness import (CANNOT_CREATE, CANNOT_MOVE, CANNOT_OPEN, DELETED, FLAGS_SET,
                     INVALID_FLAGS, LIBRARY, MOVED, NOT_PRESENT, SOURCE_DIR, TOO_LONG,
                     WRONG_COUNT, RexxTestCase, tree)

STEM_MISSING = "7 Error: Stem variable not present."

UID1 = "1000000001.M1P1.h"
UID2 = "1000000002.M1P1.h"

# Every function of the package; the core thirteen, then the additions.
ALL_FUNCTIONS = [
    "ZuStoreMail", "ZuNumMail", "ZuRetrMailFile", "ZuRetrMail", "ZuRetrHead", "ZuRetrSize",
    "ZuUidlMail", "ZuUidlRetrMailFile", "ZuUidlRetrMail", "ZuUidlRetrHead", "ZuUidlRetrSize",
    "ZuMailLoadFuncs", "ZuMailDropFuncs",
    "ZuDeleMail", "ZuUidlDeleMail", "ZuMoveMail", "ZuUidlMoveMail", "ZuFlagMail",
    "ZuUidlFlagMail", "ZuListMail", "ZuListMailboxes", "ZuCreateMailbox",
    "ZuExpungeMail",
    "ZuRetrFields", "ZuUidlRetrFields", "ZuListFields",
    "ZuMailVersion", "ZuMailError",
]


def project_version():
    text = (SOURCE_DIR / "CMakeLists.txt").read_text()
    return re.search(r"project\(\s*zuvovade\s+VERSION\s+([0-9.]+)", text).group(1)


class AdditionsTestCase(RexxTestCase):
    def setUp(self):
        super().setUp()
        self.box = self.maildir({f"new/{UID1}": "Subject: one\n\nfirst\n",
                                 f"cur/{UID2}:2,S": "Subject: two\n\nsecond\n"})
        (self.box.path / ".Archive").mkdir()
        for sub in ("cur", "new", "tmp"):
            (self.box.path / ".Archive" / sub).mkdir()

    def arguments(self):
        """Arguments that each added function accepts and acts on, as REXX
        expressions."""
        box = f"'{self.box.path}'"
        return {
            "ZuDeleMail": ["''", box, "1"],
            "ZuUidlDeleMail": ["''", box, f"'{UID1}'"],
            "ZuMoveMail": ["''", box, "1", "'Archive'"],
            "ZuUidlMoveMail": ["''", box, f"'{UID1}'", "'Archive'"],
            "ZuFlagMail": ["''", box, "1", "'F'"],
            "ZuUidlFlagMail": ["''", box, f"'{UID1}'", "'F'"],
            "ZuListMail": ["''", box, "'S.'"],
            "ZuListMailboxes": [box, "'S.'"],
            "ZuCreateMailbox": ["'Made'", box],
            "ZuExpungeMail": ["''", box, "'S.'"],
            "ZuRetrFields": ["''", box, "'F.'", "1", "'Subject'"],
            "ZuUidlRetrFields": ["''", box, "'F.'", f"'{UID1}'", "'Subject'"],
            "ZuListFields": ["''", box, "'F.'", "'Subject'"],
            "ZuMailVersion": [],
            "ZuMailError": [],
        }


class ArgumentCounts(AdditionsTestCase):
    def test_counts_outside_the_rule_are_answered_and_change_nothing(self):
        # Fewer arguments than the rule (the first ones of a call that would
        # act), and more (a call that would act, with one or two more).
        cases = []
        for function, args in self.arguments().items():
            counts = {0, len(args) - 1, len(args) + 1, len(args) + 2} - {-1}
            if not args:
                counts.discard(0)
            for count in sorted(counts):
                used = (args + ["'x'", "'x'"])[:count]
                cases.append((function, count, f"{function}({', '.join(used)})"))
        # Regina drops an omitted trailing argument.
        cases.append(("ZuFlagMail", 3, f"ZuFlagMail('', '{self.box.path}', 1, )"))
        cases.append(("ZuListMailboxes", 1, f"ZuListMailboxes('{self.box.path}', )"))
        before = tree(self.box.path)
        answers = self.call_each(call for _, _, call in cases)
        for (function, count, call), answer in zip(cases, answers):
            with self.subTest(function=function, count=count, call=call):
                self.assertEqual(answer, WRONG_COUNT)
        self.assertEqual(tree(self.box.path), before)

    def test_the_counts_of_the_rule_are_taken(self):
        expected = {
            "ZuListMail": "OK. 2 messages.",
            "ZuListMailboxes": "OK. 2 mailboxes.",
            "ZuListFields": "OK. 2 messages.",
            "ZuUidlRetrFields": "OK. Fields retrieved.",
            "ZuUidlFlagMail": FLAGS_SET,
            "ZuCreateMailbox": "OK. Mailbox created.",
            "ZuMailVersion": f"zuvovade {project_version()}",
            "ZuMailError": "",
            "ZuUidlMoveMail": MOVED,
            "ZuDeleMail": DELETED,
        }
        arguments = self.arguments()
        answers = self.call_each(f"{function}({', '.join(arguments[function])})"
                                 for function in expected)
        for (function, answer), got in zip(expected.items(), answers):
            with self.subTest(function=function):
                self.assertEqual(got, answer)
        # The flagged message went to Archive, ZuDeleMail deleted the other.
        self.assertEqual(self.box.names("new") + self.box.names("cur"), [])
        self.assertEqual(self.box.names(".Archive/cur"), [f"{UID1}:2,F"])
        self.assertTrue((self.box.path / ".Made" / "maildirfolder").is_file())


class ArgumentValues(AdditionsTestCase):
    def test_values_of_256_bytes_are_refused_and_255_taken(self):
        box = f"'{self.box.path}'"
        l255, l256 = "copies('a', 255)", "copies('a', 256)"
        number255, number256 = "copies('0', 254)'1'", "copies('0', 255)'1'"
        cases = [
            ("ZuDeleMail", [l256, box, "1"], TOO_LONG),
            ("ZuDeleMail", ["''", l256, "1"], TOO_LONG),
            ("ZuDeleMail", ["''", box, number256], TOO_LONG),
            ("ZuUidlDeleMail", ["''", box, l256], TOO_LONG),
            ("ZuUidlDeleMail", ["''", box, l255], NOT_PRESENT),
            ("ZuMoveMail", [l255, box, "1", "'Archive'"], CANNOT_OPEN),
            ("ZuMoveMail", ["''", box, number256, "'Archive'"], TOO_LONG),
            ("ZuMoveMail", ["''", box, "1", l256], TOO_LONG),
            ("ZuMoveMail", ["''", box, "1", l255], CANNOT_MOVE),
            ("ZuUidlMoveMail", ["''", box, l256, "'Archive'"], TOO_LONG),
            ("ZuUidlMoveMail", ["''", box, f"'{UID1}'", l256], TOO_LONG),
            ("ZuFlagMail", ["''", box, number256, "'S'"], TOO_LONG),
            ("ZuFlagMail", ["''", box, "1", "copies('S', 256)"], TOO_LONG),
            ("ZuFlagMail", ["''", box, number255, "copies('S', 255)"], FLAGS_SET),
            ("ZuUidlFlagMail", [l256, box, f"'{UID1}'", "'S'"], TOO_LONG),
            ("ZuUidlFlagMail", ["''", box, l256, "'S'"], TOO_LONG),
            ("ZuListMail", [l256, box, "'S.'"], TOO_LONG),
            ("ZuListMail", ["''", l256, "'S.'"], TOO_LONG),
            ("ZuListMail", ["''", box, "copies('S', 117)'.'"], TOO_LONG),
            ("ZuListMail", ["''", box, "copies('S', 116)'.'"], "OK. 2 messages."),
            ("ZuListMailboxes", [l256, "'S.'"], TOO_LONG),
            ("ZuListMailboxes", [l255, "'S.'"], CANNOT_OPEN),
            ("ZuListMailboxes", [box, "copies('S', 117)'.'"], TOO_LONG),
            ("ZuCreateMailbox", [l256, box], TOO_LONG),
            ("ZuCreateMailbox", ["''", l256], TOO_LONG),
            # Taken, but the directory '.' followed by 255 bytes is a name
            # too long for the file system; 254 bytes are not.
            ("ZuCreateMailbox", [l255, box], CANNOT_CREATE),
            ("ZuCreateMailbox", ["copies('b', 254)", box], "OK. Mailbox created."),
        ]
        answers = self.call_each(f"{function}({', '.join(args)})" for function, args, _ in cases)
        for (function, args, expected), answer in zip(cases, answers):
            with self.subTest(function=function, args=args):
                self.assertEqual(answer, expected)
        self.assertEqual(self.box.names("cur"), [f"{UID1}:2,S", f"{UID2}:2,S"])
        self.assertEqual(sorted(p.name for p in self.box.path.glob(".*")),
                         [".Archive", "." + "b" * 254])

    def test_a_nul_ends_a_value(self):
        box = f"'{self.box.path}'"
        junk = "||'00'x||'/junk'"
        cases = [
            ("ZuUidlFlagMail", ["''", box, f"'{UID1}'{junk}", f"'R'{junk}"], FLAGS_SET),
            ("ZuFlagMail", [f"'INBOX'{junk}", box, f"'2'{junk}", "'S'||'00'x||'X'"], FLAGS_SET),
            ("ZuListMail", ["''", f"{box}{junk}", "'S.'"], "OK. 2 messages."),
            ("ZuListMailboxes", [f"{box}{junk}", "'B'||'00'x||'.'"], STEM_MISSING),
            ("ZuListMailboxes", [f"{box}{junk}", "'B.'"], "OK. 2 mailboxes."),
            ("ZuCreateMailbox", [f"'Made'{junk}", f"{box}{junk}"], "OK. Mailbox created."),
            ("ZuUidlMoveMail", ["''", box, f"'{UID1}'{junk}", f"'Archive'{junk}"], MOVED),
            ("ZuMoveMail", [f"'Archive'{junk}", box, f"'1'{junk}", f"'Made'{junk}"], MOVED),
            ("ZuUidlDeleMail", ["'Made'", box, f"'{UID1}'{junk}"], DELETED),
        ]
        answers = self.call_each(f"{function}({', '.join(args)})" for function, args, _ in cases)
        for (function, args, expected), answer in zip(cases, answers):
            with self.subTest(function=function, args=args):
                self.assertEqual(answer, expected)
        self.assertEqual(self.box.names("cur"), [f"{UID2}:2,S"])
        self.assertEqual(sorted(p.name for p in self.box.path.glob(".*")), [".Archive", ".Made"])
        self.assertEqual(list((self.box.path / ".Made").rglob(f"{UID1}*")), [])

    def test_empty_values(self):
        box = f"'{self.box.path}'"
        cases = [
            ("ZuDeleMail", ["''", box, "''"], NOT_PRESENT),
            ("ZuUidlDeleMail", ["''", box, "''"], NOT_PRESENT),
            ("ZuDeleMail", ["''", "''", "1"], CANNOT_OPEN),
            ("ZuUidlMoveMail", ["''", box, "''", "'Archive'"], NOT_PRESENT),
            ("ZuListMail", ["''", "''", "'S.'"], CANNOT_OPEN),
            ("ZuListMail", ["''", box, "''"], STEM_MISSING),
            ("ZuListMailboxes", ["''", "'S.'"], CANNOT_OPEN),
            ("ZuCreateMailbox", ["''", "''"], CANNOT_CREATE),
            ("ZuCreateMailbox", ["'Made'", "''"], CANNOT_CREATE),
            # The empty name is the Maildir itself: the message is there already.
            ("ZuMoveMail", ["''", box, "1", "''"], CANNOT_MOVE),
            # An omitted argument inside the list is empty.
            ("ZuMoveMail", ["", box, "1", "'Archive'"], MOVED),
            ("ZuUidlMoveMail", ["'Archive'", box, f"'{UID1}'", "''"], MOVED),
            # Empty flags clear them.
            ("ZuUidlFlagMail", ["", box, f"'{UID2}'", "''"], FLAGS_SET),
        ]
        answers = self.call_each(f"{function}({', '.join(args)})" for function, args, _ in cases)
        for (function, args, expected), answer in zip(cases, answers):
            with self.subTest(function=function, args=args):
                self.assertEqual(answer, expected)
        self.assertEqual(self.box.names("new"), [UID1])
        self.assertEqual(self.box.names("cur"), [f"{UID2}:2,"])
        self.assertEqual(sorted(p.name for p in self.box.path.glob(".*")), [".Archive"])

    def test_arguments_are_judged_before_the_mailbox_is_opened(self):
        missing = f"'{self.tmp}/none'"
        l256 = "copies('a', 256)"
        cases = [
            # Flags before the open, the mailbox name only at the open.
            ("ZuFlagMail", ["''", missing, "1", "'X'"], INVALID_FLAGS),
            ("ZuUidlFlagMail", ["'a/b'", missing, "'nosuch'", "'Sx1'"], INVALID_FLAGS),
            ("ZuFlagMail", ["''", missing, "1", "'S'"], CANNOT_OPEN),
            # In order: the first argument that is wrong decides.
            ("ZuFlagMail", [l256, missing, "1", "'X'"], TOO_LONG),
            ("ZuFlagMail", ["''", missing, "copies('0', 255)'1'", "'X'"], TOO_LONG),
            ("ZuFlagMail", ["''", missing, "1", "'X'" + "copies('S', 255)"], TOO_LONG),
            ("ZuMoveMail", ["''", missing, "1", l256], TOO_LONG),
            ("ZuUidlDeleMail", ["''", missing, l256], TOO_LONG),
            ("ZuListMail", ["''", missing, "'NOPERIOD'"], STEM_MISSING),
            ("ZuListMail", [l256, missing, "'NOPERIOD'"], TOO_LONG),
            ("ZuListMail", ["'a/b'", missing, "copies('S', 117)'.'"], TOO_LONG),
            ("ZuListMailboxes", [missing, "'NOPERIOD'"], STEM_MISSING),
            ("ZuListMailboxes", [l256, "'NOPERIOD'"], TOO_LONG),
            ("ZuCreateMailbox", [l256, "''"], TOO_LONG),
        ]
        answers = self.call_each(f"{function}({', '.join(args)})" for function, args, _ in cases)
        for (function, args, expected), answer in zip(cases, answers):
            with self.subTest(function=function, args=args):
                self.assertEqual(answer, expected)
        self.assertFalse((self.tmp / "none").exists())


class Registration(AdditionsTestCase):
    def test_load_registers_and_drop_drops_them_all(self):
        body = "".join(f"say 'LOADED.{name}='RxFuncQuery('{name}')\n" for name in ALL_FUNCTIONS)
        body += "call ZuMailDropFuncs\n"
        body += "".join(f"say 'DROPPED.{name}='RxFuncQuery('{name}')\n" for name in ALL_FUNCTIONS)
        result = self.run_rexx(body)
        for name in ALL_FUNCTIONS:
            with self.subTest(name):
                self.assertEqual(result.value(f"LOADED.{name}"), "0")
                self.assertEqual(result.value(f"DROPPED.{name}"), "1")

    @unittest.skipUnless(shutil.which("nm"), "nm (binutils) is needed")
    def test_exactly_the_entry_points_are_exported(self):
        library = pathlib.Path(LIBRARY)
        listed = subprocess.run(["nm", "-D", "--defined-only", str(library)], check=True,
                                stdout=subprocess.PIPE).stdout.decode().split("\n")
        exported = sorted(line.split()[-1] for line in listed if line.strip())
        self.assertEqual(exported, sorted(name.upper() for name in ALL_FUNCTIONS))


class Version(AdditionsTestCase):
    def test_the_version_is_the_project_version(self):
        self.assertEqual(self.call("ZuMailVersion()"), f"zuvovade {project_version()}")


class LastFailure(AdditionsTestCase):
    def test_each_call_replaces_what_the_last_one_left(self):
        no_new = self.maildir(name="nonew")
        (no_new.path / "new").rmdir()
        no_cur = self.maildir(name="nocur")
        (no_cur.path / "cur").rmdir()
        a_file = self.tmp / "a-file"
        a_file.write_text("")
        box = self.box.path
        # A call, then what ZuMailError answers right after it: the exact
        # text, or (prefix, a part it must hold).
        cases = [
            (f"ZuNumMail('', '{no_new.path}')",
             f"ZuNumMail: cannot open {no_new.path}/new: No such file or directory"),
            (f"ZuNumMail('', '{no_cur.path}')",
             f"ZuNumMail: cannot open {no_cur.path}/cur: No such file or directory"),
            (f"ZuNumMail('a/b', '{box}')", "ZuNumMail: the mailbox name 'a/b' holds a '/'"),
            (f"ZuNumMail('', '{box}')", ""),
            (f"ZuUidlDeleMail('..x', '{box}', 'u')", ("ZuUidlDeleMail: ", "'..x'")),
            ("ZuMailVersion()", ""),
            (f"ZuUidlMoveMail('', '{box}', '{UID1}', 'Nope')",
             ("ZuUidlMoveMail: ", f"{box}/.Nope: No such file or directory")),
            (f"ZuUidlMoveMail('', '{box}', '{UID1}', 'a/b')",
             ("ZuUidlMoveMail: ", "the mailbox name 'a/b' holds a '/'")),
            (f"ZuListMail('', '{box}', 'S.')", ""),
            (f"ZuFlagMail('', '{box}', 1, 'SX')", ("ZuFlagMail: ", "'SX'")),
            (f"ZuDeleMail('', '{box}', 7)", ("ZuDeleMail: ", f"{box}")),
            (f"ZuRetrSize('', '{box}', 7)", ("ZuRetrSize: ", f"{box}")),
            (f"ZuListMailboxes('{self.tmp}/none', 'B.')",
             ("ZuListMailboxes: ", f"{self.tmp}/none")),
            (f"ZuCreateMailbox('Archive', '{a_file}')", ("ZuCreateMailbox: ", f"{a_file}")),
            ("ZuNumMail()", "ZuNumMail: takes 2 arguments, got 0"),
            ("ZuRetrHead('', '.', 'S.')", "ZuRetrHead: takes 4 arguments, got 3"),
            ("ZuRetrMail('', '.', 'S.')", "ZuRetrMail: takes 4 or more arguments, got 3"),
            ("ZuMailVersion('x')", "ZuMailVersion: takes no arguments, got 1"),
            (f"ZuCreateMailbox('Archive', '{box}')", ""),
        ]
        body = "".join(f"""
            answer = {call}
            say 'ERROR{i}='ZuMailError()
            """ for i, (call, _) in enumerate(cases))
        result = self.run_rexx(body)
        for i, (call, expected) in enumerate(cases):
            with self.subTest(call=call):
                said = result.value(f"ERROR{i}")
                if isinstance(expected, str):
                    self.assertEqual(said, expected)
                else:
                    prefix, part = expected
                    self.assertTrue(said.startswith(prefix) and len(said) > len(prefix), said)
                    self.assertIn(part, said)

    def test_asking_does_not_reset_it(self):
        result = self.run_rexx(f"""
            call ZuNumMail 'a/b', '{self.box.path}'
            say 'FIRST='ZuMailError()
            say 'SECOND='ZuMailError()
            say 'WRONG='ZuMailError('x')
            say 'THIRD='ZuMailError()
            """)
        text = f"ZuNumMail: the mailbox name 'a/b' holds a '/'"
        self.assertEqual(result.value("FIRST"), text)
        self.assertEqual(result.value("SECOND"), text)
        self.assertEqual(result.value("WRONG"), WRONG_COUNT)
        self.assertEqual(result.value("THIRD"), text)

    def test_a_procedure_starts_with_none(self):
        self.assertEqual(self.call("ZuMailError()"), "")


if __name__ == "__main__":
    unittest.main()
