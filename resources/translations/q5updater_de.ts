<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en">
<context>
    <name>AboutBox</name>
    <message>
        <source>About Morvel</source>
        <translation>Über Morvel</translation>
    </message>
    <message>
        <source>Morvel Version %1</source>
        <translation>Morvel Version %1</translation>
    </message>
    <message>
        <source>Q5 Updater for Linux</source>
        <translation>Q5 Updater für Linux</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>&amp;About Morvel...</source>
        <translation>&amp;Über Morvel...</translation>
    </message>
</context>
<context>
    <name>ActionDialog</name>
    <message>
        <source>Backup %1</source>
        <translation>Sicherung %1</translation>
    </message>
    <message>
        <source>Update %1</source>
        <translation>Aktualisierung %1</translation>
    </message>
    <message>
        <source>Restore %1</source>
        <translation>Wiederherstellung %1</translation>
    </message>
</context>
<context>
    <name>BackupFile</name>
    <message>
        <source>%1 is a folder, not a settings file; choose a file name</source>
        <translation>%1 ist ein Ordner, keine Einstellungsdatei; wählen Sie einen Dateinamen</translation>
    </message>
    <message>
        <source>%1 is a FIFO (named pipe), not a settings file; choose a file name</source>
        <translation>%1 ist ein FIFO (benannte Pipe), keine Einstellungsdatei; wählen Sie einen Dateinamen</translation>
    </message>
    <message>
        <source>%1 is a socket, not a settings file; choose a file name</source>
        <translation>%1 ist ein Socket, keine Einstellungsdatei; wählen Sie einen Dateinamen</translation>
    </message>
    <message>
        <source>%1 is a device node, not a settings file; choose a file name</source>
        <translation>%1 ist ein Geräteknoten, keine Einstellungsdatei; wählen Sie einen Dateinamen</translation>
    </message>
    <message>
        <source>%1 is not a regular file, not a settings file; choose a file name</source>
        <translation>%1 ist keine reguläre Datei und keine Einstellungsdatei; wählen Sie einen Dateinamen</translation>
    </message>
    <message>
        <source>%1 names a folder, not a file</source>
        <translation>%1 bezeichnet einen Ordner, keine Datei</translation>
    </message>
    <message>
        <source>cannot examine %1: %2</source>
        <translation>%1 kann nicht untersucht werden: %2</translation>
    </message>
    <message>
        <source>there is no folder %1</source>
        <translation>es gibt keinen Ordner %1</translation>
    </message>
    <message>
        <source>cannot create a file in the folder %1: %2</source>
        <translation>im Ordner %1 kann keine Datei angelegt werden: %2</translation>
    </message>
    <message>
        <source>cannot follow the symbolic link %1</source>
        <translation>der symbolischen Verknüpfung %1 kann nicht gefolgt werden</translation>
    </message>
    <message>
        <source>%1 (where %2 leads)</source>
        <translation>%1 (wohin %2 führt)</translation>
    </message>
    <message>
        <source>cannot write %1: %2</source>
        <translation>%1 kann nicht geschrieben werden: %2</translation>
    </message>
</context>
<context>
    <name>HelpDialog</name>
    <message>
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Q5® updater version %1
For troubleshooting assistance please refer to the
Q5® updater user&apos;s guide included with the
download of your software.

For more information please visit
      https://example.com/support</source>
        <translation>Q5® Updater Version %1
Hilfe bei Problemen finden Sie im
Benutzerhandbuch des Q5® Updaters, das dem
Download Ihrer Software beiliegt.

Weitere Informationen finden Sie unter
      https://example.com/support</translation>
    </message>
</context>
<context>
    <name>InstanceLock</name>
    <message>
        <source>no runtime folder: neither XDG_RUNTIME_DIR nor a home folder is set</source>
        <translation>kein Laufzeitordner: weder XDG_RUNTIME_DIR noch ein Home-Ordner ist gesetzt</translation>
    </message>
    <message>
        <source>cannot create %1: %2</source>
        <translation>%1 kann nicht angelegt werden: %2</translation>
    </message>
    <message>
        <source>cannot create the runtime folder %1: %2</source>
        <translation>der Laufzeitordner %1 kann nicht angelegt werden: %2</translation>
    </message>
    <message>
        <source>cannot examine the runtime folder %1: %2</source>
        <translation>der Laufzeitordner %1 kann nicht untersucht werden: %2</translation>
    </message>
    <message>
        <source>the runtime folder %1 is not a folder</source>
        <translation>der Laufzeitordner %1 ist kein Ordner</translation>
    </message>
    <message>
        <source>the runtime folder %1 belongs to another user</source>
        <translation>der Laufzeitordner %1 gehört einem anderen Benutzer</translation>
    </message>
    <message>
        <source>cannot make the runtime folder %1 private: %2</source>
        <translation>der Laufzeitordner %1 kann nicht privat gemacht werden: %2</translation>
    </message>
    <message>
        <source>cannot open the lock file %1: %2</source>
        <translation>die Sperrdatei %1 kann nicht geöffnet werden: %2</translation>
    </message>
    <message>
        <source>cannot lock %1: %2</source>
        <translation>%1 kann nicht gesperrt werden: %2</translation>
    </message>
    <message>
        <source>cannot lock %1: it keeps being replaced</source>
        <translation>%1 kann nicht gesperrt werden: die Datei wird immer wieder ersetzt</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Q5 Updater</source>
        <translation>Q5 Updater</translation>
    </message>
    <message>
        <source>   Exit</source>
        <translation>   Beenden</translation>
    </message>
    <message>
        <source>   Help</source>
        <translation>   Hilfe</translation>
    </message>
</context>
<context>
    <name>MessageBox</name>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Q5 Updater</source>
        <translation>Q5 Updater</translation>
    </message>
</context>
<context>
    <name>Messages</name>
    <message>
        <source>Backed up %1: %2 as &apos;%3&apos;</source>
        <translation>%1: %2 gesichert als „%3“</translation>
    </message>
    <message>
        <source>Backup of %1: %2 failed.</source>
        <translation>Sicherung von %1: %2 fehlgeschlagen.</translation>
    </message>
    <message>
        <source>The backup cannot be written there: %1.</source>
        <translation>Die Sicherung kann dort nicht gespeichert werden: %1.</translation>
    </message>
    <message>
        <source>The selected file is not compatible. Please select a compatible file.</source>
        <translation>Die ausgewählte Datei ist nicht kompatibel. Bitte wählen Sie eine kompatible Datei aus.</translation>
    </message>
    <message>
        <source>File Not Compatible</source>
        <translation>Datei nicht kompatibel</translation>
    </message>
    <message>
        <source>The selected file contains an older version than is already installed. Do you really want to overwrite the newer version?</source>
        <translation>Die ausgewählte Datei enthält eine ältere Version als die bereits installierte. Möchten Sie die neuere Version wirklich überschreiben?</translation>
    </message>
    <message>
        <source>Newer Version installed</source>
        <translation>Neuere Version installiert</translation>
    </message>
    <message>
        <source>The selected file contains the same version that is already installed. Do you really want to overwrite the installed version?</source>
        <translation>Die ausgewählte Datei enthält dieselbe Version, die bereits installiert ist. Möchten Sie die installierte Version wirklich überschreiben?</translation>
    </message>
    <message>
        <source>Same Version installed</source>
        <translation>Gleiche Version installiert</translation>
    </message>
    <message>
        <source>Update/Restore was successful.</source>
        <translation>Aktualisierung/Wiederherstellung war erfolgreich.</translation>
    </message>
    <message>
        <source>Update done</source>
        <translation>Aktualisierung abgeschlossen</translation>
    </message>
    <message>
        <source>There has been an error with the update. Please click OK and power cycle your G8 and Q5 (if connected) and try the update again.</source>
        <translation>Bei der Aktualisierung ist ein Fehler aufgetreten. Bitte klicken Sie auf OK, schalten Sie Ihren G8 und Q5 (falls angeschlossen) aus und wieder ein und versuchen Sie die Aktualisierung erneut.</translation>
    </message>
    <message>
        <source>Update error</source>
        <translation>Fehler bei der Aktualisierung</translation>
    </message>
    <message>
        <source>The command line file &apos;%1&apos; is not compatible.</source>
        <translation>Die in der Befehlszeile angegebene Datei „%1“ ist nicht kompatibel.</translation>
    </message>
    <message>
        <source>Backup Succeeded</source>
        <translation>Sicherung erfolgreich</translation>
    </message>
    <message>
        <source>Backup Failed</source>
        <translation>Sicherung fehlgeschlagen</translation>
    </message>
    <message>
        <source>Q5 Updater cannot start: %1.

%2</source>
        <translation>Q5 Updater kann nicht starten: %1.

%2</translation>
    </message>
    <message>
        <source>q5cli is using the device. Start Q5 Updater again once it has ended.</source>
        <translation>q5cli verwendet gerade das Gerät. Starten Sie Q5 Updater erneut, sobald q5cli beendet ist.</translation>
    </message>
    <message>
        <source>The runtime folder holds the lock that lets one Q5 Updater run per session, and it must be a folder of your own. Remove what stands in its place (a link, a file, or a folder an earlier run as another user left behind, with sudo rm -r and its name), or set XDG_RUNTIME_DIR to a folder of your own, then start Q5 Updater again.</source>
        <translation>Der Laufzeitordner enthält die Sperre, mit der pro Sitzung nur ein Q5 Updater läuft, und er muss Ihnen gehören. Entfernen Sie, was an seiner Stelle steht (eine Verknüpfung, eine Datei oder einen Ordner, den ein früherer Start als anderer Benutzer hinterlassen hat, mit sudo rm -r und seinem Namen), oder setzen Sie XDG_RUNTIME_DIR auf einen eigenen Ordner und starten Sie Q5 Updater dann erneut.</translation>
    </message>
    <message>
        <source>Q5 Updater finds the Q5 through udev, the system&apos;s device database. Check that the udev daemon runs and that /run/udev can be read, then start Q5 Updater again.</source>
        <translation>Q5 Updater findet den Q5 über udev, die Gerätedatenbank des Systems. Prüfen Sie, ob der udev-Dienst läuft und /run/udev lesbar ist, und starten Sie Q5 Updater dann erneut.</translation>
    </message>
    <message>
        <source>Q5 Updater closes when this is done. </source>
        <translation>Q5 Updater wird danach beendet. </translation>
    </message>
    <message>
        <source>No compatible Kest USB device found, please check power and connection</source>
        <translation>Kein kompatibles Kest-USB-Gerät gefunden, bitte Stromversorgung und Verbindung prüfen</translation>
    </message>
    <message>
        <source>No USB device</source>
        <translation>Kein USB-Gerät</translation>
    </message>
    <message>
        <source>Only one KEST USB device can be updated at a time. Please disconnect all but one KEST USB device</source>
        <translation>Es kann jeweils nur ein KEST-USB-Gerät aktualisiert werden. Bitte trennen Sie alle KEST-USB-Geräte bis auf eines</translation>
    </message>
    <message>
        <source>Too many USB Devices</source>
        <translation>Zu viele USB-Geräte</translation>
    </message>
    <message>
        <source>The Q5 is connected, but another program holds its /dev/hidraw node (device or
resource busy). Close the programs that may use the Q5, or unplug it and plug it
in again, then try again.</source>
        <translation>Der Q5 ist angeschlossen, aber ein anderes Programm belegt seinen /dev/hidraw-Knoten
(Gerät oder Ressource belegt). Schließen Sie die Programme, die den Q5 verwenden
könnten, oder ziehen Sie ihn ab und stecken Sie ihn wieder ein; versuchen Sie es dann erneut.</translation>
    </message>
    <message>
        <source>The Q5 is connected, but this user may not open it (permission denied on its
/dev/hidraw node).

The udev rule 70-q5updater.rules lets the user logged in at this computer open the
Q5. The Q5 Updater package installs it as /usr/lib/udev/rules.d/70-q5updater.rules;
after a build from the sources, install it from their packaging folder:
  sudo cp packaging/70-q5updater.rules /etc/udev/rules.d/
  sudo udevadm control --reload-rules
Then unplug the Q5, plug it in again and try again. &quot;getfacl /dev/hidraw*&quot;
shows whether the Q5&apos;s node now lists your user. For a remote (ssh) session, see
&quot;Using the Q5 without root&quot; in the README.</source>
        <translation>Der Q5 ist angeschlossen, aber dieser Benutzer darf ihn nicht öffnen (Zugriff auf
seinen /dev/hidraw-Knoten verweigert).

Die udev-Regel 70-q5updater.rules erlaubt dem an diesem Computer angemeldeten Benutzer,
den Q5 zu öffnen. Das Q5-Updater-Paket installiert sie als
/usr/lib/udev/rules.d/70-q5updater.rules; nach einem Bau aus den Quellen installieren
Sie sie aus deren Ordner packaging:
  sudo cp packaging/70-q5updater.rules /etc/udev/rules.d/
  sudo udevadm control --reload-rules
Ziehen Sie den Q5 dann ab, stecken Sie ihn wieder ein und versuchen Sie es erneut.
„getfacl /dev/hidraw*“ zeigt, ob der Knoten des Q5 jetzt Ihren Benutzer aufführt. Für
eine entfernte Sitzung (ssh) siehe „Using the Q5 without root“ in der README.</translation>
    </message>
    <message>
        <source>Q5 cannot be opened</source>
        <translation>Q5 kann nicht geöffnet werden</translation>
    </message>
    <message>
        <source>the system&apos;s device database (udev) cannot be read</source>
        <translation>die Gerätedatenbank des Systems (udev) kann nicht gelesen werden</translation>
    </message>
</context>
<context>
    <name>Options</name>
    <message>
        <source>the simulated product, not the real one; replay: the product as a recording has it (docs/recording.md)</source>
        <translation>das simulierte Produkt statt des echten; replay: das Produkt so, wie eine Aufzeichnung es enthält (docs/recording.md)</translation>
    </message>
    <message>
        <source>record the session with the device into FILE, for a problem report (also Q5_RECORD)</source>
        <translation>die Sitzung mit dem Gerät in FILE aufzeichnen, für einen Fehlerbericht (auch Q5_RECORD)</translation>
    </message>
    <message>
        <source>JSON lines on standard output (docs/json.md)</source>
        <translation>JSON-Zeilen auf der Standardausgabe (docs/json.md)</translation>
    </message>
    <message>
        <source>the region to write or compare (default: the one region of the file&apos;s type, or else the one that takes any type)</source>
        <translation>der zu schreibende oder zu vergleichende Bereich (Vorgabe: der eine Bereich mit dem Dateityp der Datei, sonst der, der jeden Typ annimmt)</translation>
    </message>
    <message>
        <source>write an older or the same version without asking</source>
        <translation>eine ältere oder dieselbe Version ohne Rückfrage schreiben</translation>
    </message>
    <message>
        <source>end once the device is told to reset, without waiting for it</source>
        <translation>enden, sobald das Gerät zum Neustart aufgefordert ist, ohne darauf zu warten</translation>
    </message>
    <message>
        <source>wait this long for a device that is not there or not answering (default: 30 s when an update has just reset it, else none); after an update, how long to wait for it to come back</source>
        <translation>so lange auf ein Gerät warten, das fehlt oder nicht antwortet (Vorgabe: 30 s, wenn eine Aktualisierung es gerade neu gestartet hat, sonst gar nicht); nach einer Aktualisierung: wie lange auf seine Rückkehr gewartet wird</translation>
    </message>
    <message>
        <source>the simulated product: built in, of a description file, or of q5sim; replay[,fast][,loose]:FILE, as a recording has it (docs/recording.md)</source>
        <translation>das simulierte Produkt: eingebaut, aus einer Beschreibungsdatei oder von q5sim; replay[,fast][,loose]:FILE, so wie eine Aufzeichnung es enthält (docs/recording.md)</translation>
    </message>
    <message>
        <source>this text</source>
        <translation>dieser Text</translation>
    </message>
    <message>
        <source>the program&apos;s version</source>
        <translation>die Version des Programms</translation>
    </message>
    <message>
        <source>unknown option &apos;%1&apos;</source>
        <translation>unbekannte Option „%1“</translation>
    </message>
    <message>
        <source>option &apos;%1&apos; needs a value (%2)</source>
        <translation>Option „%1“ braucht einen Wert (%2)</translation>
    </message>
    <message>
        <source>option &apos;%1&apos; takes no value</source>
        <translation>Option „%1“ nimmt keinen Wert an</translation>
    </message>
    <message>
        <source>the unit (one product of several) to work on: its port path or serial number, as q5cli list shows them</source>
        <translation>die Einheit (ein Produkt von mehreren), mit der gearbeitet wird: ihr Port-Pfad oder ihre Seriennummer, wie q5cli list sie zeigt</translation>
    </message>
    <message>
        <source>run on every unit at once, each on its own; backup then takes a FOLDER and writes one file per unit</source>
        <translation>auf allen Einheiten zugleich ausführen, jede für sich; backup nimmt dann einen ORDNER und schreibt eine Datei je Einheit</translation>
    </message>
</context>
<context>
    <name>Refusal</name>
    <message>
        <source>no problem</source>
        <translation>kein Problem</translation>
    </message>
    <message>
        <source>it is not a regular file (a folder, FIFO, socket or device node)</source>
        <translation>sie ist keine reguläre Datei (ein Ordner, FIFO, Socket oder Geräteknoten)</translation>
    </message>
    <message>
        <source>the file cannot be opened</source>
        <translation>die Datei kann nicht geöffnet werden</translation>
    </message>
    <message>
        <source>the file is shorter than a settings file header</source>
        <translation>die Datei ist kürzer als der Kopf einer Einstellungsdatei</translation>
    </message>
    <message>
        <source>the file is too big for the region</source>
        <translation>die Datei ist zu groß für den Bereich</translation>
    </message>
    <message>
        <source>the file type does not match the region</source>
        <translation>der Dateityp passt nicht zum Bereich</translation>
    </message>
    <message>
        <source>the file holds no data</source>
        <translation>die Datei enthält keine Daten</translation>
    </message>
    <message>
        <source>the file&apos;s data is not a whole number of 4-byte words</source>
        <translation>die Daten der Datei sind keine ganze Zahl von 4-Byte-Wörtern</translation>
    </message>
    <message>
        <source>the file cannot be read again from its start</source>
        <translation>die Datei kann nicht erneut von Anfang an gelesen werden</translation>
    </message>
    <message>
        <source>the file is shorter than its header says</source>
        <translation>die Datei ist kürzer, als ihr Kopf angibt</translation>
    </message>
    <message>
        <source>the file&apos;s CRC does not match its content</source>
        <translation>die CRC der Datei passt nicht zu ihrem Inhalt</translation>
    </message>
    <message>
        <source>unknown</source>
        <translation>unbekannt</translation>
    </message>
</context>
<context>
    <name>RegionChoice</name>
    <message>
        <source>%1 only</source>
        <translation>nur %1</translation>
    </message>
    <message>
        <source>another region has file type %1</source>
        <translation>ein anderer Bereich hat den Dateityp %1</translation>
    </message>
    <message>
        <source>takes file type %1, the file is %2</source>
        <translation>nimmt Dateityp %1, die Datei ist %2</translation>
    </message>
    <message>
        <source>the file&apos;s length is shorter than its header</source>
        <translation>die Länge der Datei ist kürzer als ihr Kopf</translation>
    </message>
    <message>
        <source>holds %1 bytes, the file has %2</source>
        <translation>fasst %1 Byte, die Datei hat %2</translation>
    </message>
</context>
<context>
    <name>Strip</name>
    <message>
        <source>KST files</source>
        <translation>KST-Dateien</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Updaten</translation>
    </message>
    <message>
        <source>Backup</source>
        <translation>Sichern</translation>
    </message>
    <message>
        <source>Restore</source>
        <translation>Einspielen</translation>
    </message>
    <message>
        <source>Update Settings from</source>
        <translation>Einstellungen aktualisieren aus</translation>
    </message>
    <message>
        <source>Restore Settings from</source>
        <translation>Einstellungen einspielen aus</translation>
    </message>
    <message>
        <source>Backup Settings to</source>
        <translation>Einstellungen sichern in</translation>
    </message>
</context>
<context>
    <name>Transfer</name>
    <message>
        <source>Remaining: %1:%2</source>
        <translation>Verbleibend: %1:%2</translation>
    </message>
</context>
<context>
    <name>WaitDialog</name>
    <message>
        <source>Waiting for reset . . .</source>
        <translation>Warten auf Neustart . . .</translation>
    </message>
    <message>
        <source>   Exit</source>
        <translation>   Beenden</translation>
    </message>
</context>
<context>
    <name>q5cli</name>
    <message>
        <source>show every device and region</source>
        <translation>alle Geräte und Bereiche anzeigen</translation>
    </message>
    <message>
        <source>write a settings file into its region, then wait for the device to come back from its reset</source>
        <translation>eine Einstellungsdatei in ihren Bereich schreiben, dann warten, bis das Gerät von seinem Neustart zurück ist</translation>
    </message>
    <message>
        <source>compare a region with a settings file, writing nothing</source>
        <translation>einen Bereich mit einer Einstellungsdatei vergleichen, ohne etwas zu schreiben</translation>
    </message>
    <message>
        <source>--wait takes a whole number of seconds from 0 to 3600, not &apos;%1&apos;</source>
        <translation>--wait nimmt eine ganze Zahl von Sekunden von 0 bis 3600, nicht „%1“</translation>
    </message>
    <message>
        <source>no command given</source>
        <translation>kein Befehl angegeben</translation>
    </message>
    <message>
        <source>unknown command &apos;%1&apos;</source>
        <translation>unbekannter Befehl „%1“</translation>
    </message>
    <message>
        <source>--%1 does not apply to %2</source>
        <translation>--%1 gilt nicht für %2</translation>
    </message>
    <message>
        <source>unexpected argument &apos;%1&apos;</source>
        <translation>unerwartetes Argument „%1“</translation>
    </message>
    <message>
        <source>backup takes a region and a file</source>
        <translation>backup nimmt einen Bereich und eine Datei</translation>
    </message>
    <message>
        <source>%1 takes a settings file</source>
        <translation>%1 nimmt eine Einstellungsdatei</translation>
    </message>
    <message>
        <source>--region takes a region name</source>
        <translation>--region nimmt einen Bereichsnamen</translation>
    </message>
    <message>
        <source>usage: q5cli %1 (q5cli --help tells more)
</source>
        <translation>Aufruf: q5cli %1 (q5cli --help sagt mehr)
</translation>
    </message>
    <message>
        <source>usage: q5cli [OPTIONS] COMMAND [ARGUMENTS]
commands:
</source>
        <translation>Aufruf: q5cli [OPTIONS] COMMAND [ARGUMENTS]
Befehle:
</translation>
    </message>
    <message>
        <source>Ctrl-C or SIGTERM stops a transfer at its next step and says what state the device is
in; a closed terminal (SIGHUP) or output pipe does not stop it.
exit status: 0 success (verify: the region holds the file&apos;s data), 1 failure (verify: the
region differs, at the offset shown; or the output could not be written), 2 usage error.
</source>
        <translation>Strg-C oder SIGTERM hält eine Übertragung beim nächsten Schritt an und meldet, in welchem
Zustand das Gerät ist; ein geschlossenes Terminal (SIGHUP) oder eine geschlossene Ausgabe-
Pipe hält sie nicht an.
Exit-Status: 0 Erfolg (verify: der Bereich enthält die Daten der Datei), 1 Fehler (verify:
der Bereich weicht ab, am angezeigten Offset; oder die Ausgabe konnte nicht geschrieben
werden), 2 Aufruffehler.
</translation>
    </message>
    <message>
        <source>standard output could not be written (%1)</source>
        <translation>die Standardausgabe konnte nicht geschrieben werden (%1)</translation>
    </message>
    <message>
        <source>; the %1 itself succeeded</source>
        <translation>; %1 selbst war erfolgreich</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Gerät</translation>
    </message>
    <message>
        <source>Region</source>
        <translation>Bereich</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Actions</source>
        <translation>Aktionen</translation>
    </message>
    <message>
        <source>File type</source>
        <translation>Dateityp</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Page</source>
        <translation>Seite</translation>
    </message>
    <message>
        <source>Max size</source>
        <translation>Max. Größe</translation>
    </message>
    <message>
        <source>(no region offers an action)</source>
        <translation>(kein Bereich bietet eine Aktion an)</translation>
    </message>
    <message>
        <source>another q5cli is using the device; wait until it has ended</source>
        <translation>ein anderes q5cli verwendet das Gerät; warten Sie, bis es beendet ist</translation>
    </message>
    <message>
        <source>the Q5 Updater window is running; close it before using q5cli</source>
        <translation>das Fenster von Q5 Updater ist geöffnet; schließen Sie es, bevor Sie q5cli verwenden</translation>
    </message>
    <message>
        <source>another program (the Q5 Updater window or a q5cli) is using the device</source>
        <translation>ein anderes Programm (das Fenster von Q5 Updater oder ein q5cli) verwendet das Gerät</translation>
    </message>
    <message>
        <source>the device does not answer (it may be resetting); try again</source>
        <translation>das Gerät antwortet nicht (es startet vielleicht gerade neu); versuchen Sie es erneut</translation>
    </message>
    <message>
        <source>the device&apos;s regions could not be read</source>
        <translation>die Bereiche des Geräts konnten nicht gelesen werden</translation>
    </message>
    <message>
        <source>[y/N]</source>
        <translation>[j/N]</translation>
    </message>
    <message>
        <source>y</source>
        <comment>the letter that answers yes to [y/N]</comment>
        <translation>j</translation>
    </message>
    <message>
        <source>no region &apos;%1&apos; (q5cli list shows the regions)</source>
        <translation>kein Bereich „%1“ (q5cli list zeigt die Bereiche)</translation>
    </message>
    <message>
        <source>region &apos;%1&apos; is on more than one device; name it as DEVICE:REGION</source>
        <translation>Bereich „%1“ gibt es auf mehr als einem Gerät; geben Sie ihn als DEVICE:REGION an</translation>
    </message>
    <message>
        <source>region &apos;%1&apos; offers no backup</source>
        <translation>Bereich „%1“ bietet keine Sicherung an</translation>
    </message>
    <message>
        <source>interrupted: &apos;%1&apos; was not written, and the device is as it was (a backup only reads it)</source>
        <translation>unterbrochen: „%1“ wurde nicht geschrieben, und das Gerät ist unverändert (eine Sicherung liest es nur)</translation>
    </message>
    <message>
        <source>%1; nothing was read from the device</source>
        <translation>%1; vom Gerät wurde nichts gelesen</translation>
    </message>
    <message>
        <source>the device was disconnected during the backup (%1)</source>
        <translation>das Gerät wurde während der Sicherung getrennt (%1)</translation>
    </message>
    <message>
        <source>The region %1 cannot be written.</source>
        <translation>Der Bereich %1 kann nicht beschrieben werden.</translation>
    </message>
    <message>
        <source>it offers %1 only; nothing was sent</source>
        <translation>er bietet nur %1 an; es wurde nichts gesendet</translation>
    </message>
    <message>
        <source>it fits no region:</source>
        <translation>sie passt in keinen Bereich:</translation>
    </message>
    <message>
        <source>it fits more than one region:</source>
        <translation>sie passt in mehr als einen Bereich:</translation>
    </message>
    <message>
        <source>; name one with --region</source>
        <translation>; wählen Sie einen mit --region</translation>
    </message>
    <message>
        <source>not confirmed: no terminal to ask on; give --yes to write it anyway</source>
        <translation>nicht bestätigt: kein Terminal für die Rückfrage; mit --yes wird trotzdem geschrieben</translation>
    </message>
    <message>
        <source>not confirmed</source>
        <translation>nicht bestätigt</translation>
    </message>
    <message>
        <source>Nothing was sent to the device; it is unchanged.</source>
        <translation>An das Gerät wurde nichts gesendet; es ist unverändert.</translation>
    </message>
    <message>
        <source>Nothing was written; the region is as it was. The device was asked to back the region up first: power cycle your G8 and Q5 (if connected) before the next update.</source>
        <translation>Es wurde nichts geschrieben; der Bereich ist unverändert. Das Gerät wurde zuvor aufgefordert, den Bereich zu sichern: Schalten Sie Ihren G8 und Q5 (falls angeschlossen) vor der nächsten Aktualisierung aus und wieder ein.</translation>
    </message>
    <message>
        <source>The region may be partly written; the device keeps its own backup of it. Power cycle your G8 and Q5 (if connected) and run the update again.</source>
        <translation>Der Bereich ist vielleicht teilweise geschrieben; das Gerät behält eine eigene Sicherung davon. Schalten Sie Ihren G8 und Q5 (falls angeschlossen) aus und wieder ein und führen Sie die Aktualisierung erneut aus.</translation>
    </message>
    <message>
        <source>The region was written and verified, but the device may not have erased its backup of it yet. Power cycle your G8 and Q5 (if connected) and check the region with q5cli verify.</source>
        <translation>Der Bereich wurde geschrieben und geprüft, aber das Gerät hat seine Sicherung davon vielleicht noch nicht gelöscht. Schalten Sie Ihren G8 und Q5 (falls angeschlossen) aus und wieder ein und prüfen Sie den Bereich mit q5cli verify.</translation>
    </message>
    <message>
        <source>interrupted while waiting for the device to come back from its reset</source>
        <translation>unterbrochen beim Warten auf die Rückkehr des Geräts von seinem Neustart</translation>
    </message>
    <message>
        <source>The region %1 was written and verified, and the device was told to reset.</source>
        <translation>Der Bereich %1 wurde geschrieben und geprüft, und das Gerät wurde zum Neustart aufgefordert.</translation>
    </message>
    <message>
        <source>The region %1 now reports version %2.</source>
        <translation>Der Bereich %1 meldet jetzt Version %2.</translation>
    </message>
    <message>
        <source> The file&apos;s version is %1.</source>
        <translation> Die Version der Datei ist %1.</translation>
    </message>
    <message>
        <source>Writing &apos;%1&apos; into %2 %3 (%4)</source>
        <translation>Schreibe „%1“ in %2 %3 (%4)</translation>
    </message>
    <message>
        <source>Update interrupted</source>
        <translation>Aktualisierung unterbrochen</translation>
    </message>
    <message>
        <source>interrupted</source>
        <translation>unterbrochen</translation>
    </message>
    <message>
        <source>the device was disconnected during the update</source>
        <translation>das Gerät wurde während der Aktualisierung getrennt</translation>
    </message>
    <message>
        <source>interrupted; the device is as it was</source>
        <translation>unterbrochen; das Gerät ist unverändert</translation>
    </message>
    <message>
        <source>the device was disconnected during the verify (%1)</source>
        <translation>das Gerät wurde während der Prüfung getrennt (%1)</translation>
    </message>
    <message>
        <source>Verify failed</source>
        <translation>Prüfung fehlgeschlagen</translation>
    </message>
    <message>
        <source>The region %1 could not be read.</source>
        <translation>Der Bereich %1 konnte nicht gelesen werden.</translation>
    </message>
    <message>
        <source>first difference at byte %1 of the region (byte %2 of the file): file word %3, device word %4</source>
        <translation>erster Unterschied bei Byte %1 des Bereichs (Byte %2 der Datei): Wort der Datei %3, Wort des Geräts %4</translation>
    </message>
    <message>
        <source>Verify</source>
        <translation>Prüfung</translation>
    </message>
    <message>
        <source>The region %1 differs from &apos;%2&apos;.</source>
        <translation>Der Bereich %1 weicht von „%2“ ab.</translation>
    </message>
    <message numerus="yes">
        <source>waiting up to %n s for the device</source>
        <translation>
            <numerusform>warte bis zu %n s auf das Gerät</numerusform>
            <numerusform>warte bis zu %n s auf das Gerät</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>the device has not come back from its reset within %n s; check its power and connection</source>
        <translation>
            <numerusform>das Gerät ist nicht innerhalb von %n s von seinem Neustart zurückgekehrt; prüfen Sie Stromversorgung und Verbindung</numerusform>
            <numerusform>das Gerät ist nicht innerhalb von %n s von seinem Neustart zurückgekehrt; prüfen Sie Stromversorgung und Verbindung</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>The region %1 holds the data of &apos;%2&apos; (%n bytes).</source>
        <translation>
            <numerusform>Der Bereich %1 enthält die Daten von „%2“ (%n Byte).</numerusform>
            <numerusform>Der Bereich %1 enthält die Daten von „%2“ (%n Byte).</numerusform>
        </translation>
    </message>
    <message>
        <source>read a region into a settings file (with --all-units: FOLDER/UNIT-REGION.kst for each unit)</source>
        <translation>einen Bereich in eine Einstellungsdatei lesen (mit --all-units: FOLDER/UNIT-REGION.kst für jede Einheit)</translation>
    </message>
    <message>
        <source>--unit takes a unit&apos;s id</source>
        <translation>--unit erwartet die Kennung einer Einheit</translation>
    </message>
    <message>
        <source>--unit and --all-units do not go together</source>
        <translation>--unit und --all-units passen nicht zusammen</translation>
    </message>
    <message>
        <source>--record takes one unit&apos;s session; give --unit instead of --all-units</source>
        <translation>--record zeichnet die Sitzung einer Einheit auf; geben Sie --unit statt --all-units an</translation>
    </message>
    <message>
        <source>REGION and NAME: a region name, or DEVICE:REGION when two devices have it.
With several units (products) connected, a command needs --unit ID or --all-units;
q5cli list shows every unit&apos;s id.
options (anywhere on the line; -- ends them, so a FILE may begin with &apos;-&apos;):
</source>
        <translation>REGION und NAME: ein Bereichsname oder DEVICE:REGION, wenn zwei Geräte ihn haben.
Mit mehreren angeschlossenen Einheiten (Produkten) braucht ein Befehl --unit ID oder --all-units;
q5cli list zeigt die Kennung jeder Einheit.
Optionen (überall in der Zeile; -- beendet sie, damit eine FILE mit „-“ beginnen kann):
</translation>
    </message>
    <message>
        <source>Unit</source>
        <translation>Einheit</translation>
    </message>
    <message>
        <source>Serial</source>
        <translation>Seriennr.</translation>
    </message>
    <message>
        <source>It is held by %1.</source>
        <translation>Es wird von %1 gehalten.</translation>
    </message>
    <message>
        <source>another q5cli is using unit %1; wait until it has ended</source>
        <translation>ein anderes q5cli verwendet Einheit %1; warten Sie, bis es beendet ist</translation>
    </message>
    <message>
        <source>serial %1</source>
        <translation>Seriennummer %1</translation>
    </message>
    <message>
        <source>unit %1 is not listed</source>
        <translation>Einheit %1 wird nicht aufgeführt</translation>
    </message>
    <message>
        <source>no unit &apos;%1&apos; is connected</source>
        <translation>keine Einheit „%1“ ist angeschlossen</translation>
    </message>
    <message>
        <source>; connected units: %1</source>
        <translation>; angeschlossene Einheiten: %1</translation>
    </message>
    <message>
        <source>. Connected units: %1; choose one with --unit ID, or give --all-units</source>
        <translation>. Angeschlossene Einheiten: %1; wählen Sie eine mit --unit ID, oder geben Sie --all-units an</translation>
    </message>
    <message>
        <source>waiting for the unit to come back</source>
        <translation>warte auf die Rückkehr der Einheit</translation>
    </message>
    <message>
        <source>ok: %1</source>
        <translation>ok: %1</translation>
    </message>
    <message>
        <source> (version %1)</source>
        <translation> (Version %1)</translation>
    </message>
    <message>
        <source>FAILED (%1): %2</source>
        <translation>FEHLGESCHLAGEN (%1): %2</translation>
    </message>
    <message>
        <source>backup --all-units takes a folder for the units&apos; files; &apos;%1&apos; is not one</source>
        <translation>backup --all-units erwartet einen Ordner für die Dateien der Einheiten; „%1“ ist keiner</translation>
    </message>
    <message>
        <source>no process could be started for the unit</source>
        <translation>für die Einheit konnte kein Prozess gestartet werden</translation>
    </message>
    <message>
        <source>the unit&apos;s q5cli was ended by signal %1</source>
        <translation>das q5cli der Einheit wurde durch Signal %1 beendet</translation>
    </message>
    <message>
        <source>the unit&apos;s q5cli ended without a result</source>
        <translation>das q5cli der Einheit endete ohne Ergebnis</translation>
    </message>
    <message numerus="yes">
        <source>%1 succeeded on all %n unit</source>
        <translation>
            <numerusform>%1 auf %n Einheit erfolgreich</numerusform>
            <numerusform>%1 auf allen %n Einheiten erfolgreich</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 succeeded on all %n units</source>
        <translation>
            <numerusform>%1 auf %n Einheit erfolgreich</numerusform>
            <numerusform>%1 auf allen %n Einheiten erfolgreich</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 failed on %2 of %n units:</source>
        <translation>
            <numerusform>%1 auf %2 von %n Einheit fehlgeschlagen:</numerusform>
            <numerusform>%1 auf %2 von %n Einheiten fehlgeschlagen:</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n s left</source>
        <translation>
            <numerusform>noch %n s</numerusform>
            <numerusform>noch %n s</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>q5updater</name>
    <message>
        <source>usage: q5updater [--simulate[=FILE|unix:PATH|replay:FILE]] [--record FILE] [--] [FILE.kst]
</source>
        <translation>Aufruf: q5updater [--simulate[=FILE|unix:PATH|replay:FILE]] [--record FILE] [--] [FILE.kst]
</translation>
    </message>
    <message>
        <source>(q5updater --help tells more)</source>
        <translation>(q5updater --help sagt mehr)</translation>
    </message>
    <message>
        <source>The Q5 Updater window: writes settings files (*.kst) into the memory regions
of the Q5 and the G8, or backs them up. One instance runs per user session; a
later start hands its FILE.kst to the running one.
options:
</source>
        <translation>Das Fenster von Q5 Updater: schreibt Einstellungsdateien (*.kst) in die Speicherbereiche
von Q5 und G8 oder sichert sie. Pro Benutzersitzung läuft eine Instanz; ein späterer
Start übergibt seine FILE.kst an die laufende.
Optionen:
</translation>
    </message>
    <message>
        <source>exit status: 0 the window was closed (or the file was handed to the running
window), 1 the program could not start, 2 usage error.
</source>
        <translation>Exit-Status: 0 das Fenster wurde geschlossen (oder die Datei an das laufende Fenster
übergeben), 1 das Programm konnte nicht starten, 2 Aufruffehler.
</translation>
    </message>
</context>
</TS>
