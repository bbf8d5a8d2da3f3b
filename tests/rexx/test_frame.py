"""Registration and the call contract every function follows."""

import unittest

from harness import CANNOT_OPEN, MAIL_OK, NOT_PRESENT, RexxTestCase, register, rexx_string

WRONG_COUNT = "1 Error: Wrong Number of Arguments."
TOO_LONG = "10 Error: Argument too long."

# Every function with the argument counts it refuses and one it accepts.
COUNT_RULES = [
    ("ZuNumMail", [0, 1, 3], 2),
    ("ZuRetrSize", [0, 2, 4], 3),
    ("ZuUidlRetrSize", [2, 4], 3),
    ("ZuUidlMail", [2, 4], 3),
    ("ZuRetrHead", [3, 5], 4),
    ("ZuUidlRetrHead", [3, 5], 4),
    ("ZuRetrMail", [0, 3], 4),
    ("ZuUidlRetrMail", [3], 4),
    ("ZuRetrMailFile", [3], 4),
    ("ZuUidlRetrMailFile", [3], 4),
    ("ZuStoreMail", [2, 4], 3),
    ("ZuMailLoadFuncs", [1, 2], 0),
    ("ZuMailDropFuncs", [1], 0),
]


def call_with(function, count, value="'x'"):
    return f"{function}({', '.join([value] * count)})"


class Registration(RexxTestCase):
    def test_load_twice_and_every_function_callable(self):
        result = self.run_rexx("""
            say 'FIRST='ZuMailLoadFuncs()
            say 'SECOND='ZuMailLoadFuncs()
            say 'COUNT='ZuNumMail('x')
            say 'DROP='ZuMailDropFuncs()
            """)
        self.assertEqual(result.value("FIRST"), "OK. Functions loaded.")
        self.assertEqual(result.value("SECOND"), "OK. Functions loaded.")
        self.assertEqual(result.value("COUNT"), WRONG_COUNT)
        self.assertEqual(result.value("DROP"), "OK. Functions dropped.")

    def test_drop_without_load(self):
        result = self.run_rexx("""
            say 'DROP='ZuMailDropFuncs()
            """, prelude="options NOEXT_COMMANDS_AS_FUNCS\n" + register("ZuMailDropFuncs"))
        self.assertEqual(result.value("DROP"), "OK. Functions dropped.")

    def test_every_name_is_registered_as_spelled(self):
        names = [rule[0] for rule in COUNT_RULES]
        body = "".join(f"say '{name}='RxFuncQuery('{name}')\n" for name in names)
        result = self.run_rexx(body)
        for name in names:
            self.assertEqual(result.value(name), "0", name)

    def test_after_drop_functions_are_unknown_until_registered_again(self):
        result = self.run_rexx("""
            signal on syntax name unknown
            say 'DROP='ZuMailDropFuncs()
            say 'NUM='ZuNumMail('', '.')
            exit
            unknown:
              say 'ERROR='rc
              signal on syntax name unknownLoad
              say 'LOAD='ZuMailLoadFuncs()
              exit
            unknownLoad:
              say 'LOADERROR='rc
              %s
              say 'AGAIN='ZuMailLoadFuncs()
              say 'NUM='ZuNumMail('x')
            """ % register("ZuMailLoadFuncs"))
        self.assertEqual(result.value("DROP"), "OK. Functions dropped.")
        self.assertEqual(result.value("ERROR"), "43")
        self.assertEqual(result.value("LOADERROR"), "43")
        self.assertEqual(result.value("AGAIN"), "OK. Functions loaded.")
        self.assertEqual(result.value("NUM"), WRONG_COUNT)

    def test_load_and_drop_refuse_arguments_without_registering(self):
        result = self.run_rexx("""
            call ZuMailDropFuncs
            %s
            say 'LOAD='ZuMailLoadFuncs('x')
            say 'QUERY='RxFuncQuery('ZuNumMail')
            call ZuMailLoadFuncs
            say 'DROP='ZuMailDropFuncs('x')
            say 'STILL='RxFuncQuery('ZuNumMail')
            """ % register("ZuMailLoadFuncs"))
        self.assertEqual(result.value("LOAD"), WRONG_COUNT)
        self.assertEqual(result.value("QUERY"), "1")
        self.assertEqual(result.value("DROP"), WRONG_COUNT)
        self.assertEqual(result.value("STILL"), "0")


class ArgumentCounts(RexxTestCase):
    def test_counts_outside_the_rule_are_answered(self):
        cases = [(function, count) for function, refused, _ in COUNT_RULES
                 for count in refused]
        answers = self.call_each(call_with(function, count) for function, count in cases)
        for (function, count), answer in zip(cases, answers):
            with self.subTest(function=function, count=count):
                self.assertEqual(answer, WRONG_COUNT)

    def test_answer_length_is_the_text_length(self):
        result = self.run_rexx("""
            say 'WRONG='length(ZuNumMail())
            say 'SIZE='length(ZuRetrSize('', '/nonexistent', 1))
            """)
        self.assertEqual(result.value("WRONG"), "35")
        self.assertEqual(result.value("SIZE"), "2")

    def test_retrieval_accepts_six_arguments_and_does_not_delete(self):
        box = self.maildir({"new/1000000001.M1P1.h": "A\n"})
        target = self.tmp / "copy"
        answer = self.call(
            f"ZuRetrMailFile('', '{box.path}', '{target}', 1, 'delete', 'x')")
        self.assertEqual(answer, MAIL_OK)
        self.assertEqual(target.read_bytes(), b"A\n")
        self.assertEqual(box.names("new"), ["1000000001.M1P1.h"])


class ArgumentValues(RexxTestCase):
    def test_nul_ends_an_argument(self):
        box = self.maildir({"new/1000000001.M1P1.h": "A\n"})
        access = rexx_string(str(box.path).encode() + b"\0garbage")
        self.assertEqual(self.call(f"ZuNumMail('INBOX'||'00'x||'junk', {access})"),
                         "OK. 1 messages.")

    def test_omitted_argument_inside_the_list_is_empty(self):
        box = self.maildir({"new/1000000001.M1P1.h": "A\n"})
        self.assertEqual(self.call(f"ZuNumMail(, '{box.path}')"), "OK. 1 messages.")

    def test_values_of_255_bytes_are_taken_and_256_refused(self):
        # Each function's arguments, with the too-long one at each position in
        # turn; earlier arguments are valid so the long one is reached.
        box = self.maildir({"new/1000000001.M1P1.h": "A\n"})
        access = f"'{box.path}'"
        long255 = "copies('a', 255)"
        long256 = "copies('a', 256)"
        cases = [
            ("ZuNumMail", [long256, access], TOO_LONG),
            ("ZuNumMail", ["''", long256], TOO_LONG),
            ("ZuNumMail", [long255, access], CANNOT_OPEN),
            ("ZuRetrSize", [long256, access, "1"], "-1"),
            ("ZuRetrSize", ["''", access, "copies(' ', 255) || '1'"], "-1"),
            ("ZuRetrSize", ["''", access, "copies(' ', 254) || '1'"], "2"),
            ("ZuUidlRetrSize", ["''", access, long256], "-1"),
            ("ZuUidlMail", [long256, access, "'S.'"], TOO_LONG),
            ("ZuRetrHead", ["''", access, "'S.'", "copies('0', 255) || '1'"],
             TOO_LONG),
            ("ZuRetrHead", ["''", access, "'S.'", "copies('0', 254) || '1'"],
             "OK. Headers retrieved."),
            ("ZuUidlRetrHead", ["''", access, "'S.'", long256], TOO_LONG),
            ("ZuRetrMail", ["''", long256, "'S.'", "1"], TOO_LONG),
            ("ZuUidlRetrMail", ["''", access, "'S.'", long256], TOO_LONG),
            ("ZuUidlRetrMail", ["''", access, "'S.'", long255], NOT_PRESENT),
            ("ZuRetrMailFile", ["''", access, long256, "1"], TOO_LONG),
            ("ZuRetrMailFile", ["''", access, f"'{self.tmp}/'{long255}", "1"],
             TOO_LONG),
            ("ZuUidlRetrMailFile", ["''", access, "'x'", long256], TOO_LONG),
            ("ZuStoreMail", ["''", access, long256], TOO_LONG),
            ("ZuStoreMail", ["''", access, long255], "3 Error: Cannot store mail."),
            # The delete option is only compared: any length is no deletion.
            ("ZuRetrMail", ["''", access, "'S.'", "1", "copies('delete', 100)"], MAIL_OK),
        ]
        answers = self.call_each(f"{function}({', '.join(args)})"
                                 for function, args, _ in cases)
        for (function, args, expected), answer in zip(cases, answers):
            with self.subTest(function=function, args=args):
                self.assertEqual(answer, expected)
        self.assertEqual(box.names("new"), ["1000000001.M1P1.h"])

    def test_first_failure_in_the_order_of_work_decides(self):
        # The stem is examined before the mailbox is opened, and the count
        # before anything else.
        result = self.run_rexx("""
            say 'STEM='ZuRetrMail('', '/nonexistent', 'NOPERIOD', 1)
            say 'COUNT='ZuRetrHead('', '/nonexistent', 'NOPERIOD')
            say 'LONGSTEM='ZuUidlMail('', '/nonexistent', copies('S', 117)'.')
            say 'OKSTEM='ZuUidlMail('', '/nonexistent', copies('S', 116)'.')
            say 'LONGNAME='ZuRetrMail(copies('a', 256), '/x', 'NOPERIOD', 1)
            """)
        self.assertEqual(result.value("STEM"), "7 Error: Stem variable not present.")
        self.assertEqual(result.value("COUNT"), WRONG_COUNT)
        self.assertEqual(result.value("LONGSTEM"), TOO_LONG)
        self.assertEqual(result.value("OKSTEM"), CANNOT_OPEN)
        self.assertEqual(result.value("LONGNAME"), TOO_LONG)


if __name__ == "__main__":
    unittest.main()
