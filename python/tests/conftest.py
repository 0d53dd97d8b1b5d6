"""Shared by the package's tests: the build tree's programs (unless the
environment names others, as the project's test command does) and a console
client to host a scenario's simulator."""

from __future__ import annotations

import os
import subprocess
from collections.abc import Generator
from pathlib import Path
from typing import Any

import pytest

import fauxprint

pytest_plugins = ['pytester']

REPOSITORY = Path(__file__).resolve().parents[2]


def program(variable: str, name: str) -> str:
    return os.path.abspath(os.environ.get(variable) or REPOSITORY / 'build' / 'bin' / name)


os.environ['FAUXPRINT_CTL'] = program('FAUXPRINT_CTL', 'fauxprint-ctl')
os.environ['FAUXPRINT_LIBRARY'] = program('FAUXPRINT_LIBRARY', 'libfauxprint.so.1')
PROBE = program('FAUXPRINT_PROBE', 'fauxprint-probe')
# Child pytest runs, in directories of their own, import this very package.
os.environ['PYTHONPATH'] = os.pathsep.join(
    [str(Path(fauxprint.__file__).resolve().parents[1])]
    + [entry for entry in [os.environ.get('PYTHONPATH')] if entry])

PRINTERS: list[dict[str, Any]] = [
    {'hostname': 'plotter-a1', 'ip': '192.168.10.11', 'modelname': 'Orv Plotter A1',
     'status': 'Awake', 'alerts': ['Cyan ink low']},
    {'hostname': 'plotter-b2', 'ip': '192.168.10.12', 'modelname': 'Orv Plotter B2',
     'status': 'Sleep'},
]


class Probe:
    """The console client, started in a scenario's directory with its
    environment; its output goes to a file of the scenario."""

    def __init__(self, scenario: fauxprint.Scenario) -> None:
        self.output = scenario.dir / 'probe.log'
        with open(self.output, 'w', encoding='utf-8') as log:
            self.process = subprocess.Popen([PROBE], cwd=scenario.dir, env=scenario.env,
                                            stdin=subprocess.PIPE, stdout=log,
                                            stderr=subprocess.STDOUT, text=True)

    def ask(self, ip: str, hostname: str, modelname: str) -> None:
        assert self.process.stdin is not None
        self.process.stdin.write(f'3\n{ip}\n{hostname}\n{modelname}\n')
        self.process.stdin.flush()

    def stop(self) -> int:
        """Ends the client as a user does (end of input) and waits for it."""
        if self.process.poll() is None:
            assert self.process.stdin is not None
            self.process.stdin.close()
        return self.process.wait(30)


@pytest.fixture
def scenario() -> Generator[fauxprint.Scenario, None, None]:
    with fauxprint.prepare(printers=PRINTERS) as made:
        yield made


@pytest.fixture
def probe(scenario: fauxprint.Scenario) -> Generator[Probe, None, None]:
    client = Probe(scenario)
    try:
        scenario.simulator.ready(host=client.process)
        yield client
    finally:
        if client.process.poll() is None:
            client.process.kill()
        client.process.wait()
