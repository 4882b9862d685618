"""The strategy module run as the host runs it: the module loaded with the
stand-in host modules (``strategy``), and its own estimates and search played
against the simulated casino (``planning``)."""
