#!/usr/bin/env python3
"""The measurements of one phase of bench/run, on the X display it set up.

Prints one line per figure: the median of several runs, and where the issue
that set the targets recorded a peer's figure, that reference (fixed,
measured earlier on this kind of machine; the peers are not run here) and
the ratio of Vexlo's median to it.
"""
import argparse
import json
import os
import statistics
import subprocess
import time

# Peers' figures recorded on an 8-core machine of this kind, in ms (frames
# for the recording).
REFERENCES = {
    "version": ("scrot start", 15.0),
    "monitor": ("scrot", 170.0),
    "region": ("scrot", 288.0),
    "large": ("scrot", 1030.0),
    "window": ("maim -i", 117.0),
}
TARGETS = {
    "mcp initialize": 20.0,
    "mcp capture window 1280x720": 40.0,
    "mcp capture monitor 1920x1080": 120.0,
    "mcp list_windows (30 windows)": 10.0,
}


def report(name, values, unit="ms", reference=None, target=None):
    median = statistics.median(values)
    line = f"  {name:<40} {median:9.1f} {unit}  (median of {len(values)}, min {min(values):.1f})"
    if reference:
        peer, figure = reference
        line += f"  | reference {peer} {figure:.0f} {unit}, ratio {median / figure:.2f}"
    if target:
        line += f"  | target < {target:.0f} {unit}: {'met' if median < target else 'missed'}"
    print(line, flush=True)
    return median


def timed_run(args, runs, check=True):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        done = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        times.append((time.perf_counter() - start) * 1000)
        if check and done.returncode != 0:
            raise SystemExit(f"{args}: exit {done.returncode}: {done.stderr.decode(errors='replace')}")
    return times


class Mcp:
    """A running automation server, asked one request at a time."""

    def __init__(self, cli):
        self.started = time.perf_counter()
        self.process = subprocess.Popen([cli, "mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.next_id = 1

    def ask(self, method, params=None):
        request = {"jsonrpc": "2.0", "id": self.next_id, "method": method}
        if params is not None:
            request["params"] = params
        self.next_id += 1
        start = time.perf_counter()
        self.process.stdin.write((json.dumps(request) + "\n").encode())
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        elapsed = (time.perf_counter() - start) * 1000
        reply = json.loads(line)
        if "error" in reply or reply.get("result", {}).get("isError"):
            raise SystemExit(f"{method} failed: {line[:300]!r}")
        return elapsed, reply

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


def desktop_phase(cli, work, runs):
    out = os.path.join(work, "shot.png")
    report("vexlo-cli --version", timed_run([cli, "--version"], runs * 2), reference=REFERENCES["version"])
    report("capture --monitor 0 (1920x1080)",
           timed_run([cli, "capture", "--monitor", "0", "--allow-desktop", "--out", out], runs),
           reference=REFERENCES["monitor"])
    print(f"  {'  PNG size':<40} {os.path.getsize(out) / 1024:9.0f} KiB")
    report("capture --region 3840x1080",
           timed_run([cli, "capture", "--region", "0,0,3840,1080", "--allow-desktop", "--out", out], runs),
           reference=REFERENCES["region"])
    print(f"  {'  PNG size':<40} {os.path.getsize(out) / 1024:9.0f} KiB")
    report("capture --window 1280x720",
           timed_run([cli, "capture", "--window", "Vexlo bench 1280x720", "--out", out], runs),
           reference=REFERENCES["window"])

    starts = []
    for _ in range(runs):
        server = Mcp(cli)
        _, _ = server.ask("initialize", {"protocolVersion": "2025-06-18"})
        starts.append((time.perf_counter() - server.started) * 1000)
        server.close()
    report("mcp initialize", starts, target=TARGETS["mcp initialize"])

    server = Mcp(cli)
    server.ask("initialize")
    window = {"name": "capture", "arguments": {"window": "Vexlo bench 1280x720", "out": out}}
    monitor = {"name": "capture", "arguments": {"monitor": 0, "out": out}}
    listing = {"name": "list_windows", "arguments": {}}
    server.ask("tools/call", window)  # the first request opens the connections
    report("mcp capture window 1280x720", [server.ask("tools/call", window)[0] for _ in range(runs)],
           target=TARGETS["mcp capture window 1280x720"])
    report("mcp capture monitor 1920x1080", [server.ask("tools/call", monitor)[0] for _ in range(runs)],
           target=TARGETS["mcp capture monitor 1920x1080"])
    _, reply = server.ask("tools/call", listing)
    listed = len(json.loads(reply["result"]["content"][0]["text"])["windows"])
    report(f"mcp list_windows ({listed} windows)", [server.ask("tools/call", listing)[0] for _ in range(runs * 2)],
           target=TARGETS["mcp list_windows (30 windows)"])
    server.close()


def large_phase(cli, work, runs):
    out = os.path.join(work, "large.png")
    report("capture --region 7680x2160",
           timed_run([cli, "capture", "--region", "0,0,7680,2160", "--allow-desktop", "--out", out],
                     max(3, runs // 2)),
           reference=REFERENCES["large"])
    print(f"  {'  PNG size':<40} {os.path.getsize(out) / 1024:9.0f} KiB")


def distinct_frames(path):
    """Frames whose top strip differs from the frame before (the first counts)."""
    hashes = subprocess.run(
        ["ffmpeg", "-v", "error", "-i", path, "-vf", "crop=256:32:64:16", "-f", "framemd5", "-"],
        stdout=subprocess.PIPE, check=True).stdout.decode().splitlines()
    frames = [line.split(",")[-1].strip() for line in hashes if line and not line.startswith("#")]
    return len(frames), sum(1 for i, h in enumerate(frames) if i == 0 or h != frames[i - 1])


def record_phase(cli, work, label):
    out = os.path.join(work, "rec.mp4")
    start = time.perf_counter()
    done = subprocess.run([cli, "record", "--monitor", "0", "--allow-desktop", "--fps", "30", "--max-seconds", "10",
                           "--out", out], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        raise SystemExit(f"record failed: {done.stderr.decode(errors='replace')}")
    total, distinct = distinct_frames(out)
    reference = 291 if label == "all cores" else 285
    print(f"  {'record 3840x2160 at 30 fps, 10 s':<40} {distinct:5d} distinct of {total} frames in {wall:.1f} s"
          f"  | reference FFmpeg x11grab+x264 ultrafast {reference}, target >= 295 on 2 cores;"
          f" file {os.path.getsize(out) / 1e6:.1f} MB", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--phase", required=True)
    parser.add_argument("--label", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--runs", type=int, default=9)
    args = parser.parse_args()
    if args.phase == "desktop":
        desktop_phase(args.cli, args.work, args.runs)
    elif args.phase == "overlay":
        from overlay import overlay_phase
        root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        build = os.path.dirname(os.path.dirname(os.path.abspath(args.cli)))
        overlay_phase(build, root, args.work, args.runs, report, args.label)
    elif args.phase == "record-start":
        from record_start import record_start_phase
        root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        build = os.path.dirname(os.path.dirname(os.path.abspath(args.cli)))
        record_start_phase(build, root, args.work, report)
    elif args.phase == "large":
        large_phase(args.cli, args.work, args.runs)
    else:
        record_phase(args.cli, args.work, args.label)


if __name__ == "__main__":
    main()
