"""Turns quillmar_multi_timing's result lines into a markdown table:
median and range per case. Usage: summarise.py RAW COMMIT"""
import statistics
import sys
from collections import defaultdict


def parse(path):
    runs = []
    with open(path) as f:
        for line in f:
            fields = dict(kv.split("=", 1) for kv in line.split() if "=" in kv)
            if "case" in fields:
                runs.append(fields)
            elif fields:
                print(f"<!-- failed run: {line.strip()} -->")
    return runs


def cell(values):
    times = [float(v) for v in values if v != "-"]
    never = len(values) - len(times)
    if not times:
        return "never"
    text = f"{statistics.median(times):.2f}"
    if len(times) > 1:
        text += f" ({min(times):.2f}–{max(times):.2f})"
    if never:
        text += f"; never in {never} of {len(values)}"
    return text


def counts(values):
    ints = sorted(int(v) for v in values)
    return str(ints[0]) if ints[0] == ints[-1] else f"{ints[0]}–{ints[-1]}"


def main():
    runs = parse(sys.argv[1])
    commit = sys.argv[2]
    groups = defaultdict(list)
    for r in runs:
        groups[(r["case"], int(r["rate"]), float(r["spell"]))].append(r)
    print("# Multicast client: what the application sees (measured)\n")
    print(f"Commit measured: `{commit}`.\n")
    print("Method: `tools/multi_timing/run_timings.sh` runs `quillmar_multi_timing` (the shared library as an application links it,")
    print("the simulated exchange in-process on loopback, two groups, one update a packet) per case, 6 runs side by side, the spell 3–4 s")
    print("after the login; outage: the groups send nothing for S s (packets kept for the front); quiet: no data, a heartbeat on each group every 500 ms.\n")
    print("Seconds, median (min–max). Warning, first TCP update (first number the groups never carried: retransmission or TCP delivery)")
    print("and TCP asked count from the last multicast packet; recover from the first packet on the groups again; longest stall: longest")
    print("time without an update; lost/repeated/out of order: numbers the application got never/twice/after a later one.\n")
    print("| case | pkt/s | S | runs | warning after | first TCP update after | TCP asked after | "
          "recover after return | longest stall | lost | repeated | out of order | retrans. requests |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for (case, rate, spell) in sorted(groups, key=lambda k: (k[0] != "outage", k[1], k[2])):
        rs = groups[(case, rate, spell)]
        print(f"| {case} | {rate} | {spell:g} | {len(rs)} | {cell([r['warn'] for r in rs])} | "
              f"{cell([r['fill'] for r in rs])} | {cell([r['tcp_req'] for r in rs])} | "
              f"{cell([r['recover'] for r in rs])} | {cell([r['stall'] for r in rs])} | "
              f"{counts([r['lost'] for r in rs])} | {counts([r['repeated'] for r in rs])} | "
              f"{counts([r['late'] for r in rs])} | {counts([r['retrans'] for r in rs])} |")


main()
