"""One start of a fake game on the stand-in engine, with the save-binding
script put into it, as the engine starts a game (renpy/main.py): the
persistent data and the save location of the game's own folder first, then
the game's init code (here `default persistent.ending_seen = False`), then
the script's init block at priority 9999, then the game.

    play.py <script file> <the game's own save folder> report|finish

Prints what the game sees once it runs; "finish" then sees the ending, turns
the volume down and saves the persistent data, as the engine does at quit.
"""
import sys

import renpy

script, own_folder, action = sys.argv[1:4]

renpy.config.savedir = own_folder
renpy.game.persistent = renpy.persistent.init()
renpy.game.preferences = renpy.game.persistent._preferences
renpy.loadsave.location = renpy.savelocation.FileLocation(own_folder)
renpy.store.persistent = renpy.game.persistent
renpy.store._preferences = renpy.game.preferences

if renpy.store.persistent.ending_seen is None:
    renpy.store.persistent.ending_seen = False

with open(script) as f:
    lines = f.read().split("\n")
assert lines[0] == "init 9999 python:", lines[0]
namespace = vars(renpy.store)
namespace.update(renpy=renpy, config=renpy.config)
exec(compile("\n".join(line[4:] for line in lines[1:]), script, "exec"), namespace)

persistent, preferences = renpy.store.persistent, renpy.store._preferences
print("ending_seen=%r volume=%r" % (persistent.ending_seen, preferences.volume))
if action == "finish":
    persistent.ending_seen = True
    preferences.volume = 0.25
    renpy.persistent.save()
