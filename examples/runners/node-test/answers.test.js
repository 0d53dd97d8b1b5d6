'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { answered, printers } = require('../scenarios');

test('plotter-a1 is answered while node:test mocks the timers', async (t) => {
  const document = await answered(printers[0], {
    fakeTimers: () => {
      t.mock.timers.enable({ apis: ['setTimeout', 'setInterval', 'Date'] });
      return () => t.mock.timers.reset();
    },
  });
  assert.match(document, /<status>Awake<\/status>/);
});
