// The ES-module entry: the CommonJS implementation's exports by name.
import harness from './index.js';

export const { prepare, Simulator, CtlError, definitionFile } = harness;
