/*
 * Writes chat messages into a QTextDocument and reports the position at which each begins.
 * buildTranscript sets up an empty document and hands it to appendToTranscript, which also extends
 * a document that already holds messages, so both routes format alike. TranscriptStyle::from
 * supplies the fonts and colours, the caller's ImageSource the thumbnails. Each message leaves an
 * empty block behind it, and the next header is written into that block. A count of images stored
 * on the document links one append to the next.
 */
#include "app/ui/conversation/TranscriptDocument.h"

#include "core/crypto/Utf8.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFontDatabase>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextImageFormat>
#include <QUrl>
#include <QVariant>

#include <cmath>

namespace vantorel {

namespace {

constexpr int messagePixels = 15;
constexpr int labelPixels = 12;
constexpr int timePixels = 11;
constexpr qreal bodyLineSpacing = 4;
constexpr qreal bodyParagraphSpacing = 4;
constexpr qreal sideMargin = 8;
constexpr qreal topBottomMargin = 10;
// Beyond this many milliseconds from 1970 (about 285,000 years) a time is not shown.
constexpr double maxShownMs = 9e15;

QFont sized(QFont font, int pixels) {
    font.setPixelSize(pixels);
    return font;
}

// Scales the alpha the colour already has: 0.8 at opacity 0.5 becomes 0.4.
QColor withOpacity(QColor colour, qreal opacity) {
    colour.setAlphaF(colour.alphaF() * opacity);
    return colour;
}

// FontPropertiesAll writes every font property into the format, the weight included, so a
// different weight has to be set on the result afterwards.
QTextCharFormat charFormat(const QFont& font, const QColor& colour) {
    QTextCharFormat format;
    format.setFont(font, QTextCharFormat::FontPropertiesAll);
    format.setForeground(colour);
    return format;
}

}  // namespace

TranscriptStyle TranscriptStyle::from(const QFont& base, const QPalette& palette) {
    // The Active group is named outright, so the colours do not depend on whether the window is
    // active.
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    QFont code = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    code.setWeight(QFont::Normal);
    return TranscriptStyle{
        .messageFont = sized(base, messagePixels),
        .codeFont = sized(code, messagePixels),
        .labelFont = sized(base, labelPixels),
        .timeFont = sized(base, timePixels),
        .primary = text,
        .secondary = withOpacity(text, 0.5),
        .codeBackground = withOpacity(text, 0.1),
    };
}

QString senderLabel(const std::string& sender) {
    return sender == "host" ? QCoreApplication::translate("vantorel::TranscriptDocument", "You") : QCoreApplication::translate("vantorel::TranscriptDocument", "Helper");
}

QString clockText(double sentAtMs) {
    // Checked before the cast below, since converting NaN, an infinity or a double too large for
    // qint64 is undefined.
    if (!std::isfinite(sentAtMs) || std::fabs(sentAtMs) > maxShownMs) return QStringLiteral("--:--");
    // Rounds down also before 1970: -0.5 becomes -1, where a plain cast would give 0.
    const auto ms = static_cast<qint64>(std::floor(sentAtMs));
    const QDateTime instant = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    if (!instant.isValid()) return QStringLiteral("--:--");
    return instant.toString(QStringLiteral("HH:mm"));
}

Transcript buildTranscript(const std::vector<ChatMessage>& messages, const TranscriptStyle& style,
                           const ImageSource& imageFor) {
    auto document = std::make_unique<QTextDocument>();
    document->setUndoRedoEnabled(false);
    document->setDefaultFont(style.messageFont);
    QTextFrameFormat frame = document->rootFrame()->frameFormat();
    frame.setLeftMargin(sideMargin);
    frame.setRightMargin(sideMargin);
    frame.setTopMargin(topBottomMargin);
    frame.setBottomMargin(topBottomMargin);
    // frameFormat() returned a copy, so the margins take effect only when it is set back.
    document->rootFrame()->setFrameFormat(frame);

    Transcript transcript;
    // Must come before the move below, which leaves `document` null.
    transcript.messageStarts = appendToTranscript(*document, messages, style, imageFor);
    transcript.document = std::move(document);
    return transcript;
}

// For "Hi" from "host" at 09:05 in an empty document, the untranslated header "You  09:05" fills
// positions 0 to 9, the body begins at 11, and the next message begins at 14, one line end after
// each part.
std::vector<int> appendToTranscript(QTextDocument& document, std::span<const ChatMessage> messages,
                                    const TranscriptStyle& style, const ImageSource& imageFor) {
    QTextCharFormat helperLabel = charFormat(style.labelFont, style.primary);
    helperLabel.setFontWeight(QFont::DemiBold);
    QTextCharFormat otherLabel = charFormat(style.labelFont, style.secondary);
    otherLabel.setFontWeight(QFont::Normal);
    const QTextCharFormat time = charFormat(style.timeFont, style.secondary);
    const QTextCharFormat text = charFormat(style.messageFont, style.primary);
    QTextCharFormat code = charFormat(style.codeFont, style.primary);
    code.setBackground(style.codeBackground);
    const QTextCharFormat unavailable = charFormat(style.messageFont, style.secondary);
    QTextBlockFormat body;
    // LineDistanceHeight adds this distance between lines; it does not set the line height itself.
    body.setLineHeight(bodyLineSpacing, QTextBlockFormat::LineDistanceHeight);
    body.setBottomMargin(bodyParagraphSpacing);

    // Image resources are named by a count kept with the document, so that appended ones never
    // take the name of one already shown.
    static const char* const imageCount = "vantorelTranscriptImages";
    // A new document lacks the property, and toInt() then gives 0.
    int images = document.property(imageCount).toInt();
    std::vector<int> starts;
    starts.reserve(messages.size());
    QTextCursor cursor(&document);
    cursor.movePosition(QTextCursor::End);
    // Groups all insertions into one edit, so the document handles them as a single change.
    cursor.beginEditBlock();
    for (const ChatMessage& message : messages) {
        // The cursor stands in the empty block left by the previous message, or in the first block
        // of a new document.
        starts.push_back(cursor.position());
        cursor.insertText(senderLabel(message.sender), message.sender == "helper" ? helperLabel : otherLabel);
        cursor.insertText(QStringLiteral("  ") + clockText(message.sentAt), time);
        switch (message.kind) {
        case MessageKind::text:
        case MessageKind::code: {
            const QTextCharFormat& format = message.kind == MessageKind::code ? code : text;
            // Line ends inside the text start blocks that keep this block's format.
            cursor.insertBlock(body, format);
            // Direction overrides and isolates are shown neutralised: the text cannot pose as another.
            cursor.insertText(QString::fromStdString(neutraliseBidiControls(message.text)), format);
            break;
        }
        case MessageKind::image:
            // A plain block format: the line spacing and bottom margin of text bodies do not apply
            // to images.
            cursor.insertBlock(QTextBlockFormat(), time);
            if (const auto thumbnail = imageFor(message)) {
                const QUrl name(QStringLiteral("transcript-image:%1").arg(images++));
                // The layout finds the picture by this name among the document's resources, so it
                // is registered before the image is inserted. Only shown thumbnails use up a
                // number.
                document.addResource(QTextDocument::ImageResource, name, thumbnail->image);
                QTextImageFormat image;
                image.setName(name.toString());
                // Width and height are the display size, not the thumbnail's pixels: one of 560 x
                // 280 pixels may take up 280 x 140.
                image.setWidth(thumbnail->displaySize.width());
                image.setHeight(thumbnail->displaySize.height());
                image.setProperty(QTextFormat::ImageAltText, QString::fromLatin1(imageDescription));
                image.setToolTip(QString::fromLatin1(imageDescription));
                cursor.insertImage(image);
            } else {
                cursor.insertText(QString::fromLatin1(imageUnavailableText), unavailable);
            }
            break;
        }
        // Closes the message and opens the block for the next header. The default formats keep the
        // body's spacing and code background from carrying over.
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    }
    cursor.endEditBlock();
    // After images 0 and 1 this stores 2, the number the next append starts with.
    document.setProperty(imageCount, images);
    return starts;
}

// characterCount() includes the final paragraph end, so an empty document has 1 and gives 0. The
// result is also where the next appended message would begin.
int documentLength(const QTextDocument& document) { return document.characterCount() - 1; }

}  // namespace vantorel
