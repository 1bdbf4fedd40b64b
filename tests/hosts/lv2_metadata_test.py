#!/usr/bin/env python3
"""What LV2 hosts read from VX-7's bundle besides the ports' ranges (standard library only).

  lv2_metadata_test.py BUNDLE URI

Reads the plug-in as hosts do, through lilv (lv2info, with only this bundle on LV2_PATH), and
the bundle's dsp.ttl for the ports' units, and fails unless:
  - exactly the frequency ports, the ones whose unit is Hz, are logarithmic (pprop:logarithmic),
    each with a range above zero, so that hosts' sliders run over the decades evenly;
  - the maintainer has no e-mail address, the maker having none (an empty "foaf:mbox <>" reads
    as the address of dsp.ttl itself), and keeps the homepage.
"""

import os
import re
import subprocess
import sys
import tempfile

LOGARITHMIC = "http://lv2plug.in/ns/ext/port-props#logarithmic"
FREQUENCY_PORTS = {"eq1Freq", "eq2Freq", "eq3Freq", "eq4Freq", "resoLowFreq", "resoHighFreq"}
HOMEPAGE = "https://velmora.audio"

failures = []


def expect(condition, message):
    if not condition:
        failures.append(message)


def lv2info(bundle, uri):
    """lv2info's report of the plug-in, with only this bundle where lilv looks."""
    with tempfile.TemporaryDirectory(prefix="vx7-lv2-metadata.") as folder:
        os.symlink(os.path.abspath(bundle), os.path.join(folder, "VX-7.lv2"))
        env = dict(os.environ, LV2_PATH=folder)
        result = subprocess.run(["lv2info", uri], env=env, capture_output=True, text=True, timeout=60)
    if result.returncode != 0 or not result.stdout.strip():
        print(f"lv2info could not read {uri}:\n{result.stdout}{result.stderr}")
        sys.exit(1)
    return result.stdout


def ports(report):
    """symbol -> {"properties": [...], "minimum": float or None} from lv2info's port blocks."""
    found = {}
    for block in re.split(r"\n\tPort \d+:\n", report)[1:]:
        fields, key = {}, None
        for line in block.splitlines():
            match = re.match(r"\t\t(\w[\w ]*):\s*(.*)$", line)
            if match:
                key = match.group(1)
                fields.setdefault(key, []).append(match.group(2).strip())
            elif key and line.startswith("\t\t\t"):
                fields[key].append(line.strip())
        symbol = fields.get("Symbol", [None])[0]
        minimum = fields.get("Minimum")
        found[symbol] = {"properties": fields.get("Properties", []),
                         "minimum": float(minimum[0]) if minimum else None}
    return found


def units(bundle):
    """symbol -> unit name (units:NAME) from dsp.ttl's port descriptions."""
    with open(os.path.join(bundle, "dsp.ttl"), encoding="utf-8") as f:
        text = f.read()
    found = {}
    for port in re.split(r"\]\s*,\s*\[|lv2:port\s*\[", text)[1:]:
        symbol = re.search(r'lv2:symbol\s+"([^"]+)"', port)
        unit = re.search(r"units:unit\s+units:(\w+)", port)
        if symbol and unit:
            found[symbol.group(1)] = unit.group(1)
    return found


def main(argv):
    if len(argv) != 3:
        print(__doc__)
        return 2
    bundle, uri = argv[1], argv[2]
    report = lv2info(bundle, uri)

    described = ports(report)
    expect(FREQUENCY_PORTS <= described.keys(),
           f"ports missing from lilv's report: {sorted(FREQUENCY_PORTS - described.keys())}")
    logarithmic = {s for s, p in described.items() if LOGARITHMIC in p["properties"]}
    expect(logarithmic == FREQUENCY_PORTS,
           f"logarithmic ports: {sorted(logarithmic)}, expected {sorted(FREQUENCY_PORTS)}")
    for symbol in sorted(logarithmic):
        minimum = described[symbol]["minimum"]
        expect(minimum is not None and minimum > 0,
               f"{symbol} is logarithmic with a range from {minimum}")

    in_hz = {s for s, u in units(bundle).items() if u == "hz"}
    expect(in_hz == FREQUENCY_PORTS, f"ports in Hz: {sorted(in_hz)}, expected {sorted(FREQUENCY_PORTS)}")

    email = re.search(r"^\tAuthor Email:\s*(.*)$", report, re.MULTILINE)
    expect(email is None, f"the maintainer has an e-mail address: {email.group(1) if email else ''}")
    homepage = re.search(r"^\tAuthor Homepage:\s*(.*)$", report, re.MULTILINE)
    expect(homepage is not None and homepage.group(1) == HOMEPAGE,
           f"the maintainer's homepage is {homepage.group(1) if homepage else 'missing'}, expected {HOMEPAGE}")

    for message in failures:
        print(message)
    if failures:
        return 1
    print(f"lilv reads {len(described)} ports; logarithmic: {', '.join(sorted(logarithmic))}; "
          f"no maintainer e-mail, homepage {HOMEPAGE}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
