'use strict';
// dedive for Node: a program becomes a target of dedive's kill and interrupt requests, and
// sends them, stops a target and waits for its end, on libdedive (the addon in prebuilds/).

const { EventEmitter } = require('node:events');
const path = require('node:path');

const addonPath = path.join(__dirname, 'prebuilds', `${process.platform}-${process.arch}`,
  'dedive.node');
let binding;
try {
  binding = require(addonPath);
} catch (error) {
  throw new Error(`dedive: no prebuilt addon for ${process.platform}-${process.arch} ` +
    `(${addonPath}): ${error.message}`, { cause: error });
}

const KILL = 9;
const INTERRUPT = 8;
const requestNumbers = { kill: KILL, interrupt: INTERRUPT };
const requestNames = { [KILL]: 'kill', [INTERRUPT]: 'interrupt' };

// The library's errors by number, as Node names its own.
const codes = {
  1: 'EINVAL', 2: 'ENAMETOOLONG', 3: 'ENAMETAKEN', 4: 'ENOMEM', 5: 'EINTR', 6: 'ESYSTEM',
  7: 'EFORKED', 8: 'ENOTARGET', 9: 'EACCES', 10: 'ENOTEVENT', 11: 'ENOTSET', 12: 'ETIMEDOUT',
  13: 'ENOPRIV', 14: 'EOTHEROWNER',
};

class DediveError extends Error {
  constructor(error, systemError, syscall, eventName) {
    const code = codes[error] || 'ESYSTEM';
    const about = eventName == null ? '' : ` '${eventName}'`;
    super(`${code}: ${binding.errorText(error)}, ${syscall}${about}`);
    this.name = 'DediveError';
    this.code = code;
    if (systemError) {
      this.errno = systemError;
    }
    this.syscall = syscall;
    if (eventName != null) {
      this.eventName = eventName;
    }
  }
}

class AbortError extends Error {
  constructor(reason) {
    super('The operation was aborted', { cause: reason });
    this.name = 'AbortError';
    this.code = 'ABORT_ERR';
  }
}

function checkInstance(instance) {
  if (instance !== undefined && instance !== null && typeof instance !== 'string') {
    throw new TypeError('dedive: the instance must be a string, null or undefined');
  }
  return instance ?? null;
}

function checkOptions(options, known) {
  if (options === undefined || options === null) {
    return {};
  }
  if (typeof options !== 'object') {
    throw new TypeError('dedive: the options must be an object');
  }
  for (const key of Object.keys(options)) {
    if (!known.includes(key)) {
      throw new TypeError(`dedive: unknown option ${key}`);
    }
  }
  return options;
}

// true for the global scope: 'session' (the default) or 'global'.
function isGlobal(scope) {
  if (scope === undefined || scope === 'session') {
    return false;
  }
  if (scope === 'global') {
    return true;
  }
  throw new TypeError("dedive: scope must be 'session' or 'global'");
}

function requestNumber(request) {
  const number = requestNumbers[request];
  if (number === undefined) {
    throw new TypeError("dedive: the request must be 'kill' or 'interrupt'");
  }
  return number;
}

// What process.on('exit') closes: every target still listening, so that its events go
// however the program ends, unless the system kills it.
const listening = new Set();
process.on('exit', () => {
  for (const target of listening) {
    target.close();
  }
});

// What only listen() holds: a Target is made by it, never by new.
const making = Symbol('dedive.listen');

class Target extends EventEmitter {
  #handle;
  #closed = false;
  #iterators = new Set();

  constructor(token, handle) {
    if (token !== making) {
      throw new TypeError('dedive: a Target is made by dedive.listen()');
    }
    super();
    this.#handle = handle;
  }

  static create(instance, options) {
    const global = isGlobal(options.scope);
    const posixMode = options.posixMode ?? 0;
    if (!Number.isInteger(posixMode) || posixMode < 0 || posixMode > 0o777) {
      throw new TypeError('dedive: posixMode must be a file mode, as 0o620');
    }
    const sddl = options.windowsSddl ?? null;
    if (sddl !== null && typeof sddl !== 'string') {
      throw new TypeError('dedive: windowsSddl must be a string');
    }
    let target = null;
    const [error, systemError, handle] = binding.listen(instance, global, posixMode, sddl,
      () => target.#takeAll());
    if (error !== 0) {
      throw new DediveError(error, systemError, 'listen', binding.nameOf(KILL, instance, global));
    }
    target = new Target(making, handle);
    listening.add(target);
    return target;
  }

  // Called by the loop when a request may be pending: each is taken and emitted, kill first.
  #takeAll() {
    while (!this.#closed) {
      const [error, systemError, request] = binding.take(this.#handle);
      if (error !== 0) {
        this.emit('error', new DediveError(error, systemError, 'take', this.eventName('kill')));
        return;
      }
      if (request === 0) {
        return;
      }
      const name = requestNames[request];
      for (const iterator of this.#iterators) {
        iterator.push(name);
      }
      this.emit('request', name);
    }
  }

  // The event name of the kill or the interrupt event, or null once closed.
  eventName(request) {
    return this.#closed ? null : binding.eventName(this.#handle, requestNumber(request));
  }

  get closed() {
    return this.#closed;
  }

  // Removes the events; safe twice. Emits 'close' once.
  close() {
    if (this.#closed) {
      return;
    }
    this.#closed = true;
    listening.delete(this);
    binding.close(this.#handle);
    for (const iterator of this.#iterators) {
      iterator.end();
    }
    process.nextTick(() => this.emit('close'));
  }

  ref() {
    if (!this.#closed) {
      binding.setReferenced(this.#handle, true);
    }
    return this;
  }

  unref() {
    if (!this.#closed) {
      binding.setReferenced(this.#handle, false);
    }
    return this;
  }

  // The requests in order as they are taken, from the moment the iterator is made, until the
  // target is closed; a break or return ends it, and leaves the target open.
  [Symbol.asyncIterator]() {
    const queue = [];
    const waiting = [];
    let done = this.#closed;
    const iterators = this.#iterators;
    const iterator = {
      push(name) {
        if (waiting.length > 0) {
          waiting.shift()({ value: name, done: false });
        } else {
          queue.push(name);
        }
      },
      end() {
        done = true;
        iterators.delete(iterator);
        for (const resolve of waiting.splice(0)) {
          resolve({ value: undefined, done: true });
        }
      },
      next() {
        if (queue.length > 0) {
          return Promise.resolve({ value: queue.shift(), done: false });
        }
        if (done) {
          return Promise.resolve({ value: undefined, done: true });
        }
        return new Promise((resolve) => waiting.push(resolve));
      },
      return() {
        iterator.end();
        queue.length = 0;
        return Promise.resolve({ value: undefined, done: true });
      },
      [Symbol.asyncIterator]() {
        return iterator;
      },
    };
    if (!done) {
      iterators.add(iterator);
    }
    return iterator;
  }
}

function listen(instance, options) {
  return Target.create(checkInstance(instance),
    checkOptions(options, ['posixMode', 'windowsSddl', 'scope']));
}

// The owner a sender asks for: a user name or a uid on POSIX, an account or a SID on
// Windows; none: whoever's event it is.
function checkOwner(owner) {
  if (owner !== undefined && owner !== null && typeof owner !== 'string') {
    throw new TypeError('dedive: owner must be a string (a user or a uid; on Windows an account or a SID)');
  }
  return owner ?? null;
}

function send(request, instance, options) {
  const number = requestNumber(request);
  instance = checkInstance(instance);
  options = checkOptions(options, ['scope', 'owner']);
  const global = isGlobal(options.scope);
  const [error, systemError] = binding.send(number, instance, global, checkOwner(options.owner));
  if (error !== 0) {
    throw new DediveError(error, systemError, 'send', binding.nameOf(number, instance, global));
  }
}

function waitFor(instance, options, stop) {
  return new Promise((resolve, reject) => {
    instance = checkInstance(instance);
    options = checkOptions(options, ['timeout', 'signal', 'scope', 'owner']);
    const global = isGlobal(options.scope);
    const owner = checkOwner(options.owner);
    const timeout = options.timeout ?? Infinity;
    if (typeof timeout !== 'number' || Number.isNaN(timeout) || timeout < 0) {
      throw new TypeError('dedive: timeout must be a number of milliseconds, 0 or more');
    }
    const { signal } = options;
    if (signal !== undefined && !(signal instanceof AbortSignal)) {
      throw new TypeError('dedive: signal must be an AbortSignal');
    }
    if (signal?.aborted) {
      throw new AbortError(signal.reason);
    }
    const onAbort = () => binding.abort(handle);
    const handle = binding.waitForEnd(instance, global, owner,
      timeout === Infinity ? -1 : Math.min(Math.ceil(timeout), 2 ** 31 - 1), stop,
      (error, systemError, aborted) => {
        signal?.removeEventListener('abort', onAbort);
        if (aborted) {
          reject(new AbortError(signal.reason));
        } else if (error !== 0) {
          reject(new DediveError(error, systemError, stop ? 'stop' : 'waitForEnd',
            binding.nameOf(KILL, instance, global)));
        } else {
          resolve();
        }
      });
    signal?.addEventListener('abort', onAbort, { once: true });
  });
}

// Resolves once the target of the instance text has ended (at once when there is none).
function waitForEnd(instance, options) {
  return waitFor(instance, options, false);
}

// Sends kill, then resolves once that target has ended.
function stop(instance, options) {
  return waitFor(instance, options, true);
}

module.exports = { listen, send, stop, waitForEnd, Target, DediveError };
