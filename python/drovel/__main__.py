"""python3 -m drovel: the command line (see drovel.cli)."""

import sys

# Guarded: the worker processes of a LocalCluster start by importing the
# main module under another name, and must not run the command again.
if __name__ == "__main__":
    from drovel.cli import main

    sys.exit(main())
