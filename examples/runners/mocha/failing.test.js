'use strict';
const assert = require('node:assert/strict');
const { answered, failsInChildRun, printers } = require('../scenarios');

// Both files run in one process: this scenario follows the other's.
describe('Mocha, a second file', function () {
  it('answers in a second scenario of the same process', async function () {
    assert.match(await answered(printers[1]), /<status>Busy<\/status>/);
  });

  it('fails a test on a failing verify, with its message', function () {
    this.timeout(60000);
    failsInChildRun(process.execPath, [require.resolve('mocha/bin/mocha.js'),
      'mocha/failing.fixture.js'], 'failing.fixture.js');
  });
});
