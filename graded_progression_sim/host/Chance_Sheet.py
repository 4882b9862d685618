"""Stand-in for the host's odds module: imported by the strategy, never called."""
