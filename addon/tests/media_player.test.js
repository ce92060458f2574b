'use strict';
// The media player from script: CreateMediaPlayer, and the CaspenMediaPlayer
// class over the SDK stand-in. Each case runs in a fresh Node process whose
// state folder holds an installed SDK (or, where said, none).

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { runNode, resultOf, tempTree, removeTree, seedInstalledSdk, readCalls } = require('./helpers.js');

// Runs `code` with the testing module as `m`, its probes as `t`, and `done`
// printing the result; `sdk: false` leaves the state folder without an SDK.
function run(t, code, { sdk = true } = {}) {
  const state = tempTree('mardel-player-');
  t.after(() => removeTree(state));
  const callLog = sdk ? seedInstalledSdk(state) : path.join(state, 'none');
  const r = runNode(`
    process.env.PEXA_STANDIN_ROOT = ${JSON.stringify(state)};
    const m = require(TESTING_ADDON);
    const t = m.__testing;
    const done = (result) => console.log(JSON.stringify(result));
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: e.message, isError: e instanceof Error }));
    ${code}
  `);
  assert.equal(r.status, 0, `exit ${r.status} ${r.signal}\n${r.stdout}\n${r.stderr}`);
  return { result: resultOf(r), calls: readCalls(callLog), run: r };
}

test('CreateMediaPlayer resolves with a player, whatever its arguments', (t) => {
  const { result, calls } = run(t, `
    (async () => {
      const a = await m.CreateMediaPlayer();
      const b = await m.CreateMediaPlayer(1, 2);
      const out = [a instanceof m.CaspenMediaPlayer, b instanceof m.CaspenMediaPlayer, a !== b,
        t.getGlobalOption('standin.live_players')];
      out.push(a.dispose(), b.dispose(), t.getGlobalOption('standin.live_players'));
      done(out);
    })();
  `);
  assert.deepEqual(result, [true, true, true, '2', true, true, '0']);
  assert.equal(calls.filter((c) => c.entry === 'createMediaPlayerC').length, 2);
  assert.equal(calls.filter((c) => c.entry === 'release').length, 2);
});

test('CreateMediaPlayer without an SDK, or when the SDK makes no player, rejects', async (t) => {
  await t.test('no SDK', (t) => {
    const { result } = run(t, `settle(m.CreateMediaPlayer()).then(done);`, { sdk: false });
    assert.deepEqual(result, { error: 'CreateMediaPlayer failed: caspen not initialized', isError: true });
  });
  await t.test('the SDK makes none', (t) => {
    const { result } = run(t, `
      t.setGlobalOption('standin.fail_create', '1');
      settle(m.CreateMediaPlayer()).then(done);
    `);
    assert.deepEqual(result, { error: 'CreateUniqueMediaPlayer failed', isError: true });
  });
});
