"""The control tool's processes: finding it, running one command in a process
of its own, and a `fauxprint-ctl session` that carries many. A command that
outlives its time is killed, and every caller learns why it ended."""

from __future__ import annotations

import atexit
import errno
import json
import os
import subprocess
import threading
import weakref
from collections.abc import Mapping, Sequence
from dataclasses import dataclass
from typing import Any, Optional

# The tool's exit statuses and the codes that stand for them on an error.
EXIT_CODES = {1: 'FAUXPRINT_FAILED', 2: 'FAUXPRINT_USAGE', 3: 'FAUXPRINT_NO_SIMULATOR'}
PREFIX = 'fauxprint-ctl: '


class CtlError(Exception):
    """A command of fauxprint-ctl that failed: the tool's message (without its
    program name), its exit status (None when it did not end by itself) and a
    code naming the failure (FAUXPRINT_FAILED, FAUXPRINT_USAGE,
    FAUXPRINT_NO_SIMULATOR, FAUXPRINT_TIMEOUT, FAUXPRINT_BAD_OUTPUT, or the
    system's ENOENT... when the tool could not start)."""

    def __init__(self, message: str, *, status: Optional[int] = None,
                 code: Optional[str] = None, args: Sequence[str] = (), stderr: str = '',
                 result: Any = None) -> None:
        super().__init__(message)
        self.message = message
        self.status = status
        self.code = code
        self.command = list(args)
        self.stderr = stderr
        # What a failed command printed besides its error (verify's details).
        self.result = result

    def __str__(self) -> str:
        return self.message


def error_line(stderr: str) -> str:
    """The tool's last error line (warnings aside), without its prefix."""
    lines = [line for line in stderr.splitlines()
             if line.startswith(PREFIX) and not line.startswith(PREFIX + 'warning: ')]
    return lines[-1][len(PREFIX):] if lines else ''


@dataclass(frozen=True)
class Tool:
    """The tool to run, where its name came from, and the host's environment."""
    command: str
    source: str
    env: Mapping[str, str]


def resolve_tool(ctl: Optional[str], env: Mapping[str, str]) -> Tool:
    """The ctl argument, else FAUXPRINT_CTL of the host's environment or of
    this process, else fauxprint-ctl on the PATH of the host's environment."""
    if ctl:
        return Tool(os.fspath(ctl), 'the ctl argument', env)
    named = env.get('FAUXPRINT_CTL') or os.environ.get('FAUXPRINT_CTL')
    if named:
        return Tool(named, 'FAUXPRINT_CTL', env)
    return Tool('fauxprint-ctl', 'PATH', env)


def cannot_start(tool: Tool, err: OSError, args: Sequence[str]) -> CtlError:
    """Why the tool could not be started, and how to point at it."""
    if isinstance(err, FileNotFoundError) and '/' not in tool.command:
        path = tool.env.get('PATH')
        searched = 'PATH is not set' if path is None else f'PATH is "{path}"'
        why = f'not found on PATH ({searched})'
    elif isinstance(err, FileNotFoundError):
        why = f'not found at "{os.path.abspath(tool.command)}", named by {tool.source}'
    else:
        why = (f'"{os.path.abspath(tool.command)}", named by {tool.source}, '
               f'cannot be started: {err.strerror or err}')
    code = errno.errorcode.get(err.errno) if err.errno is not None else None
    return CtlError(f'cannot run fauxprint-ctl: {why} '
                    '(give ctl, set FAUXPRINT_CTL, or put it on PATH)', code=code, args=args)


def run_tool(tool: Tool, args: Sequence[str], timeout: Optional[float] = None) -> str:
    """Runs the tool with args in a process of its own; returns its standard
    output. One still running after timeout seconds is killed."""
    command = f'fauxprint-ctl {" ".join(args)}'
    try:
        done = subprocess.run([tool.command, *args], env=dict(tool.env), capture_output=True,
                              text=True, errors='replace', timeout=timeout,
                              stdin=subprocess.DEVNULL, check=False)
    except subprocess.TimeoutExpired as err:
        stderr = err.stderr if isinstance(err.stderr, str) else ''
        raise CtlError(f'{command} did not end within {timeout} s', code='FAUXPRINT_TIMEOUT',
                       args=args, stderr=stderr) from None
    except OSError as err:
        raise cannot_start(tool, err, args) from None
    if done.returncode == 0:
        return done.stdout
    if done.returncode < 0:
        raise CtlError(f'{command} was ended by signal {-done.returncode}',
                       code='FAUXPRINT_FAILED', args=args, stderr=done.stderr)
    raise CtlError(error_line(done.stderr) or f'{command} exited with status {done.returncode}',
                   status=done.returncode, code=EXIT_CODES.get(done.returncode, 'FAUXPRINT_FAILED'),
                   args=args, stderr=done.stderr)


class _Request:
    def __init__(self, args: Sequence[str]) -> None:
        self.args = list(args)
        self.done = threading.Event()
        self.result: Any = None
        self.error: Optional[CtlError] = None


# Sessions still running; each ends with the test process.
_running: weakref.WeakSet[Session] = weakref.WeakSet()


@atexit.register
def _end_sessions() -> None:
    for session in list(_running):
        session.kill(CtlError('the test process ended', code='FAUXPRINT_FAILED'))


class Session:
    """One `fauxprint-ctl session`: requests go out as JSON lines with an id of
    their own, answers come back in the order the commands end, read by a
    thread of its own. Once it has ended (`finished` holds why), a Simulator
    starts another. Every method may be called from any thread."""

    def __init__(self, tool: Tool) -> None:
        self.tool = tool
        self.finished: Optional[CtlError] = None
        self._closing = False
        self._lock = threading.Lock()
        self._pending: dict[int, _Request] = {}
        self._next_id = 1
        self._stderr: list[str] = []
        try:
            self._child = subprocess.Popen(
                [tool.command, 'session'], env=dict(tool.env), stdin=subprocess.PIPE,
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, encoding='utf-8',
                errors='replace', bufsize=1)
        except OSError as err:
            raise cannot_start(tool, err, ['session']) from None
        _running.add(self)
        self._errors = threading.Thread(target=self._read_errors, daemon=True)
        self._errors.start()
        self._reader = threading.Thread(target=self._read_answers, daemon=True)
        self._reader.start()

    def request(self, args: Sequence[str], guard: float) -> Any:
        """Runs a command and returns its result. One that has not answered
        within guard seconds counts as hung: the session is killed, and every
        command in it fails."""
        request = _Request(args)
        with self._lock:
            if self.finished:
                raise self._failed(self.finished, request)
            ident = self._next_id
            self._next_id += 1
            self._pending[ident] = request
            try:
                assert self._child.stdin is not None
                self._child.stdin.write(json.dumps({'id': ident, 'args': request.args}) + '\n')
                self._child.stdin.flush()
            except (OSError, ValueError):
                # The session has gone: its reader says why.
                pass
        if not request.done.wait(guard):
            hung = f'fauxprint-ctl {" ".join(request.args)} did not end within {guard:g} s'
            self.kill(CtlError(f'the session was killed: {hung}', code='FAUXPRINT_FAILED'),
                      own=(request, CtlError(hung, code='FAUXPRINT_TIMEOUT')))
            request.done.wait()
        if request.error is not None:
            raise request.error
        return request.result

    def _failed(self, reason: CtlError, request: _Request) -> CtlError:
        return CtlError(reason.message, status=reason.status, code=reason.code,
                        args=request.args, stderr=''.join(self._stderr))

    def _read_errors(self) -> None:
        assert self._child.stderr is not None
        for line in self._child.stderr:
            self._stderr.append(line)

    def _read_answers(self) -> None:
        assert self._child.stdout is not None
        for line in self._child.stdout:
            if line.strip():
                self._answer(line)
        code = self._child.wait()
        self._errors.join()
        if self._closing:
            why = CtlError('the simulator was closed', code='FAUXPRINT_FAILED')
        else:
            how = f'was ended by signal {-code}' if code < 0 else f'exited with status {code}'
            line = error_line(''.join(self._stderr))
            why = CtlError(f'fauxprint-ctl session {how}{": " + line if line else ""}',
                           code='FAUXPRINT_FAILED')
        self._end(why)

    def _answer(self, line: str) -> None:
        try:
            message = json.loads(line)
            ident = message['id']
        except (ValueError, KeyError, TypeError):
            self.kill(CtlError(f'fauxprint-ctl session printed no JSON: {line.strip()}',
                               code='FAUXPRINT_BAD_OUTPUT'))
            return
        with self._lock:
            request = self._pending.pop(ident, None) if isinstance(ident, int) else None
        if request is None:
            return
        error = message.get('error')
        if error:
            request.error = CtlError(
                str(error.get('message', '')), status=error.get('status'), code=error.get('code'),
                args=request.args, stderr=f'{PREFIX}{error.get("message", "")}\n',
                result=message.get('result'))
        else:
            request.result = message.get('result')
        request.done.set()

    def _end(self, error: CtlError,
             own: Optional[tuple[_Request, CtlError]] = None) -> None:
        """The session is over: every request still waiting fails with why (one
        of them may have a reason of its own)."""
        with self._lock:
            if self.finished is None:
                self.finished = error
            pending = list(self._pending.values())
            self._pending.clear()
        _running.discard(self)
        for request in pending:
            reason = own[1] if own and own[0] is request else self.finished
            request.error = self._failed(reason, request)
            request.done.set()

    def kill(self, error: CtlError, own: Optional[tuple[_Request, CtlError]] = None) -> None:
        """Kills the session; its requests fail at once."""
        if self._child.poll() is None:
            self._child.kill()
        self._end(error, own)

    def close(self, guard: float) -> None:
        """Ends the input: the session answers what it still runs (waits with
        "cancelled") and exits; one that does not within guard seconds is
        killed."""
        self._closing = True
        with self._lock:
            try:
                if self._child.stdin is not None:
                    self._child.stdin.close()
            except OSError:
                pass
        try:
            self._child.wait(guard)
        except subprocess.TimeoutExpired:
            self._child.kill()
        self._reader.join()
