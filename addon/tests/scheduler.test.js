'use strict';
// The script-thread hand-off in Node, one scenario per row, each in a process
// of its own.

const test = require('node:test');
const assert = require('node:assert/strict');
const { runNode, resultOf } = require('./helpers.js');

const SETUP = `const t = require(TESTING_ADDON).__testing;
const report = (value) => console.log(JSON.stringify(value));
const until = (condition) => new Promise((resolve, reject) => {
  const started = Date.now();
  const timer = setInterval(() => {
    if (condition()) { clearInterval(timer); resolve(); }
    else if (Date.now() - started > 5000) { clearInterval(timer); reject(new Error('timed out')); }
  }, 5);
});
`;

const SCENARIOS = [
  {
    name: 'an await on the script thread suspends and runs after the ones queued before it',
    code: `t.awaitOnScriptThread().then(report);`,
    check: (run) => assert.deepEqual(resultOf(run), [1, 1, 2]),
  },
  {
    name: 'spawned tasks reach the script thread in the order they asked',
    code: `t.fifo(20).then(report);`,
    check: (run) => assert.deepEqual(resultOf(run), [...Array(20).keys()]),
  },
  {
    name: 'a 300 ms backlog is served in slices with the loop free in between',
    code: `t.backlog(30, 10).then(report);`,
    check: (run) => {
      const spans = resultOf(run);
      assert.equal(spans.length, 60);
      let gapAt = -1;
      for (let i = 1; i < 30 && gapAt < 0; ++i) {
        if (spans[2 * i] - spans[2 * i - 1] >= 90) gapAt = i;
      }
      assert.ok(gapAt > 0, 'the backlog ran in one slice');
      assert.ok(spans[2 * gapAt - 1] - spans[0] >= 100, 'the first slice used its 100 ms');
    },
  },
  {
    name: 'with no reference a request is destroyed and never continues',
    code: `t.scheduleWithoutReference();
      until(() => t.counters().destroyed === 1).then(() => report(t.counters()));`,
    check: (run) => {
      assert.ok(run.out.includes('schedule_impl stop, destroy the waiting operation'));
      assert.deepEqual(resultOf(run), { continued: 0, destroyed: 1 });
    },
  },
  {
    name: 'the last Release discards queued requests and the next AddRef schedules again',
    code: `const open = t.lastReleaseDiscards(3);
      until(() => t.counters().destroyed === 3)
        .then(() => t.awaitOnScriptThread())
        .then((order) => report({ open, order, counters: t.counters() }));`,
    check: (run) => assert.deepEqual(resultOf(run), {
      open: false,
      order: [1, 1, 2],
      counters: { continued: 2, destroyed: 3 },
    }),
  },
  {
    name: 'AddRef from a worker at count 0 leaves the count at 0',
    code: `report(t.addRefFromWorker());`,
    check: (run) => {
      assert.equal(resultOf(run), 0);
      assert.ok(run.err.includes('Call AddRef in non-main thread'));
    },
  },
  {
    name: 'Stop with operations waiting destroys them and the host exits',
    bare: true,  // only the worker loads the module
    code: `const { Worker } = require('node:worker_threads');
      const worker = new Worker(
        'const { parentPort, workerData } = require("node:worker_threads");' +
        'require(workerData).__testing.keepWaiting(); parentPort.postMessage("ready");',
        { eval: true, workerData: TESTING_ADDON });
      worker.on('message', () => setTimeout(() => worker.terminate(), 50));`,
    check: (run) => {
      const cleaning = run.out.indexOf('Mardel Cleaning ...');
      assert.ok(cleaning >= 0, run.stdout);
      assert.ok(run.out.indexOf('testing: waiting operation destroyed') > cleaning, run.stdout);
    },
  },
];

for (const scenario of SCENARIOS) {
  test(scenario.name, () => {
    // Start-up hands its media SDK record to the reporting queue through a
    // detached task; each scenario starts once that task has given back its
    // scheduler reference, so it meets an idle scheduler.
    const run = runNode(scenario.bare ? scenario.code
      : SETUP + `until(() => t.refCount() === 0).then(() => {\n${scenario.code}\n});`);
    assert.equal(run.status, 0, `exit ${run.status} ${run.signal}\n${run.stdout}\n${run.stderr}`);
    scenario.check(run);
  });
}
