"""The pytest plugin in child pytest runs: the fixtures' clean-up after a
test that passed and one that failed, the marker, the journal in a failed
test's report, and the ctypes example of examples/python."""

from __future__ import annotations

import json
import re
from pathlib import Path

import pytest

from conftest import REPOSITORY

EXAMPLES = REPOSITORY / 'examples' / 'python'

CHILD_TESTS = '''
import json
import os
import sys

import pytest

import fauxprint
sys.path.insert(0, {examples!r})
from client import Client

# The library may call a client's callbacks until it has stopped: they live
# as long as the process.
clients = []


def start(scenario):
    keys = [fauxprint.scenario.system_key(file)
            for file in fauxprint.scenario.key_files(scenario.env['TMPDIR'])]
    with open({record!r}, 'a', encoding='utf-8') as record:
        record.write(json.dumps({{'dir': str(scenario.dir), 'keys': keys,
                                  'pid': os.getpid()}}) + '\\n')
    scenario.apply_to_process()
    clients.append(Client())
    clients[-1].start()
    return scenario.simulator.ready()


@pytest.mark.fauxprint(clock='virtual')
def test_left_running(fauxprint_scenario):
    assert start(fauxprint_scenario)['clock'] == 'virtual'


def test_fails(fauxprint_scenario, fauxprint_simulator):
    start(fauxprint_scenario)
    assert fauxprint_simulator.status()['clock'] == 'manual'
    fauxprint_simulator.settle()
    assert fauxprint_simulator.count_requests() == 1, 'the client asked nothing'
'''


def system_v_objects() -> dict[str, list[list[str]]]:
    """The rows of the kernel's tables of segments and semaphores."""
    tables = {}
    for table in ('shm', 'sem'):
        with open(f'/proc/sysvipc/{table}', encoding='ascii') as rows:
            tables[table] = [line.split() for line in list(rows)[1:] if line.strip()]
    return tables


def test_fixtures_leave_nothing_behind(pytester: pytest.Pytester, tmp_path: Path,
                                       monkeypatch: pytest.MonkeyPatch) -> None:
    root = tmp_path / 'root'
    root.mkdir()
    record = tmp_path / 'record.jsonl'
    pytester.makepyfile(test_child=CHILD_TESTS.format(examples=str(EXAMPLES),
                                                      record=str(record)))
    monkeypatch.setenv('TMPDIR', str(root))
    result = pytester.runpytest_subprocess('-p', 'fauxprint.pytest_plugin',
                                           '-p', 'no:cacheprovider')
    result.assert_outcomes(passed=1, failed=1)

    # Each test had its scenario, on its clock; both went with the test, the
    # library that still ran in the process stopped first.
    scenarios = [json.loads(line) for line in record.read_text().splitlines()]
    assert len(scenarios) == 2
    assert list(root.iterdir()) == []
    objects = system_v_objects()
    for scenario in scenarios:
        assert Path(scenario['dir']).parent == root
        # shm: key ... cpid (column 5); sem: key first.
        assert not [row for row in objects['shm'] if int(row[0]) in scenario['keys']
                    and int(row[4]) == scenario['pid']]
        assert not [row for row in objects['sem'] if int(row[0]) in scenario['keys']]

    # The failed test's report ends with the journal: the library's start and
    # its announcements.
    output = result.stdout.str()
    section = re.search(r'-+ fauxprint journal -+\n(.*?)\n(?:=|-)', output, re.S)
    assert section, output
    assert re.search(r'^\d+ \S+ init ', section.group(1), re.M), section.group(1)
    assert re.search(r'^\d+ \S+ announcement .*hostname="virtual-queue"', section.group(1),
                     re.M), section.group(1)
    assert output.count('fauxprint journal') == 1


def test_the_ctypes_example(pytester: pytest.Pytester) -> None:
    # Its pytest.ini loads the plugin.
    result = pytester.runpytest_subprocess(str(EXAMPLES / 'test_client.py'),
                                           '-p', 'no:cacheprovider')
    result.assert_outcomes(passed=4)


@pytest.mark.parametrize('name', ['test_client.py', 'conftest.py', 'pytest.ini', 'client.py'])
def test_the_readme_shows_the_example(name: str) -> None:
    readme = (REPOSITORY / 'python' / 'README.md').read_text(encoding='utf-8')
    block = re.search(f'<!-- example: {re.escape(name)} -->\n```(?:python|ini)\n(.*?)```\n',
                      readme, re.S)
    assert block, f'no example {name} in python/README.md'
    assert block.group(1) == (EXAMPLES / name).read_text(encoding='utf-8')


def test_the_package_ships_the_example_printers() -> None:
    import fauxprint
    assert fauxprint.EXAMPLE_PRINTERS.read_bytes() == \
        (REPOSITORY / 'examples' / 'printers.xml').read_bytes()
