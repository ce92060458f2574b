'use strict';
// StartFileWatch where the tree works against it: folders renamed while they
// are listed, folders moved out, back and on at once, the kernel's watch
// limit, file systems unmounted and mounted again, a root link re-pointed,
// trees deeper than a path can name, and folders the watch may not open at
// first. Each case runs the watch in a fresh process (as another account, in
// a user namespace or in a mount namespace of its own where the case needs
// one, or is skipped saying why) and prints what was lost or invented.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync, execFileSync } = require('node:child_process');
const { makeTree: makeTreeIn } = require('./helpers.js');

const TESTING_ADDON = process.env.MARDEL_TESTING_ADDON;
const makeTree = (t, layout) => makeTreeIn(t, layout, 'mardel-hostile-');

// The child's side: watches ROOT, keeps every event ({ fileName, watchEvent,
// readable, size }), each ready notice among them as { ready: n }, and every
// error record, and once ready runs `body` (an async function body with ROOT,
// fs, path, execFileSync, events, records, result, sleep, until, seen and
// readyCount in scope; `onEvents`, when set, is called inside the event
// callback after each array is kept), then closes the watch and writes
// { events, records, ready, result } to descriptor 3. `prelude` runs just
// before the watch starts, `after` right after. With `deadline`, a watch
// that has given no ready notice that many milliseconds after its start ends
// with result.noReady. `watchOptions`, when given, is the watch's options
// argument.
function childCode(root, body, { prelude = '', after = '', deadline = 0, watchOptions = null } = {}) {
  return `
    const fs = require('node:fs');
    const path = require('node:path');
    const { execFileSync } = require('node:child_process');
    const m = require(${JSON.stringify(TESTING_ADDON)});
    const ROOT = ${JSON.stringify(root)};
    const events = [];
    const records = [];
    const result = {};
    let ready = 0;
    const readyCount = () => ready;
    const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    async function until(predicate, ms) {
      const end = Date.now() + ms;
      while (!predicate() && Date.now() < end) await sleep(20);
      return predicate();
    }
    const seen = (p, kinds = ['add', 'change', 'rename']) =>
      events.some((e) => e.fileName === p && kinds.includes(e.watchEvent));
    let onEvents = null;
    ${prelude}
    const close = m.StartFileWatch(ROOT, (arg) => {
      if (Array.isArray(arg)) {
        for (const e of arg) {
          events.push({ fileName: e.fileName, watchEvent: e.watchEvent,
            readable: e.fileStat.readable, size: e.fileStat.size });
        }
        if (onEvents) onEvents(arg);
      } else {
        records.push(arg instanceof Error ? { error: arg.message } : arg);
      }
    }, () => {
      ready += 1;
      events.push({ ready });
      if (ready === 1) main().then(finish, (e) => { result.failure = String(e && e.stack); finish(); });
    }${watchOptions ? `, ${JSON.stringify(watchOptions)}` : ''});
    ${after}
    if (${deadline} > 0) {
      setTimeout(() => {
        if (ready === 0) {
          result.noReady = true;
          finish();
        }
      }, ${deadline}).unref();
    }
    async function main() { ${body} }
    // The result goes out on descriptor 3, a pipe of its own: the module's
    // threads write their lines to standard output at any moment, and a line
    // of theirs would land inside a long result line there.
    function finish() {
      close().then(() => {
        const text = Buffer.from(JSON.stringify({ events, records, ready, result }));
        for (let at = 0; at < text.length;) {
          try {
            at += fs.writeSync(3, text, at);
          } catch (e) {
            if (e.code !== 'EAGAIN') throw e;
          }
        }
      });
    }
  `;
}

// Runs `code` with node, behind `wrapper` (a command and its arguments that
// end by running what follows them), with `env` added to the environment.
function run(code, { wrapper = [], timeout = 60000, env = {} } = {}) {
  const argv = [...wrapper, process.execPath, '-e', code];
  // The module's own lines (a fill that failed, say) may run to megabytes.
  const r = spawnSync(argv[0], argv.slice(1), { encoding: 'utf8', timeout,
    maxBuffer: 256 * 1024 * 1024, env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe', 'pipe'] });
  return { status: r.status, signal: r.signal, stdout: r.stdout || '', stderr: r.stderr || '',
    result: (r.output && r.output[3]) || '', error: r.error };
}

function watchRun(root, body, options = {}) {
  const r = run(childCode(root, body, options), options);
  assert.equal(r.signal, null, r.stderr);
  assert.equal(r.status, 0, r.stderr);
  let answer;
  try {
    answer = JSON.parse(r.result);
  } catch {
    assert.fail(`no result from the child:\n${r.stdout}\n${r.stderr}`);
  }
  assert.equal(answer.result.failure, undefined, answer.result.failure);
  return answer;
}

// Whether `command` runs here (a namespace the machine may refuse).
function works(command) {
  const r = spawnSync(command[0], command.slice(1), { encoding: 'utf8' });
  return r.status === 0 ? null : `${command.join(' ')}: ${(r.stderr || String(r.error)).trim()}`;
}

// Prints a case's findings, so that a failing run shows what went wrong.
function tell(t, what, list) {
  if (list.length > 0) t.diagnostic(`${what} (${list.length}): ${list.slice(0, 12).join(', ')}`);
}

test('adds never name a folder\'s old name after it is renamed during its listing', (t) => {
  // In each of 300 folders, 5-20 ms apart: sub is made and written, renamed
  // to sub2 and written again. t.txt never lay under sub, and both files end
  // under sub2.
  const FOLDERS = 300;
  const layout = {};
  for (let i = 0; i < FOLDERS; i += 1) layout[`c${i}/`] = '';
  const root = makeTree(t, layout);
  const r = watchRun(root, `
    for (let i = 0; i < ${FOLDERS}; i += 1) {
      const c = path.join(ROOT, 'c' + i);
      fs.mkdirSync(path.join(c, 'sub'));
      fs.writeFileSync(path.join(c, 'sub', 's.txt'), 'first');
      fs.renameSync(path.join(c, 'sub'), path.join(c, 'sub2'));
      fs.writeFileSync(path.join(c, 'sub2', 't.txt'), 'second file');
      await sleep(5 + (i % 16));
    }
    const wanted = [];
    for (let i = 0; i < ${FOLDERS}; i += 1) {
      for (const f of ['s.txt', 't.txt']) wanted.push(path.join(ROOT, 'c' + i, 'sub2', f));
    }
    await until(() => wanted.every((p) => seen(p)), 10000);
    await sleep(300);
  `);
  const invented = r.events.filter((e) => e.watchEvent === 'add' && /\/sub\/t\.txt$/.test(e.fileName))
    .map((e) => `${path.relative(root, e.fileName)} readable=${e.readable}`);
  const lost = [];
  for (let i = 0; i < FOLDERS; i += 1) {
    for (const f of ['s.txt', 't.txt']) {
      const p = path.join(root, `c${i}`, 'sub2', f);
      if (!r.events.some((e) => e.fileName === p && e.watchEvent === 'add')) lost.push(path.relative(root, p));
    }
  }
  tell(t, 'invented', invented);
  tell(t, 'lost', lost);
  assert.deepEqual({ invented, lost }, { invented: [], lost: [] });
});

test('files written into folders just made: no file gets more adds than its own and the walk\'s', (t) => {
  // 40 folders of 250 files, each folder made and filled at once, as fast as
  // it goes: a file comes once from the file handle (its own creation, or
  // the listing of a folder watched after it was made) and once from the
  // walk of the new folder.
  const FOLDERS = 40;
  const FILES = 250;
  const root = makeTree(t);
  const r = watchRun(root, `
    const files = [];
    for (let d = 0; d < ${FOLDERS}; d += 1) {
      const dir = path.join(ROOT, 'new' + d);
      fs.mkdirSync(dir);
      for (let f = 0; f < ${FILES}; f += 1) {
        const p = path.join(dir, 'f' + f + '.txt');
        fs.writeFileSync(p, 'x');
        files.push(p);
      }
    }
    const adds = new Map();
    const count = () => {
      adds.clear();
      for (const e of events) if (e.watchEvent === 'add') adds.set(e.fileName, (adds.get(e.fileName) || 0) + 1);
      return files.every((p) => adds.get(p) >= 2);
    };
    await until(count, 10000);
    await sleep(500);
    count();
    result.lost = files.filter((p) => !adds.has(p)).map((p) => path.relative(ROOT, p));
    result.extra = files.filter((p) => adds.get(p) > 2).map((p) => path.relative(ROOT, p) + ' x' + adds.get(p));
    events.length = 0;  // only the findings go back: the events would pass spawnSync's buffer
  `);
  tell(t, 'lost', r.result.lost);
  tell(t, 'added more than twice', r.result.extra);
  assert.deepEqual(r.result, { lost: [], extra: [] });
});

test('folders removed and made again at once report what they hold', (t) => {
  // rm -rf x && mkdir -p x/y && write x/y/f, in 20 folders: the new folders'
  // files come, though their paths were watched a moment before.
  const layout = {};
  for (let i = 0; i < 20; i += 1) layout[`x${i}/y/old.txt`] = 'o';
  const root = makeTree(t, layout);
  const r = watchRun(root, `
    const files = [];
    for (let i = 0; i < 20; i += 1) {
      const x = path.join(ROOT, 'x' + i);
      fs.rmSync(x, { recursive: true });
      fs.mkdirSync(path.join(x, 'y'), { recursive: true });
      fs.writeFileSync(path.join(x, 'y', 'new.txt'), 'n');
      files.push(path.join(x, 'y', 'new.txt'));
    }
    await until(() => files.every((p) => seen(p)), 3000);
    result.missed = files.filter((p) => !seen(p)).map((p) => path.relative(ROOT, p));
  `);
  tell(t, 'lost', r.result.missed);
  assert.deepEqual(r.result.missed, []);
});

test('folders moved out, back and renamed at once stay watched', async (t) => {
  await t.test('ten tries of the deterministic form', (st) => {
    // mv A/k out/k && mv out/k A/k && mv A/k A/kr, then files in kr and kr/sub.
    const parent = makeTree(st, { 'A/': '', 'out/': '' });
    const A = path.join(parent, 'A');
    for (let i = 0; i < 10; i += 1) fs.mkdirSync(path.join(A, `k${i}`, 'sub'), { recursive: true });
    const r = watchRun(A, `
      const out = path.join(ROOT, '..', 'out');
      result.missed = [];
      for (let i = 0; i < 10; i += 1) {
        const k = path.join(ROOT, 'k' + i);
        const kr = path.join(ROOT, 'kr' + i);
        fs.renameSync(k, path.join(out, 'k' + i));
        fs.renameSync(path.join(out, 'k' + i), k);
        fs.renameSync(k, kr);
        await sleep(50);
        fs.writeFileSync(path.join(kr, 'a.txt'), 'a');
        fs.writeFileSync(path.join(kr, 'sub', 'b.txt'), 'b');
        const files = [path.join(kr, 'a.txt'), path.join(kr, 'sub', 'b.txt')];
        if (!(await until(() => files.every((p) => seen(p)), 1500))) {
          result.missed.push(...files.filter((p) => !seen(p)).map((p) => path.relative(ROOT, p)));
        }
      }
    `);
    tell(st, 'lost', r.result.missed);
    assert.deepEqual(r.result.missed, []);
  });

  await t.test('a storm of moves between two watched roots leaves no folder blind', (st) => {
    // 20 folders, each moved to the other root, back and renamed, 50 times
    // over (3,000 moves); then a file in each folder and its sub-folder.
    const parent = makeTree(st, { 'A/': '', 'B/': '' });
    const A = path.join(parent, 'A');
    const B = path.join(parent, 'B');
    for (let i = 0; i < 20; i += 1) fs.mkdirSync(path.join(A, `f${i}-0`, 'sub'), { recursive: true });
    const r = watchRun(A, `
      const B = ${JSON.stringify(B)};
      const other = [];
      let otherReady = false;
      const closeB = m.StartFileWatch(B, (arg) => {
        if (Array.isArray(arg)) for (const e of arg) other.push(e.fileName);
      }, () => { otherReady = true; });
      await until(() => otherReady, 5000);
      const names = [];
      for (let i = 0; i < 20; i += 1) names.push('f' + i + '-0');
      for (let round = 1; round <= 50; round += 1) {
        for (let i = 0; i < 20; i += 1) {
          const next = 'f' + i + '-' + round;
          fs.renameSync(path.join(ROOT, names[i]), path.join(B, names[i]));
          fs.renameSync(path.join(B, names[i]), path.join(ROOT, names[i]));
          fs.renameSync(path.join(ROOT, names[i]), path.join(ROOT, next));
          names[i] = next;
        }
        if (round % 10 === 0) await sleep(5);
      }
      await sleep(300);
      const files = [];
      for (const name of names) {
        for (const rel of ['x.txt', 'sub/y.txt']) {
          const p = path.join(ROOT, name, rel);
          fs.writeFileSync(p, 'z');
          files.push(p);
        }
      }
      await until(() => files.every((p) => seen(p)), 3000);
      result.missed = files.filter((p) => !seen(p)).map((p) => path.relative(ROOT, p));
      await closeB();
    `);
    tell(st, 'lost', r.result.missed);
    assert.deepEqual(r.result.missed, []);
  });
});

test('folders moved out of the root and written into at once or 5 ms later: nothing from outside', (t) => {
  // 200 folders, each with a file and a sub-folder with a file: moved out
  // of the root, then (at once for the first 100, 5 ms later for the rest)
  // written into outside it: a new file, one in the sub-folder, a new
  // sub-folder with a file, an old file appended to. Each folder comes as
  // one unlinkDir and nothing else names a path below it.
  const FOLDERS = 200;
  const layout = { 'out/': '' };
  for (let i = 0; i < FOLDERS; i += 1) {
    layout[`root/d${i}/old.txt`] = 'o';
    layout[`root/d${i}/s/old.txt`] = 'o';
  }
  const base = makeTree(t, layout);
  const root = path.join(base, 'root');
  const r = watchRun(root, `
    const out = path.join(ROOT, '..', 'out');
    for (let i = 0; i < ${FOLDERS}; i += 1) {
      const moved = path.join(out, 'd' + i);
      fs.renameSync(path.join(ROOT, 'd' + i), moved);
      if (i >= ${FOLDERS / 2}) await sleep(5);
      fs.writeFileSync(path.join(moved, 'new.txt'), 'n');
      fs.writeFileSync(path.join(moved, 's', 'deep.txt'), 'n');
      fs.appendFileSync(path.join(moved, 'old.txt'), 'more');
      fs.mkdirSync(path.join(moved, 'n'));
      fs.writeFileSync(path.join(moved, 'n', 'f.txt'), 'n');
    }
    const end = path.join(ROOT, 'end.txt');
    fs.writeFileSync(end, 'e');
    await until(() => seen(end), 5000);
    await sleep(300);  // a late event from outside would come by now
    result.below = events.filter((e) => e.fileName && /^d[0-9]+[/]/.test(path.relative(ROOT, e.fileName)))
      .map((e) => e.watchEvent + ' ' + path.relative(ROOT, e.fileName) + ' readable=' + e.readable);
    result.notOnce = [];
    for (let i = 0; i < ${FOLDERS}; i += 1) {
      const d = path.join(ROOT, 'd' + i);
      const n = events.filter((e) => e.fileName === d && e.watchEvent === 'unlinkDir').length;
      if (n !== 1) result.notOnce.push('d' + i + ' x' + n);
    }
    events.length = 0;  // only the findings go back
  `);
  tell(t, 'from outside', r.result.below);
  tell(t, 'unlinkDir not once', r.result.notOnce);
  assert.deepEqual(r.result, { below: [], notOnce: [] });
});

test('a folder made while its parent is listed: one addDir, and its file one add of the watch\'s own', (t) => {
  // In 600 new folders, 0-3 ms apart: a sub-folder made 0-90 us after its
  // folder and a file written in it, so that the sub-folder is often made
  // between its parent's watch and the listing of the parent. The walk of new folders
  // is turned off (an ignore-dir pattern that only the root's own path
  // matches: it drops no record), so that every add counted is one of the
  // watch's own records: one addDir a sub-folder, one add a file. (With the
  // walk, a file may come a third time when its two folders' records come
  // in different reads: each is walked.)
  const FOLDERS = 600;
  const root = makeTree(t);
  const r = watchRun(root, `
    const subs = [];
    const files = [];
    for (let i = 0; i < ${FOLDERS}; i += 1) {
      const n = path.join(ROOT, 'n' + i);
      fs.mkdirSync(n);
      const until = process.hrtime.bigint() + BigInt((i % 10) * 10000);
      while (process.hrtime.bigint() < until);
      fs.mkdirSync(path.join(n, 'sub'));
      fs.writeFileSync(path.join(n, 'sub', 'f.txt'), 'x');
      subs.push(path.join(n, 'sub'));
      files.push(path.join(n, 'sub', 'f.txt'));
      if (i % 4 !== 0) await sleep(i % 4);
    }
    const count = (p, kind) => events.filter((e) => e.fileName === p && e.watchEvent === kind).length;
    await until(() => files.every((p) => seen(p, ['add'])) && subs.every((p) => count(p, 'addDir') > 0), 10000);
    await sleep(500);
    result.lost = files.filter((p) => !seen(p, ['add'])).map((p) => path.relative(ROOT, p));
    result.subs = subs.filter((p) => count(p, 'addDir') !== 1)
      .map((p) => path.relative(ROOT, p) + ' x' + count(p, 'addDir'));
    result.files = files.filter((p) => count(p, 'add') > 1)
      .map((p) => path.relative(ROOT, p) + ' x' + count(p, 'add'));
    events.length = 0;
  `, { watchOptions: { ignoreDirRegs: [path.basename(root)] } });
  tell(t, 'lost', r.result.lost);
  tell(t, 'sub-folders not one addDir', r.result.subs);
  tell(t, 'files added more than once', r.result.files);
  assert.deepEqual(r.result, { lost: [], subs: [], files: [] });
});

test('an ancestor renamed again and again: the ready notice, and a file written after, come soon and once', (t) => {
  // Level 20 of a 40-level chain holds 10,000 folders. It is renamed and
  // back 1,500 times by a child started just before the watch, while the
  // watch walks the tree, and 1,500 times more once it is ready: the ready
  // notice comes within 1.5 s of the first storm's end (the walk of the
  // tree is the most it may wait for), and a file written at level 40 after
  // each storm is reported once, within 3 s.
  const root = makeTree(t, {});
  const levels = [root];
  for (let i = 1; i <= 40; i += 1) {
    levels.push(path.join(levels[i - 1], `l${i}`));
    fs.mkdirSync(levels[i]);
  }
  for (let i = 0; i < 10000; i += 1) fs.mkdirSync(path.join(levels[20], `w${i}`));
  const storm = `
    const from = ${JSON.stringify(levels[20])};
    const to = from + '-renamed';
    for (let i = 0; i < 1500; i += 1) { fs.renameSync(from, to); fs.renameSync(to, from); }
  `;
  const r = watchRun(root, `
    const readyAt = Date.now();
    await until(() => stormDone > 0, 30000);
    result.readyAfterStorm = readyAt - stormDone;
    const adds = (p) => events.filter((e) => e.fileName === p && e.watchEvent === 'add').length;
    result.late = [];
    result.adds = [];
    for (const name of ['first.txt', 'second.txt']) {
      if (name === 'second.txt') { ${storm} }
      const p = path.join(${JSON.stringify(levels[40])}, name);
      fs.writeFileSync(p, 'x');
      if (!(await until(() => seen(p), 3000))) result.late.push(name);
      await sleep(500);
      result.adds.push(adds(p));
    }
  `, {
    prelude: `
      let stormDone = 0;
      require('node:child_process').spawn(process.execPath,
        ['-e', ${JSON.stringify(`const fs = require('node:fs');${storm}`)}], { stdio: 'ignore' })
        .on('exit', () => { stormDone = Date.now(); });
    `,
  });
  tell(t, 'late', r.result.late);
  t.diagnostic(`ready ${r.result.readyAfterStorm} ms after the storm during the walk ended`);
  assert.ok(r.result.readyAfterStorm < 1500, `ready ${r.result.readyAfterStorm} ms after the storm`);
  assert.deepEqual(r.result.late, []);
  assert.deepEqual(r.result.adds, [1, 1]);
});

test('the kernel\'s watch limit: one record, ready, and the rest watched once the limit allows', (t) => {
  // In a user namespace of its own the test may set the limit: 60 watches
  // for two handles over 1 + 40 folders.
  const setLimit = ['unshare', '--user', '--map-root-user', 'sh', '-c',
    'echo 60 > /proc/sys/user/max_inotify_watches'];
  const refused = works(setLimit);
  if (refused) {
    t.skip(`no user namespace with its own watch limit here: ${refused}`);
    return;
  }
  const layout = {};
  for (let i = 0; i < 40; i += 1) layout[`d${i}/`] = '';
  const root = makeTree(t, layout);
  const limitFile = '/proc/sys/user/max_inotify_watches';
  const r = watchRun(root, `
    await until(() => records.some((x) => x.code === 'WATCH_LIMIT'), 3000);
    result.limitRecords = records.filter((x) => x.code === 'WATCH_LIMIT');
    // Folders watched so far still report.
    fs.writeFileSync(path.join(ROOT, 'top.txt'), 'x');
    result.topSeen = await until(() => seen(path.join(ROOT, 'top.txt')), 3000);
    fs.writeFileSync(${JSON.stringify(limitFile)}, '10000');
    await sleep(3500);  // the first retry comes a second after the limit was met
    const files = [];
    for (let i = 0; i < 40; i += 1) {
      const p = path.join(ROOT, 'd' + i, 'late.txt');
      fs.writeFileSync(p, 'y');
      files.push(p);
    }
    await until(() => files.every((p) => seen(p)), 4000);
    result.missed = files.filter((p) => !seen(p)).map((p) => path.relative(ROOT, p));
  `, { wrapper: ['unshare', '--user', '--map-root-user', 'sh', '-c',
    `echo 60 > ${limitFile} && exec "$0" "$@"`] });
  assert.equal(r.ready, 1);
  assert.ok(r.result.limitRecords.length >= 1 && r.result.limitRecords.length <= 2,
    JSON.stringify(r.records));
  for (const x of r.result.limitRecords) {
    assert.deepEqual(Object.keys(x), ['errorCode', 'errorReason', 'code']);
    assert.equal(x.errorCode, 1450);
    assert.match(x.errorReason, /fs\.inotify\.max_user_watches.*: \d+ folders? (is|are) not watched/);
  }
  assert.equal(r.result.topSeen, true);
  tell(t, 'lost after the limit was raised', r.result.missed);
  assert.deepEqual(r.result.missed, []);
});

test('the kernel\'s watch limit: folders watched late report their files, and the record counts them all', (t) => {
  // 300 folders under a limit of 240 watches for the two handles; 20 more
  // made at the limit. Files written into every folder before the limit is
  // raised and right after it come all the same, once the folders are
  // watched; the records' count grows with the folders left out.
  const limitFile = '/proc/sys/user/max_inotify_watches';
  const refused = works(['unshare', '--user', '--map-root-user', 'sh', '-c', `echo 240 > ${limitFile}`]);
  if (refused) {
    t.skip(`no user namespace with its own watch limit here: ${refused}`);
    return;
  }
  const FOLDERS = 300;
  const MADE = 20;
  const layout = {};
  for (let i = 0; i < FOLDERS; i += 1) layout[`d${i}/`] = '';
  const root = makeTree(t, layout);
  const r = watchRun(root, `
    const count = (x) => Number(/: (\\d+) folders? (is|are) not watched/.exec(x.errorReason)[1]);
    const limits = () => records.filter((x) => x.code === 'WATCH_LIMIT');
    await until(() => limits().length >= 1, 3000);
    await sleep(300);
    result.before = Math.max(...limits().map(count));
    const files = [];
    const write = (name) => {
      for (let i = 0; i < ${FOLDERS}; i += 1) files.push(path.join(ROOT, 'd' + i, name));
      for (let i = 0; i < ${MADE}; i += 1) files.push(path.join(ROOT, 'n' + i, name));
      for (const p of files.slice(-${FOLDERS + MADE})) fs.writeFileSync(p, name);
    };
    for (let i = 0; i < ${MADE}; i += 1) fs.mkdirSync(path.join(ROOT, 'n' + i));
    write('early.txt');
    await until(() => limits().some((x) => count(x) >= result.before + ${MADE}), 3000);
    result.after = Math.max(...limits().map(count));
    fs.writeFileSync(${JSON.stringify(limitFile)}, '10000');
    write('late.txt');
    await until(() => files.every((p) => seen(p, ['add'])), 6000);
    result.missed = files.filter((p) => !seen(p, ['add'])).map((p) => path.relative(ROOT, p));
  `, { wrapper: ['unshare', '--user', '--map-root-user', 'sh', '-c',
    `echo 240 > ${limitFile} && exec "$0" "$@"`] });
  tell(t, 'lost', r.result.missed);
  t.diagnostic(`folders left out, as told: ${r.result.before} at first, ${r.result.after} after ${MADE} more`);
  assert.deepEqual(r.result.missed, []);
  assert.ok(r.result.after >= r.result.before + MADE, JSON.stringify(r.records));
});

test('the kernel\'s watch limit met among the root\'s own folders: those left out and their sub-folders', (t) => {
  // 60 folders of 3 sub-folders each under a limit of 40 watches for the two
  // handles: most folders are left out with their sub-folders. Once the
  // limit is raised a file written in every sub-folder comes. The child's
  // data is bounded, so a walk that loses its way fails the case instead of
  // the machine.
  const limitFile = '/proc/sys/user/max_inotify_watches';
  const refused = works(['unshare', '--user', '--map-root-user', 'sh', '-c', `echo 40 > ${limitFile}`]);
  if (refused) {
    t.skip(`no user namespace with its own watch limit here: ${refused}`);
    return;
  }
  const FOLDERS = 60;
  const layout = {};
  for (let i = 0; i < FOLDERS; i += 1) {
    for (let j = 0; j < 3; j += 1) layout[`p${i}/s${j}/`] = '';
  }
  const root = makeTree(t, layout);
  const r = watchRun(root, `
    await until(() => records.some((x) => x.code === 'WATCH_LIMIT'), 3000);
    fs.writeFileSync(${JSON.stringify(limitFile)}, '10000');
    const files = [];
    for (let i = 0; i < ${FOLDERS}; i += 1) {
      for (let j = 0; j < 3; j += 1) files.push(path.join(ROOT, 'p' + i, 's' + j, 'f.txt'));
    }
    for (const p of files) fs.writeFileSync(p, 'x');
    await until(() => files.every((p) => seen(p, ['add'])), 6000);
    result.missed = files.filter((p) => !seen(p, ['add'])).map((p) => path.relative(ROOT, p));
    // Each file no more adds than its own and a walk's, each folder one.
    await sleep(300);
    const adds = new Map();
    for (const e of events) {
      if (e.watchEvent === 'add' || e.watchEvent === 'addDir') adds.set(e.fileName, (adds.get(e.fileName) || 0) + 1);
    }
    result.extra = [...adds].filter(([p, n]) => n > (files.includes(p) ? 2 : 1))
      .map(([p, n]) => path.relative(ROOT, p) + ' x' + n);
  `, { wrapper: ['unshare', '--user', '--map-root-user', 'sh', '-c',
    `echo 40 > ${limitFile} && ulimit -d 2000000 && exec "$0" "$@"`] });
  tell(t, 'lost', r.result.missed);
  tell(t, 'added more often than a new folder\'s walk adds', r.result.extra);
  assert.deepEqual({ missed: r.result.missed, extra: r.result.extra }, { missed: [], extra: [] });
});

test('a second watch of a root at the kernel\'s watch limit waits, and takes nothing from the first', (t) => {
  // A limit of 8 watches: the first watch's two handles over the root and
  // a/b/c hold them all. A second watch of the same root then meets the
  // limit: it tries again each second ("wait 1s for handler to be
  // created") and is ready once the limit is raised; the first is told no
  // limit and reports each file once.
  const limitFile = '/proc/sys/user/max_inotify_watches';
  const refused = works(['unshare', '--user', '--map-root-user', 'sh', '-c', `echo 8 > ${limitFile}`]);
  if (refused) {
    t.skip(`no user namespace with its own watch limit here: ${refused}`);
    return;
  }
  const root = makeTree(t, { 'a/b/c/': '' });
  const r = watchRun(root, `
    const before = path.join(ROOT, 'a', 'b', 'c', 'f.txt');
    fs.writeFileSync(before, 'x');
    result.beforeSeen = await until(() => seen(before, ['add']), 3000);
    let secondReady = 0;
    const secondRecords = [];
    const closeSecond = m.StartFileWatch(ROOT, (arg) => {
      if (!Array.isArray(arg)) secondRecords.push(arg instanceof Error ? { error: arg.message } : arg);
    }, () => { secondReady += 1; });
    await sleep(1500);
    result.secondReadyAtLimit = secondReady;
    fs.writeFileSync(${JSON.stringify(limitFile)}, '10000');
    result.secondReady = await until(() => secondReady >= 1, 6000);
    const after = path.join(ROOT, 'a', 'b', 'c', 'g.txt');
    fs.writeFileSync(after, 'y');
    result.afterSeen = await until(() => seen(after, ['add']), 3000);
    await sleep(1500);  // a retry of the first watch, were it to make one
    await closeSecond();
    const adds = (p) => events.filter((e) => e.fileName === p && e.watchEvent === 'add').length;
    result.adds = [adds(before), adds(after)];
  `, { wrapper: ['unshare', '--user', '--map-root-user', 'sh', '-c',
    `echo 8 > ${limitFile} && exec "$0" "$@"`] });
  assert.equal(r.ready, 1);
  assert.deepEqual(r.records, []);
  assert.deepEqual(r.result, { beforeSeen: true, secondReadyAtLimit: 0, secondReady: true,
    afterSeen: true, adds: [1, 1] });
});

test('a link put in place of a folder left out at the kernel\'s watch limit leads no walk out of the tree', (t) => {
  // 20 folders under a limit of 8 watches for the two handles: most are left
  // out. Each left-out folder is moved outside the root and a link to it put
  // in its place, then the limit is raised: the folders' late walks and the
  // link's own add find nothing below the link, and nothing outside the root
  // is reported.
  const limitFile = '/proc/sys/user/max_inotify_watches';
  const refused = works(['unshare', '--user', '--map-root-user', 'sh', '-c', `echo 8 > ${limitFile}`]);
  if (refused) {
    t.skip(`no user namespace with its own watch limit here: ${refused}`);
    return;
  }
  const FOLDERS = 20;
  const layout = { 'outside/': '' };
  for (let i = 0; i < FOLDERS; i += 1) {
    const name = 'd' + String(i).padStart(4, '0');
    layout[`root/${name}/f.txt`] = 'x';
    layout[`root/${name}/s/g.txt`] = 'x';
  }
  const base = makeTree(t, layout);
  const root = path.join(base, 'root');
  const outside = path.join(base, 'outside');
  const r = watchRun(root, `
    await until(() => records.some((x) => x.code === 'WATCH_LIMIT'), 3000);
    for (let i = 0; i < ${FOLDERS}; i += 1) {
      const name = 'd' + String(i).padStart(4, '0');
      const away = path.join(${JSON.stringify(outside)}, name);
      fs.renameSync(path.join(ROOT, name), away);
      fs.symlinkSync(away, path.join(ROOT, name));
    }
    await sleep(300);
    fs.writeFileSync(${JSON.stringify(limitFile)}, '10000');
    await sleep(3500);  // a retry comes each second
    result.below = events.filter((e) => e.fileName && /\\/d\\d{4}\\//.test(e.fileName))
      .map((e) => e.watchEvent + ' ' + path.relative(ROOT, e.fileName));
  `, { wrapper: ['unshare', '--user', '--map-root-user', 'sh', '-c',
    `echo 8 > ${limitFile} && exec "$0" "$@"`] });
  tell(t, 'reported below a link', r.result.below);
  assert.deepEqual(r.result.below, []);
});

test('new folders at a limit another process\'s watches come and go at: every file comes, no more often than its walk gives', (t) => {
  // A limit of 200 watches, of which another process takes 150 and gives
  // them back every 100 ms; meanwhile 20 folders a second are made, each
  // with a sub-folder and a file. Every file comes (the other process stops
  // and the limit is raised at the end), at most once from its own creation
  // and once from its new folder's walk.
  const limitFile = '/proc/sys/user/max_inotify_watches';
  const refused = works(['unshare', '--user', '--map-root-user', 'sh', '-c', `echo 200 > ${limitFile}`]);
  if (refused) {
    t.skip(`no user namespace with its own watch limit here: ${refused}`);
    return;
  }
  const FOLDERS = 60;
  const layout = {};
  for (let i = 0; i < 150; i += 1) layout[`spare/s${i}/`] = '';
  layout['root/'] = '';
  const base = makeTree(t, layout);
  const root = path.join(base, 'root');
  const other = `
    const fs = require('node:fs');
    const path = require('node:path');
    const spare = ${JSON.stringify(path.join(base, 'spare'))};
    const dirs = fs.readdirSync(spare).map((n) => path.join(spare, n));
    let held = [];
    setInterval(() => {
      if (held.length > 0) {
        for (const w of held) w.close();
        held = [];
        return;
      }
      for (const d of dirs) {
        try { held.push(fs.watch(d)); } catch { break; }
      }
    }, 100);
  `;
  const r = watchRun(root, `
    const other = require('node:child_process').spawn(process.execPath,
      ['-e', ${JSON.stringify(other)}], { stdio: 'ignore' });
    await sleep(300);
    const files = [];
    for (let i = 0; i < ${FOLDERS}; i += 1) {
      const dir = path.join(ROOT, 'n' + i);
      fs.mkdirSync(dir);
      fs.mkdirSync(path.join(dir, 'sub'));
      fs.writeFileSync(path.join(dir, 'in.txt'), 'x');
      files.push(path.join(dir, 'in.txt'));
      await sleep(50);
    }
    await sleep(500);
    other.kill();
    fs.writeFileSync(${JSON.stringify(limitFile)}, '10000');  // room for every folder
    await until(() => files.every((p) => seen(p, ['add'])), 6000);
    await sleep(1500);  // a retry more, were it to report again
    result.lost = files.filter((p) => !seen(p, ['add'])).map((p) => path.relative(ROOT, p));
    result.extra = [];
    for (const p of files) {
      const adds = events.filter((e) => e.fileName === p && e.watchEvent === 'add').length;
      if (adds > 2) result.extra.push(path.relative(ROOT, p) + ' x' + adds);
    }
    events.length = 0;
  `, { wrapper: ['unshare', '--user', '--map-root-user', 'sh', '-c',
    `echo 200 > ${limitFile} && exec "$0" "$@"`] });
  tell(t, 'lost', r.result.lost);
  tell(t, 'added more often than a new folder\'s walk adds', r.result.extra);
  assert.deepEqual(r.result, { lost: [], extra: [] });
});

test('mounts', async (t) => {
  // In a mount namespace of its own, so that nothing mounted outlives the case.
  const namespace = ['unshare', '--mount', '--propagation', 'private'];
  const refused = works([...namespace, 'mount', '-t', 'tmpfs', 'none', os.tmpdir()]);
  if (refused) {
    t.skip(`no mount namespace here: ${refused}`);
    return;
  }

  await t.test('a root that is unmounted and mounted again is watched again', (st) => {
    const root = makeTree(st);
    const r = watchRun(root, `
      // Unmounted, the root ends its watch; the loops open the folder left.
      execFileSync('umount', [ROOT]);
      result.reopened = await until(() => readyCount() >= 2, 5000);
      execFileSync('mount', ['-t', 'tmpfs', 'second', ROOT]);
      // The root now leads to another folder: the watch starts over on it.
      result.restarted = await until(() => records.some((x) => x.code === 'REMOVED') && readyCount() >= 3, 15000);
      fs.writeFileSync(path.join(ROOT, 'after.txt'), 'x');
      result.seen = await until(() => seen(path.join(ROOT, 'after.txt')), 3000);
    `, { wrapper: [...namespace, 'sh', '-c', `mount -t tmpfs first ${root} && exec "$0" "$@"`] });
    assert.deepEqual(r.result, { reopened: true, restarted: true, seen: true }, JSON.stringify(r.records));
    // One ready notice per start (the first, on the folder left, on the new
    // file system), each once both loops watch that folder.
    assert.equal(r.ready, 3, JSON.stringify(r.records));
  });

  await t.test('a sub-folder unmounted: the folder it leaves is watched', (st) => {
    const root = makeTree(st, { 'm/': '' });
    const r = watchRun(root, `
      fs.writeFileSync(path.join(ROOT, 'm', 'on-mount.txt'), 'x');
      await until(() => seen(path.join(ROOT, 'm', 'on-mount.txt')), 3000);
      execFileSync('umount', [path.join(ROOT, 'm')]);
      await sleep(200);
      fs.writeFileSync(path.join(ROOT, 'm', 'revealed.txt'), 'y');
      result.seen = await until(() => seen(path.join(ROOT, 'm', 'revealed.txt')), 3000);
    `, { wrapper: [...namespace, 'sh', '-c', `mount -t tmpfs sub ${root}/m && exec "$0" "$@"`] });
    assert.equal(r.result.seen, true);
  });
});

test('a root link re-pointed: the new target is watched, the old one no more', async (t) => {
  const cases = [
    { name: 'right after the ready notice' },
    {
      // The script's thread pool, one thread here, waits in the open of a
      // pipe that the body opens for writing only once the link is
      // re-pointed: the root poll's first look comes after the re-point.
      name: 'before the root poll\'s first look',
      busyPool: true,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, (st) => {
      const parent = makeTree(st, { 'a/': '', 'b/': '' });
      const link = path.join(parent, 'root');
      const gate = path.join(parent, 'gate');
      fs.symlinkSync('a', link);
      if (c.busyPool) execFileSync('mkfifo', [gate]);
      const r = watchRun(link, `
        const parent = path.dirname(ROOT);
        fs.symlinkSync('b', path.join(parent, 'next'));
        fs.renameSync(path.join(parent, 'next'), ROOT);  // ln -sfn b root
        ${c.busyPool ? `fs.closeSync(fs.openSync(${JSON.stringify(gate)}, 'w'));` : ''}
        result.restarted = await until(() => records.some((x) => x.code === 'REMOVED') && readyCount() >= 2, 15000);
        fs.writeFileSync(path.join(parent, 'b', 'new.txt'), 'x');
        fs.writeFileSync(path.join(parent, 'a', 'old.txt'), 'y');
        result.seen = await until(() => seen(path.join(ROOT, 'new.txt')), 3000);
        await sleep(300);
        result.stale = seen(path.join(ROOT, 'old.txt'), ['add', 'change']);
      `, c.busyPool ? {
        env: { UV_THREADPOOL_SIZE: '1' },
        prelude: `fs.open(${JSON.stringify(gate)}, 'r', (e, fd) => { if (!e) fs.closeSync(fd); });`,
      } : {});
      assert.deepEqual(r.result, { restarted: true, seen: true, stale: false }, JSON.stringify(r.records));
    });
  }
});

test('trees deeper than a path can name, and than the open-file limit, are watched to their bottom', async (t) => {
  // Chains of "dd": paths pass 4,096 bytes near level 1,365. Made, written
  // and removed one level at a time relative to the working folder, as no
  // path can name the bottom. Under an open-file limit of 1,024 a chain of
  // 3,000 is written at ten depths.
  const cases = [
    { name: 'deeper than a path can name', levels: 2000, writes: [1000, 2000] },
    {
      name: 'deeper than the open-file limit',
      levels: 3000,
      writes: [300, 600, 900, 1200, 1500, 1800, 2100, 2400, 2700, 3000],
      wrapper: ['sh', '-c', 'ulimit -n 1024 && exec "$0" "$@"'],
    },
  ];
  const deep = (root, script) => execFileSync(process.execPath, ['-e', `
    const fs = require('node:fs');
    process.chdir(process.argv[1]);
    ${script}`, root]);
  for (const c of cases) {
    await t.test(c.name, (st) => {
      const root = fs.mkdtempSync(path.join(os.tmpdir(), 'mardel-hostile-'));
      st.after(() => deep(root, `
        let depth = 0;
        while (fs.existsSync('dd')) { process.chdir('dd'); depth += 1; }
        for (; depth >= 0; depth -= 1) {
          for (const e of fs.readdirSync('.', { withFileTypes: true })) {
            if (e.name === 'dd' && e.isDirectory()) fs.rmdirSync(e.name);
            else fs.rmSync(e.name, { recursive: true, force: true });
          }
          process.chdir('..');
        }
        fs.rmdirSync(process.argv[1]);`));
      deep(root, `for (let i = 0; i < ${c.levels}; i += 1) { fs.mkdirSync('dd'); process.chdir('dd'); }`);
      const r = watchRun(root, `
        const chain = (n) => Array(n).fill('dd').join('/');
        const write = (n) => execFileSync(process.execPath, ['-e',
          'const fs = require("node:fs"); process.chdir(process.argv[1]);' +
          'for (let i = 0; i < ' + n + '; i += 1) process.chdir("dd"); fs.writeFileSync("f.txt", "x");', ROOT]);
        const depths = ${JSON.stringify(c.writes)};
        for (const n of depths) write(n);
        const files = depths.map((n) => path.join(ROOT, chain(n), 'f.txt'));
        await until(() => files.every((p) => seen(p)), 5000);
        result.lost = depths.filter((n, i) => !seen(files[i])).map((n) => 'level ' + n);
        result.longest = Math.max(...events.filter((e) => e.fileName).map((e) => e.fileName.length));
        result.unwatched = records.filter((x) => x.code === 'UNWATCHED').length;
      `, c.wrapper ? { wrapper: c.wrapper } : {});
      tell(st, 'lost', r.result.lost);
      assert.deepEqual(r.result.lost, []);
      assert.ok(r.result.longest > 4096);
      assert.equal(r.result.unwatched, 0, JSON.stringify(r.records));
    });
  }
});

test('folders the account may not open at first', (t) => {
  // As an account the test makes: root opens every folder.
  if (process.getuid() !== 0) {
    t.skip('not root: no account can be made for the case');
    return;
  }
  const account = 'mardel-watch-test';
  if (spawnSync('id', ['-u', account]).status !== 0) {
    const made = spawnSync('useradd', ['--system', '--no-create-home', '--shell', '/usr/sbin/nologin', account],
      { encoding: 'utf8' });
    if (made.status !== 0) {
      t.skip(`no account could be made: ${(made.stderr || String(made.error)).trim()}`);
      return;
    }
    t.after(() => spawnSync('userdel', [account]));
  }
  const root = makeTree(t, { 'open/': '', 'shut/': '', 'search/': '', 'stays/': '', 'shut/old.txt': 'o' });
  execFileSync('chown', ['-R', account, root]);
  fs.chmodSync(path.join(root, 'shut'), 0o000);
  fs.chmodSync(path.join(root, 'search'), 0o111);
  fs.chmodSync(path.join(root, 'stays'), 0o000);
  const r = watchRun(root, `
    fs.chmodSync(path.join(ROOT, 'shut'), 0o755);
    fs.chmodSync(path.join(ROOT, 'search'), 0o755);
    fs.mkdirSync(path.join(ROOT, 'later'), { mode: 0o000 });
    await sleep(200);
    fs.chmodSync(path.join(ROOT, 'later'), 0o755);
    await sleep(200);
    const files = ['shut/new.txt', 'search/new.txt', 'later/new.txt'].map((f) => path.join(ROOT, f));
    for (const p of files) fs.writeFileSync(p, 'n');
    await until(() => files.every((p) => seen(p)), 3000);
    result.missed = files.filter((p) => !seen(p)).map((p) => path.relative(ROOT, p));
    result.stays = await until(() => records.some((x) => x.code === 'UNWATCHED' && x.errorReason.includes(path.join(ROOT, 'stays'))), 2000);
  `, { wrapper: ['runuser', '-u', account, '--'] });
  tell(t, 'lost', r.result.missed);
  assert.deepEqual(r.result.missed, []);
  assert.equal(r.result.stays, true, JSON.stringify(r.records));
  const unwatched = r.records.filter((x) => x.code === 'UNWATCHED');
  for (const x of unwatched) {
    assert.deepEqual(Object.keys(x), ['errorCode', 'errorReason', 'code']);
    assert.equal(x.errorCode, 5);
  }
  // One record per folder that could not be opened, named once.
  const named = unwatched.map((x) => x.errorReason);
  assert.equal(new Set(named).size, named.length, JSON.stringify(named));
});

// The root's life, each case ten times over in a fresh process. The loops are
// held at a point of their pass (the testing module's holdWatchLoop: a loop
// waits in the open of a named pipe until the case opens it for writing), so
// the order of the loops and the tree is the same in every try.
test('the root\'s life, ten tries of each deterministic form', async (t) => {
  const TRIES = 10;
  // Runs `once` (given the try's number) TRIES times; each returns what it
  // found wrong, all of which is told.
  const tries = (st, once) => {
    const problems = [];
    for (let i = 0; i < TRIES; i += 1) problems.push(...once(i).map((p) => `try ${i + 1}: ${p}`));
    tell(st, 'lost or out of order', problems);
    assert.deepEqual(problems, []);
  };
  const HOLDS = `const T = m.__testing;
    const release = (gate) => fs.closeSync(fs.openSync(gate, 'w'));`;

  await t.test('a root link re-pointed while both loops open it', (st) => {
    // The script's one pool thread waits in a pipe's open, as in the re-point
    // case above: the root poll's first look comes after the re-point, while
    // the loops hold their handles on the old target, not yet seen.
    tries(st, () => {
      const parent = makeTree(st, { 'a/': '', 'b/': '' });
      const link = path.join(parent, 'root');
      const gate = path.join(parent, 'gate');
      const hold = path.join(parent, 'hold');
      fs.symlinkSync('a', link);
      execFileSync('mkfifo', [gate, hold]);
      const r = watchRun(link, `
        fs.writeFileSync(path.join(path.dirname(ROOT), 'b', 'new.txt'), 'x');
        fs.writeFileSync(path.join(path.dirname(ROOT), 'a', 'old.txt'), 'y');
        result.seen = await until(() => seen(path.join(ROOT, 'new.txt')), 3000);
        await sleep(300);
        result.stale = seen(path.join(ROOT, 'old.txt'), ['add', 'change']);
      `, {
        env: { UV_THREADPOOL_SIZE: '1' },
        deadline: 8000,
        prelude: `${HOLDS}
          const HOLD = ${JSON.stringify(hold)};
          T.holdWatchLoop(0, 'opened', HOLD);
          T.holdWatchLoop(1, 'opened', HOLD);
          fs.open(${JSON.stringify(gate)}, 'r', (e, fd) => { if (!e) fs.closeSync(fd); });`,
        after: `(async () => {
          await until(() => T.heldWatchLoops() === 2, 10000);
          const parent = path.dirname(ROOT);
          fs.symlinkSync('b', path.join(parent, 'next'));
          fs.renameSync(path.join(parent, 'next'), ROOT);  // ln -sfn b root
          release(${JSON.stringify(gate)});
          await fs.promises.stat(ROOT);  // after the poll's look, on the same pool thread
          release(HOLD);
        })();`,
      });
      const problems = [];
      if (r.result.noReady) problems.push('no ready notice');
      if (!r.result.noReady && !r.result.seen) problems.push('new.txt in the new target lost');
      if (r.result.stale) problems.push('old.txt of the old target reported');
      return problems;
    });
  });

  await t.test('a loop waiting for the ready notice while the other finds the root gone', (st) => {
    // The folder-name loop has opened the root and is about to wait for the
    // ready notice; the file loop's open then fails (the root has just gone),
    // and the root comes back as a new folder before the wait begins.
    tries(st, () => {
      const parent = makeTree(st, { 'r/': '' });
      const root = path.join(parent, 'r');
      const gates = [path.join(parent, 'g0'), path.join(parent, 'g1')];
      execFileSync('mkfifo', gates);
      const r = watchRun(root, `
        fs.writeFileSync(path.join(ROOT, 'after.txt'), 'x');
        result.seen = await until(() => seen(path.join(ROOT, 'after.txt')), 3000);
      `, {
        deadline: 4000,
        prelude: `${HOLDS}
          const G = ${JSON.stringify(gates)};
          T.holdWatchLoop(0, 'open', G[0]);
          T.holdWatchLoop(1, 'wait', G[1]);`,
        after: `(async () => {
          await until(() => T.heldWatchLoops() === 2, 10000);
          fs.rmdirSync(ROOT);
          release(G[0]);
          await until(() => records.some((x) => x.code === 'REMOVED'), 3000);
          fs.mkdirSync(ROOT);
          release(G[1]);
        })();`,
      });
      if (r.result.noReady) return ['no ready notice after the root came back (a loop parked)'];
      return r.result.seen ? [] : ['after.txt lost'];
    });
  });

  await t.test('a removed tree\'s events all come before the next ready notice', (st) => {
    // Right after a delivery (inside the event callback): a file written, the
    // root removed with it and made again, three times a try. The events of
    // a tree removed may come, but never after the ready notice for the
    // folder made after it.
    const CYCLES = 3;
    tries(st, () => {
      const root = path.join(makeTree(st, { 'r/a.txt': 'a' }), 'r');
      const r = watchRun(root, `
        for (let c = 0; c < ${CYCLES}; c += 1) {
          await new Promise((resolve) => {
            onEvents = () => {
              onEvents = null;
              fs.writeFileSync(path.join(ROOT, 'b' + c + '.txt'), 'b');
              fs.rmSync(ROOT, { recursive: true });
              fs.mkdirSync(ROOT);
              events.push({ made: c });
              resolve();
            };
            fs.writeFileSync(path.join(ROOT, 'warm' + c + '.txt'), 'w');
          });
          await until(() => readyCount() >= c + 2, 5000);
        }
        await sleep(300);
      `);
      // The tree removed in cycle c held a.txt (the first), warm<c>.txt and
      // b<c>.txt; a ready notice after its "made" mark is one for a folder
      // made after it.
      const problems = [];
      const made = new Set();
      const over = new Set();  // cycles whose tree a ready notice has followed
      for (const e of r.events) {
        if (e.made !== undefined) {
          made.add(e.made);
        } else if (e.ready) {
          for (const c of made) over.add(c);
        } else {
          const m = /\/(?:a|warm(\d+)|b(\d+))\.txt$/.exec(e.fileName);
          if (m && over.has(Number(m[1] || m[2] || 0))) {
            problems.push(`${e.watchEvent} ${path.basename(e.fileName)} after the ready notice for the new folder`);
          }
        }
      }
      if (r.ready < CYCLES + 1) problems.push(`${r.ready} ready notices`);
      return problems;
    });
  });

  await t.test('a root unmounted and mounted again while the loops reopen it', (st) => {
    const namespace = ['unshare', '--mount', '--propagation', 'private'];
    const refused = works([...namespace, 'mount', '-t', 'tmpfs', 'none', os.tmpdir()]);
    if (refused) {
      st.skip(`no mount namespace here: ${refused}`);
      return;
    }
    // Unmounted, the loops reopen the folder left; the new file system is
    // mounted while they hold their new handles. The ready notice that
    // follows says that both watch the new file system.
    tries(st, () => {
      const parent = makeTree(st, { 'r/': '' });
      const root = path.join(parent, 'r');
      const hold = path.join(parent, 'hold');
      execFileSync('mkfifo', [hold]);
      const r = watchRun(root, `
        const HOLD = ${JSON.stringify(hold)};
        T.holdWatchLoop(0, 'opened', HOLD);
        T.holdWatchLoop(1, 'opened', HOLD);
        execFileSync('umount', [ROOT]);
        result.held = await until(() => T.heldWatchLoops() === 2, 5000);
        execFileSync('mount', ['-t', 'tmpfs', 'second', ROOT]);
        release(HOLD);
        result.ready = await until(() => readyCount() >= 2, 5000);
        fs.writeFileSync(path.join(ROOT, 'after.txt'), 'x');
        result.seen = await until(() => seen(path.join(ROOT, 'after.txt')), 3000);
      `, {
        prelude: HOLDS,
        wrapper: [...namespace, 'sh', '-c', `mount -t tmpfs first ${root} && exec "$0" "$@"`],
      });
      const problems = [];
      if (!r.result.held) problems.push('the loops did not reopen after the unmount');
      if (!r.result.ready) problems.push('no ready notice after the remount');
      if (r.result.ready && !r.result.seen) problems.push('after.txt written after the ready notice lost');
      return problems;
    });
  });
});
