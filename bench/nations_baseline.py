#!/usr/bin/env python3
"""The nations database build in plain Python, for the benchmark's baseline.

Reads the five registry files of FOLDER in registry order, cuts each IPv4
range with ipaddress.summarize_address_range, keeps the countries listed in
CODES (one per line) under their lower-case code and writes OUT as a binary
property list.  Usage: nations_baseline.py FOLDER CODES OUT
"""
import ipaddress
import plistlib
import sys

REGISTRIES = ("afrinic", "arin", "ripe", "apnic", "lacnic")
LAST = 2**32 - 1


def main():
    folder, codes_file, out = sys.argv[1:4]
    with open(codes_file, encoding="ascii") as f:
        codes = set(f.read().split())
    world = {}
    for whois in REGISTRIES:
        with open(f"{folder}/delegated-{whois}-extended-latest", encoding="utf-8") as f:
            text = f.read()
        for line in text.split("\n"):
            if not line:
                continue
            fields = line.split("|")
            if len(fields) < 7 or fields[2] != "ipv4" or not fields[1]:
                continue
            try:
                first = ipaddress.IPv4Address(fields[3])
                count = int(fields[4])
            except ValueError:
                continue
            if count <= 0:
                continue
            last = ipaddress.IPv4Address(min(int(first) + count - 1, LAST))
            blocks = world.setdefault(fields[1], [])
            for network in ipaddress.summarize_address_range(first, last):
                # The database holds prefixes 1 to 32: the whole space is two /1.
                if network.prefixlen == 0:
                    blocks.extend(str(half) for half in network.subnets(prefixlen_diff=1))
                else:
                    blocks.append(str(network))
    database = {code.lower(): blocks for code, blocks in world.items() if code in codes}
    with open(out, "wb") as f:
        plistlib.dump(database, f, fmt=plistlib.FMT_BINARY)


if __name__ == "__main__":
    main()
