"""The shared object exports the thirteen entry points and nothing else."""

import pathlib
import re
import shutil
import subprocess
import unittest

from harness import LIBRARY, SOURCE_DIR


def registered_names():
    """The REXX names of the registration table, in its order."""
    text = (SOURCE_DIR / "src/package/registration.h").read_text()
    table = text[text.index("functionNames"):]
    table = table[:table.index("};")]
    return re.findall(r'"(Zu\w+)"', table)


@unittest.skipUnless(shutil.which("nm"), "nm (binutils) is needed")
class Exports(unittest.TestCase):
    def test_only_the_entry_points_are_exported(self):
        library = pathlib.Path(LIBRARY)
        listed = subprocess.run(["nm", "-D", "--defined-only", str(library)], check=True,
                                stdout=subprocess.PIPE).stdout.decode().split("\n")
        exported = sorted(line.split()[-1] for line in listed if line.strip())
        names = registered_names()
        self.assertEqual(len(names), 13)
        self.assertEqual(exported, sorted(name.upper() for name in names))
        for line in listed:
            if line.strip():
                self.assertEqual(line.split()[1], "T", line)


if __name__ == "__main__":
    unittest.main()
