'use strict';
// Folder-watch benchmark: StartFileWatch (bare, then with ignoreDirRegs and
// extFilter), inotifywait, chokidar and @parcel/watcher, each in its own
// process, watching one workload in the same run.
//
//   node watch_bench.js [--quick] [--folders D] [--files F]
//
// MARDEL_TESTING_ADDON names the built mardel_testing.node. The full run
// makes D = 100 new folders of F = 1,000 files in a tree of 20 folders and
// goes through nine phases (mkdir and files written at once; append; rename
// in place; move between folders; move out and in, and a folder moved in;
// delete; rm -rf of a subtree; an overflow burst while each watcher's script
// thread is busy; the root deleted and made again). --quick: 2 folders of 50
// files, no overflow burst, StartFileWatch alone; it exits non-zero only when
// StartFileWatch loses or misclassifies an event (or misses the root's
// REMOVED records or its second ready). Timing targets are printed, never
// enforced. The overflow phase is timed once more from the end of each
// contestant's busy spell, before which no watcher can deliver. Contestants
// that are not installed are left out, and said so.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { fork, spawnSync } = require('node:child_process');

const args = process.argv.slice(2);
const quick = args.includes('--quick');
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? Number(args[i + 1]) : fallback;
};
// A role child gets the harness's sizes after its root.
const roleSizes = process.argv[2] === '--role' ? process.argv.slice(5, 7).map(Number) : null;
const D = roleSizes ? roleSizes[0] : option('--folders', quick ? 2 : 100);
const F = roleSizes ? roleSizes[1] : option('--files', quick ? 50 : 1000);
const OVERFLOW_OPS = 50000;
const ADDON = process.env.MARDEL_TESTING_ADDON;
if (!ADDON) throw new Error('MARDEL_TESTING_ADDON must name mardel_testing.node');
const now = () => process.hrtime.bigint();

// Reference figures measured earlier (D = 100, 8 cores), printed beside.
const REFERENCE = [
  'creates seen: @parcel/watcher 94,794 of 100,000, inotifywait 99,487, chokidar 100,000',
  'under overflow chokidar delivered 16,384 of 25,000 changes and deletions',
  'nsfw 2.3.1 (walks new folders, not installed) saw 100,227 creates (227 duplicates)',
  'settle: 77-136 ms @parcel/watcher, 1.0-2.8 s chokidar, 30-225 ms nsfw',
];

// --- roles: each child runs one of these ------------------------------------------

// A contestant: watches `root`, stamps every event with CLOCK_MONOTONIC, and
// answers the parent's requests (last event time, busy spells, the results).
function contestant(kind, root) {
  const events = [];  // [ns, kind, path, isFile|null]
  const records = [];
  let readyCalls = 0;
  let callbacks = 0;
  let largestBatch = 0;
  let longestCallbackMs = 0;
  let last = 0n;
  let stop = async () => {};
  let child = null;
  const push = (kindName, p, isFile) => {
    last = now();
    events.push([String(last), kindName, p, isFile]);
  };
  const ready = () => {
    readyCalls += 1;
    process.send({ ready: readyCalls });
  };

  if (kind.startsWith('mardel')) {
    const m = require(ADDON);
    const options = kind === 'mardel-filtered'
      ? { ignoreDirRegs: ['^never-matches$'], extFilter: { excludes: ['never'] } } : {};
    const close = m.StartFileWatch(root, (arg) => {
      if (!Array.isArray(arg)) {
        last = now();
        records.push(arg instanceof Error ? { error: arg.message } : arg);
        if (arg.code === 'REMOVED') process.send({ removed: records.filter((x) => x.code === 'REMOVED').length });
        return;
      }
      const start = performance.now();
      callbacks += 1;
      largestBatch = Math.max(largestBatch, arg.length);
      for (const e of arg) push(e.watchEvent, e.fileName, e.fileStat.isFile);
      longestCallbackMs = Math.max(longestCallbackMs, performance.now() - start);
    }, ready, options);
    stop = () => close();
  } else if (kind === 'inotifywait') {
    const { spawn } = require('node:child_process');
    child = spawn('inotifywait', ['-m', '-r', '--format', '%e %c %w%f', root],
      { stdio: ['ignore', 'pipe', 'pipe'] });
    let pending = '';
    child.stdout.on('data', (chunk) => {
      callbacks += 1;
      pending += chunk;
      const lines = pending.split('\n');
      pending = lines.pop();
      largestBatch = Math.max(largestBatch, lines.length);
      for (const line of lines) {
        const [events, , ...rest] = line.split(' ');
        push(events, rest.join(' '), !events.includes('ISDIR'));
      }
    });
    let errText = '';
    child.stderr.on('data', (chunk) => {
      errText += chunk;
      if (errText.includes('Watches established')) {
        errText = '';
        ready();
      }
    });
    stop = async () => child.kill();
  } else if (kind === 'chokidar') {
    import(require.resolve('chokidar', { paths: [path.join(__dirname, '..', '..')] }))
      .then(({ watch }) => {
        const w = watch(root, { ignoreInitial: true, atomic: false });
        w.on('all', (name, p) => {
          callbacks += 1;
          largestBatch = Math.max(largestBatch, 1);
          push(name, p, !name.endsWith('Dir'));
        });
        w.on('ready', ready);
        stop = () => w.close();
      });
  } else if (kind === 'parcel') {
    const watcher = require(require.resolve('@parcel/watcher', { paths: [path.join(__dirname, '..', '..')] }));
    watcher.subscribe(root, (err, list) => {
      if (err) { records.push({ error: String(err) }); return; }
      const start = performance.now();
      callbacks += 1;
      largestBatch = Math.max(largestBatch, list.length);
      for (const e of list) push(e.type, e.path, null);
      longestCallbackMs = Math.max(longestCallbackMs, performance.now() - start);
    }).then((subscription) => {
      stop = () => subscription.unsubscribe();
      ready();
    });
  }

  process.on('message', async (msg) => {
    if (msg.last) process.send({ last: String(last), count: events.length, readyCalls });
    if (msg.busy) {
      // Keeps the script thread busy, as an application under load would.
      const until = performance.now() + msg.busy;
      while (performance.now() < until) { /* busy */ }
      process.send({ busyDone: true, at: String(now()) });
    }
    if (msg.stop) {
      let cpu = process.cpuUsage();
      let peakRssMb = process.resourceUsage().maxRSS / 1024;
      if (child && child.exitCode === null) {
        // The watcher's own process: its CPU ticks and peak memory.
        const stat = fs.readFileSync(`/proc/${child.pid}/stat`, 'utf8').split(') ')[1].split(' ');
        const tick = 1e6 / 100;
        cpu = { user: Number(stat[11]) * tick, system: Number(stat[12]) * tick };
        const status = fs.readFileSync(`/proc/${child.pid}/status`, 'utf8');
        peakRssMb = Number(/VmHWM:\s+(\d+)/.exec(status)[1]) / 1024;
      }
      await stop();
      process.send({ results: { events, records, readyCalls, callbacks, largestBatch,
        longestCallbackMs, cpuMs: (cpu.user + cpu.system) / 1000, peakRssMb } }, () => process.exit(0));
    }
  });
}

// The workload: runs one phase per request and answers its operations, each
// [ns, op, path, extra] stamped after the call returned.
function workload(root) {
  const ops = [];
  // Each operation is stamped when its call starts; `at` overrides that for
  // operations logged after one call that made many (rm -rf).
  let started = 0n;
  const begin = () => { started = now(); };
  const log = (op, p, extra = null, at = started) => ops.push([String(at), op, p, extra]);
  const base = (i) => path.join(root, `base${i}`);
  const made = (d) => path.join(root, `new${d}`);
  const file = (d, f) => path.join(made(d), `f${f}.txt`);
  const quarter = Math.max(1, Math.floor(F / 4));
  const outside = `${root}-outside`;
  const phases = {
    mkdir: () => {
      for (let d = 0; d < D; ++d) {
        begin();
        fs.mkdirSync(made(d));
        log('mkdir', made(d));
        for (let f = 0; f < F; ++f) {
          begin();
          fs.writeFileSync(file(d, f), 'x');
          log('create', file(d, f));
        }
      }
    },
    append: () => {
      for (let d = 0; d < D; ++d) {
        for (let f = 0; f < quarter; ++f) {
          begin();
          fs.appendFileSync(file(d, f), 'y');
          log('append', file(d, f));
        }
      }
    },
    rename: () => {
      for (let d = 0; d < D; ++d) {
        for (let f = quarter; f < 2 * quarter; ++f) {
          const to = path.join(made(d), `r${f}.txt`);
          begin();
          fs.renameSync(file(d, f), to);
          log('rename', file(d, f), to);
        }
      }
    },
    move: () => {
      for (let d = 0; d < D; ++d) {
        for (let f = 2 * quarter; f < 3 * quarter; ++f) {
          const to = path.join(base(d % 20), `m${d}-${f}.txt`);
          begin();
          fs.renameSync(file(d, f), to);
          log('rename', file(d, f), to);
        }
      }
    },
    outIn: () => {
      fs.mkdirSync(outside, { recursive: true });
      for (let d = 0; d < D; ++d) {
        const from = path.join(made(d), `f${3 * quarter}.txt`);
        const away = path.join(outside, `away${d}.txt`);
        begin();
        fs.renameSync(from, away);
        log('moveOut', from);
        const back = path.join(made(d), `back${d}.txt`);
        begin();
        fs.renameSync(away, back);
        log('moveIn', back);
      }
      const pack = path.join(outside, 'pack');
      fs.mkdirSync(pack);
      for (let i = 0; i < 10; ++i) fs.writeFileSync(path.join(pack, `p${i}.txt`), 'p');
      const into = path.join(root, 'pack');
      begin();
      fs.renameSync(pack, into);
      log('moveInDir', into);
      for (let i = 0; i < 10; ++i) log('walkFile', path.join(into, `p${i}.txt`));
    },
    delete: () => {
      for (let d = 0; d < D; ++d) {
        for (let f = 0; f < quarter; ++f) {
          begin();
          fs.unlinkSync(file(d, f));
          log('delete', file(d, f));
        }
      }
    },
    rmrf: () => {
      const victim = made(D - 1);
      const files = [];
      const dirs = [];
      for (const name of fs.readdirSync(victim, { recursive: true })) {
        const p = path.join(victim, name);
        (fs.statSync(p).isDirectory() ? dirs : files).push(p);
      }
      begin();
      fs.rmSync(victim, { recursive: true });
      for (const p of files) log('delete', p);
      for (const p of dirs) log('rmdir', p);
      log('rmdir', victim);
    },
    overflow: () => {
      const burst = path.join(root, 'burst');
      begin();
      fs.mkdirSync(burst);
      log('mkdir', burst);
      // Creates and deletes: at least 50,000 operations, as fast as they go.
      for (let i = 0; i < OVERFLOW_OPS / 2; ++i) {
        const p = path.join(burst, `b${i}`);
        begin();
        fs.closeSync(fs.openSync(p, 'w'));
        log('create', p);
      }
      for (let i = 0; i < OVERFLOW_OPS / 2; ++i) {
        const p = path.join(burst, `b${i}`);
        begin();
        fs.unlinkSync(p);
        log('delete', p);
      }
    },
    rootGone: () => {
      begin();
      fs.rmSync(root, { recursive: true });
      log('rootGone', root);
    },
    rootBack: () => {
      begin();
      fs.mkdirSync(root);
      log('rootBack', root);
    },
  };
  process.on('message', (msg) => {
    ops.length = 0;
    if (msg.setup) {
      fs.mkdirSync(root, { recursive: true });
      for (let i = 0; i < 20; ++i) fs.mkdirSync(base(i), { recursive: true });
    } else {
      phases[msg.phase]();
    }
    process.send({ ops }, () => {});
    if (msg.exit) process.exit(0);
  });
}

if (process.argv[2] === '--role') {
  const [, , , role, root] = process.argv;
  if (role === 'workload') workload(root);
  else contestant(role, root);
  return;
}

// --- the harness ---------------------------------------------------------------------

// Every child the harness started, so that a failed run ends them all.
const spawned = [];

function spawnRole(role, root) {
  const child = fork(__filename, ['--role', role, root, String(D), String(F)], { stdio: ['ignore', 'inherit', 'inherit', 'ipc'] });
  spawned.push(child);
  const waiters = [];
  child.on('message', (msg) => {
    const i = waiters.findIndex((w) => w.match(msg));
    if (i >= 0) waiters.splice(i, 1)[0].resolve(msg);
  });
  // A child that dies fails whatever waits on it (and the run with it):
  // without this the harness's event loop would simply empty and the run end
  // with no results and a success status.
  let died = null;
  child.on('exit', (code, signal) => {
    const fail = () => {
      died = new Error(`${role} exited early (${signal ?? `exit code ${code}`})`);
      for (const w of waiters.splice(0)) w.reject(died);
    };
    // Messages the child sent before it ended are read first.
    if (child.connected) child.once('disconnect', fail);
    else fail();
  });
  const expect = (match) => new Promise((resolve, reject) => {
    if (died) reject(died);
    else waiters.push({ match, resolve, reject });
  });
  return { role, child, expect,
    ask: (msg, match) => {
      const p = expect(match);
      if (!died) child.send(msg);
      return p;
    } };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits until no contestant has had an event for 1 s (at most 30 s).
async function quiet(contestants) {
  const deadline = Date.now() + 30000;
  for (;;) {
    await sleep(200);
    const lasts = await Promise.all(contestants.map((c) => c.ask({ last: true }, (m) => 'last' in m)));
    const newest = lasts.reduce((a, m) => (BigInt(m.last) > a ? BigInt(m.last) : a), 0n);
    if (Number(now() - newest) / 1e6 >= 1000 || Date.now() > deadline) return;
  }
}

function available(kind) {
  if (kind.startsWith('mardel')) return true;
  if (kind === 'inotifywait') return spawnSync('inotifywait', ['--help']).error === undefined;
  try {
    require.resolve(kind === 'parcel' ? '@parcel/watcher' : 'chokidar', { paths: [path.join(__dirname, '..', '..')] });
    return true;
  } catch {
    return false;
  }
}

// What StartFileWatch must report for an operation.
const EXPECTED = {
  mkdir: [['addDir']], create: [['add', 'change']], append: [['change']],
  rename: [['renameOld'], ['rename']], moveOut: [['unlink']], moveIn: [['add']],
  moveInDir: [['addDir']], walkFile: [['add']], delete: [['unlink']], rmdir: [['unlinkDir']],
};

function percentile(sorted, p) {
  if (sorted.length === 0) return null;
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
}

// Per phase and contestant: lost, duplicated, misclassified, latencies, settle.
function analyse(kind, phase, ops, events, windowEnd) {
  const start = ops.length ? BigInt(ops[0][0]) - 1000000000n : 0n;
  const inWindow = events.filter(([ns]) => BigInt(ns) >= start && BigInt(ns) < windowEnd);
  const byPath = new Map();
  for (const e of inWindow) {
    const p = e[2];
    if (!byPath.has(p)) byPath.set(p, []);
    byPath.get(p).push(e);
  }
  // Losses look at every event after the operation began, so a late event
  // of a loaded machine still counts; classes and settle look at the phase.
  const allByPath = new Map();
  for (const e of events) {
    if (!allByPath.has(e[2])) allByPath.set(e[2], []);
    allByPath.get(e[2]).push(e);
  }
  const mardel = kind.startsWith('mardel');
  const latencies = [];
  let lost = 0;
  const lostSample = [];
  let misclassified = 0;
  let duplicated = 0;
  const allowed = new Map();  // path -> kinds StartFileWatch may report for it in this phase
  const expectFor = (p, kinds) => {
    if (!allowed.has(p)) allowed.set(p, new Set());
    for (const k of kinds) allowed.get(p).add(k);
  };
  for (const [ns, op, p, extra] of ops) {
    if (op === 'rootGone' || op === 'rootBack') continue;
    const targets = op === 'rename' ? [p, extra] : [p];
    const expected = EXPECTED[op];
    let first = null;
    let missing = false;
    targets.forEach((target, i) => {
      const seen = (allByPath.get(target) || []).filter(([at]) => BigInt(at) >= BigInt(ns));
      const matching = mardel ? seen.filter((e) => expected[i].includes(e[1])) : seen;
      if (mardel) expectFor(target, expected[i]);
      if (matching.length === 0) {
        missing = true;
      } else if (first === null || BigInt(matching[0][0]) < first) {
        first = BigInt(matching[0][0]);
      }
    });
    if (missing) {
      lost += 1;
      if (lostSample.length < 5) lostSample.push(`${op} ${path.basename(path.dirname(p))}/${path.basename(p)}`);
    }
    else latencies.push(Math.max(0, Number(first - BigInt(ns)) / 1e6));
  }
  if (mardel) {
    // Folder records come with the walk of a new folder, and a file in a new
    // folder may be reported by its own record and by the walk.
    for (const [p, list] of byPath) {
      const kinds = allowed.get(p);
      if (!kinds) continue;
      for (const e of list) {
        if (!kinds.has(e[1])) misclassified += 1;
      }
      const adds = list.filter((e) => e[1] === 'add').length;
      if (adds > 2) duplicated += adds - 2;
    }
  }
  latencies.sort((a, b) => a - b);
  const lastOp = ops.length ? BigInt(ops[ops.length - 1][0]) : 0n;
  const lastEvent = inWindow.reduce((a, [ns]) => (BigInt(ns) > a ? BigInt(ns) : a), 0n);
  return {
    kind, phase, ops: ops.length, lost, lostSample, duplicated, misclassified,
    p50: percentile(latencies, 0.5), p99: percentile(latencies, 0.99), max: latencies.at(-1) ?? null,
    settleMs: lastEvent > lastOp ? Number(lastEvent - lastOp) / 1e6 : 0,
  };
}

const fmt = (v, digits = 1) => (v === null || v === undefined ? '-' : Number(v).toFixed(digits));

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'mardel-watch-bench-'));
  const outside = `${root}-outside`;
  let failed = false;
  try {
    const wanted = quick ? ['mardel', 'mardel-filtered']
      : ['mardel', 'mardel-filtered', 'inotifywait', 'chokidar', 'parcel'];
    const kinds = wanted.filter((k) => {
      if (available(k)) return true;
      console.log(`${k}: not installed, left out`);
      return false;
    });
    const work = spawnRole('workload', root);
    await work.ask({ setup: true }, (m) => 'ops' in m);
    const contestants = kinds.map((k) => spawnRole(k, root));
    await Promise.all(contestants.map((c) => c.expect((m) => m.ready === 1)));

    const phases = ['mkdir', 'append', 'rename', 'move', 'outIn', 'delete', 'rmrf',
      ...(quick ? [] : ['overflow']), 'root'];
    const log = [];
    for (const phase of phases) {
      let busy = null;
      if (phase === 'overflow') {
        busy = Promise.all(contestants.map((c) => c.ask({ busy: 3000 }, (m) => m.busyDone)));
      }
      if (phase === 'root') {
        // The root goes; once both loops of each watch have reported it
        // missing (at most 15 s), it comes back.
        const mardels = contestants.filter((c) => c.role.startsWith('mardel'));
        const removed = mardels.map((c) => c.expect((m) => m.removed === 2));
        const readyAgain = mardels.map((c) => c.expect((m) => m.ready === 2));
        const gone = await work.ask({ phase: 'rootGone' }, (m) => 'ops' in m);
        await Promise.race([Promise.all(removed), sleep(15000)]);
        const back = await work.ask({ phase: 'rootBack' }, (m) => 'ops' in m);
        const started = now();
        await Promise.race([Promise.all(readyAgain), sleep(15000)]);
        log.push({ phase, ops: [...gone.ops, ...back.ops], readyAgainMs: Number(now() - started) / 1e6 });
        await quiet(contestants);
        continue;
      }
      const { ops } = await work.ask({ phase }, (m) => 'ops' in m);
      log.push({ phase, ops });
      // When each script thread was free again: nothing can be delivered
      // before, and the spells of the contestants end at different times.
      if (busy) log.at(-1).busyEnds = (await busy).map((m) => BigInt(m.at));
      await quiet(contestants);
    }
    work.child.kill();

    const results = await Promise.all(contestants.map((c) => c.ask({ stop: true }, (m) => 'results' in m)));
    const rows = [];
    const afterBusy = [];
    const summary = [];
    contestants.forEach((c, i) => {
      const r = results[i].results;
      log.forEach((entry, p) => {
        const end = p + 1 < log.length ? BigInt(log[p + 1].ops[0]?.[0] ?? now()) : now();
        if (entry.phase === 'root') return;
        rows.push(analyse(c.role, entry.phase, entry.ops, r.events, end));
        if (entry.busyEnds) {
          // The same phase timed from the later of each operation and the
          // end of this contestant's busy spell.
          const free = entry.busyEnds[i];
          const fromFree = entry.ops.map(([ns, ...rest]) => [String(BigInt(ns) > free ? BigInt(ns) : free), ...rest]);
          afterBusy.push({ ...analyse(c.role, entry.phase, fromFree, r.events, end),
            busyEndMs: Number(free - BigInt(entry.ops[0][0])) / 1e6 });
        }
      });
      const removed = r.records.filter((x) => x.code === 'REMOVED').length;
      const overflowRecords = r.records.filter((x) => x.code === 'OVERFLOW').length;
      summary.push({ kind: c.role, callbacks: r.callbacks, largestBatch: r.largestBatch,
        longestCallbackMs: r.longestCallbackMs, zeroByteReads: c.role.startsWith('mardel') ? overflowRecords : null,
        cpuMs: r.cpuMs, peakRssMb: r.peakRssMb, removed, readyCalls: r.readyCalls });
    });

    console.log(`\nworkload: ${D} new folders x ${F} files in a tree of 20 folders${quick ? ' (quick)' : ''}`);
    console.log('phase     contestant       ops     lost  dup  miscl   p50ms   p99ms   maxms  settlems');
    const inotify = new Map(rows.filter((r) => r.kind === 'inotifywait').map((r) => [r.phase, r]));
    for (const r of rows) {
      console.log(`${r.phase.padEnd(9)} ${r.kind.padEnd(16)} ${String(r.ops).padStart(6)} ${String(r.lost).padStart(7)}`
        + ` ${String(r.duplicated).padStart(4)} ${String(r.misclassified).padStart(6)}`
        + ` ${fmt(r.p50).padStart(7)} ${fmt(r.p99).padStart(7)} ${fmt(r.max).padStart(7)} ${fmt(r.settleMs).padStart(9)}`);
      const ref = inotify.get(r.phase);
      if (ref && r.kind.startsWith('mardel')) {
        console.log(`          ratio to inotifywait: lost ${ref.lost ? fmt(r.lost / ref.lost, 2) : (r.lost ? 'inf' : '0/0')}`
          + `, p99 ${ref.p99 ? fmt(r.p99 / ref.p99, 2) : '-'}`);
      }
    }
    if (afterBusy.length) {
      console.log('\nafter the busy script thread: latency from the later of the operation and'
        + ' the end of the contestant\'s busy spell');
      console.log('phase     contestant       busy end after first op ms   p50ms   p99ms   maxms');
      for (const r of afterBusy) {
        console.log(`${r.phase.padEnd(9)} ${r.kind.padEnd(16)} ${fmt(r.busyEndMs).padStart(28)}`
          + ` ${fmt(r.p50).padStart(7)} ${fmt(r.p99).padStart(7)} ${fmt(r.max).padStart(7)}`);
      }
    }
    console.log('\ncontestant       callbacks  largest  longestcbms  0-byte  cpums  peakrssmb');
    for (const s of summary) {
      console.log(`${s.kind.padEnd(16)} ${String(s.callbacks).padStart(9)} ${String(s.largestBatch).padStart(8)}`
        + ` ${fmt(s.longestCallbackMs).padStart(12)} ${String(s.zeroByteReads ?? '-').padStart(7)}`
        + ` ${fmt(s.cpuMs, 0).padStart(6)} ${fmt(s.peakRssMb).padStart(10)}`);
    }
    const rootPhase = log.find((e) => e.phase === 'root');
    console.log(`\nroot deleted and made again: ready again after ${fmt(rootPhase.readyAgainMs)} ms (target <= 5100)`);
    console.log('targets for StartFileWatch: 0 lost in every phase; no misclassification, no duplicate'
      + ' but the walk\'s extra add; p99 <= 300 ms');
    console.log('reference figures measured earlier:');
    for (const line of REFERENCE) console.log(`  ${line}`);

    // What decides the exit status: StartFileWatch's losses and classes.
    for (const r of rows.filter((x) => x.kind.startsWith('mardel'))) {
      if (r.lost > 0 || r.misclassified > 0) {
        console.log(`FAIL: ${r.kind} ${r.phase}: ${r.lost} lost (${r.lostSample.join(', ')}),`
          + ` ${r.misclassified} misclassified`);
        failed = true;
      }
    }
    for (const s of summary.filter((x) => x.kind.startsWith('mardel'))) {
      if (s.removed !== 2 || s.readyCalls !== 2) {
        console.log(`FAIL: ${s.kind}: ${s.removed} REMOVED records, ${s.readyCalls} ready calls (2 and 2 expected)`);
        failed = true;
      }
    }
  } finally {
    for (const child of spawned) {
      if (child.exitCode === null && child.signalCode === null) child.kill();
    }
    fs.rmSync(root, { recursive: true, force: true });
    fs.rmSync(outside, { recursive: true, force: true });
  }
  process.exitCode = failed ? 1 : 0;
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
