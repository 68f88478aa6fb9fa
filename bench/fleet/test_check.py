#!/usr/bin/env python3
"""The fleet checker (bench/fleet/check) on journals of a few writes, against rows put into
yt_broken_rec of the server named by TESSAVO_ERPDB_* (the test server; rows with the fleet's
remarks only). Run by ctest as fleet_check."""
import csv
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check")
HEADER = ["ws", "seq", "op", "rec_id", "rec_time", "machine_num", "spindle_num", "pos1", "pos2",
          "pos3", "pos4", "posx", "remark", "outcome", "message", "started", "ended"]
COUNTS = {"stored but missing": "missing", "stored twice": "twice",
          "overwritten by a stale copy": "stale", "reported not stored, but present": "present"}


def load_check():
    import importlib.machinery
    import types
    module = types.ModuleType("fleet_check")
    module.__file__ = CHECK
    importlib.machinery.SourceFileLoader("fleet_check", CHECK).exec_module(module)
    return module


def line(seq, op, rec_id, minute, remark, outcome, at=0):
    """A journal line; the write began AT seconds after 09:00:00 and took a second."""
    return {"ws": "1", "seq": str(seq), "op": op, "rec_id": str(rec_id or ""),
            "rec_time": "2024-03-01 08:%02d" % minute, "machine_num": "F1",
            "spindle_num": "L01S01", "pos1": "A", "pos2": "", "pos3": "", "pos4": "", "posx": "",
            "remark": remark, "outcome": outcome, "message": "",
            "started": "2024-03-01 09:00:%02d.000" % at,
            "ended": "2024-03-01 09:00:%02d.000" % (at + 1)}


class FleetCheck(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.check = load_check()
        cls.env = dict(os.environ)

    def setUp(self):
        self.clear()

    def tearDown(self):
        self.clear()

    def clear(self):
        self.check.mariadb(self.env,
                           "DELETE FROM yt_broken_rec WHERE remark REGEXP '^ws[0-9]+-[0-9]+$'")

    def put_row(self, minute, remark):
        """A row as the journal line of that minute and remark writes it; its id."""
        self.check.mariadb(self.env, "INSERT INTO yt_broken_rec(rec_time, machine_num, spindle_num, "
                           "pos1, remark) VALUES ('2024-03-01 08:%02d', 'F1', 'L01S01', 'A', '%s')"
                           % (minute, remark))
        return int(self.check.mariadb(self.env, "SELECT MAX(rec_id) FROM yt_broken_rec WHERE "
                                      "remark='%s'" % remark)[0][0])

    def run_check(self, lines):
        """The checker's exit code and its four counts."""
        with tempfile.TemporaryDirectory() as journal:
            with open(os.path.join(journal, "ws1.csv"), "w", newline="", encoding="utf-8") as f:
                writer = csv.DictWriter(f, fieldnames=HEADER)
                writer.writeheader()
                writer.writerows(lines)
            done = subprocess.run([sys.executable, CHECK, "--journal", journal], env=self.env,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        counts = {}
        for text, key in COUNTS.items():
            m = re.search(r"^\s+%s:\s+(\d+)$" % re.escape(text), done.stdout, re.MULTILINE)
            self.assertIsNotNone(m, done.stdout)
            counts[key] = int(m.group(1))
        return done.returncode, counts, done.stdout

    def test_every_insert_reported_stored_is_in_the_table_unless_its_delete_was_reported(self):
        none = {"missing": 0, "twice": 0, "stale": 0, "present": 0}
        cases = [
            # (what, rows put into the table as (minute, remark), journal lines with the
            #  put row's id where the line names it, expected counts)
            ("stored without an id, no row", [],
             lambda ids: [line(1, "insert", None, 1, "ws1-1", "stored")],
             dict(none, missing=1)),
            ("stored without an id, its row there", [(1, "ws1-1")],
             lambda ids: [line(1, "insert", None, 1, "ws1-1", "stored")], none),
            ("stored without an id, then deleted", [],
             lambda ids: [line(1, "insert", None, 1, "ws1-1", "stored"),
                          line(2, "delete", 424242, 1, "ws1-1", "stored")], none),
            ("stored with its id, no row", [],
             lambda ids: [line(1, "insert", 424242, 1, "ws1-1", "stored")],
             dict(none, missing=1)),
            ("stored with its id, its row there", [(1, "ws1-1")],
             lambda ids: [line(1, "insert", ids[0], 1, "ws1-1", "stored")], none),
            ("reported failed, its row there", [(1, "ws1-1")],
             lambda ids: [line(1, "insert", None, 1, "ws1-1", "failed")],
             dict(none, present=1)),
            # Not known whether stored (row 424242, which another deleted), then typed again
            # by its inspector: after the delete it is a new record, before it a second one.
            ("unknown, deleted by another, then typed again", [(1, "ws1-1")],
             lambda ids: [line(1, "insert", None, 1, "ws1-1", "unknown", at=0),
                          line(2, "delete", 424242, 1, "ws1-1", "stored", at=5),
                          line(3, "insert", ids[0], 1, "ws1-1", "stored", at=10)], none),
            ("unknown, typed again before another deleted it", [(1, "ws1-1")],
             lambda ids: [line(1, "insert", None, 1, "ws1-1", "unknown", at=0),
                          line(2, "insert", ids[0], 1, "ws1-1", "stored", at=3),
                          line(3, "delete", 424242, 1, "ws1-1", "stored", at=5)],
             dict(none, twice=1)),
        ]
        for what, rows, lines, expected in cases:
            with self.subTest(what):
                self.clear()
                ids = [self.put_row(minute, remark) for minute, remark in rows]
                code, counts, out = self.run_check(lines(ids))
                self.assertEqual(counts, expected, out)
                self.assertEqual(code, 0 if expected == none else 1, out)


if __name__ == "__main__":
    for name in ("HOST", "PORT", "USER", "PASSWORD"):
        if "TESSAVO_ERPDB_" + name not in os.environ:
            sys.exit("TESSAVO_ERPDB_%s is not set: run with the test server's env" % name)
    unittest.main()
