'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { answered, failsInChildRun, printers } = require('../scenarios');

test('a second scenario in the same process', async () => {
  assert.match(await answered(printers[1]), /<status>Busy<\/status>/);
});

test('a failing verify fails its test, with its message', () => {
  failsInChildRun(process.execPath, ['--test', 'node-test/failing.fixture.js'],
    'failing.fixture.js');
});
