'use strict';
// Shared by the portable-device tests: a fresh stand-in state folder and
// temporary folder per case, the device fixture written into the state folder,
// and a child process that loads the addon with both folders in place.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { runNode, resultOf } = require('./helpers.js');

const PHONE_ID = '\\\\?\\usb#vid_04e8&pid_6860#phone#{6ac27878-a6fa-4155-ba85-f98f491d4f33}';

// The byte at `offset` of generated content (as the device back end makes it).
function generatedBytes(length) {
  const bytes = Buffer.alloc(length);
  for (let i = 0; i < length; ++i) bytes[i] = i % 251;
  return bytes;
}

// Folders for one case; `cleanup()` removes them.
function makeFolders() {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'mardel-mtp-'));
  const state = path.join(base, 'state');
  const tmp = path.join(base, 'tmp');
  fs.mkdirSync(state, { mode: 0o700 });
  fs.mkdirSync(tmp);
  return {
    base,
    state,
    tmp,
    privateDir: path.join(tmp, `mardel-${process.getuid()}`),
    cleanup: () => fs.rmSync(base, { recursive: true, force: true }),
  };
}

function writeFixture(folders, fixture) {
  fs.writeFileSync(path.join(folders.state, 'portable_devices.json'), JSON.stringify(fixture));
}

// The opens the back end recorded, one object per open.
function recordedOpens(folders) {
  const file = path.join(folders.state, 'portable_devices.opened.jsonl');
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

// Runs `code` with the addon loaded as `m`; its last JSON line is the result.
function runWithAddon(folders, code, { timeout = 30000 } = {}) {
  const r = runNode(`
    process.env.PEXA_STANDIN_ROOT = ${JSON.stringify(folders.state)};
    process.env.TMPDIR = ${JSON.stringify(folders.tmp)};
    const m = require(ADDON);
    ${code}
  `, { timeout });
  if (r.status !== 0) throw new Error(`child failed (${r.status}):\n${r.stdout}\n${r.stderr}`);
  return { ...r, result: resultOf(r) };
}

// A device with the given objects below "DEVICE".
function device(objects, extra = {}) {
  return {
    id: PHONE_ID, protocol: 'MTP: 1.0', friendlyName: 'Phone', model: 'P-1',
    manufacturer: 'Maker', serialNumber: 'SN1', objects, ...extra,
  };
}

module.exports = {
  PHONE_ID, generatedBytes, makeFolders, writeFixture, recordedOpens, runWithAddon, device,
};
