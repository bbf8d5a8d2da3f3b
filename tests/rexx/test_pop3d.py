"""The POP3 example, examples/pop3d.rexx, fetched by real clients: fetchmail
running it as its plugin and delivering through maildrop, and Python's
poplib over socat on the loopback. Sessions over pipes check the protocol's
details and what bad input gets."""

import os
import pathlib
import poplib
import re
import shlex
import shutil
import signal
import subprocess
import threading
import time
import unittest
from unittest import mock

from harness import LIBRARY, RexxTestCase, SOURCE_DIR, interpreter_env

POP3D = SOURCE_DIR / "examples" / "pop3d.rexx"
SESSION_SECONDS = 60

LONG_LINES = (b"From: d@example.org\nSubject: long lines\n\n" + b"x" * 4095 + b"\n" +
              b"y" * 8190 + b"\n" + b"z" * 4095 + b".continued, not stuffed\n" +
              b"." + b"w" * 5000 + b"\n" + b"short\n")

# Delivery order is the order of the names' timestamps.
MESSAGES = {
    "new/1700000001.M1P1.test": b"From: a@example.org\nSubject: dots\n\n.\n..\n.leading\nend\n",
    "cur/1700000002.M2P1.test:2,S": b"From: b@example.org\r\nSubject: crlf\r\n\r\nbody\r\n.\r\n",
    "new/1700000003.M3P1.test": b"From: c@example.org\nSubject: no final line end\n\nlast line",
    "new/1700000004.M4P1.test": LONG_LINES,
    "cur/1700000005.M5P1.test:2,": (b"From: e@example.org\nSubject: eight bit\n\n" +
                                    "Gr\u00fc\u00dfe, d\u00e9j\u00e0 vu\n".encode() +
                                    bytes(range(0x80, 0x100)) + b"\n"),
    "new/1700000006.M6P1.test": b"From: f@example.org\nSubject: blank lines\n\n\n\nafter\n\n",
    "new/1700000007.M7P1.test": b"From: g@example.org\nSubject: header only\n",
}

# fetchmail 6.4 garbles a line of 8,190 bytes, 8 KB with its CR LF, whoever
# serves it (Dovecot too), so its messages do without that line.
FETCHMAIL_MESSAGES = {
    **MESSAGES,
    "new/1700000004.M4P1.test": LONG_LINES.replace(b"y" * 8190 + b"\n", b"y" * 8000 + b"\n"),
}


def identifier(name):
    return pathlib.PurePath(name).name.split(":")[0]


def sent_lines(data):
    """The lines the service sends for a message file without bare carriage
    returns, NUL bytes or a final Ctrl-Z: every line, the last one too,
    ends with CR LF, and nothing else changes."""
    text = data.replace(b"\r\n", b"\n")
    if text and not text.endswith(b"\n"):
        text += b"\n"
    return text.split(b"\n")[:-1]


def sent_size(data):
    return sum(len(line) + 2 for line in sent_lines(data))


def delivered_text(data):
    """A message as a line-end-neutral text: LF line ends, a final one."""
    return b"".join(line + b"\n" for line in sent_lines(data))


def tree(root):
    """Every file under root, with its bytes: what a session may not change."""
    return {str(p.relative_to(root)): p.read_bytes()
            for p in sorted(pathlib.Path(root).rglob("*")) if p.is_file()}


def group_members(group):
    """The processes of a process group that are still running."""
    members = set()
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        # After the name: state, parent, process group.
        if int(fields[2]) == group and fields[0] != "Z":
            members.add(int(entry.name))
    return members


class Pop3TestCase(RexxTestCase):
    def mailbox(self, messages=MESSAGES, name="Maildir"):
        return self.maildir(messages, name=name)

    def pop3d_script(self):
        """A command that starts the service under test, for socat and
        fetchmail: the sanitizer runtimes are preloaded into the
        interpreter only, not into them."""
        script = self.tmp / "pop3d.sh"
        if not script.exists():
            env = interpreter_env()
            settings = " ".join(f"{key}={shlex.quote(env[key])}"
                                for key in ("LD_LIBRARY_PATH", "LD_PRELOAD", "ASAN_OPTIONS")
                                if key in env)
            script.write_text(f'#!/bin/sh\nexec env {settings} regina {shlex.quote(str(POP3D))} '
                              f'--module {shlex.quote(LIBRARY)} "$@"\n')
            script.chmod(0o755)
        return script

    def session(self, maildir, *arguments, faults=None):
        return PipeSession(self, maildir, *arguments, faults=faults)


class PipeSession:
    """The service on pipes, as an ssh session or a plugin runs it."""

    def __init__(self, test, maildir, *arguments, faults=None):
        self.errors = test.tmp / f"pop3d-{id(self)}.err"
        with open(self.errors, "wb") as errors:
            self.process = subprocess.Popen(
                ["regina", str(POP3D), "--module", LIBRARY, str(maildir), *arguments],
                cwd=test.tmp,
                env=interpreter_env(faults), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                stderr=errors)
        # A service that stops answering ends the test instead of hanging it.
        self.watchdog = threading.Timer(SESSION_SECONDS, self.process.kill)
        self.watchdog.start()
        test.addCleanup(self.stop)

    def stop(self):
        self.watchdog.cancel()
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        for stream in (self.process.stdin, self.process.stdout):
            try:
                stream.close()
            except BrokenPipeError:
                pass

    def line(self):
        line = self.process.stdout.readline()
        if not line.endswith(b"\r\n"):
            raise AssertionError(f"no CR LF line from the service: {line!r}")
        return line[:-2]

    def send(self, data):
        self.process.stdin.write(data)
        self.process.stdin.flush()

    def command(self, text):
        self.send((text.encode("latin-1") if isinstance(text, str) else text) + b"\r\n")
        return self.line()

    def lines(self):
        """The lines of a multi-line answer, dots put back as they were."""
        result = []
        while (line := self.line()) != b".":
            result.append(line[1:] if line.startswith(b".") else line)
        return result

    def finish(self):
        """Ends the input; the service's exit code and what it wrote to
        standard error."""
        self.process.stdin.close()
        self.process.wait(timeout=SESSION_SECONDS)
        rest = self.process.stdout.read()
        self.watchdog.cancel()
        return self.process.returncode, rest, self.errors.read_bytes()


class Protocol(Pop3TestCase):
    def test_sizes_and_lines_are_the_octets_as_sent(self):
        box = self.mailbox()
        names = list(MESSAGES)
        pop = self.session(box.path)
        self.assertTrue(pop.line().startswith(b"+OK"))
        total = sum(sent_size(data) for data in MESSAGES.values())
        self.assertEqual(pop.command("STAT"), f"+OK {len(names)} {total}".encode())
        self.assertTrue(pop.command("LIST").startswith(b"+OK"))
        self.assertEqual(pop.lines(), [f"{n} {sent_size(MESSAGES[name])}".encode()
                                       for n, name in enumerate(names, 1)])
        self.assertTrue(pop.command("UIDL").startswith(b"+OK"))
        self.assertEqual(pop.lines(), [f"{n} {identifier(name)}".encode()
                                       for n, name in enumerate(names, 1)])
        for n, name in enumerate(names, 1):
            with self.subTest(name=name):
                data = MESSAGES[name]
                self.assertEqual(pop.command(f"LIST {n}"), f"+OK {n} {sent_size(data)}".encode())
                self.assertEqual(pop.command(f"UIDL {n}"), f"+OK {n} {identifier(name)}".encode())
                self.assertEqual(pop.command(f"RETR {n}"), f"+OK {sent_size(data)} octets".encode())
                self.assertEqual(pop.lines(), sent_lines(data))
        self.assertEqual(pop.command("QUIT"), b"+OK 0 messages deleted")
        self.assertEqual(pop.finish()[0], 0)
        self.assertEqual(tree(box.path), {name: data for name, data in MESSAGES.items()})

    def test_top_sends_the_header_and_so_many_body_lines(self):
        box = self.mailbox()
        pop = self.session(box.path)
        pop.line()
        cases = [
            ("new/1700000001.M1P1.test", 0), ("new/1700000001.M1P1.test", 2),
            ("new/1700000001.M1P1.test", 100), ("cur/1700000002.M2P1.test:2,S", 1),
            ("new/1700000004.M4P1.test", 3), ("new/1700000006.M6P1.test", 2),
            ("new/1700000007.M7P1.test", 5),
        ]
        names = list(MESSAGES)
        for name, count in cases:
            with self.subTest(name=name, lines=count):
                lines = sent_lines(MESSAGES[name])
                header = lines.index(b"") + 1 if b"" in lines else len(lines)
                self.assertTrue(pop.command(f"TOP {names.index(name) + 1} {count}").startswith(b"+OK"))
                self.assertEqual(pop.lines(), lines[:header + count])

    def test_texts_the_package_reads_differently_keep_size_and_lines_together(self):
        # Carriage returns, a NUL and a final Ctrl-Z: the text as the package
        # reads it is what is sent (carriage returns and the final Ctrl-Z
        # dropped, a NUL sent like any other byte), and the size counts
        # exactly that. (file, the lines sent)
        odd = {
            "new/1700000001.M1P1.odd": (b"Subject: cr\n\nbare\rcarriage return\n",
                                        [b"Subject: cr", b"", b"barecarriage return"]),
            "new/1700000002.M2P1.odd": (b"Subject: nul\n\nbefore\0after\nnext\n",
                                        [b"Subject: nul", b"", b"before\0after", b"next"]),
            "new/1700000003.M3P1.odd": (b"Subject: ctrl-z\n\nend\n\x1a",
                                        [b"Subject: ctrl-z", b"", b"end"]),
            "new/1700000004.M4P1.odd": (b"", []),
        }
        box = self.mailbox({name: data for name, (data, _) in odd.items()})
        pop = self.session(box.path)
        pop.line()
        for n, (name, (_, sent)) in enumerate(odd.items(), start=1):
            with self.subTest(name=name):
                # RETR first: its answer has the size before any LIST.
                answer = pop.command(f"RETR {n}")
                self.assertRegex(answer, rb"^\+OK \d+ octets$")
                size = int(answer.split()[1])
                lines = pop.lines()
                self.assertEqual(lines, sent)
                self.assertEqual(sum(len(line) + 2 for line in lines), size)
                self.assertEqual(pop.command(f"LIST {n}"), f"+OK {n} {size}".encode())
        pop.command("QUIT")

    def test_numbers_stay_with_the_messages_listed_at_the_start(self):
        box = self.mailbox()
        names = list(MESSAGES)
        pop = self.session(box.path)
        pop.line()
        self.assertTrue(pop.command("STAT").startswith(f"+OK {len(names)} ".encode()))
        # Another program delivers a message that sorts first, flags the
        # second, and deletes the third.
        box.put("new/1600000000.M9P9.early", b"Subject: early\n\nfrom another program\n")
        os.rename(box.path / "new/1700000001.M1P1.test", box.path / "cur/1700000001.M1P1.test:2,S")
        os.unlink(box.path / "new/1700000003.M3P1.test")
        self.assertEqual(pop.command("RETR 1"), f"+OK {sent_size(MESSAGES[names[0]])} octets".encode())
        self.assertEqual(pop.lines(), sent_lines(MESSAGES[names[0]]))
        self.assertEqual(pop.command("RETR 3"), b"-ERR message 3 is no longer in the mailbox")
        self.assertEqual(pop.command("DELE 3"), b"-ERR message 3 is no longer in the mailbox")
        self.assertTrue(pop.command("RETR 2").startswith(b"+OK"))
        self.assertEqual(pop.lines(), sent_lines(MESSAGES[names[1]]))
        self.assertEqual(pop.command("UIDL 1"), f"+OK 1 {identifier(names[0])}".encode())
        self.assertEqual(pop.command("DELE 1"), b"+OK message 1 marked for deletion")
        self.assertEqual(pop.command("QUIT"), b"+OK 1 messages deleted")
        self.assertEqual(pop.finish()[0], 0)
        self.assertEqual(sorted(box.names("new") + box.names("cur")),
                         sorted(["1600000000.M9P9.early"] +
                                [pathlib.PurePath(n).name for n in names[1:] if "M3P1" not in n]))

    def test_each_retr_sends_the_message_asked_for_whatever_was_read_ahead(self):
        # After RETR n the service reads message n + 1 ahead and makes its
        # answer ready: asked in any order, each RETR sends its own message.
        box = self.mailbox()
        names = list(MESSAGES)
        pop = self.session(box.path)
        pop.line()
        for n in (2, 1, 3, 4, 6, 5, 7, 7, 1):
            with self.subTest(n=n):
                data = MESSAGES[names[n - 1]]
                self.assertEqual(pop.command(f"RETR {n}"), f"+OK {sent_size(data)} octets".encode())
                self.assertEqual(pop.lines(), sent_lines(data))
        # Message 2 read ahead, then deleted by another program with message
        # 3: 2 is sent as it was read (and counts as deleted at QUIT), 3
        # has gone. A marked message is not sent, read ahead or not.
        self.assertTrue(pop.command("RETR 1").startswith(b"+OK"))
        pop.lines()
        # The service reads ahead before it reads the next command: once
        # that command is answered, message 2 has been read.
        self.assertEqual(pop.command("NOOP"), b"+OK")
        for gone in names[1:3]:
            os.unlink(box.path / gone)
        self.assertEqual(pop.command("RETR 2"), f"+OK {sent_size(MESSAGES[names[1]])} octets".encode())
        self.assertEqual(pop.lines(), sent_lines(MESSAGES[names[1]]))
        self.assertEqual(pop.command("RETR 3"), b"-ERR message 3 is no longer in the mailbox")
        self.assertTrue(pop.command("RETR 4").startswith(b"+OK"))
        pop.lines()
        self.assertEqual(pop.command("DELE 5"), b"+OK message 5 marked for deletion")
        self.assertEqual(pop.command("RETR 5"), b"-ERR message 5 is marked for deletion")
        self.assertEqual(pop.command("DELE 2"), b"+OK message 2 marked for deletion")
        self.assertEqual(pop.command("QUIT"), b"+OK 2 messages deleted")
        self.assertEqual(pop.finish()[0], 0)
        self.assertEqual(sorted(tree(box.path)), sorted(names[i] for i in (0, 3, 5, 6)))

    def test_deletions_happen_at_quit_and_rset_takes_them_back(self):
        box = self.mailbox()
        names = list(MESSAGES)
        pop = self.session(box.path)
        pop.line()
        for n in (1, 2, 4):
            self.assertEqual(pop.command(f"DELE {n}"), f"+OK message {n} marked for deletion".encode())
        self.assertEqual(pop.command("RETR 2"), b"-ERR message 2 is marked for deletion")
        self.assertEqual(pop.command("DELE 2"), b"-ERR message 2 is marked for deletion")
        rest = sum(sent_size(MESSAGES[names[i]]) for i in range(len(names)) if i not in (0, 1, 3))
        self.assertEqual(pop.command("STAT"), f"+OK {len(names) - 3} {rest}".encode())
        pop.command("LIST")
        self.assertEqual([int(line.split()[0]) for line in pop.lines()], [3, 5, 6, 7])
        self.assertEqual(tree(box.path), MESSAGES)
        self.assertEqual(pop.command("RSET"), f"+OK {len(names)} messages".encode())
        self.assertEqual(pop.command("DELE 3"), b"+OK message 3 marked for deletion")
        self.assertEqual(pop.command("DELE 7"), b"+OK message 7 marked for deletion")
        self.assertEqual(tree(box.path), MESSAGES)
        self.assertEqual(pop.command("QUIT"), b"+OK 2 messages deleted")
        self.assertEqual(pop.finish()[0], 0)
        self.assertEqual(tree(box.path), {name: data for name, data in MESSAGES.items()
                                          if name not in (names[2], names[6])})

    def test_a_session_cut_before_quit_deletes_nothing(self):
        for how in ("end of input", "partial command", "killed"):
            with self.subTest(how=how):
                box = self.mailbox(name=how.replace(" ", "-"))
                pop = self.session(box.path)
                pop.line()
                for n in range(1, len(MESSAGES) + 1):
                    pop.command(f"DELE {n}")
                if how == "killed":
                    pop.process.kill()
                    pop.process.wait(timeout=SESSION_SECONDS)
                else:
                    if how == "partial command":
                        pop.send(b"QUIT")
                    self.assertEqual(pop.finish(), (0, b"", b""))
                self.assertEqual(tree(box.path), MESSAGES)

    def test_a_deletion_another_program_made_first_counts(self):
        box = self.mailbox()
        pop = self.session(box.path)
        pop.line()
        pop.command("DELE 1")
        pop.command("DELE 2")
        os.unlink(box.path / "cur/1700000002.M2P1.test:2,S")
        self.assertEqual(pop.command("QUIT"), b"+OK 2 messages deleted")
        self.assertNotIn("new/1700000001.M1P1.test", tree(box.path))

    def test_quit_deletes_the_marked_messages_in_one_call(self):
        # Marked in new/ and in cur/, one read first; every directory the
        # deletions changed is flushed once, not once a message.
        box = self.mailbox()
        names = list(MESSAGES)
        log = self.tmp / "fsync.log"
        pop = self.session(box.path, faults={"ZU_FSYNC_LOG": str(log)})
        pop.line()
        self.assertTrue(pop.command("RETR 1").startswith(b"+OK"))
        pop.lines()
        for n in (1, 2, 4, 5, 6):
            self.assertEqual(pop.command(f"DELE {n}"), f"+OK message {n} marked for deletion".encode())
        self.assertFalse(log.exists())
        self.assertEqual(pop.command("QUIT"), b"+OK 5 messages deleted")
        self.assertEqual(pop.finish(), (0, b"", b""))
        self.assertEqual(tree(box.path), {name: MESSAGES[name] for name in (names[2], names[6])})
        self.assertEqual(sorted(log.read_text().splitlines()),
                         sorted(f"dir {box.path / sub}" for sub in ("new", "cur")))

    def test_quit_answers_err_when_deleting_fails(self):
        # (what goes wrong, the faults, what is left of the marked messages)
        cases = [
            ("the flush fails", {"ZU_FAULT_FSYNC": "dir"}, b"4 Error: Error closing mailbox.", []),
            ("a marked message cannot be unlinked", None, b"6 Error: Message not deleted.",
             ["new/1700000003.M3P1.test"]),
        ]
        names = list(MESSAGES)
        for label, faults, answer, left in cases:
            with self.subTest(label):
                box = self.mailbox(name=label.replace(" ", "-"))
                pop = self.session(box.path, faults=faults)
                pop.line()
                for n in (1, 3):
                    pop.command(f"DELE {n}")
                if left:
                    # Another program put a directory in the message's place.
                    os.unlink(box.path / left[0])
                    os.mkdir(box.path / left[0])
                reply = pop.command("QUIT")
                self.assertTrue(reply.startswith(b"-ERR some deleted messages not removed: " +
                                                 answer), reply)
                self.assertEqual(pop.finish()[0], 0)
                self.assertEqual(sorted(box.names("new") + box.names("cur")),
                                 sorted([pathlib.PurePath(n).name for n in names
                                         if "M1P1" not in n and "M3P1" not in n] +
                                        [pathlib.PurePath(n).name for n in left]))

    def test_capabilities_and_the_authenticated_connection(self):
        box = self.mailbox()
        pop = self.session(box.path)
        self.assertEqual(pop.line(), b"+OK POP3 service ready")
        self.assertEqual(pop.command("CAPA"), b"+OK capability list follows")
        capabilities = pop.lines()
        for capability in (b"TOP", b"UIDL", b"USER", b"PIPELINING"):
            self.assertIn(capability, capabilities)
        self.assertEqual(pop.command("USER ann"), b"+OK already authenticated")
        self.assertEqual(pop.command("PASS any secret \xff"), b"+OK already authenticated")
        self.assertEqual(pop.command("noop"), b"+OK")
        # Pipelined commands are answered in order.
        pop.send(b"STAT\r\nLIST 1\r\nUIDL 2\r\nNOOP\r\n")
        self.assertTrue(pop.line().startswith(b"+OK 7 "))
        self.assertEqual(pop.line(), f"+OK 1 {sent_size(MESSAGES['new/1700000001.M1P1.test'])}".encode())
        self.assertEqual(pop.line(), b"+OK 2 1700000002.M2P1.test")
        self.assertEqual(pop.line(), b"+OK")

    def test_odd_identifiers_get_a_stable_unique_id(self):
        names = {"new/1700000001.M1P1.with blank": b"Subject: a\n\nA\n",
                 "new/1700000002." + "L" * 80: b"Subject: b\n\nB\n",
                 "new/1700000003.M3P1.plain": b"Subject: c\n\nC\n"}
        box = self.mailbox(names)
        seen = []
        for _ in range(2):
            pop = self.session(box.path)
            pop.line()
            pop.command("UIDL")
            ids = [line.split(b" ", 1)[1] for line in pop.lines()]
            self.assertTrue(all(re.fullmatch(rb"[\x21-\x7e]{1,70}", i) for i in ids), ids)
            self.assertEqual(ids[2], b"1700000003.M3P1.plain")
            self.assertEqual(len(set(ids)), 3)
            self.assertTrue(pop.command("RETR 1").startswith(b"+OK"))
            self.assertEqual(pop.lines(), [b"Subject: a", b"", b"A"])
            pop.command("QUIT")
            seen.append(ids)
        self.assertEqual(seen[0], seen[1])

    def test_options_come_before_or_after_the_maildir(self):
        # The service takes its options as the other examples do, anywhere
        # among the arguments; a folder is named with --mailbox or after the
        # Maildir, as in a plugin command line.
        box = self.mailbox()
        self.mailbox({"new/1700000001.M1P1.list": b"Subject: l\n\nL\n"}, name="Maildir/.Lists")
        maildir = str(box.path)
        inbox, lists = b"+OK 7 ", b"+OK 1 "
        for arguments, stat in (
                (["--module", LIBRARY, maildir], inbox),
                ([maildir, "--module", LIBRARY], inbox),
                (["--module", LIBRARY, maildir, "Lists"], lists),
                (["--module", LIBRARY, "--mailbox", "Lists", maildir], lists),
                ([maildir, "--mailbox", "INBOX.Lists", "--module", LIBRARY], lists),
                (["--mailbox", "Lists", "--module", LIBRARY, maildir], lists)):
            with self.subTest(arguments=arguments):
                completed = subprocess.run(
                    ["regina", str(POP3D), *arguments], input=b"STAT\r\nQUIT\r\n",
                    cwd=self.tmp, env=interpreter_env(), capture_output=True,
                    timeout=SESSION_SECONDS)
                self.assertEqual(completed.returncode, 0, completed.stderr)
                answers = completed.stdout.split(b"\r\n")
                self.assertEqual(answers[0], b"+OK POP3 service ready")
                self.assertTrue(answers[1].startswith(stat), answers)

    def test_start_failures_answer_err(self):
        maildir = str(self.mailbox().path)
        self.mailbox(name="Maildir/.Lists")
        for arguments in ([self.tmp / "missing"], [], ["a", "b", "c"],
                          [maildir, "--mailbox"], [maildir, "--mailbox", "--module"],
                          [maildir, "--mailbox", "Lists", "Lists"], [maildir, "--bogus"]):
            with self.subTest(arguments=arguments):
                completed = subprocess.run(
                    ["regina", str(POP3D), "--module", LIBRARY, *map(str, arguments)],
                    cwd=self.tmp,
                    env=interpreter_env(), stdin=subprocess.DEVNULL, capture_output=True,
                    timeout=SESSION_SECONDS)
                self.assertNotEqual(completed.returncode, 0)
                self.assertRegex(completed.stdout, rb"^-ERR \S.*\r\n$")

    # (what the client sends, the start of the answer)
    BAD_INPUT = [
        (b"", b"-ERR no command given"),
        (b"BOGUS", b"-ERR unknown command"),
        (b"APOP ann 0123456789abcdef", b"-ERR unknown command"),
        (b"STLS", b"-ERR unknown command"),
        (b"RETR", b"-ERR RETR needs one message number"),
        (b"RETR 1 2", b"-ERR RETR needs one message number"),
        (b"RETR 0", b"-ERR no message 0 in a mailbox of 7"),
        (b"RETR 8", b"-ERR no message 8 in a mailbox of 7"),
        (b"RETR 999999999", b"-ERR no message 999999999"),
        (b"RETR 1234567890", b"-ERR a message number is a whole number"),
        (b"RETR -1", b"-ERR a message number is a whole number"),
        (b"RETR +1", b"-ERR a message number is a whole number"),
        (b"RETR 1.0", b"-ERR a message number is a whole number"),
        (b"RETR 1e0", b"-ERR a message number is a whole number"),
        (b"RETR 0x1", b"-ERR a message number is a whole number"),
        (b"RETR ../../outside", b"-ERR a message number is a whole number"),
        (b"RETR 1700000001.M1P1.test", b"-ERR a message number is a whole number"),
        (b"RETR\t1", b"-ERR a command is printable ASCII"),
        (b"RETR 1\0", b"-ERR a command is printable ASCII"),
        (b"RETR \xb9", b"-ERR a command is printable ASCII"),
        (b"RETR 1\r", b"-ERR a command is printable ASCII"),
        (b"TOP 1", b"-ERR TOP needs a message number and a number of lines"),
        (b"TOP 1 2 3", b"-ERR TOP needs a message number and a number of lines"),
        (b"TOP 1 -1", b"-ERR the number of lines must be a whole number"),
        (b"TOP 1 x", b"-ERR the number of lines must be a whole number"),
        (b"TOP x 1", b"-ERR a message number is a whole number"),
        (b"TOP 9 1", b"-ERR no message 9"),
        (b"LIST x", b"-ERR a message number is a whole number"),
        (b"LIST 1 2", b"-ERR LIST needs one message number"),
        (b"UIDL 0", b"-ERR no message 0"),
        (b"DELE", b"-ERR DELE needs one message number"),
        (b"DELE 1,2", b"-ERR a message number is a whole number"),
        (b"STAT 1", b"-ERR STAT takes no arguments"),
        (b"NOOP x", b"-ERR NOOP takes no arguments"),
        (b"RSET all", b"-ERR RSET takes no arguments"),
        (b"CAPA x", b"-ERR CAPA takes no arguments"),
        (b"QUIT now", b"-ERR QUIT takes no arguments"),
        (b"USER", b"-ERR USER needs one name"),
        (b"USER a b", b"-ERR USER needs one name"),
        (b"PASS", b"-ERR PASS needs a password"),
        (b"R" * 300, b"-ERR command line too long"),
        (b"RETR " + b"1" * 100000, b"-ERR command line too long"),
    ]

    def test_bad_commands_get_err_with_a_reason_and_change_nothing(self):
        box = self.mailbox()
        (self.tmp / "outside").write_bytes(b"a file next to the Maildir\n")
        before = tree(self.tmp)
        pop = self.session(box.path)
        pop.line()
        for sent, answer in self.BAD_INPUT:
            with self.subTest(sent=sent[:40]):
                reply = pop.command(sent)
                self.assertTrue(reply.startswith(answer), reply)
                self.assertRegex(reply, rb"^-ERR \S")
        # The session goes on, and a deletion marked twice counts once.
        self.assertEqual(pop.command("DELE 1"), b"+OK message 1 marked for deletion")
        self.assertEqual(pop.command("DELE 1"), b"-ERR message 1 is marked for deletion")
        self.assertEqual(pop.command("RSET"), b"+OK 7 messages")
        self.assertEqual(pop.command("NOOP"), b"+OK")
        self.assertEqual(pop.command("QUIT"), b"+OK 0 messages deleted")
        code, rest, errors = pop.finish()
        self.assertEqual((code, rest, errors), (0, b"", b""))
        after = tree(self.tmp)
        for log in [name for name in after if name.startswith("pop3d-")]:
            del after[log]
        self.assertEqual(after, before)


@unittest.skipUnless(shutil.which("socat"), "socat is not installed")
class PoplibOverSocat(Pop3TestCase):
    """poplib connects to 127.0.0.1 at a free port where socat runs the
    service for each connection, as inetd or a socket unit would."""

    def serve(self, box):
        log = self.tmp / "socat.log"
        with open(log, "wb") as output:
            server = subprocess.Popen(
                ["socat", "-d", "-d", "TCP-LISTEN:0,bind=127.0.0.1,reuseaddr,fork",
                 f"EXEC:{self.pop3d_script()} {box.path}"],
                stdin=subprocess.DEVNULL, stdout=output, stderr=output, cwd=self.tmp,
                start_new_session=True)
        self.addCleanup(self.stop, server)
        self.server = server
        deadline = time.monotonic() + SESSION_SECONDS
        while time.monotonic() < deadline:
            found = re.search(rb"listening on AF=2 127\.0\.0\.1:(\d+)", log.read_bytes())
            if found:
                return int(found.group(1))
            if server.poll() is not None:
                break
            time.sleep(0.02)
        self.fail(f"socat did not listen:\n{log.read_text(errors='replace')}")

    def wait_for_sessions_to_end(self):
        """Waits until socat's process group holds socat alone: every
        forked socat and service has exited."""
        deadline = time.monotonic() + SESSION_SECONDS
        while time.monotonic() < deadline:
            if group_members(self.server.pid) == {self.server.pid}:
                return
            time.sleep(0.05)
        self.fail("a session did not end")

    @staticmethod
    def stop(server):
        """Stops socat and every session it started: they share its process group."""
        try:
            os.killpg(server.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(server.pid, signal.SIGKILL)
            server.wait()

    def connect(self, port):
        pop = poplib.POP3("127.0.0.1", port, timeout=SESSION_SECONDS)
        self.addCleanup(pop.close)
        pop.user("ann")
        pop.pass_("ignored")
        return pop

    def setUp(self):
        super().setUp()
        # poplib refuses lines over 2048 bytes; a Maildir holds longer ones.
        patcher = mock.patch.object(poplib, "_MAXLINE", 1 << 20)
        patcher.start()
        self.addCleanup(patcher.stop)

    def test_fetch_delete_and_fetch_what_came_meanwhile(self):
        box = self.mailbox()
        port = self.serve(box)
        pop = self.connect(port)
        count, total = pop.stat()
        self.assertEqual((count, total), (len(MESSAGES), sum(map(sent_size, MESSAGES.values()))))
        self.assertEqual(pop.uidl()[1], [f"{n} {identifier(name)}".encode()
                                         for n, name in enumerate(MESSAGES, 1)])
        late = b"From: late@example.org\nSubject: came during the session\n\n.\nhello\n"
        box.put("new/1600000000.M1P1.late", late)
        fetched = set()
        for n, (name, data) in enumerate(MESSAGES.items(), 1):
            if n in (3, 5):
                continue  # left on the server
            _, lines, octets = pop.retr(n)
            self.assertEqual(lines, sent_lines(data), name)
            self.assertEqual(octets, sent_size(data), name)
            self.assertEqual(pop.list(n), f"+OK {n} {octets}".encode())
            pop.dele(n)
            fetched.add(name)
        self.assertEqual(tree(box.path).keys(), set(MESSAGES) | {"new/1600000000.M1P1.late"})
        pop.quit()
        left = {name: data for name, data in MESSAGES.items() if name not in fetched}
        self.assertEqual(tree(box.path), {**left, "new/1600000000.M1P1.late": late})

        pop = self.connect(port)
        self.assertEqual(pop.stat(), (3, sum(map(sent_size, left.values())) + sent_size(late)))
        self.assertEqual(pop.retr(1)[1], sent_lines(late))
        self.assertEqual(pop.top(2, 0)[1], sent_lines(MESSAGES["new/1700000003.M3P1.test"])[:3])
        pop.dele(1)
        pop.quit()
        self.assertEqual(tree(box.path), left)

    def test_a_dropped_connection_deletes_nothing(self):
        box = self.mailbox()
        pop = self.connect(self.serve(box))
        for n in range(1, len(MESSAGES) + 1):
            pop.retr(n)
            pop.dele(n)
        pop.close()
        # The service sees its input end and leaves without deleting.
        self.wait_for_sessions_to_end()
        self.assertEqual(tree(box.path), MESSAGES)


@unittest.skipUnless(shutil.which("fetchmail") and shutil.which("maildrop"),
                     "fetchmail and maildrop are needed")
class Fetchmail(Pop3TestCase):
    """fetchmail runs the service as its plugin (--plugin, --auth ssh: the
    connection counts as authenticated) and hands each message to maildrop,
    which delivers it into another Maildir."""

    def setUp(self):
        super().setUp()
        self.home = self.tmp / "fetchmail-home"
        self.home.mkdir(mode=0o700)
        # fetchmail reads a run control file and wants it private; an empty
        # one keeps it from reading the user's own.
        self.rc = self.home / "fetchmailrc"
        self.rc.touch(mode=0o600)
        self.rc.chmod(0o600)
        self.target = self.maildir(name="Delivered")
        self.rules = self.tmp / "mailfilter"
        self.rules.write_text(f'to "{self.target.path}/"\n')
        self.rules.chmod(0o600)

    def fetchmail(self, box, *options, mda=None):
        env = {key: value for key, value in os.environ.items() if not key.startswith("LD_")}
        env.update(HOME=str(self.home), FETCHMAILHOME=str(self.home))
        completed = subprocess.run(
            ["fetchmail", "--fetchmailrc", str(self.rc), "--nosyslog", "--verbose",
             "--sslproto", "", "--protocol", "POP3", "--auth", "ssh",
             "--plugin", f"{self.pop3d_script()} {box.path}", "--norewrite",
             "--mda", mda or f"maildrop {self.rules}", *options, "localhost"],
            env=env, cwd=self.tmp, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, timeout=SESSION_SECONDS)
        return completed.returncode, completed.stdout.decode("latin-1")

    @staticmethod
    def fetched(data):
        """What maildrop should get: the message with LF line ends; fetchmail
        ends a header that has no body with an empty line."""
        text = delivered_text(data)
        return text if b"" in sent_lines(data) else text + b"\n"

    def delivered(self):
        """What maildrop delivered, without the Received header fetchmail
        puts first (a line and its folded continuation lines)."""
        texts = []
        for name in self.target.names("new"):
            lines = (self.target.path / "new" / name).read_bytes().split(b"\n")
            self.assertTrue(lines[0].startswith(b"Received: "), lines[0])
            start = 1
            while lines[start].startswith((b" ", b"\t")):
                start += 1
            texts.append(b"\n".join(lines[start:]))
        return sorted(texts)

    def test_fetchmail_fetches_and_deletes_every_message(self):
        box = self.mailbox(FETCHMAIL_MESSAGES)
        code, log = self.fetchmail(box, "--all", "--nokeep")
        self.assertEqual(code, 0, log)
        self.assertIn(f"{len(FETCHMAIL_MESSAGES)} messages for", log)
        self.assertEqual(self.delivered(), sorted(map(self.fetched, FETCHMAIL_MESSAGES.values())))
        self.assertEqual(tree(box.path), {})
        code, log = self.fetchmail(box, "--all", "--nokeep")
        self.assertEqual(code, 1, log)  # 1: no mail
        self.assertEqual(len(self.target.names("new")), len(FETCHMAIL_MESSAGES))

    def test_a_message_delivered_during_the_session_is_fetched_next_time(self):
        box = self.mailbox(FETCHMAIL_MESSAGES)
        late = b"From: late@example.org\nSubject: delivered meanwhile\n\nhello\n"
        pending = self.tmp / "pending"
        pending.write_bytes(late)
        # The first delivery also delivers a message into the mailbox being
        # fetched, with a name that sorts first: every number after it moves.
        mda = self.tmp / "mda.sh"
        mda.write_text("#!/bin/sh\n"
                       f"maildrop {shlex.quote(str(self.rules))} || exit 75\n"
                       f"if [ -e {shlex.quote(str(pending))} ]; then\n"
                       f"  mv {shlex.quote(str(pending))} "
                       f"{shlex.quote(str(box.path / 'new' / '1600000000.M1P1.late'))}\n"
                       "fi\n")
        mda.chmod(0o755)
        code, log = self.fetchmail(box, "--all", "--nokeep", mda=str(mda))
        self.assertEqual(code, 0, log)
        self.assertFalse(pending.exists())
        self.assertEqual(self.delivered(), sorted(map(self.fetched, FETCHMAIL_MESSAGES.values())))
        self.assertEqual(tree(box.path), {"new/1600000000.M1P1.late": late})

        code, log = self.fetchmail(box, "--all", "--nokeep")
        self.assertEqual(code, 0, log)
        self.assertIn("1 message for", log)
        self.assertEqual(self.delivered(),
                         sorted(map(self.fetched, [*FETCHMAIL_MESSAGES.values(), late])))
        self.assertEqual(tree(box.path), {})

    def test_keep_leaves_the_mailbox_alone(self):
        box = self.mailbox(FETCHMAIL_MESSAGES)
        code, log = self.fetchmail(box, "--all", "--keep")
        self.assertEqual(code, 0, log)
        self.assertEqual(len(self.target.names("new")), len(FETCHMAIL_MESSAGES))
        self.assertEqual(tree(box.path), FETCHMAIL_MESSAGES)

    def test_a_failing_delivery_deletes_nothing_undelivered(self):
        box = self.mailbox(FETCHMAIL_MESSAGES)
        # The MDA reads the whole message before it fails: one that fails at
        # once makes fetchmail meet a closed pipe, after which it gives up
        # the session, sooner or later as the timing goes.
        code, log = self.fetchmail(box, "--all", "--nokeep", mda="sh -c 'cat >/dev/null; exit 1'")
        self.assertEqual(log.count("not flushed"), len(FETCHMAIL_MESSAGES), log)
        self.assertEqual(tree(box.path), FETCHMAIL_MESSAGES)


if __name__ == "__main__":
    unittest.main()
