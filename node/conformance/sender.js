'use strict';
// The package's send behind the dedive command's interface, for dedive-conformance:
// "sender.js 9|8 [TEXT]" exits 0 when it set the event, 2 when it did not, and 1 for an
// unusable command line.
const fs = require('node:fs');
const dedive = require('dedive');

const [signal, ...rest] = process.argv.slice(2);
const request = { 9: 'kill', 8: 'interrupt' }[signal];
if (request === undefined || rest.length > 1) {
  fs.writeSync(2, 'usage: sender.js 9|8 [TEXT]\n');
  process.exit(1);
}
try {
  dedive.send(request, rest[0]);
} catch (error) {
  fs.writeSync(2, `${error.message}\n`);
  process.exit(2);
}
