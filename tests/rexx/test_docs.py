"""The documentation's commands and procedures, run as written.

Every ```rexx and ```sh block of README.md, CONTRIBUTING.md, docs/*.md and
examples/README.md runs against a Maildir of the sample messages, the blocks
of one page in order and in one temporary directory, so that a block may
use what an earlier one made. They run verbatim but for these
substitutions:

- /home/ann/... and /tmp/... lie in the temporary directory;
- a procedure that loads the package by the module name 'zuvovade', the
  installed examples under /usr/share/doc/zuvovade/examples, and a built
  .../build/src/libzuvovade.so load the library under test by its full
  path;
- the user ann of runuser and setpriv is a user the test makes;
- a rexx block that does not load the package itself gets the loading lines
  first.

sh blocks run from a small tree with examples/ and samples/, as from the top
of the source tree. A block passes when it exits with 0, writes nothing to
standard error and prints no failure answer ("N Error: ..."). A block that
cannot run in a test has `<!-- not run: why -->` on the line before it;
output and configuration are ```text blocks, which are not run.

The pages are also checked against the function table: every function has
its section in the reference and its line in the README, and the manual
page made from the reference renders without a warning and has them all.
A link from one page to another leads to a file and a heading that exist.
"""

import os
import pathlib
import re
import shutil
import subprocess
import time
import unittest

from harness import LIBRARY, PRELOAD, RexxTestCase, SOURCE_DIR, interpreter_env, rexx_quoted
from test_exports import registered_names

PAGES = ["README.md", "CONTRIBUTING.md", "docs/reference.md", "docs/store.md",
         "examples/README.md"]
LANGUAGES = {"rexx", "sh", "text"}
NOT_RUN = re.compile(r"^<!-- not run: (?P<why>\S.*?) -->$")
FENCE = re.compile(r"^(?P<indent> *)```(?P<language>\S*)\s*$")
FAILURE_ANSWER = re.compile(r"\b\d+ Error: ")
MANPAGE = os.environ.get("ZU_MANPAGE_FILE", "")


class Block:
    def __init__(self, page, line, language, text, not_run):
        self.page, self.line, self.language = page, line, language
        self.text, self.not_run = text, not_run

    def __repr__(self):
        return f"{self.page}:{self.line} ({self.language})"


def blocks(page):
    """The fenced blocks of a page, in order: a block inside a list item is
    indented, and its lines lose that indent."""
    lines = (SOURCE_DIR / page).read_text(encoding="utf-8").splitlines()
    found = []
    index = 0
    while index < len(lines):
        fence = FENCE.match(lines[index])
        if not fence:
            index += 1
            continue
        indent = len(fence["indent"])
        previous = next((lines[i].strip() for i in range(index - 1, -1, -1)
                         if lines[i].strip()), "")
        marker = NOT_RUN.match(previous)
        end = index + 1
        while end < len(lines) and lines[end].strip() != "```":
            end += 1
        if end == len(lines):
            raise AssertionError(f"{page}:{index + 1}: the block is not closed")
        text = "".join(line[indent:] + "\n" for line in lines[index + 1:end])
        found.append(Block(page, index + 1, fence["language"], text,
                           marker["why"] if marker else None))
        index = end + 1
    return found


class Snippets(RexxTestCase):
    timeout = 300

    def setUp(self):
        super().setUp()
        # Others read the temporary directory too: the user that runuser and
        # setpriv run the procedures as.
        self.tmp.chmod(0o755)
        self.user = None
        self.home = self.tmp / "home" / "ann"
        self.maildir_of_samples(self.home / "Maildir")
        (self.tmp / "tmp").mkdir()
        # The tree sh blocks run from, as from the top of the source tree.
        # The examples load the library under test when no --module is
        # given, wherever the page takes them from.
        self.tree = self.tmp / "src"
        examples = self.tree / "examples"
        examples.mkdir(parents=True)
        for example in sorted((SOURCE_DIR / "examples").glob("*.rexx")):
            text = example.read_text(encoding="latin-1")
            default = "module = 'zuvovade'\n"
            self.assertIn(default, text, f"{example.name} no longer sets its module so")
            (examples / example.name).write_text(
                text.replace(default, f"module = {rexx_quoted(LIBRARY)}\n"), encoding="latin-1")
        (self.tree / "samples").symlink_to(SOURCE_DIR / "samples")

    def maildir_of_samples(self, path):
        """The sample messages as a Maildir: two read, in cur/, and two of
        them last modified 100 days ago; a folder Lists with one message."""
        now = int(time.time())
        old = now - 100 * 86400
        for n, sample in enumerate(sorted((SOURCE_DIR / "samples").glob("*.eml")), start=1):
            place = {1: "cur/{}:2,S", 2: "cur/{}:2,RS"}.get(n, "new/{}")
            # Identifiers as a delivery names them, with the time of the file.
            stamp = old if n <= 2 else now
            name = place.format(f"{stamp + n}.M{n}P100Q{n}.mx")
            target = path / name
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(sample, target)
            os.utime(target, (stamp + n, stamp + n))
        for sub in ("cur", "new", "tmp"):
            (path / sub).mkdir(exist_ok=True)
            (path / ".Lists" / sub).mkdir(parents=True, exist_ok=True)
        (path / ".Lists" / "maildirfolder").touch()
        shutil.copyfile(SOURCE_DIR / "samples" / "01-weekly-report.eml",
                        path / ".Lists" / "new" / f"{now}.M9P100Q9.mx")

    def substituted(self, text):
        places = [
            (r"(?:[\w.-]*/)*build/src/libzuvovade\.so", LIBRARY),
            (r"/usr/share/doc/zuvovade/examples", str(self.tree / "examples")),
            (r"/home/ann", str(self.home)),
            (r"/tmp/", str(self.tmp / "tmp") + "/"),
        ]
        # One pass, so that a path put in is not looked at again; the first
        # of the places that matches at a point is taken.
        pattern = "|".join(f"(?P<place{i}>{place})" for i, (place, _) in enumerate(places))
        text = re.sub(r"(?<![\w./])(?:" + pattern + ")",
                      lambda match: places[int(match.lastgroup[5:])][1], text)
        text = re.sub(r"(RxFuncAdd\s+'\w+',\s*)'zuvovade'",
                      lambda match: match[1] + rexx_quoted(LIBRARY), text)
        if re.search(r"runuser -u ann |--reuid=ann|--regid=ann", text):
            user = self.mailbox_owner()
            text = re.sub(r"(runuser -u |--reuid=|--regid=)ann\b",
                          lambda match: match[1] + user, text)
        return text

    def mailbox_owner(self):
        """A user of its own that owns ann's home, made once for the test
        and removed after it."""
        if self.user is None:
            if os.geteuid() != 0 or not shutil.which("useradd"):
                self.skipTest("making a user needs root and useradd")
            name = f"zudoc{os.getpid() % 100000}"
            subprocess.run(["useradd", "--system", "--user-group", "--no-create-home",
                            "--home-dir", str(self.home), "--shell", "/usr/sbin/nologin", name],
                           check=True)
            self.addCleanup(subprocess.run, ["userdel", name], check=False)
            self.user = name
            (self.tmp / "home").chmod(0o755)
            subprocess.run(["chown", "-R", f"{name}:{name}", str(self.home)], check=True)
        return self.user

    def run_block(self, block, index):
        text = self.substituted(block.text)
        if block.language == "rexx":
            if "RxFuncAdd" not in text:
                text = PRELOAD + text
            path = self.tmp / f"snippet{index}.rexx"
            path.write_text(text, encoding="latin-1")
            command, cwd = ["regina", f"./{path.name}"], self.tmp
        else:
            command, cwd = ["bash", "-e", "-o", "pipefail", "-c", text], self.tree
        completed = subprocess.run(command, cwd=cwd, env=interpreter_env(),
                                   stdin=subprocess.DEVNULL, capture_output=True,
                                   timeout=self.timeout)
        out = completed.stdout.decode("utf-8", "replace")
        err = completed.stderr.decode("utf-8", "replace")
        report = f"{block} as run:\n{text}\nsaid:\n{out}{err}"
        self.assertEqual(completed.returncode, 0, report)
        self.assertEqual(err, "", report)
        self.assertNotRegex(out, FAILURE_ANSWER, report)

    def test_every_block_runs_as_written(self):
        for page in PAGES:
            with self.subTest(page=page):
                for index, block in enumerate(blocks(page)):
                    self.assertIn(block.language, LANGUAGES,
                                  f"{block}: a block is rexx or sh, to run, or text")
                    if block.language == "text" or block.not_run:
                        continue
                    with self.subTest(block=repr(block)):
                        self.run_block(block, index)
                # A page's blocks share the Maildir: the next page starts
                # from the samples again.
                shutil.rmtree(self.home / "Maildir")
                shutil.rmtree(self.tmp / "tmp")
                (self.tmp / "tmp").mkdir()
                self.maildir_of_samples(self.home / "Maildir")
                if self.user:
                    subprocess.run(["chown", "-R", f"{self.user}:{self.user}", str(self.home)],
                                   check=True)

    def test_blocks_left_out_say_why(self):
        left_out = [block for page in PAGES for block in blocks(page) if block.not_run]
        for block in left_out:
            with self.subTest(block=repr(block)):
                self.assertIn(block.language, {"rexx", "sh"},
                              "only a block that would run is marked as not run")
        # The marker sits right before its block, with nothing between.
        for page in PAGES:
            lines = (SOURCE_DIR / page).read_text(encoding="utf-8").splitlines()
            for number, line in enumerate(lines):
                if line.strip().startswith("<!-- not run"):
                    with self.subTest(page=page, line=number + 1):
                        self.assertRegex(line.strip(), NOT_RUN)
                        self.assertRegex(lines[number + 1], FENCE)


class FunctionPages(unittest.TestCase):
    def test_every_function_has_its_section_and_its_line(self):
        reference = (SOURCE_DIR / "docs/reference.md").read_text(encoding="utf-8")
        readme = (SOURCE_DIR / "README.md").read_text(encoding="utf-8")
        sections = re.findall(r"^### (Zu\w+)\(", reference, re.MULTILINE)
        self.assertEqual(sorted(sections), sorted(registered_names()))
        rows = [line for line in readme.splitlines() if line.startswith("| `Zu")]
        for name in registered_names():
            with self.subTest(function=name):
                self.assertTrue(any(re.search(rf"`{name}[(`]", row) for row in rows),
                                f"README's function table has no line for {name}")

    @unittest.skipUnless(MANPAGE, "the manual page is not built (pandoc is missing)")
    @unittest.skipUnless(shutil.which("man"), "man (man-db) is needed")
    def test_the_manual_page_renders_cleanly_with_every_function(self):
        rendered = subprocess.run(
            ["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", MANPAGE],
            capture_output=True, env={**os.environ, "LC_ALL": "C.UTF-8"}, check=True)
        self.assertEqual(rendered.stderr.decode(), "")
        text = subprocess.run(["man", "-l", MANPAGE], capture_output=True, check=True,
                              env={**os.environ, "MANWIDTH": "80", "MANPAGER": "cat",
                                   "LC_ALL": "C.UTF-8"}).stdout.decode()
        headings = re.findall(r"^(\S.*)$", text, re.MULTILINE)
        self.assertEqual(headings[1:4], ["NAME", "SYNOPSIS", "DESCRIPTION"])
        self.assertEqual(headings[-2], "SEE ALSO")
        self.assertIn("THE MAILDIR STORE", headings)
        self.assertIn("zuvovade - Maildir functions for Regina REXX", text)
        for name in registered_names():
            with self.subTest(function=name):
                self.assertRegex(text, rf"(?m)^   {name}\(")

    def test_links_between_pages_lead_somewhere(self):
        # The pages as GitHub shows them: a link names a file of the tree,
        # and an anchor one of its headings.
        def anchors(page):
            text = (SOURCE_DIR / page).read_text(encoding="utf-8")
            return {re.sub(r"[^\w\- ]", "", heading.lower()).replace(" ", "-")
                    for heading in re.findall(r"^#+ (.+)$", text, re.MULTILINE)}

        for page in PAGES + ["bench/README.md", "fuzz/README.md"]:
            text = (SOURCE_DIR / page).read_text(encoding="utf-8")
            for target in re.findall(r"\]\(([^)\s]+)\)", text):
                if re.match(r"^[a-z]+:", target):
                    continue
                path, _, anchor = target.partition("#")
                linked = os.path.normpath(os.path.join(os.path.dirname(page), path)) \
                    if path else page
                with self.subTest(page=page, link=target):
                    self.assertTrue((SOURCE_DIR / linked).exists(), f"no {linked}")
                    if anchor:
                        self.assertIn(anchor, anchors(linked))


if __name__ == "__main__":
    unittest.main()
