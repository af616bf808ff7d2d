<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>AboutDialog</name>
    <message>
        <source>About</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>Model:</source>
        <translation>Modell:</translation>
    </message>
    <message>
        <source>SN:</source>
        <translation>SN:</translation>
    </message>
    <message>
        <source>Version:</source>
        <translation>Version:</translation>
    </message>
    <message>
        <source>Firmware:</source>
        <translation>Firmware:</translation>
    </message>
    <message>
        <source>Updates</source>
        <translation>Aktualisieren</translation>
    </message>
    <message>
        <source>Algorithm:</source>
        <translation>Algorithmus:</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>Sprache:</translation>
    </message>
    <message>
        <source>Audible Aid:</source>
        <translation>Signaltöne:</translation>
    </message>
    <message>
        <source>Help:</source>
        <translation>Hilfe:</translation>
    </message>
    <message>
        <source>Wifi:</source>
        <translation>WLAN</translation>
    </message>
    <message>
        <source>setting</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Bugs:</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Report</source>
        <translation>Fehler melden</translation>
    </message>
    <message>
        <source>The system firmware download is complete and is upgrading, please do not plug or unplug it during the process. It will take 3 minutes.</source>
        <translation>Die Systemfirmware wurde heruntergeladen und wird aktualisiert. Das Gerät währenddessen bitte nicht ein- oder ausstecken. Dies dauert etwa 3 Minuten.</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Model</source>
        <translation>Modell</translation>
    </message>
    <message>
        <source>SN</source>
        <translation>SN</translation>
    </message>
    <message>
        <source>Firmware</source>
        <translation>Firmware</translation>
    </message>
    <message>
        <source>Algorithm</source>
        <translation>Algorithmus</translation>
    </message>
    <message>
        <source>The system firmware upgrade completed, wifi username and password resume factory settings! Please check the connection and restart the device.</source>
        <translation>Die Systemfirmware wurde aktualisiert, WLAN-Benutzername und -Passwort sind auf die Werkseinstellungen zurückgesetzt! Bitte die Verbindung prüfen und das Gerät neu starten.</translation>
    </message>
    <message>
        <source>The system firmware upgrade did not report its end within 10 minutes. Please restart the device and check its firmware version; upgrade again if it has not changed.</source>
        <translation>Die Aktualisierung der Systemfirmware hat ihr Ende nicht innerhalb von 10 Minuten gemeldet. Bitte das Gerät neu starten und die Firmwareversion prüfen; erneut aktualisieren, wenn sie sich nicht geändert hat.</translation>
    </message>
    <message>
        <source>Find the system firmware upgrade package, download and upgrade right now?</source>
        <translation>Ein Update-Paket für die Systemfirmware wurde gefunden. Jetzt herunterladen und aktualisieren?</translation>
    </message>
</context>
<context>
    <name>CameraSettings</name>
    <message>
        <source>Setting</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Depth HDR</source>
        <translation>Tiefen-HDR</translation>
    </message>
    <message>
        <source>HDR1</source>
        <translation>HDR1</translation>
    </message>
    <message>
        <source>HDR2</source>
        <translation>HDR2</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Übernehmen</translation>
    </message>
</context>
<context>
    <name>DeviceRefreshDialog</name>
    <message>
        <source>Switch Camera</source>
        <translation>Kamera wechseln</translation>
    </message>
    <message>
        <source>Camera list</source>
        <translation>Kameraliste</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Switch</source>
        <translation>Wechseln</translation>
    </message>
</context>
<context>
    <name>Discovery</name>
    <message>
        <source>Device is disconnected.</source>
        <translation>Gerät ist getrennt.</translation>
    </message>
    <message>
        <source>Device is connected.</source>
        <translation>Gerät ist verbunden.</translation>
    </message>
</context>
<context>
    <name>ExportModelDialog</name>
    <message>
        <source>Export Model</source>
        <translation>Modell exportieren</translation>
    </message>
    <message>
        <source>File Name:</source>
        <translation>Dateiname:</translation>
    </message>
    <message>
        <source>File Type:</source>
        <translation>Dateityp:</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>KrDevice</name>
    <message>
        <source>The Arlen system software is upgrading,please do not plug or unplug it during the process.It will take 2 minutes.</source>
        <translation>Die Systemsoftware des Arlen wird aktualisiert. Bitte das Gerät währenddessen nicht ein- oder ausstecken. Dies dauert etwa 2 Minuten.</translation>
    </message>
    <message>
        <source>The camera system is abnormal, please re-plug the camera.</source>
        <translation>Das Kamerasystem arbeitet fehlerhaft. Bitte die Kamera aus- und wieder einstecken.</translation>
    </message>
    <message>
        <source>Get frame data error, error code</source>
        <translation>Fehler beim Abrufen der Bilddaten, Fehlercode </translation>
    </message>
    <message>
        <source>.Please wait for the camera to restart.</source>
        <translation>. Bitte warten, bis die Kamera neu gestartet ist.</translation>
    </message>
</context>
<context>
    <name>KrProcessor</name>
    <message>
        <source>Exception</source>
        <translation>Ausnahmefehler</translation>
    </message>
    <message>
        <source>Too few points</source>
        <translation>Zu wenige Punkte</translation>
    </message>
    <message>
        <source>Miss track</source>
        <translation>Verfolgung verloren</translation>
    </message>
    <message>
        <source>Drop, still in retry count</source>
        <translation>Verworfen, weitere Versuche möglich</translation>
    </message>
    <message>
        <source>Preprocess point cloud error</source>
        <translation>Fehler bei der Vorverarbeitung der Punktwolke</translation>
    </message>
    <message>
        <source>Detect plane, need more feature</source>
        <translation>Ebene erkannt, mehr Merkmale nötig</translation>
    </message>
    <message>
        <source>Mark point amount too few</source>
        <translation>Zu wenige Marker</translation>
    </message>
    <message>
        <source>Please hold the device steady</source>
        <translation>Bitte das Gerät ruhig halten</translation>
    </message>
    <message>
        <source>Wait a while, origin model is loading</source>
        <translation>Bitte warten, das Ausgangsmodell wird geladen</translation>
    </message>
    <message>
        <source>No colour image from the camera</source>
        <translation>Kein Farbbild von der Kamera</translation>
    </message>
    <message>
        <source>load q matrix failed</source>
        <translation>Laden der Q-Matrix fehlgeschlagen</translation>
    </message>
    <message>
        <source>Progress of point cloud fusing</source>
        <translation>Fortschritt der Punktwolkenfusion</translation>
    </message>
    <message>
        <source>Point cloud fusing</source>
        <translation>Punktwolke wird fusioniert</translation>
    </message>
    <message>
        <source>Fusing completed</source>
        <translation>Fusion abgeschlossen</translation>
    </message>
    <message>
        <source>Fusing failed</source>
        <translation>Fusion fehlgeschlagen</translation>
    </message>
    <message>
        <source>Meshing</source>
        <translation>Vernetzung läuft</translation>
    </message>
    <message>
        <source>Meshing completed</source>
        <translation>Vernetzung abgeschlossen</translation>
    </message>
    <message>
        <source>Meshing failed</source>
        <translation>Vernetzung fehlgeschlagen</translation>
    </message>
    <message>
        <source>Texturing</source>
        <translation>Texturierung läuft</translation>
    </message>
    <message>
        <source>Texturing completed</source>
        <translation>Texturierung abgeschlossen</translation>
    </message>
    <message>
        <source>Texturing failed</source>
        <translation>Texturierung fehlgeschlagen</translation>
    </message>
    <message>
        <source>Frame count = </source>
        <translation>Bildanzahl = </translation>
    </message>
    <message>
        <source>Points = </source>
        <translation>Punkte = </translation>
    </message>
    <message>
        <source>Vertices = </source>
        <translation>Eckpunkte = </translation>
    </message>
    <message>
        <source>Faces = </source>
        <translation>Flächen = </translation>
    </message>
    <message>
        <source>Too far: depth beyond %1 mm is not scanned, move closer</source>
        <translation>Zu weit: Tiefe über %1 mm wird nicht gescannt, bitte näher herangehen</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>PELO</source>
        <translation>PELO</translation>
    </message>
    <message>
        <source>Preview</source>
        <translation>Vorschau</translation>
    </message>
    <message>
        <source>Scan</source>
        <translation>Scan</translation>
    </message>
    <message>
        <source>Finish</source>
        <translation>Fertig</translation>
    </message>
    <message>
        <source>Find ota package, upgrade now?</source>
        <translation>Ein Update-Paket wurde gefunden. Jetzt aktualisieren?</translation>
    </message>
    <message>
        <source>Find new package, download now?</source>
        <translation>Ein neues Paket ist verfügbar. Jetzt herunterladen?</translation>
    </message>
    <message>
        <source>Ota package download completed, upgrade now?</source>
        <translation>Das Update-Paket wurde heruntergeladen. Jetzt aktualisieren?</translation>
    </message>
    <message>
        <source>Tips</source>
        <translation>Hinweis</translation>
    </message>
    <message>
        <source>Make sure to exit?
</source>
        <translation>Wirklich beenden?
</translation>
    </message>
    <message>
        <source>Exiting, please wait for a minute...</source>
        <translation>Wird beendet, bitte einen Moment warten ...</translation>
    </message>
    <message>
        <source>No new snapshot!</source>
        <translation>Kein neuer Schnappschuss!</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>MainWindowUIClass</name>
    <message>
        <source>Orvane</source>
        <translation>Orvane</translation>
    </message>
    <message>
        <source>Preview</source>
        <translation>Vorschau</translation>
    </message>
    <message>
        <source>Scan</source>
        <translation>Scan</translation>
    </message>
    <message>
        <source>Finish</source>
        <translation>Fertig</translation>
    </message>
    <message>
        <source>About</source>
        <translation>Info</translation>
    </message>
</context>
<context>
    <name>ProjectSettings</name>
    <message>
        <source>New Project</source>
        <translation>Neues Projekt</translation>
    </message>
    <message>
        <source>Name：</source>
        <translation>Name:</translation>
    </message>
    <message>
        <source>Project name</source>
        <translation>Projektname</translation>
    </message>
    <message>
        <source>Could import .ply or .obj model</source>
        <translation>.ply- oder .obj-Modell importieren</translation>
    </message>
    <message>
        <source>Scan Accuracy</source>
        <translation>Scangenauigkeit</translation>
    </message>
    <message>
        <source>Fast Scan</source>
        <translation>Schneller Scan</translation>
    </message>
    <message>
        <source>High Accuracy Scan</source>
        <translation>Präziser Scan</translation>
    </message>
    <message>
        <source>Scan Mode</source>
        <translation>Scanmodus</translation>
    </message>
    <message>
        <source>Feature</source>
        <translation>Merkmale</translation>
    </message>
    <message>
        <source>Marker</source>
        <translation>Marker</translation>
    </message>
    <message>
        <source>Face</source>
        <translation>Gesicht</translation>
    </message>
    <message>
        <source>Body</source>
        <translation>Körper</translation>
    </message>
    <message>
        <source>Dark/hair</source>
        <translation>Dunkel/Haare</translation>
    </message>
    <message>
        <source>Texture</source>
        <translation>Textur</translation>
    </message>
    <message>
        <source>No color</source>
        <translation>Ohne Farbe</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>Farbe</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>Bestätigen</translation>
    </message>
    <message>
        <source>Invalid project name</source>
        <translation>Ungültiger Projektname</translation>
    </message>
    <message>
        <source>A project named &quot;%1&quot; already exists. Replace it? Its scans will be deleted.</source>
        <translation>Ein Projekt namens „%1“ ist bereits vorhanden. Ersetzen? Seine Scans werden gelöscht.</translation>
    </message>
    <message>
        <source>The project &quot;%1&quot; is in use by another scan.</source>
        <translation>Das Projekt „%1“ wird von einem anderen Scan verwendet.</translation>
    </message>
</context>
<context>
    <name>ReportBugs</name>
    <message>
        <source>Email</source>
        <translation>E-Mail</translation>
    </message>
    <message>
        <source>Type your title here</source>
        <translation>Titel hier eingeben</translation>
    </message>
    <message>
        <source>ReportBugs</source>
        <translation>Fehler melden</translation>
    </message>
    <message>
        <source>Enter email and title!</source>
        <translation>Bitte E-Mail und Titel eingeben!</translation>
    </message>
    <message>
        <source>Enter the correct mailbox!</source>
        <translation>Bitte eine gültige E-Mail-Adresse eingeben!</translation>
    </message>
    <message>
        <source>Failed to send mail!</source>
        <translation>Senden der E-Mail fehlgeschlagen!</translation>
    </message>
    <message>
        <source>Failed to login!</source>
        <translation>Anmeldung fehlgeschlagen!</translation>
    </message>
    <message>
        <source>Failed to connect to host!</source>
        <translation>Verbindung zum Server fehlgeschlagen!</translation>
    </message>
    <message>
        <source>succeed to send mail!</source>
        <translation>E-Mail erfolgreich gesendet!</translation>
    </message>
    <message>
        <source>Hi, 
This is a report bug email!</source>
        <translation>Hallo,
dies ist eine Fehlermeldung per E-Mail!</translation>
    </message>
</context>
<context>
    <name>ReportBugsDialog</name>
    <message>
        <source>ReportBugs</source>
        <translation>Fehler melden</translation>
    </message>
    <message>
        <source>Your Email*:</source>
        <translation>Ihre E-Mail*:</translation>
    </message>
    <message>
        <source>Title*:</source>
        <translation>Titel*:</translation>
    </message>
    <message>
        <source>Problem Destription</source>
        <translation>Problembeschreibung</translation>
    </message>
    <message>
        <source>Submit</source>
        <translation>Senden</translation>
    </message>
</context>
<context>
    <name>SettingTipsDialog</name>
    <message>
        <source>SettingTips</source>
        <translation>Einstellungshinweis</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>Neu starten</translation>
    </message>
    <message>
        <source>Setting completed,please restart the Arlen.</source>
        <translation>Einstellung abgeschlossen. Bitte den Arlen neu starten.</translation>
    </message>
</context>
<context>
    <name>StopScanSettings</name>
    <message>
        <source>StopSettings</source>
        <translation>Scan beenden</translation>
    </message>
    <message>
        <source>Complete</source>
        <translation>Abschließen</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>Neu scannen</translation>
    </message>
</context>
<context>
    <name>TavView</name>
    <message>
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>ClippingPlanes</source>
        <translation>Schnittebenen</translation>
    </message>
    <message>
        <source>No device was found, please plug in.</source>
        <translation>Kein Gerät gefunden, bitte schließen Sie es an.</translation>
    </message>
    <message>
        <source>No enough memory.</source>
        <translation>Nicht genügend Speicherplatz.</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Resume</source>
        <translation>Fortsetzen</translation>
    </message>
    <message>
        <source>Stopping, please wait for a while...</source>
        <translation>Wird gestoppt, bitte einen Moment warten...</translation>
    </message>
    <message>
        <source>Orvane</source>
        <translation>Orvane</translation>
    </message>
    <message>
        <source>Are you sure to remove?</source>
        <translation>Möchten Sie die Scandaten wirklich entfernen?</translation>
    </message>
    <message>
        <source>Are you sure to fill hole?</source>
        <translation>Möchten Sie die Löcher füllen?</translation>
    </message>
    <message>
        <source>Export Model</source>
        <translation>Modell exportieren</translation>
    </message>
    <message>
        <source>Model have saved</source>
        <translation>Das Modell wurde gespeichert.</translation>
    </message>
    <message>
        <source>Model save failed</source>
        <translation>Das Modell konnte nicht gespeichert werden.</translation>
    </message>
    <message>
        <source>The project &quot;%1&quot; could not be replaced.</source>
        <translation>Das Projekt „%1“ konnte nicht ersetzt werden.</translation>
    </message>
</context>
<context>
    <name>TavViewUIClass</name>
    <message>
        <source>Gain</source>
        <translation>Verstärkung</translation>
    </message>
    <message>
        <source>100</source>
        <translation>100</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>Auto</translation>
    </message>
    <message>
        <source>Manual</source>
        <translation>Manuell</translation>
    </message>
    <message>
        <source>Calibration lines</source>
        <translation>Kalibrierlinien</translation>
    </message>
    <message>
        <source>10</source>
        <translation>10</translation>
    </message>
    <message>
        <source>ClippingPlanes</source>
        <translation>Schnittebenen</translation>
    </message>
    <message>
        <source>Too near</source>
        <translation>Zu nah</translation>
    </message>
    <message>
        <source>Excellent</source>
        <translation>Sehr gut</translation>
    </message>
    <message>
        <source>Good</source>
        <translation>Gut</translation>
    </message>
    <message>
        <source>Too far</source>
        <translation>Zu weit</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Color&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;



</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Farbe&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;



</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Background&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Hintergrund&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Reset&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Zurücksetzen&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;New&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Neu&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Open&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Öffnen&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>3</source>
        <translation>3</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Start&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Start&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Stop&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Stopp&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Rollback&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Zurücknehmen&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Delete&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Löschen&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Mesh&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Vernetzen&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Texture&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Texturieren&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Export&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Exportieren&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
</context>
<context>
    <name>TipsShowDialog</name>
    <message>
        <source>TipsShow</source>
        <translation>Hinweis</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Ja</translation>
    </message>
    <message>
        <source>No</source>
        <translation>Nein</translation>
    </message>
    <message>
        <source>At this period, only Wi-Fi mode is available on the macOS version.The USB mode is under development.</source>
        <translation>Derzeit ist in der macOS-Version nur der WLAN-Modus verfügbar. Der USB-Modus ist in Entwicklung.</translation>
    </message>
    <message>
        <source>Next time you open the software, whether to continue to prompt?</source>
        <translation>Diesen Hinweis beim nächsten Start wieder anzeigen?</translation>
    </message>
</context>
<context>
    <name>WifiSettings</name>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Passwort</translation>
    </message>
    <message>
        <source>Enter 1-32 characters.</source>
        <translation>1-32 Zeichen eingeben.</translation>
    </message>
    <message>
        <source>Enter 8-32 numbers, English letters, punctuation marks or their combination.</source>
        <translation>8-32 Ziffern, lateinische Buchstaben, Satzzeichen oder eine Kombination daraus eingeben.</translation>
    </message>
</context>
<context>
    <name>WifiSettingsDialog</name>
    <message>
        <source>Setting</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>Bestätigen</translation>
    </message>
</context>
</TS>
