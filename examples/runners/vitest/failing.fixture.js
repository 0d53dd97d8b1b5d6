// Fails on purpose: run by failing.test.js in a child run.
import { test } from 'vitest';
import { failingVerify } from '../scenarios.js';

test('the client asked twice', async () => {
  await failingVerify();
});
