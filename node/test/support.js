'use strict';
// What the package's tests share: unique instance texts, the programs of the build they
// run beside the package, and children that end with the test however it ends. The tests
// run against the package installed from its tarball (node/test.sh), never the sources.
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const installed = path.dirname(require.resolve('dedive/package.json'));
assert.equal(path.basename(path.dirname(installed)), 'node_modules',
  `dedive loaded from ${installed}, not from an installed package`);
const app = path.dirname(path.dirname(installed));

let count = 0;
// An instance text of this test alone, in the form the suites' cleanup knows.
function text(label) {
  count += 1;
  return `node-${label}-dtest${process.pid}-${count}`;
}

// Children see the installed package as the tests do.
const childEnvironment = { ...process.env, NODE_PATH: path.dirname(installed) };
const children = new Set();
process.on('exit', () => {
  for (const child of children) {
    child.kill('SIGKILL');
  }
});

// Starts a program whose output goes to a file (Node's own stdout cannot be a pipe under
// Wine), ended with the test; lines() reads what it wrote so far.
function start(t, program, args, options = {}) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'dedive-node-'));
  const file = path.join(folder, 'out');
  const out = fs.openSync(file, 'w');
  const child = spawn(program, args, {
    stdio: ['ignore', out, out], env: { ...childEnvironment, ...options.env },
  });
  fs.closeSync(out);
  children.add(child);
  const exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => {
      children.delete(child);
      resolve({ code, signal });
    });
  });
  t.after(async () => {
    child.kill('SIGKILL');
    await exited;
    fs.rmSync(folder, { recursive: true, force: true });
  });
  const lines = () => fs.readFileSync(file, 'utf8').split(/\r?\n/).filter((line) => line);
  // How it ended, once it has, failing the test after a generous while.
  const ended = () => Promise.race([exited, new Promise((resolve, reject) => {
    setTimeout(() => reject(new Error(`${program} did not end; it wrote ${lines()}`)), 60000)
      .unref();
  })]);
  return { child, ended, lines };
}

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits, half a minute at most, until the child has written the line (a string, or a
// RegExp that it matches); the line.
async function said(started, line) {
  const matches = (each) => (typeof line === 'string' ? each === line : line.test(each));
  for (let i = 0; i < 3000; i += 1) {
    const found = started.lines().find(matches);
    if (found !== undefined) {
      return found;
    }
    if (started.child.exitCode !== null) {
      break;
    }
    await delay(10);
  }
  assert.fail(`no line ${line} in ${JSON.stringify(started.lines())}`);
}

// Runs a program of the build to its end; its exit status.
function run(program, args) {
  const result = spawnSync(program, args, { stdio: 'ignore', env: childEnvironment, timeout: 30000 });
  assert.equal(result.error, undefined);
  return result.status;
}

// The package's own scripts, installed beside the tests.
const script = (name) => path.join(app, name);

module.exports = { text, start, said, run, delay, script, installed };
