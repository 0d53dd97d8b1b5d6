'use strict';
const assert = require('node:assert/strict');
const FakeTimers = require('@sinonjs/fake-timers');
const { answered, printers } = require('../scenarios');

describe('Mocha', function () {
  it('answers plotter-a1 under @sinonjs/fake-timers', async function () {
    const document = await answered(printers[0], {
      fakeTimers: () => {
        const clock = FakeTimers.install();
        return () => clock.uninstall();
      },
    });
    assert.match(document, /<status>Awake<\/status>/);
  });
});
