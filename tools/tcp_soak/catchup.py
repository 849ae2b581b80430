#!/usr/bin/env python3
"""Per fault of tcp_soak.sh: from its end (the front back) to the first
update after a pause of 0.5 s or more that began after the fault did.
  catchup.py faults.txt client.txt"""
import re
import sys

faults = [l.split() for l in open(sys.argv[1]) if l.startswith("fault ")]
resumed = [float(m.group(1)) for m in
           (re.match(r"resumed wall=([\d.]+) gap=([\d.]+)", l) for l in open(sys.argv[2])) if m]
worst = {}
for f in faults:
    kv = dict(x.split("=") for x in f[3:])
    at, healed = float(kv["at"]), float(kv["healed"])
    after = [r for r in resumed if r > at]
    c = max(0.0, after[0] - healed) if after else None
    print(f"fault {f[1]} {f[2]} down={kv['down']} catchup={'never' if c is None else f'{c:.3f}'}")
    w = worst.setdefault(f[2], [0, 0.0, 0])
    w[0] += 1
    if c is None:
        w[2] += 1
    else:
        w[1] = max(w[1], c)
for k, (n, c, never) in sorted(worst.items()):
    print(f"{k}: {n} faults, max catchup {c:.3f} s, never {never}")
