'use strict';
// Finding the media SDK when the module starts: the development layouts
// relative to the module file, the installed client's registry record, the
// "InitCaspen" record and a second run.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {
  ADDON, TESTING_ADDON, runNode, resultOf, tempTree, removeTree, UNINSTALL_KEY, writeHive, linkSdk,
} = require('./helpers.js');

// A tree whose module file lies at <root>/x1/x2/x3/x4/x5/<buildFolder>/Release/mardel.node:
// up(7) is <root>/x1, up(8) is <root>, up(3) is <root>/x1/x2/x3/x4/x5.
function layoutTree(t, { buildFolder = 'build', sdkAt = null, module = ADDON } = {}) {
  const root = tempTree('mardel-layout-');
  t.after(() => removeTree(root));
  const up3 = path.join(root, 'x1', 'x2', 'x3', 'x4', 'x5');
  const release = path.join(up3, buildFolder, 'Release');
  fs.mkdirSync(release, { recursive: true });
  const file = path.join(release, 'mardel.node');
  fs.copyFileSync(module, file);
  const folders = {
    up7: path.join(root, 'x1', 'assets', 'tulo'),
    up8: path.join(root, 'assets', 'tulo'),
    up3: path.join(up3, 'caspen_lib', 'lib', 'win'),
  };
  if (sdkAt) linkSdk(folders[sdkAt]);
  const state = path.join(root, 'state');
  fs.mkdirSync(state);
  return { root, file, state, folders };
}

// Loads `file` with PEXA_STANDIN_ROOT = state, then runs `code` (m is the module).
function load(file, state, code = '') {
  return runNode(`
    process.env.PEXA_STANDIN_ROOT = ${JSON.stringify(state)};
    const m = require(${JSON.stringify(file)});
    ${code}
  `);
}

const initLines = (run) => run.out.filter((l) => /Init Caspen|Caspen inited|Failed to load/.test(l));

test('the module finds the SDK in each layout', async (t) => {
  const rows = [
    { name: 'SDK under up(7)', sdkAt: 'up7', tag: 'win_relative_tulo' },
    { name: 'SDK only under up(8)', sdkAt: 'up8', tag: 'win_dev_workspace' },
    { name: 'SDK only under up(3)', sdkAt: 'up3', tag: 'win_dev_lib' },
  ];
  for (const row of rows) {
    await t.test(row.name, (t) => {
      const tree = layoutTree(t, { sdkAt: row.sdkAt });
      const run = load(tree.file, tree.state);
      assert.equal(run.status, 0, run.stderr);
      assert.ok(run.out.includes(`Caspen inited. caspen_source: ${row.tag}`), run.stdout);
      assert.ok(run.out.includes(`End Init Caspen from ${tree.folders[row.sdkAt]} 1 0`), run.stdout);
    });
  }
});

test('a build folder named otherwise takes the installed branch', async (t) => {
  const rows = [
    { name: 'Build, nothing installed', hkcu: null, hklm: null },
    { name: 'HKCU location empty, HKLM set', hkcu: '', hklm: 'install', tag: 'win_absolute_install' },
    { name: 'HKCU location set', hkcu: 'install', hklm: null, tag: 'win_absolute_install' },
  ];
  for (const row of rows) {
    await t.test(row.name, (t) => {
      const tree = layoutTree(t, { buildFolder: 'Build', sdkAt: 'up7' });
      const install = path.join(tree.root, 'install');
      linkSdk(path.join(install, 'resources', 'assets', 'tulo'));
      const location = (v) => (v === 'install' ? install : v);
      if (row.hkcu !== null) {
        writeHive(tree.state, 'HKEY_CURRENT_USER', UNINSTALL_KEY, { InstallLocation: location(row.hkcu) });
      }
      if (row.hklm !== null) {
        writeHive(tree.state, 'HKEY_LOCAL_MACHINE', ['SOFTWARE', 'WOW6432Node', ...UNINSTALL_KEY.slice(1)],
          { InstallLocation: location(row.hklm) });
      }
      const run = load(tree.file, tree.state);
      assert.equal(run.status, 0, run.stderr);
      if (row.tag) {
        const folder = path.join(install, 'resources', 'assets', 'tulo');
        assert.deepEqual(initLines(run), [
          'Start Init Caspen...', `Caspen inited. caspen_source: ${row.tag}`,
          `End Init Caspen from ${folder} 1 0`,
        ]);
      } else {
        // No load attempted: the development folders are not looked at.
        assert.deepEqual(initLines(run), ['Start Init Caspen...', 'End Init Caspen from  0 2']);
        assert.ok(!run.stderr.includes('pexa-win: loaded'), run.stderr);
      }
    });
  }
});

// The "InitCaspen" records a reporter registered after start-up receives,
// and what a second run through the probe prints.
const RECORDS = `
  const records = [];
  m.RegisterTrelkReporter({ report(r) { if (r.c1 === 'InitCaspen') records.push(r); } });
  ${'' /* the queued records arrive on the next turns */}
  setTimeout(() => {
    m.__testing.initCaspen();
    setTimeout(() => {
      m.UnRegisterTrelkReporters();
      console.log(JSON.stringify({ records, source: m.__testing.caspenSource() }));
    }, 100);
  }, 100);
`;

test('a successful search reports one record, and a second run reports nothing', (t) => {
  const tree = layoutTree(t, { sdkAt: 'up3', module: TESTING_ADDON });
  const run = load(tree.file, tree.state, RECORDS);
  assert.equal(run.status, 0, run.stderr);
  const { records, source } = resultOf(run);
  assert.equal(source, 'win_dev_lib');
  assert.ok(run.out.includes('Caspen already inited.'), run.stdout);
  assert.equal(records.length, 1);
  const r = records[0];
  assert.equal(r.category, 194);
  assert.deepEqual([r.c1, r.c19, r.c20, r.w_succ, r.c2, r.bl1, r.bl2],
    ['InitCaspen', '1.5.0', 'win_dev_lib', 1, 0, '', '']);
  assert.equal(typeof r.wl_avgv1, 'number');
});

test('a failed search reports the module path, the last candidate and the load error', (t) => {
  const tree = layoutTree(t, { module: TESTING_ADDON });
  const run = load(tree.file, tree.state, RECORDS);
  assert.equal(run.status, 0, run.stderr);
  const { records, source } = resultOf(run);
  assert.equal(source, '');
  // The probe searched again: one record per run.
  assert.equal(records.length, 2);
  const r = records[0];
  assert.deepEqual([r.c1, r.w_succ, r.c2, r.bl1, r.bl2, r.c20],
    ['InitCaspen', 0, 126, tree.file, tree.folders.up3, '']);
  assert.ok(run.out.includes(`End Init Caspen from ${tree.folders.up3} 0 126`), run.stdout);
  assert.ok(run.out.includes(`Failed to load ${tree.folders.up7}/libcaspenffmpeg.so the error is 126`));
});
