"""A discovery client on libfauxprint through ctypes, in the calling process.

    client = Client()          # loads the library (FAUXPRINT_LIBRARY, else build/bin)
    client.start()             # subscribes, then OrvDiscoveryInit
    client.ask_information('192.168.10.11', 'plotter-a1', 'Orv Plotter A1')
    ...                        # the answers arrive in client.information
    client.stop()              # OrvDiscoveryTerminate

The library reads its printers from FAUXPRINT_PRINTERS (else ./printers.xml)
and meets its control tool through TMPDIR, both at every OrvDiscoveryInit.
"""

from __future__ import annotations

import ctypes
import os
import threading
from pathlib import Path
from typing import Optional

# The document is declared as a plain pointer so that exactly `length` bytes
# are copied while the call lasts.
NewPrinterCallback = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int)
InformationCallback = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_ulong)
LogFileCallback = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_ulong)

REPOSITORY = Path(__file__).resolve().parents[2]


def library_path() -> str:
    """FAUXPRINT_LIBRARY, else the repository's build/bin/libfauxprint.so.1."""
    path = os.environ.get('FAUXPRINT_LIBRARY') or str(REPOSITORY / 'build/bin/libfauxprint.so.1')
    if not os.path.exists(path):
        raise FileNotFoundError(f'no libfauxprint.so.1 at {path}: build it with '
                                'scripts/build.sh, or name it in FAUXPRINT_LIBRARY')
    return path


class Client:
    """Keeps every document the library delivers: announcements, information
    answers and log-file answers, each as text, in the order they came. The
    callbacks run on the library's update thread."""

    def __init__(self, library: Optional[str] = None) -> None:
        self.lib = ctypes.CDLL(library or library_path())
        self.lib.OrvDiscoverySubscribe.argtypes = [NewPrinterCallback, ctypes.c_void_p]
        self.lib.OrvPrinterInformationSubscribe.argtypes = [InformationCallback, ctypes.c_void_p]
        self.lib.OrvPrinterLogFileSubscribe.argtypes = [LogFileCallback, ctypes.c_void_p]
        for request in (self.lib.OrvDiscoveryGetPrinterInformation,
                        self.lib.OrvDiscoveryGetPrinterLogFile):
            request.argtypes = [ctypes.c_char_p] * 3
        self.lock = threading.Lock()
        self.announcements: list[str] = []
        self.information: list[str] = []
        self.log_files: list[str] = []
        # The library may call these until OrvDiscoveryTerminate has returned:
        # they live as long as the client.
        self.callbacks = (NewPrinterCallback(lambda _, document, length:
                                             self._keep(self.announcements, document, length)),
                          InformationCallback(lambda _, document, length:
                                              self._keep(self.information, document, length)),
                          LogFileCallback(lambda _, document, length:
                                          self._keep(self.log_files, document, length)))

    def _keep(self, documents: list[str], document: int, length: int) -> None:
        text = ctypes.string_at(document, length).decode('utf-8')
        with self.lock:
            documents.append(text)

    def start(self) -> None:
        """Subscribes to the three kinds of event and starts the library."""
        announcement, information, log_file = self.callbacks
        self.lib.OrvDiscoverySubscribe(announcement, None)
        self.lib.OrvPrinterInformationSubscribe(information, None)
        self.lib.OrvPrinterLogFileSubscribe(log_file, None)
        if self.lib.OrvDiscoveryInit() != 0:
            raise RuntimeError('OrvDiscoveryInit failed: see the library\'s console lines')

    def ask_information(self, ip: str, hostname: str, modelname: str) -> None:
        """Queues a request for a printer's information."""
        if self.lib.OrvDiscoveryGetPrinterInformation(
                ip.encode(), hostname.encode(), modelname.encode()) != 0:
            raise RuntimeError('the information request was not queued')

    def ask_log_file(self, ip: str, hostname: str, modelname: str) -> None:
        """Queues a request for a printer's log file."""
        if self.lib.OrvDiscoveryGetPrinterLogFile(
                ip.encode(), hostname.encode(), modelname.encode()) != 0:
            raise RuntimeError('the log-file request was not queued')

    def stop(self) -> None:
        """Stops the library: nothing is delivered after this returns."""
        self.lib.OrvDiscoveryTerminate()
