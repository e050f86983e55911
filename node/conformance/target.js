'use strict';
// The package's target as dedive-conformance speaks to one: it becomes the target of
// DEDIVE_INSTANCE, prints "ready", a line for each request it takes, and exits 0 once it
// took kill; "taken" and status 3 when the name is taken. The tests start it too.
const fs = require('node:fs');
const dedive = require('dedive');

// Under Wine, Node's stdout stream cannot open a pipe; a write to the descriptor can.
const say = (line) => fs.writeSync(1, `${line}\n`);

let target;
try {
  target = dedive.listen(process.env.DEDIVE_INSTANCE);
} catch (error) {
  if (error.code === 'ENAMETAKEN') {
    say('taken');
    process.exit(3);
  }
  fs.writeSync(2, `${error.message}\n`);
  process.exit(2);
}
say('ready');
target.on('request', (request) => {
  say(request);
  if (request === 'kill') {
    target.close();
  }
});
