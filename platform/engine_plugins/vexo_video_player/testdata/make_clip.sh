#!/usr/bin/env bash
# Makes clip.mp4, the test clip of the video player: 2 s of a 64x36 test
# picture at 25 frames per second with a 440 Hz tone, and a title tag.
set -euo pipefail
cd "$(dirname "$0")"
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc=size=64x36:rate=25:duration=2" \
  -f lavfi -i "sine=frequency=440:duration=2:sample_rate=16000" \
  -c:v libx264 -preset veryslow -crf 40 -pix_fmt yuv420p -g 25 \
  -c:a aac -b:a 12k -ac 1 \
  -metadata title="test clip" -movflags +faststart -shortest \
  clip.mp4
# clip_audio.m4a: the same clip's sound alone (media with no video track).
ffmpeg -hide_banner -loglevel error -y -i clip.mp4 -vn -c:a copy \
  -metadata title="test clip" clip_audio.m4a
