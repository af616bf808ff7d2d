# The scan through the window's buttons: label e2e beside gui (see scripts/run-tests.sh).
set_tests_properties(MainWindowScan.ObjectProfileThroughTheButtons PROPERTIES LABELS "gui;e2e")
# A whole scan takes up to five minutes on a loaded two-core machine.
set_tests_properties(MainWindowScan.ObjectProfileThroughTheButtons PROPERTIES TIMEOUT 1200)
# Closing during meshing: a short scan, then the window closed while the mesh step runs.
set_tests_properties(MainWindowClose.DuringMeshingAsksCancelsAndExitsWithinTwoSeconds
                     PROPERTIES LABELS "gui;e2e" TIMEOUT 900)
# Cancel during meshing: a short scan, then the status bar's Cancel pressed while the mesh runs.
set_tests_properties(MainWindowCancel.CancelDuringMeshingRestoresTheFusedProjectWithinTwoSeconds
                     PROPERTIES LABELS "gui;e2e" TIMEOUT 900)
