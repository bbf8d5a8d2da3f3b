"""Runs REXX procedures through the real interpreter against Maildirs built
in temporary directories.

A procedure gets a prelude that registers the package and defines `dump`,
which prints a stem as lines `NAME.i=<hex of the value>`; `run` returns what
the procedure said. The library under test comes from ZU_LIBRARY (its full
path, set by CTest), and ZU_PRELOAD names sanitizer runtimes for a sanitizer
build.

Procedures register the package by the full path of the library under test:
Regina looks for a module name such as 'zuvovade' in its add-on directory
before the loader's path, so a copy installed there would be tested instead.
"""

import os
import pathlib
import pwd
import secrets
import shutil
import stat
import subprocess
import tempfile
import textwrap
import unittest

HERE = pathlib.Path(__file__).resolve().parent
LIBRARY = os.environ.get("ZU_LIBRARY",
                         str(HERE.parents[1] / "build" / "src" / "libzuvovade.so"))

# Answers many tests expect.
WRONG_COUNT = "1 Error: Wrong Number of Arguments."
CANNOT_OPEN = "2 Error: Cannot open mailbox."
CLOSE_FAILED = "4 Error: Error closing mailbox."
MAIL_OK = "OK. Mail retrieved."
NOT_PRESENT = "5 Error: Message not present."
NOT_DELETED = "6 Error: Message not deleted."
TOO_LONG = "10 Error: Argument too long."
CANNOT_MOVE = "11 Error: Cannot move mail."
INVALID_FLAGS = "12 Error: Invalid flags."
CANNOT_CREATE = "13 Error: Cannot create mailbox."
DELETED = "OK. Mail deleted."
MOVED = "OK. Mail moved."
FLAGS_SET = "OK. Flags set."


def rexx_quoted(text):
    """A REXX literal of printable text, readable in a procedure."""
    return "'" + text.replace("'", "''") + "'"


def register(function):
    """The REXX line registering one of the package's functions from the
    library under test."""
    return f"call RxFuncAdd '{function}', {rexx_quoted(LIBRARY)}, '{function}'\n"


PRELOAD = ("options NOEXT_COMMANDS_AS_FUNCS\n" + register("ZuMailLoadFuncs") +
           "call ZuMailLoadFuncs\n")

HELPERS = """
exit
dump:
  parse arg dump_stem
  say dump_stem'0='value(dump_stem'0')
  if datatype(value(dump_stem'0'), 'W') then
    do dump_i = 1 to value(dump_stem'0')
      say dump_stem || dump_i'='c2x(value(dump_stem || dump_i))
    end
  return
"""

# For two procedures that must make their calls together, step after step:
# `call meet sync, me, other, i` announces in directory sync that procedure
# me reached step i and waits until procedure other did too; it gives up
# after a minute, so that a procedure that died cannot hold the other for
# ever.
MEET = """
meet:
  parse arg sync, me, other, i
  call lineout sync'/'me'.'i, ''
  call stream sync'/'me'.'i, 'c', 'close'
  call time 'R'
  do while stream(sync'/'other'.'i, 'c', 'query exists') = ''
    if time('E') > 60 then do
      say 'NEVER MET' i
      exit 1
    end
  end
  return
"""


def rexx_string(text):
    """A REXX literal for any bytes: a hex string, which may hold anything."""
    if isinstance(text, str):
        text = text.encode()
    if not text:
        return "''"
    return "'" + text.hex().upper() + "'x"


FAULTS_LIBRARY = os.environ.get("ZU_FAULTS_LIBRARY", "")
SOURCE_DIR = pathlib.Path(os.environ.get("ZU_SOURCE_DIR", str(HERE.parents[1])))


def interpreter_env(faults=None):
    """The environment for the interpreter; `faults` switches on injected
    faults (see faults.c), which preloads the fault library."""
    env = dict(os.environ)
    preload = [p for p in os.environ.get("ZU_PRELOAD", "").split(":") if p]
    if faults:
        if not FAULTS_LIBRARY:
            raise unittest.SkipTest("the fault library is built by CMake; run through ctest")
        preload.append(FAULTS_LIBRARY)
        env.update(faults)
    if preload:
        env["LD_PRELOAD"] = ":".join(preload)
        # The interpreter itself is not built with the sanitizer and keeps
        # memory until exit; leaks of the package are found by the unit tests.
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1")
    return env


class Result:
    def __init__(self, completed):
        self.returncode = completed.returncode
        self.stdout = completed.stdout.decode("latin-1")
        self.stderr = completed.stderr.decode("latin-1")
        self.lines = self.stdout.splitlines()

    def value(self, key):
        """The value said as `key=value`."""
        prefix = key + "="
        for line in self.lines:
            if line.startswith(prefix):
                return line[len(prefix):]
        raise KeyError(f"{key} not said; output was:\n{self.stdout}{self.stderr}")

    def stem(self, name):
        """The stem dumped by `call dump 'NAME.'`: the list of values 1..N as bytes."""
        count = int(self.value(name + "0"))
        return [bytes.fromhex(self.value(f"{name}{i}")) for i in range(1, count + 1)]


class Maildir:
    """A Maildir in a temporary directory, built from file names and bytes."""

    def __init__(self, root, files=(), make_tmp=True):
        self.path = pathlib.Path(root)
        for sub in ("cur", "new") + (("tmp",) if make_tmp else ()):
            (self.path / sub).mkdir(parents=True, exist_ok=True)
        for name, data in dict(files).items():
            self.put(name, data)

    def put(self, name, data):
        path = self.path / name
        path.write_bytes(data if isinstance(data, bytes) else data.encode())
        return path

    def names(self, sub):
        return sorted(p.name for p in (self.path / sub).iterdir())

    def all_files(self):
        return {str(p.relative_to(self.path)): p.read_bytes()
                for sub in ("cur", "new", "tmp") if (self.path / sub).is_dir()
                for p in (self.path / sub).iterdir() if p.is_file()}


def tree(root, directory_times=False):
    """Everything under `root`, links not followed: relative path to (kind,
    permission bits, modification time in ns, bytes of a file or target of
    a link). Two equal trees mean nothing was made, removed, renamed or
    written. A directory's time is left out unless asked for: a temporary
    file made and removed again changes it."""
    root = pathlib.Path(root)
    entries = {}
    for path in sorted(root.rglob("*")):
        status = path.lstat()
        time = status.st_mtime_ns
        if stat.S_ISLNK(status.st_mode):
            content = os.readlink(path)
        elif stat.S_ISREG(status.st_mode):
            content = path.read_bytes()
        else:
            content = None
            time = time if directory_times else None
        entries[str(path.relative_to(root))] = (
            stat.S_IFMT(status.st_mode), stat.S_IMODE(status.st_mode), time, content)
    return entries


def places(root, unique):
    """The files under `root` (links not followed) whose name up to the
    first ':' is `unique`, as paths relative to `root`."""
    root = pathlib.Path(root)
    return sorted(str(p.relative_to(root)) for p in root.rglob("*")
                  if p.name.split(":")[0] == unique and p.is_file() and not p.is_symlink())


class RexxTestCase(unittest.TestCase):
    """Gives each test a temporary directory and a way to run procedures."""

    timeout = 120

    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="zu-rexx-"))
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def maildir(self, files=(), name="Maildir", **options):
        return Maildir(self.tmp / name, files, **options)

    def other_file_system(self, name="elsewhere"):
        """A fresh tmpfs mounted under the temporary directory, unmounted
        when the test ends; the test is skipped where mounting is not
        allowed."""
        point = self.tmp / name
        point.mkdir()
        if os.geteuid() != 0 or subprocess.run(
                ["mount", "-t", "tmpfs", "-o", "size=64m", "zu-test", str(point)],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("cannot mount a tmpfs here")
        # Runs before the temporary directory is removed: cleanups run in
        # reverse order. A lazy unmount if something still holds it.
        self.addCleanup(lambda: subprocess.run(["umount", str(point)],
                                               stderr=subprocess.DEVNULL).returncode == 0
                        or subprocess.run(["umount", "-l", str(point)]))
        return point

    def make_user(self, prefix="zu", groups=()):
        """A user made for this test, with a group of its own and no home, and
        removed when it ends; (uid, gid, name). Needs root."""
        name = f"{prefix}{secrets.token_hex(3)}"
        command = ["useradd", "--no-create-home", "--shell", "/usr/sbin/nologin",
                   "--user-group", name]
        if groups:
            command[1:1] = ["--groups", ",".join(groups)]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        self.addCleanup(subprocess.run, ["userdel", name], stderr=subprocess.DEVNULL)
        entry = pwd.getpwnam(name)
        return entry.pw_uid, entry.pw_gid, name

    def make_group(self, prefix="zug"):
        """A group made for this test and removed when it ends; its name."""
        name = f"{prefix}{secrets.token_hex(3)}"
        subprocess.run(["groupadd", name], check=True)
        self.addCleanup(subprocess.run, ["groupdel", name], stderr=subprocess.DEVNULL)
        return name

    def procedure(self, body, prelude=PRELOAD):
        path = self.tmp / "procedure.rexx"
        path.write_text(prelude + textwrap.dedent(body) + HELPERS, encoding="latin-1")
        return path

    def run_file(self, path, *args, faults=None, as_user=None):
        """Runs a procedure file in the temporary directory, whatever its result;
        `as_user` (uid, gid) runs it as that user, with no other groups."""
        command = ["regina", str(path), *map(str, args)]
        if as_user is not None:
            uid, gid = as_user
            command = ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups"] + command
        completed = subprocess.run(
            command, cwd=self.tmp, env=interpreter_env(faults),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=self.timeout)
        return Result(completed)

    def run_rexx(self, body, *args, prelude=PRELOAD, check=True, faults=None, as_user=None):
        result = self.run_file(self.procedure(body, prelude), *args, faults=faults,
                               as_user=as_user)
        if check:
            self.assertEqual(result.returncode, 0,
                             f"procedure failed:\n{result.stdout}{result.stderr}")
        return result

    def call(self, expression, **kwargs):
        """Runs one function call and gives its answer."""
        result = self.run_rexx(f"say 'ANSWER='{expression}\n", **kwargs)
        return result.value("ANSWER")

    def call_each(self, expressions, **kwargs):
        """Runs the function calls in one procedure and gives their answers in
        order."""
        expressions = list(expressions)
        body = "".join(f"say 'CASE{i}='{expression}\n"
                       for i, expression in enumerate(expressions))
        result = self.run_rexx(body, **kwargs)
        return [result.value(f"CASE{i}") for i in range(len(expressions))]
