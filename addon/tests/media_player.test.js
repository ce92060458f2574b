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
    // A live player keeps the process running: done() disposes every one left.
    const players = [];
    const create = m.CreateMediaPlayer;
    m.CreateMediaPlayer = (...args) => create(...args).then((p) => { players.push(new WeakRef(p)); return p; });
    const done = (result) => {
      console.log(JSON.stringify(result));
      for (const ref of players) ref.deref()?.dispose();
    };
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: e.message, isError: e instanceof Error }));
    ${code}
  `, { args: ['--expose-gc'] });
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

// --- the script class -----------------------------------------------------------

const S = 'standin:?duration_ms=3000';

test('prepare and play', async (t) => {
  const rows = [
    { name: 'prepare() rejects', code: `settle(p.prepare())`, expect: { error: 'invalid arguments', isError: true } },
    { name: 'prepare(addr) sends no headers', code: `settle(p.prepare('${S}'))`, expect: { ok: true }, headers: [] },
    { name: 'headers in key order, numbers as text', code: `settle(p.prepare('${S}', { headers: { b: 2, a: 'x' } }))`,
      expect: { ok: true }, headers: [['header', 'a', 'x'], ['header', 'b', '2']] },
    { name: 'headers as a string', code: `settle(p.prepare('${S}', { headers: 's' }))`, expect: { ok: true }, headers: [] },
    { name: 'headers as a number', code: `settle(p.prepare('${S}', { headers: 5 }))`, expect: { ok: true }, headers: [] },
    { name: 'options as a string', code: `settle(p.prepare('${S}', 's'))`, expect: { ok: true }, headers: [] },
    { name: 'a failing prepare', code: `settle(p.prepare('standin:?prepare_error=-38'))`, expect: { error: 'prepare failed', isError: true } },
    { name: 'play() on a fresh instance', code: `settle(p.play())`, expect: { error: 'not init', isError: true } },
    { name: 'play() after prepare, then after stop',
      code: `p.prepare('${S}').then(() => settle(p.play())).then(async (a) => { p.stop(); return [a, await settle(p.play())]; })`,
      expect: [{ ok: true }, { error: 'not init', isError: true }] },
    { name: 'play(addr) counts as prepared',
      code: `settle(p.play('${S}')).then(async (a) => [a, await settle(p.play())])`, expect: [{ ok: true }, { ok: true }] },
    { name: 'an SDK failure in play', code: `settle(p.play('standin:?fail_entry=start:-7'))`, expect: { error: 'play failed', isError: true } },
    { name: 'playDemo plays the demo file', code: `p.playDemo().then(async (ok) => [ok, p.duration > 1900, await settle(p.play())])`,
      expect: [true, true, { ok: true }] },
  ];
  // One process runs the rows one after another, each on a player of its
  // own that it disposes; it notes how many SDK calls were logged before each
  // row, so each row's calls can be told apart.
  const { result, calls } = run(t, `
    const fs = require('node:fs');
    const path = require('node:path');
    const callLog = path.join(process.env.PEXA_STANDIN_ROOT, 'media_sdk', 'calls.jsonl');
    const logged = () => (fs.existsSync(callLog)
      ? fs.readFileSync(callLog, 'utf8').split('\\n').filter((l) => l.length > 0).length : 0);
    const rows = [${rows.map((row) => `(p) => ${row.code}`).join(',\n')}];
    (async () => {
      const out = [];
      for (const row of rows) {
        const before = logged();
        const p = await m.CreateMediaPlayer();
        const value = await row(p);
        p.dispose();
        out.push({ value, before });
      }
      done(out);
    })();
  `);
  assert.equal(result.length, rows.length);
  for (const [i, row] of rows.entries()) {
    await t.test(row.name, () => {
      assert.deepEqual(result[i].value, row.expect);
      if (row.headers) {
        const end = i + 1 < rows.length ? result[i + 1].before : calls.length;
        const own = calls.slice(result[i].before, end);
        const source = own.find((c) => c.entry === 'setDataSource').source;
        assert.deepEqual(source.filter((s) => s[0] === 'header'), row.headers);
      }
    });
  }
});

test('volume, mute and stop', (t) => {
  const { result, calls } = run(t, `
    m.CreateMediaPlayer().then((p) => p.prepare('${S}').then(() => {
      const out = [p.setVolume(1.5), p.setVolume(-0.5), p.setMute(true), p.setVolume(0.3), p.setMute(false)];
      out.push(p.stop(), p.stop());
      done(out);
    }));
  `);
  assert.deepEqual(result, [true, true, true, true, true, true, true]);
  const volumes = calls.filter((c) => c.entry === 'setVolume').map((c) => c.args[0]);
  assert.deepEqual(volumes.map((v) => Math.round(v * 10) / 10), [1, -0.5, 0, 0.3]);
});

test('seeking and time', (t) => {
  const { result, calls } = run(t, `
    m.CreateMediaPlayer().then((p) => {
      const fresh = p.currentTime;
      return p.prepare('${S}').then(() => {
        const out = [fresh, p.seekTo(-1), p.seekTo(3000), p.seekTo(3001)];
        p.stop();
        out.push(p.seekTo(0), p.seekTo(10), p.currentTime, p.duration);
        done(out);
      });
    });
  `);
  assert.deepEqual(result, [0, false, true, false, false, false, 0, 0]);
  assert.deepEqual(calls.filter((c) => c.entry === 'seekTo').map((c) => c.args[0]), [3000]);
});

test('listeners', (t) => {
  const { result } = run(t, `
    m.CreateMediaPlayer().then(async (p) => {
      const got = { buffering: [], info: [], Prepared: 0, other: 0, error: 0, thrown: 0 };
      p.addEventListener('buffering_update', (o) => got.buffering.push(JSON.stringify(o)));
      p.addEventListener('info', () => got.info.push(1));
      p.addEventListener('Prepared', () => got.Prepared++);
      p.addEventListener('whatever', () => got.other++);
      p.addEventListener('error', () => got.error++);
      p.addEventListener('paused', () => { got.thrown++; throw new Error('listener failed'); });
      p.addEventListener('paused', 'not a function');
      const until = (ready) => new Promise((r) => {
        const look = () => (ready() ? r() : setTimeout(look, 5));
        look();
      });
      await p.play('standin:?duration_ms=9000&info=3&buffering=3&buffering_ms=150');
      await until(() => got.buffering.length === 3);
      p.pause();
      await until(() => got.thrown === 1);
      got.firstPlay = got.buffering.length;
      // Paused at once: the second play's updates come only if the machine
      // took longer than their 150 ms spacing between the two calls.
      p.play();
      p.pause();
      await until(() => got.thrown === 2);
      p.dispose();
      done(got);
    });
  `);
  // The first play's three updates, and none more while it was paused; at most
  // the second play's three besides.
  assert.equal(result.firstPlay, 3, JSON.stringify(result));
  assert.ok(result.buffering.length >= 3 && result.buffering.length <= 6, JSON.stringify(result));
  assert.ok(result.buffering.every((o) => o === '{}'));
  for (const key of ['info', 'Prepared', 'other']) assert.equal(result[key].length ?? result[key], 1, key);
  assert.equal(result.error, 0);
  assert.equal(result.thrown, 2);
});

test('dispose and misuse', (t) => {
  const { result, run: r } = run(t, `
    m.CreateMediaPlayer().then(async (p) => {
      await p.prepare('${S}');
      const out = [p.dispose(), p.dispose()];
      out.push(p.currentTime, p.duration, p.playableDuration, p.paused, p.playing, p.buffering,
        p.pause(), p.seekTo(0), p.setVolume(0.5), p.setMute(true), p.setPlaySpeed(2),
        p.setCaspenStr('x'), p.stop(), p.dispose(), typeof p.version);
      const thrown = [];
      for (const call of [() => p.pause.call({}), () => m.CaspenMediaPlayer(), () => p.seekTo('x'),
        () => p.setMute(1), () => p.addEventListener(5, () => {})]) {
        try { call(); thrown.push(null); } catch (e) { thrown.push(e.message); }
      }
      out.push(thrown[0] !== null, thrown[1], thrown.slice(2).every((x) => x !== null));
      out.push(await settle(p.prepare('${S}')), await p.playDemo());
      const bare = new m.CaspenMediaPlayer();
      out.push(bare.duration, bare.stop(), await settle(bare.play('${S}')));
      done(out);
    });
  `);
  assert.deepEqual(result, [true, true, 0, 0, 0, false, false, false, false, false, false, false,
    false, false, true, true, 'string', true, "Class constructors cannot be invoked without 'new'", true,
    { error: 'prepare failed', isError: true }, false, 0, true, { error: 'play failed', isError: true }]);
  assert.ok(!r.stderr.includes('Napi Error'));
});

test('versions', (t) => {
  const { result } = run(t, `m.CreateMediaPlayer().then((p) => { done([p.version, m.getVersion()]); p.dispose(); });`);
  assert.deepEqual(result, ['caspen-standin 3.1.0', '1.5.0']);
});

test('a pending prepare settles after dispose, and after the script dropped the instance', (t) => {
  const { result } = run(t, `
    (async () => {
      const a = await m.CreateMediaPlayer();
      const pending = settle(a.prepare('standin:?never_prepare=1'));
      a.dispose();
      const first = await pending;
      let b = await m.CreateMediaPlayer();
      const dropped = settle(b.prepare('standin:?prepare_ms=300&duration_ms=5'));
      b = null;
      if (global.gc) global.gc();
      done([first, await dropped]);
    })();
  `);
  assert.deepEqual(result, [{ ok: true }, { ok: true }]);
});
