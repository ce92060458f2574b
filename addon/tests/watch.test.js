'use strict';
// StartFileWatch on small temporary trees: the events of each kind of change
// (compared as sets per path, never by order), the options, the argument
// errors, the root's lifecycle, the overflow record and the close function.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { runNode, resultOf, makeTree: makeTreeIn } = require('./helpers.js');

const STAT_KEYS = ['absolutePath', 'name', 'relativePath', 'relativeDir', 'isFile', 'hidden',
  'isSystem', 'size', 'ino', 'ctimeMs', 'mtimeMs', 'birthtimeMs', 'readable'];

const makeTree = (t, layout) => makeTreeIn(t, layout, 'mardel-watch-');

// Runs watches at once in one fresh process, each on its own root, and
// answers, per watch, its events, error records and ready count. Each watch
// is { root, action, options, sentinel = true, settle = 800 }: once ready it
// runs `action` (with ROOT, fs, path, execFileSync and mark in scope), then
// makes its sentinels and closes the watch shortly after every sentinel's
// event arrived. `sentinel` is true (a file and a folder, one for each
// loop), a list of names the options pass ("name/" for a folder; names
// holding "zz-" are left out of the results; a file sentinel must lie where
// no walk of a folder made in the action finds it), or false: the watch then
// closes after `settle` ms (to show that the options drop everything).
// `rootSuffix` is appended to the root the watch is given.
function watches(list) {
  const starts = list.map(({ root, action, options = undefined, sentinel = true, settle = 800,
    rootSuffix = '' }) => `
    () => new Promise((resolveWatch) => {
      const ROOT = ${JSON.stringify(root)};
      const events = [];
      const records = [];
      let readyCalls = 0;
      // Writes a marker file and resolves once its event has arrived.
      function mark(name) {
        fs.writeFileSync(path.join(ROOT, name), '');
        return new Promise((resolve) => {
          const wait = () => events.some((e) => e.fileName.endsWith(name))
            ? resolve() : setTimeout(wait, 20);
          wait();
        });
      }
      function finish() {
        const sentinels = ${JSON.stringify(sentinel === true ? ['zz-sentinel', 'zz-sentinel-dir/'] : sentinel || [])};
        if (sentinels.length > 0) {
          for (const name of sentinels) {
            if (name.endsWith('/')) fs.mkdirSync(path.join(ROOT, name));
            else fs.writeFileSync(path.join(ROOT, name), '');
          }
          const paths = sentinels.map((name) => path.join(ROOT, name.endsWith('/') ? name.slice(0, -1) : name));
          const wait = () => paths.every((p) => events.some((e) => e.fileName === p))
            ? setTimeout(done, 300) : setTimeout(wait, 20);
          wait();
        } else {
          setTimeout(done, ${settle});
        }
      }
      function done() {
        close().then(() => resolveWatch({ events, records, readyCalls }));
      }
      const args = [ROOT + ${JSON.stringify(rootSuffix)}, (arg) => {
        if (Array.isArray(arg)) events.push(...arg);
        else records.push(arg instanceof Error ? { error: arg.message } : arg);
      }, () => {
        readyCalls += 1;
        if (readyCalls > 1) return;
        (async () => { ${action} })().then(finish);
      }];
      ${options === undefined ? '' : `args.push(${JSON.stringify(options)});`}
      const close = m.StartFileWatch(...args);
    })`);
  const run = runNode(`
    const fs = require('node:fs');
    const path = require('node:path');
    const { execFileSync } = require('node:child_process');
    const m = require(TESTING_ADDON);
    const starts = [${starts.join(',')}];
    Promise.all(starts.map((start) => start()))
      .then((results) => console.log(JSON.stringify(results)));
  `);
  assert.equal(run.status, 0, run.stderr);
  const results = resultOf(run);
  assert.equal(results.length, list.length);
  return results.map((r, i) => {
    r.events = r.events.filter((e) => !/zz-(sentinel|mark)/.test(e.fileName));
    r.byPath = {};
    for (const e of r.events) {
      const rel = path.relative(list[i].root, e.fileName);
      (r.byPath[rel] ||= new Set()).add(e.watchEvent);
    }
    r.out = run.out;
    return r;
  });
}

// One watch in a fresh process (see watches).
function watch(root, action, options = {}) {
  return watches([{ root, action, ...options }])[0];
}

const names = (r, rel) => [...(r.byPath[rel] || [])].sort();

// File names that script text and a packed batch must carry whole.
const ODD_NAMES = ['q"uo\\te', 'tab\tand\nline', '\u0001ctl\u001f', 'back\\', '"', 'é"\\ü'];

test('event table', async (t) => {
  // Each case makes its trees and answers { root, action } plus what its
  // check needs; every case's watch runs at once in one process.
  const cases = [
    {
      name: 'create a file: one add with the 13 fileStat keys',
      prepare: () => ({ root: makeTree(t), action: `fs.writeFileSync(path.join(ROOT, 'a.txt'), 'hello');` }),
      check: (r, { root }) => {
        const adds = r.events.filter((e) => e.watchEvent === 'add');
        assert.equal(adds.length, 1);
        const [e] = adds;
        assert.deepEqual(Object.keys(e), ['fileName', 'watchEvent', 'action', 'fileStat']);
        assert.equal(e.action, 1);
        assert.deepEqual(Object.keys(e.fileStat), STAT_KEYS);
        const s = fs.statSync(path.join(root, 'a.txt'));
        assert.equal(e.fileStat.absolutePath, path.join(root, 'a.txt'));
        assert.equal(e.fileStat.relativePath, 'a.txt');
        assert.equal(e.fileStat.relativeDir, '');
        assert.equal(e.fileStat.size, s.size);
        assert.equal(e.fileStat.ino, s.ino);
        for (const k of ['ctimeMs', 'mtimeMs']) assert.ok(Math.abs(e.fileStat[k] - s[k]) < 0.001, k);
        assert.ok(e.fileStat.isFile && e.fileStat.readable);
      },
    },
    {
      name: 'a name beyond ASCII: its add with the name and the paths cut right',
      prepare: () => ({
        root: makeTree(t, { 'é/': null }),
        action: `fs.writeFileSync(path.join(ROOT, 'é', '😀 ü.txt'), 'x');`,
      }),
      check: (r, { root }) => {
        const add = r.events.find((e) => e.watchEvent === 'add');
        const abs = path.join(root, 'é', '😀 ü.txt');
        assert.deepEqual([add.fileName, add.fileStat.absolutePath, add.fileStat.name,
          add.fileStat.relativePath, add.fileStat.relativeDir], [abs, abs, '😀 ü.txt', 'é/😀 ü.txt', 'é']);
      },
    },
    {
      name: 'names with quotes, backslashes, control characters and bytes that are not UTF-8: each whole',
      prepare: () => ({
        root: makeTree(t),
        action: `
          for (const name of ${JSON.stringify(ODD_NAMES)}) fs.writeFileSync(path.join(ROOT, name), 'x');
          fs.writeFileSync(Buffer.concat([Buffer.from(ROOT + '/bad'), Buffer.from([0xe2, 0x28, 0xff]),
            Buffer.from('.txt')]), 'x');`,
      }),
      check: (r, { root }) => {
        const bad = Buffer.concat([Buffer.from(root + '/bad'), Buffer.from([0xe2, 0x28, 0xff]),
          Buffer.from('.txt')]).toString();
        for (const abs of [...ODD_NAMES.map((name) => path.join(root, name)), bad]) {
          const add = r.events.find((e) => e.watchEvent === 'add' && e.fileName === abs);
          assert.ok(add, JSON.stringify(abs));
          assert.equal(add.fileStat.absolutePath, abs);
          assert.equal(add.fileStat.name, path.basename(abs));
          assert.equal(add.fileStat.relativePath, path.basename(abs));
        }
      },
    },
    {
      name: 'append, rename, delete',
      prepare: () => ({
        root: makeTree(t, { 'w.txt': 'x', 'old.txt': 'o', 'del.txt': 'd' }),
        action: `
          fs.appendFileSync(path.join(ROOT, 'w.txt'), 'more');
          fs.renameSync(path.join(ROOT, 'old.txt'), path.join(ROOT, 'new.txt'));
          fs.unlinkSync(path.join(ROOT, 'del.txt'));`,
      }),
      check: (r) => {
        assert.deepEqual(names(r, 'w.txt'), ['change']);
        assert.deepEqual(names(r, 'old.txt'), ['renameOld']);
        assert.ok(names(r, 'new.txt').includes('rename'));
        assert.deepEqual(names(r, 'del.txt'), ['unlink']);
        const gone = r.events.find((e) => e.watchEvent === 'unlink');
        assert.equal(gone.fileStat.isFile, true);
        assert.equal(gone.fileStat.size, 0);
        assert.equal(gone.fileStat.mtimeMs, 0);
      },
    },
    {
      name: 'mkdir and rmdir',
      prepare: () => ({
        root: makeTree(t, { 'gone/': null }),
        action: `
          fs.mkdirSync(path.join(ROOT, 'made'));
          fs.rmdirSync(path.join(ROOT, 'gone'));`,
      }),
      check: (r) => {
        assert.ok(names(r, 'made').includes('addDir'));
        assert.deepEqual(names(r, 'gone'), ['unlinkDir']);
      },
    },
    {
      name: 'mkdir -p a/b, then 20 files written into a/b at once',
      prepare: () => ({
        root: makeTree(t),
        action: `
          fs.mkdirSync(path.join(ROOT, 'a', 'b'), { recursive: true });
          for (let i = 0; i < 20; ++i) fs.writeFileSync(path.join(ROOT, 'a', 'b', 'f' + i), 'x');`,
      }),
      check: (r) => {
        assert.ok(names(r, 'a').includes('addDir'));
        assert.ok(names(r, path.join('a', 'b')).includes('addDir'));
        for (let i = 0; i < 20; ++i) assert.ok(names(r, path.join('a', 'b', `f${i}`)).includes('add'), `f${i}`);
      },
    },
    {
      name: 'a folder with 2 files moved in; a file moved out',
      prepare: () => {
        const outside = makeTree(t, { 'pack/one.txt': '1', 'pack/two.txt': '2' });
        return {
          root: makeTree(t, { 'leaving.txt': 'l' }),
          action: `
            fs.renameSync(${JSON.stringify(path.join(outside, 'pack'))}, path.join(ROOT, 'pack'));
            fs.renameSync(path.join(ROOT, 'leaving.txt'), ${JSON.stringify(path.join(outside, 'left.txt'))});`,
        };
      },
      check: (r) => {
        assert.deepEqual(r.events.filter((e) => e.watchEvent === 'addDir').map((e) => e.fileStat.name), ['pack']);
        assert.ok(names(r, path.join('pack', 'one.txt')).includes('add'));
        assert.ok(names(r, path.join('pack', 'two.txt')).includes('add'));
        assert.deepEqual(names(r, 'leaving.txt'), ['unlink']);
      },
    },
    {
      name: 'a hidden+system file gives only its unlink',
      prepare: () => {
        const outside = makeTree(t, { 'hs.txt': 'x' });
        const hs = path.join(outside, 'hs.txt');
        execFileSync('setfattr', ['-n', 'user.mardel.attributes', '-v', '"0x6"', hs]);
        // The file stays until its move-in and write have been read.
        return {
          root: makeTree(t),
          action: `
            fs.renameSync(${JSON.stringify(hs)}, path.join(ROOT, 'hs.txt'));
            fs.appendFileSync(path.join(ROOT, 'hs.txt'), 'y');
            await mark('zz-mark');
            fs.unlinkSync(path.join(ROOT, 'hs.txt'));`,
        };
      },
      check: (r) => assert.deepEqual(names(r, 'hs.txt'), ['unlink']),
    },
    {
      name: 'a file created and deleted at once: its add is never an addDir',
      prepare: () => ({
        root: makeTree(t),
        action: `
          for (let i = 0; i < 20; ++i) {
            fs.writeFileSync(path.join(ROOT, 'brief' + i), '');
            fs.unlinkSync(path.join(ROOT, 'brief' + i));
          }`,
      }),
      check: (r) => {
        for (let i = 0; i < 20; ++i) {
          const seen = names(r, `brief${i}`);
          assert.ok(!seen.includes('addDir') && !seen.includes('changeDir'), `brief${i}: ${seen}`);
          assert.ok(seen.includes('unlink'), `brief${i}`);
        }
      },
    },
  ];
  const prepared = cases.map((c) => c.prepare());
  const results = watches(prepared);
  for (const [i, c] of cases.entries()) {
    await t.test(c.name, () => c.check(results[i], prepared[i]));
  }
});

test('options', async (t) => {
  const layout = { 'docs/': null, 'docsX/': null, 'other/': null, 'build/': null, 'sub/': null };
  const cases = [
    {
      // The file sentinel stays out of the re-made docs: the walk of a folder
      // made in reports its files too, so one found there would say nothing
      // of the file loop's progress.
      name: 'watchTargets ["docs"]', options: { watchTargets: ['docs'] }, sentinel: ['docsX/zz-sentinel', 'docs/zz-sentinel-dir/'],
      action: `
        fs.rmdirSync(path.join(ROOT, 'docs'));
        fs.mkdirSync(path.join(ROOT, 'docs'));
        fs.writeFileSync(path.join(ROOT, 'docs', 'a.txt'), 'a');
        fs.writeFileSync(path.join(ROOT, 'docsX', 'b.txt'), 'b');
        fs.writeFileSync(path.join(ROOT, 'other', 'c.txt'), 'c');`,
      check: (r) => {
        assert.ok(names(r, 'docs').includes('addDir'));
        assert.ok(names(r, path.join('docs', 'a.txt')).includes('add'));
        assert.ok(names(r, path.join('docsX', 'b.txt')).includes('add'));
        assert.deepEqual(names(r, path.join('other', 'c.txt')), []);
      },
    },
    {
      name: 'watchTargets [] drops everything', options: { watchTargets: [] }, sentinel: false,
      action: `fs.writeFileSync(path.join(ROOT, 'a.txt'), 'a'); fs.mkdirSync(path.join(ROOT, 'n'));`,
      check: (r) => assert.deepEqual(r.events, []),
    },
    {
      name: 'ignoreDirRegs ["^build$"]', options: { ignoreDirRegs: ['^build$'] },
      action: `fs.writeFileSync(path.join(ROOT, 'build', 'x.obj'), 'x');
        fs.writeFileSync(path.join(ROOT, 'sub', 'y.obj'), 'y');`,
      check: (r) => {
        assert.deepEqual(names(r, path.join('build', 'x.obj')), []);
        assert.ok(names(r, path.join('sub', 'y.obj')).includes('add'));
      },
    },
    {
      name: 'extFilter includes ["jpg"]', options: { extFilter: { includes: ['jpg'] } },
      sentinel: ['zz-sentinel.jpg', 'zz-sentinel-dir.jpg/'],
      action: `fs.writeFileSync(path.join(ROOT, 'A.JPG'), 'j'); fs.writeFileSync(path.join(ROOT, 'README'), 'r');`,
      check: (r) => {
        assert.ok(names(r, 'A.JPG').includes('add'));
        assert.deepEqual(names(r, 'README'), []);
      },
    },
    {
      name: 'extFilter includes ["JPG"] drops every file', options: { extFilter: { includes: ['JPG'] } },
      sentinel: false,
      action: `fs.writeFileSync(path.join(ROOT, 'A.JPG'), 'j'); fs.writeFileSync(path.join(ROOT, 'b.jpg'), 'j');`,
      check: (r) => assert.deepEqual(r.events.filter((e) => e.fileStat.isFile), []),
    },
    {
      name: 'fineGrainedDirs [] drops file changes, passes folder changes',
      options: { fineGrainedDirs: [], watchTargets: [] }, sentinel: ['zz-sentinel-dir/'],
      action: `fs.writeFileSync(path.join(ROOT, 'a.txt'), 'a'); fs.mkdirSync(path.join(ROOT, 'n'));`,
      check: (r) => {
        assert.deepEqual(names(r, 'a.txt'), []);
        assert.ok(names(r, 'n').includes('addDir'));  // the targets are ignored beside the rules
      },
    },
    {
      name: 'a root with an embedded zero ends at it', rootSuffix: '\u00002',
      action: `fs.writeFileSync(path.join(ROOT, 'a.txt'), 'a');`,
      check: (r, root) => {
        const events = r.events.filter((e) => e.fileName.endsWith('a.txt'));
        assert.ok(events.length > 0);
        for (const e of events) {
          assert.equal(e.fileName, path.join(root, 'a.txt'));
          assert.deepEqual([e.fileStat.name, e.fileStat.relativePath, e.fileStat.relativeDir],
            ['a.txt', 'a.txt', '']);
        }
      },
    },
    {
      name: 'a string as options counts as empty', options: 'not options',
      action: `fs.writeFileSync(path.join(ROOT, 'a.txt'), 'a');`,
      check: (r) => assert.ok(names(r, 'a.txt').includes('add')),
    },
  ];
  // Every case's watch at once, in one process.
  const roots = cases.map(() => makeTree(t, layout));
  const results = watches(cases.map((c, i) => ({
    root: roots[i], action: c.action, options: c.options, sentinel: c.sentinel ?? true,
    rootSuffix: c.rootSuffix,
  })));
  for (const [i, c] of cases.entries()) {
    await t.test(c.name, () => c.check(results[i], roots[i]));
  }
});

test('argument errors start nothing', async (t) => {
  const cases = [
    ['two arguments', 'm.StartFileWatch(ROOT, f)', 'Wrong number of arguments'],
    ['five arguments', 'm.StartFileWatch(ROOT, f, f, {}, 1)', 'Wrong number of arguments'],
    ['a number as path', 'm.StartFileWatch(1, f, f)', 'Wrong arguments'],
    ['a non-function ready callback', 'm.StartFileWatch(ROOT, f, 1)', 'Wrong arguments'],
    ['a non-string target', 'm.StartFileWatch(ROOT, f, f, { watchTargets: [1] })', 'A string was expected'],
  ];
  // Every call in one process, each with its own callbacks; a call that
  // started a watch after all would have them called within the 200 ms.
  const run = runNode(`
    const m = require(ADDON);
    const ROOT = ${JSON.stringify(os.tmpdir())};
    const results = [];
    ${cases.map(([, call]) => `{
      const result = { caught: null, called: 0 };
      results.push(result);
      const f = () => { result.called += 1; };
      try { ${call}; } catch (e) { result.caught = e.message; }
    }`).join('\n')}
    setTimeout(() => console.log(JSON.stringify(results)), 200);
  `);
  assert.equal(run.status, 0, run.stderr);
  const results = resultOf(run);
  for (const [i, [name, , message]] of cases.entries()) {
    await t.test(name, () => assert.deepEqual(results[i], { caught: message, called: 0 }));
  }
});

test('a burst read while the script thread is busy: calls of at most 2,048 events, a throwing callback loses only its own', (t) => {
  // 3,000 files written while the script thread is kept busy: their adds and
  // changes are queued meanwhile and go in one delivery. Its second call
  // throws; the delivery's later calls, and later deliveries, still come.
  // The child answers a short summary (a long result line could be split by
  // a line another thread writes meanwhile).
  const root = makeTree(t);
  const run = runNode(`
    const fs = require('node:fs');
    const path = require('node:path');
    const m = require(ADDON);
    const ROOT = ${JSON.stringify(root)};
    const calls = [];
    // Each event describes the file its path names (a batch passes a path
    // its recent records had once, and they share it).
    const wrongIno = [];
    function finish() {
      close().then(() => {
        const names = calls.map((c) => c.map((e) => path.basename(e.fileName)));
        const seen = new Set(names.filter((c, i) => i !== 1).flat());
        const lost = new Set(names[1] || []);
        const missing = [];
        for (let i = 0; i < 3000; ++i) if (!seen.has('f' + i) && !lost.has('f' + i)) missing.push('f' + i);
        const later = names.slice(2).flat().filter((n) => /^f[0-9]+$/.test(n)).length;
        console.log(JSON.stringify({ sizes: calls.map((c) => c.length), wrongIno, missing, later }));
      });
    }
    const close = m.StartFileWatch(ROOT, (arg) => {
      if (!Array.isArray(arg)) return;
      calls.push(arg);
      for (const e of arg) {
        if ((e.watchEvent === 'add' || e.watchEvent === 'change') && e.fileStat.ino !== fs.statSync(e.fileName).ino) {
          wrongIno.push(path.basename(e.fileName));
        }
      }
      if (calls.length === 2) throw new Error('boom');
      if (arg.some((e) => e.fileName.endsWith('zz-after'))) finish();
    }, () => {
      for (let i = 0; i < 3000; ++i) fs.writeFileSync(path.join(ROOT, 'f' + i), 'x');
      const until = Date.now() + 1500;
      while (Date.now() < until) { /* busy */ }
      setTimeout(() => fs.writeFileSync(path.join(ROOT, 'zz-after'), ''), 500);
      // Without the later event: what came, for the checks below to name.
      setTimeout(finish, 15000).unref();
    });
  `, { timeout: 30000 });
  assert.equal(run.status, 0, run.stderr);
  const { sizes, wrongIno, missing, later } = resultOf(run);
  assert.ok(sizes.every((n) => n <= 2048), sizes.join(' '));
  assert.deepEqual(sizes.slice(0, 2), [2048, 2048], sizes.join(' '));
  assert.equal(run.out.filter((line) => line === 'Napi Error: boom').length, 1, run.stdout);
  assert.deepEqual(wrongIno, []);
  assert.deepEqual(missing, []);
  assert.ok(later > 0, sizes.join(' '));
});

test('a callback slower than the changes: what waits is bounded, and an OVERFLOW record says so', (t) => {
  // Ten rounds: the call that carries go-N writes 8,192 changes (twice what
  // the test lets wait for the script), and returns only once the watch has
  // taken in every one of them (a loaded machine reads them well after the
  // writer has ended, and a call that returned sooner would make room for
  // what is read later). 4,096 of them wait and come before the round's
  // OVERFLOW record, the rest are dropped; a file written once the record
  // has come is delivered after it.
  const WRITES = 8192;
  const BOUND = 4096;
  const ROUNDS = 10;
  const layout = {};
  for (let i = 0; i < 64; i += 1) layout[`w/f${i}`] = '';
  const root = makeTree(t, layout);
  const run = runNode(`
    const fs = require('node:fs');
    const path = require('node:path');
    const { execFileSync } = require('node:child_process');
    const m = require(TESTING_ADDON);
    m.__testing.setWatchQueueBound(${BOUND});
    const ROOT = ${JSON.stringify(root)};
    const rounds = [];
    let round = null;
    let largest = 0;
    const writer = 'const fs = require("node:fs"); const dir = process.argv[1];' +
      'for (let i = 0; i < ${WRITES}; i += 1) fs.appendFileSync(dir + "/f" + (i % 64), "x");';
    function start(n) {
      if (n === ${ROUNDS}) {
        close().then(() => console.log(JSON.stringify({ rounds, largest })));
        return;
      }
      round = { n, taken: 0, before: 0, after: 0, records: 0, marked: false };
      rounds.push(round);
      fs.writeFileSync(path.join(ROOT, 'go-' + n), '');
    }
    const close = m.StartFileWatch(ROOT, (arg) => {
      if (!round) return;
      if (!Array.isArray(arg)) {
        if (arg.code !== 'OVERFLOW') return;
        round.records += 1;
        if (!round.marked) {
          round.marked = true;
          fs.writeFileSync(path.join(ROOT, 'marker-' + round.n), '');
        }
        return;
      }
      largest = Math.max(largest, arg.length);
      let go = false;
      let marker = false;
      for (const e of arg) {
        if (e.fileName === path.join(ROOT, 'go-' + round.n)) go = true;
        else if (e.fileName === path.join(ROOT, 'marker-' + round.n)) marker = true;
        else if (path.basename(path.dirname(e.fileName)) === 'w') round[round.marked ? 'after' : 'before'] += 1;
      }
      if (go) {
        const from = m.__testing.watchEventsTaken();
        execFileSync(process.execPath, ['-e', writer, path.join(ROOT, 'w')]);
        // The watch reads on its own threads: this thread waits here, so no
        // delivery makes room meanwhile (or, were a change missing, for ten
        // seconds; the round then says how many came).
        const pause = new Int32Array(new SharedArrayBuffer(4));
        const until = Date.now() + 10000;
        while (m.__testing.watchEventsTaken() - from < ${WRITES} && Date.now() < until) {
          Atomics.wait(pause, 0, 0, 1);
        }
        round.taken = m.__testing.watchEventsTaken() - from;
      }
      if (marker) setImmediate(() => start(round.n + 1));
    }, () => start(0));
    setTimeout(() => { console.log(JSON.stringify({ rounds, largest, timedOut: true })); process.exit(0); }, 40000).unref();
  `, { timeout: 50000 });
  assert.equal(run.status, 0, run.stderr);
  const { rounds, largest, timedOut } = resultOf(run);
  for (const r of rounds) {
    t.diagnostic(`round ${r.n}: ${r.taken} changes taken in, ${r.before} before the OVERFLOW record `
      + `(${WRITES - r.before} dropped or later), ${r.after} after it, ${r.records} record(s)${r.marked ? '' : ', no record'}`);
  }
  assert.equal(timedOut, undefined, JSON.stringify(rounds));
  assert.equal(rounds.length, ROUNDS);
  assert.ok(largest <= 2048, String(largest));
  for (const r of rounds) {
    assert.equal(r.taken, WRITES, JSON.stringify(r));
    assert.equal(r.marked, true, JSON.stringify(r));
    assert.ok(r.before <= BOUND, JSON.stringify(r));
  }
});

test('CloseFileWatch twice: both resolve undefined, then the process exits', (t) => {
  const root = makeTree(t);
  const run = runNode(`
    const m = require(ADDON);
    const close = m.StartFileWatch(${JSON.stringify(root)}, () => {}, () => {
      Promise.all([close(), close()]).then((v) => console.log(JSON.stringify(v.map(String))));
    });
  `, { timeout: 15000 });
  assert.equal(run.signal, null);
  assert.equal(run.status, 0, run.stderr);
  assert.deepEqual(resultOf(run), ['undefined', 'undefined']);
});

test('an injected overflow gives an OVERFLOW record, and later changes still come', (t) => {
  const root = makeTree(t);
  const r = watch(root, `
    m.__testing.injectWatchOverflow();
    await new Promise((resolve) => setTimeout(resolve, 200));
  `, { sentinel: ['later.txt', 'zz-sentinel-dir/'] });
  const overflow = r.records.filter((x) => x.code === 'OVERFLOW');
  assert.ok(overflow.length >= 1, JSON.stringify(r.records));
  assert.equal(overflow[0].errorCode, 1022);
  assert.deepEqual(Object.keys(overflow[0]), ['errorCode', 'errorReason', 'code']);
  assert.ok(names(r, 'later.txt').includes('add'));
});

test('root lifecycle', async (t) => {
  // Watches a path that is not there, makes it (with `mkdir -p`) once both
  // loops have raised REMOVED and the spans have summed every failed open,
  // and answers the error records, the ready count, the stderr lines, the
  // "CreateFileW(WatchLoop)" spans of the loops' opens (samples summed per
  // flush: count, first failure code and message) once both loops have opened
  // the path, and how many of those spans came before the path was made.
  // `expectedOpens(records)` counts the opens, the two successful ones among
  // them. A flush sums whatever samples came since the one before, and a loop
  // that finds the path made before it parks opens it at once: made any
  // earlier, the successful opens could be summed with the failed ones.
  function watchUntilCreated(root, expectedOpens) {
    const run = runNode(`
      const fs = require('node:fs');
      const m = require(ADDON);
      const records = [];
      let ready = 0;
      const opens = [];
      m.RegisterTracer({
        startSpan() {
          const attrs = {};
          return {
            setAttribute(key, value) { attrs[key] = value; },
            end() {
              if (attrs.dim_0 === 'CreateFileW(WatchLoop)') opens.push([attrs.indsum_0, attrs.dim_1, attrs.dim_2]);
              makeRoot();
            },
          };
        },
      });
      const expectedOpens = ${expectedOpens.toString()};
      const removed = () => records.filter((r) => r.code === 'REMOVED').length;
      const count = () => opens.reduce((n, [c]) => n + c, 0);
      let spansBeforeRoot = null;
      function makeRoot() {
        if (spansBeforeRoot !== null || removed() < 2 || count() < expectedOpens(records) - 2) return;
        spansBeforeRoot = opens.length;
        fs.mkdirSync(${JSON.stringify(root)}, { recursive: true });
      }
      const close = m.StartFileWatch(${JSON.stringify(root)}, (r) => {
        if (Array.isArray(r)) return;
        records.push(r);
        makeRoot();
      }, () => {
        ready += 1;
        // Every open has been summed, and one more flush interval shows no other.
        const expected = expectedOpens(records);
        const finish = () => (count() >= expected
          ? setTimeout(() => close().then(() => {
            m.UnRegisterTracers();
            console.log(JSON.stringify({ records, ready, opens, spansBeforeRoot }));
          }), 700)
          : setTimeout(finish, 50));
        finish();
      });
    `, { timeout: 30000 });
    assert.equal(run.status, 0, run.stderr);
    return { ...resultOf(run), err: run.err };
  }
  const REMOVED = { errorCode: 17, errorReason: 'Directory deleted', code: 'REMOVED' };

  await t.test('a missing root: one failed open and REMOVED per loop, ready once it exists', (st) => {
    const r = watchUntilCreated(path.join(makeTree(st), 'later'), () => 4);
    assert.equal(r.ready, 1);
    assert.deepEqual(r.records, [REMOVED, REMOVED]);
    // Two failed opens, then two successful ones, about 5 s later.
    const sum = (spans) => spans.reduce((n, [count]) => n + count, 0);
    const [failed, opened] = [r.opens.slice(0, r.spansBeforeRoot), r.opens.slice(r.spansBeforeRoot)];
    assert.equal(sum(failed), 2, JSON.stringify(r.opens));
    assert.equal(sum(opened), 2, JSON.stringify(r.opens));
    for (const span of failed) assert.deepEqual(span.slice(1), [2, 'WatchLoop'], JSON.stringify(r.opens));
    for (const span of opened) assert.deepEqual(span.slice(1), [0, ''], JSON.stringify(r.opens));
  });

  await t.test('a missing parent: path-not-found records, then REMOVED per loop, ready once made', (st) => {
    const r = watchUntilCreated(path.join(makeTree(st), 'no', 'later'),
      (records) => records.filter((x) => x.errorCode === 3).length + 2);
    assert.equal(r.ready, 1);
    const notFound = r.records.filter((x) => x.errorCode === 3);
    // Each loop's first open fails with 3; until the root poll marks the root
    // absent, a loop may retry (at most twice more at once, then once a second).
    assert.ok(notFound.length >= 2, JSON.stringify(r.records));
    for (const x of notFound) {
      assert.deepEqual(Object.keys(x), ['errorCode', 'errorReason', 'code']);
      assert.equal(x.code, '');
      assert.equal(x.errorReason, notFound[0].errorReason);
    }
    assert.ok(notFound[0].errorReason.length > 0);
    assert.deepEqual(r.records.filter((x) => x.errorCode !== 3), [REMOVED, REMOVED]);
    assert.equal(r.err.filter((l) => l.startsWith('HandleLastError : ')).length, notFound.length);
    assert.equal(r.opens.reduce((n, [count]) => n + count, 0), notFound.length + 2);
    assert.deepEqual(r.opens[0].slice(1), [3, 'WatchLoop']);
  });

  await t.test('deleting the root: two REMOVED records, and ready again when it is back', (st) => {
    const parent = makeTree(st);
    const root = path.join(parent, 'w');
    fs.mkdirSync(root);
    const run = runNode(`
      const fs = require('node:fs');
      const m = require(ADDON);
      const records = [];
      let ready = 0;
      const close = m.StartFileWatch(${JSON.stringify(root)}, (r) => {
        if (!Array.isArray(r)) records.push(r);
        if (records.length === 2) setTimeout(() => fs.mkdirSync(${JSON.stringify(root)}), 100);
      }, () => {
        ready += 1;
        if (ready === 1) fs.rmdirSync(${JSON.stringify(root)});
        else setTimeout(() => close().then(() => console.log(JSON.stringify({ records, ready }))), 200);
      });
    `, { timeout: 30000 });
    assert.equal(run.status, 0, run.stderr);
    const r = resultOf(run);
    assert.equal(r.ready, 2);
    assert.equal(r.records.filter((x) => x.code === 'REMOVED').length, 2);
  });

  await t.test('closing while the root is missing ends both loops', (st) => {
    const parent = makeTree(st);
    const run = runNode(`
      const m = require(ADDON);
      const records = [];
      const close = m.StartFileWatch(${JSON.stringify(path.join(parent, 'never'))}, (r) => {
        records.push(r);
        if (records.length === 2) close().then(() => console.log(JSON.stringify(records.length)));
      }, () => {});
    `, { timeout: 15000 });
    assert.equal(run.signal, null);
    assert.equal(run.status, 0, run.stderr);
    assert.equal(resultOf(run), 2);
  });
});
