'use strict';
// Reporters, tracers and the statistics they receive. Each case runs in a
// fresh Node process: the receiver lists and the statistics are module-wide.

const test = require('node:test');
const assert = require('node:assert/strict');
const { runNode, resultOf } = require('./helpers.js');

// Defined in every snippet: the module `m`, its probes `t`, `sleep`, and a
// tracer that records its spans with their times.
const PRELUDE = `
  // Start-up reports one "InitCaspen" record (the media SDK search); the
  // reporters of these tests see only the records of their own test.
  const loaded = require(TESTING_ADDON);
  const withoutStartUp = (reporter) =>
    reporter && typeof reporter.report === 'function'
      ? new Proxy(reporter, {
        get(target, key, receiver) {
          if (key !== 'report') return Reflect.get(target, key, receiver);
          return function (record, ...rest) {
            if (record && record.c1 === 'InitCaspen') return undefined;
            return target.report.call(this, record, ...rest);
          };
        },
      })
      : reporter;
  const m = Object.assign({}, loaded, {
    RegisterTrelkReporter: (...args) => loaded.RegisterTrelkReporter(...args.map(withoutStartUp)),
  });
  const t = m.__testing;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  // Resolves once the condition holds; the test's own time-out bounds the wait.
  const until = (condition) => new Promise((r) => {
    const poll = () => (condition() ? r() : setTimeout(poll, 10));
    poll();
  });
  const start = Date.now();
  function recordingTracer(spans) {
    return {
      startSpan(name) {
        const span = { name, at: Date.now() - start, attributes: [], ended: false };
        spans.push(span);
        return {
          setAttribute(key, value) { span.attributes.push([key, value]); },
          end(...args) { span.ended = true; span.endArgs = args.length; },
        };
      },
    };
  }
  const attrs = (span) => Object.fromEntries(span.attributes);
  function finish(result) {
    m.UnRegisterTracers();
    m.UnRegisterTrelkReporters();
    console.log(JSON.stringify(result));
  }
`;

const attrs = (span) => Object.fromEntries(span.attributes);

function run(code, options) {
  const r = runNode(PRELUDE + code, options);
  assert.equal(r.status, 0, `exit ${r.status} ${r.signal}\n${r.stdout}\n${r.stderr}`);
  return r;
}

test('the registration exports check their argument count and register nothing', () => {
  const r = run(`
    const reporter = { report() { got.push('report'); } };
    const got = [];
    const outcomes = {};
    const refsBefore = t.refCount();
    for (const name of ['RegisterTrelkReporter', 'RegisterTracer', 'ReportTest', 'RegisterFact']) {
      for (const args of [[], [reporter, reporter]]) {
        try {
          m[name](...args);
          outcomes[name + args.length] = 'returned';
        } catch (e) {
          outcomes[name + args.length] = e.constructor.name + ': ' + e.message;
        }
      }
    }
    const refs = t.refCount() - refsBefore;
    t.postFact('f', { a: '1' });
    m.UnRegisterTrelkReporters(1, 2, 3);
    m.UnRegisterTracers('x');
    sleep(300).then(() => console.log(JSON.stringify({ outcomes, refs, got })));
  `);
  const { outcomes, refs, got } = resultOf(r);
  for (const name of ['RegisterTrelkReporter', 'RegisterTracer', 'ReportTest', 'RegisterFact']) {
    for (const n of [0, 2]) {
      assert.equal(outcomes[name + n], 'TypeError: Wrong number of arguments', `${name} with ${n}`);
    }
  }
  assert.equal(refs, 0, 'a refused registration takes no scheduler reference');
  assert.deepEqual(got, []);
  assert.ok(!r.out.includes('RegisterTrelkReporter end'));
});

test('ReportTest feeds a record and spans with their attributes in order', () => {
  const r = run(`
    const spans = [];
    const records = [];
    m.RegisterTracer(recordingTracer(spans));
    m.RegisterTrelkReporter({ report(record) { records.push(record); } });
    const returned = m.ReportTest(1);
    const summed = (category) => spans.filter((s) => attrs(s).dim_0 === category)
      .reduce((total, s) => total + attrs(s).indsum_0, 0);
    until(() => records.length >= 1 && summed('ReportTest') >= 4 && summed('ReportTest1000') >= 1)
      .then(() => finish({ spans, records, returned: typeof returned }));
  `);
  const { spans, records, returned } = resultOf(r);
  assert.equal(returned, 'undefined');
  assert.deepEqual(records, [{ category: 300, msg: 'test' }]);
  assert.ok(spans.length >= 2);
  for (const span of spans) {
    assert.equal(span.name, 'api_stat');
    assert.deepEqual(span.attributes.map(([k]) => k),
      ['dim_9', 'dim_0', 'indsum_0', 'indsum_1', 'indsum_2', 'dim_1', 'dim_2', 'indavg_0']);
    assert.equal(attrs(span).dim_9, '1.5.0');
    assert.ok(span.ended);
    assert.equal(span.endArgs, 0);
  }
  const sum = (category, key) => spans.filter((s) => attrs(s).dim_0 === category)
    .reduce((total, s) => total + attrs(s)[key], 0);
  assert.equal(sum('ReportTest', 'indsum_0'), 4);
  assert.equal(sum('ReportTest', 'indsum_1'), 4);
  const thousand = spans.filter((s) => attrs(s).dim_0 === 'ReportTest1000').map(attrs);
  assert.equal(thousand.length, 1);
  assert.deepEqual(thousand[0], {
    dim_9: '1.5.0', dim_0: 'ReportTest1000', indsum_0: 1, indsum_1: 0, indsum_2: 1000,
    dim_1: -1, dim_2: '', indavg_0: 1000,
  });
  assert.ok(r.out.includes('RegisterTracer end'));
  assert.ok(r.out.includes('RegisterTrelkReporter end'));
});

test('samples of one category are summed, keeping the first failure', () => {
  for (const fromWorker of [false, true]) {
    const r = run(`
      const spans = [];
      m.RegisterTracer(recordingTracer(spans));
      t.reportAsync('open', 10, 0, '', ${fromWorker});
      t.reportAsync('open', 30, 5, 'm5', ${fromWorker});
      t.reportAsync('open', 20, 7, 'm7', ${fromWorker});
      until(() => spans.length >= 1).then(() => finish(spans.map(attrs)));
    `);
    assert.deepEqual(resultOf(r), [{
      dim_9: '1.5.0', dim_0: 'open', indsum_0: 3, indsum_1: 2, indsum_2: 60, dim_1: 5,
      dim_2: 'm5', indavg_0: 30,
    }], `fromWorker ${fromWorker}`);
  }
});

test('a steady stream of samples gives at most one span per category every 500 ms', () => {
  const r = run(`
    const spans = [];
    m.RegisterTracer(recordingTracer(spans));
    let sent = 0;
    let most = 0;
    const flushesBefore = t.statisticsFlushes().flushes;
    const of = (category) => spans.filter((s) => attrs(s).dim_0 === category);
    const counted = (category) => of(category).reduce((n, s) => n + attrs(s).indsum_0, 0);
    const timer = setInterval(() => {
      t.reportAsync('a', 1, 0, '');
      t.reportAsync('b', 2, 0, '', true);
      sent += 1;
      most = Math.max(most, t.flushWaits().current);
    }, 50);
    // The stream lasts until each category has had three spans. A flush that
    // waited and found that a sample's own flush came first ends; the samples
    // after that flush go with the flush of a later sample. So once no flush
    // waits, one more pair goes out until every sample has been counted.
    const drained = () => {
      if (counted('a') === sent && counted('b') === sent) return true;
      if (t.flushWaits().current === 0) {
        t.reportAsync('a', 1, 0, '');
        t.reportAsync('b', 2, 0, '', true);
        sent += 1;
      }
      return false;
    };
    until(() => of('a').length >= 3 && of('b').length >= 3).then(() => clearInterval(timer))
      .then(() => until(drained)).then(() => {
        const flushes = t.statisticsFlushes();
        finish({ spans: spans.map(attrs), sent, most, mostEver: t.flushWaits().most,
                 flushes: flushes.flushes - flushesBefore, shortestGapMs: flushes.shortestGapMs });
      });
  `);
  const { spans, sent, most, mostEver, flushes, shortestGapMs } = resultOf(r);
  assert.ok(most <= 1 && mostEver <= 1, `waiting flushes: ${most}, ${mostEver}`);
  // The flush times are the native side's own: when a span reaches the script
  // thread does not matter.
  assert.ok(shortestGapMs >= 500, `flushes ${shortestGapMs} ms apart`);
  for (const category of ['a', 'b']) {
    const ofCategory = spans.filter((s) => s.dim_0 === category);
    assert.ok(ofCategory.length >= 3, `${category}: ${ofCategory.length} spans`);
    assert.ok(ofCategory.length <= flushes,
      `${category}: ${ofCategory.length} spans from ${flushes} flushes`);
    const counted = ofCategory.reduce((total, s) => total + s.indsum_0, 0);
    assert.equal(counted, sent, `${category}: every sample is counted once`);
  }
});

test('without a tracer no span starts; the next sample after one registers flushes all', () => {
  const r = run(`
    const spans = [];
    t.reportAsync('a', 1, 0, '');
    t.reportAsync('b', 2, 0, '');
    sleep(700).then(() => {
      m.RegisterTracer(recordingTracer(spans));
      t.reportAsync('c', 3, 0, '');
      return until(() => spans.length >= 3);
    }).then(() => finish(spans.map((s) => attrs(s).dim_0)));
  `);
  assert.deepEqual(resultOf(r), ['a', 'b', 'c']);
  assert.ok(r.out.some((l) => /^shouldFlush failed again, the current time duration is \d+$/.test(l)),
    r.stdout);
});

test('faulty tracers are skipped with their line and the others still get spans', () => {
  const faulty = [
    ['{ startSpan: 5 }', 'startSpan is not function'],
    ['{ startSpan() { return 5; } }', 'span is not object'],
    ['{ startSpan() { return { end() {} }; } }', 'setAttribute is not function'],
    ['{ startSpan() { return { setAttribute() {} }; } }', 'end is not function'],
    ['{ startSpan() { return { setAttribute() { throw new Error("boom"); }, end() {} }; } }',
      'Napi Error: boom'],
  ];
  for (const [tracer, line] of faulty) {
    const r = run(`
      const spans = [];
      m.RegisterTracer(${tracer});
      const fnSpans = [];
      // A span may also be a function.
      m.RegisterTracer({ startSpan() {
        const span = function () {};
        span.setAttribute = (k, v) => fnSpans.push(k);
        span.end = () => fnSpans.push('end');
        return span;
      } });
      m.RegisterTracer(recordingTracer(spans));
      t.reportAsync('x', 1, 0, '');
      t.reportAsync('y', 1, 0, '');
      until(() => spans.length >= 2)
        .then(() => finish({ names: spans.map((s) => attrs(s).dim_0), fnSpans }));
    `);
    const { names, fnSpans } = resultOf(r);
    assert.deepEqual(names, ['x', 'y'], tracer);
    assert.equal(fnSpans.filter((k) => k === 'end').length, 2, tracer);
    assert.deepEqual(r.err, [line, line], tracer);
  }
});

test('a tracer may change the tracers from inside startSpan', () => {
  const r = run(`
    const first = [];
    const second = [];
    const inner = recordingTracer(first);
    let swapped = false;
    m.RegisterTracer({ startSpan(name) {
      if (!swapped) {
        swapped = true;
        m.UnRegisterTracers();
        m.RegisterTracer(recordingTracer(second));
      }
      return inner.startSpan(name);
    } });
    t.reportAsync('x', 1, 0, '');
    t.reportAsync('y', 1, 0, '');
    until(() => first.length >= 2).then(() => {
      t.reportAsync('z', 1, 0, '');
      return until(() => second.length >= 1);
    }).then(() => finish({
      first: first.map((s) => [attrs(s).dim_0, s.ended]),
      second: second.map((s) => attrs(s).dim_0),
    }));
  `);
  // The flush under way keeps its tracers; the new one counts from the next flush.
  assert.deepEqual(resultOf(r), { first: [['x', true], ['y', true]], second: ['z'] });
});

test('a record submitted before any reporter reaches the first one', () => {
  const r = run(`
    t.submitReport(5, 'early', [['c2', 'x']]);
    t.submitReport(6, 'from a worker', [], true);
    sleep(200).then(() => {
      const records = [];
      m.RegisterTrelkReporter({ report(record) { records.push(record); } });
      return until(() => records.length >= 2).then(() => finish(records));
    });
  `);
  assert.deepEqual(resultOf(r), [
    { category: 5, msg: 'early', c2: 'x' },
    { category: 6, msg: 'from a worker' },
  ]);
});

test('record objects carry their keys in order and media events their own values', () => {
  const r = run(`
    const records = [];
    m.RegisterTrelkReporter({ report(record) { records.push(record); } });
    t.submitReport(1, 'keys', [
      ['zz', 'last'], ['w_succ', false], ['wl_avgv3', 3], ['bl1', true], ['aa', 'first'],
      ['c5', 5], ['wl_avgv2', '7'], ['c1', 'one'], ['wl_avgv1', 1],
    ]);
    t.reportMediaEvent('open', 12, true, '', [['c1', 'x'], ['c2', 'kept']]);
    t.reportMediaEvent('seek', 0, false, 'it failed', [], true);
    until(() => records.length >= 3).then(() => finish(records.map((rec) => Object.entries(rec))));
  `);
  const [keys, media, failed] = resultOf(r);
  assert.deepEqual(keys, [
    ['category', 1], ['msg', 'keys'], ['c1', 'one'], ['c5', 5], ['bl1', true],
    ['wl_avgv1', 1], ['wl_avgv3', 3], ['w_succ', 0], ['aa', 'first'], ['wl_avgv2', '7'],
    ['zz', 'last'],
  ]);
  assert.deepEqual(Object.fromEntries(media), {
    category: 194, msg: 'open', c1: 'open', c2: 'kept', wl_avgv1: 12, w_succ: 1,
    c19: '1.5.0', c20: '',
  });
  assert.deepEqual(Object.fromEntries(failed).msg, 'it failed');
  assert.deepEqual(Object.fromEntries(failed).w_succ, 0);
});

test('a throwing reporter does not stop the delivery', () => {
  const r = run(`
    const calls = [];
    t.submitReport(1, 'first', []);
    t.submitReport(2, 'second', []);
    m.RegisterTrelkReporter({ report(record) {
      calls.push('r1 ' + record.msg);
      if (record.msg === 'first') throw new Error('boom');
    } });
    m.RegisterTrelkReporter({ report(record) { calls.push('r2 ' + record.msg); } });
    until(() => calls.length >= 4).then(() => finish(calls));
  `);
  assert.deepEqual(resultOf(r), ['r1 first', 'r1 second', 'r2 first', 'r2 second']);
  assert.deepEqual(r.err, ['Napi Error: boom']);
});

test('a reporter may unregister the reporters from inside report', () => {
  const r = run(`
    const calls = [];
    m.RegisterTrelkReporter({ report(record) {
      calls.push('a ' + record.msg);
      m.UnRegisterTrelkReporters();
      calls.push('unregistered, refs ' + t.refCount());
    } });
    t.submitReport(1, 'one', []);
    until(() => calls.length >= 2).then(() => {
      t.submitReport(2, 'two', []);  // no reporter: waits in the queue
      return sleep(200);
    }).then(() => {
      m.RegisterTrelkReporter({ report(record) { calls.push('b ' + record.msg); } });
      return until(() => calls.length >= 3);
    }).then(() => finish(calls));
  `, { timeout: 10000 });
  const calls = resultOf(r);
  assert.equal(calls[0], 'a one');
  assert.match(calls[1], /^unregistered, refs \d+$/);
  assert.deepEqual(calls.slice(2), ['b two']);
});

test('records taken by a delivery that lost its reporters wait for the next one', () => {
  const r = run(`
    const calls = [];
    for (let i = 0; i < 20; ++i) {
      m.RegisterTrelkReporter({ report(record) { calls.push('lost ' + record.msg); } });
      t.submitReport(i, 'r' + i, [], true);
      m.UnRegisterTrelkReporters();
    }
    sleep(300).then(() => {
      m.RegisterTrelkReporter({ report(record) { calls.push(record.msg); } });
      return until(() => calls.length >= 20);
    }).then(() => finish(calls));
  `);
  const calls = resultOf(r);
  assert.deepEqual(calls, Array.from({ length: 20 }, (_, i) => 'r' + i));
});

test('after every receiver is unregistered the process exits by itself', () => {
  const r = run(`
    const noop = { report() {}, startSpan() { return { setAttribute() {}, end() {} }; } };
    m.RegisterTrelkReporter(noop);
    m.RegisterTrelkReporter(noop);
    m.RegisterTracer(noop);
    m.RegisterTracer(noop);
    m.UnRegisterTrelkReporters();
    m.UnRegisterTracers();
    // The deliveries started by the registrations give theirs back as they end.
    const poll = () => (t.refCount() === 0
      ? console.log(JSON.stringify({ left: 0 })) : setTimeout(poll, 5));
    poll();
  `, { timeout: 10000 });
  assert.deepEqual(resultOf(r), { left: 0 });
  assert.equal(r.out.at(-1), 'Mardel Cleaning ...');
});
