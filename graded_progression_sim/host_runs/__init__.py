"""host_runs"""
