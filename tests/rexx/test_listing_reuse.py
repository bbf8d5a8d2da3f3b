"""A listing kept between calls never hides a change: deliveries, removals
and flag renames by other programs right after a call are seen by the next
call, in the same second; so are a cur/ replaced by another directory and
another Maildir moved in under the same path."""

import os
import time
import unittest

from harness import RexxTestCase

# Listings are kept only for directories whose times are two seconds old.
AGE_NEEDED = 2.2


class ListingReuse(RexxTestCase):
    def test_changes_right_after_a_call_are_seen(self):
        boxes = {kind: self.maildir({"new/1000000001.M1P1.h": "A\n",
                                     "cur/1000000002.M1P1.h:2,S": "BB\n"}, name=kind)
                 for kind in ("deliver", "remove", "rename", "own", "mtime", "subdir",
                              "swap")}
        other = self.maildir({"cur/1000000009.M1P1.h:2,S": "OTHER\n"}, name="other")
        source = self.tmp / "mail.eml"
        source.write_text("CCC\n")
        # Let the directories age so that the first call's listing is kept.
        newest = max(os.stat(b.path / sub).st_ctime for b in (*boxes.values(), other)
                     for sub in ("", "new", "cur"))
        time.sleep(max(0.0, newest + AGE_NEEDED - time.time()))

        b = {kind: box.path for kind, box in boxes.items()}
        result = self.run_rexx(f"""
            call prime '{b["deliver"]}'
            'cp {source} {b["deliver"]}/new/1000000003.M1P1.h'
            say 'DELIVER='ZuNumMail('', '{b["deliver"]}') ZuRetrSize('', '{b["deliver"]}', 3)

            call prime '{b["remove"]}'
            'rm {b["remove"]}/new/1000000001.M1P1.h'
            say 'REMOVE='ZuNumMail('', '{b["remove"]}') ZuRetrSize('', '{b["remove"]}', 1)

            call prime '{b["rename"]}'
            'mv {b["rename"]}/new/1000000001.M1P1.h {b["rename"]}/cur/1000000001.M1P1.h:2,RS'
            call ZuUidlMail '', '{b["rename"]}', 'U.'
            say 'RENAME='ZuNumMail('', '{b["rename"]}') U.1 ZuRetrSize('', '{b["rename"]}', 1)

            call prime '{b["own"]}'
            say 'OWNDELETE='ZuRetrMail('', '{b["own"]}', 'M.', 2, 'delete')
            say 'OWN='ZuNumMail('', '{b["own"]}') ZuRetrSize('', '{b["own"]}', 2)

            call prime '{b["mtime"]}'
            mtime = stream('{b["mtime"]}/new', 'c', 'query timestamp')
            'cp {source} {b["mtime"]}/new/1000000003.M1P1.h; touch -m -d @{int(newest)} {b["mtime"]}/new'
            say 'MTIME='ZuNumMail('', '{b["mtime"]}')

            call prime '{b["subdir"]}'
            'mv {b["subdir"]}/cur {b["subdir"]}/cur.old; mkdir {b["subdir"]}/cur'
            say 'SUBDIR='ZuNumMail('', '{b["subdir"]}') ZuRetrSize('', '{b["subdir"]}', 1)

            call prime '{b["swap"]}'
            'mv {b["swap"]} {b["swap"]}.old; mv {other.path} {b["swap"]}'
            say 'SWAP='ZuNumMail('', '{b["swap"]}') ZuRetrSize('', '{b["swap"]}', 1)
            exit

            /* A listing is kept once it has been put in order, which a
               * listing of identifiers does; the second call reuses it. */
            prime:
              parse arg prime_box
              call ZuUidlMail '', prime_box, 'P.'
              call ZuUidlMail '', prime_box, 'P.'
              return
            """, prelude="options NOEXT_COMMANDS_AS_FUNCS\n"
                         "call RxFuncAdd 'ZuMailLoadFuncs', 'zuvovade', 'ZuMailLoadFuncs'\n"
                         "call ZuMailLoadFuncs\naddress system\n")
        self.assertEqual(result.value("DELIVER"), "OK. 3 messages. 4")
        self.assertEqual(result.value("REMOVE"), "OK. 1 messages. 3")
        self.assertEqual(result.value("RENAME"), "OK. 2 messages. 1000000001.M1P1.h 2")
        self.assertEqual(result.value("OWNDELETE"), "OK. Mail retrieved.")
        self.assertEqual(result.value("OWN"), "OK. 1 messages. -1")
        # Even with the directory's modification time set back, the change
        # time shows the delivery.
        self.assertEqual(result.value("MTIME"), "OK. 3 messages.")
        self.assertEqual(result.value("SUBDIR"), "OK. 1 messages. 2")
        self.assertEqual(result.value("SWAP"), "OK. 1 messages. 6")


if __name__ == "__main__":
    unittest.main()
