'use strict';
// An HTTP server that dedive stops gracefully: `dedive 8 INSTANCE` is logged and the server
// goes on; `dedive 9 INSTANCE` closes it, lets the requests under way finish, and the
// process exits 0.
//
//   node http-server.js INSTANCE [PORT]    (PORT 0 or none: any free port)
const fs = require('node:fs');
const http = require('node:http');
const dedive = require('dedive');

const [instance, port = '0'] = process.argv.slice(2);
// A write to the descriptor, which works on a pipe under Wine too, where Node's stream does not.
const log = (line) => fs.writeSync(1, `${line}\n`);

const server = http.createServer((request, response) => {
  response.end('hello\n');
});
const target = dedive.listen(instance);
target.on('request', (request) => {
  if (request === 'interrupt') {
    log('interrupt: going on');
    return;
  }
  log('kill: closing');
  target.close();
  server.close(() => log('closed'));
  server.closeIdleConnections();
});
server.listen(Number(port), '127.0.0.1', () => log(`listening on ${server.address().port}`));
