'use strict';
const { answered, printers } = require('../scenarios');

test('answers plotter-a1 under Jest\'s fake timers', async () => {
  const document = await answered(printers[0], {
    fakeTimers: () => {
      jest.useFakeTimers();
      return () => jest.useRealTimers();
    },
  });
  expect(document).toMatch(/<status>Awake<\/status>/);
});
