import os
from pathlib import Path

# The repository's control tool unless FAUXPRINT_CTL names another; the
# client finds the library the same way (FAUXPRINT_LIBRARY, else build/bin).
repository = Path(__file__).resolve().parents[2]
os.environ.setdefault('FAUXPRINT_CTL', str(repository / 'build' / 'bin' / 'fauxprint-ctl'))
