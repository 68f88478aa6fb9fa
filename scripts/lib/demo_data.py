#!/usr/bin/env python3
"""Demo data for Tessavo: manual break records and patrol-robot reports.

Prints SQL that (re)fills the demo tables of "newcrm" and "robots" for the days
before --now, and writes the robot's photos as PNG files into --photos DIR (the
database server reads them with LOAD_FILE, so DIR must be a folder it may read,
e.g. its secure_file_priv folder). Standard library only.

    python3 scripts/lib/demo_data.py --now "2024-03-12 10:00" --photos DIR | mariadb ...

The data is consistent: every robot report with a break either is confirmed by an
inspector within 5 hours (一致) or is not (错判); some inspector records have no
report before them (漏判); some reports find an empty spindle (空锭). Each of these
occurs in the default comparison span (the day from today-2 08:00 to today-1 08:00).
"""

import argparse
import datetime as dt
import os
import random
import struct
import sys
import zlib

MACHINES = ["%02d" % n for n in range(1, 13)]
BREAK_CODES = "A=纱线缠绕,B=张力不匀,C=接头不良,D=导丝钩磨损,E=其他"
CODE_LETTERS = "ABCDE"
ROBOTS = [(1, "巡线车1"), (2, "巡线车2")]
WINDOW = dt.timedelta(hours=5)

# The robot's state groups in report order; slot 0..3 are the compared positions.
GROUPS = ["兔子头", "皮压辊", "铝筒管", "导丝钩", "防圈器", "纱卷"]
BROKEN_TEXTS = {
    "兔子头": ["兔子头断纱{501}", "纱线未过兔子头{502}"],
    "皮压辊": ["皮压辊断纱{401}", "无皮压辊{403}"],
    "铝筒管": ["铝筒管锦纶断{201}"],
    "导丝钩": ["导丝钩氨纶断{103}", "无导丝钩{101}", "氨纶没过导丝钩{102}"],
    "防圈器": ["纱线未过防圈器中心{301}", "防圈器偏左{304}", "防圈器偏右{305}"],
}
# Findings that are no break: the program takes is_broken as it comes.
NOTE_TEXTS = {
    "皮压辊": "纱线在皮压辊上未居中{402}",
    "防圈器": "防圈器偏高(标准32.0;差值:1.5){302}",
}
REMARKS = ["", "", "", "已接头", "巡检发现", "夜班记录", "复查"]

PHOTO_COUNT = 24
PHOTO_W, PHOTO_H = 320, 240


# ---------------------------------------------------------------- photos

def png_bytes(width, height, rows):
    """A truecolour PNG from rows of RGB bytes."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(r) for r in rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 6))
            + chunk(b"IEND", b""))


# 3x5 digits for the photo number.
DIGITS = {
    "0": ["111", "101", "101", "101", "111"], "1": ["010", "110", "010", "010", "111"],
    "2": ["111", "001", "111", "100", "111"], "3": ["111", "001", "111", "001", "111"],
    "4": ["101", "101", "111", "001", "001"], "5": ["111", "100", "111", "001", "111"],
    "6": ["111", "100", "111", "101", "111"], "7": ["111", "001", "010", "010", "010"],
    "8": ["111", "101", "111", "101", "111"], "9": ["111", "101", "111", "001", "111"],
}


def make_photo(number):
    """A gradient with an arrow pointing up and the photo number at the top left, so
    that the way the picture is turned shows at a glance."""
    rnd = random.Random(number)
    base = (rnd.randrange(40, 200), rnd.randrange(40, 200), rnd.randrange(40, 200))
    rows = []
    for y in range(PHOTO_H):
        g = (base[1] + y * 60 // PHOTO_H) % 256
        row = bytearray()
        for x in range(PHOTO_W):
            row += bytes(((base[0] + x * 80 // PHOTO_W) % 256, g, base[2]))
        rows.append(row)

    def fill(x0, y0, x1, y1, rgb):
        px = bytes(rgb)
        for y in range(max(0, y0), min(PHOTO_H, y1)):
            rows[y][3 * max(0, x0):3 * min(PHOTO_W, x1)] = px * (min(PHOTO_W, x1) - max(0, x0))

    # Arrow: a triangle on a shaft, pointing to the top edge.
    cx = PHOTO_W // 2
    for i in range(50):
        fill(cx - i, 40 + i, cx + i + 1, 41 + i, (255, 255, 255))
    fill(cx - 12, 90, cx + 13, 200, (255, 255, 255))
    # A yellow bar along the top edge and a red block in the top-left corner.
    fill(0, 0, PHOTO_W, 8, (255, 220, 0))
    fill(0, 0, 40, 40, (220, 0, 0))
    # The photo number, 6-pixel cells, right of the corner block.
    for d, ch in enumerate("%02d" % number):
        for r, line in enumerate(DIGITS[ch]):
            for c, bit in enumerate(line):
                if bit == "1":
                    x0 = 52 + d * 24 + c * 6
                    y0 = 14 + r * 6
                    fill(x0, y0, x0 + 6, y0 + 6, (0, 0, 0))
    return png_bytes(PHOTO_W, PHOTO_H, rows)


def write_photos(folder):
    os.makedirs(folder, exist_ok=True)
    paths = []
    for n in range(1, PHOTO_COUNT + 1):
        path = os.path.join(os.path.abspath(folder), "IMG_%04d.png" % n)
        with open(path, "wb") as f:
            f.write(make_photo(n))
        paths.append(path)
    return paths


# ---------------------------------------------------------------- data

class Spindle:
    def __init__(self, machine, num):
        self.machine = machine
        self.num = num  # e.g. "L08S08"

    def robot_id(self):
        # The robot's own form: "BF", machine, side and section, "-", S/X and spindle.
        return "BF%s%s-%s" % (self.machine, self.num[:3], self.num[3:])


class Demo:
    def __init__(self, now, days, seed, photos):
        self.rnd = random.Random(seed)
        self.now = now
        self.start = now - dt.timedelta(days=days)
        self.photos = photos
        self.manual = []          # (time, spindle, pos[4], posx, remark)
        self.reports = []         # (time, robot_id, spindle, states[(group, text, broken, photo)])
        self.manual_times = {}    # spindle key -> [times]
        self.report_times = {}    # spindle key -> [times]

    # -- spindles and times

    def spindle(self):
        r = self.rnd
        num = "%s%02d%s%02d" % (r.choice("LR"), r.randrange(1, 11), r.choice("SX"), r.randrange(1, 9))
        return Spindle(r.choice(MACHINES), num)

    def time_between(self, t0, t1, whole_minutes=False):
        span = int((t1 - t0).total_seconds())
        t = t0 + dt.timedelta(seconds=self.rnd.randrange(max(1, span)))
        return t.replace(second=0) if whole_minutes else t

    @staticmethod
    def key(sp):
        return sp.machine + sp.num

    def manual_near(self, sp, t0, t1):
        return any(t0 <= t <= t1 for t in self.manual_times.get(self.key(sp), []))

    def report_near(self, sp, t0, t1):
        return any(t0 <= t <= t1 for t in self.report_times.get(self.key(sp), []))

    # -- records

    def add_manual(self, t, sp, slots, posx=""):
        pos = ["", "", "", ""]
        for s in slots:
            pos[s] = self.rnd.choice(CODE_LETTERS)
        self.manual.append((t, sp, pos, posx, self.rnd.choice(REMARKS)))
        self.manual_times.setdefault(self.key(sp), []).append(t)

    def photo(self):
        r = self.rnd.random()
        if not self.photos or r < 0.08:
            return None          # no attachment
        if r < 0.14:
            return "missing"     # attached, but the server cannot read the file
        return self.rnd.randrange(len(self.photos))

    def add_report(self, t, sp, broken_slots=(), empty=False, other_broken=False, skip=False):
        r = self.rnd
        groups = GROUPS if r.random() < 0.6 else GROUPS[:5]
        states = []
        for i, g in enumerate(groups):
            broken = i in broken_slots or (g == "防圈器" and other_broken)
            if g == "纱卷":
                text = "没有纱卷{601}" if empty else "{}"
                states.append((g, text, 0, self.photo() if empty else None))
            elif broken:
                states.append((g, r.choice(BROKEN_TEXTS[g]), 1, self.photo()))
            elif g == "防圈器" and skip:
                states.append((g, "略过", 0, None))
            elif g in NOTE_TEXTS and r.random() < 0.05:
                states.append((g, NOTE_TEXTS[g], 0, None))
            else:
                states.append((g, "{}", 0, None))
        if empty and "纱卷" not in groups:
            states.append(("纱卷", "没有纱卷{601}", 0, self.photo()))
        self.reports.append((t, r.choice(ROBOTS)[0], sp, states))
        self.report_times.setdefault(self.key(sp), []).append(t)

    # -- events; each keeps clear of the others so that the outcome is the intended one

    def ident(self, t0, t1):
        for _ in range(50):
            sp, t = self.spindle(), self.time_between(t0, t1)
            later = t + dt.timedelta(minutes=self.rnd.randrange(5, 290))
            if later > self.now or self.manual_near(sp, t - WINDOW, later + WINDOW) \
                    or self.report_near(sp, t - WINDOW, later + WINDOW):
                continue
            slot = self.rnd.randrange(4)
            self.add_report(t, sp, broken_slots=(slot,))
            extra = [slot]
            if self.rnd.random() < 0.15:  # the inspector saw one more break there
                extra.append((slot + 1 + self.rnd.randrange(3)) % 4)
            self.add_manual(later.replace(second=0), sp, extra)
            return

    def misjudge(self, t0, t1):
        for _ in range(50):
            sp, t = self.spindle(), self.time_between(t0, t1)
            if self.manual_near(sp, t - WINDOW, t + WINDOW):
                continue
            if self.rnd.random() < 0.2:
                self.add_report(t, sp, other_broken=True)  # only a non-position group
            else:
                slots = self.rnd.sample(range(4), 2 if self.rnd.random() < 0.2 else 1)
                self.add_report(t, sp, broken_slots=tuple(slots))
            return

    def omission(self, t0, t1):
        for _ in range(50):
            sp, t = self.spindle(), self.time_between(t0, t1, whole_minutes=True)
            if self.report_near(sp, t - WINDOW, t + WINDOW) or self.manual_near(sp, t - WINDOW, t + WINDOW):
                continue
            self.add_manual(t, sp, [self.rnd.randrange(4)])
            return

    def empty_spindle(self, t0, t1):
        for _ in range(50):
            sp, t = self.spindle(), self.time_between(t0, t1)
            if self.manual_near(sp, t - WINDOW, t + WINDOW):
                continue
            if self.rnd.random() < 0.3:  # four positions broken at once
                self.add_report(t, sp, broken_slots=(0, 1, 2, 3))
            else:
                self.add_report(t, sp, empty=True,
                                broken_slots=(0,) if self.rnd.random() < 0.5 else ())
            return

    def by_hand(self, t0, t1):
        sp, t = self.spindle(), self.time_between(t0, t1, whole_minutes=True)
        if not self.manual_near(sp, t - WINDOW, t + WINDOW):
            self.add_manual(t, sp, [], posx=self.rnd.choice(CODE_LETTERS))

    def routine_reports(self):
        """The robot's rounds: a report every few minutes, mostly finding nothing."""
        t = self.start
        while t < self.now:
            t += dt.timedelta(seconds=self.rnd.randrange(120, 420))
            sp = self.spindle()
            if t < self.now and not self.manual_near(sp, t, t + WINDOW):
                self.add_report(t, sp, skip=self.rnd.random() < 0.1)

    def build(self):
        # The default comparison span gets a guaranteed share of every outcome.
        day = dt.datetime.combine(self.now.date(), dt.time(8, 0))
        span0, span1 = day - dt.timedelta(days=2), day - dt.timedelta(days=1)
        for _ in range(8):
            self.ident(span0, span1 - WINDOW)
            self.misjudge(span0, span1)
            self.omission(span0 + WINDOW, span1)
            self.empty_spindle(span0, span1)
        # The rest spread over the whole period.
        for _ in range(160):
            self.ident(self.start, self.now)
        for _ in range(70):
            self.misjudge(self.start, self.now)
        for _ in range(60):
            self.omission(self.start, self.now)
        for _ in range(30):
            self.empty_spindle(self.start, self.now)
        for _ in range(25):
            self.by_hand(self.start, self.now)
        self.routine_reports()
        self.manual.sort(key=lambda m: m[0])
        self.reports.sort(key=lambda r: r[0])


# ---------------------------------------------------------------- SQL

def q(text):
    return "'" + text.replace("\\", "\\\\").replace("'", "''") + "'"


def ts(t):
    return q(t.strftime("%Y-%m-%d %H:%M:%S"))


def inserts(out, head, rows, batch=500):
    for i in range(0, len(rows), batch):
        out.write(head + "\n" + ",\n".join(rows[i:i + batch]) + ";\n")


def write_sql(demo, out):
    stamp = int(demo.now.timestamp())
    out.write("-- Tessavo demo data around %s\n" % demo.now.strftime("%Y-%m-%d %H:%M"))
    out.write("SET NAMES utf8mb4;\n")

    out.write("USE newcrm;\n")
    out.write("DELETE FROM yt_broken_rec;\nDELETE FROM ct_machine;\n")
    out.write("DELETE FROM ct_config WHERE `name`=%s;\n" % q("断线记录代码"))
    inserts(out, "INSERT INTO ct_machine (`number`, `remark`) VALUES",
            ["(%s, %s)" % (q(m), q("包覆机%s号" % m)) for m in MACHINES])
    out.write("INSERT INTO ct_config (`code`, `name`, `value`, `created_at`, `updated_at`) VALUES "
              "(%s, %s, %s, %d, %d);\n" % (q("断线记录代码"), q("断线记录代码"), q(BREAK_CODES), stamp, stamp))
    inserts(out, "INSERT INTO yt_broken_rec (rec_time, machine_num, spindle_num, pos1, pos2, pos3, pos4, posx, remark) VALUES",
            ["(%s, %s, %s, %s, %s, %s, %s, %s, %s)" % (ts(t), q(sp.machine), q(sp.num), *map(q, pos), q(posx), q(remark))
             for t, sp, pos, posx, remark in demo.manual])

    out.write("USE robots;\n")
    out.write("DELETE FROM robot_report_states;\nDELETE FROM robot_report;\n"
              "DELETE FROM uploaded_file;\nDELETE FROM robot;\n")
    inserts(out, "INSERT INTO robot (robot_id, robot_name) VALUES",
            ["(%d, %s)" % (rid, q(name)) for rid, name in ROBOTS])
    files, reports, states = [], [], []
    missing = os.path.join(os.path.dirname(demo.photos[0]) if demo.photos else "", "IMG_MISSING.png")
    for report_id, (t, robot, sp, sts) in enumerate(demo.reports, start=1):
        reports.append("(%d, %d, %s, %s)" % (report_id, robot, ts(t), q(sp.robot_id())))
        for ord_, (group, text, broken, photo) in enumerate(sts, start=1):
            file_id = "NULL"
            if photo is not None:
                path = missing if photo == "missing" else demo.photos[photo]
                files.append("(%d, %s, %s)" % (len(files) + 1, q(path), ts(t)))
                file_id = str(len(files))
            states.append("(%d, %d, %s, %s, %d, %s)" % (report_id, ord_, q(group), q(text), broken, file_id))
    inserts(out, "INSERT INTO uploaded_file (file_id, pathname_on_srv, uploaded_at) VALUES", files)
    inserts(out, "INSERT INTO robot_report (report_id, robot_id, report_time, spindle_id) VALUES", reports)
    inserts(out, "INSERT INTO robot_report_states (report_id, `ord`, state_group, state_text, is_broken, attachment_file_id) VALUES",
            states)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Prints SQL that fills the Tessavo demo databases.")
    parser.add_argument("--now", help='"yyyy-mm-dd hh:mm" (default: the current local time)')
    parser.add_argument("--photos", help="folder for the robot's photos (readable by the database server)")
    parser.add_argument("--days", type=int, default=4, help="days of data before --now (default 4)")
    parser.add_argument("--seed", type=int, default=20211220, help="random seed (default fixed)")
    args = parser.parse_args(argv)

    if args.now:
        try:
            now = dt.datetime.strptime(args.now, "%Y-%m-%d %H:%M")
        except ValueError:
            parser.error('--now must read "yyyy-mm-dd hh:mm"')
    else:
        now = dt.datetime.now().replace(second=0, microsecond=0)
    if args.days < 3:
        parser.error("--days must be at least 3 (the default comparison span lies 2 days back)")

    photos = write_photos(args.photos) if args.photos else []
    demo = Demo(now, args.days, args.seed, photos)
    demo.build()
    out = sys.stdout
    write_sql(demo, out)
    print("-- %d manual records, %d robot reports" % (len(demo.manual), len(demo.reports)), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
