<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it_IT">
<context>
    <name>AboutDialog</name>
    <message>
        <source>About</source>
        <translation>Informazioni</translation>
    </message>
    <message>
        <source>Model:</source>
        <translation>Modello:</translation>
    </message>
    <message>
        <source>SN:</source>
        <translation>N. di serie:</translation>
    </message>
    <message>
        <source>Version:</source>
        <translation>Versione:</translation>
    </message>
    <message>
        <source>Firmware:</source>
        <translation>Firmware:</translation>
    </message>
    <message>
        <source>Updates</source>
        <translation>Aggiorna</translation>
    </message>
    <message>
        <source>Algorithm:</source>
        <translation>Algoritmo:</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>Lingua:</translation>
    </message>
    <message>
        <source>Audible Aid:</source>
        <translation>Suoni:</translation>
    </message>
    <message>
        <source>Help:</source>
        <translation>Guida:</translation>
    </message>
    <message>
        <source>Wifi:</source>
        <translation>Wi-Fi:</translation>
    </message>
    <message>
        <source>setting</source>
        <translation>Impostazioni</translation>
    </message>
    <message>
        <source>Bugs:</source>
        <translation>Errori:</translation>
    </message>
    <message>
        <source>Report</source>
        <translation>Segnala</translation>
    </message>
    <message>
        <source>The system firmware download is complete and is upgrading, please do not plug or unplug it during the process. It will take 3 minutes.</source>
        <translation>Il firmware di sistema è stato scaricato ed è in corso l&apos;aggiornamento. Non collegare né scollegare il dispositivo durante il processo. Richiederà 3 minuti.</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Versione</translation>
    </message>
    <message>
        <source>Model</source>
        <translation>Modello</translation>
    </message>
    <message>
        <source>SN</source>
        <translation>N. di serie</translation>
    </message>
    <message>
        <source>Firmware</source>
        <translation>Firmware</translation>
    </message>
    <message>
        <source>Algorithm</source>
        <translation>Algoritmo</translation>
    </message>
    <message>
        <source>The system firmware upgrade completed, wifi username and password resume factory settings! Please check the connection and restart the device.</source>
        <translation>Aggiornamento del firmware di sistema completato, nome utente e password Wi-Fi ripristinati alle impostazioni di fabbrica! Controllare la connessione e riavviare il dispositivo.</translation>
    </message>
    <message>
        <source>The system firmware upgrade did not report its end within 10 minutes. Please restart the device and check its firmware version; upgrade again if it has not changed.</source>
        <translation>L&apos;aggiornamento del firmware di sistema non ha segnalato la fine entro 10 minuti. Riavviare il dispositivo e verificare la versione del firmware; ripetere l&apos;aggiornamento se non è cambiata.</translation>
    </message>
    <message>
        <source>Find the system firmware upgrade package, download and upgrade right now?</source>
        <translation>Trovato un pacchetto di aggiornamento del firmware di sistema. Scaricarlo e aggiornare ora?</translation>
    </message>
</context>
<context>
    <name>CameraSettings</name>
    <message>
        <source>Setting</source>
        <translation>Impostazioni</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Impostazioni</translation>
    </message>
    <message>
        <source>Depth HDR</source>
        <translation>HDR di profondità</translation>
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
        <translation>Applica</translation>
    </message>
</context>
<context>
    <name>DeviceRefreshDialog</name>
    <message>
        <source>Switch Camera</source>
        <translation>Cambia fotocamera</translation>
    </message>
    <message>
        <source>Camera list</source>
        <translation>Elenco fotocamere</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annulla</translation>
    </message>
    <message>
        <source>Switch</source>
        <translation>Cambia</translation>
    </message>
</context>
<context>
    <name>Discovery</name>
    <message>
        <source>Device is disconnected.</source>
        <translation>Il dispositivo è disconnesso.</translation>
    </message>
    <message>
        <source>Device is connected.</source>
        <translation>Il dispositivo è connesso.</translation>
    </message>
</context>
<context>
    <name>ExportModelDialog</name>
    <message>
        <source>Export Model</source>
        <translation>Esporta modello</translation>
    </message>
    <message>
        <source>File Name:</source>
        <translation>Nome file:</translation>
    </message>
    <message>
        <source>File Type:</source>
        <translation>Tipo file:</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annulla</translation>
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
        <translation>Il software di sistema di Arlen è in aggiornamento; non collegare né scollegare il dispositivo durante il processo. Richiede circa 2 minuti.</translation>
    </message>
    <message>
        <source>The camera system is abnormal, please re-plug the camera.</source>
        <translation>Il sistema della fotocamera presenta un&apos;anomalia; ricollegare la fotocamera.</translation>
    </message>
    <message>
        <source>Get frame data error, error code</source>
        <translation>Errore nella lettura dei dati del fotogramma, codice di errore </translation>
    </message>
    <message>
        <source>.Please wait for the camera to restart.</source>
        <translation>. Attendere il riavvio della fotocamera.</translation>
    </message>
</context>
<context>
    <name>KrProcessor</name>
    <message>
        <source>Exception</source>
        <translation>Eccezione</translation>
    </message>
    <message>
        <source>Too few points</source>
        <translation>Troppo pochi punti</translation>
    </message>
    <message>
        <source>Miss track</source>
        <translation>Tracciamento perso</translation>
    </message>
    <message>
        <source>Drop, still in retry count</source>
        <translation>Scartato, ancora entro i tentativi</translation>
    </message>
    <message>
        <source>Preprocess point cloud error</source>
        <translation>Errore di pre-elaborazione della nuvola di punti</translation>
    </message>
    <message>
        <source>Detect plane, need more feature</source>
        <translation>Piano rilevato, servono più caratteristiche</translation>
    </message>
    <message>
        <source>Mark point amount too few</source>
        <translation>Troppo pochi marker</translation>
    </message>
    <message>
        <source>Please hold the device steady</source>
        <translation>Tenere fermo il dispositivo</translation>
    </message>
    <message>
        <source>Wait a while, origin model is loading</source>
        <translation>Attendere, caricamento del modello originale</translation>
    </message>
    <message>
        <source>No colour image from the camera</source>
        <translation>Nessuna immagine a colori dalla fotocamera</translation>
    </message>
    <message>
        <source>load q matrix failed</source>
        <translation>Caricamento della matrice Q non riuscito</translation>
    </message>
    <message>
        <source>Progress of point cloud fusing</source>
        <translation>Avanzamento della fusione della nuvola di punti</translation>
    </message>
    <message>
        <source>Point cloud fusing</source>
        <translation>Fusione della nuvola di punti</translation>
    </message>
    <message>
        <source>Fusing completed</source>
        <translation>Fusione completata</translation>
    </message>
    <message>
        <source>Fusing failed</source>
        <translation>Fusione non riuscita</translation>
    </message>
    <message>
        <source>Meshing</source>
        <translation>Creazione della mesh</translation>
    </message>
    <message>
        <source>Meshing completed</source>
        <translation>Mesh completata</translation>
    </message>
    <message>
        <source>Meshing failed</source>
        <translation>Creazione della mesh non riuscita</translation>
    </message>
    <message>
        <source>Texturing</source>
        <translation>Applicazione della texture</translation>
    </message>
    <message>
        <source>Texturing completed</source>
        <translation>Texture applicata</translation>
    </message>
    <message>
        <source>Texturing failed</source>
        <translation>Applicazione della texture non riuscita</translation>
    </message>
    <message>
        <source>Frame count = </source>
        <translation>Fotogrammi = </translation>
    </message>
    <message>
        <source>Points = </source>
        <translation>Punti = </translation>
    </message>
    <message>
        <source>Vertices = </source>
        <translation>Vertici = </translation>
    </message>
    <message>
        <source>Faces = </source>
        <translation>Facce = </translation>
    </message>
    <message>
        <source>Too far: depth beyond %1 mm is not scanned, move closer</source>
        <translation>Troppo lontano: la profondità oltre %1 mm non viene scansionata, avvicinarsi</translation>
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
        <translation>Anteprima</translation>
    </message>
    <message>
        <source>Scan</source>
        <translation>Scansione</translation>
    </message>
    <message>
        <source>Finish</source>
        <translation>Fine</translation>
    </message>
    <message>
        <source>Find ota package, upgrade now?</source>
        <translation>Trovato un pacchetto di aggiornamento. Aggiornare ora?</translation>
    </message>
    <message>
        <source>Find new package, download now?</source>
        <translation>È disponibile un nuovo pacchetto. Scaricarlo ora?</translation>
    </message>
    <message>
        <source>Ota package download completed, upgrade now?</source>
        <translation>Il pacchetto di aggiornamento è stato scaricato. Aggiornare ora?</translation>
    </message>
    <message>
        <source>Tips</source>
        <translation>Avviso</translation>
    </message>
    <message>
        <source>Make sure to exit?
</source>
        <translation>Uscire davvero?
</translation>
    </message>
    <message>
        <source>Exiting, please wait for a minute...</source>
        <translation>Chiusura in corso, attendere un momento...</translation>
    </message>
    <message>
        <source>No new snapshot!</source>
        <translation>Nessuna nuova istantanea!</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annulla</translation>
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
        <translation>Anteprima</translation>
    </message>
    <message>
        <source>Scan</source>
        <translation>Scansione</translation>
    </message>
    <message>
        <source>Finish</source>
        <translation>Fine</translation>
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
        <translation>Nuovo progetto</translation>
    </message>
    <message>
        <source>Name：</source>
        <translation>Nome:</translation>
    </message>
    <message>
        <source>Project name</source>
        <translation>Nome del progetto</translation>
    </message>
    <message>
        <source>Could import .ply or .obj model</source>
        <translation>Si può importare un modello .ply o .obj</translation>
    </message>
    <message>
        <source>Scan Accuracy</source>
        <translation>Precisione di scansione</translation>
    </message>
    <message>
        <source>Fast Scan</source>
        <translation>Scansione rapida</translation>
    </message>
    <message>
        <source>High Accuracy Scan</source>
        <translation>Scansione ad alta precisione</translation>
    </message>
    <message>
        <source>Scan Mode</source>
        <translation>Modalità di scansione</translation>
    </message>
    <message>
        <source>Feature</source>
        <translation>Caratteristiche</translation>
    </message>
    <message>
        <source>Marker</source>
        <translation>Marker</translation>
    </message>
    <message>
        <source>Face</source>
        <translation>Volto</translation>
    </message>
    <message>
        <source>Body</source>
        <translation>Corpo</translation>
    </message>
    <message>
        <source>Dark/hair</source>
        <translation>Scuro/capelli</translation>
    </message>
    <message>
        <source>Texture</source>
        <translation>Texture</translation>
    </message>
    <message>
        <source>No color</source>
        <translation>Senza colore</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>Colore</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>Conferma</translation>
    </message>
    <message>
        <source>Invalid project name</source>
        <translation>Nome del progetto non valido</translation>
    </message>
    <message>
        <source>A project named &quot;%1&quot; already exists. Replace it? Its scans will be deleted.</source>
        <translation>Esiste già un progetto denominato «%1». Sostituirlo? Le sue scansioni verranno eliminate.</translation>
    </message>
    <message>
        <source>The project &quot;%1&quot; is in use by another scan.</source>
        <translation>Il progetto «%1» è in uso da un&apos;altra scansione.</translation>
    </message>
</context>
<context>
    <name>ReportBugs</name>
    <message>
        <source>Email</source>
        <translation>E-mail</translation>
    </message>
    <message>
        <source>Type your title here</source>
        <translation>Inserire qui il titolo</translation>
    </message>
    <message>
        <source>ReportBugs</source>
        <translation>Segnala errori</translation>
    </message>
    <message>
        <source>Enter email and title!</source>
        <translation>Inserire e-mail e titolo!</translation>
    </message>
    <message>
        <source>Enter the correct mailbox!</source>
        <translation>Inserire un indirizzo e-mail valido!</translation>
    </message>
    <message>
        <source>Failed to send mail!</source>
        <translation>Invio dell&apos;e-mail non riuscito!</translation>
    </message>
    <message>
        <source>Failed to login!</source>
        <translation>Accesso non riuscito!</translation>
    </message>
    <message>
        <source>Failed to connect to host!</source>
        <translation>Connessione al server non riuscita!</translation>
    </message>
    <message>
        <source>succeed to send mail!</source>
        <translation>E-mail inviata!</translation>
    </message>
    <message>
        <source>Hi, 
This is a report bug email!</source>
        <translation>Ciao,
questa è un&apos;e-mail di segnalazione errori!</translation>
    </message>
</context>
<context>
    <name>ReportBugsDialog</name>
    <message>
        <source>ReportBugs</source>
        <translation>Segnala errori</translation>
    </message>
    <message>
        <source>Your Email*:</source>
        <translation>La tua e-mail*:</translation>
    </message>
    <message>
        <source>Title*:</source>
        <translation>Titolo*:</translation>
    </message>
    <message>
        <source>Problem Destription</source>
        <translation>Descrizione del problema</translation>
    </message>
    <message>
        <source>Submit</source>
        <translation>Invia</translation>
    </message>
</context>
<context>
    <name>SettingTipsDialog</name>
    <message>
        <source>SettingTips</source>
        <translation>Avviso impostazioni</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annulla</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>Riavvia</translation>
    </message>
    <message>
        <source>Setting completed,please restart the Arlen.</source>
        <translation>Impostazione completata. Riavviare l&apos;Arlen.</translation>
    </message>
</context>
<context>
    <name>StopScanSettings</name>
    <message>
        <source>StopSettings</source>
        <translation>Arresta scansione</translation>
    </message>
    <message>
        <source>Complete</source>
        <translation>Completa</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>Ricomincia</translation>
    </message>
</context>
<context>
    <name>TavView</name>
    <message>
        <source>Pause</source>
        <translation>Pausa</translation>
    </message>
    <message>
        <source>ClippingPlanes</source>
        <translation>Piani di taglio</translation>
    </message>
    <message>
        <source>No device was found, please plug in.</source>
        <translation>Nessun dispositivo trovato, collegarlo.</translation>
    </message>
    <message>
        <source>No enough memory.</source>
        <translation>Spazio di archiviazione insufficiente.</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Avvia</translation>
    </message>
    <message>
        <source>Resume</source>
        <translation>Riprendi</translation>
    </message>
    <message>
        <source>Stopping, please wait for a while...</source>
        <translation>Arresto in corso, attendere...</translation>
    </message>
    <message>
        <source>Orvane</source>
        <translation>Orvane</translation>
    </message>
    <message>
        <source>Are you sure to remove?</source>
        <translation>Eliminare davvero i dati della scansione?</translation>
    </message>
    <message>
        <source>Are you sure to fill hole?</source>
        <translation>Riempire i fori?</translation>
    </message>
    <message>
        <source>Export Model</source>
        <translation>Esporta modello</translation>
    </message>
    <message>
        <source>Model have saved</source>
        <translation>Il modello è stato salvato.</translation>
    </message>
    <message>
        <source>Model save failed</source>
        <translation>Salvataggio del modello non riuscito.</translation>
    </message>
    <message>
        <source>The project &quot;%1&quot; could not be replaced.</source>
        <translation>Impossibile sostituire il progetto «%1».</translation>
    </message>
</context>
<context>
    <name>TavViewUIClass</name>
    <message>
        <source>Gain</source>
        <translation>Guadagno</translation>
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
        <translation>Manuale</translation>
    </message>
    <message>
        <source>Calibration lines</source>
        <translation>Linee guida</translation>
    </message>
    <message>
        <source>10</source>
        <translation>10</translation>
    </message>
    <message>
        <source>ClippingPlanes</source>
        <translation>Piani di taglio</translation>
    </message>
    <message>
        <source>Too near</source>
        <translation>Troppo vicino</translation>
    </message>
    <message>
        <source>Excellent</source>
        <translation>Ottimo</translation>
    </message>
    <message>
        <source>Good</source>
        <translation>Buono</translation>
    </message>
    <message>
        <source>Too far</source>
        <translation>Troppo lontano</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Color&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;



</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Colore&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;



</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Background&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Sfondo&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Reset&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Ripristina&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;New&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Nuovo&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Open&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Apri&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>3</source>
        <translation>3</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Start&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Avvia&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Stop&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Arresta&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Rollback&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Torna indietro&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Delete&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Elimina&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Mesh&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Crea mesh&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Texture&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Applica texture&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Export&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Esporta&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
</context>
<context>
    <name>TipsShowDialog</name>
    <message>
        <source>TipsShow</source>
        <translation>Avviso</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Sì</translation>
    </message>
    <message>
        <source>No</source>
        <translation>No</translation>
    </message>
    <message>
        <source>At this period, only Wi-Fi mode is available on the macOS version.The USB mode is under development.</source>
        <translation>Al momento la versione per macOS supporta solo la modalità Wi-Fi. La modalità USB è in sviluppo.</translation>
    </message>
    <message>
        <source>Next time you open the software, whether to continue to prompt?</source>
        <translation>Mostrare di nuovo questo avviso al prossimo avvio?</translation>
    </message>
</context>
<context>
    <name>WifiSettings</name>
    <message>
        <source>Name</source>
        <translation>Nome</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>Enter 1-32 characters.</source>
        <translation>Inserire da 1 a 32 caratteri.</translation>
    </message>
    <message>
        <source>Enter 8-32 numbers, English letters, punctuation marks or their combination.</source>
        <translation>Inserire da 8 a 32 cifre, lettere latine, segni di punteggiatura o una loro combinazione.</translation>
    </message>
</context>
<context>
    <name>WifiSettingsDialog</name>
    <message>
        <source>Setting</source>
        <translation>Impostazioni</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annulla</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>Conferma</translation>
    </message>
</context>
</TS>
