<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>AboutDialog</name>
    <message>
        <source>About</source>
        <translation>À propos</translation>
    </message>
    <message>
        <source>Model:</source>
        <translation>Modèle :</translation>
    </message>
    <message>
        <source>SN:</source>
        <translation>N° de série :</translation>
    </message>
    <message>
        <source>Version:</source>
        <translation>Version :</translation>
    </message>
    <message>
        <source>Firmware:</source>
        <translation>Micrologiciel :</translation>
    </message>
    <message>
        <source>Updates</source>
        <translation>Mise à jour</translation>
    </message>
    <message>
        <source>Algorithm:</source>
        <translation>Algorithme :</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>Langue :</translation>
    </message>
    <message>
        <source>Audible Aid:</source>
        <translation>Sons :</translation>
    </message>
    <message>
        <source>Help:</source>
        <translation>Aide :</translation>
    </message>
    <message>
        <source>Wifi:</source>
        <translation>Wi-Fi :</translation>
    </message>
    <message>
        <source>setting</source>
        <translation>Réglages</translation>
    </message>
    <message>
        <source>Bugs:</source>
        <translation>Bugs :</translation>
    </message>
    <message>
        <source>Report</source>
        <translation>Signaler</translation>
    </message>
    <message>
        <source>The system firmware download is complete and is upgrading, please do not plug or unplug it during the process. It will take 3 minutes.</source>
        <translation>Le micrologiciel du système a été téléchargé et la mise à jour est en cours. Ne branchez pas et ne débranchez pas l&apos;appareil pendant l&apos;opération. Elle prendra 3 minutes.</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Model</source>
        <translation>Modèle</translation>
    </message>
    <message>
        <source>SN</source>
        <translation>N° de série</translation>
    </message>
    <message>
        <source>Firmware</source>
        <translation>Micrologiciel</translation>
    </message>
    <message>
        <source>Algorithm</source>
        <translation>Algorithme</translation>
    </message>
    <message>
        <source>The system firmware upgrade completed, wifi username and password resume factory settings! Please check the connection and restart the device.</source>
        <translation>La mise à jour du micrologiciel du système est terminée, le nom d&apos;utilisateur et le mot de passe Wi-Fi sont revenus aux réglages d&apos;usine ! Vérifiez la connexion et redémarrez l&apos;appareil.</translation>
    </message>
    <message>
        <source>The system firmware upgrade did not report its end within 10 minutes. Please restart the device and check its firmware version; upgrade again if it has not changed.</source>
        <translation>La mise à jour du micrologiciel du système n&apos;a pas signalé sa fin dans les 10 minutes. Redémarrez l&apos;appareil et vérifiez la version du micrologiciel ; relancez la mise à jour si elle n&apos;a pas changé.</translation>
    </message>
    <message>
        <source>Find the system firmware upgrade package, download and upgrade right now?</source>
        <translation>Un paquet de mise à jour du micrologiciel du système a été trouvé. Le télécharger et l&apos;installer maintenant ?</translation>
    </message>
</context>
<context>
    <name>CameraSettings</name>
    <message>
        <source>Setting</source>
        <translation>Réglages</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Réglages</translation>
    </message>
    <message>
        <source>Depth HDR</source>
        <translation>HDR de profondeur</translation>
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
        <translation>Appliquer</translation>
    </message>
</context>
<context>
    <name>DeviceRefreshDialog</name>
    <message>
        <source>Switch Camera</source>
        <translation>Changer de caméra</translation>
    </message>
    <message>
        <source>Camera list</source>
        <translation>Liste des caméras</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Switch</source>
        <translation>Changer</translation>
    </message>
</context>
<context>
    <name>Discovery</name>
    <message>
        <source>Device is disconnected.</source>
        <translation>L&apos;appareil est déconnecté.</translation>
    </message>
    <message>
        <source>Device is connected.</source>
        <translation>L&apos;appareil est connecté.</translation>
    </message>
</context>
<context>
    <name>ExportModelDialog</name>
    <message>
        <source>Export Model</source>
        <translation>Exporter le modèle</translation>
    </message>
    <message>
        <source>File Name:</source>
        <translation>Nom du fichier :</translation>
    </message>
    <message>
        <source>File Type:</source>
        <translation>Type de fichier :</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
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
        <translation>Le logiciel système de l&apos;Arlen est en cours de mise à jour. Ne branchez pas et ne débranchez pas l&apos;appareil pendant l&apos;opération. Cela prend environ 2 minutes.</translation>
    </message>
    <message>
        <source>The camera system is abnormal, please re-plug the camera.</source>
        <translation>Le système de la caméra présente une anomalie. Débranchez puis rebranchez la caméra.</translation>
    </message>
    <message>
        <source>Get frame data error, error code</source>
        <translation>Erreur de lecture des données d&apos;image, code d&apos;erreur </translation>
    </message>
    <message>
        <source>.Please wait for the camera to restart.</source>
        <translation>. Veuillez patienter pendant le redémarrage de la caméra.</translation>
    </message>
</context>
<context>
    <name>KrProcessor</name>
    <message>
        <source>Exception</source>
        <translation>Exception</translation>
    </message>
    <message>
        <source>Too few points</source>
        <translation>Trop peu de points</translation>
    </message>
    <message>
        <source>Miss track</source>
        <translation>Suivi perdu</translation>
    </message>
    <message>
        <source>Drop, still in retry count</source>
        <translation>Rejeté, nouvelles tentatives possibles</translation>
    </message>
    <message>
        <source>Preprocess point cloud error</source>
        <translation>Erreur de prétraitement du nuage de points</translation>
    </message>
    <message>
        <source>Detect plane, need more feature</source>
        <translation>Plan détecté, davantage de caractéristiques nécessaires</translation>
    </message>
    <message>
        <source>Mark point amount too few</source>
        <translation>Trop peu de marqueurs</translation>
    </message>
    <message>
        <source>Please hold the device steady</source>
        <translation>Veuillez tenir l&apos;appareil immobile</translation>
    </message>
    <message>
        <source>Wait a while, origin model is loading</source>
        <translation>Veuillez patienter, chargement du modèle d&apos;origine</translation>
    </message>
    <message>
        <source>No colour image from the camera</source>
        <translation>Aucune image couleur de la caméra</translation>
    </message>
    <message>
        <source>load q matrix failed</source>
        <translation>Échec du chargement de la matrice Q</translation>
    </message>
    <message>
        <source>Progress of point cloud fusing</source>
        <translation>Progression de la fusion du nuage de points</translation>
    </message>
    <message>
        <source>Point cloud fusing</source>
        <translation>Fusion du nuage de points</translation>
    </message>
    <message>
        <source>Fusing completed</source>
        <translation>Fusion terminée</translation>
    </message>
    <message>
        <source>Fusing failed</source>
        <translation>Échec de la fusion</translation>
    </message>
    <message>
        <source>Meshing</source>
        <translation>Maillage en cours</translation>
    </message>
    <message>
        <source>Meshing completed</source>
        <translation>Maillage terminé</translation>
    </message>
    <message>
        <source>Meshing failed</source>
        <translation>Échec du maillage</translation>
    </message>
    <message>
        <source>Texturing</source>
        <translation>Texturation en cours</translation>
    </message>
    <message>
        <source>Texturing completed</source>
        <translation>Texturation terminée</translation>
    </message>
    <message>
        <source>Texturing failed</source>
        <translation>Échec de la texturation</translation>
    </message>
    <message>
        <source>Frame count = </source>
        <translation>Nombre d&apos;images = </translation>
    </message>
    <message>
        <source>Points = </source>
        <translation>Points = </translation>
    </message>
    <message>
        <source>Vertices = </source>
        <translation>Sommets = </translation>
    </message>
    <message>
        <source>Faces = </source>
        <translation>Faces = </translation>
    </message>
    <message>
        <source>Too far: depth beyond %1 mm is not scanned, move closer</source>
        <translation>Trop loin : la profondeur au-delà de %1 mm n&apos;est pas scannée, rapprochez-vous</translation>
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
        <translation>Aperçu</translation>
    </message>
    <message>
        <source>Scan</source>
        <translation>Scan</translation>
    </message>
    <message>
        <source>Finish</source>
        <translation>Terminé</translation>
    </message>
    <message>
        <source>Find ota package, upgrade now?</source>
        <translation>Un paquet de mise à jour a été trouvé. Mettre à jour maintenant ?</translation>
    </message>
    <message>
        <source>Find new package, download now?</source>
        <translation>Un nouveau paquet est disponible. Le télécharger maintenant ?</translation>
    </message>
    <message>
        <source>Ota package download completed, upgrade now?</source>
        <translation>Le paquet de mise à jour a été téléchargé. Mettre à jour maintenant ?</translation>
    </message>
    <message>
        <source>Tips</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>Make sure to exit?
</source>
        <translation>Voulez-vous vraiment quitter ?
</translation>
    </message>
    <message>
        <source>Exiting, please wait for a minute...</source>
        <translation>Fermeture en cours, veuillez patienter...</translation>
    </message>
    <message>
        <source>No new snapshot!</source>
        <translation>Aucun nouvel instantané !</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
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
        <translation>Aperçu</translation>
    </message>
    <message>
        <source>Scan</source>
        <translation>Scan</translation>
    </message>
    <message>
        <source>Finish</source>
        <translation>Terminé</translation>
    </message>
    <message>
        <source>About</source>
        <translation>Infos</translation>
    </message>
</context>
<context>
    <name>ProjectSettings</name>
    <message>
        <source>New Project</source>
        <translation>Nouveau projet</translation>
    </message>
    <message>
        <source>Name：</source>
        <translation>Nom :</translation>
    </message>
    <message>
        <source>Project name</source>
        <translation>Nom du projet</translation>
    </message>
    <message>
        <source>Could import .ply or .obj model</source>
        <translation>Importer un modèle .ply ou .obj</translation>
    </message>
    <message>
        <source>Scan Accuracy</source>
        <translation>Précision du scan</translation>
    </message>
    <message>
        <source>Fast Scan</source>
        <translation>Scan rapide</translation>
    </message>
    <message>
        <source>High Accuracy Scan</source>
        <translation>Scan haute précision</translation>
    </message>
    <message>
        <source>Scan Mode</source>
        <translation>Mode de scan</translation>
    </message>
    <message>
        <source>Feature</source>
        <translation>Caractéristiques</translation>
    </message>
    <message>
        <source>Marker</source>
        <translation>Marqueurs</translation>
    </message>
    <message>
        <source>Face</source>
        <translation>Visage</translation>
    </message>
    <message>
        <source>Body</source>
        <translation>Corps</translation>
    </message>
    <message>
        <source>Dark/hair</source>
        <translation>Sombre/cheveux</translation>
    </message>
    <message>
        <source>Texture</source>
        <translation>Texture</translation>
    </message>
    <message>
        <source>No color</source>
        <translation>Sans couleur</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>Couleur</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>Confirmer</translation>
    </message>
    <message>
        <source>Invalid project name</source>
        <translation>Nom de projet non valide</translation>
    </message>
    <message>
        <source>A project named &quot;%1&quot; already exists. Replace it? Its scans will be deleted.</source>
        <translation>Un projet nommé « %1 » existe déjà. Le remplacer ? Ses scans seront supprimés.</translation>
    </message>
    <message>
        <source>The project &quot;%1&quot; is in use by another scan.</source>
        <translation>Le projet « %1 » est utilisé par un autre scan.</translation>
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
        <translation>Saisissez le titre ici</translation>
    </message>
    <message>
        <source>ReportBugs</source>
        <translation>Signaler un problème</translation>
    </message>
    <message>
        <source>Enter email and title!</source>
        <translation>Saisissez l&apos;e-mail et le titre !</translation>
    </message>
    <message>
        <source>Enter the correct mailbox!</source>
        <translation>Saisissez une adresse e-mail valide !</translation>
    </message>
    <message>
        <source>Failed to send mail!</source>
        <translation>Échec de l&apos;envoi de l&apos;e-mail !</translation>
    </message>
    <message>
        <source>Failed to login!</source>
        <translation>Échec de la connexion !</translation>
    </message>
    <message>
        <source>Failed to connect to host!</source>
        <translation>Échec de la connexion au serveur !</translation>
    </message>
    <message>
        <source>succeed to send mail!</source>
        <translation>E-mail envoyé !</translation>
    </message>
    <message>
        <source>Hi, 
This is a report bug email!</source>
        <translation>Bonjour,
Ceci est un e-mail de signalement de problème !</translation>
    </message>
</context>
<context>
    <name>ReportBugsDialog</name>
    <message>
        <source>ReportBugs</source>
        <translation>Signaler un problème</translation>
    </message>
    <message>
        <source>Your Email*:</source>
        <translation>Votre e-mail* :</translation>
    </message>
    <message>
        <source>Title*:</source>
        <translation>Titre* :</translation>
    </message>
    <message>
        <source>Problem Destription</source>
        <translation>Description du problème</translation>
    </message>
    <message>
        <source>Submit</source>
        <translation>Envoyer</translation>
    </message>
</context>
<context>
    <name>SettingTipsDialog</name>
    <message>
        <source>SettingTips</source>
        <translation>Avis de réglage</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>Redémarrer</translation>
    </message>
    <message>
        <source>Setting completed,please restart the Arlen.</source>
        <translation>Réglage terminé. Redémarrez l&apos;Arlen.</translation>
    </message>
</context>
<context>
    <name>StopScanSettings</name>
    <message>
        <source>StopSettings</source>
        <translation>Arrêt du scan</translation>
    </message>
    <message>
        <source>Complete</source>
        <translation>Terminer</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>Recommencer</translation>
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
        <translation>Plans de coupe</translation>
    </message>
    <message>
        <source>No device was found, please plug in.</source>
        <translation>Aucun appareil trouvé, veuillez le brancher.</translation>
    </message>
    <message>
        <source>No enough memory.</source>
        <translation>Espace de stockage insuffisant.</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Démarrer</translation>
    </message>
    <message>
        <source>Resume</source>
        <translation>Reprendre</translation>
    </message>
    <message>
        <source>Stopping, please wait for a while...</source>
        <translation>Arrêt en cours, veuillez patienter...</translation>
    </message>
    <message>
        <source>Orvane</source>
        <translation>Orvane</translation>
    </message>
    <message>
        <source>Are you sure to remove?</source>
        <translation>Voulez-vous vraiment supprimer les données du scan ?</translation>
    </message>
    <message>
        <source>Are you sure to fill hole?</source>
        <translation>Voulez-vous combler les trous ?</translation>
    </message>
    <message>
        <source>Export Model</source>
        <translation>Exporter le modèle</translation>
    </message>
    <message>
        <source>Model have saved</source>
        <translation>Le modèle a été enregistré.</translation>
    </message>
    <message>
        <source>Model save failed</source>
        <translation>Échec de l&apos;enregistrement du modèle.</translation>
    </message>
    <message>
        <source>The project &quot;%1&quot; could not be replaced.</source>
        <translation>Le projet « %1 » n&apos;a pas pu être remplacé.</translation>
    </message>
</context>
<context>
    <name>TavViewUIClass</name>
    <message>
        <source>Gain</source>
        <translation>Gain</translation>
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
        <translation>Manuel</translation>
    </message>
    <message>
        <source>Calibration lines</source>
        <translation>Lignes repères</translation>
    </message>
    <message>
        <source>10</source>
        <translation>10</translation>
    </message>
    <message>
        <source>ClippingPlanes</source>
        <translation>Plans de coupe</translation>
    </message>
    <message>
        <source>Too near</source>
        <translation>Trop près</translation>
    </message>
    <message>
        <source>Excellent</source>
        <translation>Excellent</translation>
    </message>
    <message>
        <source>Good</source>
        <translation>Bon</translation>
    </message>
    <message>
        <source>Too far</source>
        <translation>Trop loin</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Color&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;



</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Couleur&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;



</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Background&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Arrière-plan&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Reset&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Réinitialiser&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;New&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Nouveau&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Open&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Ouvrir&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>3</source>
        <translation>3</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Start&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Démarrer&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Stop&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Arrêter&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Rollback&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Retour arrière&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Delete&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Supprimer&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Mesh&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Mailler&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Texture&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Texturer&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Export&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Exporter&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
</context>
<context>
    <name>TipsShowDialog</name>
    <message>
        <source>TipsShow</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Oui</translation>
    </message>
    <message>
        <source>No</source>
        <translation>Non</translation>
    </message>
    <message>
        <source>At this period, only Wi-Fi mode is available on the macOS version.The USB mode is under development.</source>
        <translation>Pour l&apos;instant, seul le mode Wi-Fi est disponible dans la version macOS. Le mode USB est en cours de développement.</translation>
    </message>
    <message>
        <source>Next time you open the software, whether to continue to prompt?</source>
        <translation>Afficher de nouveau ce message au prochain démarrage ?</translation>
    </message>
</context>
<context>
    <name>WifiSettings</name>
    <message>
        <source>Name</source>
        <translation>Nom</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Mot de passe</translation>
    </message>
    <message>
        <source>Enter 1-32 characters.</source>
        <translation>Saisissez de 1 à 32 caractères.</translation>
    </message>
    <message>
        <source>Enter 8-32 numbers, English letters, punctuation marks or their combination.</source>
        <translation>Saisissez de 8 à 32 chiffres, lettres latines, signes de ponctuation ou une combinaison.</translation>
    </message>
</context>
<context>
    <name>WifiSettingsDialog</name>
    <message>
        <source>Setting</source>
        <translation>Réglages</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>Confirmer</translation>
    </message>
</context>
</TS>
