#!/usr/bin/env python3
"""Playback in the player window against a reference player, side by side.

Makes test clips with ffmpeg whose frame number is burned in as a barcode
(a band across the middle of the picture: a white guard cell at each end and
16 cells of the number between them, most significant first), plays each
in the real player window (desktop_host, on a local file) and in
`mpv --vo=x11 --ao=null` at the same window size, on one virtual X server of
its own, records a strip of the screen across the band with ffmpeg x11grab,
and prints per clip, ours against the reference:

  distinct frames shown per second and source frames never shown (steady
  play, 10 s); the longest time with no new frame (steady play); seek key
  (Right/Left, 5 s) to the first new frame (median and max of the seeks);
  launch to the first picture (median of the launches); the engine thread's
  longest hold in steady play and around the seeks (desktop_host --probe;
  ours only); CPU time per second of steady play (the player's process, and
  the X server's beside it).

  tools/desktop_host/bench/playback_bench.py [--build-dir build]
      [--work DIR] [--clips 720p30,720p60,1080p30] [--seeks 10]
      [--launches 5] [--keep]

Clips are made once into the work folder and reused. Run it on a quiet
machine: the figures are real time.
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
CLIPS = {
    "720p30": (1280, 720, 30),
    "720p60": (1280, 720, 60),
    "1080p30": (1920, 1080, 30),
}
CLIP_SECONDS = 60
BITS = 16
CELLS = BITS + 2
# The windows, as the player window opens by default.
WINDOW = (1200, 678)
CAPTURE_RATE = 120
STEADY_SECONDS = 10.0
SEEK_PAUSE = 1.5
SETTLE_SECONDS = 4.0
PROBE_INTERVAL_MS = 4.0


def log(*parts):
    print("bench:", *parts, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- clips


def make_clip(folder, name):
    width, height, rate = CLIPS[name]
    path = os.path.join(folder, f"bar_{name}.mp4")
    if os.path.exists(path):
        return path
    band = height // 8 // 2 * 2
    # The number's cells at 18x2, then blown up without smoothing.
    bar = (f"color=c=black:size={CELLS}x2:rate={rate}:duration={CLIP_SECONDS},format=gray,"
           f"geq=lum='if(eq(X\\,0)+eq(X\\,{CELLS - 1})\\,255\\,"
           f"255*mod(floor(N/pow(2\\,{BITS}-X))\\,2))',"
           f"scale={width}:{band}:flags=neighbor,format=yuv420p")
    digits = (f",drawtext=text='%{{frame_num}}':x=24:y=24:fontsize={height // 12}:"
              "fontcolor=white:box=1:boxcolor=black@0.8")
    for text in (digits, ""):
        graph = (f"[0:v][1:v]overlay=0:{(height - band) // 2}{text},format=yuv420p[v]")
        command = ["ffmpeg", "-nostdin", "-loglevel", "error", "-y",
                   "-f", "lavfi", "-i", f"testsrc2=size={width}x{height}:rate={rate}:"
                   f"duration={CLIP_SECONDS}",
                   "-f", "lavfi", "-i", bar, "-filter_complex", graph, "-map", "[v]",
                   # One key frame a second, as streaming encoders make them.
                   "-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-g", str(rate),
                   "-pix_fmt", "yuv420p", path + ".part.mp4"]
        if subprocess.run(command).returncode == 0:
            os.replace(path + ".part.mp4", path)
            return path
        log("drawtext is not available, the clip gets the barcode only")
    raise SystemExit(f"bench: ffmpeg could not make {path}")


# ---------------------------------------------------------------- barcode


def decode_row(row):
    """The frame number in one grey row across the band, or None."""
    bright = [i for i, v in enumerate(row) if v > 128]
    if len(bright) < 2:
        return None
    left, right = bright[0], bright[-1]
    span = right - left + 1
    if span < len(row) // 3:
        return None
    cell = span / CELLS

    def level(c):
        centre = left + (c + 0.5) * cell
        xs = range(max(left, int(centre - cell / 6)), min(right, int(centre + cell / 6)) + 1)
        return sum(row[x] for x in xs) / len(xs)

    if level(0) < 160 or level(CELLS - 1) < 160:
        return None
    number = 0
    for c in range(1, CELLS - 1):
        v = level(c)
        if 70 < v < 160:
            return None  # a cell between black and white: not a clean frame
        number = number * 2 + (1 if v >= 160 else 0)
    return number


# ---------------------------------------------------------------- X server


class XServer:
    def __init__(self):
        for number in range(77, 140):
            if not os.path.exists(f"/tmp/.X{number}-lock") and \
                    not os.path.exists(f"/tmp/.X11-unix/X{number}"):
                break
        self.display = f":{number}"
        self.process = subprocess.Popen(
            ["Xvfb", self.display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                break
            time.sleep(0.05)
        time.sleep(0.3)
        log("virtual X server", self.display)

    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def stop(self):
        self.process.terminate()
        self.process.wait()


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def xdotool(x, *args):
    return subprocess.run(["xdotool", *args], env=x.env(), capture_output=True, text=True)


def find_window(x, pid, limit=20.0):
    end = time.time() + limit
    while time.time() < end:
        found = xdotool(x, "search", "--onlyvisible", "--pid", str(pid)).stdout.split()
        for wid in found:
            geometry = window_geometry(x, wid)
            if geometry and geometry[2] > 200 and geometry[3] > 200:
                return wid, geometry
        time.sleep(0.1)
    return None, None


def window_geometry(x, wid):
    out = subprocess.run(["xwininfo", "-id", wid], env=x.env(), capture_output=True,
                         text=True).stdout
    values = {}
    for line in out.splitlines():
        line = line.strip()
        for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
            if line.startswith(key + ":"):
                values[key] = int(line.split(":")[1])
    if len(values) < 4:
        return None
    return (values["Absolute upper-left X"], values["Absolute upper-left Y"], values["Width"],
            values["Height"])


def grab_window(x, geometry):
    """One grey picture of the window: a list of rows."""
    left, top, width, height = geometry
    data = subprocess.run(
        ["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-draw_mouse", "0",
         "-video_size", f"{width}x{height}", "-i", f"{x.display}+{left},{top}",
         "-frames:v", "1", "-pix_fmt", "gray", "-f", "rawvideo", "pipe:1"],
        env=x.env(), capture_output=True).stdout
    return [data[y * width:(y + 1) * width] for y in range(len(data) // width)]


def band_row(rows):
    """The middle of the rows that read as a barcode."""
    good = [y for y, row in enumerate(rows) if decode_row(row) is not None]
    return good[len(good) // 2] if good else None


class StripCapture:
    """Records one row of the screen (wall-clock times, decoded numbers)."""

    def __init__(self, x, left, y, width):
        self.width = width
        self.frames = []  # (seconds since the epoch, number or None)
        self.process = subprocess.Popen(
            ["ffmpeg", "-nostdin", "-loglevel", "info", "-f", "x11grab", "-draw_mouse", "0",
             "-framerate", str(CAPTURE_RATE), "-video_size", f"{width}x2",
             "-i", f"{x.display}+{left},{y}", "-copyts", "-vf", "format=gray,showinfo",
             # Each grab once, as it came: its time is the one showinfo wrote.
             "-fps_mode", "passthrough",
             "-f", "rawvideo", "-flush_packets", "1", "pipe:1"],
            env=x.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._stamps = []
        self._rows = []
        self._readers = [threading.Thread(target=self._read_frames, daemon=True),
                         threading.Thread(target=self._read_stamps, daemon=True)]
        for reader in self._readers:
            reader.start()

    def _read_frames(self):
        size = self.width * 2
        stream = self.process.stdout
        while True:
            data = stream.read(size)
            if not data or len(data) < size:
                return
            self._rows.append((time.time(), data[:self.width]))

    def _read_stamps(self):
        for line in self.process.stderr:
            line = line.decode(errors="replace")
            if "showinfo" in line and " pts:" in line:
                try:
                    self._stamps.append(int(line.split(" pts:")[1].split()[0]) / 1e6)
                except ValueError:
                    pass

    def started(self, limit=5.0):
        end = time.time() + limit
        while not self._rows and time.time() < end:
            time.sleep(0.01)
        return bool(self._rows)

    def first_number_after(self, since, limit):
        """Seconds from `since` to the first decodable frame, or None."""
        end = time.time() + limit
        checked = 0
        while time.time() < end:
            rows = self._rows
            while checked < len(rows):
                stamp, row = rows[checked]
                checked += 1
                if stamp >= since and decode_row(row) is not None:
                    return self._time_of(checked - 1) - since
            time.sleep(0.01)
        return None

    def _time_of(self, index):
        # ffmpeg's grab time when it reads as wall-clock time, else arrival.
        if index < len(self._stamps) and abs(self._stamps[index] - self._rows[index][0]) < 5:
            return self._stamps[index]
        return self._rows[index][0]

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        for reader in self._readers:
            reader.join(2)
        self.frames = [(self._time_of(i), decode_row(row)) for i, (_, row) in
                       enumerate(self._rows)]
        return self.frames


# ---------------------------------------------------------------- players


class Player:
    """One contestant: how to launch it on a clip."""

    def __init__(self, name):
        self.name = name
        self.probe = None

    def stop(self, process):
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGTERM)
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()


class Ours(Player):
    def __init__(self, build, work):
        super().__init__("ours")
        self.build = build
        self.work = work
        self.run_number = 0

    def launch(self, x, clip, probe=False):
        self.run_number += 1
        folder = os.path.join(self.work, f"ours_{self.run_number}")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(os.path.join(folder, "project", "tulo_assets"))
        os.makedirs(os.path.join(folder, "data"))
        os.symlink(os.path.join(self.build, "lib", "app.so"),
                   os.path.join(folder, "project", "app.so"))
        with open(os.path.join(ROOT, "tools", "desktop_host", "profiles", "demo.json")) as f:
            profile = f.read().replace("/tmp/pexa-demo/config", os.path.join(folder, "config"))
        profile = profile.replace("/tmp/pexa-demo", os.path.join(folder, "data"))
        with open(os.path.join(folder, "profile.json"), "w") as f:
            f.write(profile)
        binary = os.path.join(self.build, "bin", "desktop_host")
        with open(binary, "rb") as f:
            probing = b"--probe" in f.read()  # a build from before the probe has none
        self.probe = os.path.join(folder, "probe.txt") if probe and probing else None
        command = [binary,
                   "--project", os.path.join(folder, "project"),
                   "--profile", os.path.join(folder, "profile.json"),
                   "--x", "0", "--y", "0", "--width", str(WINDOW[0]), "--height", str(WINDOW[1]),
                   "--arg", "env=daily", "--arg", "action=video",
                   "--arg", f"t0={int(time.time() * 1000)}", "--arg", "uid=demo",
                   "--arg", f"filePath={clip}", "--arg", f"fileName={os.path.basename(clip)}"]
        if self.probe:
            command += ["--probe", self.probe]
        env = x.env()
        env.update(QT_QPA_PLATFORM="xcb", VEXO_VIDEO_PLAYER_AUDIO="null")
        return subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                stdout=open(os.path.join(folder, "output.txt"), "w"),
                                stderr=subprocess.STDOUT, start_new_session=True)

    def holds(self, since, until):
        """The engine thread's longest hold (ms) between two wall-clock times."""
        if not self.probe or not os.path.exists(self.probe):
            return None
        longest = 0.0
        with open(self.probe) as f:
            for line in f:
                end, gap = (float(v) for v in line.split())
                start = end - gap
                if end / 1000 >= since and start / 1000 <= until:
                    longest = max(longest, gap - PROBE_INTERVAL_MS)
        return longest


class Reference(Player):
    def __init__(self):
        super().__init__("reference")
        self.size = WINDOW

    def launch(self, x, clip, probe=False):
        command = ["mpv", "--no-config", "--vo=x11", "--ao=null",
                   f"--geometry={self.size[0]}x{self.size[1]}+0+0", "--keep-open=yes",
                   "--no-osd-bar", "--osd-level=0", "--really-quiet", clip]
        return subprocess.Popen(command, env=x.env(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)

    def holds(self, since, until):
        return None


# ---------------------------------------------------------------- runs


def steady_figures(frames, since, until):
    shown = [(t, n) for t, n in frames if since <= t <= until and n is not None]
    if len(shown) < 2:
        return None
    changes = [shown[0]]
    for t, n in shown[1:]:
        if n != changes[-1][1]:
            changes.append((t, n))
    numbers = {n for _, n in changes}
    low, high = min(numbers), max(numbers)
    gaps = [b[0] - a[0] for a, b in zip(changes, changes[1:])]
    return {
        "fps": len(numbers) / (until - since),
        "missed_per_10s": (high - low + 1 - len(numbers)) * 10.0 / (until - since),
        "longest_gap_ms": max(gaps) * 1000 if gaps else None,
    }


def seek_figures(frames, keys, rate):
    latencies, frozen = [], []
    for stamp in keys:
        before = [n for t, n in frames if t < stamp and n is not None]
        if not before:
            continue
        previous = before[-1]
        after = [(t, n) for t, n in frames if t >= stamp and n is not None]
        first = next(((t, n) for t, n in after if abs(n - previous) >= 2 * rate), None)
        if first:
            latencies.append((first[0] - stamp) * 1000)
        # The longest picture held from 0.5 s before the key to 1 s after.
        window = [(t, n) for t, n in frames if stamp - 0.5 <= t <= stamp + 1.0 and n is not None]
        changes = [t for i, (t, n) in enumerate(window) if i == 0 or n != window[i - 1][1]]
        if len(changes) > 1:
            frozen.append(max(b - a for a, b in zip(changes, changes[1:])) * 1000)
    return latencies, frozen


def play_run(x, player, clip, rate, seeks):
    """Steady play, then the seeks: the figures of one run."""
    process = player.launch(x, clip, probe=True)
    try:
        wid, geometry = find_window(x, process.pid)
        if not wid:
            raise RuntimeError(f"{player.name}: no window")
        time.sleep(SETTLE_SECONDS)
        geometry = window_geometry(x, wid) or geometry
        rows = grab_window(x, geometry)
        row = band_row(rows)
        if row is None:
            raise RuntimeError(f"{player.name}: no barcode on the screen")
        capture = StripCapture(x, geometry[0], geometry[1] + row, geometry[2])
        capture.started()
        time.sleep(0.3)
        xdotool(x, "mousemove", "1900", "1070")
        xserver_cpu, cpu = cpu_seconds(x.process.pid), cpu_seconds(process.pid)
        since = time.time()
        time.sleep(STEADY_SECONDS)
        until = time.time()
        cpu = (cpu_seconds(process.pid) - cpu) / (until - since)
        xserver_cpu = (cpu_seconds(x.process.pid) - xserver_cpu) / (until - since)
        xdotool(x, "windowfocus", "--sync", wid)
        time.sleep(0.5)
        keys = []
        for i in range(seeks):
            keys.append(time.time())
            xdotool(x, "key", "Right" if i % 2 == 0 else "Left")
            time.sleep(SEEK_PAUSE)
        frames = capture.stop()
        figures = steady_figures(frames, since, until) or {}
        latencies, frozen = seek_figures(frames, keys, rate)
        figures.update(cpu=cpu, xserver_cpu=xserver_cpu, seeks=latencies, frozen=frozen,
                       window=geometry, row=row,
                       hold_steady=player.holds(since, until),
                       hold_seek=max((player.holds(k, k + 1.0) or 0.0 for k in keys),
                                     default=None) if player.probe else None)
        return figures
    finally:
        player.stop(process)


def launch_runs(x, player, clip, geometry, row, count):
    """Seconds from each launch to the first picture."""
    times = []
    for _ in range(count):
        capture = StripCapture(x, geometry[0], geometry[1] + row, geometry[2])
        capture.started()
        time.sleep(0.2)
        start = time.time()
        process = player.launch(x, clip)
        try:
            first = capture.first_number_after(start, 20.0)
        finally:
            player.stop(process)
            capture.stop()
        if first is not None:
            times.append(first * 1000)
        time.sleep(0.5)
    return times


def fmt(value, unit="", digits=1):
    if value is None:
        return "-"
    return f"{value:.{digits}f}{unit}"


def report(name, rate, ours, ref):
    def both(key, unit="", digits=1):
        return fmt(ours.get(key), unit, digits), fmt(ref.get(key), unit, digits)

    def med(values):
        return statistics.median(values) if values else None

    rows = [
        ("distinct frames shown per second", *both("fps")),
        ("source frames never shown, per 10 s", *both("missed_per_10s")),
        ("longest time with no new frame, steady", *both("longest_gap_ms", " ms", 0)),
        ("seek key to first new frame, median",
         fmt(med(ours["seeks"]), " ms", 0), fmt(med(ref["seeks"]), " ms", 0)),
        ("seek key to first new frame, max",
         fmt(max(ours["seeks"], default=None), " ms", 0),
         fmt(max(ref["seeks"], default=None), " ms", 0)),
        ("seeks answered", f"{len(ours['seeks'])}", f"{len(ref['seeks'])}"),
        ("longest frozen picture around the seeks",
         fmt(max(ours["frozen"], default=None), " ms", 0),
         fmt(max(ref["frozen"], default=None), " ms", 0)),
        ("launch to first picture, median",
         fmt(med(ours["launch"]), " ms", 0), fmt(med(ref["launch"]), " ms", 0)),
        ("launches that showed a picture", f"{len(ours['launch'])}", f"{len(ref['launch'])}"),
        ("engine thread's longest hold, steady", *both("hold_steady", " ms", 1)),
        ("engine thread's longest hold, seeks", *both("hold_seek", " ms", 1)),
        ("CPU per second of playback (player)", *both("cpu", " s", 3)),
        ("CPU per second of playback (X server)", *both("xserver_cpu", " s", 3)),
    ]
    width = max(len(r[0]) for r in rows)
    print(f"\n{name} ({rate} frames/s), windows {ours['window'][2]}x{ours['window'][3]} "
          f"and {ref['window'][2]}x{ref['window'][3]}")
    print(f"  {'figure'.ljust(width)}  {'ours':>12}  {'reference':>12}")
    for label, a, b in rows:
        print(f"  {label.ljust(width)}  {a:>12}  {b:>12}")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "playback_bench"))
    parser.add_argument("--clips", default=",".join(CLIPS))
    parser.add_argument("--seeks", type=int, default=10)
    parser.add_argument("--launches", type=int, default=5)
    parser.add_argument("--keep", action="store_true", help="keep the runs' folders")
    options = parser.parse_args()
    for tool in ("ffmpeg", "mpv", "xdotool", "xwininfo", "Xvfb"):
        if not shutil.which(tool):
            raise SystemExit(f"bench: {tool} is missing (scripts/install-deps installs it)")
    build = os.path.abspath(options.build_dir)
    for needed in ("bin/desktop_host", "lib/app.so", "lib/libwin_tulo_module.so"):
        if not os.path.exists(os.path.join(build, needed)):
            raise SystemExit(f"bench: {build} lacks {needed}: build app and desktop_host")
    os.makedirs(options.work, exist_ok=True)
    runs = tempfile.mkdtemp(prefix="runs_", dir=options.work)
    x = XServer()
    try:
        for name in options.clips.split(","):
            width, height, rate = CLIPS[name]
            clip = make_clip(options.work, name)
            ours, ref = Ours(build, runs), Reference()
            log(name, "ours: steady play and seeks")
            ours_figures = play_run(x, ours, clip, rate, options.seeks)
            # The reference's window gets the size ours has while it plays.
            ref.size = ours_figures["window"][2:4]
            log(name, "reference: steady play and seeks")
            ref_figures = play_run(x, ref, clip, rate, options.seeks)
            log(name, "launches")
            ours_figures["launch"] = launch_runs(x, ours, clip, ours_figures["window"],
                                                 ours_figures["row"], options.launches)
            ref_figures["launch"] = launch_runs(x, ref, clip, ref_figures["window"],
                                                ref_figures["row"], options.launches)
            report(name, rate, ours_figures, ref_figures)
    finally:
        x.stop()
        if not options.keep:
            shutil.rmtree(runs, ignore_errors=True)
        else:
            log("runs kept in", runs)


if __name__ == "__main__":
    main()
