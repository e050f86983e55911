'use strict';
// What one request costs a Node program that sends it: the median time of one dedive.send,
// beside child_process.spawnSync of the dedive command for the same request, each to a
// target of this process; and from dedive.send to the target's 'request' listener.
//
//   node node_send.js PACKAGE DEDIVE RUNS
//
// Prints the three medians in microseconds.
const { spawnSync } = require('node:child_process');
const { once } = require('node:events');

const [packageDir, command, runsText] = process.argv.slice(2);
const runs = Number(runsText);
if (!packageDir || !command || !(runs >= 1 && runs <= 100000)) {
  console.error('usage: node node_send.js PACKAGE DEDIVE RUNS (1 to 100000)');
  process.exit(1);
}
const dedive = require(packageDir);

const microseconds = (start) => Number(process.hrtime.bigint() - start) / 1000;
const median = (samples) => {
  const sorted = [...samples].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

async function main() {
  const text = `node-send-${process.pid}`;
  const target = dedive.listen(text);
  const send = [];
  const spawn = [];
  const wake = [];
  for (let i = 0; i < runs; i += 1) {
    let start = 0n;
    const woken = once(target, 'request').then(() => wake.push(microseconds(start)));
    start = process.hrtime.bigint();
    dedive.send('interrupt', text);
    send.push(microseconds(start));
    await woken;
    start = process.hrtime.bigint();
    const result = spawnSync(command, ['-8', text], { stdio: 'ignore' });
    spawn.push(microseconds(start));
    if (result.status !== 0) {
      throw new Error(`${command} -8 ${text} exited with ${result.status}`);
    }
    await once(target, 'request');
  }
  target.close();
  console.log([send, spawn, wake].map((samples) => median(samples).toFixed(1)).join(' '));
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
