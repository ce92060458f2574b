'use strict';
// Environment teardown while work runs: a worker thread scans a large tree, or
// watches a tree under constant change, and is terminated after its first
// batch. The process must end cleanly every time, and nothing may be called
// once the worker is gone.
//
// MARDEL_TEARDOWN_ADDON names the module to load (the testing module by
// default); MARDEL_ASAN_RUNTIME, when set, is preloaded into the children (the
// module built with AddressSanitizer needs its runtime first in the host).

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { TESTING_ADDON } = require('./helpers.js');

const ADDON = process.env.MARDEL_TEARDOWN_ADDON || TESTING_ADDON;
// The module with the testing probes to load where a case injects faults.
const PROBED_ADDON = process.env.MARDEL_TEARDOWN_TESTING_ADDON || TESTING_ADDON;
const ASAN_RUNTIME = process.env.MARDEL_ASAN_RUNTIME;
const FILES = Number(process.env.MARDEL_TEARDOWN_FILES || 200000);
const RUNS = Number(process.env.MARDEL_TEARDOWN_RUNS || 20);
// Room for all a child writes (a busy watch writes a line per failed query):
// a child that writes more is killed for it.
const CHILD_OUTPUT = 256 * 1024 * 1024;
// The busy-watch cases take a few seconds a run.
const BUSY_RUNS = Number(process.env.MARDEL_TEARDOWN_BUSY_RUNS || 6);

function makeTree(t, files) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'mardel-teardown-'));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  const perFolder = 1000;
  for (let d = 0; d * perFolder < files; ++d) {
    const dir = path.join(root, `d${d}`);
    fs.mkdirSync(dir);
    for (let f = 0; f < perFolder && d * perFolder + f < files; ++f) {
      fs.closeSync(fs.openSync(path.join(dir, `f${f}.txt`), 'w'));
    }
  }
  return root;
}

// The child: the worker writes its callbacks' calls straight to standard
// output (fd 1), so a call made while or after it is torn down still shows.
const CHILD = `
  const { Worker } = require('node:worker_threads');
  const [addon, root] = process.argv.slice(1);
  const w = new Worker(\`
    const fs = require('node:fs');
    const { parentPort, workerData } = require('node:worker_threads');
    const m = require(workerData.addon);
    let batches = 0;
    m.ScanAllSubFiles(workerData.root, (err, batch) => {
      if (err) return;
      batches += 1;
      if (batches === 1) parentPort.postMessage('batch');
      else fs.writeSync(1, 'onData ' + batches + '\\\\n');
    }, () => fs.writeSync(1, 'onEnd\\\\n'), {});
  \`, { eval: true, workerData: { addon, root } });
  w.once('message', () => w.terminate().then(() => console.log('terminated')));
  w.on('error', (e) => { console.log('worker error ' + e.message); process.exitCode = 3; });
`;

// The watch's child: the main thread keeps changing the tree while the worker
// watches it.
const WATCH_CHILD = `
  const fs = require('node:fs');
  const path = require('node:path');
  const { Worker } = require('node:worker_threads');
  const [addon, root] = process.argv.slice(1);
  let n = 0;
  let changing = true;
  const change = () => {
    if (!changing) return;
    for (let i = 0; i < 20; ++i, ++n) {
      const p = path.join(root, 'c' + (n % 200));
      if (n % 400 < 200) fs.writeFileSync(p, 'x'); else fs.rmSync(p, { force: true });
    }
    setImmediate(change);
  };
  const w = new Worker(\`
    const { parentPort, workerData } = require('node:worker_threads');
    const m = require(workerData.addon);
    let sent = false;
    m.StartFileWatch(workerData.root, (events) => {
      if (Array.isArray(events) && !sent) { sent = true; parentPort.postMessage('batch'); }
    }, () => parentPort.postMessage('ready'));
  \`, { eval: true, workerData: { addon, root } });
  w.on('message', (m) => {
    if (m === 'ready') change();
    else w.terminate().then(() => { changing = false; console.log('terminated'); });
  });
  w.on('error', (e) => { console.log('worker error ' + e.message); process.exitCode = 3; });
`;

// A watch kept busy: every file query under its folder "v" fails (ENOTDIR,
// which the watch's fills wait and retry on), while the main thread writes
// 20 files every 5 ms into "v" and "f". The worker is terminated `delay` ms
// after the ready callback; with `stop` it first closes the watch ('close')
// or the main thread removes the watched folder ('remove'), 300 ms before.
const BUSY_WATCH_CHILD = `
  const fs = require('node:fs');
  const path = require('node:path');
  const { Worker } = require('node:worker_threads');
  const [addon, root, delayText, stop] = process.argv.slice(1);
  const delay = Number(delayText);
  for (const d of ['v', 'f']) fs.mkdirSync(path.join(root, d), { recursive: true });
  let n = 0;
  const timer = setInterval(() => {
    try {
      for (let i = 0; i < 20; ++i, ++n) {
        fs.writeFileSync(path.join(root, n % 2 ? 'v' : 'f', 'c' + (n % 400)), 'x');
      }
    } catch {
      // the folder was removed
    }
  }, 5);
  const w = new Worker(\`
    const { parentPort, workerData } = require('node:worker_threads');
    const m = require(workerData.addon);
    m.__testing.injectIoFault('stat', '/v/', 1e6, 20);
    const close = m.StartFileWatch(workerData.root, () => {},
      () => parentPort.postMessage('ready'));
    parentPort.on('message', (msg) => { if (msg === 'close') close(); });
  \`, { eval: true, workerData: { addon, root } });
  w.on('message', (msg) => {
    if (msg !== 'ready') return;
    const end = () => w.terminate().then(() => {
      clearInterval(timer);
      console.log('terminated');
    });
    if (stop === 'none') return setTimeout(end, delay);
    setTimeout(() => {
      if (stop === 'close') w.postMessage('close');
      else fs.rmSync(root, { recursive: true, force: true });
      setTimeout(end, 300);
    }, delay);
  });
  w.on('error', (e) => { console.log('worker error ' + e.message); process.exitCode = 3; });
`;

function childEnv() {
  const env = { ...process.env };
  if (ASAN_RUNTIME) {
    env.LD_PRELOAD = ASAN_RUNTIME;
    // The host itself is not instrumented and keeps memory until exit.
    env.ASAN_OPTIONS = 'detect_leaks=0:abort_on_error=0:exitcode=66';
  }
  return env;
}

function problemsOf(r) {
  const out = (r.stdout || '').split('\n');
  const problems = [];
  if (r.status !== 0 || r.signal !== null) problems.push(`status ${r.status} signal ${r.signal}`);
  if (!out.includes('terminated')) problems.push('never terminated');
  if (out.includes('onEnd')) problems.push('onEnd after the first batch');
  if (/AddressSanitizer/.test(r.stderr || '')) problems.push('AddressSanitizer report');
  return problems;
}

test('a worker terminated during a watch ends cleanly every time', (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'mardel-teardown-watch-'));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  const failures = [];
  for (let run = 1; run <= RUNS; ++run) {
    const r = spawnSync(process.execPath, ['-e', WATCH_CHILD, ADDON, root],
      { encoding: 'utf8', env: childEnv(), timeout: 120000, maxBuffer: CHILD_OUTPUT });
    const problems = problemsOf(r);
    if (problems.length > 0) failures.push(`run ${run}: ${problems.join(', ')}\n${r.stderr}`);
  }
  assert.deepEqual(failures, []);
});

test('a worker terminated during a scan ends cleanly every time', (t) => {
  const root = makeTree(t, FILES);
  const env = childEnv();
  const failures = [];
  for (let run = 1; run <= RUNS; ++run) {
    const r = spawnSync(process.execPath, ['-e', CHILD, ADDON, root],
      { encoding: 'utf8', env, timeout: 120000, maxBuffer: CHILD_OUTPUT });
    const problems = problemsOf(r);
    if (problems.length > 0) failures.push(`run ${run}: ${problems.join(', ')}\n${r.stderr}`);
  }
  assert.deepEqual(failures, []);
});

// Each run terminates the worker at another point of its watch's life.
for (const [name, stop, delayOf] of [
  ['while its fills wait to retry', 'none', (run) => 50 + ((run * 977) % 2450)],
  ['after its close, while reads are queued', 'close', (run) => 1200 + ((run * 61) % 300)],
  ['after its folder was removed, while reads are queued', 'remove',
    (run) => 1200 + ((run * 61) % 300)],
]) {
  test(`a worker with a busy watch terminated ${name} ends cleanly every time`, () => {
    const failures = [];
    for (let run = 1; run <= BUSY_RUNS; ++run) {
      const root = fs.mkdtempSync(path.join(os.tmpdir(), 'mardel-teardown-busy-'));
      const r = spawnSync(process.execPath,
        ['-e', BUSY_WATCH_CHILD, PROBED_ADDON, root, String(delayOf(run)), stop],
        { encoding: 'utf8', env: childEnv(), timeout: 120000, maxBuffer: CHILD_OUTPUT });
      fs.rmSync(root, { recursive: true, force: true });
      const problems = problemsOf(r);
      if (problems.length > 0) failures.push(`run ${run}: ${problems.join(', ')}\n${r.stderr}`);
    }
    assert.deepEqual(failures, []);
  });
}

// The worker calls a close function (or GetDriveList) over and over while the
// main thread terminates it: calls made once its environment can no longer
// run script must return quietly instead of ending the host.
const CALL_LOOP_CHILD = `
  const { Worker } = require('node:worker_threads');
  const [addon, root, kind, delayText] = process.argv.slice(1);
  const w = new Worker(\`
    const { parentPort, workerData } = require('node:worker_threads');
    const m = require(workerData.addon);
    let call;
    if (workerData.kind === 'watch') {
      call = m.StartFileWatch(workerData.root, () => {}, () => {});
    } else if (workerData.kind === 'scan') {
      call = m.ScanAllSubFiles(workerData.root, () => {}, () => {}, {});
    } else {
      call = m.GetDriveList;
    }
    parentPort.postMessage('calling');
    for (;;) call();
  \`, { eval: true, workerData: { addon, root, kind } });
  w.once('message', () => setTimeout(() => w.terminate().then(() => console.log('terminated')),
    Number(delayText)));
  w.on('error', (e) => { console.log('worker error ' + e.message); process.exitCode = 3; });
`;

function runChild(args) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, ['-e', ...args], { env: childEnv() });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), 60000);
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      resolve({ status, signal, stdout, stderr });
    });
  });
}

for (const kind of ['watch', 'scan', 'drive list']) {
  test(`${kind === 'drive list' ? 'GetDriveList' : `a ${kind}'s close`} called while its ` +
    'worker is terminated ends cleanly every time', async (t) => {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), 'mardel-teardown-calls-'));
    t.after(() => fs.rmSync(root, { recursive: true, force: true }));
    fs.writeFileSync(path.join(root, 'a.txt'), 'a');
    const failures = [];
    // A few children at a time: each one mostly waits for its worker.
    for (let first = 1; first <= RUNS; first += 4) {
      const runs = [];
      for (let run = first; run < first + 4 && run <= RUNS; ++run) {
        runs.push(runChild([CALL_LOOP_CHILD, ADDON, root, kind, String((run * 7) % 30)])
          .then((r) => {
            const problems = problemsOf(r);
            if (problems.length > 0) failures.push(`run ${run}: ${problems.join(', ')}\n${r.stderr}`);
          }));
      }
      await Promise.all(runs);
    }
    assert.deepEqual(failures, []);
  });
}

// A process that exits at once after the root of its two watches was removed:
// their loops may still be ending on the pool's workers, freeing what they
// hold, while exit() runs the destructors of the module's static objects.
// Four children at a time, each started as one ends: each mostly starts up
// and waits.
const EXIT_RUNS = Number(process.env.MARDEL_TEARDOWN_EXIT_RUNS || RUNS);
const EXIT_CHILD = `
  const fs = require('node:fs');
  const [addon, root] = process.argv.slice(1);
  const m = require(addon);
  let ready = 0;
  for (let i = 0; i < 2; ++i) {
    m.StartFileWatch(root, () => {}, () => {
      if (++ready < 2) return;
      fs.rmSync(root, { recursive: true, force: true });
      // Straight to fd 1: a stream for standard output (console.log) changes
      // the exit's timing, and the fault then hardly ever shows.
      fs.writeSync(1, 'exiting\\n');
      process.exit(0);
    });
  }
`;

test('a process that exits right after its watches\' root is removed ends cleanly every time',
  async (t) => {
    const base = fs.mkdtempSync(path.join(os.tmpdir(), 'mardel-teardown-exit-'));
    t.after(() => fs.rmSync(base, { recursive: true, force: true }));
    const failures = [];
    let next = 1;
    const runner = async () => {
      while (next <= EXIT_RUNS) {
        const run = next++;
        const root = path.join(base, `r${run}`);
        fs.mkdirSync(root);
        const r = await runChild([EXIT_CHILD, ADDON, root]);
        const problems = [];
        if (r.status !== 0 || r.signal !== null) problems.push(`status ${r.status} signal ${r.signal}`);
        if (!r.stdout.split('\n').includes('exiting')) problems.push('never exited');
        // The report may be cut short by the exit; its first line stays.
        if (/AddressSanitizer/.test(r.stderr)) problems.push('AddressSanitizer report');
        if (problems.length > 0) failures.push(`run ${run}: ${problems.join(', ')}\n${r.stderr}`);
      }
    };
    await Promise.all([runner(), runner(), runner(), runner()]);
    assert.deepEqual(failures, []);
  });

// Fifty workers one after another, each opening a watch and ended right
// after its close: the host holds no more descriptors of the module's kinds
// (inotify instances, timers, epolls, events) than before the first.
const WORKERS_CHILD = `
  const fs = require('node:fs');
  const { Worker } = require('node:worker_threads');
  const [addon, root, runsText] = process.argv.slice(1);
  const kinds = () => {
    const count = {};
    for (const fd of fs.readdirSync('/proc/self/fd')) {
      let target;
      try { target = fs.readlinkSync('/proc/self/fd/' + fd); } catch { continue; }
      if (!target.startsWith('anon_inode:')) continue;
      count[target] = (count[target] || 0) + 1;
    }
    return count;
  };
  const before = kinds();
  let run = 0;
  const next = () => {
    if (run++ === Number(runsText)) {
      console.log(JSON.stringify({ before, after: kinds() }));
      return;
    }
    const w = new Worker(\`
      const { parentPort, workerData } = require('node:worker_threads');
      const m = require(workerData.addon);
      const close = m.StartFileWatch(workerData.root, () => {}, () => {
        close();
        parentPort.postMessage('closed');
      });
    \`, { eval: true, workerData: { addon, root } });
    w.once('message', () => w.terminate());
    w.once('error', (e) => console.log('worker error ' + e.message));
    w.once('exit', next);
  };
  next();
`;

test('fifty workers that each end right after closing a watch leave no descriptor', (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'mardel-teardown-fds-'));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  fs.mkdirSync(path.join(root, 'a'));
  const r = spawnSync(process.execPath, ['-e', WORKERS_CHILD, ADDON, root, '50'],
    { encoding: 'utf8', env: childEnv(), timeout: 120000, maxBuffer: CHILD_OUTPUT });
  assert.equal(r.status, 0, r.stderr);
  const line = r.stdout.split('\n').find((l) => l.startsWith('{'));
  assert.ok(line, r.stdout + r.stderr);
  const { before, after } = JSON.parse(line);
  assert.deepEqual(after, before);
});
