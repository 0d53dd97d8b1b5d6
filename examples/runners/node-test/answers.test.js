'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { answered, mockTimers, printers } = require('../scenarios');

test('plotter-a1 is answered while node:test mocks the timers', async (t) => {
  const document = await answered(printers[0], {
    fakeTimers: () => mockTimers(t, ['setTimeout', 'setInterval', 'Date']),
  });
  assert.match(document, /<status>Awake<\/status>/);
});
