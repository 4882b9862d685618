"""The files the tool reads and writes: input files, the data folder's records
and its lock, the report e-mails of the outbox, files staged and written all
together, and the checks of the names they are written under."""

#: The data folder that play writes into and report reads, unless told another.
DEFAULT_DATA = "graded-progression-data"
