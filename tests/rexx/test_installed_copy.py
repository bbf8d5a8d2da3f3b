"""With another copy of the package installed where Regina looks first, the
tests, the examples and every function the package registers still reach
the library under test.

A stub (installed_stub.c) that answers every call with a text of its own is
put into Regina's add-on directory as libzuvovade.so for as short a time as
possible, under a lock that the package test takes too, and whatever was
there before is put back.
"""

import contextlib
import fcntl
import os
import pathlib
import shutil
import tempfile
import unittest

from harness import LIBRARY, PRELOAD, RexxTestCase, register, rexx_quoted
from test_examples import EXAMPLES

STUB = os.environ.get("ZU_STUB_LIBRARY", "")
ADDON_DIR = pathlib.Path(os.environ.get("ZU_REGINA_ADDON_DIR",
                                        "/usr/lib/x86_64-linux-gnu/regina-rexx/3.6"))
STUB_ANSWER = "installed copy, not the build"

# Prints every mapped file whose name holds "zuvovade": the copies loaded.
MAPPED_COPIES = """
do forever
  line = linein('/proc/self/maps')
  if line == '' then leave
  if pos('zuvovade', line) > 0 then say 'MAPPED='word(line, words(line))
end
"""


@contextlib.contextmanager
def installed(library, directory):
    """`library` installed as libzuvovade.so in `directory` for the duration;
    then what was there before (a file, a link, or nothing) is back."""
    target = directory / "libzuvovade.so"
    # One change of the add-on directory at a time on this machine: the
    # package test takes the same lock, on the directory itself.
    directory_lock = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
    saved = pathlib.Path(tempfile.mkdtemp(prefix="zu-addon-")) / "saved"
    try:
        fcntl.flock(directory_lock, fcntl.LOCK_EX)
        before = snapshot(directory)
        had_one = os.path.lexists(target)
        if had_one:
            # Kept byte for byte with its mode and times, so that even dpkg's
            # checksums of a packaged copy still match afterwards.
            shutil.copy2(target, saved, follow_symlinks=False)
        staging = directory / f".libzuvovade.so.test-{os.getpid()}"
        shutil.copyfile(library, staging)
        os.rename(staging, target)
        try:
            yield target
        finally:
            if had_one:
                staging = directory / f".libzuvovade.so.restore-{os.getpid()}"
                shutil.copy2(saved, staging, follow_symlinks=False)
                os.rename(staging, target)
            else:
                os.unlink(target)
            if snapshot(directory) != before:
                raise RuntimeError(f"{target} was not put back as it was")
    finally:
        shutil.rmtree(saved.parent, ignore_errors=True)
        os.close(directory_lock)


def snapshot(directory):
    path = directory / "libzuvovade.so"
    if os.path.islink(path):
        return ("link", os.readlink(path))
    if path.exists():
        return ("file", path.read_bytes(), path.stat().st_mode)
    return None


@unittest.skipUnless(STUB, "the stub is built by CMake; run through ctest")
@unittest.skipUnless(os.access(ADDON_DIR, os.W_OK),
                     f"installing into {ADDON_DIR} needs root")
class InstalledCopy(RexxTestCase):
    def test_procedures_reach_the_build_while_another_copy_is_installed(self):
        box = self.maildir({"new/1000000001.M1P1.h": "Subject: one\n\nA\n"})
        access = rexx_quoted(str(box.path))
        # First the installed copy is loaded by its module name, as any
        # procedure may do; then the build is loaded by its path. The
        # functions its ZuMailLoadFuncs registers must come from the build,
        # not from the copy already loaded under the same soname.
        both = self.procedure(f"""
            call RxFuncAdd 'InstalledNum', 'zuvovade', 'ZuNumMail'
            say 'INSTALLED='InstalledNum('', {access})
            {register("ZuMailLoadFuncs")}
            say 'LOAD='ZuMailLoadFuncs()
            say 'NUM='ZuNumMail('', {access})
            say 'SIZE='ZuRetrSize('', {access}, 1)
            """, prelude="options NOEXT_COMMANDS_AS_FUNCS\n").rename(self.tmp / "both.rexx")
        # The harness's own prelude, as every end-to-end test uses it.
        harness = self.procedure(f"""
            say 'LOAD='ZuMailLoadFuncs()
            say 'NUM='ZuNumMail('', {access})
            say 'UIDL='ZuUidlMail('', {access}, 'U.')
            {MAPPED_COPIES}
            """, prelude=PRELOAD)
        with installed(STUB, ADDON_DIR) as copy:
            both_result = self.run_file(both)
            harness_result = self.run_file(harness)
            example = self.run_file(EXAMPLES / "scan.rexx", "--module", LIBRARY, box.path)

        for result in (both_result, harness_result, example):
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # The stub really was where Regina looks first.
        self.assertEqual(both_result.value("INSTALLED"), STUB_ANSWER)
        self.assertEqual(both_result.value("LOAD"), "OK. Functions loaded.")
        self.assertEqual(both_result.value("NUM"), "OK. 1 messages.")
        self.assertEqual(both_result.value("SIZE"), str(len("Subject: one\n\nA\n")))

        self.assertEqual(harness_result.value("LOAD"), "OK. Functions loaded.")
        self.assertEqual(harness_result.value("NUM"), "OK. 1 messages.")
        self.assertEqual(harness_result.value("UIDL"), "OK. 1 messages.")
        mapped = {line.split("=", 1)[1] for line in harness_result.lines
                  if line.startswith("MAPPED=")}
        self.assertEqual({os.path.realpath(path) for path in mapped},
                         {os.path.realpath(LIBRARY)})
        self.assertNotIn(str(copy), mapped)

        self.assertNotIn(STUB_ANSWER, example.stdout)
        self.assertIn("1000000001.M1P1.h", example.stdout)
        self.assertIn("one", example.stdout)


if __name__ == "__main__":
    unittest.main()
