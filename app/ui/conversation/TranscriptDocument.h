// TranscriptDocument: the chat transcript as a rich-text document. Each message becomes one
// block: a header line (sender label, two spaces, the local time HH:mm), its body (text, code,
// or an image thumbnail or "Image unavailable") and a line end. Main (GUI) thread only.
#pragma once

#include "app/ui/conversation/ImageBody.h"
#include "core/wire/ChatMessage.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <QTextDocument>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantorel {

inline constexpr char imageUnavailableText[] = "Image unavailable";
inline constexpr char imageDescription[] = "Image from helper";

/// Fonts and colours of the transcript. Sizes are device-independent pixels.
struct TranscriptStyle {
    QFont messageFont;  // text bodies and "Image unavailable": the base font at 15
    QFont codeFont;     // code bodies: the fixed system font at 15, regular weight
    QFont labelFont;    // sender labels: the base font at 12 (weight set per sender)
    QFont timeFont;     // times: the base font at 11
    QColor primary;     // helper labels, bodies
    QColor secondary;   // other labels, times, "Image unavailable"
    QColor codeBackground;

    /// The fonts above from `base` (the widget's font: the application font unless the panel sets
    /// another); primary is the palette's window text (the transcript has no background of its
    /// own), secondary and the code background the same colour at 50 % and 10 % opacity.
    static TranscriptStyle from(const QFont& base, const QPalette& palette);
};

/// "You" for the sender "host"; "Helper" for any other sender.
QString senderLabel(const std::string& sender);

/// The local time (HH:mm, 24-hour) of `sentAtMs` milliseconds since 1970; "--:--" when that is
/// not a finite instant within QDateTime's range.
QString clockText(double sentAtMs);

/// The thumbnail to show for an image message, or none for "Image unavailable".
using ImageSource = std::function<std::optional<ImageThumbnail>(const ChatMessage&)>;

struct Transcript {
    std::unique_ptr<QTextDocument> document;
    /// The position at which each message's block begins, one per message in order.
    std::vector<int> messageStarts;
};

/// Builds the document for `messages`. Positions are the document's character positions: UTF-16
/// units, one per line end (a CR LF pair in a text is one line end) and one U+FFFC per image.
/// Images are resources of the document; message text is never read as markup. The document has
/// margins of 8 at the sides and 10 at top and bottom, and no undo history.
Transcript buildTranscript(const std::vector<ChatMessage>& messages, const TranscriptStyle& style,
                           const ImageSource& imageFor);

/// Appends the blocks of `messages` to the end of a document that buildTranscript made (with the
/// same style); returns where each begins. The document lays out only what was added.
std::vector<int> appendToTranscript(QTextDocument& document, std::span<const ChatMessage> messages,
                                    const TranscriptStyle& style, const ImageSource& imageFor);

/// The number of positions in `document`, without the final paragraph end every document has:
/// the position just after the last message.
int documentLength(const QTextDocument& document);

}  // namespace vantorel
