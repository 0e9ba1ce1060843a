// The transcript document: its text and where each message begins (in UTF-16 units, one per line
// end and per image), the label of each sender, the formats of each run, and the clock. The
// style uses distinct colours so that a run with the wrong colour shows.

#include "app/ui/conversation/TranscriptDocument.h"

#include "tests/ui/conversation/PngFixtures.h"

#include <QFontDatabase>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextImageFormat>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vantorel {
namespace {

using test::base64;
using test::imageMessage;
using test::pngImage;
using test::textMessage;

// Asks the font database, which needs a running QGuiApplication, so call this from within a test
// and not from a static initializer. Two of the colours are partly transparent, so a lost alpha
// value also fails a comparison.
TranscriptStyle distinctStyle() {
    QFont base = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    TranscriptStyle style = TranscriptStyle::from(base, QPalette());
    style.primary = QColor(10, 20, 30);
    style.secondary = QColor(200, 100, 50, 128);
    style.codeBackground = QColor(0, 0, 255, 25);
    return style;
}

// Decodes anew on each request, without a cache; a refused picture comes back as nothing and leads
// to the "Image unavailable" text.
ImageSource decodeEach() {
    return [](const ChatMessage& message) { return imageThumbnail(message); };
}

// The format of the character at `position` (the one after it, as the document counts).
QTextCharFormat formatAt(QTextDocument& document, int position) {
    QTextCursor cursor(&document);
    // QTextCursor::charFormat() describes the character before the cursor, so reading character 0
    // takes a cursor at 1.
    cursor.setPosition(position + 1);
    return cursor.charFormat();
}

QString textBetween(QTextDocument& document, int start, int end) {
    QTextCursor cursor(&document);
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    // selectedText() separates blocks with U+2029, whereas the expected strings use a line feed.
    return cursor.selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
}

// The messages cover what can make positions drift: a line break inside a body, an image that
// counts as one character, a refused image replaced by text, a character outside the 16-bit range,
// CR LF and an empty body.
TEST(TranscriptDocument, HoldsAHeaderABodyAndALineEndPerMessageAndWhereEachBegins) {
    const std::vector<ChatMessage> messages = {
        textMessage("1", "Hi\nthere", "helper"),
        textMessage("2", "x = 1;", "host", 2, MessageKind::code),
        imageMessage("3", base64(pngImage(100, 100))),
        imageMessage("4", base64(pngImage(100, 100)), "host"),
        textMessage("5", "caf\u00e9 \U0001F600", "helper"),  // é is one UTF-16 unit, the emoji two
        textMessage("6", "a\r\nb", "helper"),                // CR LF is one line end
        textMessage("7", "", "host"),
    };
    const Transcript transcript = buildTranscript(messages, distinctStyle(), decodeEach());
    QTextDocument& document = *transcript.document;

    // U+FFFC is the placeholder that stands in the text for the picture. The picture from "host"
    // is refused for its sender, although its payload equals the one before.
    const QString expected = QString::fromUtf8(
        "Helper  22:13\nHi\nthere\n"
        "You  22:13\nx = 1;\n"
        "Helper  22:13\n\uFFFC\n"
        "You  22:13\nImage unavailable\n"
        "Helper  22:13\ncaf\u00e9 \U0001F600\n"
        "Helper  22:13\na\nb\n"
        "You  22:13\n\n");
    EXPECT_EQ(document.toPlainText(), expected);
    EXPECT_EQ(documentLength(document), expected.size()) << "the empty block after the last line end adds nothing";

    // Header 14 (Helper) or 11 (You) positions, then the body and its line end.
    const std::vector<int> starts = {0, 23, 41, 57, 86, 108, 126};
    EXPECT_EQ(transcript.messageStarts, starts);
    // Reads the document at each start, so the numbers are checked against the text and not only
    // against the list.
    for (std::size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(textBetween(document, starts[i], documentLength(document))
                        .startsWith(messages[i].sender == "host" ? "You  22:13\n" : "Helper  22:13\n"));
    }
}

// Only the exact sender "helper" gets the semibold primary label. An unknown, empty or differently
// capitalised sender is also called "Helper" but looks secondary, and only "host" becomes "You".
TEST(TranscriptDocument, LabelsTheHelperSemiboldAndEveryoneElseRegularAndSecondary) {
    const TranscriptStyle style = distinctStyle();
    struct Case {
        std::string sender;
        QString label;
        int weight;
        QColor colour;
    };
    const std::vector<Case> cases = {
        {"helper", "Helper", QFont::DemiBold, style.primary},    {"host", "You", QFont::Normal, style.secondary},
        {"assistant", "Helper", QFont::Normal, style.secondary}, {"Helper", "Helper", QFont::Normal, style.secondary},
        {"", "Helper", QFont::Normal, style.secondary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("sender \"" + c.sender + "\"");
        const Transcript transcript = buildTranscript({textMessage("1", "hello", c.sender)}, style, decodeEach());
        QTextDocument& document = *transcript.document;
        EXPECT_EQ(document.firstBlock().text(), c.label + "  22:13");
        // Goes through all the label's characters, so a format that covers just part of the label
        // fails.
        for (int i = 0; i < c.label.size(); ++i) {
            const QTextCharFormat label = formatAt(document, i);
            EXPECT_EQ(label.fontWeight(), c.weight);
            EXPECT_EQ(label.foreground().color(), c.colour);
            EXPECT_EQ(label.font().pixelSize(), 12);
        }
        // Two spaces follow the label, so this is the second digit of the hour.
        const QTextCharFormat time = formatAt(document, static_cast<int>(c.label.size()) + 3);
        EXPECT_EQ(time.font().pixelSize(), 11);
        EXPECT_EQ(time.foreground().color(), style.secondary);
    }
}

// All four bodies share one document, which also shows whether a format leaks from one message
// into the next.
TEST(TranscriptDocument, FormatsTextCodeAndImageBodies) {
    const TranscriptStyle style = distinctStyle();
    const Transcript transcript = buildTranscript(
        {textMessage("t", "one\ntwo"), textMessage("c", "int x;\nint y;", "helper", 1, MessageKind::code),
         imageMessage("i", base64(pngImage(1280, 100))), imageMessage("u", "not an image")},
        style, decodeEach());
    QTextDocument& document = *transcript.document;
    const std::vector<int>& starts = transcript.messageStarts;
    constexpr int header = 14;  // "Helper  22:13" and its line end

    // Text: 15 px application font, primary colour, no background, line and paragraph spacing 4
    // on every line of the body (the second line starts a block of its own).
    for (int position : {starts[0] + header, starts[0] + header + 4}) {
        SCOPED_TRACE(position);
        const QTextCharFormat text = formatAt(document, position);
        EXPECT_EQ(text.font().pixelSize(), 15);
        EXPECT_EQ(text.font().family(), style.messageFont.family());
        EXPECT_EQ(text.foreground().color(), style.primary);
        EXPECT_EQ(text.background().style(), Qt::NoBrush);
        const QTextBlockFormat block = document.findBlock(position).blockFormat();
        EXPECT_EQ(block.lineHeightType(), QTextBlockFormat::LineDistanceHeight);
        EXPECT_DOUBLE_EQ(block.lineHeight(), 4);
        EXPECT_DOUBLE_EQ(block.bottomMargin(), 4);
    }
    // The header after a body is a plain block again.
    EXPECT_EQ(document.findBlock(starts[1]).blockFormat().lineHeightType(), QTextBlockFormat::SingleHeight);

    // The 7 skips "int x;" and its line end, so both code lines are checked.
    for (int position : {starts[1] + header, starts[1] + header + 7}) {
        SCOPED_TRACE(position);
        const QTextCharFormat code = formatAt(document, position);
        EXPECT_EQ(code.font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
        EXPECT_EQ(code.font().pixelSize(), 15);
        EXPECT_EQ(code.fontWeight(), QFont::Normal);
        EXPECT_EQ(code.foreground().color(), style.primary);
        EXPECT_EQ(code.background().color(), style.codeBackground);
    }

    const QTextCharFormat image = formatAt(document, starts[2] + header);
    // Ends the test if the picture was not inserted, as the image properties below would mean
    // nothing.
    ASSERT_TRUE(image.isImageFormat());
    const QTextImageFormat imageFormat = image.toImageFormat();
    EXPECT_DOUBLE_EQ(imageFormat.width(), 280);
    EXPECT_DOUBLE_EQ(imageFormat.height(), 21.875);
    EXPECT_EQ(imageFormat.property(QTextFormat::ImageAltText).toString(), "Image from helper");
    // The format holds just a name and a display size; the pixels are a resource of the document
    // under that name. They are 560 x 44 for a picture shown at 280 x 21.875.
    const QImage resource = document.resource(QTextDocument::ImageResource, QUrl(imageFormat.name())).value<QImage>();
    EXPECT_EQ(resource.size(), QSize(560, 44));

    const QTextCharFormat unavailable = formatAt(document, starts[3] + header);
    EXPECT_FALSE(unavailable.isImageFormat());
    EXPECT_EQ(unavailable.font().pixelSize(), 15);
    EXPECT_EQ(unavailable.foreground().color(), style.secondary);
    // "Image unavailable" has 17 characters.
    EXPECT_EQ(textBetween(document, starts[3] + header, starts[3] + header + 17), "Image unavailable");
}

// The tags would change the text if it were read as HTML, and the entity would shrink to a single
// ampersand. Getting the string back unchanged shows that it was inserted as plain text.
TEST(TranscriptDocument, MessageTextIsNeverMarkup) {
    const QString markup = "<b>bold</b> <img src=\"/etc/passwd\"> &amp;";
    const Transcript transcript =
        buildTranscript({textMessage("1", markup.toStdString())}, distinctStyle(), decodeEach());
    EXPECT_EQ(transcript.document->toPlainText(), "Helper  22:13\n" + markup + "\n");
}

TEST(TranscriptDocument, ShowsDirectionControlsNeutralisedAndKeepsTheMessageAsSent) {
    // Every embedding, override, isolate and mark, in a text and in code.
    const std::string controls = "\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069\u200E\u200F\u061C";
    const std::vector<ChatMessage> messages = {
        textMessage("1", "report\u202Etxt.exe", "helper"),
        textMessage("2", "a" + controls + "b", "helper", 2, MessageKind::code),
    };
    const Transcript transcript = buildTranscript(messages, distinctStyle(), decodeEach());
    const QString replacement(12, QChar(0xFFFD));
    EXPECT_EQ(transcript.document->toPlainText(),
              "Helper  22:13\nreport\uFFFDtxt.exe\nHelper  22:13\na" + replacement + "b\n");
    EXPECT_EQ(messages[0].text, "report\u202Etxt.exe");
    // One UTF-16 unit for one: where each message begins does not move.
    EXPECT_EQ(transcript.messageStarts, (std::vector<int>{0, 14 + 14 + 1}));
}

// The value is milliseconds since 1970 and is rounded down, not to the nearest or towards zero. So
// 59,999.9 is still in minute 0, and -0.5 becomes -1, the last millisecond of the day before.
TEST(ClockText, ShowsTheLocalHourAndMinuteOrDashesForNoInstant) {
    // The test program runs with TZ=UTC.
    struct Case {
        double sentAt;
        QString expected;
    };
    // 1,700,000,000 seconds leave 80,000 after whole days, which is 22:13:20. The value 1e300 is
    // finite but far beyond a 64-bit integer, so testing for NaN and infinity alone would not be
    // enough before a conversion.
    const std::vector<Case> cases = {
        {1'700'000'000'000.0, "22:13"},
        {0, "00:00"},
        {59'999.9, "00:00"},
        {60'000, "00:01"},
        {-0.5, "23:59"},  // half a millisecond before 1970
        {-60'000, "23:59"},
        {std::numeric_limits<double>::quiet_NaN(), "--:--"},
        {std::numeric_limits<double>::infinity(), "--:--"},
        {-std::numeric_limits<double>::infinity(), "--:--"},
        {1e300, "--:--"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentAt);
        EXPECT_EQ(clockText(c.sentAt), c.expected);
    }
}

}  // namespace
}  // namespace vantorel
