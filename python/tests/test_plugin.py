"""The pytest plugin in child pytest runs: the fixtures' clean-up after a
test that passed and one that failed, the marker and the options, the
journal in a failed test's report, and the ctypes example of
examples/python."""

from __future__ import annotations

import json
import re
from pathlib import Path

import pytest

from conftest import REPOSITORY

EXAMPLES = REPOSITORY / 'examples' / 'python'

# The child run's conftest: start() records each scenario and starts the
# ctypes client in it. Once the run has closed every scenario, it looks for
# segments and semaphores at the scenarios' keys. It holds the key files open
# until then, so that their inodes, which make the keys, cannot go to a file
# of a test running meanwhile, whose objects would have the same keys.
CHILD_CONFTEST = '''
import json
import os
import sys

import fauxprint
sys.path.insert(0, {examples!r})
from client import Client

# The library may call a client's callbacks until it has stopped: they live
# as long as the process.
clients = []
scenarios = []
held = []


def start(scenario):
    files = fauxprint.scenario.key_files(scenario.env['TMPDIR'])
    held.extend(os.open(file, os.O_RDONLY) for file in files)
    scenarios.append({{'dir': str(scenario.dir),
                       'keys': [fauxprint.scenario.system_key(file) for file in files]}})
    scenario.apply_to_process()
    clients.append(Client())
    clients[-1].start()
    return scenario.simulator.ready()


def rows(table):
    with open(f'/proc/sysvipc/{{table}}', encoding='ascii') as lines:
        return [line.split() for line in list(lines)[1:] if line.strip()]


def pytest_sessionfinish(session):
    keys = {{key for scenario in scenarios for key in scenario['keys']}}
    # shm: key ... cpid (the fifth column); sem: key first.
    left = [row for row in rows('shm') if int(row[0]) in keys and int(row[4]) == os.getpid()]
    left += [row for row in rows('sem') if int(row[0]) in keys]
    with open({record!r}, 'w', encoding='utf-8') as record:
        json.dump({{'scenarios': scenarios, 'left': left}}, record)
'''

CHILD_TESTS = '''
import pytest

from conftest import start


@pytest.mark.fauxprint(clock='virtual')
def test_left_running(fauxprint_scenario):
    assert start(fauxprint_scenario)['clock'] == 'virtual'


def test_fails(fauxprint_scenario, fauxprint_simulator):
    start(fauxprint_scenario)
    assert fauxprint_simulator.status()['clock'] == 'manual'
    fauxprint_simulator.settle()
    assert fauxprint_simulator.count_requests() == 1, 'the client asked nothing'
'''


def test_fixtures_leave_nothing_behind(pytester: pytest.Pytester, tmp_path: Path,
                                       monkeypatch: pytest.MonkeyPatch) -> None:
    root = tmp_path / 'root'
    root.mkdir()
    record = tmp_path / 'record.json'
    pytester.makeconftest(CHILD_CONFTEST.format(examples=str(EXAMPLES), record=str(record)))
    pytester.makepyfile(test_child=CHILD_TESTS)
    monkeypatch.setenv('TMPDIR', str(root))
    result = pytester.runpytest_subprocess('-p', 'fauxprint.pytest_plugin',
                                           '-p', 'no:cacheprovider')
    result.assert_outcomes(passed=1, failed=1)

    # Each test had its scenario, on its clock; both went with the test, the
    # library that still ran in the process stopped first.
    found = json.loads(record.read_text())
    assert [Path(scenario['dir']).parent for scenario in found['scenarios']] == [root, root]
    assert list(root.iterdir()) == []
    assert found['left'] == []

    # The failed test's report ends with the journal: the library's start and
    # its announcements.
    output = result.stdout.str()
    section = re.search(r'-+ fauxprint journal -+\n(.*?)\n(?:=|-)', output, re.S)
    assert section, output
    assert re.search(r'^\d+ \S+ init ', section.group(1), re.M), section.group(1)
    assert re.search(r'^\d+ \S+ announcement .*hostname="virtual-queue"', section.group(1),
                     re.M), section.group(1)
    assert output.count('fauxprint journal') == 1


def test_the_options_give_the_defaults_and_the_marker_wins(pytester: pytest.Pytester) -> None:
    pytester.makefile('.xml', lab='<Printers><Printer hostname="lab-1"/></Printers>')
    pytester.makepyfile(test_child="""
import pytest

def test_options(fauxprint_scenario):
    assert fauxprint_scenario.env['FAUXPRINT_CLOCK'] == 'auto'
    assert 'lab-1' in (fauxprint_scenario.dir / 'printers.xml').read_text()

@pytest.mark.fauxprint(clock='virtual', printers=[{'hostname': 'marked'}])
def test_marker(fauxprint_scenario):
    assert fauxprint_scenario.env['FAUXPRINT_CLOCK'] == 'virtual'
    assert 'marked' in (fauxprint_scenario.dir / 'printers.xml').read_text()
""")
    result = pytester.runpytest_subprocess('-p', 'fauxprint.pytest_plugin', '-p',
                                           'no:cacheprovider', '--fauxprint-clock=auto',
                                           f'--fauxprint-printers={pytester.path / "lab.xml"}')
    result.assert_outcomes(passed=2)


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
