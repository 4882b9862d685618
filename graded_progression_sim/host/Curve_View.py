"""Stand-in for the host's live balance graph; forwards to the active backend."""

import _host_backend


class CurveView:
    def __init__(self, title, strategy_name, icon_path, initial_balance):
        self._view = _host_backend.active().curve_view(
            title, strategy_name, icon_path, initial_balance
        )

    def update_graph(self, strategy_name, x_values, y_values, stake):
        return self._view.update_graph(strategy_name, x_values, y_values, stake)

    def keep_alive(self):
        return self._view.keep_alive()

    def run(self):
        return self._view.run()
