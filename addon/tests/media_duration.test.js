'use strict';
// ReadMediaDuration over the SDK stand-in: argument checks, the queue drained
// by at most three players, failures, and real files.

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { runNode, resultOf, tempTree, removeTree, seedInstalledSdk, readCalls } = require('./helpers.js');

function run(t, code, { sdk = true } = {}) {
  const state = tempTree('mardel-duration-');
  t.after(() => removeTree(state));
  const callLog = sdk ? seedInstalledSdk(state) : path.join(state, 'none');
  const r = runNode(`
    process.env.PEXA_STANDIN_ROOT = ${JSON.stringify(state)};
    const m = require(TESTING_ADDON);
    const t = m.__testing;
    const done = (result) => console.log(JSON.stringify(result));
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: e.message }));
    // The spans the tracer received, each as an object of its attributes.
    const spans = [];
    const trace = () => m.RegisterTracer({ startSpan() {
      const span = {};
      spans.push(span);
      return { setAttribute(k, v) { span[k] = v; }, end() {} };
    } });
    // Resolves once the ReadMediaDuration spans have counted \`n\` samples.
    const counted = (n) => new Promise((resolve) => {
      const check = () => spans.filter((s) => s.dim_0 === 'ReadMediaDuration')
        .reduce((sum, s) => sum + (s.indsum_0 || 0), 0) >= n ? resolve() : setTimeout(check, 20);
      check();
    });
    ${code}
  `);
  assert.equal(r.status, 0, `exit ${r.status} ${r.signal}\n${r.stdout}\n${r.stderr}`);
  return { result: resultOf(r), calls: readCalls(callLog) };
}

test('the argument is one text', (t) => {
  const { result } = run(t, `
    const out = [];
    for (const args of [[], ['a', 'b'], [5]]) {
      try { m.ReadMediaDuration(...args); out.push(null); } catch (e) { out.push([e.constructor.name, e.message]); }
    }
    done(out);
  `);
  assert.deepEqual(result[0], ['TypeError', 'Wrong number of arguments']);
  assert.deepEqual(result[1], ['TypeError', 'Wrong number of arguments']);
  assert.ok(result[2] !== null && result[2][1] !== 'Wrong number of arguments', JSON.stringify(result[2]));
});

test('without an SDK the promise rejects', (t) => {
  const { result } = run(t, `settle(m.ReadMediaDuration('x')).then(done);`, { sdk: false });
  assert.deepEqual(result, { error: 'ReadMediaDuration failed: Caspen not inited' });
});

test('five requests at once use at most three players, and the wait counts', (t) => {
  const { result } = run(t, `
    trace();
    let most = 0;
    const poll = setInterval(() => { most = Math.max(most, Number(t.getGlobalOption('standin.live_players'))); }, 5);
    const requests = [1, 2, 3, 4, 5].map((i) => m.ReadMediaDuration('standin:?prepare_ms=200&duration_ms=' + i * 100));
    Promise.all(requests).then(async (durations) => {
      clearInterval(poll);
      await counted(5);
      // The last drainer disposes of its player a few hops after its last request.
      while (t.getGlobalOption('standin.live_players') !== '0') await new Promise((r) => setTimeout(r, 20));
      m.UnRegisterTracers();
      done({ durations, most, live: t.getGlobalOption('standin.live_players'),
        spans: spans.filter((s) => s.dim_0 === 'ReadMediaDuration') });
    });
  `);
  assert.deepEqual(result.durations, [100, 200, 300, 400, 500]);
  assert.ok(result.most <= 3 && result.most >= 1, `most ${result.most}`);
  assert.equal(result.live, '0');
  const slowest = Math.max(...result.spans.map((s) => s.indavg_0));
  assert.ok(slowest >= 380, `indavg_0 ${slowest}`);
  assert.equal(result.spans.reduce((n, s) => n + s.indsum_0, 0), 5);
});

test('a failing address, an address without duration, and a real file', (t) => {
  const state = tempTree('mardel-media-');
  t.after(() => removeTree(state));
  const file = path.join(state, 'tone.wav');
  execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
    'sine=frequency=440:duration=1.5', file]);
  const { result } = run(t, `
    trace();
    Promise.all([
      settle(m.ReadMediaDuration('standin:?prepare_error=-5')),
      settle(m.ReadMediaDuration('standin:?prepare_ms=20')),
      settle(m.ReadMediaDuration(${JSON.stringify(file)})),
      settle(m.ReadMediaDuration('standin:?fail_entry=prepareAsync:-3')),
      settle(m.ReadMediaDuration('standin:?duration_ms=77')),
    ]).then(async (out) => {
      await counted(5);
      m.UnRegisterTracers();
      done({ out, spans: spans.filter((s) => s.dim_0 === 'ReadMediaDuration') });
    });
  `);
  const failed = { error: 'ReadMediaDurationAsync failed' };
  assert.deepEqual(result.out, [failed, { ok: -1 }, { ok: 1500 }, failed, { ok: 77 }]);
  assert.ok(result.spans.length >= 1);
  assert.ok(result.spans.some((s) => s.dim_1 === 1 && s.dim_2 === 'prepare failed'), JSON.stringify(result.spans));
  assert.equal(result.spans.reduce((n, s) => n + s.indsum_0, 0), 5);
});
