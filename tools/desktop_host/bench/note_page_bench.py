#!/usr/bin/env python3
"""How long the note page takes to appear, with the video paused and playing.

Opens a cloud video in the real player window (desktop_host against
fake_cloud on the demo fixtures, whose clip is replaced by a 60 s one so that
it plays all along), opens the courseware tab and then the note panel, and
measures from the click on the note entry until the note page is visible and
until the page has drawn the note (the page tells the module, which sends its
note-load success record; that record's own value, the milliseconds since
the panel's start, is printed beside it), counting the window monitor's
"fpsblock" records in between. Three runs each way, on a virtual X server.

  tools/desktop_host/bench/note_page_bench.py [--build-dir build] [--runs 3]
"""

import argparse
import json
import os
import queue
import shutil
import statistics
import subprocess
import tempfile
import threading
import time

import playback_bench as pb

SCENARIOS = os.path.join(pb.ROOT, "tools", "desktop_host", "scenarios")


def start_cloud(build, fixtures, folder):
    out = open(os.path.join(folder, "fake_cloud.out"), "w+")
    process = subprocess.Popen([os.path.join(build, "bin", "fake_cloud"), "--fixtures", fixtures,
                                "--log", os.path.join(folder, "fake_cloud.log")],
                               stdout=out, stderr=subprocess.STDOUT)
    for _ in range(100):
        out.seek(0)
        for line in out.read().splitlines():
            if line.startswith("port "):
                return process, int(line.split()[1])
        time.sleep(0.1)
    process.terminate()
    raise SystemExit("bench: fake_cloud printed no port")


class Host:
    """desktop_host with its steps fed through standard input."""

    def __init__(self, x, build, folder, base):
        self.folder = folder
        project = os.path.join(folder, "project")
        os.makedirs(os.path.join(project, "tulo_assets"))
        os.symlink(os.path.join(build, "lib", "app.so"), os.path.join(project, "app.so"))
        config = os.path.join(folder, "config", "pexa-cloud-drive")
        os.makedirs(config)
        shutil.copy(os.path.join(SCENARIOS, "courseware_and_note.preferences.json"),
                    os.path.join(config, "preferences.json"))
        with open(os.path.join(pb.ROOT, "tools", "desktop_host", "profiles", "demo.json")) as f:
            profile = f.read().replace("/tmp/pexa-demo/config", os.path.join(folder, "config"))
        with open(os.path.join(folder, "profile.json"), "w") as f:
            f.write(profile.replace("/tmp/pexa-demo", os.path.join(folder, "data")))
        env = x.env()
        # The monitor records reach the reporting library's stand-in, which
        # writes each down here: the note's load record is the page's own
        # word that it has drawn the note.
        self.records = os.path.join(folder, "reporting.jsonl")
        env.update(QT_QPA_PLATFORM="xcb", VEXO_VIDEO_PLAYER_AUDIO="null",
                   PEXA_APP_HOSTS_FILE=os.path.join(folder, "hosts.json"),
                   QTWEBENGINE_DISABLE_SANDBOX="1", PEXA_REPORTING_LOG=self.records)
        with open(env["PEXA_APP_HOSTS_FILE"], "w") as f:
            f.write('{"daily": {"apiHost": "%s", "noteApiHost": "%s", "vornaUrl": "%s", '
                    '"noteWebUrl": "%s/blm/aivideo-note-830/pc"}}\n' % ((base,) * 4))
        # The window thread's late firings of a 4 ms timer (playback_bench's
        # probe): how long the thread that shows the frames was held.
        self.probe = os.path.join(folder, "probe.txt")
        self.lines = queue.Queue()
        self.process = subprocess.Popen(
            [os.path.join(build, "bin", "desktop_host"), "--project", project,
             "--profile", os.path.join(folder, "profile.json"), "--cloud", base,
             "--arg", "env=daily", "--arg", f"t0={int(time.time() * 1000)}", "--arg", "uid=demo",
             "--arg", "action=video", "--arg", "fid=fid-demo", "--probe", self.probe],
            env=env, cwd=folder, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, text=True, start_new_session=True)
        threading.Thread(target=self._read, daemon=True).start()
        self.seen_records = queue.Queue()
        threading.Thread(target=self._watch_records, daemon=True).start()

    def _read(self):
        # Also into the run's folder, to read after a run.
        with open(os.path.join(self.folder, "output.txt"), "w") as out:
            for line in self.process.stdout:
                out.write(line)
                self.lines.put((time.time(), line.rstrip("\n")))
        self.lines.put((time.time(), None))

    def step(self, *steps):
        for step in steps:
            self.process.stdin.write(step + "\n")
        self.process.stdin.flush()

    def until(self, test, limit=30.0):
        """Lines up to the first one `test` accepts: (time, lines) or None."""
        seen = []
        end = time.time() + limit
        while time.time() < end:
            try:
                stamp, line = self.lines.get(timeout=0.2)
            except queue.Empty:
                continue
            if line is None:
                break
            seen.append(line)
            if line.startswith("!! FAILED"):
                raise RuntimeError(line)
            if test(line):
                return stamp, seen
        raise RuntimeError("timed out: " + (seen[-1] if seen else "no output"))

    def _watch_records(self):
        # Each record the reporting stand-in writes down, with the time it
        # was seen (the file is looked at every 5 ms).
        offset, pending = 0, ""
        while self.process.poll() is None:
            try:
                with open(self.records, encoding="utf-8") as f:
                    f.seek(offset)
                    pending += f.read()
                    offset = f.tell()
            except OSError:
                pass
            stamp = time.time()
            *complete, pending = pending.split("\n")
            for line in complete:
                try:
                    items = json.loads(line).get("items") or []
                except ValueError:
                    continue
                self.seen_records.put((stamp, dict(zip(items[::2], items[1::2]))))
            time.sleep(0.005)

    def record(self, since, limit=30.0, **fields):
        """The first monitor record seen after `since` whose items hold
        `fields`: (time seen, items)."""
        end = time.time() + limit
        while time.time() < end:
            try:
                stamp, items = self.seen_records.get(timeout=0.2)
            except queue.Empty:
                continue
            if stamp >= since and all(items.get(k) == v for k, v in fields.items()):
                return stamp, items
        raise RuntimeError(f"no monitor record {fields} within {limit} s")

    def stop(self):
        if self.process.poll() is None:
            self.step("close")
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, 9)
                self.process.wait()


def longest_hold(probe, since, until):
    """The window thread's longest hold (ms) between two wall-clock times."""
    longest = 0.0
    if not os.path.exists(probe):
        return None
    with open(probe) as f:
        for line in f:
            end, gap = (float(v) for v in line.split())
            if end / 1000 >= since and (end - gap) / 1000 <= until:
                longest = max(longest, gap - pb.PROBE_INTERVAL_MS)
    return longest


def one_run(x, build, fixtures, work, paused):
    folder = tempfile.mkdtemp(dir=work)
    cloud, port = start_cloud(build, fixtures, folder)
    host = Host(x, build, folder, f"http://127.0.0.1:{port}")
    try:
        host.until(lambda line: '"player.onStart"' in line)
        if paused:
            host.step("click 30 638", "expect player.onPause 3000")
            host.until(lambda line: '"player.onPause"' in line)
        host.step("click 1046 84", "expectVisible CoursewarePanel 3000",
                  "expectVisible CoursewareContent 5000", "expectVisible NoteEntry 3000",
                  "widgets")
        host.until(lambda line: line.startswith("window "))
        start = time.time()
        host.step("click NoteEntry", "expectVisible NoteWebviewPage 30000", "widgets")
        visible, lines = host.until(lambda line: line.startswith("window "))
        # Drawn: the page tells the module that it has rendered the note, and
        # the module sends its note-load success record ("加载成功", with the
        # milliseconds since the panel's start as its value).
        drawn, items = host.record(start, msg="加载成功", category="115")
        module = float(items["wl_avgv1"]) if "wl_avgv1" in items else None
        host.step("widgets")
        _, more = host.until(lambda line: line.startswith("window "))
        blocks = sum("logType=fpsblock" in line for line in lines + more)
        hold = longest_hold(host.probe, start, drawn)
        return (visible - start) * 1000, (drawn - start) * 1000, module, blocks, hold
    finally:
        host.stop()
        cloud.terminate()
        cloud.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default=os.path.join(pb.ROOT, "build"))
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "note_page_bench"))
    parser.add_argument("--runs", type=int, default=3)
    options = parser.parse_args()
    build = os.path.abspath(options.build_dir)
    os.makedirs(options.work, exist_ok=True)
    # The demo fixtures name files beside their folder too.
    fixtures = os.path.join(options.work, "fixtures", "demo")
    if not os.path.isdir(fixtures):
        shutil.copytree(os.path.join(pb.ROOT, "tools", "fake_cloud", "fixtures"),
                        os.path.join(options.work, "fixtures"))
        clip = pb.make_clip(options.work, "720p30")
        shutil.copy(clip, os.path.join(fixtures, "media", "demo_clip.mp4"))
    x = pb.XServer()
    try:
        results = {}
        for paused in (True, False):
            runs = [one_run(x, build, fixtures, options.work, paused) for _ in range(options.runs)]
            results["paused" if paused else "playing"] = runs
    finally:
        x.stop()
    print("\nnote page, from the click on the note entry (median of %d)" % options.runs)
    print("  visible: the page's widget is shown; drawn: its note-load record arrives;")
    print("  module's: that record's own value, from the panel's start")
    print("  longest hold: the window thread's longest stall from the click until drawn")
    print(f"  {'':8}  {'visible':>9}  {'drawn':>9}  {'module' + chr(39) + 's':>9}  "
          f"{'longest hold':>12}  fpsblock")
    for mode, runs in results.items():
        visible = statistics.median(r[0] for r in runs)
        drawn = statistics.median(r[1] for r in runs)
        module = [r[2] for r in runs if r[2] is not None]
        own = f"{statistics.median(module):6.0f} ms" if module else f"{'-':>9}"
        holds = [r[4] for r in runs if r[4] is not None]
        hold = f"{statistics.median(holds):9.0f} ms" if holds else f"{'-':>12}"
        print(f"  {mode:8}  {visible:7.0f} ms  {drawn:7.0f} ms  {own}  {hold}  "
              f"{sum(r[3] for r in runs)}")


if __name__ == "__main__":
    main()
