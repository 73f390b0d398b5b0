# The namespace of the game's own code, where `persistent` and
# `_preferences` are the objects the game reads.
persistent = None
_preferences = None
