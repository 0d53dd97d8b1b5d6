import { expect, test, vi } from 'vitest';
import { answered, printers } from '../scenarios.js';

test('answers plotter-a1 under Vitest\'s fake timers', async () => {
  const document = await answered(printers[0], {
    fakeTimers: () => {
      vi.useFakeTimers();
      return () => vi.useRealTimers();
    },
  });
  expect(document).toMatch(/<status>Awake<\/status>/);
});
