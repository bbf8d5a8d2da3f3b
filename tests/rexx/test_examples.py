"""The example procedures users copy: import, scan and export."""

import shutil
import unittest

from harness import CANNOT_OPEN, RexxTestCase, SOURCE_DIR

EXAMPLES = SOURCE_DIR / "examples"
SAMPLES = SOURCE_DIR / "samples"


class Examples(RexxTestCase):
    def run_example(self, name, *args):
        result = self.run_file(EXAMPLES / name, *args)
        return result.returncode, result.stdout, result.stderr

    def samples(self):
        return {p.name: p.read_bytes() for p in sorted(SAMPLES.glob("*.eml"))}

    def test_import_scan_export_round_trip(self):
        box = self.maildir()
        rc, out, err = self.run_example("import.rexx", SAMPLES, box.path)
        self.assertEqual(rc, 0, out + err)
        samples = self.samples()
        self.assertIn(f"Imported {len(samples)} of {len(samples)} messages", out)

        rc, out, err = self.run_example("scan.rexx", box.path)
        self.assertEqual(rc, 0, out + err)
        rows = out.splitlines()[1:]
        self.assertEqual(len(rows), len(samples))
        # Imported in file-name order, so numbered in that order.
        self.assertIn("Weekly report", rows[0])
        self.assertIn("Ann Example", rows[0])
        self.assertTrue(rows[0].split()[1] == str(len(samples["01-weekly-report.eml"])))
        self.assertIn("A subject that is long enough that it was folded onto a second line",
                      rows[2])

        out_dir = self.tmp / "export"
        out_dir.mkdir()
        rc, out, err = self.run_example("export.rexx", box.path, out_dir)
        self.assertEqual(rc, 0, out + err)
        exported = sorted(p.read_bytes() for p in out_dir.iterdir())
        self.assertEqual(exported, sorted(samples.values()))
        self.assertEqual(len(box.names("new")), len(samples))

        shutil.rmtree(out_dir)
        out_dir.mkdir()
        rc, out, err = self.run_example("export.rexx", box.path, out_dir, "delete")
        self.assertEqual(rc, 0, out + err)
        self.assertEqual(sorted(p.read_bytes() for p in out_dir.iterdir()),
                         sorted(samples.values()))
        self.assertEqual(box.names("new") + box.names("cur"), [])

    def test_errors_are_reported(self):
        rc, out, _ = self.run_example("scan.rexx", self.tmp / "missing")
        self.assertEqual(rc, 1)
        self.assertIn(CANNOT_OPEN, out)
        rc, out, _ = self.run_example("import.rexx")
        self.assertEqual(rc, 2)
        self.assertIn("usage", out)
        box = self.maildir()
        rc, out, _ = self.run_example("export.rexx", box.path, self.tmp / "missing-dir")
        self.assertEqual(rc, 0)  # nothing to export from an empty mailbox
        box.put("new/1000000001.M1P1.h", "A\n")
        rc, out, _ = self.run_example("export.rexx", box.path, self.tmp / "missing-dir", "delete")
        self.assertEqual(rc, 1)
        self.assertIn("9 Error: Cannot copy mail.", out)
        self.assertEqual(box.names("new"), ["1000000001.M1P1.h"])


if __name__ == "__main__":
    unittest.main()
