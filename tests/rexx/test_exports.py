"""The shared object exports the entry point of every function of the
function table, and nothing else: the thirteen core functions and the
additions."""

import pathlib
import re
import shutil
import subprocess
import unittest

from harness import LIBRARY, SOURCE_DIR

CORE = ["ZuStoreMail", "ZuNumMail", "ZuRetrMailFile", "ZuRetrMail", "ZuRetrHead", "ZuRetrSize",
        "ZuUidlMail", "ZuUidlRetrMailFile", "ZuUidlRetrMail", "ZuUidlRetrHead", "ZuUidlRetrSize",
        "ZuMailLoadFuncs", "ZuMailDropFuncs"]
ADDITIONS = ["ZuDeleMail", "ZuUidlDeleMail", "ZuMoveMail", "ZuUidlMoveMail", "ZuFlagMail",
             "ZuUidlFlagMail", "ZuListMail", "ZuListMailboxes", "ZuCreateMailbox",
             "ZuExpungeMail",
             "ZuRetrFields", "ZuUidlRetrFields", "ZuListFields",
             "ZuMailVersion", "ZuMailError"]


def registered_names():
    """The REXX names of the function table, in its order."""
    text = (SOURCE_DIR / "src/package/function_table.h").read_text()
    return re.findall(r'FunctionEntry\{"(Zu\w+)"', text)


@unittest.skipUnless(shutil.which("nm"), "nm (binutils) is needed")
class Exports(unittest.TestCase):
    def test_the_table_holds_the_core_functions_first_then_the_additions(self):
        self.assertEqual(registered_names(), CORE + ADDITIONS)

    def test_only_the_entry_points_are_exported(self):
        library = pathlib.Path(LIBRARY)
        listed = subprocess.run(["nm", "-D", "--defined-only", str(library)], check=True,
                                stdout=subprocess.PIPE).stdout.decode().split("\n")
        exported = sorted(line.split()[-1] for line in listed if line.strip())
        self.assertEqual(exported, sorted(name.upper() for name in CORE + ADDITIONS))
        for line in listed:
            if line.strip():
                self.assertEqual(line.split()[1], "T", line)


if __name__ == "__main__":
    unittest.main()
