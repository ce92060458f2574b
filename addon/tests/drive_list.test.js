'use strict';
// GetDriveList on this machine, compared with df, and over injected mount
// tables and sysfs trees in a stand-in state folder.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { runNode, resultOf } = require('./helpers.js');

const KEYS = ['mounted', 'available', 'blocks', 'used', 'capacity', 'filesystem', 'drivetype'];

// Runs GetDriveList in a fresh process with PEXA_STANDIN_ROOT at `root`;
// answers {drives} or {error}.
function driveList(root) {
  const code = `
    ${root ? `process.env.PEXA_STANDIN_ROOT = ${JSON.stringify(root)};` : ''}
    const m = require(ADDON);
    m.GetDriveList('ignored', 2).then(
      (drives) => console.log(JSON.stringify({ drives })),
      (e) => console.log(JSON.stringify({ error: e.message, isError: e instanceof Error })));
  `;
  const r = runNode(code, { timeout: 20000 });
  assert.equal(r.status, 0, r.stderr);
  return { ...resultOf(r), run: r };
}

function dfSizes(mountPoint) {
  const out = execFileSync('df', ['-B1', '--output=size,avail', mountPoint], { encoding: 'utf8' });
  const [size, avail] = out.trim().split('\n').at(-1).trim().split(/\s+/).map(Number);
  return { size, avail };
}

test('the drives of this machine match df', () => {
  const { drives, run } = driveList(null);
  assert.ok(Array.isArray(drives) && drives.length > 0);
  assert.ok(drives.some((d) => d.mounted === '/'));
  for (const drive of drives) {
    assert.deepEqual(Object.keys(drive), KEYS);
    assert.equal(drive.capacity, '');
    assert.equal(drive.used, drive.blocks - drive.available);
    const df = dfSizes(drive.mounted);
    assert.equal(drive.blocks, df.size, drive.mounted);
    assert.ok(Math.abs(drive.available - df.avail) <= 1024 * 1024, drive.mounted);
  }
  assert.ok(run.out.includes('Caption : /'));
});

// A state folder with drives/mountinfo and a sysfs tree shaped like the
// kernel's (devices reached through class/block links).
function fixture(lines, devices = []) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'mardel-drives-'));
  const sys = path.join(root, 'drives', 'sys');
  fs.mkdirSync(path.join(sys, 'class', 'block'), { recursive: true });
  for (const { disk, part, removable } of devices) {
    const diskDir = path.join(sys, 'devices', 'block', disk);
    fs.mkdirSync(diskDir, { recursive: true });
    fs.writeFileSync(path.join(diskDir, 'removable'), removable ? '1\n' : '0\n');
    let dev = diskDir;
    if (part) {
      dev = path.join(diskDir, part);
      fs.mkdirSync(dev);
      fs.writeFileSync(path.join(dev, 'partition'), '1\n');
    }
    fs.symlinkSync(path.relative(path.join(sys, 'class', 'block'), dev),
      path.join(sys, 'class', 'block', part || disk));
  }
  if (lines === null) {
    fs.mkdirSync(path.join(root, 'drives', 'mountinfo'));  // cannot be read as a file
  } else {
    fs.writeFileSync(path.join(root, 'drives', 'mountinfo'), lines.join('\n') + '\n');
  }
  return root;
}

const ROOT_LINE = '1 0 0:1 / / rw - overlay overlay rw';

const CASES = [
  {
    name: 'an nfs mount',
    line: '2 1 0:50 / /mnt/share rw - nfs server:/export rw',
    expected: { mounted: '/mnt/share', drivetype: 4, filesystem: 'Network Connection' },
  },
  {
    name: 'a DVD drive without a disc',
    line: '2 1 11:0 / /media/no-such-cdrom ro - iso9660 /dev/sr0 ro',
    devices: [{ disk: 'sr0', removable: true }],
    expected: {
      mounted: '/media/no-such-cdrom', available: 0, blocks: 0, used: 0, drivetype: 5,
      filesystem: 'CD-ROM Disc',
    },
  },
  {
    name: 'tmpfs under /mnt',
    line: '2 1 0:51 / /mnt/ram rw - tmpfs tmpfs rw',
    expected: { mounted: '/mnt/ram', drivetype: 6, filesystem: 'RAM Disk' },
  },
  {
    name: 'a removable sdb1',
    line: '2 1 8:17 / /media/usb rw - vfat /dev/sdb1 rw',
    devices: [{ disk: 'sdb', part: 'sdb1', removable: true }],
    expected: { mounted: '/media/usb', drivetype: 2, filesystem: 'Removable Disk' },
  },
  {
    name: 'a sub-folder bind mount',
    line: '2 1 8:1 /srv/data /data rw - ext4 /dev/sda1 rw',
    devices: [{ disk: 'sda', part: 'sda1', removable: false }],
    expected: null,
  },
];

for (const c of CASES) {
  test(`injected drive: ${c.name}`, () => {
    const root = fixture([ROOT_LINE, c.line], c.devices);
    try {
      const { drives, error } = driveList(root);
      assert.equal(error, undefined);
      assert.equal(drives[0].mounted, '/');
      assert.equal(drives[0].drivetype, 3);
      if (c.expected === null) {
        assert.equal(drives.length, 1);
        return;
      }
      assert.equal(drives.length, 2);
      assert.deepEqual(Object.keys(drives[1]), KEYS);
      for (const [key, value] of Object.entries(c.expected)) assert.equal(drives[1][key], value, key);
    } finally {
      fs.rmSync(root, { recursive: true, force: true });
    }
  });
}

test('an unreadable mount table rejects the promise', () => {
  const root = fixture(null);
  try {
    const { error, isError, run } = driveList(root);
    assert.ok(isError);
    assert.match(error, /^get drive list failed:cannot read .*mountinfo: Is a directory$/);
    assert.ok(run.err.some((l) => l.includes('Is a directory')));
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
});
