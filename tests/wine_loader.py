#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Whether Wine here can be trusted to start every program: its loader has a preloader.

Without the preloader (Debian's wine64-preloader, which wine64 only suggests), Wine reserves
the fixed addresses a Windows process needs only after the kernel has placed the loader's own
libraries and heap at random; about one start in a few thousand then fails ("failed to map the
shared user data", a CreateProcess that fails, cmd's "ShellExecuteEx failed"). Tests that
start Wine programs are skipped on such a machine, naming the package, rather than pass or
fail by chance.

    wine_loader.py [WINE]

prints nothing and exits 0 when WINE (default wine) has its preloader, or prints what to
install and exits 1.
"""
import os
import shutil
import sys

PACKAGE = "wine64-preloader"
NAMES = ("wine64-preloader", "wine-preloader")


def preloader_missing(wine="wine"):
    """None when the loader behind `wine` has a preloader beside it, else the package."""
    found = shutil.which(wine) or wine
    real = os.path.realpath(found)
    # The wine command may be the loader itself or a script in bin/ that runs lib/wine/wine64.
    places = [os.path.dirname(real), os.path.join(os.path.dirname(os.path.dirname(real)), "lib", "wine")]
    loader = os.environ.get("WINELOADER")
    if loader:
        places.insert(0, os.path.dirname(os.path.realpath(loader)))
    for place in places:
        if any(os.path.exists(os.path.join(place, name)) for name in NAMES):
            return None
    return PACKAGE


def main():
    missing = preloader_missing(sys.argv[1] if len(sys.argv) > 1 else "wine")
    if missing:
        print("Wine has no preloader: one start in a few thousand fails (apt-get install %s)" % missing)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
