"""The bank's sample list, read from its manifest (filled in once the bank lands)."""


class BankError(Exception):
    pass


def load(root):
    raise BankError("no bank manifest yet")
