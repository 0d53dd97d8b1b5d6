"""A test harness for clients of the fauxprint printer discovery simulator:
scenarios in directories of their own, and every action of fauxprint-ctl as a
method of a Simulator, over one `fauxprint-ctl session` per simulator.

    scenario = fauxprint.prepare(printers=[{'hostname': 'plotter-a1', ...}])
    # start the client under test with cwd=scenario.dir, env=scenario.env
    scenario.simulator.ready()
    scenario.simulator.settle()
"""

from __future__ import annotations

import os
import shutil
from collections.abc import Mapping, Sequence
from pathlib import Path
from types import TracebackType
from typing import Any, Optional, Union

from .scenario import EXAMPLE_PRINTERS, ProcessEnvironment, make_scenario
from .simulator import Simulator, VerifyError
from .tool import CtlError
from .vocabulary import Instant, Printer, definition_file

__all__ = ['prepare', 'Scenario', 'Simulator', 'CtlError', 'VerifyError', 'definition_file',
           'EXAMPLE_PRINTERS']
__version__ = '2.0.0'


class Scenario:
    """A scenario: `dir` holds printers.xml, `tmp/` (the host's TMPDIR) and
    journal.jsonl once the host runs; `env` is the host's environment;
    `simulator` drives it. Start the client under test with cwd=dir, env=env,
    or call apply_to_process() for a client loaded into this process. A
    context manager: close() at its end."""

    def __init__(self, directory: Path, env: dict[str, str], simulator: Simulator) -> None:
        self.dir = directory
        self.env = env
        self.simulator = simulator

    def apply_to_process(self) -> None:
        """Writes the scenario's variables (TMPDIR, FAUXPRINT_CLOCK,
        FAUXPRINT_JOURNAL..., and FAUXPRINT_PRINTERS and FAUXPRINT_LOG_DIR into
        the scenario's directory) into this process's environment, where the
        library reads them at every OrvDiscoveryInit; close() puts back what
        was there."""
        if self.simulator.process_environment is None:
            self.simulator.process_environment = ProcessEnvironment(self.dir, self.env)
        self.simulator.process_environment.apply()

    def close(self) -> None:
        """The simulator's close(): the session ends, the scenario goes."""
        self.simulator.close()

    def __enter__(self) -> Scenario:
        return self

    def __exit__(self, kind: Optional[type[BaseException]], value: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        self.close()


def prepare(printers: Optional[Sequence[Printer]] = None,
            printers_file: Union[str, os.PathLike[str], None] = None,
            clock: Optional[str] = None, at: Optional[Instant] = None,
            delays: Optional[Sequence[float]] = None, seed: Optional[int] = None,
            quiet: bool = False, journal: bool = True, ctl: Optional[str] = None,
            timeout: float = 30.0, root: Union[str, os.PathLike[str], None] = None,
            scenario: Union[str, os.PathLike[str], Mapping[str, Any], None] = None) -> Scenario:
    """Makes a scenario directory with its printers.xml (from printers, or a
    copy of printers_file), a TMPDIR of its own whose System V keys are free
    and, with journal, a journal file. The clock is 'manual' unless given
    ('auto' when delays are given); at starts the virtual clock there. With
    scenario (a scenario file's path, or its mapping) the host plays that
    timeline from its first instant, and again at every reset; it is checked
    first (`fauxprint-ctl play --check`): one that cannot play raises
    CtlError with the step and the reason."""
    directory, env = make_scenario(printers=printers, printers_file=printers_file, clock=clock,
                                   at=at, delays=delays, seed=seed, quiet=quiet,
                                   journal=journal, root=root, scenario=scenario)
    try:
        if ctl and 'FAUXPRINT_SCENARIO' in env:
            # The host's library plays the timeline with this same tool.
            env['FAUXPRINT_CTL'] = os.path.abspath(ctl) if os.sep in ctl else ctl
        simulator = Simulator(env=env, ctl=ctl, directory=directory, timeout=timeout)
        if 'FAUXPRINT_SCENARIO' in env:
            simulator.run(['play', '--check', env['FAUXPRINT_SCENARIO']])
    except BaseException:
        shutil.rmtree(directory, ignore_errors=True)
        raise
    return Scenario(directory, env, simulator)
