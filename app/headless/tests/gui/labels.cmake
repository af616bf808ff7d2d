# The end-to-end scans: label e2e beside gui (see scripts/run-tests.sh).
set_tests_properties(HeadlessScan.ObjectProfileEndToEnd HeadlessScan.ReplayedSequenceScansToExports
                     HeadlessScan.NonAsciiProjectNameAndHomeScanToExports
                     HeadlessScan.UnpacedScannerTexturesTheTrueChecker
                     PROPERTIES LABELS "gui;e2e")
