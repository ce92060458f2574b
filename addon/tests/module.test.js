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
