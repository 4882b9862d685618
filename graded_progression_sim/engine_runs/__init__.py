"""The odds engine's side of the tool: its calls as the commands make them
(``calls``) and its work sized before it runs (``sizing``)."""
