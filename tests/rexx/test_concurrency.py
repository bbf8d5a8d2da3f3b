"""Two procedures retrieve and delete every message of one Maildir while
another process keeps delivering and another moves messages to cur/ and
changes their flags. Every message must be retrieved exactly once, nothing
lost, and no call may answer anything but its expected texts."""

import hashlib
import os
import random
import subprocess
import threading
import time
import unittest

from harness import MAIL_OK, NOT_PRESENT, RexxTestCase, interpreter_env

MESSAGES = 300
EXPECTED_LOSSES = {NOT_PRESENT, "6 Error: Message not deleted."}


def message(seq):
    digest = hashlib.sha256(str(seq).encode()).hexdigest()
    return f"X-Seq: {seq}\nSubject: stress {seq}\n\n{digest}\n".encode()


RETRIEVER = """
parse arg mode
maildir = '{maildir}'
stop = '{stop}'
do forever
  finished = stream(stop, 'c', 'query exists') \\= ''
  answer = ZuUidlMail('', maildir, 'U.')
  if left(answer, 3) \\= 'OK.' then say 'LIST' answer
  if U.0 = 0 then do
    if finished then leave
    iterate
  end
  do i = 1 to U.0
    if mode = 'stem' then do
      answer = ZuUidlRetrMail('', maildir, 'M.', U.i, 'delete')
      if answer = 'OK. Mail retrieved.' | answer = '6 Error: Message not deleted.' then
        say 'GOT' U.i c2x(M.1) c2x(M.4) M.0
    end
    else do
      target = '{out}/'mode'.'i
      answer = ZuUidlRetrMailFile('', maildir, target, U.i, 'delete')
      if answer = 'OK. Mail retrieved.' | answer = '6 Error: Message not deleted.' then do
        line1 = linein(target); call linein target; call linein target
        line4 = linein(target); call stream target, 'c', 'close'
        say 'GOT' U.i c2x(line1) c2x(line4) 5
      end
    end
    say 'ANSWER' U.i answer
  end
end
"""


class Concurrency(RexxTestCase):
    timeout = 300

    def deliver(self, maildir, done):
        rng = random.Random(1)
        for seq in range(MESSAGES):
            name = f"{int(time.time())}.M{seq}P{os.getpid()}Q{seq}.stress"
            tmp = maildir / "tmp" / name
            tmp.write_bytes(message(seq))
            os.rename(tmp, maildir / "new" / name)
            time.sleep(rng.random() * 0.004)
        done.set()

    def flag(self, maildir, done):
        rng = random.Random(2)
        while not done.is_set():
            for sub in ("new", "cur"):
                for name in os.listdir(maildir / sub):
                    unique = name.split(":")[0]
                    flags = rng.choice(["2,S", "2,RS", "2,", "2,FS"])
                    try:
                        os.rename(maildir / sub / name, maildir / "cur" / f"{unique}:{flags}")
                    except FileNotFoundError:
                        pass  # retrieved and deleted meanwhile
            time.sleep(0.0005)

    def test_two_retrievers_a_deliverer_and_a_flagger(self):
        maildir = self.maildir().path
        out = self.tmp / "out"
        out.mkdir()
        stop = self.tmp / "stop"
        path = self.procedure(RETRIEVER.format(maildir=maildir, stop=stop, out=out))
        retrievers = [subprocess.Popen(["regina", str(path), mode], cwd=self.tmp,
                                       env=interpreter_env(), stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE)
                      for mode in ("stem", "file")]
        delivered = threading.Event()
        stop_flagging = threading.Event()
        deliverer = threading.Thread(target=self.deliver, args=(maildir, delivered))
        flagger = threading.Thread(target=self.flag, args=(maildir, stop_flagging))
        deliverer.start()
        flagger.start()
        deliverer.join()
        time.sleep(0.2)
        stop_flagging.set()
        flagger.join()
        stop.write_text("")
        outputs = []
        for process in retrievers:
            stdout, stderr = process.communicate(timeout=self.timeout)
            self.assertEqual(process.returncode, 0, stderr.decode())
            outputs.append(stdout.decode("latin-1").splitlines())

        ok_count = {}
        for lines in outputs:
            for line in lines:
                kind, _, rest = line.partition(" ")
                self.assertIn(kind, ("GOT", "ANSWER"), line)
                if kind == "ANSWER":
                    identifier, _, answer = rest.partition(" ")
                    self.assertIn(answer, EXPECTED_LOSSES | {MAIL_OK}, line)
                    if answer == MAIL_OK:
                        ok_count[identifier] = ok_count.get(identifier, 0) + 1
                else:
                    identifier, first, fourth, _ = rest.split(" ")
                    seq = int(identifier.rsplit("Q", 1)[1].split(".")[0])
                    expected = message(seq).split(b"\n")
                    self.assertEqual(bytes.fromhex(first), expected[0], line)
                    self.assertEqual(bytes.fromhex(fourth), expected[3], line)

        self.assertEqual(len(ok_count), MESSAGES, "messages not retrieved")
        self.assertEqual(set(ok_count.values()), {1}, "a message retrieved twice")
        self.assertEqual(os.listdir(maildir / "new") + os.listdir(maildir / "cur"), [])


FLAGGER = """
import os, random, sys
cur, stop, part = sys.argv[1], sys.argv[2], int(sys.argv[3])
rng = random.Random(part)
# Each flagger owns every other message and knows its file's name, so that
# it renames as fast as it can.
names = sorted(n for n in os.listdir(cur) if ".M" in n and "P1." in n)[part::2]
while not os.path.exists(stop):
    for i, name in enumerate(names):
        renamed = name.split(":")[0] + ":2," + rng.choice(["S", "RS", "", "FS", "DS"])
        os.rename(os.path.join(cur, name), os.path.join(cur, renamed))
        names[i] = renamed
"""

LOOKER = """
maildir = '{maildir}'
call ZuUidlMail '', maildir, 'U.'
U.0 = 50  /* the churned messages come first */
misses = 0
do round = 1 to {rounds}
  do i = 1 to U.0
    if ZuUidlRetrSize('', maildir, U.i) = -1 then misses = misses + 1
    if ZuRetrSize('', maildir, i) = -1 then misses = misses + 1
    if ZuUidlRetrHead('', maildir, 'H.', U.i) \\= 'OK. Headers retrieved.' then misses = misses + 1
    if ZuRetrMail('', maildir, 'M.', i) \\= 'OK. Mail retrieved.' then misses = misses + 1
  end
end
say 'CALLS='{rounds} * U.0 * 4
say 'MISSES='misses
"""


class FlagChurn(RexxTestCase):
    """Mail readers rename a message's file whenever its flags change. A
    message that is there throughout must be found by every call, however
    busy they are."""

    timeout = 300

    def test_no_call_misses_a_message_whose_flags_keep_changing(self):
        # Enough other messages, with names as long as real ones, that cur/
        # spans many blocks: reading it is then not one atomic step.
        host = "mail.example.com,S=1234,W=1256"
        quiet = {f"cur/{1100000000 + i}.M{i}P2.{host}:2,S": "Subject: quiet\n\nbody\n"
                 for i in range(300)}
        box = self.maildir({**quiet, **{f"cur/{1000000000 + i}.M{i}P1.{host}:2,S":
                                        f"Subject: {i}\n\nbody\n" for i in range(50)}})
        stop = self.tmp / "stop"
        flaggers = [subprocess.Popen(["python3", "-c", FLAGGER, str(box.path / "cur"), str(stop),
                                      str(part)]) for part in (0, 1)]
        rounds = int(os.environ.get("ZU_CHURN_ROUNDS", 40))
        try:
            result = self.run_rexx(LOOKER.format(maildir=box.path, rounds=rounds))
        finally:
            stop.write_text("")
            for flagger in flaggers:
                flagger.wait(timeout=60)
        self.assertEqual(result.value("MISSES"), "0")
        self.assertEqual(result.value("CALLS"), str(rounds * 50 * 4))


if __name__ == "__main__":
    unittest.main()
