'use strict';
// The package in one process: its targets, what send reaches, the waits, and the errors.
const assert = require('node:assert/strict');
const { once } = require('node:events');
const fs = require('node:fs');
const os = require('node:os');
const { test } = require('node:test');
const { Worker } = require('node:worker_threads');
const dedive = require('dedive');
const { text, delay } = require('./support');

const windows = process.platform === 'win32';

function listen(t, instance, options) {
  const target = dedive.listen(instance, options);
  t.after(() => target.close());
  return target;
}

// The next request the target emits, within a generous while.
async function next(target) {
  const [request] = await once(target, 'request', { signal: AbortSignal.timeout(10000) });
  return request;
}

test('each request is emitted once, kill first', async (t) => {
  for (const label of ['ascii', 'ütf-8 ✓']) {
    const instance = text(label);
    const target = listen(t, instance);
    dedive.send('interrupt', instance);
    assert.equal(await next(target), 'interrupt');
    // Sent before the loop turns: three kills and two interrupts are one of each, kill first.
    for (const request of ['interrupt', 'kill', 'kill', 'interrupt', 'kill']) {
      dedive.send(request, instance);
    }
    const seen = [];
    target.on('request', (request) => seen.push(request));
    while (seen.length < 2) {
      await next(target);
    }
    assert.deepEqual(seen, ['kill', 'interrupt']);
    // Nothing was left pending: the interrupt sent now is the next one.
    dedive.send('interrupt', instance);
    await next(target);
    assert.deepEqual(seen, ['kill', 'interrupt', 'interrupt']);
  }
});

test('the target is an async iterator of the same requests, ended by close', async (t) => {
  const instance = text('iterator');
  const target = listen(t, instance);
  const iterated = (async () => {
    const seen = [];
    for await (const request of target) {
      seen.push(request);
      if (request === 'kill') {
        target.close();
      }
    }
    return seen;
  })();
  dedive.send('interrupt', instance);
  await next(target);
  dedive.send('kill', instance);
  assert.deepEqual(await iterated, ['interrupt', 'kill']);
  // A break ends the iterator and leaves the target open.
  const otherInstance = text('iterator-break');
  const other = listen(t, otherInstance);
  dedive.send('interrupt', otherInstance);
  for await (const request of other) {
    assert.equal(request, 'interrupt');
    break;
  }
  assert.equal(other.closed, false);
});

test('a name is one target\'s, and close removes its events, safely twice', async (t) => {
  const instance = text('exclusive');
  const target = listen(t, instance);
  assert.equal(target.eventName('kill'), `VQ_KILL_EVENT_${instance}`);
  assert.equal(target.eventName('interrupt'), `VQ_INTERRUPT_EVENT_${instance}`);
  assert.throws(() => dedive.listen(instance),
    { name: 'DediveError', code: 'ENAMETAKEN', syscall: 'listen', eventName: `VQ_KILL_EVENT_${instance}` });
  const closed = once(target, 'close');
  target.close();
  target.close();
  await closed;
  assert.equal(target.closed, true);
  assert.equal(target.eventName('kill'), null);
  assert.throws(() => dedive.send('kill', instance), { code: 'ENOTARGET' });
  // The name is free again at once.
  listen(t, instance);
});

test('errors name the call, the event and the code', async (t) => {
  const missing = text('missing');
  assert.throws(() => dedive.send('kill', missing), (error) => {
    assert.ok(error instanceof dedive.DediveError);
    assert.ok(error instanceof Error);
    assert.equal(error.code, 'ENOTARGET');
    assert.equal(error.syscall, 'send');
    assert.equal(error.eventName, `VQ_KILL_EVENT_${missing}`);
    assert.match(error.message, /^ENOTARGET: no live target of that name, send 'VQ_KILL_EVENT_/);
    return true;
  });
  const cases = [
    ['a slash', () => dedive.listen(`${text('slash')}/x`), 'EINVAL'],
    ['a name too long', () => dedive.listen('x'.repeat(1100)), 'ENAMETOOLONG'],
    ['a send with a backslash', () => dedive.send('kill', 'a\\b'), 'ENOTARGET'],
  ];
  for (const [what, call, code] of cases) {
    assert.throws(call, { name: 'DediveError', code }, what);
  }
  await assert.rejects(dedive.stop(text('nobody')), { code: 'ENOTARGET', syscall: 'stop' });
  const typeErrors = [
    () => dedive.send('term', 'x'),
    () => dedive.send('kill', 42),
    () => dedive.send('kill', 'x', { scope: 'machine' }),
    () => dedive.listen(text('option'), { mode: 0o620 }),
    () => dedive.listen(text('mode'), { posixMode: 0o1777 }),
    () => dedive.listen(text('sddl'), { windowsSddl: 7 }),
  ];
  typeErrors.push(() => new dedive.Target());
  for (const call of typeErrors) {
    assert.throws(call, TypeError);
  }
  await assert.rejects(dedive.waitForEnd(text('timeout'), { timeout: -1 }), TypeError);
  await assert.rejects(dedive.waitForEnd(text('signal'), { signal: {} }), TypeError);
});

test('waitForEnd: at once without a target, at the time-out with one, and on abort',
  async (t) => {
    await dedive.waitForEnd(text('none'));
    const instance = text('waited');
    const target = listen(t, instance);
    await assert.rejects(dedive.waitForEnd(instance, { timeout: 0 }),
      { code: 'ETIMEDOUT', syscall: 'waitForEnd' });
    await assert.rejects(dedive.waitForEnd(instance, { timeout: 30 }), { code: 'ETIMEDOUT' });
    const aborted = AbortSignal.abort(new Error('before'));
    await assert.rejects(dedive.waitForEnd(instance, { signal: aborted }),
      { name: 'AbortError', code: 'ABORT_ERR', cause: aborted.reason });
    const controller = new AbortController();
    const waiting = dedive.waitForEnd(instance, { signal: controller.signal });
    await delay(50);
    controller.abort();
    await assert.rejects(waiting, { name: 'AbortError' });
    // A wait under way ends when the target closes.
    const ending = dedive.waitForEnd(instance, { timeout: 60000 });
    await delay(50);
    target.close();
    await ending;
  });

test('stop sends kill to a target of this process and resolves once it closed', async (t) => {
  const instance = text('stop');
  const target = listen(t, instance);
  target.on('request', (request) => {
    if (request === 'kill') {
      target.close();
    }
  });
  await dedive.stop(instance, { timeout: 60000 });
  assert.equal(target.closed, true);
});

test('a sender that names the owner sets that owner\'s events and no one else\'s', async (t) => {
  const instance = text('owner');
  const target = listen(t, instance);
  // On POSIX a name or a uid; on Windows an account or a SID (S-1-5-18 is LocalSystem).
  const mine = windows ? [os.userInfo().username] : [os.userInfo().username, String(process.getuid())];
  const other = windows ? 'S-1-5-18' : (process.getuid() === 0 ? 'nobody' : 'root');
  for (const owner of mine) {
    dedive.send('interrupt', instance, { owner });
    assert.equal(await next(target), 'interrupt', owner);
  }
  assert.throws(() => dedive.send('kill', instance, { owner: other }),
    { code: 'EOTHEROWNER', syscall: 'send' });
  await assert.rejects(dedive.stop(instance, { owner: other, timeout: 0 }),
    { code: 'EOTHEROWNER', syscall: 'stop' });
  await assert.rejects(dedive.waitForEnd(instance, { owner: other, timeout: 0 }),
    { code: 'EOTHEROWNER', syscall: 'waitForEnd' });
  assert.throws(() => dedive.send('kill', instance, { owner: 'no-such-user-dtest' }),
    { code: 'EINVAL' });
  assert.throws(() => dedive.send('kill', instance, { owner: 0 }), TypeError);
  // None of the refused calls set the kill event: the interrupt sent now comes first.
  dedive.send('interrupt', instance);
  assert.equal(await next(target), 'interrupt');
  target.on('request', (request) => request === 'kill' && target.close());
  await dedive.stop(instance, { owner: mine[0], timeout: 60000 });
  assert.equal(target.closed, true);
});

test('the global scope', async (t) => {
  const instance = text('global');
  const target = listen(t, instance, { scope: 'global' });
  dedive.send('interrupt', instance, { scope: 'global' });
  assert.equal(await next(target), 'interrupt');
  if (windows) {
    // Its events are in Global\, where a sender of the session does not look.
    assert.equal(target.eventName('kill'), `Global\\VQ_KILL_EVENT_${instance}`);
    assert.throws(() => dedive.send('kill', instance), { code: 'ENOTARGET' });
  } else {
    // POSIX has one namespace.
    dedive.send('kill', instance);
    assert.equal(await next(target), 'kill');
  }
});

test('posixMode gives the FIFOs their mode', { skip: windows && 'POSIX only' }, (t) => {
  const instance = text('mode');
  const target = listen(t, instance, { posixMode: 0o620 });
  const folder = fs.existsSync('/dev/shm') ? '/dev/shm' : '/tmp';
  for (const request of ['kill', 'interrupt']) {
    const mode = fs.lstatSync(`${folder}/event.${target.eventName(request)}`).mode;
    assert.equal(mode & 0o7777, 0o620);
    assert.ok((mode & fs.constants.S_IFMT) === fs.constants.S_IFIFO);
  }
});

test('windowsSddl that the system cannot read is refused', { skip: !windows && 'Windows only' },
  () => {
    assert.throws(() => dedive.listen(text('sddl'), { windowsSddl: 'not SDDL' }),
      { name: 'DediveError' });
  });

// A worker terminated while its target's listener runs, as it can be at any moment.
test('a worker\'s targets go when the worker is terminated, also within a listener',
  async (t) => {
    for (let round = 0; round < 5; round += 1) {
      const instance = text('worker');
      const worker = new Worker(`
        const { parentPort, workerData } = require('node:worker_threads');
        const target = require('dedive').listen(workerData);
        target.on('request', (request) => {
          parentPort.postMessage(request);
          // Still in the listener when the terminate comes.
          for (const end = Date.now() + 50; Date.now() < end;);
        });
        parentPort.postMessage('ready');`, { eval: true, workerData: instance });
      t.after(() => worker.terminate());
      const [first] = await once(worker, 'message');
      assert.equal(first, 'ready');
      dedive.send('interrupt', instance);
      assert.deepEqual(await once(worker, 'message'), ['interrupt']);
      await worker.terminate();
      assert.throws(() => dedive.send('kill', instance), { code: 'ENOTARGET' });
      // The name is free at once: nothing of the worker's target is left.
      listen(t, instance).close();
    }
  });
