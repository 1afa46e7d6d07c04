#!/usr/bin/env python3
"""Writes home-archive.xml and home-archive.bplist: one keyed archive, laid out
object by object the way the home platform's archiver lays out a configuration
(containers numbered before their children, keys before values, each class
entry after the first object of that class, equal strings stored once), in
both property-list encodings. The encoders below are written out here rather
than taken from a library, so the test reads bytes that our own reader did not
produce. Run it from this folder after changing the table."""

import base64
import struct


class UID:
    def __init__(self, value):
        self.value = value


U = UID


def cls(name, *supers):
    return {"$classname": name, "$classes": [name, *supers, "NSObject"]}


objects = [
    "$null",                                                            # 0
    {"NS.objects": [U(2), U(45)], "$class": U(58)},                     # 1 root NSArray
    {"NS.keys": [U(3), U(4), U(5), U(6), U(7), U(8), U(9), U(10), U(11), U(12), U(13), U(14), U(15), U(16)],
     "NS.objects": [U(17), U(18), U(19), U(20), U(21), U(22), U(23), U(24), U(25), U(27), U(30), U(32), U(42),
                    U(43)],
     "$class": U(57)},                                                  # 2 first object, NSMutableDictionary
    "tarvoClassName",                                                   # 3
    "enabled",                                                          # 4
    "count",                                                            # 5
    "offset",                                                           # 6
    "limit",                                                            # 7
    "ratio",                                                            # 8
    "name",                                                             # 9
    "digest",                                                           # 10
    "created",                                                          # 11
    "site",                                                             # 12
    "note",                                                             # 13
    "rules",                                                            # 14
    "label",                                                            # 15
    "payload",                                                          # 16
    "TRVPreferences",                                                   # 17
    True,                                                               # 18
    42,                                                                 # 19
    -7,                                                                 # 20
    5000000000,                                                         # 21
    0.25,                                                               # 22
    "Zo\u00eb \u2013 Gr\u00fc\u00dfe",                                  # 23 not ASCII: UTF-16 in binary
    bytes([0x00, 0x01, 0x02, 0xFF]),                                    # 24
    {"NS.time": 631152000.5, "$class": U(26)},                          # 25 2021-01-01 00:00:00.5 UTC
    cls("NSDate"),                                                      # 26
    {"NS.base": U(0), "NS.relative": U(28), "$class": U(29)},           # 27
    "https://updates.example.net/tarvo/version.txt",                    # 28
    cls("NSURL"),                                                       # 29
    {"$class": U(31)},                                                  # 30 NSNull
    cls("NSNull"),                                                      # 31
    {"NS.objects": [U(33)], "$class": U(41)},                           # 32 NSMutableArray of rules
    {"NS.keys": [U(34), U(35), U(36), U(37)],
     "NS.objects": [U(38), U(39), U(40), U(44)], "$class": U(57)},      # 33 a rule
    "TarvoClassName",                                                   # 34
    "ports",                                                            # 35
    "interface",                                                        # 36
    "description",                                                      # 37
    "TRVRule",                                                          # 38
    {"NS.objects": [U(46), U(47)], "$class": U(41)},                    # 39 ports
    "lo0",                                                              # 40
    cls("NSMutableArray", "NSArray"),                                   # 41
    {"NS.string": "Block List", "$class": U(48)},                       # 42 NSMutableString
    {"NS.data": b"tarvo", "$class": U(49)},                             # 43 NSMutableData
    "",                                                                 # 44
    {"NS.keys": [U(3), U(9), U(14), U(50), U(51)],
     "NS.objects": [U(52), U(23), U(32), U(53), U(54)], "$class": U(59)},  # 45 second object, NSDictionary
    "22",                                                               # 46
    "6000:6010",                                                        # 47
    cls("NSMutableString", "NSString"),                                 # 48
    cls("NSMutableData", "NSData"),                                     # 49
    "addresses",                                                        # 50
    "home",                                                             # 51
    "TRVGroup",                                                         # 52
    {"NS.objects": [], "$class": U(58)},                                # 53 empty NSArray
    {"NS.base": U(55), "NS.relative": U(56), "$class": U(29)},          # 54 URL relative to 55
    {"NS.base": U(0), "NS.relative": U(60), "$class": U(29)},           # 55
    "docs/index.html",                                                  # 56
    cls("NSMutableDictionary", "NSDictionary"),                         # 57
    cls("NSArray"),                                                     # 58
    cls("NSDictionary"),                                                # 59
    "https://example.net/tarvo/",                                       # 60
]

archive = {
    "$version": 100000,
    "$archiver": "NSKeyedArchiver",
    "$top": {"root": U(1)},
    "$objects": objects,
}


# -- XML ----------------------------------------------------------------------

def xml_escape(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def xml_value(v, indent):
    tabs = "\t" * indent
    if isinstance(v, UID):
        return (f"{tabs}<dict>\n{tabs}\t<key>CF$UID</key>\n{tabs}\t<integer>{v.value}</integer>\n"
                f"{tabs}</dict>\n")
    if isinstance(v, bool):
        return f"{tabs}<{'true' if v else 'false'}/>\n"
    if isinstance(v, int):
        return f"{tabs}<integer>{v}</integer>\n"
    if isinstance(v, float):
        return f"{tabs}<real>{v!r}</real>\n"
    if isinstance(v, str):
        return f"{tabs}<string>{xml_escape(v)}</string>\n"
    if isinstance(v, bytes):
        return f"{tabs}<data>\n{tabs}{base64.b64encode(v).decode()}\n{tabs}</data>\n"
    if isinstance(v, list):
        if not v:
            return f"{tabs}<array/>\n"
        return f"{tabs}<array>\n" + "".join(xml_value(e, indent + 1) for e in v) + f"{tabs}</array>\n"
    if isinstance(v, dict):
        out = f"{tabs}<dict>\n"
        for k, e in v.items():
            out += f"{tabs}\t<key>{xml_escape(k)}</key>\n" + xml_value(e, indent + 1)
        return out + f"{tabs}</dict>\n"
    raise TypeError(v)


def to_xml(root):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" '
            '"http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n'
            '<plist version="1.0">\n' + xml_value(root, 0) + "</plist>\n").encode("utf-8")


# -- binary (bplist00) --------------------------------------------------------

def scalar_key(v):
    # Python counts True as 1 and 1 as 1.0; the format does not.
    if isinstance(v, UID):
        return ("uid", v.value)
    return (type(v).__name__, v)


def flatten(root):
    """Object table: containers each get a slot, equal scalars share one."""
    table = []
    seen = {}

    def add(v):
        if isinstance(v, (list, dict)):
            index = len(table)
            table.append(None)
            if isinstance(v, list):
                table[index] = ("array", [add(e) for e in v])
            else:
                keys = [add(k) for k in v]
                values = [add(e) for e in v.values()]
                table[index] = ("dict", keys, values)
            return index
        key = scalar_key(v)
        if key not in seen:
            seen[key] = len(table)
            table.append(("scalar", v))
        return seen[key]

    add(root)
    return table


def marker_with_length(high, n):
    if n < 15:
        return bytes([high | n])
    return bytes([high | 0x0F]) + encode_int(n)


def encode_int(n):
    if 0 <= n < 1 << 8:
        return b"\x10" + struct.pack(">B", n)
    if 0 <= n < 1 << 16:
        return b"\x11" + struct.pack(">H", n)
    if 0 <= n < 1 << 32:
        return b"\x12" + struct.pack(">I", n)
    return b"\x13" + struct.pack(">q", n)


def encode_scalar(v):
    if isinstance(v, UID):
        if v.value < 1 << 8:
            return b"\x80" + struct.pack(">B", v.value)
        return b"\x81" + struct.pack(">H", v.value)
    if isinstance(v, bool):
        return b"\x09" if v else b"\x08"
    if isinstance(v, int):
        return encode_int(v)
    if isinstance(v, float):
        return b"\x23" + struct.pack(">d", v)
    if isinstance(v, bytes):
        return marker_with_length(0x40, len(v)) + v
    if isinstance(v, str):
        if all(ord(c) < 128 for c in v):
            return marker_with_length(0x50, len(v)) + v.encode("ascii")
        units = v.encode("utf-16-be")
        return marker_with_length(0x60, len(units) // 2) + units
    raise TypeError(v)


def to_binary(root):
    table = flatten(root)
    ref_size = 1 if len(table) < 1 << 8 else 2
    ref_format = ">B" if ref_size == 1 else ">H"

    def refs(indexes):
        return b"".join(struct.pack(ref_format, i) for i in indexes)

    body = b"bplist00"
    offsets = []
    for entry in table:
        offsets.append(len(body))
        if entry[0] == "scalar":
            body += encode_scalar(entry[1])
        elif entry[0] == "array":
            body += marker_with_length(0xA0, len(entry[1])) + refs(entry[1])
        else:
            body += marker_with_length(0xD0, len(entry[1])) + refs(entry[1]) + refs(entry[2])
    table_offset = len(body)
    offset_size = 1 if table_offset < 1 << 8 else 2 if table_offset < 1 << 16 else 4
    offset_format = {1: ">B", 2: ">H", 4: ">I"}[offset_size]
    body += b"".join(struct.pack(offset_format, o) for o in offsets)
    body += bytes(6) + struct.pack(">BBQQQ", offset_size, ref_size, len(table), 0, table_offset)
    return body


if __name__ == "__main__":
    with open("home-archive.xml", "wb") as f:
        f.write(to_xml(archive))
    with open("home-archive.bplist", "wb") as f:
        f.write(to_binary(archive))
