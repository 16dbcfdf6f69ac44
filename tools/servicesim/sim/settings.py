"""The server settings files: their text for a day, and what a settings file offers."""

import calendar
import datetime

from .endpoints import DATA_SEGMENT
from .files import EXT, KIND_BY_CODE, KINDS

# Courses each kind section is offered to; the mixed spellings are deliberate.
SECTION_TYPES = {"hz": "bc", "lb": "Ac"}

WEEKDAYS = "月火水木金土日"


def shift_month(year, month, delta):
    index = year * 12 + (month - 1) + delta
    return index // 12, index % 12 + 1


def race_saturdays(year, month):
    """Saturdays of the month whose Sunday falls in the same month."""
    last = calendar.monthrange(year, month)[1]
    return [datetime.date(year, month, d) for d in range(1, last) if datetime.date(year, month, d).weekday() == 5]


class RaceCalendar:
    def __init__(self, today):
        self.today = today
        y, m = today.year, today.month
        this = race_saturdays(y, m)
        past = [d for d in this if d <= today]
        self.sat = past[-1] if past else this[0]
        self.sun = self.sat + datetime.timedelta(days=1)
        self.next_sat = race_saturdays(*shift_month(y, m, 1))[0]
        self.last_sat = race_saturdays(*shift_month(y, m, -1))[-1]
        self.last_sun = self.last_sat + datetime.timedelta(days=1)
        self.older_sat = race_saturdays(*shift_month(y, m, -2))[1]
        self.year_ago_sat = race_saturdays(*shift_month(y, m, -12))[1]


def dated_name(prefix, day):
    return f"{prefix}{day:%y%m%d}.{EXT}"


def archived_name(prefix, day):
    return f"{day:%y%m}/{dated_name(prefix, day)}"


def undated_name(prefix):
    return prefix + EXT if prefix.endswith(".") else f"{prefix}.{EXT}"


def kind_files(fmt, cal):
    """FILE values per kind code, each as (value, latest) where latest marks this month's
    files of the format's own naming (they make up the NEW sections)."""
    new = fmt == "rv3"

    def prefix(code):
        kind = KIND_BY_CODE[code]
        return kind[2] if new else kind[3]

    def latest(code, *days):
        return [(dated_name(prefix(code), d), True) for d in days]

    def plain(name, *days):
        return [(dated_name(name, d), False) for d in days]

    def archive(name, *days):
        return [(archived_name(name, d), False) for d in days]

    c = cal
    files = {}
    files["hb"] = latest("hb", c.sat, c.sun) + plain(prefix("hb"), c.next_sat) + archive(
        prefix("hb"), c.last_sat, c.last_sun, c.older_sat
    )
    files["hz"] = latest("hz", c.sun) + archive(prefix("hz"), c.last_sun)
    files["dkis"] = [(undated_name(prefix("dkis")), False)]
    if new:
        files["dkis"].append((undated_name("dkis"), False))  # an old-style name in the new file
    files["ekyu"] = [(undated_name(prefix("ekyu")), False)]
    files["fket"] = [(undated_name(prefix("fket")), False)]
    if new:
        files["fket5"] = [("ketto/" + undated_name(prefix("fket5")), False)]
    files["gsyu"] = [(undated_name(prefix("gsyu")), False)]
    files["nd"] = latest("nd", c.sat) + plain(prefix("nd"), c.next_sat) + archive(prefix("nd"), c.last_sat)
    if new:
        files["jb"] = latest("jb", c.sat, c.sun) + plain(prefix("jb"), c.next_sat) + plain("j", c.sat)
    else:
        # both old spellings of 予想オッズ
        files["jb"] = latest("jb", c.sat) + [(dated_name("jb", c.sun), True)] + plain("j", c.next_sat)
    files["jb"] += archive(prefix("jb"), c.last_sun)
    files["mb"] = latest("mb", c.sat, c.sun) + archive(prefix("mb"), c.last_sat)
    files["ib"] = latest("ib", c.sat, c.sun) + archive(
        prefix("ib"), c.last_sat, c.last_sun, c.older_sat, c.year_ago_sat
    )
    files["kd"] = latest("kd", c.sat, c.sun) + archive(prefix("kd"), c.last_sun, c.older_sat)
    if new:
        files["kd"] += archive("kd", c.last_sat)
    files["lb"] = latest("lb", c.sat, c.sun) + archive(prefix("lb"), c.last_sat)
    return files


HOSTILE_FILES = [
    "../evil_hb.lzh",
    "rv3_hb/../../x.lzh",
    "C:evil.lzh",
    "rv3_hb\\x.lzh",
    "..",
    "rv3_hb\x07bell.lzh",
    # names Windows cannot hold or would silently change
    "rv3_hb000101.lzh.",
    "rv3_hb000101.lzh ",
    "rv3_hb*.lzh",
    "rv3_hb?.lzh",
    'rv3_hb"1".lzh',
    "rv3_hb<1>.lzh",
    "rv3_hb|1.lzh",
    "CON",
    "NUL.lzh",
    "lpt1.lzh",
    "Com9.lzh",
    "rv3_hb" + "9" * 250 + ".lzh",
]


def info_lines(fmt, cal, port):
    t = cal.today
    notice_day = cal.next_sat - datetime.timedelta(days=3)
    old_day = shift_month(t.year, t.month, -1)
    lines = [
        "<b>リンヴェールOnLine からのお知らせ</b><br>",
        "<hr>",
        f"■{t.year}年{t.month}月{t.day}日（{WEEKDAYS[t.weekday()]}）<br>",
        f"{cal.sat.month}月{cal.sat.day}日（土）・{cal.sun.month}月{cal.sun.day}日（日）開催分の出馬表データを公開しました。<br>",
        "特別登録出走予定馬データは毎週日曜日の夜に更新いたします。<br>",
        f'<font color="#cc0000">※{notice_day.month}月{notice_day.day}日（{WEEKDAYS[notice_day.weekday()]}）'
        "午前2時から午前6時まで、サーバー保守のためダウンロードできません。</font><br>",
        f"■{old_day[0]}年{old_day[1]}月1日<br>",
    ]
    if fmt == "rv3":
        lines.append("5代血統図データの提供を始めました。スタートページで「5代血統図」を選んでください。<br>")
    else:
        lines.append("旧形式（rv2）のデータも引き続き提供いたします。5代血統図は新形式のみです。<br>")
    lines += [
        "過去のデータは月ごとのフォルダにまとめてあります。<br>",
        f'詳しくは<a href="http://127.0.0.1:{port}/service-main/info/">お知らせページ</a>をご覧ください。<br>',
        '<font size="2" color="#666666">リンヴェールOnLine 運営事務局</font>',
    ]
    return lines


def settings_text(fmt, today, port, hostile=False, listed=(), padding=0, site=None):
    """The server settings file of format "rv3" or "rv2" as cp932 bytes with CR LF lines; site is
    the data server's address as SITE_DATA writes it ("host:port/"), by default this service."""
    cal = RaceCalendar(today)
    files = kind_files(fmt, cal)
    if hostile:
        files["hb"] = files["hb"] + [(name, False) for name in HOSTILE_FILES]
    files["hb"] = files["hb"] + [(name, False) for name in sorted(listed)]
    types = {code: SECTION_TYPES.get(code, "ABC") for code in files}

    lines = ["[INFO]"] + info_lines(fmt, cal, port) + [""]
    lines += [
        "[SITE_DATA]",
        "URL=" + (site or f"127.0.0.1:{port}/"),
        f"TYPE={DATA_SEGMENT}/{fmt}",
        "COURSE_A=course_a",
        "COURSE_B=course_b",
        "COURSE_C=course_c",
        "",
    ]
    for letter in "abc":
        lines += [f"[NEW_{letter.upper()}]", f"TYPE={letter}"]
        for code, _, _, _, _ in KINDS:
            if code in files and letter in types[code].lower():
                lines += [f"FILE={value}" for value, is_latest in files[code] if is_latest]
        lines.append("")
    for code, section, _, _, _ in KINDS:
        if code not in files:
            continue
        lines += [f"[{section}]", f"TYPE={types[code]}"]
        lines += [f"FILE={value}" for value, _ in files[code]]
        lines.append("")
    if padding:
        # a section nobody reads, to make the file as large as asked
        lines.append("[PAD]")
        lines += ["X=" + "x" * 1022] * (padding // 1026 + 1)
    if fmt == "rv2":
        lines.append("\x1a")  # written by an old tool that still ends files with Ctrl-Z
    return ("\r\n".join(lines) + "\r\n").encode("cp932")


def read_sections(data):
    """Sections of a settings file by lower-case name, first occurrence only."""
    text = data.decode("cp932", "replace")
    sections = {}
    current = None
    for raw in text.split("\n"):
        line = raw[:-1] if raw.endswith("\r") else raw
        if line in ("", "\x1a"):
            continue
        if line.startswith("[") and line.endswith("]") and len(line) >= 2:
            key = line[1:-1].lower()
            current = None if key in sections else sections.setdefault(key, [])
            continue
        if current is not None:
            current.append(line)
    return sections


def section_value(lines, key):
    for line in lines:
        head, sep, value = line.partition("=")
        if sep and head.lower() == key.lower():
            return value
    return ""


def offered_files(data):
    """{course folder: set of "sub/name" or "name"} of a settings file: what the data server
    hands out under each course folder."""
    sections = read_sections(data)
    site = sections.get("site_data", [])
    result = {}
    for letter in "abc":
        folder = section_value(site, "COURSE_" + letter.upper())
        offered = result.setdefault(folder, set())
        for name, lines in sections.items():
            if name in ("info", "site_data") or letter not in section_value(lines, "TYPE").lower():
                continue
            for line in lines:
                if not line.startswith("FILE="):
                    continue
                pieces = line[5:].split("/")
                offered.add(pieces[0] + "/" + pieces[1] if len(pieces) >= 2 else pieces[0])
    return result
