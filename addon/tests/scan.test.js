'use strict';
// ScanAllSubFiles on temporary trees: its options, its batches and summary,
// its argument errors, the close function and its failure paths.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { runNode, resultOf, makeTree: makeTreeIn } = require('./helpers.js');

const ERRNO = os.constants.errno;

const makeTree = (t, layout) => makeTreeIn(t, layout, 'mardel-scan-');

function setAttributes(p, bits) {
  execFileSync('setfattr', ['-n', 'user.mardel.attributes', '-v', `"${bits}"`, p]);
}

// The paths `find` lists below root (type f or d), relative, sorted.
function findPaths(root, type) {
  return execFileSync('find', [root, '-mindepth', '1', '-type', type, '-printf', '%P\n'],
    { encoding: 'utf8' }).split('\n').filter(Boolean).sort();
}

const rel = (nodes) => nodes.map((n) => n.relativePath).sort();

// Runs scans one after another in one fresh process (each onEnd starts the
// next) and answers, per scan, what its callbacks saw:
// { batches, errors, end, endCalls, closed, after, err } (`err`: the standard
// error lines written while that scan ran). Each scan is { root, options } with
// optional `args` (the options argument's source text), `during` (runs in each
// onData call with `batch`, `count` and `closeNow`) and `compact` (keep only
// the batch sizes, for large trees). `before` runs first with `t` (the testing
// probes).
function scans(list, { before = '' } = {}) {
  const plan = list.map(({ root, options, args = null, during = '', compact = false }) =>
    `{ root: ${JSON.stringify(root)}, compact: ${compact},
       options: () => (${args === null ? JSON.stringify(options) : args}),
       during: (result, batch, count, closeNow) => { ${during} } }`);
  const run = runNode(`
    const m = require(TESTING_ADDON);
    const t = m.__testing;
    ${before}
    const plan = [${plan.join(',\n')}];
    const results = [];
    process.on('exit', () => {
      results.forEach((result, i) => {
        if (plan[i].compact) {
          result.batches = result.batches.map((b) => ({ nodes: b.nodes.length, dirs: b.dirs.length }));
        }
      });
      console.log(JSON.stringify(results));
    });
    function start(i) {
      if (i === plan.length) return;
      const step = plan[i];
      const result = { batches: [], errors: [], end: null, endCalls: 0, closed: [], after: 0 };
      results.push(result);
      // Marks where this scan's standard error lines begin.
      process.stderr.write('@@scan ' + i + '\\n');
      let close;
      const closeNow = () => close().then((v) => { result.closed.push(v); });
      close = m.ScanAllSubFiles(step.root, function (err, batch) {
        if (err) { result.errors.push([err.constructor.name, err.message, arguments.length]); return; }
        result.batches.push(batch);
        if (result.closed.length > 0) result.after += 1;
        step.during(result, batch, result.batches.length, closeNow);
      }, (err, summary) => {
        result.endCalls += 1;
        result.end = [err, summary];
        if (result.endCalls === 1) start(i + 1);
      }, step.options());
    }
    start(0);
  `);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.signal, null);
  assert.ok(!run.out.includes('const copy constructed'), 'a record was copied');
  const results = resultOf(run);
  assert.equal(results.length, list.length, `${results.length} of ${list.length} scans ran:\n${run.stderr}`);
  let current = -1;
  const errLines = results.map(() => []);
  for (const line of run.err) {
    const mark = /^@@scan (\d+)$/.exec(line);
    if (mark) current = Number(mark[1]);
    else if (current >= 0) errLines[current].push(line);
  }
  results.forEach((result, i) => {
    if (!list[i].compact) {
      result.nodes = result.batches.flatMap((b) => b.nodes);
      result.dirs = result.batches.flatMap((b) => b.dirs);
    }
    result.err = errLines[i];
  });
  return results;
}

// One scan in a fresh process (see scans).
function scan(root, options, { before = '', ...rest } = {}) {
  return scans([{ root, options, ...rest }], { before })[0];
}

const counts = (total, filtered = 0, hiddenSystem = 0) => [null, {
  fileCountBeyondLimit: false,
  totalFileCount: total,
  filteredFileCount: filtered,
  hiddenSystemFileCount: hiddenSystem,
}];

test('empty options: the root in full, one batch, then the summary', (t) => {
  const root = makeTree(t, { 'a.txt': 'abc', 'b.txt': 'hello', 'c.bin': '' });
  const r = scan(root, {});
  assert.equal(r.batches.length, 1);
  const [batch] = r.batches;
  assert.deepEqual(Object.keys(batch), ['nodes', 'dirs', 'size']);
  assert.deepEqual(batch.dirs, []);
  assert.equal(batch.size, 8);
  assert.deepEqual(rel(batch.nodes), findPaths(root, 'f'));
  assert.deepEqual(r.end, counts(3));
  assert.equal(r.endCalls, 1);

  const node = batch.nodes.find((n) => n.name === 'b.txt');
  assert.deepEqual(Object.keys(node), ['absolutePath', 'name', 'relativeDir', 'relativePath',
    'dirPath', 'isFile', 'hidden', 'isSystem', 'size', 'ino', 'ctimeMs', 'mtimeMs',
    'birthtimeMs', 'readable']);
  const st = fs.statSync(path.join(root, 'b.txt'), { bigint: false });
  assert.equal(node.absolutePath, path.join(root, 'b.txt'));
  assert.equal(node.relativeDir, '');
  assert.equal(node.relativePath, 'b.txt');
  assert.equal(node.dirPath, root);
  assert.equal(node.isFile, true);
  assert.equal(node.readable, true);
  assert.equal(node.hidden, false);
  assert.equal(node.size, 5);
  assert.equal(node.ino, st.ino);
  assert.ok(Math.abs(node.mtimeMs - st.mtimeMs) < 0.001, `${node.mtimeMs} ${st.mtimeMs}`);
  assert.ok(Math.abs(node.ctimeMs - st.ctimeMs) < 0.001);
});

test('names beyond ASCII, and bytes that are not UTF-8, reach script as the texts of their paths', (t) => {
  const root = makeTree(t, { 'é/ü.txt': 'x', '😀 b.txt': 'y', 'plain.txt': 'z' });
  // Script sees U+FFFD for each byte that is not UTF-8.
  fs.writeFileSync(Buffer.concat([Buffer.from(`${root}/é/`), Buffer.from([0x61, 0xff, 0xfe, 0x62])]), 'w');
  const r = scan(root, {});
  const nodes = r.batches.flatMap((b) => b.nodes);
  assert.deepEqual(rel(nodes), ['plain.txt', 'é/a\ufffd\ufffdb', 'é/ü.txt', '😀 b.txt'].sort());
  for (const n of nodes) {
    const relativePath = path.relative(root, n.absolutePath);
    const dir = path.dirname(relativePath);
    assert.deepEqual([n.name, n.relativePath, n.relativeDir, n.dirPath],
      [path.basename(n.absolutePath), relativePath, dir === '.' ? '' : dir, root], n.absolutePath);
  }
});

test('nodes are plain objects of own data properties, also with a setter of a key on Object.prototype', async (t) => {
  const root = makeTree(t, { 'a/b.txt': 'abc', 'a/c.txt': 'de', 'd.txt': 'f' });
  // Runs in each onData: every node's prototype and property descriptors, and
  // how often a setter on Object.prototype was called.
  const during = `
    result.plain = (result.plain ?? true) && batch.nodes.every((n) =>
      Object.getPrototypeOf(n) === Object.prototype && Object.getOwnPropertyNames(n).length === 14 &&
      Object.getOwnPropertyNames(n).every((k) => {
        const d = Object.getOwnPropertyDescriptor(n, k);
        return 'value' in d && d.writable && d.enumerable && d.configurable;
      }));
    result.setterCalls = globalThis.setterCalls ?? 0;`;
  const cases = [
    { name: 'a plain Object.prototype', before: '' },
    { name: 'a setter of ctimeMs on Object.prototype', before: `globalThis.setterCalls = 0;
      Object.defineProperty(Object.prototype, 'ctimeMs',
        { set() { globalThis.setterCalls++; }, get() { return -1; }, configurable: true });` },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const r = scan(root, {}, { before: c.before, during });
      assert.equal(r.plain, true);
      assert.equal(r.setterCalls, 0);
      assert.deepEqual(rel(r.nodes), ['a/b.txt', 'a/c.txt', 'd.txt']);
      for (const n of r.nodes) {
        const st = fs.statSync(n.absolutePath);
        assert.ok(Math.abs(n.ctimeMs - st.ctimeMs) < 0.001, `${n.ctimeMs} ${st.ctimeMs}`);
        assert.equal(n.relativeDir, path.dirname(n.relativePath) === '.' ? '' : 'a');
      }
    });
  }
});

test('a batch of more records than one call takes comes in calls of at most 2,048 nodes, each file once', (t) => {
  const layout = {};
  for (let d = 0; d < 12; ++d) for (let f = 0; f < 1000; ++f) layout[`d${d}/f${f}.txt`] = 'x'.repeat(d + 1);
  const root = makeTree(t, layout);
  // Checked in the child: each path once, its folder, the batch sizes.
  const r = scan(root, {}, {
    compact: true,
    during: `
      const seen = (globalThis.seen ??= new Set());
      result.bad ??= 0;
      for (const n of batch.nodes) {
        const dir = n.relativePath.slice(0, n.relativePath.lastIndexOf('/'));
        if (seen.has(n.relativePath) || n.relativeDir !== dir || n.size !== Number(dir.slice(1)) + 1) result.bad++;
        seen.add(n.relativePath);
      }
      result.seen = seen.size;
      result.bytes = (result.bytes ?? 0) + batch.size;
      result.sizeOff ??= 0;
      if (batch.size !== batch.nodes.reduce((sum, n) => sum + n.size, 0)) result.sizeOff++;
      result.largest = Math.max(result.largest ?? 0, batch.nodes.length);`,
  });
  assert.equal(r.bad, 0);
  assert.equal(r.seen, 12000);
  assert.equal(r.bytes, 78000);
  assert.equal(r.sizeOff, 0, 'a call whose size is not that of its nodes');
  assert.deepEqual(r.end, counts(12000));
  // No call makes, or hands over, more objects than a short turn can take.
  assert.ok(r.largest <= 2048, `a call with ${r.largest} nodes`);
  t.diagnostic(`largest batch ${r.largest}`);
});

test('option table', async (t) => {
  const tree = (tc) => makeTree(tc, {
    'a1.txt': 'aa', 'b.txt': 'b', 'p.png': 'ppp', 'q.jpg': 'qqqq', 'ad/x.txt': 'x',
    'sub/deep/y.jpg': 'yy', 'e/': null,
  });
  const cases = [
    {
      name: 'fineGrainedDirs []', options: { fineGrainedDirs: [] },
      check: (r) => { assert.equal(r.batches.length, 0); assert.deepEqual(r.end, counts(0)); },
    },
    {
      name: 'leaveDirs [] alone', options: { leaveDirs: [] },
      check: (r) => { assert.equal(r.batches.length, 0); assert.deepEqual(r.end, counts(0)); },
    },
    {
      name: 'leaveFiles naming one file', options: { leaveFiles: ['b.txt'] },
      check: (r) => {
        assert.deepEqual(rel(r.nodes), ['b.txt']);
        assert.deepEqual(r.dirs, []);
        assert.deepEqual(r.end, counts(1));
      },
    },
    {
      name: 'leaveFiles naming a missing entry', options: { leaveFiles: ['nope.txt'] },
      check: (r) => {
        assert.deepEqual(r.nodes, []);
        assert.equal(r.dirs.length, 1);
        assert.equal(r.dirs[0].relativePath, 'nope.txt');
        assert.equal(r.dirs[0].readable, false);
        assert.equal(r.dirs[0].size, 0);
        assert.deepEqual(r.end, counts(1));
      },
    },
    {
      // A text is read up to its first zero: the rest never shifts a field.
      name: 'texts with an embedded zero end at it',
      options: {
        leaveFiles: ['a1.txt\u0000/../..'], leaveDirs: ['sub\u0000x'],
        ignoreFileRegs: ['jpg\u0000|txt'],
      },
      check: (r) => {
        assert.deepEqual(r.nodes.map((n) => [n.name, n.relativePath, n.relativeDir]),
          [['a1.txt', 'a1.txt', '']]);
        assert.deepEqual(r.end, counts(2, 1));
      },
    },
    {
      name: 'leaveFiles naming a folder', options: { leaveFiles: ['sub'] },
      check: (r) => {
        assert.deepEqual(rel(r.dirs), ['sub']);
        assert.equal(r.dirs[0].readable, true);
        assert.deepEqual(r.end, counts(1));
      },
    },
    {
      name: 'fineGrainedDirs together with leaveDirs and leaveFiles',
      options: { fineGrainedDirs: [], leaveDirs: [''], leaveFiles: ['b.txt'] },
      check: (r) => { assert.equal(r.batches.length, 0); assert.deepEqual(r.end, counts(0)); },
    },
    {
      name: 'a fineGrainedDirs element without covers',
      options: { fineGrainedDirs: [{ relativeDirPathRegList: ['sub'], omits: [] }] },
      check: (r) => { assert.equal(r.batches.length, 0); assert.deepEqual(r.end, counts(0)); },
    },
    {
      name: 'a fineGrainedDirs rule',
      options: { fineGrainedDirs: [{ relativeDirPathRegList: ['sub'], omits: [], covers: [] }] },
      check: (r) => {
        assert.deepEqual(rel(r.nodes), ['sub/deep/y.jpg']);
        assert.deepEqual(r.end, counts(1));
      },
    },
    {
      name: 'a rule without levels walks the root in full with its filters',
      options: {
        fineGrainedDirs: [{ relativeDirPathRegList: ['('], omits: [{ fileNameReg: '^a', extList: [] }], covers: [] }],
      },
      check: (r) => {
        assert.deepEqual(rel(r.nodes), ['ad/x.txt', 'b.txt', 'p.png', 'q.jpg', 'sub/deep/y.jpg']);
        assert.deepEqual(r.end, counts(6, 1));
      },
    },
    ...[[true, true], [false, false], ['yes', false]].map(([value, reported]) => ({
      name: `returnEmptyFolder ${JSON.stringify(value)}`, options: { returnEmptyFolder: value },
      check: (r) => {
        const empty = r.nodes.filter((n) => !n.isFile).map((n) => n.relativePath);
        assert.deepEqual(empty, reported ? ['e'] : []);
        assert.deepEqual(r.dirs, []);
        assert.deepEqual(r.end, counts(6));
      },
    })),
    {
      name: 'needDirs', options: { needDirs: true },
      check: (r, root) => {
        assert.deepEqual(rel(r.dirs), findPaths(root, 'd'));
        assert.deepEqual(rel(r.nodes), findPaths(root, 'f'));
        assert.ok(r.dirs.every((d) => d.isFile === false && d.readable === true));
      },
    },
    {
      name: 'ignoreFileRegs ["^a"] with needDirs', options: { ignoreFileRegs: ['^a'], needDirs: true },
      check: (r) => {
        assert.deepEqual(rel(r.nodes), ['ad/x.txt', 'b.txt', 'p.png', 'q.jpg', 'sub/deep/y.jpg']);
        assert.deepEqual(rel(r.dirs), ['e', 'sub', 'sub/deep']);  // ad left out
        assert.deepEqual(r.end, counts(6, 1));
      },
    },
    {
      name: 'ignoreFileRegs ["^a"] with needDirs, for rules',
      options: {
        ignoreFileRegs: ['^a'], needDirs: true,
        fineGrainedDirs: [{ relativeDirPathRegList: ['^a'], omits: [], covers: [] }],
      },
      check: (r) => {
        assert.deepEqual(rel(r.dirs), ['ad']);
        assert.deepEqual(rel(r.nodes), ['ad/x.txt']);
        assert.deepEqual(r.end, counts(1));
      },
    },
    {
      name: 'an invalid ignore pattern', options: { ignoreFileRegs: ['(', '^a'] },
      check: (r) => {
        assert.ok(!rel(r.nodes).includes('a1.txt'));
        assert.deepEqual(r.end, counts(6, 1));
        const lines = r.err.filter((l) => l.startsWith('Regex error: '));
        assert.ok(lines.length >= 6, r.err.join('\n'));  // one per test
      },
    },
    {
      name: 'extFilter includes []', options: { extFilter: { includes: [] } },
      check: (r) => { assert.equal(r.batches.length, 0); assert.deepEqual(r.end, counts(6, 6)); },
    },
    {
      name: 'extFilter includes [] with needDirs', options: { needDirs: true, extFilter: { includes: [] } },
      check: (r) => { assert.deepEqual(r.dirs, []); assert.deepEqual(r.end, counts(6, 6)); },
    },
    {
      name: 'includes JPG with excludes png', options: { extFilter: { includes: ['JPG'], excludes: ['PNG'] } },
      check: (r) => {
        assert.deepEqual(rel(r.nodes), ['a1.txt', 'ad/x.txt', 'b.txt', 'q.jpg', 'sub/deep/y.jpg']);
        assert.deepEqual(r.end, counts(6, 1));
      },
    },
    {
      name: 'formatMsToSecond', options: { formatMsToSecond: true },
      check: (r) => {
        assert.equal(r.nodes.length, 6);
        for (const n of r.nodes) {
          for (const k of ['ctimeMs', 'mtimeMs', 'birthtimeMs']) assert.equal(n[k] % 1000, 0, k);
        }
      },
    },
  ];
  // One process scans every case's own tree, one scan after another.
  const roots = cases.map(() => tree(t));
  const results = scans(cases.map((c, i) => ({ root: roots[i], options: c.options })));
  for (const [i, c] of cases.entries()) {
    await t.test(c.name, () => c.check(results[i], roots[i]));
  }
});

test('hidden and system entries', async (t) => {
  const hsFile = makeTree(t, { 'hs.txt': 'x' });
  setAttributes(path.join(hsFile, 'hs.txt'), '0x6');
  const hsFolder = makeTree(t, { 'hs/f.txt': 'x' });
  setAttributes(path.join(hsFolder, 'hs'), '0x6');
  const hidden = makeTree(t, { '.h': 'x', 's.txt': 'y' });
  setAttributes(path.join(hidden, 's.txt'), '0x4');
  const [fileScan, folderScan, hiddenScan] = scans([
    { root: hsFile, options: {} },
    { root: hsFolder, options: { needDirs: true } },
    { root: hidden, options: {} },
  ]);
  await t.test('a hidden+system file is counted, not delivered', () => {
    assert.equal(fileScan.batches.length, 0);
    assert.deepEqual(fileScan.end, counts(1, 1, 1));
  });
  await t.test('a hidden+system folder is neither delivered nor counted', () => {
    assert.deepEqual(folderScan.dirs, []);
    assert.deepEqual(rel(folderScan.nodes), ['hs/f.txt']);
    assert.deepEqual(folderScan.end, counts(1));
  });
  await t.test('a hidden file is delivered and marked', () => {
    const byName = Object.fromEntries(hiddenScan.nodes.map((n) => [n.name, n]));
    assert.equal(byName['.h'].hidden, true);
    assert.equal(byName['s.txt'].isSystem, true);
    assert.equal(byName['s.txt'].hidden, false);
  });
});

test('a root that does not exist ends with zero counts', () => {
  const r = scan(path.join(os.tmpdir(), 'mardel-no-such-root'), {});
  assert.equal(r.batches.length, 0);
  assert.deepEqual(r.end, counts(0));
});

test('a total at the file-count limit gives fileCountBeyondLimit alone', (t) => {
  const root = makeTree(t, { 'a': '1', 'b': '2', 'c': '3' });
  const r = scan(root, {}, { before: 't.setScanFileCountLimit(3);' });
  assert.equal(r.nodes.length, 3);  // the scan itself is not shortened
  assert.deepEqual(r.end, [null, { fileCountBeyondLimit: true }]);
});

test('a leaveDirs walk that fails goes to onData, and the next entry is walked', (t) => {
  const root = makeTree(t, { 'x/a.txt': '1', 'y/b.txt': '2' });
  const r = scan(root, { leaveDirs: ['x', 'y'] }, {
    before: `t.injectIoFault('opendir', ${JSON.stringify(path.join(root, 'x'))}, 1, ${ERRNO.EMFILE});`,
  });
  assert.equal(r.errors.length, 1);
  const [kind, message, argc] = r.errors[0];
  assert.equal(kind, 'Error');
  assert.equal(argc, 1);
  assert.match(message, /^FindFirstFileExW: /);
  assert.deepEqual(rel(r.nodes), ['y/b.txt']);
  assert.deepEqual(r.end, counts(1));
});

test('out of descriptors, a folder that cannot be opened ends only its own branch', async (t) => {
  for (const errnum of ['EMFILE', 'ENFILE']) {
    await t.test(errnum, (tc) => {
      const root = makeTree(tc, { 'x/a.txt': '1', 'x/sub/b.txt': '2', 'y/c.txt': '3' });
      const r = scan(root, {}, {
        before: `t.injectIoFault('opendir', ${JSON.stringify(path.join(root, 'x', 'sub'))}, 1, ${ERRNO[errnum]});`,
      });
      assert.deepEqual(r.errors, [['Error', 'FindFirstFileExW: The system cannot open the file.', 1]]);
      assert.deepEqual(rel(r.nodes), ['x/a.txt', 'y/c.txt']);
      assert.deepEqual(r.end, counts(2));
    });
  }
});

test('argument errors start nothing', async (t) => {
  const root = makeTree(t, { 'a.txt': '1' });
  const cases = [
    ['three arguments', `m.ScanAllSubFiles(ROOT, f, f)`, 'Wrong arguments'],
    ['five arguments', `m.ScanAllSubFiles(ROOT, f, f, {}, 1)`, 'Wrong arguments'],
    ['null options', `m.ScanAllSubFiles(ROOT, f, f, null)`, 'Wrong arguments'],
    ['a non-string root', `m.ScanAllSubFiles(1, f, f, {})`, 'Wrong arguments'],
    ['a non-function onEnd', `m.ScanAllSubFiles(ROOT, f, 1, {})`, 'Wrong arguments'],
    // The string conversion's own error.
    ['a non-string ignore pattern', `m.ScanAllSubFiles(ROOT, f, f, { ignoreFileRegs: ['a', 1] })`,
      'A string was expected', 'TypeError'],
    ['a non-string level pattern',
      `m.ScanAllSubFiles(ROOT, f, f, { fineGrainedDirs: [{ relativeDirPathRegList: [2], omits: [], covers: [] }] })`,
      'A string was expected', 'TypeError'],
  ];
  // Every call in one process, each with its own callbacks; a call that
  // started a scan after all would have them called within the 300 ms.
  const run = runNode(`
    const m = require(ADDON);
    const ROOT = ${JSON.stringify(root)};
    const results = [];
    ${cases.map(([, call]) => `{
      const result = { caught: null, called: 0 };
      results.push(result);
      const f = () => { result.called += 1; };
      try { ${call}; } catch (e) { result.caught = [e.constructor.name, e.message]; }
    }`).join('\n')}
    setTimeout(() => console.log(JSON.stringify(results)), 300);
  `);
  assert.equal(run.status, 0, run.stderr);
  const results = resultOf(run);
  for (const [i, [name, , message, kind = 'Error']] of cases.entries()) {
    await t.test(name, () => {
      assert.deepEqual(results[i], { caught: [kind, message], called: 0 });
    });
  }
  await t.test('functions count as objects for options and extFilter', (st) => {
    const tree = makeTree(st, { 'a.txt': '1', 'b.jpg': '2' });
    const r = scan(tree, null, {
      args: 'Object.assign(() => {}, { extFilter: Object.assign(() => {}, { includes: ["TXT"] }) })',
    });
    assert.deepEqual(rel(r.nodes), ['a.txt']);
    assert.deepEqual(r.end, counts(2, 1));
  });
});

test('after a scan, with nothing else pending, the process exits', (t) => {
  const root = makeTree(t, { 'a.txt': '1' });
  const run = runNode(`
    const m = require(ADDON);
    m.ScanAllSubFiles(${JSON.stringify(root)}, () => {}, (err, s) => console.log(JSON.stringify(s)), {});
  `);
  assert.equal(run.signal, null);
  assert.equal(run.status, 0, run.stderr);
  assert.deepEqual([null, resultOf(run)], counts(1));
});

test('CloseScanFiles twice: both promises resolve with null', (t) => {
  const root = makeTree(t, { 'a.txt': '1' });
  const run = runNode(`
    const m = require(ADDON);
    const close = m.ScanAllSubFiles(${JSON.stringify(root)}, () => {}, () => {}, {});
    Promise.all([close(), close(1, 2)]).then((v) => console.log(JSON.stringify(v)));
  `);
  assert.equal(run.status, 0, run.stderr);
  assert.deepEqual(resultOf(run), [null, null]);
});

test('closing during a scan: no onEnd, at most the batch in delivery afterwards', (t) => {
  const layout = {};
  for (let d = 0; d < 20; ++d) for (let f = 0; f < 100; ++f) layout[`d${d}/f${f}.txt`] = 'x';
  layout['slow.txt'] = 's';
  const root = makeTree(t, layout);
  // One file needs five attempts, so the scan is still running at the first batch.
  const r = scan(root, {}, {
    before: `t.injectIoFault('stat', 'slow.txt', 5, ${ERRNO.EBUSY});`,
    during: 'if (count === 1) closeNow();',
    compact: true,
  });
  assert.equal(r.closed.length, 1);
  assert.deepEqual(r.closed, [null]);
  assert.equal(r.endCalls, 0);
  assert.ok(r.after <= 1, `${r.after} batches after the close`);
});

// A batch of 5,000 records goes in three calls or more (2,048 records at most
// each); a close from its first call ends none of the others.
test('a close during the delivery of a batch: every call of that batch still comes', (t) => {
  const layout = {};
  for (let f = 0; f < 5000; ++f) layout[`d/f${f}.txt`] = 'x';
  const root = makeTree(t, layout);
  for (let run = 0; run < 3; ++run) {
    const r = scan(root, {}, {
      // Every record in one batch: it goes once all of them have arrived.
      before: 't.setScanBatchDelay(60000);',
      during: 'if (count === 1) closeNow();',
      compact: true,
    });
    const calls = r.batches.map((b) => b.nodes);
    assert.ok(calls.length >= 3, `run ${run}: calls of ${calls.join(', ')} records`);
    assert.equal(calls.reduce((sum, n) => sum + n, 0), 5000, `run ${run}: ${calls.join(', ')}`);
    assert.deepEqual(r.closed, [null]);
    assert.equal(r.endCalls, 0);
  }
});

test('an onData that throws is reported, and later batches still come', (t) => {
  const root = makeTree(t, { 'a.txt': '1', 'b.txt': '2', 'slow.txt': '3' });
  const r = scan(root, {}, {
    before: `t.injectIoFault('stat', 'slow.txt', 3, ${ERRNO.EBUSY});`,
    during: 'if (count === 1) throw new Error("boom");',
  });
  assert.ok(r.batches.length >= 2, `${r.batches.length} batches`);
  assert.ok(r.err.includes('Caught Napi::Error in ScanFileUpdate: boom'), r.err.join('\n'));
  assert.deepEqual(rel(r.nodes), ['a.txt', 'b.txt', 'slow.txt']);
  assert.deepEqual(r.end, counts(3));
});

test('an onData that throws loses no later call of its own batch', (t) => {
  const layout = {};
  for (let f = 0; f < 5000; ++f) layout[`d/f${f}.txt`] = 'x';
  const root = makeTree(t, layout);
  const r = scan(root, {}, { compact: true, during: 'if (count === 1) throw new Error("boom");' });
  assert.ok(r.err.includes('Caught Napi::Error in ScanFileUpdate: boom'), r.err.join('\n'));
  assert.equal(r.batches.reduce((sum, b) => sum + b.nodes, 0), 5000);
  assert.deepEqual(r.end, counts(5000));
});

test('an onEnd that throws is reported and the process goes on', (t) => {
  const root = makeTree(t, { 'a.txt': '1' });
  const run = runNode(`
    const m = require(ADDON);
    m.ScanAllSubFiles(${JSON.stringify(root)}, () => {}, () => { throw new Error('late'); }, {});
    process.on('exit', () => console.log(JSON.stringify('exited')));
  `);
  assert.equal(run.status, 0, run.stderr);
  assert.ok(run.err.some((l) => l.includes('late')), run.stderr);
  assert.equal(resultOf(run), 'exited');
});

test('every open is one CreateFileW sample for the tracers', (t) => {
  const root = makeTree(t, { 'a.txt': '1', 'b.txt': '2', 'c.txt': '3' });
  const run = runNode(`
    const m = require(ADDON);
    const spans = [];
    m.RegisterTracer({ startSpan() {
      const span = { attrs: {} };
      span.setAttribute = (k, v) => { span.attrs[k] = v; };
      span.end = () => spans.push(span.attrs);
      return span;
    } });
    m.ScanAllSubFiles(${JSON.stringify(root)}, () => {}, () => {
      setTimeout(() => {
        console.log(JSON.stringify(spans.filter((s) => s.dim_0 === 'CreateFileW')));
        m.UnRegisterTracers();
      }, 700);
    }, {});
  `);
  assert.equal(run.status, 0, run.stderr);
  const spans = resultOf(run);
  const total = spans.reduce((sum, s) => sum + s.indsum_0, 0);
  assert.equal(total, 3);
  assert.ok(spans.every((s) => s.dim_1 === 0 && s.dim_2 === ''));
});

test('files whose information cannot be read keep the kind the walk found', (t) => {
  const root = makeTree(t, { 'locked/a.txt': '1', 'locked/b.txt': '2', 'c.txt': '3' });
  // As in a folder that may be listed but not searched.
  const r = scan(root, {}, { before: `t.injectIoFault('stat', '/locked/', 2, ${ERRNO.EACCES});` });
  assert.deepEqual(rel(r.dirs), []);
  assert.deepEqual(rel(r.nodes), ['c.txt', 'locked/a.txt', 'locked/b.txt']);
  for (const node of r.nodes.filter((n) => n.relativeDir === 'locked')) {
    assert.equal(node.isFile, true, node.relativePath);
    assert.equal(node.readable, false, node.relativePath);
    assert.equal(node.size, 0, node.relativePath);
  }
  assert.deepEqual(r.end, counts(3));
});

test('entries that keep failing wait for their retries side by side, holding no reader', (t) => {
  const files = 120;
  const layout = {};
  for (let i = 0; i < files; ++i) layout[`v/f${i}.txt`] = 'x';
  const root = makeTree(t, layout);
  // Every attempt of every file fails as for a folder gone under the scan.
  const r = scan(root, {}, {
    before: `t.injectIoFault('stat', '/v/', ${files * 11}, ${ERRNO.ENOTDIR});`,
  });
  assert.equal(r.nodes.length, files);
  assert.ok(r.nodes.every((n) => n.readable === false));
  assert.deepEqual(r.end, counts(files));
  // The failure lines in order: how many entries had made their first
  // attempt before any entry made its last one.
  const attempts = new Map();
  let begunBeforeALast = null;
  for (const line of r.err) {
    const m = /^FillFileInfoAsync: CreateFileW\((.*)\)failed, error code: /.exec(line);
    if (!m) continue;
    const n = (attempts.get(m[1]) || 0) + 1;
    attempts.set(m[1], n);
    if (n === 11 && begunBeforeALast === null) begunBeforeALast = attempts.size;
  }
  assert.equal(attempts.size, files);
  assert.ok([...attempts.values()].every((n) => n === 11));
  assert.equal(begunBeforeALast, files, `${begunBeforeALast} of ${files} entries began before the first gave up`);
});

// Built-ins a host replaced before it loads the module: the texts of scan
// nodes and watch events are still the files' own (these names are not in
// NFC, which a normalising JSON.parse would make them), and nothing is lost.
test('built-ins replaced before the module loads change no text and lose nothing', async (t) => {
  const cafe = 'cafe\u0301';
  const root = makeTree(t, { [`${cafe}/e\u0301te\u0301.txt`]: 'abc', 'plain.txt': 'hello' });
  const expectedNodes = [
    [path.join(root, cafe, 'e\u0301te\u0301.txt'), 'e\u0301te\u0301.txt',
      path.join(cafe, 'e\u0301te\u0301.txt'), cafe, 3],
    [path.join(root, 'plain.txt'), 'plain.txt', 'plain.txt', '', 5],
  ];
  for (const [name, patch] of [
    ['a JSON.parse that normalises', `const parse = JSON.parse;
      JSON.parse = (text, reviver) => parse(text.normalize('NFC'), reviver);`],
    ['a JSON.parse that throws', `JSON.parse = () => { throw new SyntaxError('no JSON here'); };`],
    ['string methods, bind, call and the typed arrays', `
      String.prototype.slice = function () { return 'PATCHED'; };
      String.prototype.split = function () { return ['X']; };
      String.prototype.substring = function () { return 'PATCHED'; };
      Function.prototype.bind = function () { return () => 'BOUND'; };
      const call = Function.prototype.call;
      Function.prototype.call = function (...args) { return call.apply(this, args); };
      for (const T of ['Float64Array', 'Int32Array', 'Uint8Array']) {
        globalThis[T] = function () { return new Proxy({}, { get: () => 7 }); };
      }`],
  ]) {
    await t.test(name, () => {
      const watched = makeTree(t, {});
      const written = path.join(watched, 'nai\u0308ve.txt');
      const run = runNode(`
        const fs = require('node:fs');
        ${patch}
        const m = require(ADDON);
        const result = { nodes: [], errors: [], events: [], summary: null };
        m.ScanAllSubFiles(${JSON.stringify(root)}, (err, batch) => {
          if (err) { result.errors.push(err.message); return; }
          for (const n of batch.nodes) {
            result.nodes.push([n.absolutePath, n.name, n.relativePath, n.relativeDir, n.size]);
          }
        }, (err, summary) => {
          result.summary = summary;
          const close = m.StartFileWatch(${JSON.stringify(watched)}, (arg) => {
            if (!Array.isArray(arg)) { result.errors.push(arg.message ?? arg.code); return; }
            for (const e of arg) {
              const s = e.fileStat;
              result.events.push([e.fileName, e.watchEvent, s.name, s.relativePath, s.relativeDir]);
            }
            close().then(() => console.log(JSON.stringify(result)));
          }, () => fs.writeFileSync(${JSON.stringify(written)}, 'four'));
        }, {});
      `);
      assert.equal(run.status, 0, run.stderr);
      const r = resultOf(run);
      assert.deepEqual(r.errors, []);
      assert.deepEqual(r.nodes.sort(), expectedNodes);
      assert.deepEqual(r.summary, counts(2)[1]);
      assert.deepEqual(r.events[0], [written, 'add', 'nai\u0308ve.txt', 'nai\u0308ve.txt', '']);
    });
  }
});

// A failure of script code while the objects are made (here a proxy among
// the prototypes of arrays that throws) reaches the callback as an error.
test('a failure while the objects are made reaches the callback as an error', (t) => {
  const root = makeTree(t, { 'a.txt': 'abc' });
  const watched = makeTree(t, {});
  const run = runNode(`
    const fs = require('node:fs');
    const m = require(ADDON);
    let armed = false;
    Object.setPrototypeOf(Array.prototype, new Proxy(Object.prototype, {
      has(target, key) {
        if (armed && typeof key === 'string' && /^[0-9]+$/.test(key)) throw new Error('no elements here');
        return Reflect.has(target, key);
      },
    }));
    const result = { scan: [], watch: [] };
    const done = () => { armed = false; console.log(JSON.stringify(result)); };
    armed = true;
    m.ScanAllSubFiles(${JSON.stringify(root)}, (err, batch) => {
      result.scan.push(err instanceof Error ? err.message : 'a batch');
      const close = m.StartFileWatch(${JSON.stringify(watched)}, (arg) => {
        result.watch.push(arg instanceof Error ? arg.message : 'events');
        if (arg instanceof Error) close().then(done);
      }, () => fs.writeFileSync(${JSON.stringify(path.join(watched, 'w.txt'))}, 'w'));
    }, () => {}, {});
  `);
  assert.equal(run.status, 0, run.stderr);
  assert.deepEqual(resultOf(run), { scan: ['no elements here'], watch: ['no elements here'] });
  assert.ok(run.err.includes('Caught Napi::Error in ScanFileUpdate: no elements here'), run.stderr);
});

test('host code that patches built-ins or puts setters on Object.prototype changes no object', (t) => {
  const root = makeTree(t, { 'a/b.txt': 'abc', 'c.txt': 'hello' });
  const watched = makeTree(t, {});
  const run = runNode(`
    const fs = require('node:fs');
    const path = require('node:path');
    const m = require(ADDON);
    const define = Object.defineProperty;
    const own = (o, k, v) => define(o, k, { value: v, writable: true, enumerable: true, configurable: true });
    const keep = (list, v) => own(list, list.length, v);
    // Node's own path helpers go through the patched built-ins below.
    const written = path.join(${JSON.stringify(watched)}, 'w.txt');
    const none = path.join(${JSON.stringify(watched)}, 'none');
    // Built-ins replaced once the module is loaded, before any scan or watch.
    String.prototype.slice = function () { return 'PATCHED'; };
    String.prototype.indexOf = function () { return 7; };
    String.prototype.split = function () { return ['X']; };
    Array.prototype.push = function () { return 0; };
    globalThis.Float64Array = function () { return new Proxy({}, { get: () => 7 }); };
    // Setters that swallow what the module would assign: its own values only,
    // so that Node itself goes on working.
    const ours = (v) => (typeof v === 'string' && (v.includes(${JSON.stringify(root)}) || v.includes(${JSON.stringify(watched)})))
      || (v !== null && typeof v === 'object' && ('absolutePath' in v || 'fileStat' in v));
    const swallowed = {};
    for (const key of ['0', 'nodes', 'dirs', 'totalFileCount', 'errorCode']) {
      define(Object.prototype, key, {
        configurable: true,
        set(v) {
          if (key !== '0' || ours(v)) { swallowed[key] = (swallowed[key] || 0) + 1; return; }
          own(this, key, v);
        },
      });
    }
    const result = { batches: [], summary: null, events: [], records: [] };
    m.ScanAllSubFiles(${JSON.stringify(root)}, (err, batch) => { keep(result.batches, batch); }, (err, summary) => {
      result.summary = summary;
      let close;
      close = m.StartFileWatch(${JSON.stringify(watched)}, (arg) => {
        if (Array.isArray(arg)) {
          for (let i = 0; i < arg.length; i++) keep(result.events, arg[i]);
          close().then(() => {
            const missing = m.StartFileWatch(none, (r) => {
              keep(result.records, r);
              if (result.records.length === 2) missing().then(() => console.log(JSON.stringify({ ...result, swallowed })));
            }, () => {});
          });
        }
      }, () => fs.writeFileSync(written, 'four'));
    }, {});
  `);
  assert.equal(run.status, 0, run.stderr);
  const r = resultOf(run);
  assert.equal(r.batches.length, 1, JSON.stringify(r.swallowed));
  const [batch] = r.batches;
  assert.deepEqual(Object.keys(batch), ['nodes', 'dirs', 'size']);
  assert.equal(batch.size, 8);
  const nodes = batch.nodes.map((n) => [n.relativePath, n.relativeDir, n.name, n.absolutePath, n.size, n.isFile]).sort();
  assert.deepEqual(nodes, [
    ['a/b.txt', 'a', 'b.txt', path.join(root, 'a', 'b.txt'), 3, true],
    ['c.txt', '', 'c.txt', path.join(root, 'c.txt'), 5, true],
  ]);
  assert.deepEqual(r.summary, counts(2)[1]);
  const add = r.events.filter((e) => e.fileName === path.join(watched, 'w.txt'));
  assert.ok(add.length >= 1, JSON.stringify(r.events));
  assert.equal(add[0].watchEvent, 'add');
  assert.equal(add[0].action, 1);
  assert.equal(add[0].fileStat.relativePath, 'w.txt');
  assert.equal(add[0].fileStat.size, 4);
  assert.deepEqual(r.records, [
    { errorCode: 17, errorReason: 'Directory deleted', code: 'REMOVED' },
    { errorCode: 17, errorReason: 'Directory deleted', code: 'REMOVED' },
  ]);
});
