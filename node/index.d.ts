/// <reference types="node" />
import { EventEmitter } from 'node:events';

/** A request: 'kill' asks the target to end, 'interrupt' to stop its current work. */
export type Request = 'kill' | 'interrupt';

/** Where the events are named: on Windows 'global' is the global namespace ("Global\"). */
export type Scope = 'session' | 'global';

export type ErrorCode =
  | 'ENOTARGET' | 'EACCES' | 'ENOTEVENT' | 'ENOTSET' | 'ENAMETAKEN' | 'ENAMETOOLONG'
  | 'EINVAL' | 'ETIMEDOUT' | 'EFORKED' | 'ENOPRIV' | 'EOTHEROWNER' | 'ENOMEM' | 'EINTR'
  | 'ESYSTEM';

/** What the library said: `code` names it; `errno` is the system's error, where it gave one. */
export class DediveError extends Error {
  readonly code: ErrorCode;
  readonly errno?: number;
  /** The call that failed: 'listen', 'take', 'send', 'stop' or 'waitForEnd'. */
  readonly syscall: string;
  /** The event's name, where the call named one. */
  readonly eventName?: string;
}

export interface ListenOptions {
  /** POSIX: the FIFOs' mode, as 0o620 to let the group send; only write bits beyond the owner. */
  posixMode?: number;
  /** Windows: the events' whole security descriptor, in SDDL. */
  windowsSddl?: string;
  scope?: Scope;
}

export interface SendOptions {
  scope?: Scope;
  /**
   * Whom the target runs as: on POSIX a user name or a uid, on Windows an account
   * ("DOMAIN\\user" or "user") or a SID. An event of anyone else is refused (EOTHEROWNER).
   */
  owner?: string;
}

export interface WaitOptions {
  /** As send's: the wait and stop refuse a target of anyone else (EOTHEROWNER). */
  owner?: string;
  /** Milliseconds; without it the wait has no end. */
  timeout?: number;
  /** Ends the wait, which then rejects with an AbortError. */
  signal?: AbortSignal;
  scope?: Scope;
}

/** A target's two events, listening: it keeps the process alive until closed or unref'd. */
export class Target extends EventEmitter implements AsyncIterable<Request> {
  private constructor();
  /** The event name of the kill or the interrupt event, or null once closed. */
  eventName(request: Request): string | null;
  readonly closed: boolean;
  /** Removes the events; safe twice. */
  close(): void;
  ref(): this;
  unref(): this;
  [Symbol.asyncIterator](): AsyncIterator<Request>;

  on(event: 'request', listener: (request: Request) => void): this;
  on(event: 'error', listener: (error: DediveError) => void): this;
  on(event: 'close', listener: () => void): this;
  once(event: 'request', listener: (request: Request) => void): this;
  once(event: 'error', listener: (error: DediveError) => void): this;
  once(event: 'close', listener: () => void): this;
}

/** Makes this process the target of the instance text (none: the bare names). */
export function listen(instance?: string | null, options?: ListenOptions): Target;
/** Sets the target's kill or interrupt event, as `dedive 9|8 instance` does. */
export function send(request: Request, instance?: string | null, options?: SendOptions): void;
/** Sends kill, then resolves once that target has ended. */
export function stop(instance?: string | null, options?: WaitOptions): Promise<void>;
/** Resolves once the target has ended, at once when there is none. */
export function waitForEnd(instance?: string | null, options?: WaitOptions): Promise<void>;
