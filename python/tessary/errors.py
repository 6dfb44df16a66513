"""The error the command reports in one line: a problem with its input, not a bug."""

__all__ = ["InputError"]


class InputError(ValueError):
    """A problem with a table, a recipe or an option, told in one line (exit status 1)."""
