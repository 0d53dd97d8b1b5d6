'use strict';
const { answered, failsInChildRun, printers } = require('../scenarios');

// With one worker both files run in one process: this scenario may follow
// the other's.
test('answers in a second scenario', async () => {
  expect(await answered(printers[1])).toMatch(/<status>Busy<\/status>/);
});

test('a failing verify fails its test, with its message', () => {
  failsInChildRun(process.execPath, [require.resolve('jest/bin/jest'), '--ci',
    '--testMatch', '**/jest/failing.fixture.js'], 'failing.fixture.js');
}, 60000);
