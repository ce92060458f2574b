'use strict';
// Folder-scan benchmark: ScanAllSubFiles against find, a Node readdir+stat
// walk and fast-glob over the same tree, in one run.
//
//   node scan_bench.js [--quick] [--dir DIR]
//   node scan_bench.js --files N --cores SET [--cores SET ...] [--runs K] [--dir DIR]
//
// MARDEL_TESTING_ADDON names the built mardel_testing.node. The full run
// builds (once, kept under the temporary folder) 200,000 files of 1-100 bytes
// in 2,000 folders; --quick uses 2,000 files and only checks that every
// contestant agrees on the file count, the size sum and the inode set, and
// that a sample of node objects matches the files (keys in order, values).
// Beside the times: peak RSS, the longest event-loop block and the longest
// build of one batch's objects, against the time plain script needs to make
// the largest batch's objects as literals.
//
// With --cores, the scaling run: find and ScanAllSubFiles only, each pinned
// with taskset to every given core set in turn (a list as taskset -c takes
// it), over a tree of N files (--files, 100 to a folder), the median of K
// runs (--runs, 3 by default) of each; the scan's time over find's beside
// its target (at most 1.0 on two cores, 0.6 on eight or more).

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const crypto = require('node:crypto');
const { spawnSync, execFileSync } = require('node:child_process');

const args = process.argv.slice(2);
const quick = args.includes('--quick');
const dirArg = args.indexOf('--dir');
const valuesOf = (flag) => args.flatMap((a, i) => (a === flag ? [args[i + 1]] : []));
const coreSets = valuesOf('--cores');
const filesArg = valuesOf('--files')[0];
const RUNS = Number(valuesOf('--runs')[0] || 3);
const PER_FOLDER = 100;
const FOLDERS = filesArg ? Math.ceil(Number(filesArg) / PER_FOLDER) : (quick ? 20 : 2000);
const EXTENSIONS = ['jpg', 'png', 'txt', 'mp4', 'JPG', 'docx', 'tar.gz', ''];
const ADDON = process.env.MARDEL_TESTING_ADDON;
if (!ADDON) throw new Error('MARDEL_TESTING_ADDON must name mardel_testing.node');

function buildTree(dir) {
  const marker = path.join(dir, '.complete');
  if (fs.existsSync(marker)) return;
  fs.rmSync(dir, { recursive: true, force: true });
  let n = 0;
  for (let d = 0; d < FOLDERS; ++d) {
    // Two levels, so the walk goes deeper than one folder.
    const folder = path.join(dir, `g${d % 50}`, `d${d}`);
    fs.mkdirSync(folder, { recursive: true });
    for (let f = 0; f < PER_FOLDER; ++f, ++n) {
      const ext = EXTENSIONS[n % EXTENSIONS.length];
      const name = ext ? `f${f}.${ext}` : `f${f}`;
      fs.writeFileSync(path.join(folder, name), 'x'.repeat(1 + (n * 7919) % 100));
    }
  }
  fs.writeFileSync(marker, '');
}

function digest(inodes) {
  inodes.sort((a, b) => a - b);
  return crypto.createHash('sha1').update(inodes.join(',')).digest('hex');
}

// Runs one contestant in its own Node process; it prints one JSON line.
// `cores`, when given, pins it with taskset.
function runChild(code, dir, cores) {
  const started = process.hrtime.bigint();
  const command = cores ? ['taskset', ['-c', cores, process.execPath]] : [process.execPath, []];
  const r = spawnSync(command[0], [...command[1], '-e', code, dir, ADDON], {
    encoding: 'utf8', maxBuffer: 64 * 1024 * 1024,
  });
  const wall = Number(process.hrtime.bigint() - started) / 1e6;
  if (r.status !== 0) throw new Error(`contestant failed:\n${r.stderr}`);
  const line = r.stdout.split('\n').reverse().find((l) => l.startsWith('{'));
  return { processMs: wall, ...JSON.parse(line) };
}

const COMMON = `
  const crypto = require('node:crypto');
  const [dir, addon] = process.argv.slice(1);
  const t0 = performance.now();
  // The time is taken before the checks (the sort and the digest of every
  // inode); a contestant may give its own end in extra.wallMs.
  function finish(extra, count, size, inodes) {
    const wallMs = performance.now() - t0;
    inodes.sort((a, b) => a - b);
    const digest = crypto.createHash('sha1').update(inodes.join(',')).digest('hex');
    const usage = process.resourceUsage();
    console.log(JSON.stringify({ wallMs, count, size, digest,
      peakRssMb: usage.maxRSS / 1024, cpuMs: (usage.userCPUTime + usage.systemCPUTime) / 1000,
      ...extra }));
  }
`;

const READDIR_STAT = COMMON + `
  const fs = require('node:fs');
  const path = require('node:path');
  (async () => {
    const names = await fs.promises.readdir(dir, { recursive: true });
    const stats = await Promise.all(names.map((n) => fs.promises.stat(path.join(dir, n))));
    let count = 0, size = 0; const inodes = [];
    for (const s of stats) if (s.isFile()) { count++; size += s.size; inodes.push(s.ino); }
    finish({}, count, size, inodes);
  })();
`;

const FAST_GLOB = COMMON + `
  const fg = require(${JSON.stringify(require.resolve('fast-glob', { paths: [path.join(__dirname, '..', '..')] }))});
  (async () => {
    const entries = await fg('**/*', { cwd: dir, stats: true, onlyFiles: true, dot: true });
    let count = 0, size = 0; const inodes = [];
    for (const e of entries) { count++; size += e.stats.size; inodes.push(e.stats.ino); }
    finish({}, count, size, inodes);
  })();
`;

// Besides the agreement figures: the longest build of a batch's objects in
// mardel, the time plain script needs to make the largest batch's objects as
// literals from the same values, and a sample of node objects (every 997th)
// for the parent to compare with the files themselves.
const scanCode = (withReceivers) => COMMON + `
  const { monitorEventLoopDelay } = require('node:perf_hooks');
  const m = require(addon);
  if (${withReceivers}) {
    m.RegisterTrelkReporter({ report() {} });
    m.RegisterTracer({ startSpan() { return { setAttribute() {}, end() {} }; } });
  }
  m.__testing.takeLongestObjectBuilds();
  const delay = monitorEventLoopDelay({ resolution: 1 });
  delay.enable();
  let first = null, longest = 0, batches = 0, count = 0, size = 0, seen = 0, largest = [];
  const inodes = [];
  const sample = [];
  const start = performance.now();
  m.ScanAllSubFiles(dir, (err, batch) => {
    const s = performance.now();
    if (err) throw err;
    if (first === null) first = s - start;
    batches++;
    if (batch.nodes.length > largest.length) largest = batch.nodes;
    for (const n of batch.nodes) {
      if (n.isFile) { count++; size += n.size; inodes.push(n.ino); }
      if (seen++ % 997 === 0) sample.push(n);
    }
    longest = Math.max(longest, performance.now() - s);
  }, (err, summary) => {
    const endMs = performance.now() - t0;  // onEnd: the scan is done
    delay.disable();
    const objectBuild = m.__testing.takeLongestObjectBuilds();
    const literalStart = performance.now();
    const literals = new Array(largest.length);
    for (let i = 0; i < largest.length; i++) {
      const n = largest[i];
      literals[i] = { absolutePath: n.absolutePath, name: n.name, relativeDir: n.relativeDir,
        relativePath: n.relativePath, dirPath: n.dirPath, isFile: n.isFile, hidden: n.hidden,
        isSystem: n.isSystem, size: n.size, ino: n.ino, ctimeMs: n.ctimeMs, mtimeMs: n.mtimeMs,
        birthtimeMs: n.birthtimeMs, readable: n.readable };
    }
    const literalMs = performance.now() - literalStart;
    finish({ wallMs: endMs, firstDataMs: first, longestOnDataMs: longest, batches,
      longestLoopBlockMs: delay.max / 1e6, mostInFlight: m.__testing.lastScanMostInFlight(),
      objectBuildMs: objectBuild.wallMs, objectBuildCpuMs: objectBuild.cpuMs,
      largestBatch: largest.length, literalMs, literalCount: literals.length,
      sample: sample.map((n) => Object.entries(n)),
      total: summary.totalFileCount }, count, size, inodes);
    if (${withReceivers}) { m.UnRegisterTracers(); m.UnRegisterTrelkReporters(); }
  }, {});
`;

// The node object of a file, as the scan has always made it: its keys in
// order, its paths, and the figures of the file's status.
function expectedNode(dir, file) {
  const st = fs.lstatSync(file);
  const relativePath = path.relative(dir, file);
  const relativeDir = path.dirname(relativePath) === '.' ? '' : path.dirname(relativePath);
  return [
    ['absolutePath', file], ['name', path.basename(file)], ['relativeDir', relativeDir],
    ['relativePath', relativePath], ['dirPath', dir], ['isFile', true], ['hidden', false],
    ['isSystem', false], ['size', st.size], ['ino', st.ino], ['ctimeMs', st.ctimeMs],
    ['mtimeMs', st.mtimeMs], ['birthtimeMs', st.birthtimeMs], ['readable', true],
  ];
}

// The sampled nodes that differ from expectedNode (times to 0.001 ms).
function sampleMismatches(dir, sample) {
  const bad = [];
  for (const node of sample) {
    const expected = expectedNode(dir, Object.fromEntries(node).absolutePath);
    const same = node.length === expected.length && node.every(([k, v], i) => k === expected[i][0] &&
      (k.endsWith('Ms') ? Math.abs(v - expected[i][1]) < 0.001 : v === expected[i][1]));
    if (!same) bad.push({ got: node, expected });
  }
  return bad;
}

function findContestant(dir, cores) {
  const findArgs = [dir, '-type', 'f', '-not', '-name', '.complete', '-printf', '%s %i %T@\n'];
  const started = process.hrtime.bigint();
  const out = cores
    ? execFileSync('taskset', ['-c', cores, 'find', ...findArgs],
      { encoding: 'utf8', maxBuffer: 256 * 1024 * 1024 })
    : execFileSync('find', findArgs, { encoding: 'utf8', maxBuffer: 256 * 1024 * 1024 });
  const wallMs = Number(process.hrtime.bigint() - started) / 1e6;
  let count = 0, size = 0; const inodes = [];
  for (const line of out.split('\n')) {
    if (!line) continue;
    const [s, i] = line.split(' ');
    count++; size += Number(s); inodes.push(Number(i));
  }
  return { wallMs, count, size, digest: digest(inodes) };
}

// How many cores a taskset list names ("4,5", "4-11", "0-1,8").
function coreCount(set) {
  return set.split(',').reduce((n, part) => {
    const [a, b] = part.split('-').map(Number);
    return n + (b === undefined ? 1 : b - a + 1);
  }, 0);
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor((sorted.length - 1) / 2)];
};

// find and ScanAllSubFiles on each core set, side by side; false when a
// contestant disagrees with find.
function scalingRun(dir) {
  findContestant(dir);  // warm the cache
  let agree = true;
  for (const cores of coreSets) {
    const finds = [];
    const scans = [];
    for (let run = 0; run < RUNS; ++run) {
      finds.push(findContestant(dir, cores));
      scans.push(runChild(scanCode(false), dir, cores));
    }
    const reference = finds[0];
    for (const r of scans) {
      if (r.count !== reference.count || r.size !== reference.size || r.digest !== reference.digest) {
        agree = false;
      }
    }
    const findMs = median(finds.map((r) => r.wallMs));
    const scanMs = median(scans.map((r) => r.wallMs));
    const n = coreCount(cores);
    const target = n >= 8 ? 0.6 : n <= 2 ? 1.0 : null;
    console.log(`cores ${cores} (${n}): files ${reference.count}` +
      `  find ${findMs.toFixed(1)} ms  ScanAllSubFiles ${scanMs.toFixed(1)} ms` +
      ` (${median(scans.map((r) => r.cpuMs)).toFixed(0)} ms of CPU,` +
      ` peak RSS ${median(scans.map((r) => r.peakRssMb)).toFixed(0)} MB)` +
      `  scan/find ${(scanMs / findMs).toFixed(2)}` +
      (target === null ? '' : ` (target <= ${target.toFixed(1)})`) +
      `  runs: find ${finds.map((r) => r.wallMs.toFixed(0)).join(', ')};` +
      ` scan ${scans.map((r) => r.wallMs.toFixed(0)).join(', ')}`);
  }
  return agree;
}

function main() {
  const dir = dirArg >= 0 ? args[dirArg + 1]
    : path.join(os.tmpdir(), `mardel-bench-${FOLDERS * PER_FOLDER}`);
  buildTree(dir);
  fs.rmSync(path.join(dir, '.complete'));  // no extra file while measuring
  try {
    if (coreSets.length > 0) {
      if (!scalingRun(dir)) {
        console.error('ScanAllSubFiles disagrees with find');
        process.exitCode = 1;
      }
      return;
    }
    findContestant(dir);  // warm the cache
    const results = {
      'a find': findContestant(dir),
      'b readdir+stat': runChild(READDIR_STAT, dir),
      'b2 fast-glob': runChild(FAST_GLOB, dir),
      'c ScanAllSubFiles': runChild(scanCode(false), dir),
      'c ScanAllSubFiles + reporter, tracer': runChild(scanCode(true), dir),
    };
    const reference = results['a find'];
    const disagreeing = Object.entries(results).filter(([, r]) =>
      r.count !== reference.count || r.size !== reference.size || r.digest !== reference.digest);
    for (const [name, r] of Object.entries(results)) {
      console.log(`${name.padEnd(40)} ${r.wallMs.toFixed(1).padStart(9)} ms` +
        `  files ${r.count}  bytes ${r.size}` +
        (r.peakRssMb !== undefined ? `  peak RSS ${r.peakRssMb.toFixed(0)} MB` : '') +
        (r.batches !== undefined
          ? `  first onData ${r.firstDataMs.toFixed(1)} ms  longest onData ${r.longestOnDataMs.toFixed(1)} ms` +
            `  longest loop block ${r.longestLoopBlockMs.toFixed(1)} ms  batches ${r.batches}` +
            `  most tasks in flight ${r.mostInFlight}` +
            `\n${''.padEnd(40)} objects of a batch: longest build ${r.objectBuildMs.toFixed(1)} ms (${r.objectBuildCpuMs.toFixed(1)} ms of CPU);` +
            ` as literals in script ${r.literalMs.toFixed(1)} ms for the largest batch (${r.largestBatch});` +
            ` longest loop block / literals ${(r.longestLoopBlockMs / r.literalMs).toFixed(2)}` +
            ` (target <= 50 ms or <= 1.5x)`
          : ''));
    }
    const mismatches = Object.entries(results).filter(([, r]) => r.sample)
      .flatMap(([name, r]) => sampleMismatches(dir, r.sample).map((m) => ({ name, ...m })));
    if (mismatches.length > 0) {
      console.error(`node objects differ from the files: ${JSON.stringify(mismatches.slice(0, 3))}`);
      process.exitCode = 1;
      return;
    }
    if (disagreeing.length > 0) {
      console.error(`contestants disagree with find: ${disagreeing.map(([n]) => n).join(', ')}`);
      process.exitCode = 1;
      return;
    }
    if (!quick) {
      const c = results['c ScanAllSubFiles'].wallMs;
      console.log(`ratios: c/a ${(c / reference.wallMs).toFixed(2)} (target <= 1.2)` +
        `  c/b2 ${(c / results['b2 fast-glob'].wallMs).toFixed(2)} (target <= 0.25)` +
        `  c/b ${(c / results['b readdir+stat'].wallMs).toFixed(2)} (target <= 0.3)` +
        `  peak RSS ${results['c ScanAllSubFiles'].peakRssMb.toFixed(0)} MB (target <= 120)`);
    }
    console.log('contestants agree; sampled node objects match the files');
  } finally {
    fs.writeFileSync(path.join(dir, '.complete'), '');
  }
}

main();
