"""The web side of ``serve``: the HTTP server on the loopback address
(``server``) and the script and styles it adds to the host page (``page/``)."""
