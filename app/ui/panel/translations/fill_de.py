#!/usr/bin/env python3
# Fills vantorel_de.ts with the German texts below and vantorel_en.ts with English plural
# forms, after `ninja vantorel_ui_lupdate` has added new source texts. Fails, naming them, when
# a source text has no German here, so that the German catalogue stays complete.
#   python3 app/ui/panel/translations/fill_de.py
import os
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))

KEYS = {"Left": "Links", "Right": "Rechts", "Up": "Oben", "Down": "Unten", "B": "B", "Arrows": "Pfeiltasten"}
SPOKEN_KEYS = dict(KEYS, **{"Arrows": "Pfeiltasten", "Arrow keys": "Pfeiltasten"})
MOVE = {"Left": "nach links", "Right": "nach rechts", "Up": "nach oben", "Down": "nach unten"}

GERMAN = {
    "Keep a window private…": "Ein Fenster privat halten …",
    "Keep a window private: click the window next": "Ein Fenster privat halten: danach auf das Fenster klicken",
    "The window you click is shown to the helper as a grey area":
        "Das Fenster, auf das Sie klicken, sieht Ihr Helfer als graue Fläche",
    "Click the window to keep private. Escape cancels.":
        "Klicken Sie auf das Fenster, das privat bleiben soll. Esc bricht ab.",
    "No window was marked.": "Es wurde kein Fenster markiert.",
    "Vantorel's own windows are always kept out of the picture.":
        "Vantorels eigene Fenster sind immer aus dem Bild ausgenommen.",
    "Another program holds the pointer. Try again.": "Ein anderes Programm hält den Mauszeiger. Versuchen Sie es erneut.",
    "Private windows apply on X11 only.": "Private Fenster gibt es nur unter X11.",
    "Shown grey to the helper:": "Für Ihren Helfer grau:",
    "Untitled window": "Fenster ohne Titel",
    "Private window: %1": "Privates Fenster: %1",
    "Remove": "Entfernen",
    "Show %1 to the helper again": "%1 Ihrem Helfer wieder zeigen",
    "Quality lowered for the helper's connection": "Qualität für die Verbindung Ihres Helfers verringert",
    "The server is not starting new sessions right now (it is about to restart). Try again in a few minutes.":
        "Der Server startet gerade keine neuen Sitzungen (er wird gleich neu gestartet). Versuchen Sie es in "
        "einigen Minuten erneut.",
    "Session server": "Sitzungsserver",
    "Saved. Vantorel uses this server from its next start.":
        "Gespeichert. Vantorel verwendet diesen Server ab dem nächsten Start.",
    "Not saved: %1": "Nicht gespeichert: %1",
    "Mic": "Mikro",
    "The microphone is on: the helper hears you": "Das Mikrofon ist an: Ihr Helfer hört Sie",
    "Expand Vantorel": "Vantorel aufklappen",
    "Sharing the screen for %1": "Bildschirm seit %1 freigegeben",
    "Chat of the ended session": "Chat der beendeten Sitzung",
    "Message to your helper": "Nachricht an Ihren Helfer",
    "Sharing · %1": "Freigabe · %1",
    "You ended the session.": "Sie haben die Sitzung beendet.",
    "The session's time ran out.": "Die Zeit der Sitzung ist abgelaufen.",
    "The server ended the session.": "Der Server hat die Sitzung beendet.",
    "%1 left in this session": "Noch %1 in dieser Sitzung",
    "Helper joined": "Helfer ist beigetreten",
    "Helper left": "Helfer hat die Sitzung verlassen",
    "Screen sharing stopped": "Bildschirmfreigabe beendet",
    "Microphone on": "Mikrofon an",
    "The helper hears your microphone. Switch Share audio off to stop it.":
        "Ihr Helfer hört Ihr Mikrofon. Schalten Sie „Ton teilen“ aus, um das zu beenden.",
    "Share audio": "Ton teilen",
    "Share audio (system sound and microphone)": "Ton teilen (Systemton und Mikrofon)",
    "Share system sound and microphone": "Systemton und Mikrofon teilen",
    "Chat history": "Chatverlauf",
    "Copy selected text": "Ausgewählten Text kopieren",
    "Session time remaining": "Verbleibende Sitzungszeit",
    "Time left": "Verbleibend",
    "Session time remaining %1": "Verbleibende Sitzungszeit %1",
    "Settings": "Einstellungen",
    "Compact panel (Ctrl+Alt+B)": "Leiste verkleinern (Strg+Alt+B)",
    "Quit Vantorel": "Vantorel beenden",
    "Ask your helper": "Fragen Sie Ihren Helfer",
    "Choose a display": "Bildschirm wählen",
    "Helper connected": "Helfer verbunden",
    "Waiting for helper": "Warten auf Helfer",
    "Cancelling…": "Wird abgebrochen …",
    "Cancel": "Abbrechen",
    "Sign out": "Abmelden",
    "Sending…": "Wird gesendet …",
    "Send": "Senden",
    "Ready": "Bereit",
    "Session ended": "Sitzung beendet",
    "Connecting": "Verbindung wird hergestellt",
    "Starting sharing…": "Freigabe wird gestartet …",
    "Starting screen capture…": "Bildschirmaufnahme wird gestartet …",
    "Connected": "Verbunden",
    "Ending": "Wird beendet",
    "Connection lost. Reconnecting": "Verbindung verloren. Neu verbinden",
    "Media connection lost. Reconnecting": "Medienverbindung verloren. Neu verbinden",
    "Sharing": "Freigabe",
    "Reconnecting": "Neu verbinden",
    "Waiting": "Warten",
    "Checking account…": "Konto wird geprüft …",
    "Finish signing in in your browser.": "Schließen Sie die Anmeldung in Ihrem Browser ab.",
    "Sign in to start a session.": "Melden Sie sich an, um eine Sitzung zu beginnen.",
    "Sign-in expired. Sign in again.": "Die Anmeldung ist abgelaufen. Melden Sie sich erneut an.",
    "Could not open your browser. Try again.": "Ihr Browser konnte nicht geöffnet werden. Versuchen Sie es erneut.",
    "Connection lost before sharing could start.": "Die Verbindung brach ab, bevor die Freigabe beginnen konnte.",
    "Could not copy the invite.": "Die Einladung konnte nicht kopiert werden.",
    "Allow microphone access in your desktop's privacy settings, then restart Share audio.":
        "Erlauben Sie den Mikrofonzugriff in den Datenschutzeinstellungen Ihres Desktops und starten Sie „Ton teilen“ neu.",
    "No microphone found. Connect or select an input device.":
        "Kein Mikrofon gefunden. Schließen Sie ein Eingabegerät an oder wählen Sie eines aus.",
    "Microphone input changed. Check the input device and restart Share audio.":
        "Der Mikrofoneingang hat sich geändert. Prüfen Sie das Eingabegerät und starten Sie „Ton teilen“ neu.",
    "Microphone format could not be converted. Restart Share audio.":
        "Das Mikrofonformat konnte nicht umgewandelt werden. Starten Sie „Ton teilen“ neu.",
    "System sound format could not be converted. Restart Share audio.":
        "Das Systemtonformat konnte nicht umgewandelt werden. Starten Sie „Ton teilen“ neu.",
    "Could not read system sound. Restart Share audio.":
        "Der Systemton konnte nicht gelesen werden. Starten Sie „Ton teilen“ neu.",
    "Audio buffering failed. Restart Share audio.": "Die Tonpufferung ist fehlgeschlagen. Starten Sie „Ton teilen“ neu.",
    "Audio fell behind. Check your network and restart Share audio.":
        "Der Ton ist zurückgefallen. Prüfen Sie Ihr Netzwerk und starten Sie „Ton teilen“ neu.",
    "Audio connection lost. Check your network and restart Share audio.":
        "Die Tonverbindung ist verloren. Prüfen Sie Ihr Netzwerk und starten Sie „Ton teilen“ neu.",
    "Audio sharing failed. Restart Share audio.": "Das Teilen des Tons ist fehlgeschlagen. Starten Sie „Ton teilen“ neu.",
    "System sound capture failed. Restart Share audio.":
        "Die Systemtonaufnahme ist fehlgeschlagen. Starten Sie „Ton teilen“ neu.",
    "Microphone capture failed. Check the input device and restart Share audio.":
        "Die Mikrofonaufnahme ist fehlgeschlagen. Prüfen Sie das Eingabegerät und starten Sie „Ton teilen“ neu.",
    "System audio capture failed.": "Die Systemtonaufnahme ist fehlgeschlagen.",
    "Could not connect to PulseAudio": "Keine Verbindung zu PulseAudio",
    "Compact or expand": "Verkleinern oder aufklappen",
    "Move panel": "Leiste verschieben",
    "Move left": "Nach links verschieben",
    "Move right": "Nach rechts verschieben",
    "Move up": "Nach oben verschieben",
    "Move down": "Nach unten verschieben",
    "Unavailable": "Nicht verfügbar",
    "unavailable": "nicht verfügbar",
    "Arrow keys": "Pfeiltasten",
    "Ctrl+Alt+B is unavailable.": "Strg+Alt+B ist nicht verfügbar.",
    "Ctrl+Alt+P is unavailable.": "Strg+Alt+P ist nicht verfügbar.",
    "The helper asks to control this computer with the mouse and keyboard.":
        "Ihr Helfer möchte diesen Computer mit Maus und Tastatur steuern.",
    "Allow it only for someone you know and contacted yourself.":
        "Erlauben Sie das nur jemandem, den Sie kennen und selbst kontaktiert haben.",
    "The helper controls this computer.": "Ihr Helfer steuert diesen Computer.",
    "%1 stops it.": "%1 beendet die Steuerung.",
    "Deny": "Ablehnen",
    "Allow": "Erlauben",
    "Stop control": "Steuerung beenden",
    "Control": "Steuerung",
    "Remote control ended": "Fernsteuerung beendet",
    "Stop remote control": "Fernsteuerung beenden",
    "Ctrl+Alt+X is unavailable.": "Strg+Alt+X ist nicht verfügbar.",
    "Ctrl+Alt+X": "Strg+Alt+X",
    "Control+Alt+X": "Steuerung+Alt+X",
    "Hide or show the helper's pointer": "Zeiger des Helfers aus- und einblenden",
    "Ctrl+Alt+P": "Strg+Alt+P",
    "Control+Alt+P": "Steuerung+Alt+P",
    "Show the helper's pointer": "Zeiger des Helfers anzeigen",
    "The helper is pointing at your screen.": "Ihr Helfer zeigt auf Ihren Bildschirm.",
    "The helper is pointing at your screen. Hidden: Ctrl+Alt+P shows it.":
        "Ihr Helfer zeigt auf Ihren Bildschirm. Ausgeblendet: Strg+Alt+P zeigt es.",
    "The helper is pointing at your screen. Hidden in the settings.":
        "Ihr Helfer zeigt auf Ihren Bildschirm. In den Einstellungen ausgeblendet.",
    "The helper is drawing on your screen.": "Ihr Helfer zeichnet auf Ihrem Bildschirm.",
    "The helper is drawing on your screen. Hidden: Ctrl+Alt+P shows it.":
        "Ihr Helfer zeichnet auf Ihrem Bildschirm. Ausgeblendet: Strg+Alt+P zeigt es.",
    "The helper is drawing on your screen. Hidden in the settings.":
        "Ihr Helfer zeichnet auf Ihrem Bildschirm. In den Einstellungen ausgeblendet.",
    "Move panel: use Ctrl+Super+Shift+Arrows.": "Leiste verschieben: mit Strg+Super+Umschalt+Pfeiltasten.",
    "Move panel unavailable: Ctrl+Alt+Arrows and Ctrl+Super+Shift+Arrows.":
        "Leiste verschieben nicht verfügbar: Strg+Alt+Pfeiltasten und Strg+Super+Umschalt+Pfeiltasten.",
    "End session and quit?": "Sitzung beenden und Vantorel schließen?",
    "Screen sharing will stop and the invite will close.":
        "Die Bildschirmfreigabe endet und die Einladung wird ungültig.",
    "End session and quit": "Sitzung beenden und schließen",
    "Open Screen Recording Settings": "Einstellungen zur Bildschirmaufnahme öffnen",
    "Screen sharing continues.": "Die Bildschirmfreigabe läuft weiter.",
    "Details": "Details",
    "Retry sharing": "Freigabe erneut versuchen",
    "Start sharing": "Freigabe starten",
    "Copied": "Kopiert",
    "Copy link": "Link kopieren",
    "Copy Invite Link": "Einladungslink kopieren",
    "Ending…": "Wird beendet …",
    "End session": "Sitzung beenden",
    "Development build": "Entwicklungsversion",
    "Background opacity": "Deckkraft des Hintergrunds",
    "Keyboard shortcuts": "Tastenkürzel",
    "You": "Sie",
    "Helper": "Helfer",
    "Find in chat": "Im Chat suchen",
    "No matches": "Keine Treffer",
    "Opens in your browser.": "Öffnet sich in Ihrem Browser.",
    "Close": "Schließen",
    "Open browser again": "Browser erneut öffnen",
    "Retry": "Erneut versuchen",
    "Sign in": "Anmelden",
}
for key in ["Left", "Right", "Up", "Down"]:
    GERMAN["Move %s: use Ctrl+Super+Shift+%s." % (key, key)] = (
        "%s verschieben: mit Strg+Super+Umschalt+%s." % (MOVE[key].capitalize(), KEYS[key]))
    GERMAN["Move %s unavailable: Ctrl+Alt+%s and Ctrl+Super+Shift+%s." % (key, key, key)] = (
        "%s verschieben nicht verfügbar: Strg+Alt+%s und Strg+Super+Umschalt+%s."
        % (MOVE[key].capitalize(), KEYS[key], KEYS[key]))
for key in ["B", "Arrows", "Left", "Right", "Up", "Down"]:
    GERMAN["Ctrl+Alt+" + key] = "Strg+Alt+" + KEYS[key]
    GERMAN["Ctrl+Super+Shift+" + key] = "Strg+Super+Umschalt+" + KEYS[key]
    GERMAN["Control+Alt+" + key] = "Steuerung+Alt+" + SPOKEN_KEYS[key]
    GERMAN["Control+Super+Shift+" + key] = "Steuerung+Super+Umschalt+" + SPOKEN_KEYS[key]
GERMAN["Control+Alt+Arrow keys"] = "Steuerung+Alt+Pfeiltasten"
GERMAN["Control+Super+Shift+Arrow keys"] = "Steuerung+Super+Umschalt+Pfeiltasten"

# Plural texts: the forms for German and English (one, other).
PLURALS = {
    "%n message(s) from this session": {
        "de": ["%n Nachricht aus dieser Sitzung", "%n Nachrichten aus dieser Sitzung"],
        "en": ["%n message from this session", "%n messages from this session"],
    },
}


def fill(path, language):
    tree = ET.parse(path)
    missing = []
    for context in tree.getroot().findall("context"):
        for message in context.findall("message"):
            source = message.find("source").text
            translation = message.find("translation")
            for form in list(translation):
                translation.remove(form)
            translation.text = None
            translation.attrib.pop("type", None)
            if message.get("numerus") == "yes":
                forms = PLURALS.get(source, {}).get(language)
                if not forms:
                    missing.append(source)
                    continue
                for text in forms:
                    ET.SubElement(translation, "numerusform").text = text
            elif language == "de":
                if source not in GERMAN:
                    missing.append(source)
                    continue
                translation.text = GERMAN[source]
            else:
                translation.set("type", "unfinished")  # English: the source itself
    tree.write(path, encoding="utf-8", xml_declaration=True)
    return missing


missing = fill(os.path.join(HERE, "vantorel_de.ts"), "de") + fill(os.path.join(HERE, "vantorel_en.ts"), "en")
if missing:
    print("no translation for:\n  " + "\n  ".join(sorted(set(missing))), file=sys.stderr)
    sys.exit(1)
