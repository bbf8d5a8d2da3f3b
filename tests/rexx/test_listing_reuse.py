"""A listing kept between calls never hides a change: deliveries, removals
and flag renames by other programs right after a call are seen by the next
call, in the same second; so are a cur/ replaced by another directory,
another Maildir moved in under the same path, and a directory mounted over
new/, which leaves every directory time as it was."""

import os
import subprocess
import time
import unittest

from harness import PRELOAD, RexxTestCase

# Listings are kept only for directories whose times are two seconds old.
AGE_NEEDED = 2.2


def can_bind_mount(scratch):
    """Whether this process may bind-mount (root, and a kernel that lets it)."""
    if os.geteuid() != 0:
        return False
    source, target = scratch / "mount-probe-source", scratch / "mount-probe-target"
    source.mkdir()
    target.mkdir()
    if subprocess.run(["mount", "--bind", str(source), str(target)],
                      stderr=subprocess.DEVNULL).returncode != 0:
        return False
    subprocess.run(["umount", str(target)], check=True)
    return True


class ListingReuse(RexxTestCase):
    def test_changes_right_after_a_call_are_seen(self):
        source = self.tmp / "mail.eml"
        source.write_text("CCC\n")
        other = self.maildir({"cur/1000000009.M1P1.h:2,S": "OTHER\n"}, name="other")
        # What another program (or the procedure itself) does right after the
        # listing was kept, what the procedure then asks, and the answer.
        cases = {
            "DELIVER": ("'cp {source} {box}/new/1000000003.M1P1.h'",
                        "ZuNumMail('', box) ZuRetrSize('', box, 3)", "OK. 3 messages. 4"),
            "REMOVE": ("'rm {box}/new/1000000001.M1P1.h'",
                       "ZuNumMail('', box) ZuRetrSize('', box, 1)", "OK. 1 messages. 3"),
            "RENAME": ("'mv {box}/new/1000000001.M1P1.h {box}/cur/1000000001.M1P1.h:2,RS'\n"
                       "call ZuUidlMail '', box, 'U.'",
                       "ZuNumMail('', box) U.1 ZuRetrSize('', box, 1)",
                       "OK. 2 messages. 1000000001.M1P1.h 2"),
            "OWN": ("deleted = ZuRetrMail('', box, 'M.', 2, 'delete')",
                    "deleted ZuNumMail('', box) ZuRetrSize('', box, 2)",
                    "OK. Mail retrieved. OK. 1 messages. -1"),
            # Even with the directory's modification time set back, its
            # change time shows the delivery.
            "MTIME": ("'cp {source} {box}/new/1000000003.M1P1.h; "
                      "touch -m -d @{newest} {box}/new'",
                      "ZuNumMail('', box)", "OK. 3 messages."),
            "SUBDIR": ("'mv {box}/cur {box}/cur.old; mkdir {box}/cur'",
                       "ZuNumMail('', box) ZuRetrSize('', box, 1)", "OK. 1 messages. 2"),
            "SWAP": ("'mv {box} {box}.old; mv {other} {box}'",
                     "ZuNumMail('', box) ZuRetrSize('', box, 1)", "OK. 1 messages. 6"),
        }
        empty = self.tmp / "empty"
        empty.mkdir()
        if can_bind_mount(self.tmp):
            # The Maildir directory's times stay as they were; only the
            # entry new names another directory.
            cases["MOUNT"] = ("'mount --bind {empty} {box}/new'",
                              "ZuNumMail('', box) ZuRetrSize('', box, 1)", "OK. 1 messages. 3")
            self.addCleanup(subprocess.run, ["umount", str(self.tmp / "mount" / "new")],
                            stderr=subprocess.DEVNULL)
        boxes = {key: self.maildir({"new/1000000001.M1P1.h": "A\n",
                                    "cur/1000000002.M1P1.h:2,S": "BB\n"}, name=key.lower())
                 for key in cases}
        # Let the directories age so that the first call's listing is kept.
        newest = max(os.stat(b.path / sub).st_ctime for b in (*boxes.values(), other)
                     for sub in ("", "new", "cur"))
        time.sleep(max(0.0, newest + AGE_NEEDED - time.time()))

        body = ""
        for key, (action, asked, _) in cases.items():
            act = action.format(source=source, box=boxes[key].path, other=other.path,
                                newest=int(newest), empty=empty)
            body += f"box = '{boxes[key].path}'\ncall prime box\n{act}\nsay '{key}='{asked}\n"
        result = self.run_rexx(body + """
            exit

            /* The first call reads and keeps the listing; the second one
               reuses it, so that the next call checks a kept listing. */
            prime:
              parse arg prime_box
              call ZuUidlMail '', prime_box, 'P.'
              call ZuUidlMail '', prime_box, 'P.'
              return
            """, prelude=PRELOAD + "address system\n")
        for key, (_, _, expected) in cases.items():
            self.assertEqual(result.value(key), expected, key)


if __name__ == "__main__":
    unittest.main()
