"""The tool's pictures and pages: what every picture shares (``pictures``), a
session's balance curve and live graph (``curve``), the odds command's and the
map's pictures (``maps``) and the report's page (``report_page``)."""
