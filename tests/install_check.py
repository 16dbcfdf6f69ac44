#!/usr/bin/env python3
"""Installs the built program into a temporary prefix and checks the installed tree.

The installed program must answer --version without a display, start offscreen from the prefix
and find the help pages installed with it (not those of the build or source tree); the desktop
entry and the metainfo must pass their validators; every icon must be a PNG of its size; the
manual page must document every option --help prints; the copyright file must be in Debian's
machine-readable format and the changelog's latest entry must be this version. The Windows icon
file, drawn on every system, must hold every icon size.
"""

import argparse
import gzip
import os
import re
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)
    return condition


def run(args, env, timeout=60):
    return subprocess.run(args, env=env, capture_output=True, text=True, timeout=timeout)


def png_size_of(data):
    if len(data) < 24 or data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def png_size(path):
    return png_size_of(path.read_bytes()[:24])


def icon_file_sizes(path):
    """The sizes of the PNG images in a Windows icon file, in its order; None when it is not one."""
    data = path.read_bytes()
    if len(data) < 6 or struct.unpack("<HHH", data[:6])[:2] != (0, 1):
        return None
    sizes = []
    for index in range(struct.unpack("<H", data[4:6])[0]):
        entry = data[6 + 16 * index:22 + 16 * index]
        if len(entry) < 16:
            return None
        width, height, _, _, _, _, length, offset = struct.unpack("<BBBBHHII", entry)
        image = data[offset:offset + length]
        if len(image) != length or png_size_of(image) != (width or 256, height or 256):
            return None
        sizes.append(width or 256)
    return sizes


def gzip_text(path):
    """The text of a file gzipped as Debian wants it (-9, no name, no time stamp), else None."""
    data = path.read_bytes()
    # Header: magic, method, flags, time stamp (4 bytes), extra flags (2: strongest), system.
    if len(data) < 10 or data[:3] != b"\x1f\x8b\x08":
        check(False, f"{path.name} is not gzipped")
        return None
    check(data[3] & 0x08 == 0, f"{path.name} carries a file name")
    check(data[4:8] == b"\0\0\0\0", f"{path.name} carries a time stamp")
    check(data[8] == 2, f"{path.name} is not compressed at the strongest level")
    return gzip.decompress(data).decode("utf-8")


def man_options(page):
    """The options the manual page's OPTIONS section describes (the tag lines after .TP)."""
    section = re.search(r"^\.SH OPTIONS\n(.*?)^\.SH ", page, re.S | re.M)
    if not section:
        return set()
    tags = re.findall(r"^\.TP\n(.*)$", section.group(1), re.M)
    return {option.replace("\\-", "-") for tag in tags for option in re.findall(r"(?:\\-)+[a-z?]+(?:\\-[a-z]+)*", tag)}


def help_options(text):
    """The options --help prints: "-h, --help, -?  Displays this help." as -h, --help, -?, and
    "--schedule <HH:MM>  ..." as --schedule."""
    options = set()
    for line in text.splitlines():
        head = line.strip().split("  ")[0]
        if head.startswith("-"):
            options.update(part.split()[0] for part in head.split(",") if part.strip())
    return options


def home_environment(root):
    """A home of its own: nothing of the member's (or another test's) settings or instance."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "VELMIRA_ENDPOINTS")}
    for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "home/.config"),
                      ("XDG_DATA_HOME", "home/.local/share"), ("XDG_CACHE_HOME", "home/.cache"),
                      ("XDG_RUNTIME_DIR", "run")):
        path = root / sub
        path.mkdir(parents=True, exist_ok=True)
        env[name] = str(path)
    (root / "run").chmod(0o700)
    return env


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--config", default="")
    parser.add_argument("--app-id", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--help-dir", required=True)
    parser.add_argument("--desktop-file-validate", default="")
    parser.add_argument("--appstreamcli", default="")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="velmira-install-") as temp:
        temp = Path(temp)
        prefix = temp / "prefix"
        command = [args.cmake, "--install", args.build_dir, "--prefix", str(prefix)]
        if args.config:
            command += ["--config", args.config]
        installed = run(command, os.environ.copy(), timeout=120)
        if not check(installed.returncode == 0, "cmake --install failed:\n" + installed.stdout + installed.stderr):
            return 1

        program = prefix / "bin" / "velmira"
        share = prefix / "share"
        desktop = share / "applications" / (args.app_id + ".desktop")
        metainfo = share / "metainfo" / (args.app_id + ".metainfo.xml")
        help_dir = prefix / args.help_dir
        for path in (program, desktop, metainfo, help_dir / "toc.txt", help_dir / "index.html",
                     share / "icons/hicolor/scalable/apps" / (args.app_id + ".svg")):
            check(path.is_file(), f"not installed: {path.relative_to(prefix)}")
        check(os.access(program, os.X_OK), "the program is not executable")
        for size in ICON_SIZES:
            icon = share / f"icons/hicolor/{size}x{size}/apps/{args.app_id}.png"
            if check(icon.is_file(), f"not installed: {icon.relative_to(prefix)}"):
                check(png_size(icon) == (size, size), f"{icon.name} at {size}: not a {size}x{size} PNG")

        # The Windows icon file the build draws beside (installed only there): every size, each
        # a PNG of its size.
        windows_icon = Path(args.build_dir) / "velmira.ico"
        if check(windows_icon.is_file(), "the build drew no velmira.ico"):
            check(icon_file_sizes(windows_icon) == list(ICON_SIZES),
                  f"velmira.ico holds {icon_file_sizes(windows_icon)}, not PNGs of {list(ICON_SIZES)}")

        # The desktop entry starts the installed program by name and shows the installed icon.
        if desktop.is_file():
            entry = dict(line.split("=", 1) for line in desktop.read_text(encoding="utf-8").splitlines()
                         if "=" in line)
            check(entry.get("Exec", "").split()[0:1] == [program.name], "the desktop entry does not start velmira")
            check(entry.get("Icon") == args.app_id, "the desktop entry names another icon")
            check(entry.get("Categories") == "Network;FileTransfer;", "the desktop entry's categories")
            check("Name[ja]" in entry and "Name" in entry, "the desktop entry needs English and Japanese names")

        for tool, name, tool_args, target in (
                (args.desktop_file_validate, "desktop-file-validate (desktop-file-utils)", [], desktop),
                (args.appstreamcli, "appstreamcli (appstream)", ["validate", "--no-net"], metainfo)):
            if not check(bool(tool) and Path(tool).is_file(), f"{name} is not installed"):
                continue
            result = run([tool, *tool_args, str(target)], os.environ.copy())
            check(result.returncode == 0, f"{name} refuses {target.name}:\n{result.stdout}{result.stderr}")

        env = home_environment(temp)
        # Without any display: the version is answered before a window system is asked.
        version = run([str(program), "--version"], env)
        check(version.returncode == 0 and version.stdout == f"Velmira 2 {args.version}\n",
              f"--version printed {version.stdout!r} (exit {version.returncode}) {version.stderr}")
        usage = run([str(program), "--help"], env)
        check(usage.returncode == 0 and "--version" in usage.stdout and "--help" in usage.stdout,
              f"--help printed {usage.stdout!r} (exit {usage.returncode})")

        # The manual page documents what --help prints, and names this version.
        manual = share / "man/man1/velmira.1.gz"
        if check(manual.is_file(), "not installed: share/man/man1/velmira.1.gz"):
            page = gzip_text(manual)
            if page is not None:
                check(re.search(r'^\.TH VELMIRA 1 "[^"]+" "Velmira 2 ' + re.escape(args.version) + '"', page, re.M),
                      "the manual page's title line does not name this version")
                printed = help_options(usage.stdout)
                documented = man_options(page)
                check(printed and printed == documented,
                      f"--help prints {sorted(printed)}, the manual page documents {sorted(documented)}")

        # The copyright file in Debian's machine-readable format, and the changelog.
        doc = share / "doc/velmira"
        copyright_file = doc / "copyright"
        if check(copyright_file.is_file(), "not installed: share/doc/velmira/copyright"):
            text = copyright_file.read_text(encoding="utf-8")
            paragraphs = [p for p in re.split(r"\n\s*\n", text.strip()) if p]
            check(paragraphs[0].startswith(
                "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"),
                "the copyright file does not open with the machine-readable format's Format field")
            files = [p for p in paragraphs if p.startswith("Files:")]
            check(any(p.startswith("Files: *\n") for p in files), "the copyright file has no Files: * paragraph")
            for paragraph in files:
                fields = dict(re.findall(r"^([A-Za-z-]+):[ \t]*(.*)$", paragraph, re.M))
                check(fields.get("Copyright") and fields.get("License"),
                      f"a Files paragraph without Copyright or License: {paragraph.splitlines()[0]}")
                license_name = fields.get("License", "")
                # A licence named without its text needs a stand-alone paragraph with the text.
                if license_name and "\n " not in paragraph.split("License:", 1)[1]:
                    check(any(p.startswith(f"License: {license_name}\n ") for p in paragraphs),
                          f"the licence {license_name} has no text in the copyright file")
        changelog = doc / "changelog.gz"
        if check(changelog.is_file(), "not installed: share/doc/velmira/changelog.gz"):
            text = gzip_text(changelog)
            if text is not None:
                check(re.match(r"velmira \(" + re.escape(args.version) + r"\) [a-z-]+; urgency=[a-z]+\n", text),
                      f"the changelog's latest entry is not velmira ({args.version}): {text.splitlines()[0]!r}")

        # A member with provider and course set, so the first-run prompt stays away.
        config = Path(env["XDG_CONFIG_HOME"]) / "Velmira"
        config.mkdir(parents=True, exist_ok=True)
        (config / "Velmira.ini").write_text("[frmOption]\ngProvider=0\ngCourse=0\n", encoding="utf-8")
        env.update(QT_QPA_PLATFORM="offscreen", VELMIRA_SELF_CHECK="1")
        if os.geteuid() == 0:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        started = run([str(program)], env, timeout=120)
        report = dict(line.split("=", 1) for line in started.stdout.splitlines() if "=" in line)
        check(started.returncode == 0 and report.get("help-found") == "yes",
              f"the installed program did not find its help (exit {started.returncode}):\n"
              f"{started.stdout}{started.stderr}")
        check(report.get("help-folder") == str(help_dir.resolve()),
              f"help pages taken from {report.get('help-folder')!r}, not from the install {help_dir.resolve()}")
        check(report.get("help-page", "").startswith(str(help_dir.resolve()) + os.sep),
              f"help page shown: {report.get('help-page')!r}")

    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    print("installed tree ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
