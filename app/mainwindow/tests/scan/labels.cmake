# The scan through the window's buttons: label e2e beside gui (see scripts/run-tests.sh).
set_tests_properties(MainWindowScan.ObjectProfileThroughTheButtons PROPERTIES LABELS "gui;e2e")
# A whole scan takes up to five minutes on a loaded two-core machine.
set_tests_properties(MainWindowScan.ObjectProfileThroughTheButtons PROPERTIES TIMEOUT 1200)
