'use strict';
// Fails on purpose: run by failing.test.js in a child run.
const { failingVerify } = require('../scenarios');

it('the client asked twice', async function () {
  await failingVerify();
});
