'use strict';
// Loading mardel: its console lines, its exports in their order, and a second
// environment in the same process.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const { runNode, resultOf, TESTING_ADDON } = require('./helpers.js');

// Every child starts with a fresh, empty state folder: no SDK is installed.
const FRESH_STATE = `process.env.PEXA_STANDIN_ROOT = require('node:fs').mkdtempSync(
  require('node:path').join(require('node:os').tmpdir(), 'mardel-module-'));
  process.on('exit', () => require('node:fs').rmSync(process.env.PEXA_STANDIN_ROOT,
    { recursive: true, force: true }));
`;
// What InitCaspen prints when the module lies outside a build tree and no
// client is installed.
const INIT_CASPEN_LINES = ['Start Init Caspen...', 'End Init Caspen from  0 2'];

// Every export in definition order.
const EXPORT_TABLE = [
  'StartFileWatch', 'GetMtpDevices', 'GetMtpFilesById', 'GetMtpFileById',
  'GetMtpThumbnailById', 'ScanAllSubFiles', 'GetDriveList', 'CaspenMediaPlayer',
  'CreateMediaPlayer', 'ReadMediaDuration', 'RegisterTrelkReporter', 'ReportTest',
  'UnRegisterTrelkReporters', 'RegisterTracer', 'UnRegisterTracers', 'RegisterFact',
  'getVersion',
];
// Exports not built yet; each one leaves this list when it lands.
const BUILT = [
  'StartFileWatch',
  'ScanAllSubFiles', 'GetDriveList', 'CaspenMediaPlayer', 'CreateMediaPlayer', 'ReadMediaDuration',
  'RegisterTrelkReporter', 'ReportTest', 'UnRegisterTrelkReporters',
  'RegisterTracer', 'UnRegisterTracers', 'RegisterFact', 'getVersion',
  'GetMtpDevices', 'GetMtpFilesById', 'GetMtpFileById', 'GetMtpThumbnailById',
];
const NOT_YET_BUILT = EXPORT_TABLE.filter((n) => !BUILT.includes(n));

const DESCRIBE_EXPORTS = `
  const m = require(MODULE);
  console.log(JSON.stringify(Object.keys(m).map((name) => [
    name,
    typeof m[name],
    typeof m[name] === 'function' && m[name].prototype !== undefined &&
      Object.getOwnPropertyNames(m[name].prototype).length > 1,
  ])));
`;

test('loading prints the start-up lines, and the cleanup line once at exit', () => {
  const run = runNode(FRESH_STATE + `require(ADDON);`);
  assert.equal(run.status, 0, run.stderr);
  assert.deepEqual(run.out, [
    'Mardel Initializing ...', ...INIT_CASPEN_LINES, 'Mardel Initialized.', 'Mardel Cleaning ...',
  ]);
  assert.equal(run.stderr, '');
});

for (const [name, moduleVar, extra] of [
  ['mardel.node', 'ADDON', []],
  ['mardel_testing.node', 'TESTING_ADDON', ['__testing']],
]) {
  test(`${name} defines the exports in table order`, () => {
    const run = runNode(FRESH_STATE + `const MODULE = ${moduleVar};` + DESCRIBE_EXPORTS);
    assert.equal(run.status, 0, run.stderr);
    const exported = resultOf(run);
    const expected = EXPORT_TABLE.filter((n) => !NOT_YET_BUILT.includes(n)).concat(extra);
    assert.deepEqual(exported.map(([n]) => n), expected);
    for (const [n, type, isClass] of exported) {
      if (n === '__testing') continue;
      assert.equal(type, 'function', n);
      assert.equal(isClass, n === 'CaspenMediaPlayer', `${n}: only CaspenMediaPlayer is a class`);
    }
    // "Initialized." comes after every export has been defined.
    assert.equal(run.out.indexOf('Mardel Initialized.'), 1 + INIT_CASPEN_LINES.length);
  });
}

// The worker pool follows the processors the process may run on, as the
// host's own os.availableParallelism() counts them, never the machine's count:
// with its inherited processors, and limited to one of them (`taskset`).
test('the worker pool is sized by the processors the process may run on', async (t) => {
  const firstCpu = fs.readFileSync('/proc/self/status', 'utf8').match(/Cpus_allowed_list:\s*(\d+)/)[1];
  const code = FRESH_STATE + `
    const m = require(${JSON.stringify(TESTING_ADDON)});
    console.log(JSON.stringify({ pool: m.__testing.poolSize(),
      processors: require('node:os').availableParallelism() }));`;
  for (const [name, command, args] of [
    ['inherited', process.execPath, ['-e', code]],
    ['one processor', 'taskset', ['-c', firstCpu, process.execPath, '-e', code]],
  ]) {
    await t.test(name, () => {
      const run = spawnSync(command, args, { encoding: 'utf8', timeout: 30000 });
      assert.equal(run.status, 0, run.stderr);
      const { pool, processors } = resultOf({ out: run.stdout.split('\n').filter((l) => l) });
      if (name === 'one processor') assert.equal(processors, 1);
      assert.equal(pool, Math.max(4, processors));
    });
  }
});

test('a second environment is refused and the first keeps working', () => {
  const run = runNode(FRESH_STATE + `
    const { Worker } = require('node:worker_threads');
    const t = require(TESTING_ADDON).__testing;
    const worker = new Worker(
      'const { parentPort, workerData } = require("node:worker_threads");' +
      'try { require(workerData); parentPort.postMessage("loaded"); }' +
      'catch (e) { parentPort.postMessage(e.message); }',
      { eval: true, workerData: TESTING_ADDON });
    worker.on('message', async (message) => {
      const roundTrip = await t.roundTrip();
      console.log(JSON.stringify({ message, roundTrip }));
    });
  `);
  assert.equal(run.status, 0, run.stderr);
  assert.deepEqual(resultOf(run), {
    message: 'mardel is already loaded in another environment',
    roundTrip: true,
  });
  assert.equal(run.out.filter((l) => l === 'Mardel Initializing ...').length, 1);
  assert.equal(run.out.filter((l) => l === 'Mardel Cleaning ...').length, 1);
});

// A worker that loaded the module, or failed to, and has ended: the main
// thread then loads the module afresh, and its exports work.
for (const [name, fault, workerSees] of [
  ['loaded it', null, 'loaded'],
  ['failed to load it', 'system', 'mardel initialisation failed: Resource temporarily unavailable'],
]) {
  test(`the module loads again after a worker that ${name} has ended`, () => {
    const run = runNode(FRESH_STATE + `
      const { Worker } = require('node:worker_threads');
      const fault = ${JSON.stringify(fault)};
      if (fault) process.env.MARDEL_TESTING_INIT_FAULT = fault;
      const worker = new Worker(
        'const { parentPort, workerData } = require("node:worker_threads");' +
        'try { require(workerData); parentPort.postMessage("loaded"); }' +
        'catch (e) { parentPort.postMessage(e.message); }',
        { eval: true, workerData: TESTING_ADDON });
      let message = null;
      worker.on('message', (m) => { message = m; });
      worker.on('exit', async () => {
        delete process.env.MARDEL_TESTING_INIT_FAULT;
        let load;
        try {
          const m = require(TESTING_ADDON);
          const dir = require('node:fs').mkdtempSync(process.env.PEXA_STANDIN_ROOT + '/scan-');
          require('node:fs').writeFileSync(dir + '/a.txt', 'a');
          const names = await new Promise((resolve) => {
            const seen = [];
            m.ScanAllSubFiles(dir, (err, batch) => { for (const n of batch.nodes) seen.push(n.name); },
              () => resolve(seen), {});
          });
          load = { roundTrip: await m.__testing.roundTrip(),
            drives: Array.isArray(await m.GetDriveList()), names };
        } catch (e) {
          load = { error: e.message };
        }
        console.log(JSON.stringify({ message, load }));
      });
    `);
    assert.equal(run.status, 0, run.stderr);
    assert.deepEqual(resultOf(run), {
      message: workerSees, load: { roundTrip: true, drives: true, names: ['a.txt'] },
    });
    assert.equal(run.out.filter((l) => l === 'Mardel Initialized.').length, fault ? 1 : 2);
  });
}

for (const [fault, message] of [
  ['system', 'mardel initialisation failed: Resource temporarily unavailable'],
  ['alloc', 'mardel initialisation failed: std::bad_alloc'],
  ['other', 'mardel initialisation failed'],
]) {
  test(`an exception (${fault}) while initialising fails the load with a script error`, () => {
    const run = runNode(FRESH_STATE + `
      process.env.MARDEL_TESTING_INIT_FAULT = ${JSON.stringify(fault)};
      try {
        require(TESTING_ADDON);
        console.log(JSON.stringify({ loaded: true }));
      } catch (e) {
        console.log(JSON.stringify({ isError: e instanceof Error, message: e.message }));
      }
    `);
    assert.equal(run.status, 0, run.stderr);
    assert.deepEqual(resultOf(run), { isError: true, message });
    assert.ok(!run.out.includes('Mardel Initialized.'));
  });
}

test('a load that failed leaves the module loadable again in the same process', () => {
  const run = runNode(FRESH_STATE + `
    process.env.MARDEL_TESTING_INIT_FAULT = 'system';
    let first;
    try { require(TESTING_ADDON); first = 'loaded'; } catch (e) { first = e.message; }
    delete process.env.MARDEL_TESTING_INIT_FAULT;
    const m = require(TESTING_ADDON);
    m.__testing.roundTrip().then((roundTrip) =>
      console.log(JSON.stringify({ first, roundTrip })));
  `);
  assert.equal(run.status, 0, run.stderr);
  assert.deepEqual(resultOf(run), {
    first: 'mardel initialisation failed: Resource temporarily unavailable',
    roundTrip: true,
  });
  assert.equal(run.out.filter((l) => l === 'Mardel Initialized.').length, 1);
});

// A real thread limit: the child runs under a user id of its own (no other
// process counts against its limit; root ignores the limit, so this needs
// root to switch to it). It lowers its own process limit (RLIMIT_NPROC) so
// that only 1, 2 or 3 more threads can be made, loads the module, and lifts
// the limit again. The load must fail with a script error instead of
// hanging, and then the same process loads the module.
const LIMIT_CHILD = FRESH_STATE + `
  const fs = require('node:fs');
  const { spawnSync } = require('node:child_process');
  const threadsLeft = Number(process.argv[1]);
  const threads = () => Number(/Threads:\\s+(\\d+)/.exec(
    fs.readFileSync('/proc/self/status', 'utf8'))[1]);
  const softLimit = /Max processes\\s+(\\S+)/.exec(fs.readFileSync('/proc/self/limits', 'utf8'))[1];
  const limit = (value) => {
    const r = spawnSync('prlimit', ['--pid=' + process.pid, '--nproc=' + value + ':']);
    if (r.status !== 0) throw new Error('prlimit failed: ' + r.stderr);
  };
  const load = () => {
    try { return { module: require(TESTING_ADDON) }; } catch (e) { return { error: e.message }; }
  };
  const before = threads();
  limit(before + threadsLeft);
  const first = load();
  // A joined thread can still be counted for a moment while the kernel ends
  // it, so the count is read until it falls back (or 2 s have passed).
  const pause = new Int32Array(new SharedArrayBuffer(4));
  let after = threads();
  for (let i = 0; i < 200 && after > before; ++i) {
    Atomics.wait(pause, 0, 0, 10);
    after = threads();
  }
  limit(softLimit);
  const second = load();
  const done = (roundTrip) => console.log(JSON.stringify({
    firstError: first.error || null, before, after, secondError: second.error || null, roundTrip }));
  if (second.module) second.module.__testing.roundTrip().then(done); else done(null);
`;

function threadLimitSkipReason() {
  if (process.getuid() !== 0) return 'needs root to run the child under a user id of its own';
  for (const tool of ['setpriv', 'prlimit']) {
    if (spawnSync(tool, ['--version']).status !== 0) return `${tool} is not installed`;
  }
  return null;
}

// A user id no process of this machine runs under.
function unusedUid() {
  const used = new Set();
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const m = /Uid:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (m) used.add(Number(m[1]));
    } catch {
      // the process ended meanwhile
    }
  }
  for (let uid = 61000 + (process.pid % 1000); ; ++uid) if (!used.has(uid)) return uid;
}

test('a load under a thread limit fails with a script error and can be retried', async (t) => {
  const reason = threadLimitSkipReason();
  if (reason) {
    console.log(`skipped: ${reason}`);
    t.skip(reason);
    return;
  }
  for (const threadsLeft of [1, 2, 3]) {
    await t.test(`${threadsLeft} thread(s) left`, () => {
      const uid = unusedUid();
      const code = `const TESTING_ADDON = ${JSON.stringify(TESTING_ADDON)};\n` + LIMIT_CHILD;
      const run = spawnSync('setpriv', [`--reuid=${uid}`, `--regid=${uid}`, '--clear-groups',
        process.execPath, '-e', code, String(threadsLeft)], { encoding: 'utf8', timeout: 20000 });
      assert.equal(run.status, 0, `signal ${run.signal} (a hang ends in SIGTERM)\n${run.stderr}`);
      const result = resultOf({ out: run.stdout.split('\n').filter((l) => l) });
      assert.deepEqual(result, {
        firstError: 'mardel initialisation failed: Resource temporarily unavailable',
        before: result.before,
        after: result.before,  // the workers started before the failure have ended
        secondError: null,
        roundTrip: true,
      });
    });
  }
});
