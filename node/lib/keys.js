'use strict';
// The System V keys of a simulator's shared memory. Qt 5 turns a key file
// in the temporary directory into a key with ftok(file, 'Q'), which keeps
// only the low 16 bits of the file's inode and the low 8 of its device: two
// fresh directories can meet the same key, and a segment or semaphore that a
// killed process left behind stays in the way. A scenario therefore makes
// the key files itself and takes a directory whose keys nothing uses.

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

// The library's two segments: the printer table and the control segment.
const segmentKeys = ['OrvDiscovery2SharedMemory', 'OrvDiscovery2ControlMemory'];
// A segment's key file, and the key file of the semaphore that locks it.
const prefixes = ['qipc_sharedmemory_', 'qipc_systemsem_'];

// The name Qt gives a key file: the prefix, the key's letters, its SHA-1.
function keyFileName(prefix, key) {
  const sha1 = crypto.createHash('sha1').update(key).digest('hex');
  return `${prefix}${key.replace(/[^a-zA-Z]/g, '')}${sha1}`;
}

/** The paths of the key files of both segments in a temporary directory. */
function keyFiles(dir) {
  return segmentKeys.flatMap((key) =>
    prefixes.map((prefix) => path.join(dir, keyFileName(prefix, key))));
}

/** ftok(file, 'Q') of a file that exists. */
function systemKey(file) {
  const { ino, dev } = fs.statSync(file, { bigint: true });
  return Number((ino & 0xffffn) | ((dev & 0xffn) << 16n) | (0x51n << 24n));
}

/**
 * Makes the key files in dir as the library would (0600, never through a
 * link) and resolves with their keys, in the order of keyFiles(dir).
 */
function makeKeyFiles(dir) {
  const { O_WRONLY, O_CREAT, O_EXCL, O_NOFOLLOW } = fs.constants;
  return keyFiles(dir).map((file) => {
    fs.closeSync(fs.openSync(file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0o600));
    return systemKey(file);
  });
}

// The keys of a table of /proc/sysvipc (its first column); none when the
// system has no such table to read.
function tableKeys(file) {
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (err) {
    return [];
  }
  return text.split('\n').slice(1).filter((line) => line.trim())
    .map((line) => Number(line.trim().split(/\s+/)[0]));
}

/**
 * The keys among these that a shared memory segment or a semaphore of any
 * user has now. (Replaced in the package's own tests.)
 */
function keysInUse(keys) {
  const used = new Set([...tableKeys('/proc/sysvipc/shm'), ...tableKeys('/proc/sysvipc/sem')]);
  return keys.filter((key) => used.has(key));
}

module.exports = { keyFiles, systemKey, makeKeyFiles, keysInUse };
