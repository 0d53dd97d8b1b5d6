'use strict';
// Scenario directories: the definition file, a TMPDIR whose System V keys
// are free, the journal file, and the host's environment.

const fs = require('node:fs/promises');
const fsSync = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const keys = require('./keys');
const { definitionFile, delaysVariable, seedText } = require('./vocabulary');
const { instantText } = require('./virtualtime');

// Host variables that would move a scenario's files or behaviour elsewhere;
// a scenario sets them itself or leaves them unset.
const scenarioVariables = [
  'FAUXPRINT_PRINTERS', 'FAUXPRINT_LOG_DIR', 'FAUXPRINT_QUIET', 'FAUXPRINT_SEED',
  'FAUXPRINT_CLOCK', 'FAUXPRINT_DELAYS', 'FAUXPRINT_JOURNAL', 'FAUXPRINT_EPOCH',
  'FAUXPRINT_SCENARIO',
];

// Directories tried before giving up on free keys.
const attempts = 50;

// The directory a scenario's TMPDIR is in, when dir is one ("fauxprint-*/tmp"
// beside its printers.xml), else dir.
function outsideScenario(dir) {
  const scenario = path.dirname(dir);
  if (path.basename(dir) === 'tmp' && path.basename(scenario).startsWith('fauxprint-')
    && fsSync.existsSync(path.join(scenario, 'printers.xml'))) {
    return path.dirname(scenario);
  }
  return dir;
}

// Where scenarios are made unless prepare() is given a root: the temporary
// directory of the moment the package was loaded. A process whose TMPDIR a
// scenario has set since must not build the next scenario inside that one.
const defaultRoot = outsideScenario(os.tmpdir());

/**
 * Makes dir/tmp with the key files of the library's segments, whose keys no
 * segment or semaphore uses. A directory with a key in use stays until a
 * free one is found, so that the next try cannot get its inodes again.
 */
async function claimTemporaryDirectory(dir) {
  const taken = [];
  try {
    for (let attempt = 0; attempt < attempts; attempt += 1) {
      const candidate = await fs.mkdtemp(path.join(dir, 'tmp-'));
      taken.push(candidate);
      const wanted = keys.makeKeyFiles(candidate);
      // Two of its own files may meet the same key too.
      if (new Set(wanted).size === wanted.length && !keys.keysInUse(wanted).length) {
        taken.pop();
        // The files keep their inodes, and so their keys, through the rename.
        await fs.rename(candidate, path.join(dir, 'tmp'));
        return;
      }
    }
  } finally {
    await Promise.all(taken.map((candidate) => fs.rm(candidate, { recursive: true, force: true })));
  }
  throw new Error(`no temporary directory with free System V keys in ${attempts} tries `
    + `below ${dir}: remove what killed simulators left (fauxprint-ctl cleanup)`);
}

// A timeline's text: the file scenario names, or scenario as JSON.
async function timelineText(scenario) {
  if (typeof scenario === 'string' && scenario) {
    try {
      return await fs.readFile(scenario);
    } catch (err) {
      throw Object.assign(new Error(`scenario "${scenario}" cannot be read: ${err.message}`),
        { code: err.code });
    }
  }
  if (scenario && typeof scenario === 'object' && !Array.isArray(scenario)) {
    return `${JSON.stringify(scenario, null, 2)}\n`;
  }
  throw new TypeError('scenario must be the path of a scenario file or its object, '
    + '{ steps: [{ at: \'10s\', args: [...] }] }');
}

// The definition file's text: written from printers, or read from printersFile.
async function definitionText(printers, printersFile) {
  if (printersFile === undefined) return definitionFile(printers === undefined ? [] : printers);
  if (printers !== undefined) {
    throw new TypeError('give printers or printersFile, not both');
  }
  if (typeof printersFile !== 'string' || !printersFile) {
    throw new TypeError('printersFile must be the path of a definition file');
  }
  try {
    return await fs.readFile(printersFile);
  } catch (err) {
    throw Object.assign(new Error(`printersFile "${printersFile}" cannot be read: ${err.message}`),
      { code: err.code });
  }
}

/**
 * Makes a scenario directory with its printers.xml, a TMPDIR of its own, a
 * journal file and, with scenario, the timeline that the host plays
 * (scenario.json, FAUXPRINT_SCENARIO); resolves with { dir, env } for a Simulator. The clock is
 * manual unless delays are given: a caller who names delays wants cycles to
 * come by themselves.
 */
async function makeScenario({
  printers, printersFile, delays, clock = delays === undefined ? 'manual' : 'auto', seed,
  quiet = false, root = defaultRoot, at, scenario,
} = {}) {
  if (!['manual', 'auto', 'virtual'].includes(clock)) {
    throw new TypeError('clock must be "manual", "auto" or "virtual"');
  }
  if (at !== undefined && clock !== 'virtual') throw new TypeError('at goes with clock "virtual"');
  if (typeof root !== 'string' || !path.isAbsolute(root)) {
    throw new TypeError('root must be the absolute path of a directory');
  }
  const epoch = at === undefined ? undefined : instantText(at);
  const delaysText = delays === undefined ? undefined : delaysVariable(delays);
  const seedValue = seed === undefined ? undefined : seedText(seed);
  const xml = await definitionText(printers, printersFile);
  const timeline = scenario === undefined ? undefined : await timelineText(scenario);
  const dir = await fs.mkdtemp(path.join(root, 'fauxprint-'));
  try {
    await fs.writeFile(path.join(dir, 'printers.xml'), xml);
    if (timeline !== undefined) {
      await fs.writeFile(path.join(dir, 'scenario.json'), timeline, { mode: 0o600 });
    }
    await claimTemporaryDirectory(dir);
  } catch (err) {
    await fs.rm(dir, { recursive: true, force: true });
    throw err;
  }
  const env = { ...process.env, TMPDIR: path.join(dir, 'tmp') };
  for (const name of scenarioVariables) delete env[name];
  env.FAUXPRINT_CLOCK = clock;
  env.FAUXPRINT_JOURNAL = path.join(dir, 'journal.jsonl');
  if (delaysText !== undefined) env.FAUXPRINT_DELAYS = delaysText;
  if (seedValue !== undefined) env.FAUXPRINT_SEED = seedValue;
  if (epoch !== undefined) env.FAUXPRINT_EPOCH = epoch;
  if (quiet) env.FAUXPRINT_QUIET = '1';
  if (timeline !== undefined) env.FAUXPRINT_SCENARIO = path.join(dir, 'scenario.json');
  return { dir, env };
}

module.exports = { makeScenario, scenarioVariables };
