'use strict';
// The words the package takes from its callers: printer fields, journal
// filters and request kinds, slots, timeouts and seeds. Everything here is
// checked before the tool runs, and a refusal names what would have been
// taken.

// Printer fields in the definition file's order: the Printer element's
// attributes, then the Information element's.
const printerAttributes = ['hostname', 'ip', 'modelname'];
const informationAttributes = ['status', 'firmwareVersion', 'printerType', 'partNumber'];
const textFields = [...printerAttributes, ...informationAttributes];
// Fields of `show` output that a definition file or `set` does not carry.
const derivedFields = ['slot', 'pending', 'fault'];
const knownFields = [...textFields, 'alerts'];

// The journal's filters; `hostname` is the entries' own name for `host`.
const filterNames = ['since', 'kind', 'host', 'hostname', 'ip', 'model'];

// The request kinds as the journal names them, and the short names that
// the tool's `wait request` takes.
const requestKinds = {
  'information-request': 'information',
  'logfile-request': 'logfile',
};
const shortKinds = Object.values(requestKinds);
// Every kind that a count of requests or a wait for one takes.
const countedKinds = [...Object.keys(requestKinds), ...shortKinds, 'request'];

// Node's timers take at most 2^31 - 1 ms and fire after 1 ms beyond that.
const longestTimeout = 2 ** 31 - 1;
// FAUXPRINT_SEED and the tool's `seed` take an unsigned 64-bit number.
const largestSeed = 2n ** 64n - 1n;

const list = (names) => names.join(', ');

// Characters that XML 1.0 cannot carry at all, escaped or not.
const unwritable = /[^\t\n\r\u0020-\uD7FF\uE000-\uFFFD\u{10000}-\u{10FFFF}]/u;

function escapeXml(value, what, attribute) {
  if (unwritable.test(value)) {
    throw new TypeError(`${what} holds a character that a definition file cannot carry`);
  }
  let text = value.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
    .replace(/\r/g, '&#13;');
  // A parser turns white space in an attribute into plain spaces unless escaped.
  if (attribute) text = text.replace(/"/g, '&quot;').replace(/\t/g, '&#9;').replace(/\n/g, '&#10;');
  return text;
}

function checkPrinter(printer, where) {
  if (printer === null || typeof printer !== 'object' || Array.isArray(printer)) {
    throw new TypeError(`${where} must be an object`);
  }
  for (const [key, value] of Object.entries(printer)) {
    if (derivedFields.includes(key) || value === undefined) continue;
    if (key === 'alerts') {
      if (!Array.isArray(value) || value.some((alert) => typeof alert !== 'string')) {
        throw new TypeError(`${where}.alerts must be an array of strings`);
      }
    } else if (!textFields.includes(key)) {
      throw new TypeError(`${where} has an unknown field "${key}" (known: ${list(knownFields)})`);
    } else if (typeof value !== 'string') {
      throw new TypeError(`${where}.${key} must be a string`);
    }
  }
}

function attributes(printer, names, where) {
  return names.filter((name) => printer[name] !== undefined)
    .map((name) => ` ${name}="${escapeXml(printer[name], `${where}.${name}`, true)}"`).join('');
}

/**
 * A printer definition file holding `printers`, plain objects with the fields
 * of `fauxprint-ctl show --json`, in slots 0, 1, 2... in that order.
 */
function definitionFile(printers) {
  if (!Array.isArray(printers)) throw new TypeError('printers must be an array');
  const lines = ['<?xml version="1.0" encoding="utf-8"?>', '<Printers>'];
  printers.forEach((printer, index) => {
    const where = `printers[${index}]`;
    checkPrinter(printer, where);
    lines.push(`  <Printer${attributes(printer, printerAttributes, where)}>`);
    lines.push(`    <Information${attributes(printer, informationAttributes, where)}/>`);
    const alerts = printer.alerts || [];
    if (alerts.length) {
      lines.push('    <Alerts>');
      alerts.forEach((alert, i) =>
        lines.push(`      <Alert>${escapeXml(alert, `${where}.alerts[${i}]`, false)}</Alert>`));
      lines.push('    </Alerts>');
    }
    lines.push('  </Printer>');
  });
  lines.push('</Printers>', '');
  return lines.join('\n');
}

// The tool's options for `set`: the fields given, alerts replaced.
function setOptions(fields) {
  checkPrinter(fields, 'fields');
  const args = textFields.filter((name) => fields[name] !== undefined)
    .map((name) => `--${name}=${fields[name]}`);
  if (fields.alerts !== undefined) {
    args.push('--clear-alerts', ...fields.alerts.map((alert) => `--alert=${alert}`));
  }
  return args;
}

function checkSlot(slot) {
  if (!Number.isInteger(slot)) {
    throw new TypeError(`slot must be an integer, not ${JSON.stringify(slot)}`);
  }
  return String(slot);
}

// A value as a message shows it.
function shown(value) {
  if (typeof value === 'bigint') return `${value}n`;
  if (typeof value === 'number' || value === undefined) return String(value);
  try {
    return JSON.stringify(value) ?? String(value);
  } catch (err) {
    return String(value);
  }
}

/**
 * Checks milliseconds for a timer: a number from 0 to 2^31 - 1 (a longer
 * one would fire at once). Returns the value.
 */
function checkTimeout(value, name = 'timeout') {
  if (typeof value !== 'number' || Number.isNaN(value)) {
    throw new TypeError(`${name} must be a number of milliseconds, not ${shown(value)}`);
  }
  if (!(value >= 0 && value <= longestTimeout)) {
    throw new RangeError(`${name} must be from 0 to ${longestTimeout} ms (about 24.8 days), `
      + `not ${shown(value)}`);
  }
  return value;
}

// Whole milliseconds as the tool's decimal seconds.
function seconds(milliseconds) {
  return String(Math.round(Math.max(0, milliseconds)) / 1000);
}

/** A seed as the library and the tool take it: decimal, 0 to 2^64 - 1. */
function seedText(seed) {
  const whole = (typeof seed === 'number' && Number.isSafeInteger(seed))
    || typeof seed === 'bigint';
  if (!whole || seed < 0 || seed > largestSeed) {
    throw new TypeError(`seed must be a whole number from 0 to ${largestSeed} `
      + `(a bigint beyond ${Number.MAX_SAFE_INTEGER}), not ${shown(seed)}`);
  }
  return String(seed);
}

// Delays as FAUXPRINT_DELAYS takes them: seconds with at most three decimals.
function delaysVariable(delays) {
  const texts = Array.isArray(delays) && delays.length === 2 ? delays.map(String) : [];
  if (texts.length !== 2 || texts.some((text) => !/^\d{1,10}(\.\d{1,3})?$/.test(text))
      || delays[0] > delays[1]) {
    throw new TypeError('delays must be [min, max] in seconds, min <= max, '
      + 'with at most three decimals');
  }
  return texts.join(',');
}

// The filters with `hostname` taken as `host`; both only when they agree.
function plainFilters(filters = {}) {
  if (filters === null || typeof filters !== 'object') {
    throw new TypeError(`filters must be an object, not ${shown(filters)}`);
  }
  const { hostname, ...rest } = filters;
  for (const key of Object.keys(rest)) {
    if (!filterNames.includes(key)) {
      throw new TypeError(`unknown journal filter "${key}" (known: ${list(filterNames)})`);
    }
  }
  if (hostname === undefined) return rest;
  if (rest.host !== undefined && JSON.stringify(rest.host) !== JSON.stringify(hostname)) {
    throw new TypeError('filters host and hostname name the same thing: give one, '
      + `not ${shown(rest.host)} and ${shown(hostname)}`);
  }
  return { ...rest, host: hostname };
}

// The filters that take a text, exactly or as a glob pattern ({ glob }).
const textFilters = ['host', 'ip', 'model'];

function isGlob(key, value) {
  if (value === null || typeof value !== 'object') return false;
  if (!textFilters.includes(key)) {
    throw new TypeError(`filter ${key} takes no glob pattern: ${list(textFilters)} `
      + 'and hostname do');
  }
  if (Object.keys(value).join() !== 'glob' || typeof value.glob !== 'string') {
    throw new TypeError(`filter ${key} takes a text or { glob: pattern }, not ${shown(value)}`);
  }
  return true;
}

// The tool's filter options for journal queries. With one glob pattern
// the tool takes every text as one (--glob): exact texts are escaped.
function filterOptions(filters) {
  const given = Object.entries(plainFilters(filters)).filter(([, value]) => value !== undefined);
  const glob = given.some(([key, value]) => isGlob(key, value));
  const text = (key, value) => {
    if (isGlob(key, value)) return value.glob;
    return glob && textFilters.includes(key) ? String(value).replace(/[\\*?[]/g, '\\$&') : value;
  };
  const args = given.map(([key, value]) => `--${key}=${text(key, value)}`);
  return glob ? [...args, '--glob'] : args;
}

function checkRequestKind(kind) {
  if (kind !== undefined && !countedKinds.includes(kind)) {
    throw new TypeError(`kind must be a request kind (${list(countedKinds)}), `
      + `not ${shown(kind)}`);
  }
}

// Filters for `journal --count`: request kinds as the journal names them.
function countFilters(filters = {}) {
  const plain = plainFilters(filters);
  checkRequestKind(plain.kind);
  const kind = plain.kind === undefined ? 'request' : plain.kind;
  return filterOptions({ ...plain, kind: shortKinds.includes(kind) ? `${kind}-request` : kind });
}

// Filters for `wait request`, which takes the short kinds, both when absent.
function waitFilters(filters = {}) {
  const plain = plainFilters(filters);
  checkRequestKind(plain.kind);
  const kind = plain.kind === 'request' ? undefined : requestKinds[plain.kind] || plain.kind;
  return filterOptions({ ...plain, kind });
}

// How long a late fault or step holds an answer: cycles or ms, one of the
// two (what names where they came from).
function lateArgument(cycles, ms, what) {
  if (cycles !== undefined && ms !== undefined) {
    throw new TypeError(`a late fault takes ${what}.cycles or ${what}.ms, not both`);
  }
  if (ms !== undefined) {
    if (!Number.isInteger(ms) || ms < 1) {
      throw new TypeError(`${what}.ms must be a whole number of milliseconds, 1 or more`);
    }
    return `${ms}ms`;
  }
  if (!Number.isInteger(cycles)) {
    throw new TypeError(`a late fault needs ${what}.cycles or ${what}.ms`);
  }
  return String(cycles);
}

function kindArgument(kind) {
  const short = requestKinds[kind] || kind;
  if (!shortKinds.includes(short)) {
    throw new TypeError(`options.kind must be a request kind (${list(Object.keys(requestKinds))}, `
      + `or ${list(shortKinds)}), not ${shown(kind)}`);
  }
  return `--kind=${short}`;
}

const stepModes = ['drop', 'late', 'malformed', 'ok', 'answer'];

// An answer's bytes: a file's (its path resolved here, so that it means
// what it means to the caller), or a text's; one of the two.
function answerArguments(file, text, what) {
  if ((file === undefined) === (text === undefined)) {
    throw new TypeError(`an answer takes ${what}.file or ${what}.text, one of the two`);
  }
  if (text !== undefined) {
    if (typeof text !== 'string') throw new TypeError(`${what}.text must be a string`);
    return [`--text=${text}`];
  }
  if (typeof file !== 'string' || file === '') {
    throw new TypeError(`${what}.file must be a path`);
  }
  return [require('node:path').resolve(file)];
}

// One step of an answer sequence: a mode, or { mode, cycles, ms, file,
// text, times }.
function stepArguments(step, index) {
  const what = `steps[${index}]`;
  const {
    mode, cycles, ms, file, text, times,
  } = typeof step === 'string' ? { mode: step } : (step || {});
  if (!stepModes.includes(mode)) {
    throw new TypeError(`${what} must be one of ${list(stepModes)}, or an object with such a `
      + `mode, not ${shown(typeof step === 'string' ? step : mode)}`);
  }
  const args = [mode];
  if (mode === 'late') args.push(lateArgument(cycles, ms, what));
  if (mode === 'answer') args.push(...answerArguments(file, text, what));
  if (times !== undefined) {
    if (!Number.isInteger(times) || times < 1) {
      throw new TypeError(`${what}.times must be a whole number, 1 or more`);
    }
    args.push(`--times=${times}`);
  }
  return args;
}

// The tool's arguments of fault: one mode and its options, or the steps of
// an answer sequence with { kind, loop }.
function faultArguments(slot, mode, options = {}) {
  if (Array.isArray(mode)) return sequenceArguments(slot, mode, options);
  const {
    cycles, ms, file, text, times, probability, kind,
  } = options;
  const args = ['fault', checkSlot(slot), String(mode)];
  if (mode === 'late') args.push(lateArgument(cycles, ms, 'options'));
  if (mode === 'answer') args.push(...answerArguments(file, text, 'options'));
  if (times !== undefined) args.push(`--times=${times}`);
  if (probability !== undefined) args.push(`--probability=${probability}`);
  if (kind !== undefined) args.push(kindArgument(kind));
  return args;
}

function sequenceArguments(slot, steps, { kind, loop, ...rest } = {}) {
  const others = Object.keys(rest);
  if (others.length) {
    throw new TypeError(`a sequence takes options.kind and options.loop only, not ${list(others)}`);
  }
  if (steps.length === 0) throw new TypeError('a sequence needs at least one step');
  const args = ['fault', checkSlot(slot), ...stepArguments(steps[0], 0)];
  if (kind !== undefined) args.push(kindArgument(kind));
  if (loop) args.push('--loop');
  steps.slice(1).forEach((step, i) => args.push('--then', ...stepArguments(step, i + 1)));
  return args;
}

// The tool's arguments of verify: filters as waitForRequest takes them, and
// one expectation.
function verifyArguments(filters, expected = {}) {
  const args = ['verify', ...waitFilters(filters)];
  const given = ['count', 'atLeast', 'none'].filter((key) => expected[key] !== undefined
    && expected[key] !== false);
  if (given.length !== 1) {
    throw new TypeError('verify expects one of { count }, { atLeast } and { none: true }');
  }
  const [key] = given;
  if (key === 'none') return [...args, '--none'];
  const value = expected[key];
  if (!Number.isInteger(value) || value < 0) {
    throw new TypeError(`${key} must be a whole number, 0 or more`);
  }
  return [...args, key === 'count' ? `--count=${value}` : `--at-least=${value}`];
}

module.exports = {
  definitionFile, setOptions, checkSlot, checkTimeout, seconds, seedText, delaysVariable,
  filterOptions, countFilters, waitFilters, plainFilters, faultArguments, verifyArguments,
};
