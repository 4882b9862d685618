"""engine_runs"""
