"""The overlay phase of bench/run: PrintScreen to the overlay shown with its
frozen picture, and a pointer move to the selection drawn, timed from
outside on the X display that the phase set up (the latter for flameshot
too, when installed: the one peer run here, as a timing peer only).

The real tray application runs as a user has it after sign-in: its own HOME
and XDG folders, a session bus with a tray on it (tests/support/tray_host.py),
a settings file (so this is not a first run) and "--autostart". The probe
(overlay_probe) presses the key through XTest and watches the screen.
"""
import json
import os
import shutil
import statistics
import subprocess
import time

# Debian's flameshot with its daemon running, from the key to its overlay,
# measured earlier on this kind of machine (the peer is not run here).
REFERENCE = ("flameshot (daemon running)", 867.0)
TARGET_MS = 150.0
# A pointer move to the selection drawn on screen, on all cores and on two.
FOLLOW_TARGET_MS = {"all cores": 16.0, "2 cores": 33.0}
FOLLOW_MOVES = 24
# Wallpaper spots of bench_desktop's picture, on both monitors of the
# 7680x2160 desktop, clear of its windows and of the overlay's hint.
POINTS = ["3000,1500", "100,2000", "5000,600", "7600,2100"]


def wait_until(check, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.05)
    return False


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


class Programs:
    """The programs that a phase starts in its environment, ended with it."""

    def start(self, args, **streams):
        process = subprocess.Popen(args, env=self.env, **streams)
        self.processes.append(process)
        return process

    def close(self):
        for process in reversed(self.processes):
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


class TrayApp(Programs):
    """vexlo with its bus and tray, each process ended by its own id."""

    def __init__(self, build, root, work):
        self.dir = os.path.join(work, "overlay")
        folders = {name: os.path.join(self.dir, name) for name in ("home", "config", "state", "data", "cache", "runtime")}
        for folder in folders.values():
            os.makedirs(folder, exist_ok=True)
        os.chmod(folders["runtime"], 0o700)
        settings = os.path.join(folders["config"], "com.vexlo.screencap")
        os.makedirs(settings, exist_ok=True)
        with open(os.path.join(settings, "config.json"), "w", encoding="utf-8") as f:
            json.dump({"ask_where_to_save": False, "save_dir": os.path.join(self.dir, "shots")}, f)
        self.env = dict(os.environ, HOME=folders["home"], XDG_CONFIG_HOME=folders["config"],
                        XDG_STATE_HOME=folders["state"], XDG_DATA_HOME=folders["data"],
                        XDG_CACHE_HOME=folders["cache"], XDG_RUNTIME_DIR=folders["runtime"],
                        NO_AT_BRIDGE="1", WEBKIT_A11Y_DISABLED="1", GTK_A11Y="none")
        self.processes = []
        try:
            self.open(build, root)
        except BaseException:
            self.close()
            raise

    def open(self, build, root):
        bus = self.start(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        # Debian's Python: the tray host needs its D-Bus module.
        tray = self.start(["/usr/bin/python3", os.path.join(root, "tests", "support", "tray_host.py")],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        if b'"ready"' not in tray.stdout.readline():
            raise SystemExit("overlay phase: the tray host did not start")
        self.out = os.path.join(self.dir, "vexlo.out")
        with open(self.out, "wb") as out:
            self.start([os.path.join(build, "vexlo", "vexlo"), "--autostart"], stdout=out, stderr=subprocess.STDOUT)
        if not wait_until(lambda: "hotkey region: PrintScreen -> registered" in read(self.out), 60):
            raise SystemExit("overlay phase: vexlo did not register PrintScreen:\n" + read(self.out))



def overlay_phase(build, root, work, runs, report, label=""):
    probe = os.path.join(build, "bench", "overlay_probe")
    app = TrayApp(build, root, work)
    try:
        # Settled as after sign-in: the windows built and their pages loaded.
        time.sleep(2)
        args = [probe, "--runs", str(runs + 1), "--follow", str(FOLLOW_MOVES)]
        for point in POINTS:
            args += ["--point", point]
        done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=app.env)
        if done.returncode != 0:
            raise SystemExit(f"overlay_probe failed: {done.stderr.decode(errors='replace')}\n{read(app.out)[-3000:]}")
        # Every drag made its shot: none was lost on the way to the page.
        drags = done.stdout.decode().count("drag ")
        # Counted in the log: two shots within one second share a file name,
        # and the later one replaces the earlier.
        count = lambda: read(app.out).count("][INFO][vexlo_lib::deliver] saved ")
        if not wait_until(lambda: count() >= drags, 30):
            raise SystemExit(f"overlay phase: {drags} drags made {count()} shots\n{read(app.out)[-3000:]}")
    finally:
        app.close()
    shown, painted, live, keys, taken, follow, lag = [], [], [], [], [], [], []
    for line in done.stdout.decode().splitlines():
        words = line.split()
        if words[0] == "drag":
            taken.append(float(words[3]))
            continue
        if words[0] == "follow":
            follow.append(float(words[3]))
            continue
        if words[0] == "lag":
            lag.append(float(words[1]))
            continue
        shown.append(float(words[3]))
        painted.append(float(words[5]))
        live.append(float(words[7]))
        keys.append(float(words[9]))
    print(f"  {'overlay, first press after start':<40} {painted[0]:9.1f} ms  (window shown at {shown[0]:.1f})")
    report("overlay PrintScreen to picture (warm)", painted[1:], reference=REFERENCE, target=TARGET_MS)
    print(f"  {'  window shown (warm)':<40} {statistics.median(shown[1:]):9.1f} ms")
    print(f"  {'  keyboard taken (warm)':<40} {statistics.median(keys[1:]):9.1f} ms  (first press {keys[0]:.1f};"
          f" -1: not before the page)")
    print(f"  {'  takes keys, page shown (warm)':<40} {statistics.median(live[1:]):9.1f} ms  (first press {live[0]:.1f})")
    print(f"  {'  takes a drag (warm)':<40} {statistics.median(taken):9.1f} ms")
    report_follow("Vexlo", follow, lag, label, report)
    flameshot_follow(build, root, work, label, report)


def report_follow(who, follow, lag, label, report):
    target = FOLLOW_TARGET_MS.get(label)
    report(f"{who}: pointer move to selection drawn", follow, target=target)
    if os.environ.get("VEXLO_BENCH_VERBOSE"):
        print("    each move:", " ".join(f"{ms:.0f}" for ms in follow))
    print(f"  {'  after a 1 s drag, last move to drawn':<40} {lag[0]:9.1f} ms")


def flameshot_follow(build, root, work, label, report):
    """Debian's flameshot as a timing peer on the same desktop: its daemon
    started and ended here, its capture opened by "flameshot gui", the same
    drag timed by the probe."""
    if os.environ.get("VEXLO_BENCH_NO_PEER"):
        return
    if not shutil.which("flameshot"):
        print("  flameshot is not installed: no peer figure for the selection (apt-get install flameshot)")
        return
    app = Peer(work)
    try:
        done = subprocess.run([os.path.join(build, "bench", "overlay_probe"), "--follow-only", str(FOLLOW_MOVES),
                               "--launch", "flameshot gui"] + sum((["--point", p] for p in POINTS), []),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=app.env, timeout=300)
    finally:
        app.close()
    if done.returncode != 0:
        print(f"  flameshot could not be timed: {done.stderr.decode(errors='replace').strip()[:300]}")
        return
    follow, lag, opened = [], [], None
    for line in done.stdout.decode().splitlines():
        words = line.split()
        if words[0] == "follow":
            follow.append(float(words[3]))
        elif words[0] == "lag":
            lag.append(float(words[1]))
        elif words[0] == "opened":
            opened = float(words[1])
    report_follow("flameshot", follow, lag, label, report)
    print(f"  {'  flameshot gui to its dimmed picture':<40} {opened:9.1f} ms")


class Peer(Programs):
    """flameshot's daemon on a session bus of its own, quiet (no help text,
    no notices, no tray icon), each process ended by its own id."""

    def __init__(self, work):
        self.dir = os.path.join(work, "flameshot")
        config = os.path.join(self.dir, "config", "flameshot")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "flameshot.ini"), "w", encoding="utf-8") as f:
            f.write("[General]\nshowHelp=false\nshowSidePanelButton=false\nshowDesktopNotification=false\n"
                    "disabledTrayIcon=true\nshowStartupLaunchMessage=false\ncheckForUpdates=false\n")
        self.env = dict(os.environ, HOME=self.dir, XDG_CONFIG_HOME=os.path.join(self.dir, "config"),
                        QT_QPA_PLATFORM="xcb", NO_AT_BRIDGE="1")
        self.processes = []
        bus = self.start(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        self.start(["flameshot"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Its daemon takes its name on the bus once it is up.
        wait_until(lambda: b"org.flameshot.Flameshot" in subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.ListNames"], env=self.env, stdout=subprocess.PIPE).stdout, 30)

