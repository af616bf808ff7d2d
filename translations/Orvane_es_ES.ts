<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es_ES">
<context>
    <name>AboutDialog</name>
    <message>
        <source>About</source>
        <translation>Acerca de</translation>
    </message>
    <message>
        <source>Model:</source>
        <translation>Modelo:</translation>
    </message>
    <message>
        <source>SN:</source>
        <translation>N.º de serie:</translation>
    </message>
    <message>
        <source>Version:</source>
        <translation>Versión:</translation>
    </message>
    <message>
        <source>Firmware:</source>
        <translation>Firmware:</translation>
    </message>
    <message>
        <source>Updates</source>
        <translation>Actualizar</translation>
    </message>
    <message>
        <source>Algorithm:</source>
        <translation>Algoritmo:</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>Idioma:</translation>
    </message>
    <message>
        <source>Audible Aid:</source>
        <translation>Sonidos:</translation>
    </message>
    <message>
        <source>Help:</source>
        <translation>Ayuda:</translation>
    </message>
    <message>
        <source>Wifi:</source>
        <translation>Wi-Fi:</translation>
    </message>
    <message>
        <source>setting</source>
        <translation>Configurar</translation>
    </message>
    <message>
        <source>Bugs:</source>
        <translation>Error:</translation>
    </message>
    <message>
        <source>Report</source>
        <translation>Informar</translation>
    </message>
    <message>
        <source>The system firmware download is complete and is upgrading, please do not plug or unplug it during the process. It will take 3 minutes.</source>
        <translation>El firmware del sistema se ha descargado y se está actualizando. No conecte ni desconecte el dispositivo durante el proceso. Tardará 3 minutos.</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Versión</translation>
    </message>
    <message>
        <source>Model</source>
        <translation>Modelo</translation>
    </message>
    <message>
        <source>SN</source>
        <translation>N.º de serie</translation>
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
        <translation>La actualización del firmware del sistema ha finalizado: ¡el usuario y la contraseña de Wi-Fi han vuelto a los valores de fábrica! Compruebe la conexión y reinicie el dispositivo.</translation>
    </message>
    <message>
        <source>The system firmware upgrade did not report its end within 10 minutes. Please restart the device and check its firmware version; upgrade again if it has not changed.</source>
        <translation>La actualización del firmware del sistema no notificó su fin en 10 minutos. Reinicie el dispositivo y compruebe la versión del firmware; vuelva a actualizar si no ha cambiado.</translation>
    </message>
    <message>
        <source>Find the system firmware upgrade package, download and upgrade right now?</source>
        <translation>Se ha encontrado un paquete de actualización del firmware del sistema. ¿Desea descargarlo y actualizar ahora?</translation>
    </message>
</context>
<context>
    <name>CameraSettings</name>
    <message>
        <source>Setting</source>
        <translation>Configuración</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Configuración</translation>
    </message>
    <message>
        <source>Depth HDR</source>
        <translation>HDR de profundidad</translation>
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
        <translation>Aplicar</translation>
    </message>
</context>
<context>
    <name>DeviceRefreshDialog</name>
    <message>
        <source>Switch Camera</source>
        <translation>Cambiar de cámara</translation>
    </message>
    <message>
        <source>Camera list</source>
        <translation>Lista de cámaras</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Switch</source>
        <translation>Cambiar</translation>
    </message>
</context>
<context>
    <name>Discovery</name>
    <message>
        <source>Device is disconnected.</source>
        <translation>El dispositivo está desconectado.</translation>
    </message>
    <message>
        <source>Device is connected.</source>
        <translation>El dispositivo está conectado.</translation>
    </message>
</context>
<context>
    <name>ExportModelDialog</name>
    <message>
        <source>Export Model</source>
        <translation>Exportar modelo</translation>
    </message>
    <message>
        <source>File Name:</source>
        <translation>Nombre de archivo:</translation>
    </message>
    <message>
        <source>File Type:</source>
        <translation>Tipo de archivo:</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Aceptar</translation>
    </message>
</context>
<context>
    <name>KrDevice</name>
    <message>
        <source>The Arlen system software is upgrading,please do not plug or unplug it during the process.It will take 2 minutes.</source>
        <translation>El software del sistema Arlen se está actualizando; no conecte ni desconecte el dispositivo durante el proceso. Tardará unos 2 minutos.</translation>
    </message>
    <message>
        <source>The camera system is abnormal, please re-plug the camera.</source>
        <translation>El sistema de la cámara presenta una anomalía; vuelva a conectar la cámara.</translation>
    </message>
    <message>
        <source>Get frame data error, error code</source>
        <translation>Error al obtener los datos del fotograma, código de error </translation>
    </message>
    <message>
        <source>.Please wait for the camera to restart.</source>
        <translation>. Espere a que la cámara se reinicie.</translation>
    </message>
</context>
<context>
    <name>KrProcessor</name>
    <message>
        <source>Exception</source>
        <translation>Excepción</translation>
    </message>
    <message>
        <source>Too few points</source>
        <translation>Muy pocos puntos</translation>
    </message>
    <message>
        <source>Miss track</source>
        <translation>Seguimiento perdido</translation>
    </message>
    <message>
        <source>Drop, still in retry count</source>
        <translation>Descartado, aún dentro de los reintentos</translation>
    </message>
    <message>
        <source>Preprocess point cloud error</source>
        <translation>Error en el preprocesado de la nube de puntos</translation>
    </message>
    <message>
        <source>Detect plane, need more feature</source>
        <translation>Plano detectado, se necesitan más características</translation>
    </message>
    <message>
        <source>Mark point amount too few</source>
        <translation>Muy pocos marcadores</translation>
    </message>
    <message>
        <source>Please hold the device steady</source>
        <translation>Mantenga el dispositivo estable</translation>
    </message>
    <message>
        <source>Wait a while, origin model is loading</source>
        <translation>Espere, se está cargando el modelo original</translation>
    </message>
    <message>
        <source>No colour image from the camera</source>
        <translation>Ninguna imagen en color de la cámara</translation>
    </message>
    <message>
        <source>load q matrix failed</source>
        <translation>Error al cargar la matriz Q</translation>
    </message>
    <message>
        <source>Progress of point cloud fusing</source>
        <translation>Progreso de la fusión de la nube de puntos</translation>
    </message>
    <message>
        <source>Point cloud fusing</source>
        <translation>Fusionando la nube de puntos</translation>
    </message>
    <message>
        <source>Fusing completed</source>
        <translation>Fusión completada</translation>
    </message>
    <message>
        <source>Fusing failed</source>
        <translation>Error en la fusión</translation>
    </message>
    <message>
        <source>Meshing</source>
        <translation>Mallado en curso</translation>
    </message>
    <message>
        <source>Meshing completed</source>
        <translation>Mallado completado</translation>
    </message>
    <message>
        <source>Meshing failed</source>
        <translation>Error en el mallado</translation>
    </message>
    <message>
        <source>Texturing</source>
        <translation>Texturizado en curso</translation>
    </message>
    <message>
        <source>Texturing completed</source>
        <translation>Texturizado completado</translation>
    </message>
    <message>
        <source>Texturing failed</source>
        <translation>Error en el texturizado</translation>
    </message>
    <message>
        <source>Frame count = </source>
        <translation>Fotogramas = </translation>
    </message>
    <message>
        <source>Points = </source>
        <translation>Puntos = </translation>
    </message>
    <message>
        <source>Vertices = </source>
        <translation>Vértices = </translation>
    </message>
    <message>
        <source>Faces = </source>
        <translation>Caras = </translation>
    </message>
    <message>
        <source>Too far: depth beyond %1 mm is not scanned, move closer</source>
        <translation>Muy lejos: la profundidad más allá de %1 mm no se escanea, acérquese</translation>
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
        <translation>Vista previa</translation>
    </message>
    <message>
        <source>Scan</source>
        <translation>Escaneo</translation>
    </message>
    <message>
        <source>Finish</source>
        <translation>Finalizar</translation>
    </message>
    <message>
        <source>Find ota package, upgrade now?</source>
        <translation>Se ha encontrado un paquete de actualización. ¿Desea actualizar ahora?</translation>
    </message>
    <message>
        <source>Find new package, download now?</source>
        <translation>Hay un paquete nuevo disponible. ¿Desea descargarlo ahora?</translation>
    </message>
    <message>
        <source>Ota package download completed, upgrade now?</source>
        <translation>El paquete de actualización se ha descargado. ¿Desea actualizar ahora?</translation>
    </message>
    <message>
        <source>Tips</source>
        <translation>Aviso</translation>
    </message>
    <message>
        <source>Make sure to exit?
</source>
        <translation>¿Seguro que desea salir?
</translation>
    </message>
    <message>
        <source>Exiting, please wait for a minute...</source>
        <translation>Saliendo, espere un momento...</translation>
    </message>
    <message>
        <source>No new snapshot!</source>
        <translation>¡No hay ninguna instantánea nueva!</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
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
        <translation>Vista previa</translation>
    </message>
    <message>
        <source>Scan</source>
        <translation>Escaneo</translation>
    </message>
    <message>
        <source>Finish</source>
        <translation>Finalizar</translation>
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
        <translation>Nuevo proyecto</translation>
    </message>
    <message>
        <source>Name：</source>
        <translation>Nombre:</translation>
    </message>
    <message>
        <source>Project name</source>
        <translation>Nombre del proyecto</translation>
    </message>
    <message>
        <source>Could import .ply or .obj model</source>
        <translation>Se puede importar un modelo .ply u .obj</translation>
    </message>
    <message>
        <source>Scan Accuracy</source>
        <translation>Precisión de escaneo</translation>
    </message>
    <message>
        <source>Fast Scan</source>
        <translation>Escaneo rápido</translation>
    </message>
    <message>
        <source>High Accuracy Scan</source>
        <translation>Escaneo de alta precisión</translation>
    </message>
    <message>
        <source>Scan Mode</source>
        <translation>Modo de escaneo</translation>
    </message>
    <message>
        <source>Feature</source>
        <translation>Características</translation>
    </message>
    <message>
        <source>Marker</source>
        <translation>Marcadores</translation>
    </message>
    <message>
        <source>Face</source>
        <translation>Rostro</translation>
    </message>
    <message>
        <source>Body</source>
        <translation>Cuerpo</translation>
    </message>
    <message>
        <source>Dark/hair</source>
        <translation>Oscuro/pelo</translation>
    </message>
    <message>
        <source>Texture</source>
        <translation>Textura</translation>
    </message>
    <message>
        <source>No color</source>
        <translation>Sin color</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>Color</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>Confirmar</translation>
    </message>
    <message>
        <source>Invalid project name</source>
        <translation>Nombre de proyecto no válido</translation>
    </message>
    <message>
        <source>A project named &quot;%1&quot; already exists. Replace it? Its scans will be deleted.</source>
        <translation>Ya existe un proyecto llamado «%1». ¿Reemplazarlo? Sus escaneos se eliminarán.</translation>
    </message>
    <message>
        <source>The project &quot;%1&quot; is in use by another scan.</source>
        <translation>El proyecto «%1» está en uso por otro escaneo.</translation>
    </message>
</context>
<context>
    <name>ReportBugs</name>
    <message>
        <source>Email</source>
        <translation>Correo electrónico</translation>
    </message>
    <message>
        <source>Type your title here</source>
        <translation>Escriba aquí el título</translation>
    </message>
    <message>
        <source>ReportBugs</source>
        <translation>Informar de errores</translation>
    </message>
    <message>
        <source>Enter email and title!</source>
        <translation>¡Introduzca el correo y el título!</translation>
    </message>
    <message>
        <source>Enter the correct mailbox!</source>
        <translation>¡Introduzca un correo válido!</translation>
    </message>
    <message>
        <source>Failed to send mail!</source>
        <translation>¡Error al enviar el correo!</translation>
    </message>
    <message>
        <source>Failed to login!</source>
        <translation>¡Error al iniciar sesión!</translation>
    </message>
    <message>
        <source>Failed to connect to host!</source>
        <translation>¡Error al conectar con el servidor!</translation>
    </message>
    <message>
        <source>succeed to send mail!</source>
        <translation>¡Correo enviado!</translation>
    </message>
    <message>
        <source>Hi, 
This is a report bug email!</source>
        <translation>Hola:
¡Este es un correo de informe de errores!</translation>
    </message>
</context>
<context>
    <name>ReportBugsDialog</name>
    <message>
        <source>ReportBugs</source>
        <translation>Informar de errores</translation>
    </message>
    <message>
        <source>Your Email*:</source>
        <translation>Su correo*:</translation>
    </message>
    <message>
        <source>Title*:</source>
        <translation>Título*:</translation>
    </message>
    <message>
        <source>Problem Destription</source>
        <translation>Descripción del problema</translation>
    </message>
    <message>
        <source>Submit</source>
        <translation>Enviar</translation>
    </message>
</context>
<context>
    <name>SettingTipsDialog</name>
    <message>
        <source>SettingTips</source>
        <translation>Aviso de configuración</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>Reiniciar</translation>
    </message>
    <message>
        <source>Setting completed,please restart the Arlen.</source>
        <translation>Configuración completada. Reinicie el Arlen.</translation>
    </message>
</context>
<context>
    <name>StopScanSettings</name>
    <message>
        <source>StopSettings</source>
        <translation>Detener escaneo</translation>
    </message>
    <message>
        <source>Complete</source>
        <translation>Finalizar</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>Reiniciar</translation>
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
        <translation>Planos de corte</translation>
    </message>
    <message>
        <source>No device was found, please plug in.</source>
        <translation>No se encontró ningún dispositivo, conéctelo.</translation>
    </message>
    <message>
        <source>No enough memory.</source>
        <translation>No hay suficiente espacio de almacenamiento.</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Iniciar</translation>
    </message>
    <message>
        <source>Resume</source>
        <translation>Reanudar</translation>
    </message>
    <message>
        <source>Stopping, please wait for a while...</source>
        <translation>Deteniendo, espere un momento...</translation>
    </message>
    <message>
        <source>Orvane</source>
        <translation>Orvane</translation>
    </message>
    <message>
        <source>Are you sure to remove?</source>
        <translation>¿Seguro que desea eliminar los datos del escaneo?</translation>
    </message>
    <message>
        <source>Are you sure to fill hole?</source>
        <translation>¿Desea rellenar los agujeros?</translation>
    </message>
    <message>
        <source>Export Model</source>
        <translation>Exportar modelo</translation>
    </message>
    <message>
        <source>Model have saved</source>
        <translation>El modelo se ha guardado.</translation>
    </message>
    <message>
        <source>Model save failed</source>
        <translation>No se pudo guardar el modelo.</translation>
    </message>
    <message>
        <source>The project &quot;%1&quot; could not be replaced.</source>
        <translation>No se pudo reemplazar el proyecto «%1».</translation>
    </message>
</context>
<context>
    <name>TavViewUIClass</name>
    <message>
        <source>Gain</source>
        <translation>Ganancia</translation>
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
        <translation>Manual</translation>
    </message>
    <message>
        <source>Calibration lines</source>
        <translation>Líneas guía</translation>
    </message>
    <message>
        <source>10</source>
        <translation>10</translation>
    </message>
    <message>
        <source>ClippingPlanes</source>
        <translation>Planos de corte</translation>
    </message>
    <message>
        <source>Too near</source>
        <translation>Muy cerca</translation>
    </message>
    <message>
        <source>Excellent</source>
        <translation>Excelente</translation>
    </message>
    <message>
        <source>Good</source>
        <translation>Buena</translation>
    </message>
    <message>
        <source>Too far</source>
        <translation>Muy lejos</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Color&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;



</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Color&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;



</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Background&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Fondo&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Reset&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Restablecer&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;New&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Nuevo&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Open&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Abrir&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>3</source>
        <translation>3</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Start&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Iniciar&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Stop&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Detener&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Rollback&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Retroceder&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Delete&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Eliminar&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Mesh&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Mallar&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Texture&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Texturizar&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Export&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Exportar&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
</context>
<context>
    <name>TipsShowDialog</name>
    <message>
        <source>TipsShow</source>
        <translation>Aviso</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Sí</translation>
    </message>
    <message>
        <source>No</source>
        <translation>No</translation>
    </message>
    <message>
        <source>At this period, only Wi-Fi mode is available on the macOS version.The USB mode is under development.</source>
        <translation>Por ahora, la versión para macOS solo admite el modo Wi-Fi. El modo USB está en desarrollo.</translation>
    </message>
    <message>
        <source>Next time you open the software, whether to continue to prompt?</source>
        <translation>¿Mostrar este aviso la próxima vez que abra el programa?</translation>
    </message>
</context>
<context>
    <name>WifiSettings</name>
    <message>
        <source>Name</source>
        <translation>Nombre</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Contraseña</translation>
    </message>
    <message>
        <source>Enter 1-32 characters.</source>
        <translation>Introduzca de 1 a 32 caracteres.</translation>
    </message>
    <message>
        <source>Enter 8-32 numbers, English letters, punctuation marks or their combination.</source>
        <translation>Introduzca de 8 a 32 números, letras latinas, signos de puntuación o una combinación.</translation>
    </message>
</context>
<context>
    <name>WifiSettingsDialog</name>
    <message>
        <source>Setting</source>
        <translation>Configuración</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>Confirmar</translation>
    </message>
</context>
</TS>
