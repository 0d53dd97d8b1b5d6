"""Scenario directories: the definition file, a TMPDIR whose System V keys
are free, the journal file, and the host's environment.

Qt 5 turns a key file in the temporary directory into a key with ftok(file,
'Q'), which keeps only the low 16 bits of the file's inode and the low 8 of
its device: two fresh directories can meet the same key, and a segment or
semaphore that a killed process left behind stays in the way. A scenario
therefore makes the key files itself and takes a directory whose keys
nothing uses."""

from __future__ import annotations

import hashlib
import json
import os
import re
import shutil
import tempfile
from collections.abc import Mapping, Sequence
from pathlib import Path
from typing import Any, Optional, Union

from .vocabulary import (CLOCKS, Instant, Printer, definition_file, delays_variable,
                         instant_text, seed_text)

# Host variables that would move a scenario's files or behaviour elsewhere;
# a scenario sets them itself or leaves them unset.
SCENARIO_VARIABLES = (
    'FAUXPRINT_PRINTERS', 'FAUXPRINT_LOG_DIR', 'FAUXPRINT_QUIET', 'FAUXPRINT_SEED',
    'FAUXPRINT_CLOCK', 'FAUXPRINT_DELAYS', 'FAUXPRINT_JOURNAL', 'FAUXPRINT_EPOCH',
    'FAUXPRINT_SCENARIO',
)
# What a scenario writes into this process for a client loaded here, and
# the tool that plays its timeline.
PROCESS_VARIABLES = ('TMPDIR', 'FAUXPRINT_CTL') + SCENARIO_VARIABLES

# The library's two segments: the printer table and the control segment.
SEGMENT_KEYS = ('OrvDiscovery2SharedMemory', 'OrvDiscovery2ControlMemory')
# A segment's key file, and the key file of the semaphore that locks it.
KEY_PREFIXES = ('qipc_sharedmemory_', 'qipc_systemsem_')

# Directories tried before giving up on free keys.
ATTEMPTS = 50

# The example printers shipped with the package.
EXAMPLE_PRINTERS = Path(__file__).with_name('printers.xml')


def key_files(directory: Union[str, Path]) -> list[Path]:
    """The key files of both segments in a temporary directory, as Qt names
    them: the prefix, the key's letters, its SHA-1."""
    return [Path(directory, prefix + re.sub('[^a-zA-Z]', '', key)
                 + hashlib.sha1(key.encode()).hexdigest())
            for key in SEGMENT_KEYS for prefix in KEY_PREFIXES]


def system_key(file: Union[str, Path]) -> int:
    """ftok(file, 'Q') of a file that exists (never through a link)."""
    info = os.lstat(file)
    return (info.st_ino & 0xffff) | ((info.st_dev & 0xff) << 16) | (0x51 << 24)


def keys_in_use(keys: Sequence[int]) -> list[int]:
    """The keys among these that a shared memory segment or a semaphore of any
    user has now."""
    used: set[int] = set()
    for table in ('/proc/sysvipc/shm', '/proc/sysvipc/sem'):
        try:
            with open(table, encoding='ascii') as rows:
                used.update(int(line.split()[0]) for line in list(rows)[1:] if line.strip())
        except OSError:
            pass
    return [key for key in keys if key in used]


def _make_key_files(directory: Path) -> list[int]:
    """Makes the key files as the library would (0600, never through a link)."""
    keys = []
    for file in key_files(directory):
        os.close(os.open(file, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600))
        keys.append(system_key(file))
    return keys


def _claim_temporary_directory(directory: Path) -> None:
    """Makes directory/tmp with key files whose keys nothing uses. A directory
    with a key in use stays until a free one is found, so that the next try
    cannot get its inodes again."""
    taken: list[str] = []
    try:
        for _ in range(ATTEMPTS):
            candidate = tempfile.mkdtemp(prefix='tmp-', dir=directory)
            taken.append(candidate)
            wanted = _make_key_files(Path(candidate))
            # Two of its own files may meet the same key too.
            if len(set(wanted)) == len(wanted) and not keys_in_use(wanted):
                taken.pop()
                # The files keep their inodes, and so their keys, through the rename.
                os.rename(candidate, directory / 'tmp')
                return
    finally:
        for candidate in taken:
            shutil.rmtree(candidate, ignore_errors=True)
    raise RuntimeError(f'no temporary directory with free System V keys in {ATTEMPTS} tries '
                       f'below {directory}: remove what killed simulators left '
                       '(fauxprint-ctl cleanup)')


def _outside_scenario(directory: str) -> str:
    """The directory a scenario's TMPDIR is in, when directory is one
    ("fauxprint-*/tmp" beside its printers.xml), else directory."""
    path = Path(directory)
    scenario = path.parent
    if path.name == 'tmp' and scenario.name.startswith('fauxprint-') \
            and (scenario / 'printers.xml').exists():
        return str(scenario.parent)
    return directory


# Where scenarios are made unless prepare() is given a root: the temporary
# directory of the moment the package was loaded, never inside a scenario
# whose variables were applied to this process since.
DEFAULT_ROOT = _outside_scenario(tempfile.gettempdir())


def _read_named(path: Union[str, os.PathLike[str]], name: str) -> bytes:
    """The bytes of the file at path, or an OSError that names it as name."""
    try:
        with open(path, 'rb') as file:
            return file.read()
    except OSError as err:
        raise OSError(err.errno, f'{name} "{os.fspath(path)}" cannot be read: '
                      f'{err.strerror}') from None


def _definition_text(printers: Optional[Sequence[Printer]],
                     printers_file: Union[str, os.PathLike[str], None]) -> bytes:
    if printers_file is None:
        return definition_file(printers if printers is not None else []).encode()
    if printers is not None:
        raise TypeError('give printers or printers_file, not both')
    return _read_named(printers_file, 'printers_file')


def make_scenario(printers: Optional[Sequence[Printer]] = None,
                  printers_file: Union[str, os.PathLike[str], None] = None,
                  clock: Optional[str] = None, at: Optional[Instant] = None,
                  delays: Optional[Sequence[float]] = None, seed: Optional[int] = None,
                  quiet: bool = False, journal: bool = True,
                  root: Union[str, os.PathLike[str], None] = None,
                  scenario: Union[str, os.PathLike[str], Mapping[str, Any], None] = None
                  ) -> tuple[Path, dict[str, str]]:
    """Makes a scenario directory with its printers.xml, a TMPDIR of its own,
    with journal a journal file and with scenario the timeline that the host
    plays (scenario.json, FAUXPRINT_SCENARIO); returns (dir, env). The clock
    is manual unless delays are given: a caller who names delays wants
    cycles to come by themselves."""
    if clock is None:
        clock = 'manual' if delays is None else 'auto'
    if clock not in CLOCKS:
        raise ValueError(f'clock must be "manual", "auto" or "virtual", not {clock!r}')
    if at is not None and clock != 'virtual':
        raise ValueError('at goes with clock "virtual"')
    base = DEFAULT_ROOT if root is None else os.fspath(root)
    if not os.path.isabs(base):
        raise ValueError('root must be the absolute path of a directory')
    epoch = None if at is None else instant_text(at)
    delays_text = None if delays is None else delays_variable(delays)
    seed_value = None if seed is None else seed_text(seed)
    xml = _definition_text(printers, printers_file)
    timeline = None if scenario is None else _timeline_text(scenario)
    directory = Path(tempfile.mkdtemp(prefix='fauxprint-', dir=base))
    try:
        with open(directory / 'printers.xml', 'xb') as file:
            file.write(xml)
        if timeline is not None:
            with open(os.open(directory / 'scenario.json', os.O_WRONLY | os.O_CREAT | os.O_EXCL,
                              0o600), 'wb') as file:
                file.write(timeline)
        _claim_temporary_directory(directory)
    except BaseException:
        shutil.rmtree(directory, ignore_errors=True)
        raise
    env = {name: value for name, value in os.environ.items() if name not in SCENARIO_VARIABLES}
    env['TMPDIR'] = str(directory / 'tmp')
    env['FAUXPRINT_CLOCK'] = clock
    if journal:
        env['FAUXPRINT_JOURNAL'] = str(directory / 'journal.jsonl')
    if delays_text is not None:
        env['FAUXPRINT_DELAYS'] = delays_text
    if seed_value is not None:
        env['FAUXPRINT_SEED'] = seed_value
    if epoch is not None:
        env['FAUXPRINT_EPOCH'] = epoch
    if quiet:
        env['FAUXPRINT_QUIET'] = '1'
    if timeline is not None:
        env['FAUXPRINT_SCENARIO'] = str(directory / 'scenario.json')
    return directory, env


def _timeline_text(scenario: Union[str, os.PathLike[str], Mapping[str, Any]]) -> bytes:
    """A timeline's bytes: the file scenario names, or scenario as JSON."""
    if isinstance(scenario, Mapping):
        return (json.dumps(scenario, indent=2) + '\n').encode()
    if isinstance(scenario, (str, os.PathLike)) and os.fspath(scenario):
        return _read_named(scenario, 'scenario')
    raise TypeError('scenario is the path of a scenario file or its mapping, '
                    "{'steps': [{'at': '10s', 'args': [...]}]}")


class ProcessEnvironment:
    """A scenario's variables written into this process's environment (which
    the C library reads at every OrvDiscoveryInit: os.environ writes through
    to it), FAUXPRINT_PRINTERS and FAUXPRINT_LOG_DIR pointing into the
    scenario directory; undo() puts back what was there. One scenario at a
    time is applied to a process."""

    applied: Optional[ProcessEnvironment] = None

    def __init__(self, directory: Path, env: dict[str, str]) -> None:
        self.directory = directory
        self.wanted = {name: env.get(name) for name in PROCESS_VARIABLES}
        self.wanted['FAUXPRINT_PRINTERS'] = str(directory / 'printers.xml')
        self.wanted['FAUXPRINT_LOG_DIR'] = str(directory / 'logs')
        self.before: dict[str, Optional[str]] = {}

    def apply(self) -> None:
        current = ProcessEnvironment.applied
        if current is self:
            return
        if current is not None:
            raise RuntimeError(f'the scenario {current.directory} is applied to this process: '
                               'close its simulator first')
        self.before = {name: os.environ.get(name) for name in self.wanted}
        self._write(self.wanted)
        ProcessEnvironment.applied = self
        # Later calls of tempfile.gettempdir() follow TMPDIR again.
        tempfile.tempdir = None

    def undo(self) -> None:
        if ProcessEnvironment.applied is not self:
            return
        self._write(self.before)
        ProcessEnvironment.applied = None
        tempfile.tempdir = None

    @staticmethod
    def _write(values: dict[str, Optional[str]]) -> None:
        for name, value in values.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
