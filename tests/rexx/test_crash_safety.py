"""A procedure killed in the middle of its work loses no message and leaves
no partial message behind."""

import hashlib
import os
import signal
import subprocess
import time
import unittest

from harness import RexxTestCase, interpreter_env

MESSAGES = 300
MESSAGE_SIZE = 64 * 1024
# How far the procedure gets before it is killed, in files written.
KILL_POINTS = [1, 37, 150]


def message_bytes(i):
    seed = f"Subject: message {i}\n\n".encode()
    return (seed + hashlib.sha256(seed).hexdigest().encode() * (MESSAGE_SIZE // 64))[:MESSAGE_SIZE]


class CrashSafety(RexxTestCase):
    def run_until_killed(self, body, progress, point):
        path = self.procedure(body)
        process = subprocess.Popen(["regina", str(path)], cwd=self.tmp, env=interpreter_env(),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 120
        while process.poll() is None and progress() < point and time.monotonic() < deadline:
            time.sleep(0.001)
        process.send_signal(signal.SIGKILL)
        process.wait()

    def test_export_and_delete_loop(self):
        for point in KILL_POINTS:
            with self.subTest(killed_after=point):
                originals = {f"{1000000000 + i}.M1P1.h": message_bytes(i) for i in range(MESSAGES)}
                box = self.maildir({f"new/{name}": data for name, data in originals.items()},
                                   name=f"export{point}")
                out = self.tmp / f"out{point}"
                out.mkdir()
                self.run_until_killed(f"""
                    do n = 1 to {MESSAGES}
                      call ZuRetrMailFile '', '{box.path}', '{out}/'n, 1, 'delete'
                    end
                    """, lambda: len(os.listdir(out)), point)

                in_mailbox = {name.split(":")[0]: (box.path / sub / name).read_bytes()
                              for sub in ("new", "cur") for name in box.names(sub)}
                exported = [p.read_bytes() for p in out.iterdir() if not p.name.startswith(".")]
                for name, data in originals.items():
                    self.assertTrue(in_mailbox.get(name) == data or data in exported,
                                    f"{name} was lost")
                for data in exported:
                    self.assertIn(data, originals.values(), "a partial copy")

    def test_store_loop(self):
        sources = self.tmp / "sources"
        sources.mkdir()
        for i in range(MESSAGES):
            (sources / f"{i}.eml").write_bytes(message_bytes(i))
        contents = {message_bytes(i) for i in range(MESSAGES)}
        for point in KILL_POINTS:
            with self.subTest(killed_after=point):
                box = self.maildir(name=f"store{point}")
                self.run_until_killed(f"""
                    do i = 0 to {MESSAGES - 1}
                      call ZuStoreMail '', '{box.path}', '{sources}/'i'.eml'
                    end
                    """, lambda: len(box.names("new")), point)
                delivered = [(box.path / "new" / n).read_bytes() for n in box.names("new")]
                self.assertGreaterEqual(len(delivered), min(point, MESSAGES))
                for data in delivered:
                    self.assertIn(data, contents, "a partial message in new/")


if __name__ == "__main__":
    unittest.main()
