'use strict';
// Shared by the addon's script tests: where the built modules are, and a way
// to run a snippet in a fresh Node process (a process loads one module once).

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const ADDON = process.env.MARDEL_ADDON;
const TESTING_ADDON = process.env.MARDEL_TESTING_ADDON;
if (!ADDON || !TESTING_ADDON) {
  throw new Error('MARDEL_ADDON and MARDEL_TESTING_ADDON must name the built modules');
}

// Runs `code` with `node -e`; ADDON and TESTING_ADDON are defined in it.
function runNode(code, { timeout = 30000 } = {}) {
  const prelude =
    `const ADDON = ${JSON.stringify(ADDON)};\n` +
    `const TESTING_ADDON = ${JSON.stringify(TESTING_ADDON)};\n`;
  const result = spawnSync(process.execPath, ['-e', prelude + code], {
    encoding: 'utf8',
    timeout,
  });
  return {
    status: result.status,
    signal: result.signal,
    stdout: result.stdout,
    stderr: result.stderr,
    out: lines(result.stdout),
    err: lines(result.stderr),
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

module.exports = { ADDON, TESTING_ADDON, runNode, resultOf, makeTree };
