#!/usr/bin/python3
# Reads the Windows resources back from built executables and checks what every shipped
# Tessavo executable must carry (cmake/windows_resources.cmake): the version information
# (CompanyName Quenlor, ProductName Tessavo, the Chinese FileDescription of the file, the
# build stamp as FileVersion and ProductVersion text and as the numeric version
# YYYY.MMDD.HHMM.SS), the manifest (asInvoker, Windows 10/11, PerMonitorV2, common controls 6,
# no UTF-8 code page) and the icon IDI_ICON1 in 16, 24, 32, 48, 64 and 256 pixels.
#   check_windows_resources.py [--stamp "YYYY-MM-DD HH:MM:SS"] FILE.exe...
#       without --stamp each file's stamp must only be one and agree with its numbers
#   check_windows_resources.py --numeric STAMP     prints the numeric version of a stamp
#   check_windows_resources.py --show FILE.exe     prints the stamp of the file
# Debian's Python with python3-pefile (scripts/lib/common.sh installs it). Exit code 1 when a
# check fails.
import os
import re
import struct
import sys

DESCRIPTIONS = {
    "tessavo.exe": "断线记录与巡线车报告对比",
    "copy_and_run.exe": "Tessavo 升级替换程序",
    "tessavo-compare.exe": "Tessavo 断线对比命令行工具",
    "tessavo-filelib.exe": "Tessavo 文件库命令行工具",
}
ICON_SIZES = [16, 24, 32, 48, 64, 256]
WINDOWS_10_GUID = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
STAMP = re.compile(r"^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)$")


def numeric(stamp):
    m = STAMP.match(stamp)
    if not m:
        raise ValueError(f"not a build stamp: {stamp!r}")
    y, mo, d, h, mi, s = (int(x) for x in m.groups())
    return (y, mo * 100 + d, h * 100 + mi, s)


def resources(pe):
    """{(type, name-or-id): [data bytes, ...]}"""
    found = {}
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return found
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for rname in getattr(rtype, "directory", None).entries if hasattr(rtype, "directory") else []:
            name = str(rname.name) if rname.name is not None else rname.id
            for lang in rname.directory.entries:
                d = lang.data.struct
                found.setdefault((rtype.id, name), []).append(pe.get_data(d.OffsetToData, d.Size))
    return found


def version_strings(pe):
    strings = {}
    for info in getattr(pe, "FileInfo", []) or []:
        for entry in info:
            for table in getattr(entry, "StringTable", []) or []:
                for k, v in table.entries.items():
                    strings[k.decode("utf-8")] = v.decode("utf-8")
    return strings


def fixed_version(pe):
    f = pe.VS_FIXEDFILEINFO[0]
    file_v = (f.FileVersionMS >> 16, f.FileVersionMS & 0xFFFF, f.FileVersionLS >> 16, f.FileVersionLS & 0xFFFF)
    prod_v = (f.ProductVersionMS >> 16, f.ProductVersionMS & 0xFFFF, f.ProductVersionLS >> 16, f.ProductVersionLS & 0xFFFF)
    return file_v, prod_v


def check(path, stamp):
    import pefile

    problems = []
    name = os.path.basename(path)
    pe = pefile.PE(path)
    strings = version_strings(pe)
    if not strings:
        return [f"{name}: no version information"]
    expect = {
        "CompanyName": "Quenlor",
        "ProductName": "Tessavo",
        "FileDescription": DESCRIPTIONS.get(name.lower()),
        "OriginalFilename": name if name.lower() != "tessavo.exe" else "Tessavo.exe",
    }
    for key, value in expect.items():
        if value is not None and strings.get(key) != value:
            problems.append(f"{name}: {key} is {strings.get(key)!r}, not {value!r}")
    own = strings.get("FileVersion", "")
    if strings.get("ProductVersion") != own:
        problems.append(f"{name}: ProductVersion {strings.get('ProductVersion')!r} is not FileVersion {own!r}")
    if stamp is not None and own != stamp:
        problems.append(f"{name}: FileVersion {own!r} is not the stamp {stamp!r}")
    try:
        want = numeric(own)
        file_v, prod_v = fixed_version(pe)
        if file_v != want or prod_v != want:
            problems.append(f"{name}: numeric versions {file_v} / {prod_v}, not {want} of {own!r}")
    except ValueError as e:
        problems.append(f"{name}: {e}")

    res = resources(pe)
    manifests = res.get((24, 1), [])
    if len(manifests) != 1 or sum(1 for k in res if k[0] == 24) != 1:
        problems.append(f"{name}: not exactly one manifest (id 1): {[k for k in res if k[0] == 24]}")
    else:
        text = manifests[0].decode("utf-8")
        for needle in ['level="asInvoker"', WINDOWS_10_GUID, ">PerMonitorV2<",
                       'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"']:
            if needle not in re.sub(r"\s+", " ", text):
                problems.append(f"{name}: the manifest lacks {needle}")
        if "activeCodePage" in text:
            problems.append(f"{name}: the manifest sets an active code page")
    groups = res.get((14, "IDI_ICON1"), [])
    if len(groups) != 1:
        problems.append(f"{name}: no icon group IDI_ICON1 (icon groups: {[k for k in res if k[0] == 14]})")
    else:
        group = groups[0]
        _, kind, count = struct.unpack_from("<HHH", group, 0)
        sizes = []
        for i in range(count):
            w, h, _, _, _, bits, _, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            sizes.append(w or 256)
            if (w or 256) != (h or 256) or bits != 32:
                problems.append(f"{name}: icon {i} is {w}x{h} in {bits} bits")
            if (3, icon_id) not in res:
                problems.append(f"{name}: icon {icon_id} of the group is missing")
        if kind != 1 or sorted(sizes) != ICON_SIZES:
            problems.append(f"{name}: icon sizes {sorted(sizes)}, not {ICON_SIZES}")
    if not problems:
        print(f"   ok    {name}: {strings.get('FileDescription')} {own} "
              f"({'.'.join(map(str, fixed_version(pe)[0]))}), manifest, icon {ICON_SIZES}")
    return problems


def main(argv):
    if len(argv) == 2 and argv[0] == "--numeric":
        print(".".join(str(p) for p in numeric(argv[1])))
        return 0
    if len(argv) == 2 and argv[0] == "--show":
        import pefile
        print(version_strings(pefile.PE(argv[1])).get("FileVersion", ""))
        return 0
    stamp = None
    if len(argv) >= 2 and argv[0] == "--stamp":
        stamp = argv[1]
        argv = argv[2:]
    if not argv:
        print(__doc__ or "usage: check_windows_resources.py [--stamp STAMP] FILE.exe...", file=sys.stderr)
        return 2
    problems = []
    for path in argv:
        problems += check(path, stamp)
    for p in problems:
        print(f"   FAIL  {p}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
