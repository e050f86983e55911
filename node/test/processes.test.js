'use strict';
// The package beside other processes: the dedive command, the C sample target, the Go and
// Python packages, the example server, and what keeps a Node process alive.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const { test } = require('node:test');
const dedive = require('dedive');
const { text, start, said, run, script } = require('./support');

const command = process.env.DEDIVE_COMMAND;
const sample = process.env.DEDIVE_SAMPLE_TARGET;
const node = process.execPath;

function nodeTarget(t, instance) {
  return start(t, node, [script('conformance/target.js')], { env: { DEDIVE_INSTANCE: instance } });
}

test('the command reaches a Node target, which ends on kill and leaves no event', async (t) => {
  const instance = text('command');
  const target = nodeTarget(t, instance);
  await said(target, 'ready');
  assert.equal(run(command, ['8', instance]), 0);
  await said(target, 'interrupt');
  assert.equal(run(command, ['-9', instance]), 0);
  assert.deepEqual(await target.ended(), { code: 0, signal: null });
  assert.deepEqual(target.lines(), ['ready', 'interrupt', 'kill']);
  assert.equal(run(command, ['9', instance]), 2);
});

// Each program runs as `PROGRAM 9|8 TEXT` and exits 0 once it set the event.
const senders = [
  ['the command', command, []],
  ['the Node sender', node, [script('conformance/sender.js')]],
  ['the Go sender', process.env.DEDIVE_GO_SENDER, [], 'DEDIVE_GO_SENDER'],
];
for (const [name, program, args, variable] of senders) {
  test(`${name} reaches a Node target`, { skip: !program && `${variable} names none` },
    async (t) => {
      const instance = text('sender');
      const target = nodeTarget(t, instance);
      await said(target, 'ready');
      assert.equal(run(program, [...args, '8', instance]), 0);
      await said(target, 'interrupt');
      assert.equal(run(program, [...args, '9', instance]), 0);
      assert.equal((await target.ended()).code, 0);
      assert.equal(run(program, [...args, '8', instance]), 2);
    });
}

// Each target prints a line once its events stand and ends on kill.
const targets = [
  ['the C sample target', sample, (instance) => [instance], /^waiting on /],
  ['the Go target', process.env.DEDIVE_GO_TARGET, () => [], 'ready', 'DEDIVE_GO_TARGET'],
  ['the Python package\'s target', process.env.DEDIVE_PYTHON_PACKAGE,
    (instance) => ['-c', 'import dedive, sys\nwith dedive.Target(sys.argv[1]) as t:\n' +
      '    print("ready", flush=True)\n    while t.wait() is not dedive.KILL:\n' +
      '        print("interrupt", flush=True)\n', instance], 'ready',
    'DEDIVE_PYTHON_PACKAGE'],
];
for (const [name, program, args, ready, variable] of targets) {
  test(`send, stop and waitForEnd reach ${name}`,
    { skip: !program && `${variable} names none` }, async (t) => {
      const instance = text('target');
      const target = start(t, program, args(instance), { env: { DEDIVE_INSTANCE: instance } });
      await said(target, ready);
      dedive.send('interrupt', instance);
      await assert.rejects(dedive.waitForEnd(instance, { timeout: 20 }), { code: 'ETIMEDOUT' });
      await dedive.stop(instance, { timeout: 60000 });
      // stop resolved once the target's events were gone: the process is ending, or has.
      assert.equal((await target.ended()).code, 0);
      assert.throws(() => dedive.send('kill', instance), { code: 'ENOTARGET' });
    });
}

test('the Python package stops a Node target',
  { skip: !process.env.DEDIVE_PYTHON_PACKAGE && 'DEDIVE_PYTHON_PACKAGE names none' },
  async (t) => {
    const instance = text('python');
    const target = nodeTarget(t, instance);
    await said(target, 'ready');
    assert.equal(run(process.env.DEDIVE_PYTHON_PACKAGE,
      ['-m', 'dedive', 'stop', '--timeout', '60', instance]), 0);
    assert.deepEqual(target.lines(), ['ready', 'kill']);
    assert.equal((await target.ended()).code, 0);
  });

const keepsAlive = `
const fs = require('node:fs');
const dedive = require('dedive');
const target = dedive.listen(process.argv[1]);
const how = process.argv[2];
if (how === 'unref') target.unref();
if (how === 'unref-ref') target.unref().ref();
target.on('request', (request) => { fs.writeSync(1, request + '\\n'); target.close(); });
fs.writeSync(1, 'ready\\n');
if (how === 'exit') process.exit(3);
if (how === 'throw') setImmediate(() => { throw new Error('thrown'); });
`;

// Whether the events of the instance text stand: on POSIX its FIFOs, which a dead target
// would leave behind; on Windows what the command finds.
function eventsStand(instance) {
  if (process.platform === 'win32') {
    return run(command, ['8', instance]) === 0;
  }
  const folder = fs.existsSync('/dev/shm') ? '/dev/shm' : '/tmp';
  return ['VQ_KILL_EVENT', 'VQ_INTERRUPT_EVENT'].some((base) => fs.existsSync(`${folder}/event.${base}_${instance}`));
}

// However the process ends but by a kill of the system's, its events go with it.
const endings = [
  ['whose only target is unref\'d ends by itself', 'unref', 0],
  ['that calls process.exit', 'exit', 3],
  ['that throws', 'throw', 1],
];
for (const [name, how, code] of endings) {
  test(`a process ${name}, and removes its events`, async (t) => {
    const instance = text(how);
    const started = start(t, node, ['-e', keepsAlive, instance, how]);
    assert.deepEqual(await started.ended(), { code, signal: null });
    assert.equal(started.lines()[0], 'ready');
    assert.equal(eventsStand(instance), false);
  });
}

for (const how of ['listening', 'unref-ref']) {
  test(`a ${how} target keeps its process alive until kill`, async (t) => {
    const instance = text(how);
    const started = start(t, node, ['-e', keepsAlive, instance, how]);
    await said(started, 'ready');
    // Still there a while later: a process that nothing kept alive would have ended.
    await assert.rejects(dedive.waitForEnd(instance, { timeout: 300 }), { code: 'ETIMEDOUT' });
    dedive.send('kill', instance);
    assert.deepEqual(await started.ended(), { code: 0, signal: null });
    assert.deepEqual(started.lines(), ['ready', 'kill']);
  });
}

function get(port) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, agent: false }, (response) => {
      let body = '';
      response.on('data', (chunk) => { body += chunk; });
      response.on('end', () => resolve(body));
    }).on('error', reject);
  });
}

test('the example server serves, logs an interrupt and goes on, and exits 0 on kill',
  async (t) => {
    const instance = text('server');
    const server = start(t, node, [script('examples/http-server.js'), instance]);
    const listening = await said(server, /^listening on \d+$/);
    const port = Number(listening.slice('listening on '.length));
    assert.equal(await get(port), 'hello\n');
    assert.equal(run(command, ['8', instance]), 0);
    await said(server, 'interrupt: going on');
    assert.equal(await get(port), 'hello\n');
    assert.equal(run(command, ['9', instance]), 0);
    assert.deepEqual(await server.ended(), { code: 0, signal: null });
    assert.deepEqual(server.lines().slice(1), ['interrupt: going on', 'kill: closing', 'closed']);
    await assert.rejects(get(port), { code: 'ECONNREFUSED' });
  });
