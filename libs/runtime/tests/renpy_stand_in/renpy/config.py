# The folder the engine takes the persistent data and saves from at start.
savedir = None
