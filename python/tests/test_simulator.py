"""A Simulator against the console client: a session's round trip, the
journal after the host's end, errors as exceptions and verify's
AssertionError."""

from __future__ import annotations

import os
import re
import threading
import time
from pathlib import Path
from typing import Any, Callable

import pytest

import fauxprint
from conftest import PRINTERS, Probe


def test_session_round_trip(scenario: fauxprint.Scenario, probe: Probe) -> None:
    simulator = scenario.simulator
    status = simulator.status()
    assert (status['clock'], status['printers'], status['owner']['pid']) == \
        ('manual', 2, probe.process.pid)
    assert Path(status['owner']['tmpdir']) == Path(scenario.env['TMPDIR']).resolve()

    # Nothing comes by itself on the manual clock: the first cycle announces.
    assert simulator.count_requests() == 0
    assert simulator.settle() >= 1
    assert len(simulator.journal(kind='announcement')) == 2

    simulator.set(1, {'status': 'Unreachable'}, alerts=['Tray 1 open'])
    shown = simulator.show(1)
    assert (shown['status'], shown['alerts'], shown['pending']) == \
        ('Unreachable', ['Tray 1 open'], True)
    assert [printer['hostname'] for printer in simulator.list()] == ['plotter-a1', 'plotter-b2']

    probe.ask('192.168.10.12', 'plotter-b2', 'Orv Plotter B2')
    request = simulator.wait_for_request(kind='information', hostname='plotter-b2')
    assert request['kind'] == 'information-request'
    simulator.settle()
    [answer] = simulator.journal(kind='information')
    assert (answer['hostname'], answer['status']) == ('plotter-b2', 'Unreachable')
    assert '<Alert>Tray 1 open</Alert>' in simulator.export_scenario()

    # Once the host has gone, the journal comes from the scenario's file.
    assert probe.stop() == 0
    with pytest.raises(fauxprint.CtlError) as gone:
        simulator.status()
    assert gone.value.status == 3
    assert simulator.count_requests(hostname='plotter-b2') == 1
    assert simulator.wait_for_request(hostname='plotter-b2')['seq'] == request['seq']


def test_clocks_and_environment(tmp_path: Path) -> None:
    os.environ['FAUXPRINT_SEED'] = '99'
    try:
        virtual = fauxprint.prepare(clock='virtual', at='2026-12-17T08:00:00Z', seed=7,
                                    quiet=True, root=tmp_path)
        automatic = fauxprint.prepare(delays=(0.5, 1), journal=False, root=tmp_path)
    finally:
        del os.environ['FAUXPRINT_SEED']
    with virtual, automatic:
        assert {name: virtual.env.get(name) for name in (
            'FAUXPRINT_CLOCK', 'FAUXPRINT_EPOCH', 'FAUXPRINT_SEED', 'FAUXPRINT_QUIET',
            'FAUXPRINT_JOURNAL')} == {
            'FAUXPRINT_CLOCK': 'virtual', 'FAUXPRINT_EPOCH': '2026-12-17T08:00:00Z',
            'FAUXPRINT_SEED': '7', 'FAUXPRINT_QUIET': '1',
            'FAUXPRINT_JOURNAL': str(virtual.dir / 'journal.jsonl')}
        assert (automatic.env['FAUXPRINT_CLOCK'], automatic.env['FAUXPRINT_DELAYS']) == \
            ('auto', '0.5,1')
        assert 'FAUXPRINT_JOURNAL' not in automatic.env and 'FAUXPRINT_SEED' not in automatic.env
        assert virtual.env['TMPDIR'] == str(virtual.dir / 'tmp')
        assert sorted(os.listdir(virtual.dir / 'tmp')) == \
            sorted(file.name for file in fauxprint.scenario.key_files(virtual.dir / 'tmp'))
    assert os.listdir(tmp_path) == []


def test_the_virtual_clock_moves_on_advance(tmp_path: Path) -> None:
    with fauxprint.prepare(printers=PRINTERS, clock='virtual', delays=(1, 1),
                           root=tmp_path) as scenario:
        client = Probe(scenario)
        try:
            scenario.simulator.ready(host=client.process)
            assert scenario.simulator.clock() == 'virtual'
            assert scenario.simulator.advance(3.5) >= 3
        finally:
            client.stop()


def test_a_timeline_plays_from_the_first_instant(tmp_path: Path) -> None:
    timeline = {'steps': [{'at': '0s', 'args': ['set', '1', '--status', 'Unreachable']},
                          {'at': '5s', 'args': ['set', '1', '--status', 'Awake']}]}
    with fauxprint.prepare(printers=PRINTERS, clock='virtual', delays=(2, 2), root=tmp_path,
                           scenario=timeline) as scenario:
        assert scenario.env['FAUXPRINT_SCENARIO'] == str(scenario.dir / 'scenario.json')
        client = Probe(scenario)
        try:
            scenario.simulator.ready(host=client.process)
            assert scenario.simulator.show(1)['status'] == 'Unreachable'
            scenario.simulator.advance(6)
            assert scenario.simulator.show(1)['status'] == 'Awake'
        finally:
            client.stop()
    # One that cannot play is refused with its step, and leaves nothing.
    refused = {'steps': [{'at': '1s', 'args': ['cleanup']}]}
    with pytest.raises(fauxprint.CtlError, match='step 1: "cleanup" cannot run in a scenario'):
        fauxprint.prepare(root=tmp_path, scenario=refused)
    assert list(tmp_path.iterdir()) == []


def test_errors_carry_status_and_code(scenario: fauxprint.Scenario, probe: Probe) -> None:
    simulator = scenario.simulator
    cases: list[tuple[Callable[[], Any], int, str, str]] = [
        (lambda: simulator.show(5), 1, 'FAUXPRINT_FAILED', 'slot 5 holds no printer'),
        (lambda: simulator.show(1000), 2, 'FAUXPRINT_USAGE', 'slot must be a number'),
        (lambda: simulator.wait_idle(), 2, 'FAUXPRINT_USAGE', 'call settle()'),
        (lambda: simulator.wait_for_request(hostname='nobody', timeout=0.2), 1,
         'FAUXPRINT_FAILED', ''),
    ]
    for call, status, code, message in cases:
        with pytest.raises(fauxprint.CtlError) as failed:
            call()
        assert (failed.value.status, failed.value.code) == (status, code), failed.value
        assert message in str(failed.value)
    probe.stop()
    with pytest.raises(fauxprint.CtlError) as gone:
        simulator.cycle()
    assert (gone.value.status, gone.value.code) == (3, 'FAUXPRINT_NO_SIMULATOR')


@pytest.mark.parametrize('call, error', [
    (lambda s: s.show('0'), TypeError),
    (lambda s: s.set(0, {'model': 'x'}), TypeError),
    (lambda s: s.journal(host='a', hostname='b'), TypeError),
    (lambda s: s.journal(kinds='fault'), TypeError),
    (lambda s: s.count_requests(kind='announcement'), ValueError),
    (lambda s: s.fault(0, 'late'), TypeError),
    (lambda s: s.seed(2 ** 64), ValueError),
    (lambda s: s.verify(count=1, none=True), TypeError),
    (lambda s: s.cycle(timeout=-1), ValueError),
    (lambda s: s.advance(-1), ValueError),
], ids=['slot', 'field', 'host twice', 'filter', 'request kind', 'late without cycles',
        'seed', 'two expectations', 'timeout', 'span'])
def test_wrong_arguments_fail_before_the_tool_runs(call: Callable[[fauxprint.Simulator], Any],
                                                   error: type[Exception]) -> None:
    # No simulator and no tool: nothing may get as far as running it.
    simulator = fauxprint.Simulator(env={'TMPDIR': '/nonexistent'}, ctl='/nonexistent/ctl')
    with pytest.raises(error):
        call(simulator)


def test_a_missing_tool_is_named(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.delenv('FAUXPRINT_CTL')
    simulator = fauxprint.Simulator(env={'PATH': str(tmp_path)})
    with pytest.raises(fauxprint.CtlError) as missing:
        simulator.status()
    assert missing.value.code == 'ENOENT'
    assert f'not found on PATH (PATH is "{tmp_path}")' in str(missing.value)


def test_verify_raises_assertion_error(scenario: fauxprint.Scenario, probe: Probe) -> None:
    simulator = scenario.simulator
    probe.ask('192.168.10.11', 'plotter-a', 'Orv Plotter A1')
    simulator.wait_for_request()
    assert simulator.verify(kind='information', count=1)['passed']
    simulator.verify(hostname='plotter-b2', none=True)
    with pytest.raises(AssertionError) as wrong:
        simulator.verify(kind='information', hostname='plotter-a1', at_least=1)
    failed = wrong.value
    assert isinstance(failed, fauxprint.VerifyError)
    assert (failed.actual, failed.expected, failed.operator) == (0, 1, '>=')
    assert re.search(r'^closest requests:\n.*hostname "plotter-a" \(expected "plotter-a1"\), '
                     'distance 1$', str(failed), re.M), str(failed)


@pytest.mark.parametrize('script, code, message', [
    ('exec sleep 60', 'FAUXPRINT_TIMEOUT', 'fauxprint-ctl status did not end within 0.5 s'),
    ('echo "not JSON"; exec sleep 60', 'FAUXPRINT_BAD_OUTPUT',
     'fauxprint-ctl session printed no JSON: not JSON'),
    ('echo "fauxprint-ctl: cannot attach" >&2; exit 1', 'FAUXPRINT_FAILED',
     'fauxprint-ctl session exited with status 1: cannot attach'),
], ids=['hung', 'no JSON', 'exited'])
def test_a_broken_session_fails_its_commands(tmp_path: Path, script: str, code: str,
                                             message: str) -> None:
    tool = tmp_path / 'fauxprint-ctl'
    tool.write_text(f'#!/bin/sh\n{script}\n')
    tool.chmod(0o700)
    simulator = fauxprint.Simulator(ctl=str(tool), grace=0.5)
    with pytest.raises(fauxprint.CtlError) as failed:
        simulator.status()
    assert (failed.value.code, failed.value.status, str(failed.value)) == (code, None, message)
    simulator.close()


def test_a_session_that_dies_is_replaced(scenario: fauxprint.Scenario, probe: Probe) -> None:
    simulator = scenario.simulator
    simulator.status()
    session = simulator._session
    assert session is not None
    waiting: list[BaseException] = []
    waiter = threading.Thread(target=lambda: _catch(waiting, lambda: simulator.wait_for_request(
        hostname='nobody', timeout=30)))
    waiter.start()
    # The wait runs beside the other commands of the session.
    deadline = time.monotonic() + 30
    while not any(request.args[0] == 'wait' for request in list(session._pending.values())):
        assert time.monotonic() < deadline, 'the wait was never sent'
        time.sleep(0.01)
    assert simulator.show(0)['hostname'] == 'plotter-a1'
    session._child.kill()
    waiter.join(30)
    assert not waiter.is_alive()
    [error] = waiting
    assert isinstance(error, fauxprint.CtlError)
    assert str(error) == 'fauxprint-ctl session was ended by signal 9'
    assert error.command[:2] == ['wait', 'request']
    # The next command starts a new session.
    assert simulator.status()['printers'] == 2
    assert simulator._session is not session


def _catch(errors: list[BaseException], call: Callable[[], Any]) -> None:
    try:
        call()
    except BaseException as err:
        errors.append(err)
