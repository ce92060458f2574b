'use strict';
// GetMtpDevices over device fixtures: which devices are taken, their indexes
// and keys, the failures, and the client information the devices are opened with.

const test = require('node:test');
const assert = require('node:assert/strict');
const { makeFolders, writeFixture, recordedOpens, runWithAddon } = require('./mtp_fixture.js');

const KEYS = ['index', 'deviceId', 'deviceName', 'deviceModel', 'deviceProtocol',
  'deviceManufacturer', 'deviceSerialNumber'];

function dev(id, protocol, extra = {}) {
  return { id, protocol, friendlyName: `name ${id}`, model: `model ${id}`,
    manufacturer: `maker ${id}`, serialNumber: `serial ${id}`, ...extra };
}

// Lists the devices of `fixture` (null: no fixture file), with arguments.
function list(fixture) {
  const folders = makeFolders();
  try {
    if (fixture !== null) writeFixture(folders, fixture);
    const run = runWithAddon(folders, `
      m.GetMtpDevices('ignored', 7, {}).then(
        (devices) => console.log(JSON.stringify({ devices })),
        (e) => console.log(JSON.stringify({ error: e.message, isError: e instanceof Error })));
    `);
    return { ...run.result, run, opens: recordedOpens(folders) };
  } finally {
    folders.cleanup();
  }
}

const CASES = [
  { name: 'no fixture', fixture: null, taken: [] },
  { name: 'only non-MTP devices', fixture: { devices: [dev('a', 'PTP'), dev('b', 'MSC')] }, taken: [] },
  {
    name: 'MTP, non-MTP, MTP',
    fixture: { devices: [dev('a', 'MTP'), dev('b', 'PTP'), dev('c', 'MTP: 1.0')] },
    taken: ['a', 'c'],
  },
  { name: 'protocol "MTP: 1.0"', fixture: { devices: [dev('a', 'MTP: 1.0')] }, taken: ['a'] },
  { name: 'protocol "mtp"', fixture: { devices: [dev('a', 'mtp')] }, taken: [] },
  { name: 'protocol "MT"', fixture: { devices: [dev('a', 'MT')] }, taken: [] },
  {
    name: 'an MTP device whose open fails',
    fixture: { devices: [dev('a', 'MTP', { failures: { Open: '0x80070005' } }), dev('b', 'MTP')] },
    taken: ['b'],
  },
  {
    name: 'an MTP device whose content or properties cannot be read',
    fixture: { devices: [
      dev('a', 'MTP', { failures: { Content: '0x8007001F' } }),
      dev('b', 'MTP', { failures: { Properties: '0x8007001F' } }),
      dev('c', 'MTP'),
    ] },
    taken: ['c'],
  },
  { name: 'a device without a protocol', fixture: { devices: [{ id: 'a' }, dev('b', 'MTP')] }, taken: ['b'] },
];

for (const c of CASES) {
  test(`GetMtpDevices: ${c.name}`, () => {
    const { devices, error } = list(c.fixture);
    assert.equal(error, undefined);
    assert.deepEqual(devices.map((d) => d.deviceId), c.taken);
    devices.forEach((d, i) => {
      assert.deepEqual(Object.keys(d), KEYS);
      const source = c.fixture.devices.find((s) => s.id === d.deviceId);
      assert.deepEqual(d, {
        index: i, deviceId: source.id, deviceName: source.friendlyName, deviceModel: source.model,
        deviceProtocol: source.protocol, deviceManufacturer: source.manufacturer,
        deviceSerialNumber: source.serialNumber,
      });
    });
  });
}

test('GetMtpDevices: unreadable names of an MTP device are empty', () => {
  const { devices } = list({ devices: [{ id: 'a', protocol: 'MTP', model: 'M' }] });
  assert.deepEqual(devices, [{
    index: 0, deviceId: 'a', deviceName: '', deviceModel: 'M', deviceProtocol: 'MTP',
    deviceManufacturer: '', deviceSerialNumber: '',
  }]);
});

for (const [name, failures, line] of [
  ['the device list cannot be read', { GetDevices: '0x80004005' }, null],
  ['the device manager cannot be created', { CreateManager: '0x80040154' },
    'Failed to create CLSID_PortableDeviceManager'],
]) {
  test(`GetMtpDevices: ${name}`, () => {
    const { error, isError, run } = list({ failures, devices: [dev('a', 'MTP')] });
    assert.ok(isError);
    assert.equal(error, 'Failed to get the device list from the system');
    const expected = ['Failed to get the device list from the system',
      'Failed to get the device list from the system'];
    if (line) expected.unshift(line);
    assert.deepEqual(run.err, expected);
  });
}

test('GetMtpDevices: devices are opened with the module\'s client information', () => {
  const { opens } = list({ devices: [dev('a', 'MTP'), dev('b', 'PTP')] });
  const set = '{204D9F0C-2292-4080-9F42-40664E70F859}';
  const clientInformation = [
    [2, 'VORNA DRIVE WPD Application'], [3, 1], [4, 0], [5, 2], [8, 0x20000], [9, 0x80000000],
  ].map(([pid, value]) => ({ fmtid: set, pid, value }));
  assert.deepEqual(opens, [
    { deviceId: 'a', clientInformation },
    { deviceId: 'b', clientInformation },
  ]);
});
