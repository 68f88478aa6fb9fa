#!/usr/bin/env python3
# Prints what a Windows shortcut (.lnk, MS-SHLLINK) points to, one "name=value" a line:
# target (the LinkInfo's local path, Unicode when the link holds it), workdir, icon, args,
# description. For the checks of scripts/test-windows-program.
#   lnk_info.py FILE.lnk
import struct
import sys


def idlist_path(idlist):
    """The path of an ID list of a drive and file system items, the names taken from the items'
    Unicode part as wine writes it (FileStructW: its offset in the item's last two bytes, the
    name 20 bytes into it); None for anything else."""
    names = []
    pos = 0
    while pos + 2 <= len(idlist):
        size = struct.unpack_from("<H", idlist, pos)[0]
        if size == 0:
            break
        item = idlist[pos:pos + size]
        kind = item[2] & 0x7F
        if kind in (0x2F, 0x23, 0x25, 0x29):  # a drive: "C:\"
            names = [item[3:6].decode("ascii", errors="replace").rstrip("\\\0")]
        elif kind in (0x31, 0x32, 0x35, 0x36) and names:  # a folder, a file
            offset = struct.unpack_from("<H", item, size - 2)[0]
            start = offset + 20
            end = start
            while end + 1 < size and item[end:end + 2] != b"\0\0":
                end += 2
            if offset <= 0 or start >= size:
                return None
            names.append(item[start:end].decode("utf-16-le", errors="replace"))
        pos += size
    return "\\".join(names) if len(names) > 1 else None


def main(path):
    data = open(path, "rb").read()
    if len(data) < 0x4C or struct.unpack_from("<I", data, 0)[0] != 0x4C:
        raise SystemExit(f"{path}: not a shell link")
    flags = struct.unpack_from("<I", data, 0x14)[0]
    unicode = flags & 0x80
    pos = 0x4C
    info = {}
    if flags & 0x1:  # HasLinkTargetIDList
        size = struct.unpack_from("<H", data, pos)[0]
        path = idlist_path(data[pos + 2:pos + 2 + size])
        if path:
            info["idlist"] = path
        pos += 2 + size
    if flags & 0x2:  # HasLinkInfo
        size, header, link_flags, _, base, _, suffix = struct.unpack_from("<7I", data, pos)
        if link_flags & 0x1:  # VolumeIDAndLocalBasePath
            if header >= 0x24:
                base_w = struct.unpack_from("<I", data, pos + 0x1C)[0]
                end = pos + base_w
                while data[end:end + 2] != b"\0\0":
                    end += 2
                info["target"] = data[pos + base_w:end].decode("utf-16-le")
            else:
                end = data.index(b"\0", pos + base)
                raw = data[pos + base:end]
                try:
                    info["target"] = raw.decode("ascii")
                except UnicodeDecodeError:
                    info["target"] = raw.decode("gbk", errors="replace")
        pos += size
    for flag, name in ((0x4, "description"), (0x8, "relative"), (0x10, "workdir"),
                       (0x20, "args"), (0x40, "icon")):
        if flags & flag:
            count = struct.unpack_from("<H", data, pos)[0]
            pos += 2
            width = 2 if unicode else 1
            raw = data[pos:pos + count * width]
            pos += count * width
            info[name] = raw.decode("utf-16-le" if unicode else "gbk", errors="replace").rstrip("\0")
    # The LinkInfo's path is in the ANSI code page unless the link holds it in Unicode too (wine
    # writes it in ANSI only): where that lost characters, the ID list's names stand for it.
    if "?" in info.get("target", "?") and "idlist" in info:
        info["target"] = info["idlist"]
    for key, value in info.items():
        print(f"{key}={value}")


if __name__ == "__main__":
    main(sys.argv[1])
