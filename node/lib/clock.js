'use strict';
// The harness's own time. Its limits (ready(), every wait, every command of
// the tool) must hold whatever a test has faked: fake timers (Jest's,
// Vitest's, @sinonjs/fake-timers, node:test's mock.timers) replace the
// global setTimeout, clearTimeout and Date, and some of them node:timers'
// exports and performance.now as well, once installed. So the functions
// are taken here, when the package is loaded, which is before any test
// runs: a test file requires the package at its top.

const timers = require('node:timers');
const { performance } = require('node:perf_hooks');

const { setTimeout, clearTimeout } = timers;
const performanceNow = performance.now.bind(performance);

/** Milliseconds on a clock that only goes forward. */
function now() {
  return performanceNow();
}

/** Resolves after ms milliseconds of real time. */
function sleep(ms) {
  return new Promise((resolve) => { setTimeout(resolve, ms); });
}

module.exports = { setTimeout, clearTimeout, now, sleep };
