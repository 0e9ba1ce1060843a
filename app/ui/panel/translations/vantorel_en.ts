<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>vantorel::AudioSwitch</name>
    <message>
        <source>Share audio</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Share audio (system sound and microphone)</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Share system sound and microphone</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>vantorel::CompactStrip</name>
    <message>
        <source>Mic</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The microphone is on: the helper hears you</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Expand Vantorel</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Sharing the screen for %1</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Control</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>vantorel::ControlBar</name>
    <message>
        <source>Stop control</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Deny</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Allow</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>%1 stops it.</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>vantorel::ConversationView</name>
    <message>
        <source>Chat history</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Copy selected text</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>vantorel::CountdownLabel</name>
    <message>
        <source>Session time remaining</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Time left</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Session time remaining %1</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>vantorel::DesktopApp</name>
    <message>
        <source>Saved. Vantorel uses this server from its next start.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Not saved: %1</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>vantorel::ExpandedPanel</name>
    <message>
        <source>Settings</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Compact panel (Ctrl+Alt+B)</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Quit Vantorel</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Ask your helper</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Choose a display</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Helper connected</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Waiting for helper</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Cancelling…</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Sign out</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Sending…</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Send</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Chat of the ended session</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Message to your helper</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Sharing · %1</source>
        <translation type="unfinished" />
    </message>
    <message numerus="yes">
        <source>%n message(s) from this session</source>
        <translation><numerusform>%n message from this session</numerusform><numerusform>%n messages from this session</numerusform></translation>
    </message>
    <message>
        <source>You ended the session.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The session's time ran out.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The server ended the session.</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>vantorel::Model</name>
    <message>
        <source>Ready</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Session ended</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Connecting</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Starting sharing…</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Starting screen capture…</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Connected</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Ending</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Connection lost. Reconnecting</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Media connection lost. Reconnecting</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Sharing</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Reconnecting</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Waiting</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Helper connected</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Waiting for helper</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Checking account…</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Finish signing in in your browser.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Sign in to start a session.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Sign-in expired. Sign in again.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Could not open your browser. Try again.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Connection lost before sharing could start.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Could not copy the invite.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Allow microphone access in your desktop's privacy settings, then restart Share audio.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>No microphone found. Connect or select an input device.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Microphone input changed. Check the input device and restart Share audio.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Microphone format could not be converted. Restart Share audio.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>System sound format could not be converted. Restart Share audio.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Could not read system sound. Restart Share audio.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Audio buffering failed. Restart Share audio.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Audio fell behind. Check your network and restart Share audio.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Audio connection lost. Check your network and restart Share audio.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Audio sharing failed. Restart Share audio.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>System sound capture failed. Restart Share audio.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Microphone capture failed. Check the input device and restart Share audio.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>System audio capture failed.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Could not connect to PulseAudio</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Compact or expand</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Move panel</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Move left</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Move right</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Move up</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Move down</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Unavailable</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>unavailable</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Arrow keys</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Ctrl+Alt+B is unavailable.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Move panel: use Ctrl+Super+Shift+Arrows.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Move panel unavailable: Ctrl+Alt+Arrows and Ctrl+Super+Shift+Arrows.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Move Left: use Ctrl+Super+Shift+Left.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Move Left unavailable: Ctrl+Alt+Left and Ctrl+Super+Shift+Left.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Move Right: use Ctrl+Super+Shift+Right.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Move Right unavailable: Ctrl+Alt+Right and Ctrl+Super+Shift+Right.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Move Up: use Ctrl+Super+Shift+Up.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Move Up unavailable: Ctrl+Alt+Up and Ctrl+Super+Shift+Up.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Move Down: use Ctrl+Super+Shift+Down.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Move Down unavailable: Ctrl+Alt+Down and Ctrl+Super+Shift+Down.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Ctrl+Alt+B</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Ctrl+Super+Shift+B</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Control+Alt+B</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Control+Super+Shift+B</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Ctrl+Alt+Arrows</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Ctrl+Super+Shift+Arrows</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Control+Alt+Arrows</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Control+Super+Shift+Arrows</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Ctrl+Alt+Left</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Ctrl+Super+Shift+Left</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Control+Alt+Left</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Control+Super+Shift+Left</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Ctrl+Alt+Right</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Ctrl+Super+Shift+Right</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Control+Alt+Right</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Control+Super+Shift+Right</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Ctrl+Alt+Up</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Ctrl+Super+Shift+Up</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Control+Alt+Up</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Control+Super+Shift+Up</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Ctrl+Alt+Down</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Ctrl+Super+Shift+Down</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Control+Alt+Down</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Control+Super+Shift+Down</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Control+Alt+Arrow keys</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Control+Super+Shift+Arrow keys</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Quality lowered for the helper's connection</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The server is not starting new sessions right now (it is about to restart). Try again in a few minutes.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Ctrl+Alt+P is unavailable.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The helper is pointing at your screen.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The helper is pointing at your screen. Hidden: Ctrl+Alt+P shows it.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The helper is pointing at your screen. Hidden in the settings.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The helper is drawing on your screen.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The helper is drawing on your screen. Hidden: Ctrl+Alt+P shows it.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The helper is drawing on your screen. Hidden in the settings.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Hide or show the helper's pointer</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Ctrl+Alt+P</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Control+Alt+P</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The helper asks to control this computer with the mouse and keyboard.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Allow it only for someone you know and contacted yourself.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The helper controls this computer.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Ctrl+Alt+X is unavailable.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Stop remote control</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Ctrl+Alt+X</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Control+Alt+X</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>vantorel::PanelShell</name>
    <message>
        <source>End session and quit?</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Screen sharing will stop and the invite will close.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>End session and quit</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>vantorel::PanelView</name>
    <message>
        <source>%1 left in this session</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Helper joined</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Helper left</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Screen sharing stopped</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Remote control ended</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>vantorel::PrivateWindowsSection</name>
    <message>
        <source>Keep a window private…</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Keep a window private: click the window next</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The window you click is shown to the helper as a grey area</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Shown grey to the helper:</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Click the window to keep private. Escape cancels.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>No window was marked.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Vantorel's own windows are always kept out of the picture.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Another program holds the pointer. Try again.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Private windows apply on X11 only.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Untitled window</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Private window: %1</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Remove</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Show %1 to the helper again</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>vantorel::SessionControls</name>
    <message>
        <source>Open Screen Recording Settings</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Screen sharing continues.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Details</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Starting sharing…</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Retry sharing</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Start sharing</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Copied</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Copy link</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Copy Invite Link</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Ending…</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>End session</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Microphone on</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The microphone is on: the helper hears you</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The helper hears your microphone. Switch Share audio off to stop it.</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>vantorel::SettingsPopover</name>
    <message>
        <source>Development build</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Background opacity</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Keyboard shortcuts</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Session server</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Show the helper's pointer</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>vantorel::TranscriptDocument</name>
    <message>
        <source>You</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Helper</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>vantorel::TranscriptFindBar</name>
    <message>
        <source>Find in chat</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>No matches</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>vantorel::WelcomeScreen</name>
    <message>
        <source>Opens in your browser.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Sign in to start a session.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Open browser again</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Retry</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Sign in</source>
        <translation type="unfinished" />
    </message>
</context>
</TS>