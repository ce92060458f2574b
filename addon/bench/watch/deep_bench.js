'use strict';
// Deep-tree benchmark of StartFileWatch: a chain of N folders made one inside
// another under a watch, against N folders made side by side, each followed
// by a folder made at the root. Prints, per shape, how long the root folder's
// event took after it was made, the watch's CPU over the run and the time to
// ready on the finished tree, and the process's peak RSS. The deep shape
// should cost per folder what the flat one does. Run on demand:
//
//   MARDEL_TESTING_ADDON=.../mardel_testing.node node deep_bench.js [--levels N]

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const ADDON = process.env.MARDEL_TESTING_ADDON;
if (!ADDON) throw new Error('MARDEL_TESTING_ADDON must name mardel_testing.node');
const args = process.argv.slice(2);
const at = args.indexOf('--levels');
const LEVELS = at >= 0 ? Number(args[at + 1]) : 1500;

// Made relative to the working folder: no path names the bottom of the chain.
function make(root, shape, levels) {
  const { execFileSync: run } = require('node:child_process');
  const body = shape === 'deep'
    ? `for (let i = 0; i < ${levels}; i += 1) { fs.mkdirSync('dd'); process.chdir('dd'); }`
    : `for (let i = 0; i < ${levels}; i += 1) fs.mkdirSync('d' + i);`;
  run(process.execPath, ['-e', `const fs = require('node:fs'); process.chdir(process.argv[1]); ${body}`, root]);
}

function remove(root) {
  execFileSync(process.execPath, ['-e', `
    const fs = require('node:fs');
    process.chdir(process.argv[1]);
    let depth = 0;
    while (fs.existsSync('dd')) { process.chdir('dd'); depth += 1; }
    for (; depth >= 0; depth -= 1) {
      for (const name of fs.readdirSync('.')) fs.rmSync(name, { recursive: true, force: true });
      process.chdir('..');
    }
    fs.rmdirSync(process.argv[1]);`, root]);
}

// In a child of its own, so that CPU is the watch's alone.
function measure(shape) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), `mardel-deep-bench-${shape}-`));
  try {
    const out = execFileSync(process.execPath, ['-e', `
      const fs = require('node:fs');
      const path = require('node:path');
      const m = require(${JSON.stringify(ADDON)});
      const root = ${JSON.stringify(root)};
      const shape = ${JSON.stringify(shape)};
      const seen = new Set();
      const close = m.StartFileWatch(root, (a) => { if (Array.isArray(a)) for (const e of a) seen.add(e.fileName); }, () => {
        const cpu0 = process.cpuUsage();
        (${make.toString()})(root, shape, ${LEVELS});
        const top = path.join(root, 'top');
        fs.mkdirSync(top);
        const made = Date.now();
        const wait = () => {
          if (!seen.has(top) && Date.now() - made < 120000) { setTimeout(wait, 10); return; }
          const cpu = process.cpuUsage(cpu0);
          const result = { delayMs: Date.now() - made, cpuMs: (cpu.user + cpu.system) / 1000,
            peakRssMb: process.resourceUsage().maxRSS / 1024 };
          close().then(() => {
            const start = Date.now();
            const again = m.StartFileWatch(root, () => {}, () => {
              result.readyMs = Date.now() - start;
              again().then(() => console.log(JSON.stringify(result)));
            });
          });
        };
        wait();
      });
    `], { encoding: 'utf8', maxBuffer: 1 << 26 });
    // The module writes lines of its own; the result is the line that parses.
    const line = out.split('\n').reverse().find((l) => l.startsWith('{"delayMs"'));
    return JSON.parse(line);
  } finally {
    remove(root);
  }
}

console.log(`${LEVELS} folders, one inside another (deep) or side by side (flat)`);
console.log('shape   root folder seen after ms   cpu ms   ready on the tree ms   cpu per folder ms   peak rss mb');
for (const shape of ['flat', 'deep']) {
  const r = measure(shape);
  console.log(`${shape.padEnd(7)} ${r.delayMs.toFixed(0).padStart(26)} ${r.cpuMs.toFixed(0).padStart(8)}`
    + ` ${r.readyMs.toFixed(0).padStart(22)} ${(r.cpuMs / LEVELS).toFixed(3).padStart(19)}`
    + ` ${r.peakRssMb.toFixed(1).padStart(13)}`);
}
