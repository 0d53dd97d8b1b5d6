'use strict';
// Fails on purpose: run by failing.test.js in a child run.
const { test } = require('node:test');
const { failingVerify } = require('../scenarios');

test('the client asked twice', async () => {
  await failingVerify();
});
