'use strict';
// GetMtpFilesById over device fixtures: what is listed and how, relative
// folders of hostile names, the time budget, arguments and failures.

const test = require('node:test');
const assert = require('node:assert/strict');
const { PHONE_ID, makeFolders, writeFixture, runWithAddon, device } = require('./mtp_fixture.js');

const FILE_KEYS = ['objectId', 'name', 'relativeDir', 'format', 'isFile', 'size', 'ctimeMs',
  'mtimeMs', 'birthtimeMs'];
const GIB5 = 5 * 1024 * 1024 * 1024;
const NOON_2024_03_01 = 45352.5;  // OLE date of 2024-03-01 12:00:00 UTC
const NOON_2024_03_01_MS = Date.UTC(2024, 2, 1, 12);

const photo = (id, extra = {}) => ({ id, name: `${id}.jpg`, contentType: 'image', size: 100,
  dateCreated: NOON_2024_03_01, ...extra });
const video = (id, extra = {}) => ({ id, name: `${id}.mp4`, contentType: 'video', size: 1000,
  dateCreated: NOON_2024_03_01, ...extra });
const folder = (id, name, children, extra = {}) => ({ id, name, contentType: 'folder', children,
  ...extra });

// Lists `fixture` with `args` (a script expression of the argument list).
function listFiles(fixture, args = `${JSON.stringify(PHONE_ID)}, null, { timeoutMs: 30000 }`) {
  const folders = makeFolders();
  try {
    writeFixture(folders, fixture);
    const run = runWithAddon(folders, `
      let p;
      try {
        p = m.GetMtpFilesById(${args});
      } catch (e) {
        console.log(JSON.stringify({ thrown: e.message }));
      }
      if (p) p.then(
        (list) => console.log(JSON.stringify({ list })),
        (e) => console.log(JSON.stringify({ error: e.message, isError: e instanceof Error })));
    `);
    return { ...run.result, run };
  } finally {
    folders.cleanup();
  }
}

const PHONE = {
  devices: [device([
    photo('top'),
    folder('s1', 'Internal storage', [
      folder('dcim', 'DCIM', [
        folder('cam', 'Camera', [
          photo('big', { name: 'IMG_0001.jpg', size: GIB5 }),
          video('v1', { name: 'VID_0001.mp4' }),
          photo('nodate', { dateCreated: undefined }),
          photo('zerodate', { dateCreated: 0 }),
        ]),
      ]),
      folder('music', 'Music', [
        { id: 'song', name: 'song.mp3', contentType: 'audio', size: 7,
          children: [photo('inaudio')] },
      ]),
      { id: 'doc', name: 'notes.txt', size: 9,
        contentType: '{680ADF52-950A-4041-9B41-65E393648155}', children: [video('indoc')] },
      { id: 'anon', contentType: 'folder', children: [photo('inanon')] },
      folder('up', '../x', [photo('inup')]),
      folder('root', '/etc', [photo('inroot')]),
      folder('brokenfolder', 'Broken', [photo('hidden')], { failures: { EnumObjects: '0x8007001F' } }),
      photo('novalues', { failures: { GetValues: '0x8007001F' }, children: [photo('belownovalues')] }),
      photo('nosize', { size: undefined }),
      { id: 'notype', name: 'x.jpg', size: 3 },
    ]),
  ])],
};

test('GetMtpFilesById lists photos and videos with their folders, sizes and times', () => {
  const { list, run } = listFiles(PHONE);
  assert.deepEqual(Object.keys(list), ['photoNum', 'videoNum', 'totalSize', 'fileList']);
  assert.equal(list.photoNum + list.videoNum, list.fileList.length);
  const byId = Object.fromEntries(list.fileList.map((f) => [f.objectId, f]));
  assert.deepEqual(list.fileList.map((f) => f.objectId), [
    'top', 'big', 'v1', 'nodate', 'zerodate', 'inaudio', 'indoc', 'inanon', 'inup', 'inroot',
    'belownovalues', 'nosize',
  ]);
  assert.equal(list.photoNum, 10);
  assert.equal(list.videoNum, 2);
  let total = 0;
  for (const f of list.fileList) {
    assert.deepEqual(Object.keys(f), FILE_KEYS);
    assert.equal(f.isFile, 1);
    assert.ok(['IMAGE', 'VIDEO'].includes(f.format));
    assert.equal(f.ctimeMs, f.mtimeMs);
    assert.equal(f.ctimeMs, f.birthtimeMs);
    assert.equal(f.ctimeMs % 1000, 0);
    total += f.size;
  }
  assert.equal(list.totalSize, total);
  assert.deepEqual(byId.big, {
    objectId: 'big', name: 'IMG_0001.jpg', relativeDir: '/Internal storage/DCIM/Camera',
    format: 'IMAGE', isFile: 1, size: GIB5, ctimeMs: NOON_2024_03_01_MS,
    mtimeMs: NOON_2024_03_01_MS, birthtimeMs: NOON_2024_03_01_MS,
  });
  assert.equal(byId.v1.format, 'VIDEO');
  assert.equal(byId.top.relativeDir, '/');
  assert.equal(byId.nodate.ctimeMs, 0);
  assert.equal(byId.zerodate.ctimeMs, 0);
  assert.equal(byId.nosize.size, 0);
  assert.equal(byId.inaudio.relativeDir, '/Internal storage/Music/song.mp3');
  assert.equal(byId.indoc.relativeDir, '/Internal storage/notes.txt');
  assert.equal(byId.inanon.relativeDir, '/Internal storage/DEFAULT');
  assert.equal(byId.inup.relativeDir, '/Internal storage/x');
  assert.equal(byId.inroot.relativeDir, '/Internal storage/etc');
  assert.equal(byId.belownovalues.relativeDir, '/Internal storage/DEFAULT');
  assert.ok(run.out.includes(
    '! Failed to get IEnumPortableDeviceObjectIDs from IPortableDeviceContent, hr = 0x8007001f'));
  assert.ok(run.out.includes(' Error Message: A device attached to the system is not functioning.\r'));
  assert.equal(run.out.filter((l) => l === 'WPD_OBJECT_ORIGINAL_FILE_NAME failed').length, 2);
});

// 45 photos at the top level, each with a child photo.
function flatPhone(extra = {}) {
  const objects = [];
  for (let i = 1; i <= 45; ++i) objects.push(photo(`p${i}`, { children: [photo(`c${i}`)] }));
  return { devices: [device(objects, extra)] };
}

test('GetMtpFilesById with a budget of 0 reads the first object of each batch', () => {
  const { list } = listFiles(flatPhone(), `${JSON.stringify(PHONE_ID)}, null, { timeoutMs: 0 }`);
  assert.deepEqual(list.fileList.map((f) => f.objectId), ['p1', 'p21', 'p41']);
});

test('GetMtpFilesById stops descending once the budget is spent', () => {
  // Every call on the device takes at least 20 ms. Four calls come before the
  // deadline test of p1 (enumerate, next batch, properties, values), so the
  // 100 ms may pass during p1; four more come before that of its child c1, by
  // which they have passed for sure. The object during which they pass is
  // listed and not descended into; the walk then reads the next object of each
  // open level and the first of each later full batch, and nothing below.
  const { list } = listFiles(flatPhone({ latencyMs: 20 }),
    `${JSON.stringify(PHONE_ID)}, null, { timeoutMs: 100 }`);
  const ids = list.fileList.map((f) => f.objectId);
  const passedDuringP1 = ['p1', 'p21', 'p41'];
  const passedDuringC1 = ['p1', 'c1', 'p2', 'p21', 'p41'];
  assert.ok([passedDuringP1, passedDuringC1].some((e) => JSON.stringify(e) === JSON.stringify(ids)),
    ids.join());
});

for (const [name, options] of [['a number', '5'], ['a string', '"x"'], ['nothing', 'undefined']]) {
  test(`GetMtpFilesById with ${name} as third argument takes 30000 ms`, () => {
    const { list } = listFiles(flatPhone(), `${JSON.stringify(PHONE_ID)}, null, ${options}`);
    assert.equal(list.fileList.length, 90);
  });
}

for (const [name, args, thrown] of [
  ['timeoutMs that is not a number', `${JSON.stringify(PHONE_ID)}, null, { timeoutMs: "x" }`,
    'A number was expected'],
  ['no timeoutMs', `${JSON.stringify(PHONE_ID)}, null, {}`, 'A number was expected'],
  ['a device id that is not a string', '5, null, { timeoutMs: 1000 }', 'A string was expected'],
]) {
  test(`GetMtpFilesById throws for ${name}`, () => {
    assert.equal(listFiles(flatPhone(), args).thrown, thrown);
  });
}

test('GetMtpFilesById of a device that cannot be opened is rejected', () => {
  for (const args of ['"no such device"', `${JSON.stringify(PHONE_ID)}, null, { timeoutMs: 5 }`]) {
    const fixture = flatPhone({ failures: { Open: '0x80070005' } });
    const { error, isError, run } = listFiles(fixture, args);
    assert.ok(isError);
    assert.equal(error, 'Failed to open device');
    assert.deepEqual(run.err, ['Failed to open device']);
  }
});
