"""Dovecot beside the package, for end-to-end tests: a user of its own per
test, a private configuration in the test's temporary directory, Dovecot's
`imap` preauthenticated on standard input and output as a long-lived
session, `dovecot-lda` for Dovecot's own delivery and `doveadm quota get`.

Nothing here installs anything or reads /etc/dovecot: the configuration is
named with -c, and neither `imap`, `dovecot-lda` nor `doveadm` (without -u)
needs a running Dovecot master or auth server. A test that needs Dovecot is
skipped, with the reason, where its programs are missing or a user cannot
be made.

    user = make_user(self)                        # removed when the test ends
    box = self.maildir(...); user.own(self.tmp)   # the Maildir is the user's
    dovecot = Dovecot(self, user, box.path, quota_rule="*:storage=10K")
    with dovecot.imap() as imap:
        imap.select("INBOX")
        flags = imap.uid_flags()
    self.run_rexx(body, as_user=user.ids)

Dovecot logs to one file, `dovecot.log` (`dovecot.log_text()`): the
delivery agent and doveadm write it themselves (log_path), and a session's
`imap`, which run outside a master logs to its standard error, has that
appended to it.
"""

import base64
import os
import pathlib
import re
import secrets
import select
import shutil
import subprocess
import time
import unittest

IMAP = pathlib.Path("/usr/lib/dovecot/imap")
LDA = pathlib.Path("/usr/lib/dovecot/dovecot-lda")
DOVEADM = shutil.which("doveadm") or "/usr/bin/doveadm"

# A session or a delivery that takes this long has hung.
ANSWER_SECONDS = 30

# dovecot-lda's exit code for a delivery it refuses for good, such as one
# over quota (EX_NOPERM from sysexits.h), and the text it gives.
LDA_REFUSED = 77
QUOTA_EXCEEDED = "Quota exceeded (mailbox for user is full)"


def require_dovecot():
    """Skips the test where Dovecot's programs or the means to run them as a
    user of its own are missing."""
    missing = [str(p) for p in (IMAP, pathlib.Path(DOVEADM)) if not p.exists()]
    if missing:
        raise unittest.SkipTest(
            f"Dovecot is not installed ({', '.join(missing)} missing; "
            "apt-get install dovecot-imapd)")
    if os.geteuid() != 0 or not shutil.which("useradd") or not shutil.which("setpriv"):
        raise unittest.SkipTest("Dovecot runs as a user of its own; making one needs "
                                "root, useradd and setpriv")


class User:
    """A user made for one test."""

    def __init__(self, name, uid, gid, home):
        self.name, self.uid, self.gid, self.home = name, uid, gid, pathlib.Path(home)

    @property
    def ids(self):
        """(uid, gid), as RexxTestCase.run_rexx's as_user takes it."""
        return (self.uid, self.gid)

    def own(self, *paths):
        """Hands the files and directories under each path to the user."""
        for path in paths:
            subprocess.run(["chown", "-R", f"{self.uid}:{self.gid}", str(path)], check=True)

    def command(self, argv, environment=()):
        """argv run as the user, with no other groups and a clean environment
        holding what Dovecot's programs read: USER and HOME."""
        return (["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}", "--clear-groups",
                 "env", "-i", f"USER={self.name}", f"HOME={self.home}",
                 "PATH=/usr/sbin:/usr/bin:/sbin:/bin", *environment] + list(argv))


def make_user(test, home=None):
    """A fresh user with a group of its own, removed when the test ends; its
    home is `home` or the test's temporary directory, which is opened for
    the user to pass through."""
    require_dovecot()
    home = pathlib.Path(home or test.tmp)
    # mkdtemp makes the temporary directory 0700: the user has to reach the
    # Maildir inside it.
    os.chmod(test.tmp, 0o755)
    name = "zudc" + secrets.token_hex(4)
    for attempt in range(20):
        made = subprocess.run(["useradd", "--no-create-home", "--home-dir", str(home),
                               "--shell", "/usr/sbin/nologin", "--user-group", name],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        # 10: /etc/passwd is locked by another useradd of this machine.
        if made.returncode != 10:
            break
        time.sleep(0.1 * (attempt + 1))
    if made.returncode != 0:
        raise unittest.SkipTest(f"cannot make a user: {made.stdout.decode(errors='replace')}")
    test.addCleanup(remove_user, name)
    ids = subprocess.run(["id", "-u", name], stdout=subprocess.PIPE, check=True).stdout
    gid = subprocess.run(["id", "-g", name], stdout=subprocess.PIPE, check=True).stdout
    return User(name, int(ids), int(gid), home)


def remove_user(name):
    for attempt in range(20):
        # 1: /etc/passwd is locked by another session's useradd or userdel.
        if subprocess.run(["userdel", name], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode != 1:
            return
        time.sleep(0.1 * (attempt + 1))


# IMAP's modified UTF-7 (RFC 3501, 5.1.3): how Dovecot names folders on disk
# and on the wire.

def utf7_encode(name):
    out, pending = [], []

    def flush():
        if pending:
            data = "".join(pending).encode("utf-16-be")
            out.append("&" + base64.b64encode(data).decode().rstrip("=").replace("/", ",") + "-")
            pending.clear()

    for char in name:
        if 0x20 <= ord(char) <= 0x7E:
            flush()
            out.append("&-" if char == "&" else char)
        else:
            pending.append(char)
    flush()
    return "".join(out)


def utf7_decode(text):
    """The Unicode name of a modified UTF-7 text; ValueError where it is not
    valid modified UTF-7."""
    out, i = [], 0
    while i < len(text):
        char = text[i]
        if not 0x20 <= ord(char) <= 0x7E:
            raise ValueError(f"8-bit or control character in {text!r}")
        if char != "&":
            out.append(char)
            i += 1
            continue
        end = text.find("-", i)
        if end < 0:
            raise ValueError(f"unterminated '&' in {text!r}")
        chunk = text[i + 1:end]
        if not chunk:
            out.append("&")
        else:
            if not re.fullmatch(r"[A-Za-z0-9+,]+", chunk):
                raise ValueError(f"not base64 in {text!r}")
            data = base64.b64decode(chunk.replace(",", "/") + "=" * (-len(chunk) % 4))
            out.append(data.decode("utf-16-be"))
        i = end + 1
    return "".join(out)


def quoted(text):
    """An IMAP quoted string of a name, in modified UTF-7."""
    name = utf7_encode(text)
    return '"' + name.replace("\\", "\\\\").replace('"', '\\"') + '"'


class ImapError(AssertionError):
    pass


class Response:
    def __init__(self, untagged, status, text):
        self.untagged = untagged    # the untagged lines, '* ' taken off
        self.status = status        # OK, NO or BAD
        self.text = text            # the rest of the tagged line

    def __repr__(self):
        return f"Response({self.status} {self.text!r}, {self.untagged!r})"


class ImapSession:
    """Dovecot's imap serving the user's Maildir on a pipe, preauthenticated,
    for as long as the test needs it. Lines go and come as text; a literal
    in an answer is put into its line as it came."""

    def __init__(self, dovecot):
        self.dovecot = dovecot
        self.log = open(dovecot.log_path, "ab")
        self.process = subprocess.Popen(
            dovecot.user.command([str(IMAP), "-c", str(dovecot.config_path)]),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log,
            cwd=dovecot.user.home)
        self.buffer = b""
        self.counter = 0
        greeting = self.read_line()
        if not greeting.startswith("* PREAUTH"):
            self.close()
            raise ImapError(f"imap did not greet as preauthenticated: {greeting!r}\n"
                            f"{dovecot.log_text()}")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.process.poll() is None:
            try:
                self.send("Z LOGOUT")
                self.process.stdin.close()
                self.process.wait(timeout=ANSWER_SECONDS)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        for stream in (self.process.stdin, self.process.stdout):
            if not stream.closed:
                stream.close()
        self.log.close()

    def send(self, line):
        self.process.stdin.write(line.encode() + b"\r\n")
        self.process.stdin.flush()

    def _fill(self, deadline):
        left = deadline - time.monotonic()
        ready = select.select([self.process.stdout], [], [], max(left, 0))[0]
        if not ready:
            raise ImapError(f"imap sent nothing for {ANSWER_SECONDS} s; so far: {self.buffer!r}")
        data = os.read(self.process.stdout.fileno(), 65536)
        if not data:
            raise ImapError(f"imap closed the connection; log:\n{self.dovecot.log_text()}")
        self.buffer += data

    def read_line(self, timeout=ANSWER_SECONDS):
        """One line of the answer without its CR LF; a literal {n} is read
        and put in place."""
        deadline = time.monotonic() + timeout
        line = b""
        while True:
            while b"\r\n" not in self.buffer:
                self._fill(deadline)
            part, self.buffer = self.buffer.split(b"\r\n", 1)
            line += part
            literal = re.search(rb"\{(\d+)\}$", part)
            if not literal:
                return line.decode("utf-8", errors="surrogateescape")
            size = int(literal.group(1))
            while len(self.buffer) < size:
                self._fill(deadline)
            line += b"\r\n" + self.buffer[:size]
            self.buffer = self.buffer[size:]

    def command(self, text, check=True):
        """Sends a tagged command and reads its answer. With check, an
        answer other than OK fails the test."""
        self.counter += 1
        tag = f"A{self.counter:03d}"
        self.send(f"{tag} {text}")
        untagged = []
        while True:
            line = self.read_line()
            if line.startswith(tag + " "):
                status, _, rest = line[len(tag) + 1:].partition(" ")
                response = Response(untagged, status, rest)
                if check and status != "OK":
                    raise ImapError(f"{text} answered {status} {rest}\n{untagged}")
                return response
            if line.startswith("+"):
                raise ImapError(f"{text} asked for more: {line!r}")
            untagged.append(line[2:] if line.startswith("* ") else line)

    # The commands the tests use.

    def list(self, pattern="*"):
        """LIST "" pattern: {name: set of attributes}, names decoded from
        modified UTF-7 where they are valid (else as sent)."""
        answer = self.command(f'LIST "" {quoted(pattern)}')
        names = {}
        for line in answer.untagged:
            found = re.match(r'LIST \(([^)]*)\) (?:"[^"]*"|NIL) (.*)$', line, re.S)
            if not found:
                continue
            name = found.group(2)
            if name.startswith('"'):
                name = name[1:-1].replace('\\"', '"').replace("\\\\", "\\")
            elif name.startswith("{"):
                name = name.split("\r\n", 1)[1]
            try:
                name = utf7_decode(name)
            except ValueError:
                pass
            names[name] = set(found.group(1).split())
        return names

    def select(self, mailbox, check=True):
        return self.command(f"SELECT {quoted(mailbox)}", check=check)

    def examine(self, mailbox, check=True):
        """Opens the mailbox read-only: unlike SELECT, Dovecot then leaves
        the messages in new/ where they are."""
        return self.command(f"EXAMINE {quoted(mailbox)}", check=check)

    def uid_flags(self, uids="1:*"):
        """UID FETCH uids (FLAGS): {uid: set of flags and keywords}."""
        answer = self.command(f"UID FETCH {uids} (FLAGS)")
        flags = {}
        for line in answer.untagged:
            found = re.match(r"\d+ FETCH \((.*)\)$", line)
            if not found:
                continue
            uid = re.search(r"\bUID (\d+)", found.group(1))
            listed = re.search(r"\bFLAGS \(([^)]*)\)", found.group(1))
            if uid and listed:
                flags[int(uid.group(1))] = set(listed.group(1).split()) - {"\\Recent"}
        return flags

    def store(self, uid, change, flags):
        """UID STORE uid change (flags), change being FLAGS, +FLAGS or -FLAGS."""
        return self.command(f"UID STORE {uid} {change} ({' '.join(flags)})")

    def copy(self, uid, mailbox):
        return self.command(f"UID COPY {uid} {quoted(mailbox)}")

    def move(self, uid, mailbox):
        return self.command(f"UID MOVE {uid} {quoted(mailbox)}")

    def expunge(self, uid=None):
        """Marks uid (or whatever is marked already) deleted and expunges."""
        if uid is not None:
            self.store(uid, "+FLAGS.SILENT", ["\\Deleted"])
        return self.command("EXPUNGE")

    def noop(self):
        return self.command("NOOP")

    def quota(self, mailbox="INBOX"):
        """GETQUOTAROOT: {resource: (usage, limit)}, storage in KiB."""
        answer = self.command(f"GETQUOTAROOT {quoted(mailbox)}")
        usage = {}
        for line in answer.untagged:
            if line.startswith("QUOTA "):
                for resource, used, limit in re.findall(r"(\w+) (\d+) (\d+)", line):
                    usage[resource] = (int(used), int(limit))
        return usage

    def idle(self):
        """Starts IDLE; `idle_lines` reads what arrives, `idle_done` ends it."""
        self.counter += 1
        self.idle_tag = f"A{self.counter:03d}"
        self.send(f"{self.idle_tag} IDLE")
        line = self.read_line()
        if not line.startswith("+"):
            raise ImapError(f"IDLE answered {line!r}")

    def idle_lines(self, until, timeout=10):
        """The untagged lines that arrive while idling, until one matches
        the regular expression `until`."""
        lines, deadline = [], time.monotonic() + timeout
        while True:
            line = self.read_line(timeout=max(deadline - time.monotonic(), 0.1))
            lines.append(line[2:] if line.startswith("* ") else line)
            if re.search(until, line):
                return lines

    def idle_done(self):
        self.send("DONE")
        untagged = []
        while True:
            line = self.read_line()
            if line.startswith(self.idle_tag + " "):
                return untagged
            untagged.append(line[2:] if line.startswith("* ") else line)


class Dovecot:
    """A private configuration of Dovecot for one Maildir of one user, in
    the test's temporary directory: the Maildir++ layout (folders `.Name`
    in modified UTF-7, separator '.'), indexes and control files in the
    Maildir as Debian's defaults keep them, and, with quota_rule, the
    Maildir++ quota kept in `maildirsize` by the quota plugin."""

    def __init__(self, test, user, maildir, quota_rule=None, quota_grace="0%%", name="dovecot"):
        require_dovecot()
        self.user = user
        self.maildir = pathlib.Path(maildir)
        self.directory = pathlib.Path(test.tmp) / name
        self.directory.mkdir()
        (self.directory / "run").mkdir()
        self.config_path = self.directory / "dovecot.conf"
        self.log_path = self.directory / "dovecot.log"
        self.log_path.touch()
        lines = [
            "ssl = no",
            f"base_dir = {self.directory}/run",
            f"state_dir = {self.directory}/run",
            f"log_path = {self.log_path}",
            f"mail_location = maildir:{self.maildir}",
            "namespace inbox {",
            "  inbox = yes",
            "  separator = .",
            "}",
        ]
        if quota_rule:
            # No grace for the last message by default: a delivery over the
            # limit is refused as IMAP refuses it, which is what the package
            # does too (Dovecot's delivery agent alone allows 10% over).
            lines += [
                "mail_plugins = quota",
                "protocol imap {",
                "  mail_plugins = $mail_plugins imap_quota",
                "}",
                "plugin {",
                "  quota = maildir:User quota",
                f"  quota_rule = {quota_rule}",
                f"  quota_grace = {quota_grace}",
                "}",
            ]
        self.config_path.write_text("\n".join(lines) + "\n")
        user.own(self.directory)

    def imap(self):
        return ImapSession(self)

    def run(self, argv, data=None):
        return subprocess.run(self.user.command(argv), input=data, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, cwd=self.user.home, timeout=ANSWER_SECONDS)

    def lda(self, message, mailbox=None):
        """Delivers the message (bytes) with dovecot-lda, errors to standard
        error rather than a bounce (-e); gives the finished process (0
        delivered, LDA_REFUSED refused)."""
        if not LDA.exists():
            raise unittest.SkipTest(f"{LDA} is missing (dovecot-core)")
        argv = [str(LDA), "-c", str(self.config_path), "-e"]
        if mailbox:
            argv += ["-m", utf7_encode(mailbox)]
        return self.run(argv, data=message)

    def doveadm(self, *args):
        """doveadm as the user on the user's own mail: no -u, so no userdb
        lookup and no auth server."""
        return self.run([DOVEADM, "-c", str(self.config_path), *args])

    def quota(self):
        """`doveadm quota get`: {type: (value, limit)}, STORAGE in KiB and
        MESSAGE in messages, as Dovecot reports them."""
        done = self.doveadm("-f", "tab", "quota", "get")
        if done.returncode != 0:
            raise AssertionError(f"doveadm quota get failed: {done.stderr.decode()}")
        rows = [line.split("\t") for line in done.stdout.decode().splitlines()[1:] if line]
        return {row[1]: (int(row[2]), None if row[3] == "-" else int(row[3])) for row in rows}

    def quota_recalc(self):
        """`doveadm quota recalc`: Dovecot counts the Maildir afresh and
        writes maildirsize anew (where the file was missing, the next
        reading of the quota writes it)."""
        done = self.doveadm("quota", "recalc")
        if done.returncode != 0:
            raise AssertionError(f"doveadm quota recalc failed: {done.stderr.decode()}")
        return self.quota()

    def log_text(self):
        return self.log_path.read_text(errors="replace")


def maildirsize_totals(path):
    """The bytes and messages a maildirsize file adds up to, read as
    Dovecot's maildir quota reads it: the first line holds the limits, every
    other whole line '<bytes> <count>'."""
    lines = pathlib.Path(path).read_text().split("\n")[:-1]
    total_bytes = total_count = 0
    for line in lines[1:]:
        size, count = line.split()
        total_bytes += int(size)
        total_count += int(count)
    return total_bytes, total_count
