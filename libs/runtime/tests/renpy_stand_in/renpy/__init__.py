# A stand-in for the few parts of the Ren'Py engine (8.0.3, as Debian ships
# it) that the save-binding script touches, with their behaviour taken from
# the engine's public sources:
#
# - persistent.load(filename) reads one file: a zlib-compressed pickle of a
#   Persistent object, or None when the file is missing or unreadable. It
#   takes the file's name; a call without one fails with TypeError.
# - persistent.init() is how the engine loads its persistent data at start,
#   from config.savedir: "persistent.new" first, then "persistent".
# - A Persistent object answers None for any field it does not hold, so that
#   `default persistent.x = v` sets x only while it is None.
# - savelocation.FileLocation(directory) saves the persistent data into
#   directory/"persistent"; loadsave.location is where the engine saves.
# - In init python code, `renpy` names the engine's exports module, which
#   carries every submodule of the package, and `config` its config module.
from renpy import config, game, loadsave, persistent, savelocation, store  # noqa: F401
