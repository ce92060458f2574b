'use strict';
// Duration-probe benchmark: 100 ReadMediaDuration requests at once over three
// generated files (mp4, mp3, mkv), against the SDK stand-in.
//
//   node duration_bench.js
//
// MARDEL_TESTING_ADDON names the built mardel_testing.node and
// MARDEL_MEDIA_SDK_DIR the folder of the built SDK stand-in. Prints the
// completion-time distribution by queue position, the most live players, and
// ffprobe's time per file for reference. Target: throughput of at least
// 0.9 x 3 / the stand-in's own prepare time, measured in the same run by
// preparing the same files one after another through one player.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const ADDON = process.env.MARDEL_TESTING_ADDON;
const SDK = process.env.MARDEL_MEDIA_SDK_DIR;
if (!ADDON || !SDK) throw new Error('MARDEL_TESTING_ADDON and MARDEL_MEDIA_SDK_DIR must be set');
process.env.MARDEL_ADDON = process.env.MARDEL_ADDON || ADDON;
const { seedInstalledSdk, tempTree, removeTree } = require('../../tests/helpers.js');

const REQUESTS = 100;
const root = tempTree('mardel-duration-bench-');
process.on('exit', () => removeTree(root));
const state = path.join(root, 'state');
fs.mkdirSync(state);
seedInstalledSdk(state);
fs.rmSync(path.join(state, 'media_sdk'), { recursive: true });  // no call log
process.env.PEXA_STANDIN_ROOT = state;

const ffmpeg = (...args) => execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', ...args]);
const files = [
  ['mp4', ['-f', 'lavfi', '-i', 'testsrc=duration=5:size=320x240:rate=25', '-f', 'lavfi', '-i',
    'sine=duration=5', '-shortest', '-pix_fmt', 'yuv420p']],
  ['mp3', ['-f', 'lavfi', '-i', 'sine=duration=5']],
  ['mkv', ['-f', 'lavfi', '-i', 'testsrc=duration=5:size=320x240:rate=25', '-f', 'lavfi', '-i',
    'sine=duration=5', '-shortest']],
].map(([ext, args]) => {
  const file = path.join(root, `media.${ext}`);
  ffmpeg(...args, file);
  return file;
});

const ms = () => Number(process.hrtime.bigint()) / 1e6;
const m = require(ADDON);
const t = m.__testing;

async function main() {
  for (const file of files) {
    const start = ms();
    execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', file]);
    console.log(`ffprobe ${path.basename(file)}: ${(ms() - start).toFixed(1)} ms`);
  }
  // The stand-in's own prepare time: the same files one after another.
  const player = await m.CreateMediaPlayer();
  const prepares = [];
  for (let round = 0; round < 5; ++round) {
    for (const file of files) {
      const start = ms();
      await player.prepare(file);
      prepares.push(ms() - start);
      player.stop();
    }
  }
  player.dispose();
  const prepareMs = prepares.reduce((a, b) => a + b, 0) / prepares.length;
  console.log(`stand-in prepare: ${prepareMs.toFixed(1)} ms on average`);

  let most = 0;
  const poll = setInterval(() => {
    most = Math.max(most, Number(t.getGlobalOption('standin.live_players')));
  }, 1);
  const start = ms();
  const done = await Promise.all(Array.from({ length: REQUESTS }, (_, i) =>
    m.ReadMediaDuration(files[i % files.length]).then(() => ms() - start)));
  const total = ms() - start;
  clearInterval(poll);

  console.log('completion time by queue position (ms):');
  for (let i = 0; i < REQUESTS; i += REQUESTS / 10) {
    const slice = done.slice(i, i + REQUESTS / 10);
    console.log(`  ${String(i).padStart(3)}-${String(i + REQUESTS / 10 - 1).padStart(3)}: ` +
      `${Math.min(...slice).toFixed(0)} .. ${Math.max(...slice).toFixed(0)}`);
  }
  const throughput = REQUESTS / (total / 1000);
  const target = 0.9 * 3 / (prepareMs / 1000);
  console.log(`most live players: ${most}`);
  console.log(`throughput: ${throughput.toFixed(1)} requests/s, target ${target.toFixed(1)}`);
  const ok = most <= 3 && throughput >= target;
  console.log(ok ? 'PASS' : 'FAIL');
  process.exitCode = ok ? 0 : 1;
}

main();
