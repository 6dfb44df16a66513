"""``python3 -m tessary``: the ``tessary`` command."""

import sys

from .cli import main

sys.exit(main())
