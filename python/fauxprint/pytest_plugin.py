"""The pytest plugin: a fresh scenario for every test that asks for one, closed
after it, and the journal's last entries in the report of a test that failed.

    def test_announces(fauxprint_simulator):
        ...

    @pytest.mark.fauxprint(clock='virtual', printers_file='printers.xml')
    def test_with_options(fauxprint_scenario):
        ...

The marker takes prepare()'s arguments; --fauxprint-clock,
--fauxprint-printers and --fauxprint-ctl give the defaults of a run."""

from __future__ import annotations

from collections.abc import Callable, Generator
from typing import Any, TypeVar

import pytest

from . import EXAMPLE_PRINTERS, Scenario, Simulator, prepare
from .tool import CtlError

# The scenario of a test, for its report.
SCENARIO = pytest.StashKey[Scenario]()
# How many journal entries a failed test's report shows unless told.
JOURNAL_ENTRIES = 20

Hook = TypeVar('Hook', bound=Callable[..., Any])


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup('fauxprint', 'fauxprint printer discovery simulator')
    group.addoption('--fauxprint-clock', choices=('manual', 'auto', 'virtual'), default=None,
                    help='the clock of every scenario that its marker gives none '
                         '(default: manual)')
    group.addoption('--fauxprint-printers', metavar='FILE', default=None,
                    help='the definition file of every scenario that its marker gives none '
                         '(default: the example printers shipped with the package)')
    group.addoption('--fauxprint-ctl', metavar='PATH', default=None,
                    help='the control tool (default: FAUXPRINT_CTL, else fauxprint-ctl on PATH)')
    group.addoption('--fauxprint-journal-entries', metavar='N', type=int,
                    default=JOURNAL_ENTRIES,
                    help=f'journal entries in the report of a failed test '
                         f'(default: {JOURNAL_ENTRIES}; 0: none)')


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line(
        'markers', 'fauxprint(**options): the options of the test\'s scenario, as '
        'fauxprint.prepare() takes them (clock, at, printers, printers_file, delays, seed, '
        'quiet, journal, timeout)')


def scenario_options(request: pytest.FixtureRequest) -> dict[str, Any]:
    """prepare()'s arguments for a test: its marker's, over the run's options."""
    config = request.config
    marker = request.node.get_closest_marker('fauxprint')
    options: dict[str, Any] = dict(marker.kwargs) if marker else {}
    if marker and marker.args:
        raise TypeError('the fauxprint marker takes keyword arguments only, as prepare() does')
    if 'printers' not in options and 'printers_file' not in options:
        options['printers_file'] = config.getoption('fauxprint_printers') or EXAMPLE_PRINTERS
    if options.get('clock') is None and 'delays' not in options:
        options['clock'] = config.getoption('fauxprint_clock') or 'manual'
    options.setdefault('ctl', config.getoption('fauxprint_ctl'))
    return options


@pytest.fixture
def fauxprint_scenario(request: pytest.FixtureRequest) -> Generator[Scenario, None, None]:
    """A scenario of its own for the test, on the manual clock with the
    example printers unless the fauxprint marker or the run's options say
    otherwise; closed after the test, whatever its outcome."""
    scenario = prepare(**scenario_options(request))
    request.node.stash[SCENARIO] = scenario
    try:
        yield scenario
    finally:
        del request.node.stash[SCENARIO]
        scenario.close()


@pytest.fixture
def fauxprint_simulator(fauxprint_scenario: Scenario) -> Simulator:
    """The simulator of the test's scenario."""
    return fauxprint_scenario.simulator


def journal_tail(simulator: Simulator, entries: int) -> str:
    """The journal's last entries as the tool prints them: of the running
    simulator, else of the journal file."""
    try:
        text = simulator.run(['journal'], timeout=10)
    except CtlError as err:
        file = simulator.journal_file
        if err.status != 3 or not file:
            return f'(no journal: {err})'
        try:
            text = simulator.run(['journal', f'--file={file}'], timeout=10)
        except CtlError as file_err:
            return f'(no journal: {err}; the journal file: {file_err})'
    lines = text.splitlines()
    if not lines:
        return '(the journal is empty)'
    shown = lines[-entries:]
    skipped = len(lines) - len(shown)
    head = [f'({skipped} earlier entries left out)'] if skipped else []
    return '\n'.join(head + shown)


# pytest's decorator is untyped; this keeps the hook's own types.
_hook_wrapper: Callable[[Hook], Hook] = pytest.hookimpl(hookwrapper=True)


@_hook_wrapper
def pytest_runtest_makereport(item: pytest.Item,
                              call: pytest.CallInfo[None]) -> Generator[None, Any, None]:
    outcome = yield
    report: pytest.TestReport = outcome.get_result()
    if report.when not in ('setup', 'call') or not report.failed:
        return
    if SCENARIO not in item.stash:
        return
    scenario = item.stash[SCENARIO]
    entries: int = item.config.getoption('fauxprint_journal_entries')
    if entries <= 0 or scenario.simulator.dir is None:
        return
    report.sections.append(('fauxprint journal', journal_tail(scenario.simulator, entries)))
