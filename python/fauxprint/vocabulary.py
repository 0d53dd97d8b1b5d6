"""The words the package takes from its callers: printer fields, journal
filters and request kinds, slots, timeouts and seeds. Everything here is
checked before the tool runs, and a refusal names what would have been
taken."""

from __future__ import annotations

import datetime
import re
from collections.abc import Iterable, Mapping, Sequence
from typing import Any, Optional, Union

# Printer fields in the definition file's order: the Printer element's
# attributes, then the Information element's.
PRINTER_ATTRIBUTES = ('hostname', 'ip', 'modelname')
INFORMATION_ATTRIBUTES = ('status', 'firmwareVersion', 'printerType', 'partNumber')
TEXT_FIELDS = PRINTER_ATTRIBUTES + INFORMATION_ATTRIBUTES
# Fields of `show` output that a definition file or `set` does not carry.
DERIVED_FIELDS = ('slot', 'pending', 'fault')
KNOWN_FIELDS = TEXT_FIELDS + ('alerts',)

# The journal's filters; `hostname` is the entries' own name for `host`.
FILTER_NAMES = ('since', 'kind', 'host', 'hostname', 'ip', 'model')

# The request kinds as the journal names them, and the short names that
# the tool's `wait request` takes.
REQUEST_KINDS = {'information-request': 'information', 'logfile-request': 'logfile'}
SHORT_KINDS = tuple(REQUEST_KINDS.values())
COUNTED_KINDS = tuple(REQUEST_KINDS) + SHORT_KINDS + ('request',)

CLOCKS = ('manual', 'auto', 'virtual')

# FAUXPRINT_SEED and the tool's `seed` take an unsigned 64-bit number.
LARGEST_SEED = 2 ** 64 - 1

Printer = Mapping[str, Any]
Instant = Union[datetime.datetime, int, str]
Span = Union[int, float, datetime.timedelta]

# Characters that XML 1.0 cannot carry at all, escaped or not.
_UNWRITABLE = re.compile('[^\t\n\r\u0020-\ud7ff\ue000-\ufffd\U00010000-\U0010ffff]')
_ISO_INSTANT = re.compile(r'\d{4}-\d{2}-\d{2}T[\d:.]+(Z|[+-]\d{2}:\d{2})')
_DELAY = re.compile(r'\d{1,10}(\.\d{1,3})?')


def _names(names: Iterable[str]) -> str:
    return ', '.join(names)


def _escape(value: str, what: str, attribute: bool) -> str:
    if _UNWRITABLE.search(value):
        raise ValueError(f'{what} holds a character that a definition file cannot carry')
    text = value.replace('&', '&amp;').replace('<', '&lt;').replace('>', '&gt;')
    text = text.replace('\r', '&#13;')
    if attribute:
        # A parser turns white space in an attribute into plain spaces unless escaped.
        text = text.replace('"', '&quot;').replace('\t', '&#9;').replace('\n', '&#10;')
    return text


def _check_printer(printer: object, where: str) -> Printer:
    if not isinstance(printer, Mapping):
        raise TypeError(f'{where} must be a mapping of field names to values')
    for key, value in printer.items():
        if key in DERIVED_FIELDS or value is None:
            continue
        if key == 'alerts':
            if isinstance(value, str) or not isinstance(value, Sequence) \
                    or not all(isinstance(alert, str) for alert in value):
                raise TypeError(f'{where}.alerts must be a list of strings')
        elif key not in TEXT_FIELDS:
            raise TypeError(f'{where} has an unknown field {key!r} '
                            f'(known: {_names(KNOWN_FIELDS)})')
        elif not isinstance(value, str):
            raise TypeError(f'{where}.{key} must be a string')
    return printer


def _attributes(printer: Printer, names: Sequence[str], where: str) -> str:
    return ''.join(f' {name}="{_escape(printer[name], f"{where}.{name}", True)}"'
                   for name in names if printer.get(name) is not None)


def definition_file(printers: Sequence[Printer]) -> str:
    """A printer definition file holding `printers`, mappings with the fields
    of `fauxprint-ctl show --json`, in slots 0, 1, 2... in that order."""
    if isinstance(printers, (str, bytes, Mapping)) or not isinstance(printers, Sequence):
        raise TypeError('printers must be a list of printers')
    lines = ['<?xml version="1.0" encoding="utf-8"?>', '<Printers>']
    for index, item in enumerate(printers):
        where = f'printers[{index}]'
        printer = _check_printer(item, where)
        lines.append(f'  <Printer{_attributes(printer, PRINTER_ATTRIBUTES, where)}>')
        lines.append(f'    <Information{_attributes(printer, INFORMATION_ATTRIBUTES, where)}/>')
        alerts = printer.get('alerts') or []
        if alerts:
            lines.append('    <Alerts>')
            lines.extend(f'      <Alert>{_escape(alert, f"{where}.alerts[{i}]", False)}</Alert>'
                         for i, alert in enumerate(alerts))
            lines.append('    </Alerts>')
        lines.append('  </Printer>')
    lines += ['</Printers>', '']
    return '\n'.join(lines)


def set_options(fields: Printer) -> list[str]:
    """The tool's options for `set`: the fields given, alerts replaced."""
    _check_printer(fields, 'fields')
    args = [f'--{name}={fields[name]}' for name in TEXT_FIELDS if fields.get(name) is not None]
    if fields.get('alerts') is not None:
        args.append('--clear-alerts')
        args.extend(f'--alert={alert}' for alert in fields['alerts'])
    return args


def slot_text(slot: object) -> str:
    if isinstance(slot, bool) or not isinstance(slot, int):
        raise TypeError(f'slot must be an integer, not {slot!r}')
    return str(slot)


def check_timeout(value: object, name: str = 'timeout') -> float:
    """Seconds, 0 or more; returns them as a float."""
    if isinstance(value, bool) or not isinstance(value, (int, float)) or value != value:
        raise TypeError(f'{name} must be a number of seconds, not {value!r}')
    if value < 0 or value == float('inf'):
        raise ValueError(f'{name} must be a finite number of seconds, 0 or more, not {value!r}')
    return float(value)


def seconds_text(seconds: float) -> str:
    """Seconds as the tool takes them, to the millisecond."""
    return f'{round(seconds * 1000) / 1000:g}'


def seed_text(seed: object) -> str:
    """A seed as the library and the tool take it: decimal, 0 to 2^64 - 1."""
    if isinstance(seed, bool) or not isinstance(seed, int) or not 0 <= seed <= LARGEST_SEED:
        raise ValueError(f'seed must be a whole number from 0 to {LARGEST_SEED}, not {seed!r}')
    return str(seed)


def delays_variable(delays: object) -> str:
    """Delays as FAUXPRINT_DELAYS takes them: seconds with at most three decimals."""
    texts = [str(value) for value in delays] \
        if isinstance(delays, (list, tuple)) and len(delays) == 2 else []
    if len(texts) != 2 or not all(_DELAY.fullmatch(text) for text in texts) \
            or float(texts[0]) > float(texts[1]):
        raise ValueError('delays must be (min, max) in seconds, min <= max, '
                         'with at most three decimals')
    return ','.join(texts)


def instant_text(at: object, name: str = 'at') -> str:
    """An instant as the tool reads it: an aware datetime, milliseconds since
    the epoch, or an ISO 8601 text with its offset from UTC."""
    if isinstance(at, datetime.datetime):
        if at.tzinfo is None or at.utcoffset() is None:
            raise ValueError(f'{name} must be an aware datetime (with its tzinfo)')
        utc = at.astimezone(datetime.timezone.utc)
        return utc.strftime('%Y-%m-%dT%H:%M:%S.') + f'{utc.microsecond // 1000:03d}Z'
    if isinstance(at, int) and not isinstance(at, bool):
        if at < 0:
            raise ValueError(f'{name} must be milliseconds since the epoch, not {at!r}')
        return str(at)
    if isinstance(at, str) and _ISO_INSTANT.fullmatch(at):
        return at
    raise TypeError(f'{name} must be a datetime, milliseconds since the epoch or an ISO 8601 '
                    f'time with its offset from UTC, not {at!r}')


def span_text(span: object) -> str:
    """Seconds (a number or a timedelta) as the tool's span in whole milliseconds."""
    if isinstance(span, datetime.timedelta):
        span = span.total_seconds()
    if isinstance(span, bool) or not isinstance(span, (int, float)) \
            or not 0 <= span < float('inf'):
        raise ValueError(f'the span must be seconds, 0 or more, not {span!r}')
    return f'{round(span * 1000)}ms'


def _plain_filters(filters: Mapping[str, object]) -> dict[str, object]:
    """The filters with `hostname` taken as `host`; both only when they agree."""
    plain = {key: value for key, value in filters.items() if value is not None}
    for key in plain:
        if key not in FILTER_NAMES:
            raise TypeError(f'unknown journal filter {key!r} (known: {_names(FILTER_NAMES)})')
    hostname = plain.pop('hostname', None)
    if hostname is not None:
        if plain.get('host', hostname) != hostname:
            raise TypeError('filters host and hostname name the same thing: give one, '
                            f'not {plain["host"]!r} and {hostname!r}')
        plain['host'] = hostname
    return plain


def _options(filters: Mapping[str, object]) -> list[str]:
    return [f'--{key}={value}' for key, value in filters.items() if value is not None]


def filter_options(filters: Mapping[str, object]) -> list[str]:
    """The tool's filter options for journal queries."""
    return _options(_plain_filters(filters))


def _check_request_kind(kind: object) -> None:
    if kind is not None and kind not in COUNTED_KINDS:
        raise ValueError(f'kind must be a request kind ({_names(COUNTED_KINDS)}), not {kind!r}')


def count_filters(filters: Mapping[str, object]) -> list[str]:
    """Filters for `journal --count`: request kinds as the journal names them."""
    plain = _plain_filters(filters)
    _check_request_kind(plain.get('kind'))
    kind = plain.get('kind', 'request')
    plain['kind'] = f'{kind}-request' if kind in SHORT_KINDS else kind
    return _options(plain)


def wait_filters(filters: Mapping[str, object]) -> list[str]:
    """Filters for `wait request` and `verify`, which take the short kinds."""
    plain = _plain_filters(filters)
    kind = plain.get('kind')
    _check_request_kind(kind)
    plain['kind'] = None if kind == 'request' else REQUEST_KINDS.get(str(kind), kind)
    return _options(plain)


def fault_arguments(slot: int, mode: str, cycles: Optional[int] = None,
                    ms: Optional[int] = None, times: Optional[int] = None,
                    probability: Optional[float] = None,
                    kind: Optional[str] = None) -> list[str]:
    """The tool's arguments of a fault."""
    args = ['fault', slot_text(slot), str(mode)]
    if mode == 'late':
        if cycles is not None and ms is not None:
            raise TypeError('a late fault takes cycles or ms, not both')
        if ms is not None:
            if isinstance(ms, bool) or not isinstance(ms, int) or ms < 1:
                raise ValueError('ms must be a whole number of milliseconds, 1 or more')
            args.append(f'{ms}ms')
        elif isinstance(cycles, int) and not isinstance(cycles, bool):
            args.append(str(cycles))
        else:
            raise TypeError('a late fault needs cycles or ms')
    if times is not None:
        args.append(f'--times={times}')
    if probability is not None:
        args.append(f'--probability={probability}')
    if kind is not None:
        short = REQUEST_KINDS.get(kind, kind)
        if short not in SHORT_KINDS:
            raise ValueError(f'kind must be a request kind ({_names(REQUEST_KINDS)}, '
                             f'or {_names(SHORT_KINDS)}), not {kind!r}')
        args.append(f'--kind={short}')
    return args


def verify_arguments(filters: Mapping[str, object], count: Optional[int],
                     at_least: Optional[int], none: bool) -> list[str]:
    """The tool's arguments of verify: filters as wait_for_request takes them,
    and one expectation."""
    args = ['verify', *wait_filters(filters)]
    given = [name for name, value in (('count', count), ('at_least', at_least))
             if value is not None] + (['none'] if none else [])
    if len(given) != 1:
        raise TypeError('verify expects one of count=, at_least= and none=True')
    if none:
        return args + ['--none']
    value = count if count is not None else at_least
    if isinstance(value, bool) or not isinstance(value, int) or value < 0:
        raise ValueError(f'{given[0]} must be a whole number, 0 or more')
    return args + [f'--count={value}' if count is not None else f'--at-least={value}']
