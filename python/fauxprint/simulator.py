"""A Simulator: every action of fauxprint-ctl as a method, through one
`fauxprint-ctl session` per simulator."""

from __future__ import annotations

import ctypes
import os
import shutil
import tempfile
import threading
import time
from collections.abc import Mapping, Sequence
from pathlib import Path
from types import TracebackType
from typing import Any, Optional, Union

from . import vocabulary as words
from .scenario import ProcessEnvironment
from .tool import EXIT_CODES, CtlError, Session, resolve_tool, run_tool

# How often ready() looks, and how often close() looks for a simulator of
# this process to end.
INTERVAL = 0.05

Entry = dict[str, Any]
# The class's list() hides the built-in in its annotations.
Entries = list[Entry]
Words = list[str]


class VerifyError(AssertionError):
    """A verify() whose count was wrong: the tool's message, with `actual`
    (the number found), `expected` (the number asked for), `operator` ('==',
    '>=' or 'none') and `result`, the tool's whole verdict."""

    def __init__(self, result: Entry, fallback: str) -> None:
        super().__init__(str(result.get('message') or fallback))
        wanted = result.get('expected') or {}
        self.result = result
        self.actual: Optional[int] = result.get('actual')
        self.expected: int = int(wanted.get('count', wanted.get('atLeast', 0)))
        self.operator = '==' if 'count' in wanted else '>=' if 'atLeast' in wanted else 'none'


class Simulator:
    """The simulator whose host runs with env (its TMPDIR above all, and an
    absolute FAUXPRINT_JOURNAL for the journal after the host's end). The tool
    is ctl, else FAUXPRINT_CTL of env, else that of this process, else
    fauxprint-ctl on the PATH of env. timeout (seconds) is that of every wait
    given none; grace how long a command may take beyond its own timeout (a
    command that does not wait: at all) before its session counts as hung and
    is killed. With directory, close() cleans up the scenario there and
    removes it."""

    def __init__(self, env: Optional[Mapping[str, str]] = None, ctl: Optional[str] = None,
                 directory: Union[str, os.PathLike[str], None] = None, grace: float = 30.0,
                 timeout: float = 30.0) -> None:
        if words.check_timeout(grace, 'grace') == 0:
            raise ValueError('grace must be a number of seconds above 0')
        self.timeout = words.check_timeout(timeout)
        self.env: dict[str, str] = dict(os.environ if env is None else env)
        self.tool = resolve_tool(ctl, self.env)
        self.ctl = self.tool.command
        self.dir = None if directory is None else Path(directory)
        self.grace = grace
        self.journal_file = self.env.get('FAUXPRINT_JOURNAL') or None
        self.process_environment: Optional[ProcessEnvironment] = None
        self._session: Optional[Session] = None
        self._lock = threading.Lock()

    def __enter__(self) -> Simulator:
        return self

    def __exit__(self, kind: Optional[type[BaseException]], value: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        self.close()

    def run(self, args: Sequence[str], timeout: Optional[float] = None) -> str:
        """Runs the tool with args in a process of its own; returns its standard output."""
        return run_tool(self.tool, args, timeout)

    def command(self, args: Sequence[str], timeout: Optional[float] = None,
                guard: Optional[float] = None) -> Any:
        """Runs a command in the session, started when there is none, and
        returns what it printed as JSON (None for nothing, a string for text).
        A command that waits gets the tool's --timeout; only a session that
        outlives that by the grace counts as hung."""
        if timeout is not None:
            timeout = words.check_timeout(timeout)
            args = [*args, f'--timeout={words.seconds_text(timeout)}']
            guard = timeout + self.grace
        with self._lock:
            if self._session is None or self._session.finished:
                self._session = Session(self.tool)
            session = self._session
        return session.request(args, self.grace if guard is None else guard)

    def _journal_query(self, args: Words) -> Any:
        """A query of the journal: of the live simulator, else of the journal
        file once the simulator has gone (status 3). With nothing to read
        there, the live command's error stands."""
        try:
            return self.command(args)
        except CtlError as err:
            if err.status != 3 or not self.journal_file or not os.path.exists(self.journal_file):
                raise
            try:
                return self.command([*args, f'--file={self.journal_file}'])
            except CtlError as file_err:
                raise (err if file_err.status == 1 else file_err) from None

    def ready(self, timeout: Optional[float] = None, interval: float = INTERVAL,
              host: Optional[Any] = None) -> Entry:
        """Waits until a simulator is up with its control segment; returns its
        status. With host, a subprocess.Popen of the host, it fails as soon as
        the host ends first."""
        limit = words.check_timeout(self.timeout if timeout is None else timeout)
        words.check_timeout(interval, 'interval')
        end = time.monotonic() + limit
        while True:
            if host is not None and host.poll() is not None:
                raise CtlError(f'the host exited with status {host.returncode} before its '
                               'simulator was ready', status=3, code=EXIT_CODES[3],
                               args=['status'])
            try:
                status: Entry = self.command(['status'],
                                             guard=max(0.001, end - time.monotonic()))
                if 'clock' in status:
                    return status
                error = CtlError('the simulator has no control segment (yet)', status=3,
                                 code=EXIT_CODES[3], args=['status'])
            except CtlError as err:
                if err.code == 'FAUXPRINT_TIMEOUT':
                    raise CtlError(f'no simulator within {limit:g} s: fauxprint-ctl status did '
                                   'not answer, and its session was killed', status=err.status,
                                   code=err.code, args=err.command, stderr=err.stderr) from None
                if err.status != 3:
                    raise
                error = err
            left = end - time.monotonic()
            if left < min(interval, limit):
                raise CtlError(f'no simulator within {limit:g} s: {error.message}',
                               status=error.status, code=error.code, args=error.command)
            time.sleep(min(interval, left))

    def status(self) -> Entry:
        """The simulator's state: printers, pending announcements, clock, delays, counters."""
        result: Entry = self.command(['status'])
        return result

    def list(self) -> Entries:
        """The printers in use, in slot order."""
        result: Entries = self.command(['list'])
        return result

    def show(self, slot: int) -> Entry:
        """The printer in slot."""
        result: Entry = self.command(['show', words.slot_text(slot)])
        return result

    def set(self, slot: int, fields: Optional[words.Printer] = None, **more: Any) -> None:
        """Changes the given fields of the printer in slot (creating it) and
        marks it for announcement; alerts replaces every alert."""
        self.command(['set', words.slot_text(slot), *words.set_options({**(fields or {}), **more})])

    def delete(self, slot: int) -> None:
        """Frees slot."""
        self.command(['delete', words.slot_text(slot)])

    def send(self, slot: Union[int, str]) -> None:
        """Marks the printer in slot, or every printer with 'all', for announcement."""
        self.command(['send', '--all'] if slot == 'all' else ['send', words.slot_text(slot)])

    def delays(self, minimum: float, maximum: float) -> None:
        """Sets the shortest and longest delay between cycles, in seconds."""
        self.command(['delays', str(minimum), str(maximum)])

    def clock(self, mode: Optional[str] = None, at: Optional[words.Instant] = None) -> str:
        """The clock ('manual', 'auto' or 'virtual') after setting it to mode
        (the virtual one at `at`), or as it is."""
        args = ['clock'] if mode is None else ['clock', str(mode)]
        if at is not None:
            args.append(f'--at={words.instant_text(at)}')
        return str(self.command(args)['clock'])

    def advance(self, span: words.Span, timeout: Optional[float] = None) -> int:
        """Moves the virtual clock by span (seconds or a timedelta), running
        every cycle due on the way at its own instant; returns how many ran."""
        args = ['clock', 'advance', words.span_text(span)]
        return int(self.command(args, self.timeout if timeout is None else timeout)['cycles'])

    def export_scenario(self) -> str:
        """The printers in use as a definition file (XML text)."""
        return str(self.command(['export']) or '')

    def import_scenario(self, xml_or_path: Union[str, os.PathLike[str]]) -> None:
        """Replaces every printer with those of a definition file: its XML text or its path."""
        text = os.fspath(xml_or_path)
        if not text.lstrip().startswith('<'):
            self.command(['import', os.path.abspath(text)])
            return
        scratch = tempfile.mkdtemp(prefix='import-', dir=self.dir)
        try:
            file = os.path.join(scratch, 'printers.xml')
            with open(file, 'x', encoding='utf-8') as out:
                out.write(text)
            self.command(['import', file])
        finally:
            shutil.rmtree(scratch, ignore_errors=True)

    def cycle(self, timeout: Optional[float] = None) -> None:
        """Runs an update cycle now; returns once its last callback has returned."""
        self.command(['cycle', '--wait'], self.timeout if timeout is None else timeout)

    def settle(self, max: Optional[int] = None, timeout: Optional[float] = None) -> int:
        """Runs cycles back to back until one ends idle; returns how many ran."""
        args = ['cycle', '--until-idle'] + ([] if max is None else [f'--max={max}'])
        return int(self.command(args, self.timeout if timeout is None else timeout)['cycles'])

    def reset(self, timeout: Optional[float] = None) -> None:
        """Brings the running simulator back to its start: definition file
        reloaded, faults cleared, journal emptied, clock and delays as the
        host's environment gave them, waiting requests dropped."""
        self.command(['reset'], self.timeout if timeout is None else timeout)

    def wait_idle(self, timeout: Optional[float] = None) -> None:
        """Returns once a cycle that starts after the call has ended idle (the
        automatic clock only: on the others it fails at once, status 2)."""
        try:
            self.command(['wait', 'idle'], self.timeout if timeout is None else timeout)
        except CtlError as err:
            if err.status == 2 and err.message.startswith('wait idle on the manual clock'):
                err.message = ('wait_idle() on the manual clock would never end: no cycle comes '
                               'by itself; call settle() (cycle --until-idle) instead')
            elif err.status == 2 and err.message.startswith('wait idle on the virtual clock'):
                err.message = ('wait_idle() on the virtual clock would never end: time stands '
                               'still; call settle() or advance() instead')
            raise

    def journal(self, **filters: Any) -> Entries:
        """Journal entries, oldest first, filtered by since, kind, hostname (or
        host), ip and model."""
        entries: Entries = self._journal_query(['journal', *words.filter_options(filters)])
        return entries

    def clear_journal(self) -> None:
        """Empties the journal."""
        self.command(['journal', '--clear'])

    def count_requests(self, **filters: Any) -> int:
        """How many requests match the filters (kind: 'information-request',
        'logfile-request', their short names, or 'request' for both, as when
        absent)."""
        args = ['journal', '--count', *words.count_filters(filters)]
        return int(self._journal_query(args)['count'])

    def wait_for_request(self, count: Optional[int] = None, new: bool = False,
                         timeout: Optional[float] = None, **filters: Any) -> Entry:
        """The count-th request matching the filters in the journal (since its
        last clear, or after entry `since`), waiting for it to come; with new,
        only requests recorded after the call count."""
        args = ['wait', 'request', *words.wait_filters(filters)]
        if count is not None:
            args.append(f'--count={count}')
        if new:
            args.append('--new')
        try:
            entry: Entry = self.command(args, self.timeout if timeout is None else timeout)
            return entry
        except CtlError as err:
            # Once the host has gone its journal file holds all there will be.
            if err.status != 3 or new or not self.journal_file \
                    or not os.path.exists(self.journal_file):
                raise
            try:
                entry = self.command([*args, f'--file={self.journal_file}', '--timeout=0'])
                return entry
            except CtlError as file_err:
                raise (err if file_err.status == 1 else file_err) from None

    def fault(self, slot: int, mode: str, cycles: Optional[int] = None,
              ms: Optional[int] = None, times: Optional[int] = None,
              probability: Optional[float] = None, kind: Optional[str] = None) -> None:
        """Sets a fault on the printer in slot: 'drop', 'malformed', 'repeat',
        'late' (cycles, or ms: held that long) or 'clear'; times, probability,
        kind (only answers of that kind)."""
        self.command(words.fault_arguments(slot, mode, cycles, ms, times, probability, kind))

    def faults(self) -> Entries:
        """The faults in effect."""
        result: Entries = self.command(['faults'])
        return result

    def clear_faults(self) -> None:
        """Clears every fault."""
        self.command(['fault', '--clear-all'])

    def seed(self, n: int) -> None:
        """Reseeds the generator of delays and fault probabilities."""
        self.command(['seed', words.seed_text(n)])

    def verify(self, count: Optional[int] = None, at_least: Optional[int] = None,
               none: bool = False, **filters: Any) -> Entry:
        """Returns the tool's verdict when the journal, since it was last
        cleared, holds as many requests matching the filters as asked: count
        exactly, at_least or more, or none. Raises AssertionError otherwise,
        with the tool's message (the requests that came closest, those that
        matched no printer) and `actual`, `expected` set."""
        # pytest's report starts at the caller's line, as for its own asserts.
        __tracebackhide__ = True
        args = words.verify_arguments(filters, count, at_least, none)
        try:
            result: Entry = self.command(args)
            return result
        except CtlError as err:
            if err.status != 1 or not isinstance(err.result, dict):
                raise
            raise VerifyError(err.result, err.message) from None

    def close(self) -> None:
        """Ends the session, removes what a killed host left in the scenario's
        TMPDIR (`fauxprint-ctl cleanup`) and then the scenario directory; stop
        the host first."""
        if self.dir is not None:
            self._stop_here()
        with self._lock:
            session, self._session = self._session, None
        if session is not None:
            session.close(self.grace)
        if self.dir is None:
            return
        self._remove_leftovers()
        shutil.rmtree(self.dir, ignore_errors=True)
        if self.process_environment is not None:
            self.process_environment.undo()
        self.dir = None

    def _stop_here(self) -> None:
        """A simulator of this very process holds its segments until its
        OrvDiscoveryTerminate: it is stopped here, through ctypes, before the
        key files that lead to the segments go. One that does not end within
        the timeout leaves the scenario in place."""
        if not self._owned_here():
            return
        library = _loaded_library()
        if library is not None:
            ctypes.CDLL(library).OrvDiscoveryTerminate()
        end = time.monotonic() + self.timeout
        while self._owned_here():
            if time.monotonic() >= end:
                raise CtlError('the simulator runs in this process: call OrvDiscoveryTerminate '
                               f'before close() ({self.dir} stays)', status=1,
                               code=EXIT_CODES[1])
            time.sleep(INTERVAL)

    def _owned_here(self) -> bool:
        try:
            owner = self.status().get('owner') or {}
        except CtlError:
            return False
        return bool(owner.get('pid') == os.getpid())

    def _remove_leftovers(self) -> None:
        """Segments and semaphores of a host that was killed stay in the kernel;
        `cleanup` finds them through the key files of the scenario's TMPDIR. A
        host that still runs keeps them, and removes them when it ends. Only a
        TMPDIR inside the scenario is cleaned."""
        tmp = self.env.get('TMPDIR')
        assert self.dir is not None
        if not tmp or not Path(tmp).is_relative_to(self.dir):
            return
        try:
            self.run(['cleanup'], self.grace)
        except CtlError as err:
            if err.status == 1 and ('attached to' in err.message
                                    or 'held by a running process' in err.message):
                return
            err.message = (f"cannot remove the scenario's shared memory: {err.message} "
                           f'({self.dir} stays: run fauxprint-ctl cleanup with TMPDIR={tmp})')
            raise


def _loaded_library() -> Optional[str]:
    """The path of the libfauxprint that this process has loaded, if any."""
    try:
        with open('/proc/self/maps', encoding='utf-8', errors='replace') as maps:
            for line in maps:
                path = line.rstrip('\n').partition('/')[2]
                if path and os.path.basename(path).startswith('libfauxprint.so'):
                    return '/' + path
    except OSError:
        pass
    return None
