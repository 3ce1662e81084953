"""The record-start phase of bench/run: from a pick on the record overlay to
the first pictures in the video, timed from outside on the X display that
the phase set up, with the real tray application started as after sign-in
(overlay.TrayApp).

The probe (record_probe) shows a clock window (its tick drawn in black and
white blocks every 4 ms, each tick's time noted), opens the record overlay
with the shortcut and picks the clock (a region or the window); the
recording is stopped with the shortcut after a while, and its video is
read back: the clock in its first picture says when that picture was on
the screen, the first picture that differs from it when the video began to
follow the screen. The first pick after the start is reported apart: it is
the one that pays for whatever a process does once, with the MP4 writer's
libraries out of memory as after sign-in. "large" picks most of a monitor.
"""
import os
import re
import statistics
import subprocess
import time

from overlay import TrayApp, read, wait_until

# Clear of bench_desktop's windows, on the left monitor.
CLOCK_AT = "2400,1300"
# A large region: most of the left monitor.
LARGE_AT, LARGE_SIZE = "300,300", "3400,1800"
PICKS = os.environ.get("VEXLO_BENCH_PICKS", "region region window large region window large").split()
RECORDED_S = 1.5
EDGE = (0xc8, 0x28, 0xa0)  # the clock window's own colour


def frames_of(path, width, height):
    """The video's frames, RGB, as bytes."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         stdout=subprocess.PIPE, check=True).stdout
    size = width * height * 3
    return [raw[at:at + size] for at in range(0, len(raw) - size + 1, size)]


def video_size(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
                          "-of", "csv=p=0", path], stdout=subprocess.PIPE, check=True).stdout.decode()
    width, height = out.strip().split(",")
    return int(width), int(height)


def window_origin(frame, width, height):
    """Where the clock window's own colour begins in a picture of the window
    (its frame, as the window manager drew it, around it)."""
    edge = [[all(abs(frame[(y * width + x) * 3 + i] - EDGE[i]) < 32 for i in range(3)) for x in range(width)]
            for y in range(height)]
    left = next((x for x in range(width) if sum(edge[y][x] for y in range(height)) > height // 3), None)
    top = next((y for y in range(height) if sum(edge[y]) > width // 3), None)
    return None if left is None or top is None else (left, top)


def clock_in(frame, width, blocks):
    """The tick a picture shows, or None when it shows no clock."""
    bx, by, side, bits = blocks
    value = 0
    for bit in range(bits):
        x, y = bx + bit * side, by
        grey = [frame[((y + dy) * width + x + dx) * 3 + c] for dy in (-2, 2) for dx in (-2, 2) for c in range(3)]
        mean = sum(grey) / len(grey)
        if 60 < mean < 195:
            return None  # neither black nor white: not the clock (the overlay's veil, or a window over it)
        value = value * 2 + (mean >= 128)
    return value


def one_pick(app, build, pick):
    at, size = (CLOCK_AT, []) if pick != "large" else (LARGE_AT, ["--size", LARGE_SIZE])
    kind = "region" if pick == "large" else pick
    probe = subprocess.Popen([os.path.join(build, "bench", "record_probe"), "--pick", kind, "--at", at] + size,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=app.env)
    started_before = read(app.out).count(" started\n")
    saved_before = read(app.out).count("] saved recording ")
    lines = {}
    while "gone" not in lines:
        line = probe.stdout.readline().decode()
        if not line:
            probe.wait()
            raise SystemExit(f"record_probe failed: {probe.stderr.read().decode(errors='replace')}\n"
                             f"{read(app.out)[-3000:]}")
        words = line.split()
        lines[words[0]] = words[1:]
    if not wait_until(lambda: read(app.out).count(" started\n") > started_before, 60):
        probe.kill()
        raise SystemExit(f"record-start phase: no recording started\n{read(app.out)[-3000:]}")
    time.sleep(RECORDED_S)
    out, err = probe.communicate(b"stop\n", timeout=60)
    if probe.returncode != 0:
        raise SystemExit(f"record_probe failed: {err.decode(errors='replace')}")
    ticks = {}
    for line in out.decode().splitlines():
        words = line.split()
        if words[0] == "tick":
            ticks[int(words[1])] = float(words[2])
    if not wait_until(lambda: read(app.out).count("] saved recording ") > saved_before, 60):
        raise SystemExit(f"record-start phase: the recording was not saved\n{read(app.out)[-3000:]}")
    path = re.findall(r"\] saved recording (.*) \(\d+ frames", read(app.out))[-1]

    picked, gone, opened = float(lines["picked"][0]), float(lines["gone"][0]), float(lines["opened"][0])
    if gone < 0:
        raise SystemExit(f"record-start phase: the overlay did not go within 30 s of the pick\n{read(app.out)[-3000:]}")
    width, height = video_size(path)
    frames = frames_of(path, width, height)
    blocks = [int(v) for v in lines["blocks"]]
    if pick == "window":
        origin = window_origin(frames[0], width, height) if frames else None
        if origin is None:
            raise SystemExit(f"record-start phase: the window's first picture shows no clock window ({path})")
        blocks[0] += origin[0]
        blocks[1] += origin[1]
    shown = [clock_in(frame, width, blocks) for frame in frames]
    if os.environ.get("VEXLO_BENCH_VERBOSE"):
        print(f"    {pick} {width}x{height}, the first frames' ticks:", " ".join(str(k) for k in shown[:40]))
    os.remove(path)
    if not shown or shown[0] is None or shown[0] not in ticks:
        return {"gone": gone - picked, "first": None, "live": None, "opened": opened}
    first = ticks[shown[0]] - picked
    later = next((k for k in shown[1:] if k is not None and k != shown[0] and k in ticks), None)
    live = ticks[later] - picked if later is not None else None
    return {"gone": gone - picked, "first": first, "live": live, "opened": opened}


def forget_writer(build):
    """Drops the MP4 writer module and the libraries it loads from the page
    cache, as they are after sign-in (what another process maps stays)."""
    module = os.path.join(build, "lib", "libvexlo-mp4.so")
    listed = subprocess.run(["ldd", module], stdout=subprocess.PIPE, text=True).stdout.splitlines()
    files = [module] + [line.split("=>")[1].split()[0] for line in listed
                        if "=>" in line and line.split("=>")[1].strip().startswith("/")]
    for path in files:
        fd = os.open(os.path.realpath(path), os.O_RDONLY)
        try:
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)


def record_start_phase(build, root, work, report):
    forget_writer(build)
    app = TrayApp(build, root, work)
    try:
        time.sleep(2)  # settled as after sign-in
        results = [(pick, one_pick(app, build, pick)) for pick in PICKS]
    finally:
        app.close()

    def shown(value):
        return "none" if value is None else f"{value:.0f}"

    def after_gone(r, what):
        return None if r[what] is None else r[what] - r["gone"]

    # What the issue is about: the screen after the overlay went, missing
    # from the video until it follows the screen.
    pick, cold = results[0]
    print(f"  {'record, first pick after start (' + pick + ')':<40} {shown(after_gone(cold, 'live')):>9} ms from the"
          f" overlay gone to the video live  (first picture {shown(after_gone(cold, 'first'))}; the pick to the"
          f" overlay gone {shown(cold['gone'])})")
    warm = results[1:]
    for what in ("region", "window", "large"):
        picks = [r for p, r in warm if p == what]
        live = [after_gone(r, "live") for r in picks if r["live"] is not None]
        if not live:
            continue
        report(f"record overlay gone to video live ({what})", live)
        first = [after_gone(r, "first") for r in picks if r["first"] is not None]
        print(f"  {'  first picture; pick to overlay gone':<40} {shown(statistics.median(first) if first else None):>9}"
              f" ms; {shown(statistics.median(r['gone'] for r in picks))} ms")
    report("record overlay: key to page live", [r["opened"] for _, r in results])
    # A first picture from before the pick shows the overlay's frozen
    # picture, not the screen.
    early = sum(1 for _, r in results if r["first"] is not None and r["first"] < 0)
    missing = sum(1 for _, r in results if r["first"] is None)
    if early or missing:
        print(f"  record: {early} videos began with the overlay's picture, {missing} with no clock")
