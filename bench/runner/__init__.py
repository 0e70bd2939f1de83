"""The benchmark runner behind bench/run: it generates application folders,
packs them, runs the programs under Wine in turns and writes the figures into
a report from report_template.md.

  config        where things are, sizes, targets
  shell         commands run checked, progress lines, the one error type
  data          the generated application folders
  packing       blocks, executables around them, and what --list says of them
  wine          the Wine driver and one run's figures
  turns         programs taking turns, and figures paired within a turn
  stats         best runs and medians
  benchmarks/   one module a benchmark: its measurement and its section
  report        the template, tables, and sections merged into the results file
  main          the command line
"""
