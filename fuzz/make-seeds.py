#!/usr/bin/env python3
"""Writes the seed corpora: the hand-laid archive fixtures of the foundation
tests, a tiny archive, property lists holding every kind of value in both
encodings, and inputs the fuzzers once found. Run from this folder."""

import datetime
import importlib.util
import pathlib
import shutil
import struct

here = pathlib.Path(__file__).resolve().parent
data = here.parent / "platform" / "foundation" / "tests" / "data"
spec = importlib.util.spec_from_file_location("fixture", data / "make-home-archive.py")
fixture = importlib.util.module_from_spec(spec)
spec.loader.exec_module(fixture)
U = fixture.UID


class Date:
    def __init__(self, seconds):
        self.seconds = seconds


# Dates are the one kind the archive fixture does not need; teach both writers.
_scalar, _xml = fixture.encode_scalar, fixture.xml_value


def encode_scalar(v):
    if isinstance(v, Date):
        return b"\x33" + struct.pack(">d", v.seconds)
    return _scalar(v)


def xml_value(v, indent):
    if isinstance(v, Date):
        when = datetime.datetime(2001, 1, 1, tzinfo=datetime.timezone.utc) + datetime.timedelta(seconds=v.seconds)
        return "\t" * indent + f"<date>{when.strftime('%Y-%m-%dT%H:%M:%SZ')}</date>\n"
    return _xml(v, indent)


fixture.encode_scalar, fixture.xml_value = encode_scalar, xml_value
fixture.scalar_key = lambda v: ("date", v.seconds) if isinstance(v, Date) else (
    ("uid", v.value) if isinstance(v, U) else (type(v).__name__, v))

every_kind = {
    "text": "pf.conf",
    "wide": "Gr\u00fc\u00dfe \u2013 \u4e2d",
    "count": 300000,
    "negative": -1,
    "big": 1 << 40,
    "ratio": 1.5,
    "on": True,
    "off": False,
    "blob": bytes(range(20)),
    "when": Date(631152000.0),
    "list": ["a", [], {}, 7],
    "ref": U(3),
}

tiny_archive = {
    "$version": 100000, "$archiver": "NSKeyedArchiver", "$top": {"root": U(1)},
    "$objects": ["$null", {"NS.objects": [U(2)], "$class": U(3)}, "x",
                 {"$classname": "NSArray", "$classes": ["NSArray", "NSObject"]}],
}

keyed = here / "corpus" / "keyed_archive"
plists = here / "corpus" / "property_list"
for name in ("home-archive.xml", "home-archive.bplist"):
    shutil.copyfile(data / name, keyed / name)
(keyed / "tiny.bplist").write_bytes(fixture.to_binary(tiny_archive))
(keyed / "tiny.xml").write_bytes(fixture.to_xml(tiny_archive))
(plists / "every-kind.bplist").write_bytes(fixture.to_binary(every_kind))
(plists / "every-kind.xml").write_bytes(fixture.to_xml(every_kind))
(plists / "array.bplist").write_bytes(fixture.to_binary([every_kind, ["nested", [1, 2.0]]]))

# Inputs that once crashed the reader or broke a round trip, kept as regressions.
(plists / "utf16-key-with-nul.bplist").write_bytes(fixture.to_binary({"\u00fc\u0000": 1}))
(plists / "one-object-referenced-five-times.bplist").write_bytes(fixture.to_binary([True] * 5))
(plists / "date-1905.bplist").write_bytes(fixture.to_binary(Date(-3e9)))
(plists / "date-1905.xml").write_bytes(fixture.to_xml(Date(-3e9)))
