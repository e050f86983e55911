// Checked by tsc --noEmit (node/test.sh): the package's types as a user's program meets them.
import * as dedive from 'dedive';

async function main(): Promise<void> {
  const target: dedive.Target = dedive.listen('worker-1', { scope: 'session', posixMode: 0o620 });
  target.on('request', (request: dedive.Request) => {
    if (request === 'kill') {
      target.close();
    }
  });
  for await (const request of target) {
    const kind: 'kill' | 'interrupt' = request;
    console.log(kind, target.eventName('kill')?.length);
  }
  target.unref().ref();
  try {
    dedive.send('interrupt', 'worker-1', { scope: 'global', owner: 'worker' });
    await dedive.stop('worker-1', { timeout: 10000, signal: AbortSignal.timeout(20000) });
    await dedive.waitForEnd(null, { owner: 'S-1-5-18' });
  } catch (error) {
    if (error instanceof dedive.DediveError && error.code === 'ENOTARGET') {
      console.log(error.syscall, error.eventName, error.errno);
    }
  }
  // @ts-expect-error: not a request
  dedive.send('terminate', 'worker-1');
  // @ts-expect-error: not a scope
  dedive.listen('worker-1', { scope: 'machine' });
}

void main();
