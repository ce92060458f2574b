#!/usr/bin/env python3
"""Memory across automatic switches, ours against a reference player.

Serves a folder of short clips from fake_cloud (one fixture set made for the
run: the folder's listing, a play answer and file information per clip, each
clip a copy of one short clip made with ffmpeg) and opens the first clip in
the real player window (desktop_host, autoplay on), which then goes from clip
to clip by itself at each clip's end. The reference, `mpv --vo=x11
--ao=null`, plays the same addresses as one playlist. Both run on one virtual
X server of their own, one after the other. Per player it reads the resident
memory (VmRSS of the process) after every switch from the 10th to the last,
and prints the first and last of these and the growth per switch: the slope
of a least-squares line through all of them, with its standard error. The
resident memory moves in steps of a few megabytes (the C library takes and
gives back memory in large pieces), so a slope through two samples depends on
where the steps fall; one through every sample does much less.

  tools/desktop_host/bench/switch_memory_bench.py [--build-dir build]
      [--switches 100] [--seconds 3] [--work DIR] [--players ours,reference]
      [--heaptrack FILE] [--smaps DIR]

`--heaptrack FILE` runs ours under heaptrack (its record in FILE.zst), to see
what each switch keeps; the figures then include heaptrack's own memory.
`--smaps DIR` saves each player's /proc/PID/smaps after the 10th and the last
switch. `--runs N` runs each player N times and prints each run's slope.
Takes about (seconds + 1.5) x switches per player.
"""

import argparse
import json
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import playback_bench as pb
from note_page_bench import start_cloud

# A switch is counted where the player reports the start of a clip; memory is
# read this long after it, once the new clip's start-up work is done.
SAMPLE_DELAY = 1.0
FIRST_SAMPLE = 10
# The longest wait for the next start (heaptrack slows the start-up down).
START_LIMIT = 120
# Where --smaps puts the memory maps at the first and last sample.
SMAPS_DIR = None
FOLDER = "bench-folder"


def log(*parts):
    print("bench:", *parts, file=sys.stderr, flush=True)


def make_clip(folder, seconds):
    path = os.path.join(folder, f"short_{seconds}s.mp4")
    if os.path.exists(path):
        return path
    command = ["ffmpeg", "-nostdin", "-loglevel", "error", "-y",
               "-f", "lavfi", "-i", f"testsrc2=size=640x360:rate=25:duration={seconds}",
               "-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds}:sample_rate=44100",
               "-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-pix_fmt", "yuv420p",
               "-c:a", "aac", "-b:a", "32k", "-ac", "1", "-movflags", "+faststart",
               path + ".part.mp4"]
    if subprocess.run(command).returncode != 0:
        raise SystemExit(f"bench: ffmpeg could not make {path}")
    os.replace(path + ".part.mp4", path)
    return path


def record(index, seconds, size):
    return {"fid": f"fid-{index:03d}", "file_name": f"clip_{index:03d}.mp4", "size": size,
            "duration": seconds, "big_thumbnail": "", "created_at": 1765800000000 + index * 60000,
            "updated_at": 1765800000000 + index * 60000}


def ok(data, metadata=None):
    body = {"status": 200, "code": 0, "message": "ok", "timestamp": 1765800000, "data": data}
    if metadata is not None:
        body["metadata"] = metadata
    return body


def make_fixtures(folder, clip, count, seconds):
    """A folder of `count` clips: routes.json and the media, under `folder`."""
    media = os.path.join(folder, "media")
    os.makedirs(media, exist_ok=True)
    size = os.path.getsize(clip)
    with open(os.path.join(pb.ROOT, "tools", "fake_cloud", "fixtures", "demo", "play.json")) as f:
        play_template = json.load(f)
    with open(os.path.join(pb.ROOT, "tools", "fake_cloud", "fixtures", "demo",
                           "file_info_2.json")) as f:
        info_template = json.load(f)
    page = 26
    routes = []
    for index in range(count):
        name = f"clip_{index:03d}.mp4"
        target = os.path.join(media, name)
        if not os.path.exists(target):
            shutil.copy(clip, target)
        fid = f"fid-{index:03d}"
        play = json.loads(json.dumps(play_template))
        data = play["data"]
        info = data["video_list"][0]["video_info"]
        info.update(duration=seconds, size=size, url="{{base}}/media/" + name)
        info["audio"]["duration"] = seconds
        data.update(file_name=name, size=size, obj_key=f"obj-{fid}")
        data["meta"].update(duration=seconds, size=size)
        file_info = json.loads(json.dumps(info_template))
        file_info["data"].update(fid=fid, file_name=name, pdir_fid=FOLDER, size=size,
                                 duration=seconds)
        cur = record(index, seconds, size)
        after = [record(i, seconds, size) for i in range(index + 1, min(count, index + 1 + page))]
        before = [record(i, seconds, size) for i in range(index - 1, max(-1, index - 1 - page), -1)]
        play_headers = [["set-cookie", "play_token=bench; Path=/"]]
        routes += [
            {"method": "POST", "path": "/1/clouddrive/file/v2/play", "key": ["fid", fid],
             "answers": [{"headers": play_headers, "body": play}]},
            {"method": "GET", "path": "/1/clouddrive/file/info", "key": ["fid", fid],
             "answers": [{"body": file_info}]},
        ]
        for direction, records in (("after", after), ("before", before)):
            routes.append({
                "method": "GET", "path": "/1/clouddrive/file/current/list",
                "key": [["direction", direction], ["cur_fid", fid]],
                "answers": [{"body": ok({"cur": cur, "list": records}, {"_total": count})}]})
    folder_info = ok({"fid": FOLDER, "file_name": "短片", "pdir_fid": "0", "category": 0,
                      "file_type": 0, "size": 0, "format_type": "", "status": 1, "dir": True,
                      "file": False, "created_at": 1765800000000, "updated_at": 1765800000000})
    routes.append({"method": "GET", "path": "/1/clouddrive/file/info", "key": ["fid", FOLDER],
                   "answers": [{"body": folder_info}]})
    routes.append({"method": "POST", "path": "/1/clouddrive/behavior/event/report",
                   "answers": [{"body": {"status": 200, "code": 0, "message": "ok"}}]})
    with open(os.path.join(folder, "routes.json"), "w") as f:
        json.dump({"routes": routes}, f, ensure_ascii=False)


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return None


def slope(samples):
    """The least-squares slope through (switch, MB) pairs, and its standard error."""
    n = len(samples)
    mean_x = sum(x for x, _ in samples) / n
    mean_y = sum(y for _, y in samples) / n
    sxx = sum((x - mean_x) ** 2 for x, _ in samples)
    b = sum((x - mean_x) * (y - mean_y) for x, y in samples) / sxx
    a = mean_y - b * mean_x
    residual = sum((y - a - b * x) ** 2 for x, y in samples)
    error = (residual / (n - 2) / sxx) ** 0.5 if n > 2 else 0.0
    return b, error


def follow(process, marker, switches, pid_of, transcript):
    """(switch, RSS) after each switch from FIRST_SAMPLE to `switches`, counting
    as a switch each line holding `marker` after the first one that differs
    from the one before (a start of the same clip again is none). The output
    goes to `transcript` too."""
    lines = queue.Queue()

    def read():
        with open(transcript, "w") as out:
            for line in process.stdout:
                out.write(line)
                out.flush()
                lines.put(line)
        lines.put(None)

    threading.Thread(target=read, daemon=True).start()
    starts, samples, last = 0, {}, None
    deadline = time.time() + START_LIMIT
    while switches not in samples:
        try:
            line = lines.get(timeout=max(0.1, deadline - time.time()))
        except queue.Empty:
            raise RuntimeError(f"no start within {START_LIMIT} s after {max(starts - 1, 0)} "
                               f"switches (output in {transcript})")
        if line is None:
            raise RuntimeError(f"the player ended after {max(starts - 1, 0)} switches "
                               f"(output in {transcript})")
        if marker not in line:
            continue
        # The clip: ours names its file id, the reference its address.
        named = re.search(r'"fid":"([^"]*)"', line)
        clip = named.group(1) if named else line.strip()
        if clip == last:
            continue
        last = clip
        starts += 1
        switch = starts - 1
        deadline = time.time() + START_LIMIT
        if switch >= FIRST_SAMPLE:
            time.sleep(SAMPLE_DELAY)
            samples[switch] = rss_mb(pid_of())
            if SMAPS_DIR and switch in (FIRST_SAMPLE, switches):
                shutil.copy(f"/proc/{pid_of()}/smaps",
                            os.path.join(SMAPS_DIR, f"{os.path.basename(transcript)}.{switch}"))
            if switch % 10 == 0 or switch == switches:
                log(f"switch {switch}: {samples[switch]:.1f} MB")
    return sorted(samples.items())


def child_pid(process, name):
    """The process named `name` at or under `process` (heaptrack starts it)."""
    pending = [process.pid]
    while pending:
        pid = pending.pop()
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() == name:
                    return pid
            with open(f"/proc/{pid}/task/{pid}/children") as f:
                pending += [int(p) for p in f.read().split()]
        except OSError:
            continue
    return process.pid


def run_ours(x, build, work, base, switches, heaptrack):
    folder = tempfile.mkdtemp(prefix="ours_", dir=work)
    project = os.path.join(folder, "project")
    os.makedirs(os.path.join(project, "tulo_assets"))
    os.symlink(os.path.join(build, "lib", "app.so"), os.path.join(project, "app.so"))
    with open(os.path.join(pb.ROOT, "tools", "desktop_host", "profiles", "demo.json")) as f:
        profile = f.read().replace("/tmp/pexa-demo/config", os.path.join(folder, "config"))
    with open(os.path.join(folder, "profile.json"), "w") as f:
        f.write(profile.replace("/tmp/pexa-demo", os.path.join(folder, "data")))
    env = x.env()
    env.update(QT_QPA_PLATFORM="xcb", VEXO_VIDEO_PLAYER_AUDIO="null",
               PEXA_APP_HOSTS_FILE=os.path.join(folder, "hosts.json"))
    with open(env["PEXA_APP_HOSTS_FILE"], "w") as f:
        f.write('{"daily": {"apiHost": "%s", "noteApiHost": "%s", "vornaUrl": "%s", '
                '"noteWebUrl": "%s/blm/aivideo-note-830/pc"}}\n' % ((base,) * 4))
    command = [os.path.join(build, "bin", "desktop_host"), "--project", project,
               "--profile", os.path.join(folder, "profile.json"), "--cloud", base,
               "--x", "0", "--y", "0",
               "--arg", "env=daily", "--arg", f"t0={int(time.time() * 1000)}",
               "--arg", "uid=demo", "--arg", "action=video", "--arg", "fid=fid-000"]
    if heaptrack:
        command = ["heaptrack", "-o", heaptrack] + command
    process = subprocess.Popen(command, env=env, cwd=folder, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                               start_new_session=True)
    try:
        return follow(process, '"player.onStart"', switches,
                      lambda: child_pid(process, "desktop_host"),
                      os.path.join(folder, "output.txt"))
    finally:
        stop(process, "close\n")


def run_reference(x, work, base, count, switches):
    urls = [f"{base}/media/clip_{i:03d}.mp4" for i in range(count)]
    command = ["mpv", "--no-config", "--vo=x11", "--ao=null", "--geometry=1200x678+0+0",
               # Its "Playing: ADDRESS" line marks each start.
               "--msg-level=all=error,cplayer=info", "--no-osd-bar", "--osd-level=0"] + urls
    process = subprocess.Popen(command, env=x.env(), stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                               start_new_session=True)
    try:
        return follow(process, "Playing: ", switches, lambda: process.pid,
                      os.path.join(work, "reference_output.txt"))
    finally:
        stop(process, "q")


def stop(process, quit_text):
    if process.poll() is None:
        try:
            process.stdin.write(quit_text)
            process.stdin.flush()
            process.wait(15)
        except (OSError, subprocess.TimeoutExpired):
            os.killpg(process.pid, 15)
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, 9)
                process.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default=os.path.join(pb.ROOT, "build"))
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(),
                                                       "switch_memory_bench"))
    parser.add_argument("--switches", type=int, default=100)
    parser.add_argument("--seconds", type=int, default=3, help="length of each clip")
    parser.add_argument("--players", default="ours,reference")
    parser.add_argument("--runs", type=int, default=1, help="runs of each player")
    parser.add_argument("--heaptrack", help="run ours under heaptrack, its record here")
    parser.add_argument("--smaps", help="save each player's memory maps at the samples here")
    options = parser.parse_args()
    global SMAPS_DIR
    SMAPS_DIR = options.smaps
    if SMAPS_DIR:
        os.makedirs(SMAPS_DIR, exist_ok=True)
    if options.switches <= FIRST_SAMPLE:
        raise SystemExit(f"bench: --switches must be above {FIRST_SAMPLE}")
    players = options.players.split(",")
    for tool in ["ffmpeg", "Xvfb"] + (["mpv"] if "reference" in players else []) + \
            (["heaptrack"] if options.heaptrack else []):
        if not shutil.which(tool):
            raise SystemExit(f"bench: {tool} is missing (scripts/install-deps installs it)")
    build = os.path.abspath(options.build_dir)
    for needed in ("bin/desktop_host", "bin/fake_cloud", "lib/app.so"):
        if not os.path.exists(os.path.join(build, needed)):
            raise SystemExit(f"bench: {build} lacks {needed}: build app, desktop_host and "
                             "fake_cloud")
    os.makedirs(options.work, exist_ok=True)
    count = options.switches + 1
    clip = make_clip(options.work, options.seconds)
    fixtures = os.path.join(options.work, f"fixtures_{count}x{options.seconds}s")
    make_fixtures(fixtures, clip, count, options.seconds)
    cloud, port = start_cloud(build, fixtures, options.work)
    base = f"http://127.0.0.1:{port}"
    x = pb.XServer()
    results = []
    try:
        for run in range(options.runs):
            for player in players:
                log(player, f"run {run + 1}: {options.switches} switches over "
                    f"{options.seconds} s clips")
                if player == "ours":
                    samples = run_ours(x, build, options.work, base, options.switches,
                                       options.heaptrack)
                elif player == "reference":
                    samples = run_reference(x, options.work, base, count, options.switches)
                else:
                    raise SystemExit(f"bench: no player {player}")
                results.append((player, samples))
    finally:
        x.stop()
        cloud.terminate()
        cloud.wait()
    print(f"\nresident memory across automatic switches ({options.seconds} s clips)")
    print(f"  {'':10}  {'switch ' + str(FIRST_SAMPLE):>10}  "
          f"{'switch ' + str(options.switches):>11}  {'growth per switch (fit)':>24}")
    for player, samples in results:
        growth, error = slope(samples)
        print(f"  {player:10}  {samples[0][1]:7.1f} MB  {samples[-1][1]:8.1f} MB  "
              f"{growth:11.4f} +- {error:.4f} MB")


if __name__ == "__main__":
    main()
