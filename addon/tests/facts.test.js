'use strict';
// Fact receivers: registration, delivery order, fields and failing receivers.
// Each case runs in a fresh Node process: the receiver list is module-wide.

const test = require('node:test');
const assert = require('node:assert/strict');
const { runNode, resultOf } = require('./helpers.js');

const PRELUDE = `
  const m = require(TESTING_ADDON);
  const t = m.__testing;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const calls = [];
  const receiver = (name) => ({
    caspen(category, fields) {
      calls.push([name, category, Object.entries(fields), this === undefined ? null : this.name]);
    },
    name,
  });
  const done = (ms = 300) => sleep(ms).then(() => console.log(JSON.stringify(calls)));
`;

function run(code) {
  const r = runNode(PRELUDE + code, { timeout: 10000 });
  assert.equal(r.status, 0, `exit ${r.status} ${r.signal}\n${r.stdout}\n${r.stderr}`);
  return r;
}

test('a fact posted before any receiver is never delivered', () => {
  const r = run(`
    t.postFact('early', { a: '1' });
    const returned = m.RegisterFact(receiver('r1'));
    calls.push(['returned', returned.name]);
    t.postFact('late', { a: '2' });
    done();
  `);
  assert.deepEqual(resultOf(r), [['returned', 'r1'], ['r1', 'late', [['a', '2']], 'r1']]);
});

test('each receiver gets every fact in order, one receiver after the other', () => {
  for (const fromWorker of [false, true]) {
    const r = run(`
      m.RegisterFact(receiver('r1'));
      m.RegisterFact(receiver('r2'));
      t.postFact('f1', {}, ${fromWorker});
      t.postFact('f2', {}, ${fromWorker});
      t.postFact('f3', {}, ${fromWorker});
      done();
    `);
    assert.deepEqual(resultOf(r).map(([who, category]) => `${who} ${category}`),
      ['r1 f1', 'r1 f2', 'r1 f3', 'r2 f1', 'r2 f2', 'r2 f3'], `fromWorker ${fromWorker}`);
  }
});

test('fields arrive as texts in key order', () => {
  const r = run(`
    m.RegisterFact(receiver('r'));
    t.postFact('stat', { b: '2', a: '1', c: '' });
    done();
  `);
  assert.deepEqual(resultOf(r), [['r', 'stat', [['a', '1'], ['b', '2'], ['c', '']], 'r']]);
});

test('an object registered twice gets every fact twice', () => {
  const r = run(`
    const once = receiver('twice');
    m.RegisterFact(once);
    m.RegisterFact(once);
    t.postFact('f', {});
    done();
  `);
  assert.deepEqual(resultOf(r).map(([who]) => who), ['twice', 'twice']);
});

test('a failing receiver does not stop the others, and caspen may register more', () => {
  const r = run(`
    m.RegisterFact({ caspen() { throw new Error('bad receiver'); } });
    m.RegisterFact({ notCaspen: 1 });
    m.RegisterFact({ caspen(category) {
      calls.push(['adder', category]);
      if (category === 'f1') m.RegisterFact(receiver('added'));
    } });
    t.postFact('f1', {});
    sleep(200).then(() => { t.postFact('f2', {}); return done(); });
  `);
  assert.deepEqual(resultOf(r).map(([who, category]) => `${who} ${category}`),
    ['adder f1', 'adder f2', 'added f2']);
  // One line per fact for the throwing receiver and for the one without caspen.
  const errors = r.err.filter((l) => l.startsWith('Napi Error: '));
  assert.equal(errors.length, 4, r.stderr);
  assert.equal(errors.filter((l) => l === 'Napi Error: bad receiver').length, 2, r.stderr);
});
