'use strict';
// Jest's defaults (5 s per test) but one worker, which runs both files one
// after the other in one process.
module.exports = {
  testMatch: ['**/jest/*.test.js'],
  maxWorkers: 1,
};
