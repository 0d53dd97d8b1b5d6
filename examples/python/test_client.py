"""The ctypes client (client.py) under test, through the fauxprint fixtures:
the library runs in the test process, on the manual clock, with the example
printers (plotter-a1 in slot 0, plotter-b2 in slot 1, ... six in all)."""

import pytest

from client import Client


@pytest.fixture
def client(fauxprint_scenario):
    # The library reads the scenario's TMPDIR, printers and clock at
    # OrvDiscoveryInit: write them into this process first.
    fauxprint_scenario.apply_to_process()
    client = Client()
    client.start()
    fauxprint_scenario.simulator.ready()
    yield client
    client.stop()


def test_every_printer_is_announced(client, fauxprint_simulator):
    # On the manual clock nothing is announced until the test runs a cycle.
    assert client.announcements == []
    fauxprint_simulator.settle()
    assert len(client.announcements) == 6
    assert 'hostname="plotter-a1"' in client.announcements[0]


def test_information_answer(client, fauxprint_simulator):
    client.ask_information('192.168.10.11', 'plotter-a1', 'Orv Plotter A1')
    fauxprint_simulator.wait_for_request(hostname='plotter-a1')
    fauxprint_simulator.settle()
    [answer] = client.information
    assert '<status>Awake</status>' in answer
    assert '<Alert>Cyan ink low</Alert>' in answer


def test_a_dropped_answer_never_comes(client, fauxprint_simulator):
    fauxprint_simulator.fault(1, 'drop', times=1)
    client.ask_information('192.168.10.12', 'plotter-b2', 'Orv Plotter B2')
    fauxprint_simulator.wait_for_request(hostname='plotter-b2')
    fauxprint_simulator.settle()
    assert client.information == []
    assert fauxprint_simulator.journal(kind='fault')[0]['mode'] == 'drop'

    # The fault was for one answer only: the next request is answered.
    client.ask_information('192.168.10.12', 'plotter-b2', 'Orv Plotter B2')
    fauxprint_simulator.wait_for_request(hostname='plotter-b2', count=2)
    fauxprint_simulator.settle()
    assert '<status>Busy with activities</status>' in client.information[0]


def test_verify_names_the_request_that_came_closest(client, fauxprint_simulator):
    client.ask_information('192.168.10.11', 'plotter-a', 'Orv Plotter A1')
    fauxprint_simulator.wait_for_request()
    fauxprint_simulator.verify(kind='information', count=1)
    with pytest.raises(AssertionError, match='hostname "plotter-a" '
                       r'\(expected "plotter-a1"\), distance 1'):
        fauxprint_simulator.verify(kind='information', hostname='plotter-a1', count=1)
