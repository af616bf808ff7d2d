# The end-to-end scans: label e2e beside gui (see scripts/run-tests.sh).
set_tests_properties(HeadlessScan.ObjectProfileEndToEnd HeadlessScan.ReplayedSequenceScansToExports
                     HeadlessScan.NonAsciiProjectNameAndHomeScanToExports
                     HeadlessScan.AReusedNameIsRefusedOrReplacedNeverMerged
                     HeadlessScan.UnpacedScannerTexturesTheTrueChecker
                     HeadlessScan.HandPacedOrbitAt20DegreesASecond
                     HeadlessScan.HandPacedOrbitAt45DegreesASecond
                     HeadlessScan.HandPacedSwingLosesTrackingAndResumes
                     HeadlessScan.ATrackingLostForGoodEndsTheScanAfterItsBound
                     HeadlessScan.AScanScoresOnlyItsOwnExportsAndNamesTheFigureBelowItsGate
                     HeadlessScan.AScanStalledByUndecodableColourSaysSo
                     HeadlessScan.TakenPacedScanGivesTheSameFramesPosesAndMeshRunAfterRun
                     HeadlessScan.APipeAtAnExportFailsTheRunAtOnceNamingTheFile
                     HeadlessScan.ASummaryThatCannotBeSavedFailsTheRunAndLeavesNoOlderOne
                     PROPERTIES LABELS "gui;e2e")
# A whole scan takes up to five minutes on a loaded two-core machine.
set_tests_properties(HeadlessScan.ObjectProfileEndToEnd HeadlessScan.ReplayedSequenceScansToExports
                     HeadlessScan.NonAsciiProjectNameAndHomeScanToExports
                     HeadlessScan.AReusedNameIsRefusedOrReplacedNeverMerged
                     HeadlessScan.UnpacedScannerTexturesTheTrueChecker
                     HeadlessScan.HandPacedOrbitAt20DegreesASecond
                     HeadlessScan.HandPacedOrbitAt45DegreesASecond
                     HeadlessScan.HandPacedSwingLosesTrackingAndResumes
                     HeadlessScan.ATrackingLostForGoodEndsTheScanAfterItsBound
                     HeadlessScan.AScanScoresOnlyItsOwnExportsAndNamesTheFigureBelowItsGate
                     HeadlessScan.AScanStalledByUndecodableColourSaysSo
                     HeadlessScan.TakenPacedScanGivesTheSameFramesPosesAndMeshRunAfterRun
                     HeadlessScan.APipeAtAnExportFailsTheRunAtOnceNamingTheFile
                     HeadlessScan.ASummaryThatCannotBeSavedFailsTheRunAndLeavesNoOlderOne
                     PROPERTIES TIMEOUT 1200)
