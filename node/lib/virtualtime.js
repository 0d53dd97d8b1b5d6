'use strict';
// The virtual clock's words and steps: instants for FAUXPRINT_EPOCH and
// `clock virtual --at`, spans for `clock advance`, and tick(), which moves
// a test's fake timers and the simulator's clock together.

const largestSpan = Number.MAX_SAFE_INTEGER;

const shown = (value) => (typeof value === 'string' ? JSON.stringify(value) : String(value));

/**
 * An instant as the tool reads it: a Date, milliseconds since the epoch, or
 * an ISO 8601 text with its offset from UTC, passed on as it is.
 */
function instantText(at, name = 'at') {
  if (at instanceof Date) {
    if (Number.isNaN(at.getTime())) throw new RangeError(`${name} is an invalid Date`);
    return at.toISOString();
  }
  if (typeof at === 'number') {
    if (!Number.isSafeInteger(at) || at < 0) {
      throw new RangeError(`${name} must be whole milliseconds since the epoch, not ${shown(at)}`);
    }
    return String(at);
  }
  if (typeof at === 'string' && /^\d{4}-\d{2}-\d{2}T[\d:.]+(Z|[+-]\d{2}:\d{2})$/.test(at)) return at;
  throw new TypeError(`${name} must be a Date, milliseconds since the epoch or an ISO 8601 `
    + `time with its offset from UTC, not ${shown(at)}`);
}

// Whole milliseconds, 0 or more, as the tool's span.
function spanText(ms, name = 'ms') {
  if (typeof ms !== 'number' || !Number.isInteger(ms) || ms < 0 || ms > largestSpan) {
    throw new RangeError(`${name} must be whole milliseconds, 0 or more, not ${shown(ms)}`);
  }
  return `${ms}ms`;
}

// Moves a test's fake clock by ms: sinon's (@sinonjs/fake-timers) or
// Jest's (the jest object), node:test's mock.timers, or a function.
async function tickClient(clock, ms) {
  if (typeof clock === 'function') return clock(ms);
  if (clock && typeof clock.tickAsync === 'function') return clock.tickAsync(ms);
  if (clock && typeof clock.advanceTimersByTimeAsync === 'function') {
    return clock.advanceTimersByTimeAsync(ms);
  }
  if (clock && typeof clock.tick === 'function') return clock.tick(ms);
  if (clock && typeof clock.advanceTimersByTime === 'function') return clock.advanceTimersByTime(ms);
  throw new TypeError('clock must be a fake clock (sinon\'s, Jest\'s jest object, node:test\'s '
    + `mock.timers) or a function of milliseconds, not ${shown(clock)}`);
}

/**
 * Moves the client's fake clock and the simulator's virtual clock by ms
 * together, in steps that end at each cycle's instant: the client's timers
 * due up to that instant run first, then the cycle, whose callbacks a host
 * in this process has run by the time the step ends. advance(ms) runs the
 * simulator's part of a step and resolves with the tool's answer.
 */
async function tick(advance, ms, clock) {
  spanText(ms);
  if (clock === undefined || clock === null) {
    throw new TypeError('tick() needs the fake clock to move with the simulator\'s');
  }
  // Cycles overdue since a forced one run first, and the next is known.
  let state = await advance(0);
  let cycles = state.cycles;
  let left = ms;
  while (left > 0) {
    const untilCycle = Math.max(Date.parse(state.next) - Date.parse(state.time), 0);
    const step = Math.min(untilCycle, left);
    if (step > 0) await tickClient(clock, step);
    state = await advance(step);
    cycles += state.cycles;
    left -= step;
  }
  return cycles;
}

module.exports = { instantText, spanText, tick };
