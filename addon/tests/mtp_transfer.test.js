'use strict';
// GetMtpFileById and GetMtpThumbnailById over device fixtures: the copies and
// their names, the private folder, hostile names and planted links, failures,
// concurrency and argument errors.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const {
  PHONE_ID, generatedBytes, makeFolders, writeFixture, runWithAddon, device,
} = require('./mtp_fixture.js');

const PHOTO_BYTES = 300000;
const BLOCK = 65536;

const OBJECTS = [
  { id: 'o1', originalFileName: 'IMG_0001.jpg', contentType: 'image', data: PHOTO_BYTES },
  { id: 'o2', originalFileName: 'VID_0001.mp4', contentType: 'video', data: 'video.bin',
    thumbnail: 'thumb.jpg' },
  { id: 'noname', contentType: 'image', data: 10 },
  { id: 'x'.repeat(255), contentType: 'image', data: 10 },
  { id: 'x'.repeat(250), contentType: 'image', data: 10 },
  { id: 'empty', originalFileName: 'empty.jpg', data: 0 },
  { id: 'broken', originalFileName: 'broken.jpg', data: 4096,
    failures: { Read: { after: 1024, hr: '0x8007001F' } } },
  { id: 'nostream', originalFileName: 'nostream.jpg', data: 10,
    failures: { GetStream: '0x80070005' } },
  { id: 'big', originalFileName: 'big.jpg', data: 4 * 1024 * 1024 },
];

const made = [];
test.after(() => made.forEach((f) => f.cleanup()));

// Runs the calls [[exportName, objectId, deviceId], ...] one after the other
// (or all at once) and answers, per call, the callback's arguments and the
// promise's value in the order they came.
function transfer(calls, { prepare = () => {}, fixture, concurrent = false } = {}) {
  const folders = makeFolders();
  try {
    fs.writeFileSync(path.join(folders.state, 'video.bin'), 'VIDEO DATA');
    fs.writeFileSync(path.join(folders.state, 'thumb.jpg'), 'THUMB DATA');
    writeFixture(folders, fixture || { devices: [device(OBJECTS, { optimalTransferSize: BLOCK })] });
    prepare(folders);
    const run = runWithAddon(folders, `
      const calls = ${JSON.stringify(calls)};
      const one = (fn, obj, dev) => {
        const events = [];
        const p = m[fn](obj, dev, function () {
          'use strict';
          events.push({ callback: [...arguments], receiverUndefined: this === undefined });
        });
        return p.then((value) => { events.push({ resolved: value }); return events; });
      };
      (async () => {
        const results = [];
        if (${concurrent}) {
          results.push(...await Promise.all(calls.map((c) => one(...c))));
        } else {
          for (const c of calls) results.push(await one(...c));
        }
        console.log(JSON.stringify(results));
      })();
    `);
    const isDir = fs.existsSync(folders.privateDir) && fs.lstatSync(folders.privateDir).isDirectory();
    const files = isDir ? fs.readdirSync(folders.privateDir).sort() : null;
    const read = (name) => fs.readFileSync(path.join(folders.privateDir, name));
    const tmpEntries = fs.readdirSync(folders.tmp).sort();
    return { results: run.result, run, folders, files, read, tmpEntries };
  } finally {
    // The folders stay until the caller's checks have run.
    made.push(folders);
  }
}

// The path that callback and promise both got; checks the order and shape.
function pathOf(events) {
  assert.equal(events.length, 2);
  assert.deepEqual(events[0].callback.slice(0, 2), [null, null]);
  assert.equal(events[0].callback.length, 3);
  assert.equal(events[0].receiverUndefined, true);
  assert.equal(events[1].resolved, events[0].callback[2]);
  return events[1].resolved;
}

test('GetMtpFileById copies the data in blocks into the private folder', () => {
  const t = transfer([['GetMtpFileById', 'o1', PHONE_ID], ['GetMtpFileById', 'o2', PHONE_ID]]);
  const [photo, video] = t.results.map(pathOf);
  assert.equal(photo, path.join(t.folders.privateDir, 'IMG_0001.jpg'));
  assert.equal(video, path.join(t.folders.privateDir, 'VID_0001.mp4'));
  assert.deepEqual(t.read('IMG_0001.jpg'), generatedBytes(PHOTO_BYTES));
  assert.equal(t.read('VID_0001.mp4').toString(), 'VIDEO DATA');
  const st = fs.lstatSync(t.folders.privateDir);
  assert.equal(st.mode & 0o7777, 0o700);
  assert.equal(fs.statSync(photo).mode & 0o777, 0o600);
  assert.deepEqual(t.files, ['IMG_0001.jpg', 'VID_0001.mp4']);
  const progress = t.run.out.filter((l) => l.startsWith('Read '));
  assert.equal(progress.length, Math.ceil(PHOTO_BYTES / BLOCK) + 1);
  assert.equal(progress[0],
    `Read ${BLOCK} bytes from the source stream...Wrote ${BLOCK} bytes to the destination stream...`);
  assert.ok(t.run.out.includes(`* Transferred object 'o1' to '${photo}'.`));
});

test('GetMtpThumbnailById writes the thumbnail under "t" and the file name', () => {
  const t = transfer([['GetMtpThumbnailById', 'o2', PHONE_ID]]);
  const thumb = pathOf(t.results[0]);
  assert.equal(thumb, path.join(t.folders.privateDir, 'tVID_0001.mp4'));
  assert.equal(t.read('tVID_0001.mp4').toString(), 'THUMB DATA');
});

test('an object without a file name is copied as "<id>.data"', () => {
  const long = 'x'.repeat(250);  // 255 bytes with ".data", the longest file name here
  const t = transfer([['GetMtpFileById', 'noname', PHONE_ID], ['GetMtpFileById', long, PHONE_ID],
    ['GetMtpThumbnailById', 'noname', PHONE_ID]]);
  assert.equal(pathOf(t.results[0]), path.join(t.folders.privateDir, 'noname.data'));
  assert.equal(pathOf(t.results[1]), path.join(t.folders.privateDir, `${long}.data`));
  assert.equal(pathOf(t.results[2]), '', 'no thumbnail resource');
  const i = t.run.out.indexOf(
    "! Failed to read WPD_OBJECT_ORIGINAL_FILE_NAME on object 'noname', hr = 0x80070490");
  assert.ok(i >= 0);
  assert.equal(t.run.out[i + 1], "* Creating a filename 'noname.data' as a default.");
  assert.ok(t.run.out.includes('! Failed to get IStream (representing object data on the device) ' +
    'from IPortableDeviceResources, hr = 0x80070490'));
});

test('a default name that does not fit 260 characters gives ""', () => {
  const t = transfer([['GetMtpFileById', 'x'.repeat(255), PHONE_ID]]);
  assert.equal(pathOf(t.results[0]), '');
  assert.equal(t.files, null, 'nothing was created');
});

test('a second copy replaces the first; an empty object gives an empty file', () => {
  const t = transfer([['GetMtpFileById', 'o1', PHONE_ID], ['GetMtpFileById', 'o1', PHONE_ID],
    ['GetMtpFileById', 'empty', PHONE_ID]], {
    prepare: (f) => {
      fs.mkdirSync(f.privateDir, { mode: 0o700 });
      fs.writeFileSync(path.join(f.privateDir, 'IMG_0001.jpg'), 'an older, longer copy'.repeat(99999));
    },
  });
  assert.equal(pathOf(t.results[0]), pathOf(t.results[1]));
  assert.deepEqual(t.files, ['IMG_0001.jpg', 'empty.jpg']);
  assert.deepEqual(t.read('IMG_0001.jpg'), generatedBytes(PHOTO_BYTES));
  assert.equal(pathOf(t.results[2]), path.join(t.folders.privateDir, 'empty.jpg'));
  assert.equal(t.read('empty.jpg').length, 0);
  const emptyAt = t.run.out.findIndex((l) => l.includes("'empty'"));
  assert.ok(emptyAt >= 0);
  assert.ok(!t.run.out.slice(emptyAt - 1).some((l) => l.startsWith('Read ')),
    'no progress line for an empty object');
});

const HOSTILE = [
  ['../../x', 'x'], ['/etc/passwd', 'passwd'], ['a\\b', 'b'], ['..', 'h.data'], ['', 'h.data'],
  ['.', 'h.data'], ['dir/', 'h.data'],
];
for (const [name, landed] of HOSTILE) {
  test(`a file name ${JSON.stringify(name)} lands in the private folder as ${landed}`, () => {
    // Other tests add and remove accounts meanwhile, so the file is compared
    // by its first line (root's), which a transfer written there would replace.
    const firstLine = () => fs.readFileSync('/etc/passwd', 'utf8').split('\n')[0];
    const passwd = firstLine();
    const objects = [{ id: 'h', originalFileName: name, data: 5 }];
    const t = transfer([['GetMtpFileById', 'h', PHONE_ID], ['GetMtpThumbnailById', 'h', PHONE_ID]], {
      fixture: { devices: [device([{ ...objects[0], thumbnail: 3 }])] },
    });
    assert.equal(pathOf(t.results[0]), path.join(t.folders.privateDir, landed));
    assert.equal(pathOf(t.results[1]), path.join(t.folders.privateDir, `t${landed}`));
    assert.deepEqual(t.files, [landed, `t${landed}`].sort());
    assert.deepEqual(t.tmpEntries, [path.basename(t.folders.privateDir)]);
    assert.ok(!fs.existsSync(path.join(t.folders.base, 'x')));
    assert.equal(firstLine(), passwd);
  });
}

test('a link planted at the destination is replaced and its target kept', () => {
  const t = transfer([['GetMtpFileById', 'o2', PHONE_ID]], {
    prepare: (f) => {
      fs.mkdirSync(f.privateDir, { mode: 0o700 });
      fs.writeFileSync(path.join(f.base, 'target'), 'keep');
      fs.symlinkSync(path.join(f.base, 'target'), path.join(f.privateDir, 'VID_0001.mp4'));
    },
  });
  const copy = pathOf(t.results[0]);
  assert.ok(fs.lstatSync(copy).isFile());
  assert.equal(t.read('VID_0001.mp4').toString(), 'VIDEO DATA');
  assert.equal(fs.readFileSync(path.join(t.folders.base, 'target'), 'utf8'), 'keep');
});

const isRoot = process.getuid() === 0;
const UNSAFE_FOLDERS = [
  ['owned by another user', (dir) => {
    fs.mkdirSync(dir, { mode: 0o700 });
    const nobody = Number(execFileSync('id', ['-u', 'nobody'], { encoding: 'utf8' }));
    fs.chownSync(dir, nobody, nobody);
  }, !isRoot],
  ['with mode 0777', (dir) => {
    fs.mkdirSync(dir);
    fs.chmodSync(dir, 0o777);
  }, false],
  ['that is a link to a private folder', (dir) => {
    const real = `${dir}-real`;
    fs.mkdirSync(real, { mode: 0o700 });
    fs.symlinkSync(real, dir);
  }, false],
  ['that is a file', (dir) => fs.writeFileSync(dir, ''), false],
];
for (const [name, make, skip] of UNSAFE_FOLDERS) {
  test(`a private folder ${name} gives ""`, { skip: skip && 'needs root' }, () => {
    const t = transfer([['GetMtpFileById', 'o2', PHONE_ID]], { prepare: (f) => make(f.privateDir) });
    assert.equal(pathOf(t.results[0]), '');
    assert.ok(t.run.out.some((l) => l.startsWith(
      `! Failed to create a temporary file named (${path.join(t.folders.privateDir, 'VID_0001.mp4')}) ` +
      'to transfer object (o2), hr = 0x')));
    for (const entry of fs.readdirSync(t.folders.tmp)) {
      const p = path.join(t.folders.tmp, entry);
      if (fs.lstatSync(p).isDirectory()) assert.deepEqual(fs.readdirSync(p), [], entry);
    }
  });
}

test('a read failure part way gives "" and leaves no file', () => {
  const t = transfer([['GetMtpFileById', 'broken', PHONE_ID]]);
  assert.equal(pathOf(t.results[0]), '');
  assert.deepEqual(t.files, []);
  assert.ok(t.run.out.includes(`! Failed to read ${BLOCK} bytes from the source stream, hr = 0x8007001f`));
  assert.ok(t.run.out.includes('! Failed to transfer object from device, hr = 0x8007001f'));
});

test('a destination that cannot be created gives ""', () => {
  const t = transfer([['GetMtpFileById', 'o2', PHONE_ID]], {
    prepare: (f) => fs.mkdirSync(path.join(f.privateDir, 'VID_0001.mp4'), { recursive: true, mode: 0o700 }),
  });
  assert.equal(pathOf(t.results[0]), '');
  assert.deepEqual(t.files, ['VID_0001.mp4']);
  assert.deepEqual(fs.readdirSync(path.join(t.folders.privateDir, 'VID_0001.mp4')), []);
});

test('failures of the device before the copy give ""', () => {
  for (const [failures, line] of [
    [{ Content: '0x8007001F' }, '! Failed to get IPortableDeviceContent from IPortableDevice, hr = 0x8007001f'],
    [{ Transfer: '0x8007001F' },
      '! Failed to get IPortableDeviceResources from IPortableDeviceContent, hr = 0x8007001f'],
    [{ Properties: '0x8007001F' },
      '! Failed to get IPortableDeviceProperties from IPortableDeviceContent, hr = 0x8007001f'],
  ]) {
    const t = transfer([['GetMtpFileById', 'o1', PHONE_ID]], {
      fixture: { devices: [device(OBJECTS, { failures })] },
    });
    assert.equal(pathOf(t.results[0]), '');
    assert.ok(t.run.out.includes(line), line);
  }
  const t = transfer([['GetMtpFileById', 'nostream', PHONE_ID]]);
  assert.equal(pathOf(t.results[0]), '');
});

test('two concurrent copies of one name leave one complete file', () => {
  const t = transfer([['GetMtpFileById', 'big', PHONE_ID], ['GetMtpFileById', 'big', PHONE_ID]],
    { concurrent: true });
  const [a, b] = t.results.map(pathOf);
  assert.equal(a, b);
  assert.deepEqual(t.files, ['big.jpg']);
  assert.ok(t.read('big.jpg').equals(generatedBytes(4 * 1024 * 1024)));
});

test('a device that cannot be opened gives "" to callback and promise', () => {
  const t = transfer([['GetMtpFileById', 'o1', 'no such device'],
    ['GetMtpThumbnailById', 'o2', 'no such device']]);
  assert.deepEqual(t.results.map(pathOf), ['', '']);
  assert.deepEqual(t.run.err, ['Failed to open device', 'Failed to open device']);
});

test('wrong arguments throw plain errors and start nothing', () => {
  const folders = makeFolders();
  try {
    const run = runWithAddon(folders, `
      const f = () => {};
      const cases = [[], ['o', 'd'], ['o', 'd', f, 1], [1, 'd', f], ['o', null, f], ['o', 'd', {}]];
      const out = [];
      for (const fn of ['GetMtpFileById', 'GetMtpThumbnailById']) {
        for (const args of cases) {
          try { m[fn](...args); out.push('returned'); }
          catch (e) { out.push([e.constructor.name, e.message]); }
        }
      }
      console.log(JSON.stringify(out));
    `);
    const count = ['Error', 'Wrong number of arguments'];
    const kind = ['Error', 'Wrong arguments'];
    const expected = [count, count, count, kind, kind, kind];
    assert.deepEqual(run.result, [...expected, ...expected]);
    assert.equal(fs.existsSync(folders.privateDir), false);
  } finally {
    folders.cleanup();
  }
});
