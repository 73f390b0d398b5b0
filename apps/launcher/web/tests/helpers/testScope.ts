// The test that is running, for the helpers that wait on the rendered page.
//
// The runner does not stop a test that times out: it reports it and goes on
// to the next test, while the timed-out function resumes at its next await
// and acts on the next test's page. Its act() calls then overlap the next
// test's, which React does not support (the act queue is left to the wrong
// scope and later renders are never flushed), and every later test of the
// file fails. So when a test ends, its scope closes: the step it has under
// way is awaited, it is given a few turns of the event loop to reach its next
// step, and every later step of it throws instead of acting.

export class TestEnded extends Error {
  constructor() {
    super("the test has ended (it timed out); its remaining steps do not run");
  }
}

interface Scope {
  ended: boolean;
  signal: AbortSignal;
}

let current: Scope | null = null;
const underWay = new Set<Promise<unknown>>();

/** Opens the scope of the test about to run; `signal` is aborted when it times out. */
export function openTestScope(signal: AbortSignal): void {
  current = { ended: false, signal };
}

const turn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** Lets the steps and the page's own work under way finish: their promises, then a few turns. */
export async function quiesce(turns = 3): Promise<void> {
  while (underWay.size > 0) await Promise.allSettled([...underWay]);
  for (let i = 0; i < turns; i++) await turn();
  while (underWay.size > 0) await Promise.allSettled([...underWay]);
}

/** Closes the running test's scope once its function has returned or timed out. */
export async function closeTestScope(): Promise<void> {
  if (current !== null) current.ended = true;
  await quiesce();
}

const isOver = (scope: Scope | null) => scope !== null && (scope.ended || scope.signal.aborted);

/**
 * A function that runs steps for the test that is running now: a step of a
 * test whose scope has closed throws `TestEnded` before it starts and after
 * it ends, and a step under way is awaited when its test ends.
 */
export function stepper(): <T>(step: () => Promise<T>) => Promise<T> {
  const scope = current;
  return async <T>(step: () => Promise<T>): Promise<T> => {
    if (isOver(scope)) throw new TestEnded();
    // One promise for the step: act()'s thenable must be awaited only once.
    const running = Promise.resolve(step());
    underWay.add(running);
    let result: T;
    try {
      result = await running;
    } finally {
      underWay.delete(running);
    }
    if (isOver(scope)) throw new TestEnded();
    return result;
  };
}
