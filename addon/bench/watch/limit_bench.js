'use strict';
// The kernel's watch limit: StartFileWatch on a tree of N folders (300 of
// N/300 folders each) in a user namespace whose watch limit leaves most of
// them out. Prints the watch's CPU per second while the limit holds (the
// retries), then, once the limit is raised, how long until a file written
// in every 300th folder is reported. Run on demand, where user namespaces
// may set their own limit:
//
//   MARDEL_TESTING_ADDON=.../mardel_testing.node node limit_bench.js [--folders N] [--limit L]

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const ADDON = process.env.MARDEL_TESTING_ADDON;
if (!ADDON) throw new Error('MARDEL_TESTING_ADDON must name mardel_testing.node');
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? Number(args[i + 1]) : fallback;
};
const FOLDERS = option('--folders', 75000);
const LIMIT = option('--limit', 1000);
const HOLD_S = 10;
const LIMIT_FILE = '/proc/sys/user/max_inotify_watches';

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'mardel-limit-bench-'));
try {
  const per = Math.ceil(FOLDERS / 300);
  for (let i = 0; i < 300; i += 1) {
    fs.mkdirSync(path.join(root, `p${i}`));
    for (let j = 0; j < per && i * per + j < FOLDERS; j += 1) fs.mkdirSync(path.join(root, `p${i}`, `d${j}`));
  }
  const child = `
    const fs = require('node:fs');
    const path = require('node:path');
    const m = require(${JSON.stringify(ADDON)});
    const root = ${JSON.stringify(root)};
    const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    const seen = new Set();
    const limits = [];
    const close = m.StartFileWatch(root, (a) => {
      if (Array.isArray(a)) for (const e of a) seen.add(e.fileName);
      else if (a.code === 'WATCH_LIMIT') limits.push(a.errorReason);
    }, async () => {
      const readyAt = Date.now();
      while (limits.length === 0 && Date.now() - readyAt < 10000) await sleep(50);
      await sleep(2000);  // the first walk's listings are done
      const cpu0 = process.cpuUsage();
      const t0 = Date.now();
      await sleep(${HOLD_S * 1000});
      const cpu = process.cpuUsage(cpu0);
      const cpuMsPerS = (cpu.user + cpu.system) / 1000 / ((Date.now() - t0) / 1000);
      fs.writeFileSync(${JSON.stringify(LIMIT_FILE)}, '1000000');
      const files = [];
      for (let i = 0; i < 300; i += 1) {
        const p = path.join(root, 'p' + i, 'd0', 'late.txt');
        fs.writeFileSync(p, 'x');
        files.push(p);
      }
      const raised = Date.now();
      while (!files.every((p) => seen.has(p)) && Date.now() - raised < 120000) await sleep(20);
      const reportedMs = Date.now() - raised;
      const missed = files.filter((p) => !seen.has(p)).length;
      await close();
      console.log(JSON.stringify({ limits, cpuMsPerS, reportedMs, missed }));
    });
  `;
  const out = execFileSync('unshare', ['--user', '--map-root-user', 'sh', '-c',
    `echo ${LIMIT} > ${LIMIT_FILE} && exec "$0" "$@"`, process.execPath, '-e', child],
  { encoding: 'utf8', maxBuffer: 1 << 26 });
  const line = out.split('\n').filter((l) => l.startsWith('{')).pop();
  const r = JSON.parse(line);
  console.log(`folders ${FOLDERS}, limit ${LIMIT} watches for the two handles`);
  console.log(`WATCH_LIMIT records: ${r.limits.map((x) => /: (\d+) folder/.exec(x)[1]).join(', ')}`);
  console.log(`CPU while the limit holds: ${r.cpuMsPerS.toFixed(1)} ms per second (target: under 50)`);
  console.log(`after the limit was raised: ${300 - r.missed} of 300 files reported in ${r.reportedMs} ms`);
} finally {
  fs.rmSync(root, { recursive: true, force: true });
}
