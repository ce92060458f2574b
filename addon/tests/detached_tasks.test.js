'use strict';
// Detached tasks and their error paths, and cleanup while work waits for a
// worker.

const test = require('node:test');
const assert = require('node:assert/strict');
const { runNode, resultOf } = require('./helpers.js');

const SETUP = `const t = require(TESTING_ADDON).__testing;
const report = (value) => console.log(JSON.stringify(value));
const until = (condition) => new Promise((resolve) => {
  const timer = setInterval(() => { if (condition()) { clearInterval(timer); resolve(); } }, 5);
});
`;

test('a script Error thrown on a worker is written, and the process goes on', () => {
  const run = runNode(SETUP + `t.spawnThrowing('script', 'bad value');
    until(() => t.refCount() === 0).then(() => report({ alive: true, refs: t.refCount() }));`);
  assert.equal(run.status, 0, run.stderr);
  assert.ok(run.out.includes('Mardel Spawn Napi::Error bad value'), run.stdout);
  assert.equal(run.err.length, 1, run.stderr);
  assert.match(run.err[0], /^Mardel Spawn Napi::Error in thread #\d+bad value$/);
  assert.deepEqual(resultOf(run), { alive: true, refs: 0 });
});

test('a standard exception thrown on a worker is written, and the process goes on', () => {
  const run = runNode(SETUP + `t.spawnThrowing('std', 'disk gone');
    until(() => t.refCount() === 0).then(() => report({ alive: true }));`);
  assert.equal(run.status, 0, run.stderr);
  assert.ok(run.out.includes('Mardel Spawn Exception disk gone'), run.stdout);
  assert.deepEqual(run.err, [], run.stderr);
  assert.deepEqual(resultOf(run), { alive: true });
});

test('a worker rejects a promise through the script thread', () => {
  const run = runNode(SETUP + `t.rejectFromWorker('no such device').then(
    () => report('resolved'),
    (e) => report({ isError: e instanceof Error, message: e.message, code: e.code ?? null }));`);
  assert.equal(run.status, 0, run.stderr);
  assert.deepEqual(resultOf(run), { isError: true, message: 'no such device', code: null });
});

test('a worker calls an error callback through the script thread', () => {
  const run = runNode(SETUP + `t.addRef();
    t.errorCallbackFromWorker(function (...args) {
      report({ count: args.length, isError: args[0] instanceof Error, message: args[0].message,
               receiver: this === undefined || this === globalThis });
      t.release();
    }, 'scan failed');`);
  assert.equal(run.status, 0, run.stderr);
  assert.deepEqual(resultOf(run), { count: 1, isError: true, message: 'scan failed', receiver: true });
});

test('an error callback that throws is written and does not end the process', () => {
  const run = runNode(SETUP + `t.addRef();
    t.errorCallbackFromWorker(() => { t.release(); throw new Error('boom'); }, 'scan failed');
    setTimeout(() => report({ alive: true }), 200);`);
  assert.equal(run.status, 0, run.stderr);
  assert.ok(run.err.includes('Napi Error: boom'), run.stderr);
  assert.deepEqual(resultOf(run), { alive: true });
});

test('cleanup destroys work waiting for a worker and returns after every worker stopped', () => {
  const run = runNode(SETUP + `report({ blockers: t.saturatePool(300, 3) });`);
  assert.equal(run.status, 0, run.stderr);
  const { blockers } = resultOf(run);
  assert.ok(blockers >= 3);
  const cleaning = run.out.indexOf('Mardel Cleaning ...');
  assert.ok(cleaning >= 0);
  // The blockers end well after cleanup began: their lines show it waited.
  const after = run.out.slice(cleaning + 1).sort();
  assert.deepEqual(after, [
    ...Array(blockers).fill('testing: blocker finished'),
    ...Array(3).fill('testing: queued work destroyed'),
  ]);
  assert.ok(!run.out.includes('testing: queued work ran'));
});
