<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="de_DE" sourcelanguage="en">
<context>
    <name>vantorel::AudioSwitch</name>
    <message>
        <source>Share audio</source>
        <translation>Ton teilen</translation>
    </message>
    <message>
        <source>Share audio (system sound and microphone)</source>
        <translation>Ton teilen (Systemton und Mikrofon)</translation>
    </message>
    <message>
        <source>Share system sound and microphone</source>
        <translation>Systemton und Mikrofon teilen</translation>
    </message>
</context>
<context>
    <name>vantorel::CompactStrip</name>
    <message>
        <source>Mic</source>
        <translation>Mikro</translation>
    </message>
    <message>
        <source>The microphone is on: the helper hears you</source>
        <translation>Das Mikrofon ist an: Ihr Helfer hört Sie</translation>
    </message>
    <message>
        <source>Expand Vantorel</source>
        <translation>Vantorel aufklappen</translation>
    </message>
    <message>
        <source>Sharing the screen for %1</source>
        <translation>Bildschirm seit %1 freigegeben</translation>
    </message>
    <message>
        <source>Control</source>
        <translation>Steuerung</translation>
    </message>
</context>
<context>
    <name>vantorel::ControlBar</name>
    <message>
        <source>Stop control</source>
        <translation>Steuerung beenden</translation>
    </message>
    <message>
        <source>Deny</source>
        <translation>Ablehnen</translation>
    </message>
    <message>
        <source>Allow</source>
        <translation>Erlauben</translation>
    </message>
    <message>
        <source>%1 stops it.</source>
        <translation>%1 beendet die Steuerung.</translation>
    </message>
</context>
<context>
    <name>vantorel::ConversationView</name>
    <message>
        <source>Chat history</source>
        <translation>Chatverlauf</translation>
    </message>
    <message>
        <source>Copy selected text</source>
        <translation>Ausgewählten Text kopieren</translation>
    </message>
</context>
<context>
    <name>vantorel::CountdownLabel</name>
    <message>
        <source>Session time remaining</source>
        <translation>Verbleibende Sitzungszeit</translation>
    </message>
    <message>
        <source>Time left</source>
        <translation>Verbleibend</translation>
    </message>
    <message>
        <source>Session time remaining %1</source>
        <translation>Verbleibende Sitzungszeit %1</translation>
    </message>
</context>
<context>
    <name>vantorel::DesktopApp</name>
    <message>
        <source>Saved. Vantorel uses this server from its next start.</source>
        <translation>Gespeichert. Vantorel verwendet diesen Server ab dem nächsten Start.</translation>
    </message>
    <message>
        <source>Not saved: %1</source>
        <translation>Nicht gespeichert: %1</translation>
    </message>
</context>
<context>
    <name>vantorel::ExpandedPanel</name>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Compact panel (Ctrl+Alt+B)</source>
        <translation>Leiste verkleinern (Strg+Alt+B)</translation>
    </message>
    <message>
        <source>Quit Vantorel</source>
        <translation>Vantorel beenden</translation>
    </message>
    <message>
        <source>Ask your helper</source>
        <translation>Fragen Sie Ihren Helfer</translation>
    </message>
    <message>
        <source>Choose a display</source>
        <translation>Bildschirm wählen</translation>
    </message>
    <message>
        <source>Helper connected</source>
        <translation>Helfer verbunden</translation>
    </message>
    <message>
        <source>Waiting for helper</source>
        <translation>Warten auf Helfer</translation>
    </message>
    <message>
        <source>Cancelling…</source>
        <translation>Wird abgebrochen …</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Sign out</source>
        <translation>Abmelden</translation>
    </message>
    <message>
        <source>Sending…</source>
        <translation>Wird gesendet …</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>Senden</translation>
    </message>
    <message>
        <source>Chat of the ended session</source>
        <translation>Chat der beendeten Sitzung</translation>
    </message>
    <message>
        <source>Message to your helper</source>
        <translation>Nachricht an Ihren Helfer</translation>
    </message>
    <message>
        <source>Sharing · %1</source>
        <translation>Freigabe · %1</translation>
    </message>
    <message numerus="yes">
        <source>%n message(s) from this session</source>
        <translation><numerusform>%n Nachricht aus dieser Sitzung</numerusform><numerusform>%n Nachrichten aus dieser Sitzung</numerusform></translation>
    </message>
    <message>
        <source>You ended the session.</source>
        <translation>Sie haben die Sitzung beendet.</translation>
    </message>
    <message>
        <source>The session's time ran out.</source>
        <translation>Die Zeit der Sitzung ist abgelaufen.</translation>
    </message>
    <message>
        <source>The server ended the session.</source>
        <translation>Der Server hat die Sitzung beendet.</translation>
    </message>
</context>
<context>
    <name>vantorel::Model</name>
    <message>
        <source>Ready</source>
        <translation>Bereit</translation>
    </message>
    <message>
        <source>Session ended</source>
        <translation>Sitzung beendet</translation>
    </message>
    <message>
        <source>Connecting</source>
        <translation>Verbindung wird hergestellt</translation>
    </message>
    <message>
        <source>Starting sharing…</source>
        <translation>Freigabe wird gestartet …</translation>
    </message>
    <message>
        <source>Starting screen capture…</source>
        <translation>Bildschirmaufnahme wird gestartet …</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>Verbunden</translation>
    </message>
    <message>
        <source>Ending</source>
        <translation>Wird beendet</translation>
    </message>
    <message>
        <source>Connection lost. Reconnecting</source>
        <translation>Verbindung verloren. Neu verbinden</translation>
    </message>
    <message>
        <source>Media connection lost. Reconnecting</source>
        <translation>Medienverbindung verloren. Neu verbinden</translation>
    </message>
    <message>
        <source>Sharing</source>
        <translation>Freigabe</translation>
    </message>
    <message>
        <source>Reconnecting</source>
        <translation>Neu verbinden</translation>
    </message>
    <message>
        <source>Waiting</source>
        <translation>Warten</translation>
    </message>
    <message>
        <source>Helper connected</source>
        <translation>Helfer verbunden</translation>
    </message>
    <message>
        <source>Waiting for helper</source>
        <translation>Warten auf Helfer</translation>
    </message>
    <message>
        <source>Checking account…</source>
        <translation>Konto wird geprüft …</translation>
    </message>
    <message>
        <source>Finish signing in in your browser.</source>
        <translation>Schließen Sie die Anmeldung in Ihrem Browser ab.</translation>
    </message>
    <message>
        <source>Sign in to start a session.</source>
        <translation>Melden Sie sich an, um eine Sitzung zu beginnen.</translation>
    </message>
    <message>
        <source>Sign-in expired. Sign in again.</source>
        <translation>Die Anmeldung ist abgelaufen. Melden Sie sich erneut an.</translation>
    </message>
    <message>
        <source>Could not open your browser. Try again.</source>
        <translation>Ihr Browser konnte nicht geöffnet werden. Versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>Connection lost before sharing could start.</source>
        <translation>Die Verbindung brach ab, bevor die Freigabe beginnen konnte.</translation>
    </message>
    <message>
        <source>Could not copy the invite.</source>
        <translation>Die Einladung konnte nicht kopiert werden.</translation>
    </message>
    <message>
        <source>Allow microphone access in your desktop's privacy settings, then restart Share audio.</source>
        <translation>Erlauben Sie den Mikrofonzugriff in den Datenschutzeinstellungen Ihres Desktops und starten Sie „Ton teilen“ neu.</translation>
    </message>
    <message>
        <source>No microphone found. Connect or select an input device.</source>
        <translation>Kein Mikrofon gefunden. Schließen Sie ein Eingabegerät an oder wählen Sie eines aus.</translation>
    </message>
    <message>
        <source>Microphone input changed. Check the input device and restart Share audio.</source>
        <translation>Der Mikrofoneingang hat sich geändert. Prüfen Sie das Eingabegerät und starten Sie „Ton teilen“ neu.</translation>
    </message>
    <message>
        <source>Microphone format could not be converted. Restart Share audio.</source>
        <translation>Das Mikrofonformat konnte nicht umgewandelt werden. Starten Sie „Ton teilen“ neu.</translation>
    </message>
    <message>
        <source>System sound format could not be converted. Restart Share audio.</source>
        <translation>Das Systemtonformat konnte nicht umgewandelt werden. Starten Sie „Ton teilen“ neu.</translation>
    </message>
    <message>
        <source>Could not read system sound. Restart Share audio.</source>
        <translation>Der Systemton konnte nicht gelesen werden. Starten Sie „Ton teilen“ neu.</translation>
    </message>
    <message>
        <source>Audio buffering failed. Restart Share audio.</source>
        <translation>Die Tonpufferung ist fehlgeschlagen. Starten Sie „Ton teilen“ neu.</translation>
    </message>
    <message>
        <source>Audio fell behind. Check your network and restart Share audio.</source>
        <translation>Der Ton ist zurückgefallen. Prüfen Sie Ihr Netzwerk und starten Sie „Ton teilen“ neu.</translation>
    </message>
    <message>
        <source>Audio connection lost. Check your network and restart Share audio.</source>
        <translation>Die Tonverbindung ist verloren. Prüfen Sie Ihr Netzwerk und starten Sie „Ton teilen“ neu.</translation>
    </message>
    <message>
        <source>Audio sharing failed. Restart Share audio.</source>
        <translation>Das Teilen des Tons ist fehlgeschlagen. Starten Sie „Ton teilen“ neu.</translation>
    </message>
    <message>
        <source>System sound capture failed. Restart Share audio.</source>
        <translation>Die Systemtonaufnahme ist fehlgeschlagen. Starten Sie „Ton teilen“ neu.</translation>
    </message>
    <message>
        <source>Microphone capture failed. Check the input device and restart Share audio.</source>
        <translation>Die Mikrofonaufnahme ist fehlgeschlagen. Prüfen Sie das Eingabegerät und starten Sie „Ton teilen“ neu.</translation>
    </message>
    <message>
        <source>System audio capture failed.</source>
        <translation>Die Systemtonaufnahme ist fehlgeschlagen.</translation>
    </message>
    <message>
        <source>Could not connect to PulseAudio</source>
        <translation>Keine Verbindung zu PulseAudio</translation>
    </message>
    <message>
        <source>Compact or expand</source>
        <translation>Verkleinern oder aufklappen</translation>
    </message>
    <message>
        <source>Move panel</source>
        <translation>Leiste verschieben</translation>
    </message>
    <message>
        <source>Move left</source>
        <translation>Nach links verschieben</translation>
    </message>
    <message>
        <source>Move right</source>
        <translation>Nach rechts verschieben</translation>
    </message>
    <message>
        <source>Move up</source>
        <translation>Nach oben verschieben</translation>
    </message>
    <message>
        <source>Move down</source>
        <translation>Nach unten verschieben</translation>
    </message>
    <message>
        <source>Unavailable</source>
        <translation>Nicht verfügbar</translation>
    </message>
    <message>
        <source>unavailable</source>
        <translation>nicht verfügbar</translation>
    </message>
    <message>
        <source>Arrow keys</source>
        <translation>Pfeiltasten</translation>
    </message>
    <message>
        <source>Ctrl+Alt+B is unavailable.</source>
        <translation>Strg+Alt+B ist nicht verfügbar.</translation>
    </message>
    <message>
        <source>Move panel: use Ctrl+Super+Shift+Arrows.</source>
        <translation>Leiste verschieben: mit Strg+Super+Umschalt+Pfeiltasten.</translation>
    </message>
    <message>
        <source>Move panel unavailable: Ctrl+Alt+Arrows and Ctrl+Super+Shift+Arrows.</source>
        <translation>Leiste verschieben nicht verfügbar: Strg+Alt+Pfeiltasten und Strg+Super+Umschalt+Pfeiltasten.</translation>
    </message>
    <message>
        <source>Move Left: use Ctrl+Super+Shift+Left.</source>
        <translation>Nach links verschieben: mit Strg+Super+Umschalt+Links.</translation>
    </message>
    <message>
        <source>Move Left unavailable: Ctrl+Alt+Left and Ctrl+Super+Shift+Left.</source>
        <translation>Nach links verschieben nicht verfügbar: Strg+Alt+Links und Strg+Super+Umschalt+Links.</translation>
    </message>
    <message>
        <source>Move Right: use Ctrl+Super+Shift+Right.</source>
        <translation>Nach rechts verschieben: mit Strg+Super+Umschalt+Rechts.</translation>
    </message>
    <message>
        <source>Move Right unavailable: Ctrl+Alt+Right and Ctrl+Super+Shift+Right.</source>
        <translation>Nach rechts verschieben nicht verfügbar: Strg+Alt+Rechts und Strg+Super+Umschalt+Rechts.</translation>
    </message>
    <message>
        <source>Move Up: use Ctrl+Super+Shift+Up.</source>
        <translation>Nach oben verschieben: mit Strg+Super+Umschalt+Oben.</translation>
    </message>
    <message>
        <source>Move Up unavailable: Ctrl+Alt+Up and Ctrl+Super+Shift+Up.</source>
        <translation>Nach oben verschieben nicht verfügbar: Strg+Alt+Oben und Strg+Super+Umschalt+Oben.</translation>
    </message>
    <message>
        <source>Move Down: use Ctrl+Super+Shift+Down.</source>
        <translation>Nach unten verschieben: mit Strg+Super+Umschalt+Unten.</translation>
    </message>
    <message>
        <source>Move Down unavailable: Ctrl+Alt+Down and Ctrl+Super+Shift+Down.</source>
        <translation>Nach unten verschieben nicht verfügbar: Strg+Alt+Unten und Strg+Super+Umschalt+Unten.</translation>
    </message>
    <message>
        <source>Ctrl+Alt+B</source>
        <translation>Strg+Alt+B</translation>
    </message>
    <message>
        <source>Ctrl+Super+Shift+B</source>
        <translation>Strg+Super+Umschalt+B</translation>
    </message>
    <message>
        <source>Control+Alt+B</source>
        <translation>Steuerung+Alt+B</translation>
    </message>
    <message>
        <source>Control+Super+Shift+B</source>
        <translation>Steuerung+Super+Umschalt+B</translation>
    </message>
    <message>
        <source>Ctrl+Alt+Arrows</source>
        <translation>Strg+Alt+Pfeiltasten</translation>
    </message>
    <message>
        <source>Ctrl+Super+Shift+Arrows</source>
        <translation>Strg+Super+Umschalt+Pfeiltasten</translation>
    </message>
    <message>
        <source>Control+Alt+Arrows</source>
        <translation>Steuerung+Alt+Pfeiltasten</translation>
    </message>
    <message>
        <source>Control+Super+Shift+Arrows</source>
        <translation>Steuerung+Super+Umschalt+Pfeiltasten</translation>
    </message>
    <message>
        <source>Ctrl+Alt+Left</source>
        <translation>Strg+Alt+Links</translation>
    </message>
    <message>
        <source>Ctrl+Super+Shift+Left</source>
        <translation>Strg+Super+Umschalt+Links</translation>
    </message>
    <message>
        <source>Control+Alt+Left</source>
        <translation>Steuerung+Alt+Links</translation>
    </message>
    <message>
        <source>Control+Super+Shift+Left</source>
        <translation>Steuerung+Super+Umschalt+Links</translation>
    </message>
    <message>
        <source>Ctrl+Alt+Right</source>
        <translation>Strg+Alt+Rechts</translation>
    </message>
    <message>
        <source>Ctrl+Super+Shift+Right</source>
        <translation>Strg+Super+Umschalt+Rechts</translation>
    </message>
    <message>
        <source>Control+Alt+Right</source>
        <translation>Steuerung+Alt+Rechts</translation>
    </message>
    <message>
        <source>Control+Super+Shift+Right</source>
        <translation>Steuerung+Super+Umschalt+Rechts</translation>
    </message>
    <message>
        <source>Ctrl+Alt+Up</source>
        <translation>Strg+Alt+Oben</translation>
    </message>
    <message>
        <source>Ctrl+Super+Shift+Up</source>
        <translation>Strg+Super+Umschalt+Oben</translation>
    </message>
    <message>
        <source>Control+Alt+Up</source>
        <translation>Steuerung+Alt+Oben</translation>
    </message>
    <message>
        <source>Control+Super+Shift+Up</source>
        <translation>Steuerung+Super+Umschalt+Oben</translation>
    </message>
    <message>
        <source>Ctrl+Alt+Down</source>
        <translation>Strg+Alt+Unten</translation>
    </message>
    <message>
        <source>Ctrl+Super+Shift+Down</source>
        <translation>Strg+Super+Umschalt+Unten</translation>
    </message>
    <message>
        <source>Control+Alt+Down</source>
        <translation>Steuerung+Alt+Unten</translation>
    </message>
    <message>
        <source>Control+Super+Shift+Down</source>
        <translation>Steuerung+Super+Umschalt+Unten</translation>
    </message>
    <message>
        <source>Control+Alt+Arrow keys</source>
        <translation>Steuerung+Alt+Pfeiltasten</translation>
    </message>
    <message>
        <source>Control+Super+Shift+Arrow keys</source>
        <translation>Steuerung+Super+Umschalt+Pfeiltasten</translation>
    </message>
    <message>
        <source>Quality lowered for the helper's connection</source>
        <translation>Qualität für die Verbindung Ihres Helfers verringert</translation>
    </message>
    <message>
        <source>The server is not starting new sessions right now (it is about to restart). Try again in a few minutes.</source>
        <translation>Der Server startet gerade keine neuen Sitzungen (er wird gleich neu gestartet). Versuchen Sie es in einigen Minuten erneut.</translation>
    </message>
    <message>
        <source>Ctrl+Alt+P is unavailable.</source>
        <translation>Strg+Alt+P ist nicht verfügbar.</translation>
    </message>
    <message>
        <source>The helper is pointing at your screen.</source>
        <translation>Ihr Helfer zeigt auf Ihren Bildschirm.</translation>
    </message>
    <message>
        <source>The helper is pointing at your screen. Hidden: Ctrl+Alt+P shows it.</source>
        <translation>Ihr Helfer zeigt auf Ihren Bildschirm. Ausgeblendet: Strg+Alt+P zeigt es.</translation>
    </message>
    <message>
        <source>The helper is pointing at your screen. Hidden in the settings.</source>
        <translation>Ihr Helfer zeigt auf Ihren Bildschirm. In den Einstellungen ausgeblendet.</translation>
    </message>
    <message>
        <source>The helper is drawing on your screen.</source>
        <translation>Ihr Helfer zeichnet auf Ihrem Bildschirm.</translation>
    </message>
    <message>
        <source>The helper is drawing on your screen. Hidden: Ctrl+Alt+P shows it.</source>
        <translation>Ihr Helfer zeichnet auf Ihrem Bildschirm. Ausgeblendet: Strg+Alt+P zeigt es.</translation>
    </message>
    <message>
        <source>The helper is drawing on your screen. Hidden in the settings.</source>
        <translation>Ihr Helfer zeichnet auf Ihrem Bildschirm. In den Einstellungen ausgeblendet.</translation>
    </message>
    <message>
        <source>Hide or show the helper's pointer</source>
        <translation>Zeiger des Helfers aus- und einblenden</translation>
    </message>
    <message>
        <source>Ctrl+Alt+P</source>
        <translation>Strg+Alt+P</translation>
    </message>
    <message>
        <source>Control+Alt+P</source>
        <translation>Steuerung+Alt+P</translation>
    </message>
    <message>
        <source>The helper asks to control this computer with the mouse and keyboard.</source>
        <translation>Ihr Helfer möchte diesen Computer mit Maus und Tastatur steuern.</translation>
    </message>
    <message>
        <source>Allow it only for someone you know and contacted yourself.</source>
        <translation>Erlauben Sie das nur jemandem, den Sie kennen und selbst kontaktiert haben.</translation>
    </message>
    <message>
        <source>The helper controls this computer.</source>
        <translation>Ihr Helfer steuert diesen Computer.</translation>
    </message>
    <message>
        <source>Ctrl+Alt+X is unavailable.</source>
        <translation>Strg+Alt+X ist nicht verfügbar.</translation>
    </message>
    <message>
        <source>Stop remote control</source>
        <translation>Fernsteuerung beenden</translation>
    </message>
    <message>
        <source>Ctrl+Alt+X</source>
        <translation>Strg+Alt+X</translation>
    </message>
    <message>
        <source>Control+Alt+X</source>
        <translation>Steuerung+Alt+X</translation>
    </message>
</context>
<context>
    <name>vantorel::PanelShell</name>
    <message>
        <source>End session and quit?</source>
        <translation>Sitzung beenden und Vantorel schließen?</translation>
    </message>
    <message>
        <source>Screen sharing will stop and the invite will close.</source>
        <translation>Die Bildschirmfreigabe endet und die Einladung wird ungültig.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>End session and quit</source>
        <translation>Sitzung beenden und schließen</translation>
    </message>
</context>
<context>
    <name>vantorel::PanelView</name>
    <message>
        <source>%1 left in this session</source>
        <translation>Noch %1 in dieser Sitzung</translation>
    </message>
    <message>
        <source>Helper joined</source>
        <translation>Helfer ist beigetreten</translation>
    </message>
    <message>
        <source>Helper left</source>
        <translation>Helfer hat die Sitzung verlassen</translation>
    </message>
    <message>
        <source>Screen sharing stopped</source>
        <translation>Bildschirmfreigabe beendet</translation>
    </message>
    <message>
        <source>Remote control ended</source>
        <translation>Fernsteuerung beendet</translation>
    </message>
</context>
<context>
    <name>vantorel::PrivateWindowsSection</name>
    <message>
        <source>Keep a window private…</source>
        <translation>Ein Fenster privat halten …</translation>
    </message>
    <message>
        <source>Keep a window private: click the window next</source>
        <translation>Ein Fenster privat halten: danach auf das Fenster klicken</translation>
    </message>
    <message>
        <source>The window you click is shown to the helper as a grey area</source>
        <translation>Das Fenster, auf das Sie klicken, sieht Ihr Helfer als graue Fläche</translation>
    </message>
    <message>
        <source>Shown grey to the helper:</source>
        <translation>Für Ihren Helfer grau:</translation>
    </message>
    <message>
        <source>Click the window to keep private. Escape cancels.</source>
        <translation>Klicken Sie auf das Fenster, das privat bleiben soll. Esc bricht ab.</translation>
    </message>
    <message>
        <source>No window was marked.</source>
        <translation>Es wurde kein Fenster markiert.</translation>
    </message>
    <message>
        <source>Vantorel's own windows are always kept out of the picture.</source>
        <translation>Vantorels eigene Fenster sind immer aus dem Bild ausgenommen.</translation>
    </message>
    <message>
        <source>Another program holds the pointer. Try again.</source>
        <translation>Ein anderes Programm hält den Mauszeiger. Versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>Private windows apply on X11 only.</source>
        <translation>Private Fenster gibt es nur unter X11.</translation>
    </message>
    <message>
        <source>Untitled window</source>
        <translation>Fenster ohne Titel</translation>
    </message>
    <message>
        <source>Private window: %1</source>
        <translation>Privates Fenster: %1</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message>
        <source>Show %1 to the helper again</source>
        <translation>%1 Ihrem Helfer wieder zeigen</translation>
    </message>
</context>
<context>
    <name>vantorel::SessionControls</name>
    <message>
        <source>Open Screen Recording Settings</source>
        <translation>Einstellungen zur Bildschirmaufnahme öffnen</translation>
    </message>
    <message>
        <source>Screen sharing continues.</source>
        <translation>Die Bildschirmfreigabe läuft weiter.</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>Starting sharing…</source>
        <translation>Freigabe wird gestartet …</translation>
    </message>
    <message>
        <source>Retry sharing</source>
        <translation>Freigabe erneut versuchen</translation>
    </message>
    <message>
        <source>Start sharing</source>
        <translation>Freigabe starten</translation>
    </message>
    <message>
        <source>Copied</source>
        <translation>Kopiert</translation>
    </message>
    <message>
        <source>Copy link</source>
        <translation>Link kopieren</translation>
    </message>
    <message>
        <source>Copy Invite Link</source>
        <translation>Einladungslink kopieren</translation>
    </message>
    <message>
        <source>Ending…</source>
        <translation>Wird beendet …</translation>
    </message>
    <message>
        <source>End session</source>
        <translation>Sitzung beenden</translation>
    </message>
    <message>
        <source>Microphone on</source>
        <translation>Mikrofon an</translation>
    </message>
    <message>
        <source>The microphone is on: the helper hears you</source>
        <translation>Das Mikrofon ist an: Ihr Helfer hört Sie</translation>
    </message>
    <message>
        <source>The helper hears your microphone. Switch Share audio off to stop it.</source>
        <translation>Ihr Helfer hört Ihr Mikrofon. Schalten Sie „Ton teilen“ aus, um das zu beenden.</translation>
    </message>
</context>
<context>
    <name>vantorel::SettingsPopover</name>
    <message>
        <source>Development build</source>
        <translation>Entwicklungsversion</translation>
    </message>
    <message>
        <source>Background opacity</source>
        <translation>Deckkraft des Hintergrunds</translation>
    </message>
    <message>
        <source>Keyboard shortcuts</source>
        <translation>Tastenkürzel</translation>
    </message>
    <message>
        <source>Session server</source>
        <translation>Sitzungsserver</translation>
    </message>
    <message>
        <source>Show the helper's pointer</source>
        <translation>Zeiger des Helfers anzeigen</translation>
    </message>
</context>
<context>
    <name>vantorel::TranscriptDocument</name>
    <message>
        <source>You</source>
        <translation>Sie</translation>
    </message>
    <message>
        <source>Helper</source>
        <translation>Helfer</translation>
    </message>
</context>
<context>
    <name>vantorel::TranscriptFindBar</name>
    <message>
        <source>Find in chat</source>
        <translation>Im Chat suchen</translation>
    </message>
    <message>
        <source>No matches</source>
        <translation>Keine Treffer</translation>
    </message>
</context>
<context>
    <name>vantorel::WelcomeScreen</name>
    <message>
        <source>Opens in your browser.</source>
        <translation>Öffnet sich in Ihrem Browser.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Sign in to start a session.</source>
        <translation>Melden Sie sich an, um eine Sitzung zu beginnen.</translation>
    </message>
    <message>
        <source>Open browser again</source>
        <translation>Browser erneut öffnen</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Erneut versuchen</translation>
    </message>
    <message>
        <source>Sign in</source>
        <translation>Anmelden</translation>
    </message>
</context>
</TS>