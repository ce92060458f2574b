'use strict';
// Shared by the addon's script tests: where the built modules are, and a way
// to run a snippet in a fresh Node process (a process loads one module once).

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ADDON = process.env.MARDEL_ADDON;
const TESTING_ADDON = process.env.MARDEL_TESTING_ADDON;
if (!ADDON || !TESTING_ADDON) {
  throw new Error('MARDEL_ADDON and MARDEL_TESTING_ADDON must name the built modules');
}

const SLICE_STOP = 'UV Scheduler unexpected stop';

// Runs `code` with `node -e`; ADDON and TESTING_ADDON are defined in it.
// `args` go to node before the snippet (for example --expose-gc).
function runNode(code, { timeout = 30000, args = [] } = {}) {
  const prelude =
    `const ADDON = ${JSON.stringify(ADDON)};\n` +
    `const TESTING_ADDON = ${JSON.stringify(TESTING_ADDON)};\n`;
  const result = spawnSync(process.execPath, [...args, '-e', prelude + code], {
    encoding: 'utf8',
    timeout,
  });
  return {
    status: result.status,
    signal: result.signal,
    stdout: result.stdout,
    stderr: result.stderr,
    out: lines(result.stdout),
    // The scheduler writes this line when a script-thread slice ran out with
    // work left and the process ended before the slice's delayed wake-up.
    // Whether a slice runs out depends on the machine's load, so `err` leaves
    // exactly that line out; `stderr` keeps the raw text.
    err: lines(result.stderr).filter((line) => line !== SLICE_STOP),
  };
}

function lines(text) {
  return (text || '').split('\n').filter((line) => line.length > 0);
}

// The last stdout line that parses as JSON (the snippet's result).
function resultOf(run) {
  for (let i = run.out.length - 1; i >= 0; --i) {
    try {
      return JSON.parse(run.out[i]);
    } catch {
      // not the result line
    }
  }
  throw new Error(`no result in output:\n${run.stdout}\n${run.stderr}`);
}

// A fresh folder named `<prefix>XXXXXX` holding `layout`: 'a/b.txt' is a file
// with the given text, 'e/' an empty folder. Removed when the test `t` ends,
// passed or failed.
function makeTree(t, layout = {}, prefix = 'mardel-tree-') {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  for (const [rel, content] of Object.entries(layout)) {
    const p = path.join(root, rel);
    if (rel.endsWith('/')) {
      fs.mkdirSync(p, { recursive: true });
    } else {
      fs.mkdirSync(path.dirname(p), { recursive: true });
      fs.writeFileSync(p, content);
    }
  }
  return root;
}

// A fresh folder under the system's temporary folder; the caller removes it
// with removeTree.
function tempTree(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

function removeTree(root) {
  fs.rmSync(root, { recursive: true, force: true });
}

// The uninstall record that holds the installed client's location.
const UNINSTALL_KEY = [
  'SOFTWARE', 'Microsoft', 'Windows', 'CurrentVersion', 'Uninstall',
  '{5d1e7a20-93c4-4b8e-a6f1-0c2b9e4d7f31}_is1',
];

// Writes one registry hive ("HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE") of
// the state folder `state` holding `values` ({name: text}) under `keyPath`.
function writeHive(state, hive, keyPath, values) {
  let key = {
    values: Object.entries(values).map(([name, text]) => ({ name, type: 'REG_SZ', text })),
  };
  for (let i = keyPath.length - 1; i >= 0; --i) key = { keys: [{ name: keyPath[i], ...key }] };
  fs.mkdirSync(path.join(state, 'registry'), { recursive: true });
  fs.writeFileSync(path.join(state, 'registry', `${hive}.json`), JSON.stringify(key));
}

// The three libraries of the built media SDK stand-in.
const SDK_LIBRARIES = ['libcaspenffmpeg.so', 'libplacebo-291.so', 'libbriskplayer.so'];

// Links the built SDK stand-in's libraries into `folder` (created).
function linkSdk(folder) {
  const built = process.env.MARDEL_MEDIA_SDK_DIR;
  if (!built) throw new Error('MARDEL_MEDIA_SDK_DIR must name the built SDK stand-in');
  fs.mkdirSync(folder, { recursive: true });
  for (const lib of SDK_LIBRARIES) fs.symlinkSync(path.join(built, lib), path.join(folder, lib));
}

// Seeds the state folder `state` with an installed client whose
// resources/assets/tulo links to the SDK stand-in, and a call log folder;
// a module loaded outside a build tree with PEXA_STANDIN_ROOT = state then
// starts with an initialised SDK. Answers the call log's path.
function seedInstalledSdk(state) {
  const install = path.join(state, 'install');
  linkSdk(path.join(install, 'resources', 'assets', 'tulo'));
  writeHive(state, 'HKEY_CURRENT_USER', UNINSTALL_KEY, { InstallLocation: install });
  fs.mkdirSync(path.join(state, 'media_sdk'), { recursive: true });
  return path.join(state, 'media_sdk', 'calls.jsonl');
}

// The SDK calls logged so far, one object per call.
function readCalls(callLog) {
  if (!fs.existsSync(callLog)) return [];
  return lines(fs.readFileSync(callLog, 'utf8')).map((line) => JSON.parse(line));
}

module.exports = {
  ADDON, TESTING_ADDON, runNode, resultOf, tempTree, removeTree, UNINSTALL_KEY, writeHive,
  linkSdk, seedInstalledSdk, readCalls, makeTree,
};
